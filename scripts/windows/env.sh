# Shared by the scripts in scripts/windows (sourced, not run).
# Where the Windows libraries are built once per machine, outside the clone, so later runs and CI
# on the same machine find them. Each library gets a folder of its own whose name carries the
# compiler's and its Debian source package's versions (and those of what it is built on).
WIN_CACHE=${FINANCETOOLS_WINDOWS_CACHE:-/var/cache/financetools-windows}
MINGW=x86_64-w64-mingw32
WIN_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WIN_TOOLCHAIN_FILE=$WIN_SCRIPTS/mingw-w64-x86_64.cmake

# The libraries, in build order. Adding one built from Debian source: a file libs/NAME.sh (see
# libs/README.md) and its name here.
WIN_LIBRARIES=(openssl sqlcipher expat qt)

win_compiler_tag() {
  local gcc rt
  gcc=$("$MINGW-gcc-posix" -dumpfullversion 2>/dev/null || echo none)
  rt=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null || echo none)
  win_sanitize "$MINGW-gcc$gcc-posix-rt$rt"
}

# Versions become folder names: keep letters, digits, dot and dash.
win_sanitize() { printf '%s' "$1" | tr -c 'A-Za-z0-9.\n-' '_'; }

win_root() { echo "$WIN_CACHE/$(win_compiler_tag)"; }

# The install folders of every library already built (one per library, newest version first),
# for CMAKE_PREFIX_PATH and for collecting DLLs.
win_prefixes() {
  local root name
  root=$(win_root)
  for name in "${WIN_LIBRARIES[@]}"; do
    local found
    found=$(cat "$root/$name.current" 2>/dev/null || true)
    [ -n "$found" ] && [ -f "$found/.complete" ] && echo "$found"
  done
  return 0
}

# Folders holding the DLLs the Windows programs load: the cache's libraries, the mingw runtime
# (POSIX-thread flavour) and the sysroot's zlib.
win_dll_dirs() {
  local p
  for p in $(win_prefixes); do
    [ -d "$p/bin" ] && echo "$p/bin"
  done
  dirname "$("$MINGW-g++-posix" -print-file-name=libstdc++-6.dll)"
  echo "/usr/$MINGW/lib"
}

# A Unix path as wine names it (drive Z: is the root).
win_path() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# Starts the Linux build's PostgreSQL test server (PROGRAM), which lives until the calling script
# ends (its standard input, pg_in, closes then), and exports what it prints (port, ODBC files).
win_start_test_server() {
  coproc PG { exec "$1"; }
  pg_in=${PG[1]}
  local line
  while read -r line <&"${PG[0]}"; do
    [ "$line" = READY ] && break
    export "${line?}"
  done
  [ -n "${FINANCETOOLS_TEST_PG_PORT:-}" ] || { echo "The PostgreSQL test server did not start." >&2; exit 1; }
}
