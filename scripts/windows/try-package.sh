#!/usr/bin/env bash
# Tries the package as the office gets it: financetools-windows-x64.zip (package.sh) unpacked
# into a new wine prefix, nothing of the build on wine's path, each program started from its
# folder there on a virtual display (Xvfb):
#  - xlstool.exe writes a workbook from CSV with Chinese text, rewrites its codes and reads it back;
#  - unitrecoder.exe, started in its own folder, creates its encrypted store (ysdw.mdb) in the
#    user's data folder (%APPDATA%\unitrecoder), and rewrites
#    a salary workbook through its window (a replacement put in the store beforehand);
#  - schemaviewer.exe logs in, typed into its login window, to the PostgreSQL test server through
#    wine's ODBC (which hands the calls to the host's unixODBC) and lists the database's users.
# A screenshot of each window is saved to the caller's folder (<program>-wine.png).
#   try-package.sh [ZIP]
# Needs the Linux build (build/tests/windows/pg_test_server starts the test server).
set -euo pipefail
source "$(dirname "$0")/env.sh"
repo=$(cd "$WIN_SCRIPTS/../.." && pwd)
zip=$(readlink -f "${1:-$repo/financetools-windows-x64.zip}")
out=$PWD
[ -f "$zip" ] || { echo "no $zip: make it with scripts/windows/package.sh" >&2; exit 1; }
[ -x "$repo/build/tests/windows/pg_test_server" ] || bash "$repo/scripts/build.sh" --target pg_test_server

