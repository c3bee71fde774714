#!/usr/bin/env bash
# The Windows build tested under wine (Debian's wine64), each stage on the real programs:
#  1. the Windows test programs (ctest in build-windows/): engine, store, the registry through
#     the Win32 API (wine's own registry), ODBC through wine's odbc32 (which hands the calls to
#     the host's unixODBC) to the PostgreSQL test server, and the windows on the offscreen
#     platform;
#  2. xlstool.exe against the Linux xlstool on every fixture workbook: the same CSV, and the
#     same rewritten bytes;
#  3. the installer (package.sh makes it beside the zip) installed silently into a new wine prefix,
#     both programs started from Program Files as a standard user, upgraded and removed
#     (try-installer.sh, about a minute).
# Needs the Linux build (build/) for the test server and the reference xlstool.
#
# With --engine only stage 2 runs, on xlstool.exe, whose libraries build in minutes without Qt
# (Qt takes 40-60 minutes of both cores to build once per machine, done first where missing).
set -euo pipefail
source "$(dirname "$0")/env.sh"
repo=$(cd "$WIN_SCRIPTS/../.." && pwd)
cd "$repo"

full=1
if [ "${1:-}" = --engine ]; then full=0; fi
if [ "$full" = 1 ]; then
  bash "$WIN_SCRIPTS/build.sh"
else
  bash "$WIN_SCRIPTS/build.sh" --engine
fi
if [ ! -x build/tools/xlstool ] || { [ "$full" = 1 ] && [ ! -x build/tests/windows/pg_test_server ]; }; then
  bash scripts/build.sh
fi

export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
# File names and arguments reach wine in UTF-8 whatever the machine's locale.
export LC_ALL=C.UTF-8
export WINEPREFIX="$repo/build-windows/wine"
cleanup() {
  if [ -n "${pg_in:-}" ]; then exec {pg_in}>&- 2>/dev/null || true; fi
  if [ -n "${PG_PID:-}" ]; then wait "$PG_PID" 2>/dev/null || true; fi
  WINEPREFIX="$repo/build-windows/wine" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Making the wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# One wine server for the whole run (every program start is then quick); ended at the end.
wineserver -p
# Its first program starts wine's own services, which live as long as the server and keep that
# program's output open: a test started first would hold ctest until its timeout.
wine cmd /c exit </dev/null >/dev/null 2>&1
dlls=()
while read -r d; do dlls+=("$(win_path "$d")"); done < <(win_dll_dirs)
WINEPATH=$(IFS=';'; echo "${dlls[*]}")
export WINEPATH
if [ "$full" = 1 ]; then
  qt=$(cat "$(win_root)/qt.current")
  export QT_PLUGIN_PATH
  QT_PLUGIN_PATH=$(win_path "$qt/plugins")
  # Qt's Chinese catalogue where the Windows Qt looks for its translations, as the package puts it
  # beside the programs (qt6-translations-l10n, the same Qt version).
  if [ ! -f "$qt/translations/qtbase_zh_CN.qm" ]; then
    mkdir -p "$qt/translations"
    cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$qt/translations/"
  fi
fi

status=0
if [ "$full" = 1 ]; then
  # The PostgreSQL test server, started by the Linux side and kept until this script ends.
  win_start_test_server build/tests/windows/pg_test_server

  echo "== Windows tests under wine"
  (cd build-windows && ctest --output-on-failure --timeout 900 -j2) || status=1
fi

echo "== xlstool.exe against the Linux xlstool"
bash "$WIN_SCRIPTS/compare-xlstool.sh" || status=1

if [ "$full" = 1 ]; then
  # The test server and the build's wine server end first: the installer gets a prefix and a
  # server of its own.
  cleanup
  pg_in="" PG_PID=""
  echo "== The installer, as an office's IT and its users meet it"
  if SKIP_BUILD=1 bash "$WIN_SCRIPTS/package.sh" >/dev/null; then
    (unset WINEPREFIX ODBCINI ODBCSYSINI FINANCETOOLS_TEST_PG_PORT FINANCETOOLS_TEST_PG_ROOT; bash "$WIN_SCRIPTS/try-installer.sh") || status=1
  else
    echo "FAILED: scripts/windows/package.sh"
    status=1
  fi
fi

exit $status
