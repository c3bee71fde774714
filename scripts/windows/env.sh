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

# A new wine prefix in a new folder ($work, made from the mktemp TEMPLATE) on a virtual display of
# its own (Xvfb), nothing of the build on wine's path: as an office's machine meets the programs.
# When the calling script ends, wine, Xvfb and the test server (win_start_test_server) are stopped
# and the folder is removed.
win_fresh_prefix() {
  work=$(mktemp -d "$1")
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  export LC_ALL=C.UTF-8
  unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
  xvfb="" pg_in="" PG_PID=""
  trap win_fresh_prefix_end EXIT
  trap 'exit 130' INT TERM
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>"$work/xvfb.log" &
  xvfb=$!
  local _
  for _ in $(seq 600); do
    grep -q '^[0-9]' "$work/display" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^[0-9]' "$work/display" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -1 "$work/display")"
  echo "A new wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
}

win_fresh_prefix_end() {
  wineserver -k 2>/dev/null || true
  if [ -n "$pg_in" ]; then exec {pg_in}>&- 2>/dev/null || true; fi
  if [ -n "$PG_PID" ]; then wait "$PG_PID" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}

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