win_fresh_prefix /tmp/financetools-try-XXXXXX
folder="$WINEPREFIX/drive_c/financetools"
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
cd "$folder"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# The first visible window of a program (wine names its X windows' class after the .exe).
window_of() {
  local w=""
  for _ in $(seq 1200); do
    w=$(xdotool search --onlyvisible --classname "$1" 2>/dev/null | tail -1 || true)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
# The whole screen once it stops changing.
shoot() {
  local previous="" i
  for i in $(seq 100); do
    import -window root "$work/shot$i.ppm"
    if [ -n "$previous" ] && cmp -s "$previous" "$work/shot$i.ppm"; then break; fi
    previous="$work/shot$i.ppm"
    sleep 0.5
  done
  convert "$work/shot$i.ppm" "$out/$1"
  echo "  screenshot: $out/$1"
}

echo "== xlstool.exe"
printf '单位编码,单位名称\r\n101001,财政局\r\n101002,教育局\r\n' >工资.csv
if wine xlstool.exe write 工资.xls 工资.csv >/dev/null && wine xlstool.exe rewrite 工资.xls 101001=209001 >/dev/null &&
  wine xlstool.exe csv 工资.xls >工资-after.csv && grep -q '209001' 工资-after.csv && grep -q '财政局' 工资-after.csv; then
  echo "  written, rewritten and read back: $(tr '\r\n' '  ' <工资-after.csv)"
else
  fail "xlstool.exe"
fi
rm -f 工资.csv 工资.xls 工资-after.csv

echo "== unitrecoder.exe"
# Started in its own folder with no store there: the store is the user's.
store=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")/unitrecoder/ysdw.mdb
wine unitrecoder.exe >"$work/unitrecoder.log" 2>&1 &
app=$!
if window_of unitrecoder.exe >/dev/null; then
  for _ in $(seq 300); do [ -f "$store" ] && break; sleep 0.1; done
  [ -f "$store" ] && echo "  store created: $(winepath -w "$store"), $(stat -c %s "$store") bytes" || fail "unitrecoder.exe made no $store"
  if head -c 16 "$store" | grep -q 'SQLite format 3'; then fail "ysdw.mdb is not encrypted"; fi
  [ -f ysdw.mdb ] && fail "a store was made in the program's own folder"
  shoot unitrecoder-wine.png
else
  fail "unitrecoder.exe showed no window"; cat "$work/unitrecoder.log"
fi
wineserver -k 2>/dev/null || true
wait "$app" 2>/dev/null || true

# A salary workbook rewritten through the window: one replacement put in the store with the host's
# sqlcipher shell (the store's password is the program's default), the workbook opened with
# 打开 > 打开被替换之文件 in Windows' file dialog, then 打开 > 替换被打开文件.
printf '单位编码,姓名\r\n101001,甲\r\n101002,乙\r\n101001,丙\r\n' >salary.csv
wine xlstool.exe write salary.xls salary.csv >/dev/null && rm -f salary.csv
printf "PRAGMA key='8056';\nINSERT INTO thdwlb (ID, 替换单位编码, 替换单位名称, 新单位编码, 新单位名称) VALUES (1, '101001', '财政局', '209001', '财政局');\n" |
  sqlcipher "$store" >/dev/null || fail "no replacement could be put in the store"
wine unitrecoder.exe >"$work/unitrecoder.log" 2>&1 &
app=$!
if main=$(window_of unitrecoder.exe); then
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key --clearmodifiers alt+o
  sleep 1
  xdotool key o
  sleep 3
  # The dialog proposes a name: replaced by the whole path.
  xdotool key End shift+Home
  xdotool type --delay 20 'C:\financetools\salary.xls'
  xdotool key Return
  sleep 3
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key --clearmodifiers alt+o
  sleep 1
  xdotool key r
  # The preview of the cells to change asks first (its default is No): Yes.
  sleep 3
  shoot unitrecoder-rewrite-wine.png
  xdotool key --clearmodifiers alt+y
  backup() { compgen -G 'salary(替换前*).xls' | head -1; }
  for _ in $(seq 300); do [ -n "$(backup)" ] && break; sleep 0.1; done
  sleep 2
  xdotool key Return
  if wine xlstool.exe csv salary.xls >"$work/after.csv" && grep -c '^209001,' "$work/after.csv" | grep -qx 2 &&
    [ -n "$(backup)" ]; then
    echo "  salary.xls rewritten by the window (101001 -> 209001 in 2 cells), backup $(backup)"
  else
    fail "unitrecoder.exe did not rewrite salary.xls: $(tr '\r\n' '  ' <"$work/after.csv")"
  fi
else
  fail "unitrecoder.exe showed no window the second time"; cat "$work/unitrecoder.log"
fi
wineserver -k 2>/dev/null || true
wait "$app" 2>/dev/null || true

echo "== schemaviewer.exe"
win_start_test_server "$repo/build/tests/windows/pg_test_server"
# The driver the office would name for Oracle; here PostgreSQL's, which takes SERVER as its host.
export SCHEMAVIEWER_ODBC_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
export SCHEMAVIEWER_ODBC_OPTIONS="Port=$FINANCETOOLS_TEST_PG_PORT;Database=finance;UseDeclareFetch=1;Fetch=256;"
wine schemaviewer.exe >"$work/schemaviewer.log" 2>&1 &
app=$!
if login=$(window_of schemaviewer.exe); then
  # Host, port, SID, user name, password, in the login window's tab order; then Enter.
  xdotool windowfocus --sync "$login" 2>/dev/null || true
  for value in 127.0.0.1 1521 127.0.0.1 system manager; do
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$value"
    xdotool key Tab
    sleep 0.2
  done
  shoot schemaviewer-login-wine.png
  xdotool key Return
  for _ in $(seq 600); do
    [ -f tnsnames.ora ] && [ -f table.mdb ] && [ "$(xdotool search --onlyvisible --classname schemaviewer.exe | wc -l)" -ge 1 ] &&
      ! xdotool search --onlyvisible --classname schemaviewer.exe getwindowname %@ 2>/dev/null | grep -q '^登录窗口$' && break
    sleep 0.2
  done
  if [ -f tnsnames.ora ] && [ -f table.mdb ]; then echo "  logged in: tnsnames.ora and table.mdb written beside the program"; else fail "schemaviewer.exe did not log in"; fi
  # The data source's key is in the registry's 32-bit view, where the 32-bit driver belongs.
  if wine reg query 'HKLM\SOFTWARE\ODBC\ODBC.INI\127.0.0.1' /reg:32 2>/dev/null | grep -q 'SERVER'; then
    echo "  data source registered under HKEY_LOCAL_MACHINE (32-bit view)"
  else
    fail "no data source in wine's registry"
  fi
  shoot schemaviewer-wine.png
else
  fail "schemaviewer.exe showed no window"; cat "$work/schemaviewer.log"
fi
exit $failed
