#!/usr/bin/env bash
# Tries the installer as an office's IT and its users meet it, in a new wine prefix on a virtual
# display (Xvfb), nothing of the build on wine's path:
#  1. financetools-windows-x64.msi installed silently (msiexec /i … /qn): the programs under
#     Program Files, the Start-menu shortcuts, the entry in the installed programs;
#  2. unitrecoder.exe started from the installed folder (as its shortcut does) makes its store in
#     the user's data folder;
#  3. schemaviewer.exe, with HKEY_LOCAL_MACHINE refused as for a standard user (injected:
#     SCHEMAVIEWER_REFUSE_MACHINE_REGISTRY=1, wine grants every right), logs in to the PostgreSQL
#     test server through wine's ODBC with the data source registered for the user;
#  4. a newer package (the same one given the next version) replaces it: one entry left;
#  5. uninstalled silently (msiexec /x … /qn): program files, shortcuts and entry gone, the
#     user's store kept.
#   try-installer.sh [MSI]
# Needs the Linux build's build/tests/windows/pg_test_server.
set -euo pipefail
source "$(dirname "$0")/env.sh"
repo=$(cd "$WIN_SCRIPTS/../.." && pwd)
msi=$(readlink -f "${1:-$repo/financetools-windows-x64.msi}")
[ -f "$msi" ] || { echo "no $msi: make it with scripts/windows/package.sh" >&2; exit 1; }
[ -x "$repo/build/tests/windows/pg_test_server" ] || bash "$repo/scripts/build.sh" --target pg_test_server

failed=0
fail() { echo "FAILED: $*"; failed=1; }
ok() { echo "  ok: $*"; }
# Waits (up to a minute) for a command to succeed.
wait_for() {
  local _
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
uninstall_key() { echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }
registered() { wine reg query "$(uninstall_key "$1")" >/dev/null 2>&1; }

win_fresh_prefix /tmp/financetools-install-XXXXXX
wineserver -p
product=$(property "$msi" ProductCode)
version=$(property "$msi" ProductVersion)
installed="$WINEPREFIX/drive_c/Program Files/financetools"
# The Start menu of all users (Windows) or, as wine's msiexec puts them, of the user.
menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/财务数据库工具"
  "$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/财务数据库工具")
shortcut() { [ -f "${menus[0]}/$1.lnk" ] || [ -f "${menus[1]}/$1.lnk" ]; }
# A value of the installed programs' list (reg.exe prints only ASCII; regedit exports UTF-16).
uninstall_value() {
  rm -f "$work/entry.reg"
  wine regedit /e "$work/entry.reg" "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" 2>/dev/null || return 1
  iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r' | sed -n "s/^\"$2\"=\"\\(.*\\)\"\$/\\1/p"
}
appdata=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")
store="$appdata/unitrecoder/ysdw.mdb"

echo "== msiexec /i $(basename "$msi") /qn (version $version)"
if wine msiexec /i "$(winepath -w "$msi")" /qn; then ok "installed"; else fail "msiexec /i returned $?"; fi
for f in schemaviewer.exe unitrecoder.exe xlstool.exe Qt6Core.dll platforms/qwindows.dll; do
  [ -f "$installed/$f" ] || fail "no $f under Program Files\\financetools"
done
for s in 数据库浏览 单位编码替换; do
  shortcut "$s" && ok "Start menu: 财务数据库工具\\$s" || fail "no shortcut $s in the Start menu"
done
name=$(uninstall_value "$product" DisplayName || true)
[ "$name" = 财务数据库工具 ] && ok "in the installed programs as $name $(uninstall_value "$product" DisplayVersion)" ||
  fail "no entry 财务数据库工具 for $product in the installed programs (found: '$name')"

# The first visible window of a program (wine names its X windows' class after the .exe).
window_of() { xdotool search --onlyvisible --classname "$1" 2>/dev/null | tail -1; }

echo "== unitrecoder.exe from the installed folder"
(cd "$installed" && exec wine unitrecoder.exe) >"$work/unitrecoder.log" 2>&1 &
app=$!
if wait_for test -f "$store" && wait_for window_of unitrecoder.exe >/dev/null; then
  ok "store made in the user's data folder: $(winepath -w "$store")"
else
  fail "unitrecoder.exe made no store in $store"
  cat "$work/unitrecoder.log"
fi
[ -f "$installed/ysdw.mdb" ] && fail "a store was made in the program's folder"
wineserver -k 2>/dev/null || true
{ wait "$app"; } 2>/dev/null || true
wineserver -w
wineserver -p

echo "== schemaviewer.exe from the installed folder, HKEY_LOCAL_MACHINE refused"
win_start_test_server "$repo/build/tests/windows/pg_test_server"
# The driver the office would name for Oracle; here PostgreSQL's, which takes SERVER as its host.
export SCHEMAVIEWER_ODBC_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
export SCHEMAVIEWER_ODBC_OPTIONS="Port=$FINANCETOOLS_TEST_PG_PORT;Database=finance;UseDeclareFetch=1;Fetch=256;"
export SCHEMAVIEWER_REFUSE_MACHINE_REGISTRY=1
(cd "$installed" && exec wine schemaviewer.exe) >"$work/schemaviewer.log" 2>&1 &
app=$!
login_shown() { [ "$(xdotool search --onlyvisible --name '^登录窗口$' 2>/dev/null | wc -l)" -ge 1 ]; }
browser_shown() { window_of schemaviewer.exe >/dev/null && ! login_shown; }
if wait_for login_shown; then
  login=$(xdotool search --onlyvisible --name '^登录窗口$' | tail -1)
  # Host, port, SID, user name, password, in the login window's tab order; then Enter.
  xdotool windowfocus --sync "$login" 2>/dev/null || true
  for value in 127.0.0.1 1521 127.0.0.1 system manager; do
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$value"
    xdotool key Tab
  done
  xdotool key Return
  if wait_for browser_shown; then ok "logged in: the browser window is shown"; else fail "schemaviewer.exe did not log in"; fi
else
  fail "schemaviewer.exe showed no login window"
  cat "$work/schemaviewer.log"
fi
if wine reg query 'HKCU\Software\ODBC\ODBC.INI\127.0.0.1' 2>/dev/null | grep -q SERVER; then
  ok "data source registered for the user (HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI)"
else
  fail "no data source below HKEY_CURRENT_USER"
fi
for view in 32 64; do
  if wine reg query 'HKLM\Software\ODBC\ODBC.INI\127.0.0.1' /reg:$view >/dev/null 2>&1; then
    fail "HKEY_LOCAL_MACHINE was written although refused"
  fi
done
unset SCHEMAVIEWER_REFUSE_MACHINE_REGISTRY
wineserver -k 2>/dev/null || true
{ wait "$app"; } 2>/dev/null || true
wineserver -w
wineserver -p

# The next version, as a later build would make it: another product and package code, the same
# upgrade code, its version one higher.
echo "== a newer package replaces this one"
newer="$work/financetools-newer.msi"
cp "$msi" "$newer"
next=$(echo "$version" | awk -F. '{ printf "%d.%d.%d", $1, $2, $3 + 1 }')
new_product="{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}"
upgrade_code=$(property "$msi" UpgradeCode)
# The Upgrade table's versions are part of its key: its rows are made anew (one at a time, as
# msibuild deletes one row per statement).
msibuild "$newer" -q "UPDATE \`Property\` SET \`Value\`='$next' WHERE \`Property\`='ProductVersion'" \
  -q "UPDATE \`Property\` SET \`Value\`='$new_product' WHERE \`Property\`='ProductCode'" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\`='WIX_UPGRADE_DETECTED'" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\`='WIX_DOWNGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$next', 1, 'WIX_UPGRADE_DETECTED')" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$next', 2, 'WIX_DOWNGRADE_DETECTED')" \
  -s "financetools $next" financetools "x64;2052" "{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}"
[ "$(msiinfo export "$newer" Upgrade | grep -c "$next")" = 2 ] || fail "the newer package was not made: $(msiinfo export "$newer" Upgrade)"
if wine msiexec /i "$(winepath -w "$newer")" /qn; then ok "version $next installed"; else fail "msiexec /i of $next returned $?"; fi
registered "$product" && fail "version $version is still installed beside $next"
registered "$new_product" && ok "one entry left, version $next" || fail "version $next is not in the installed programs"
[ -f "$installed/unitrecoder.exe" ] || fail "no unitrecoder.exe after the upgrade"

echo "== msiexec /x … /qn"
if wine msiexec /x "$new_product" /qn; then ok "uninstalled"; else fail "msiexec /x returned $?"; fi
for f in schemaviewer.exe unitrecoder.exe xlstool.exe Qt6Core.dll platforms/qwindows.dll; do
  [ -e "$installed/$f" ] && fail "$f is still under Program Files\\financetools"
done
for menu in "${menus[@]}"; do
  [ -e "$menu" ] && fail "the Start-menu folder is still there: $(ls "$menu")"
done
registered "$new_product" && fail "still in the installed programs"
[ -f "$store" ] && ok "the user's store is kept: $(winepath -w "$store")" || fail "the user's store is gone"
wine reg query 'HKCU\Software\ODBC\ODBC.INI\127.0.0.1' >/dev/null 2>&1 && ok "the user's data source is kept" ||
  fail "the user's data source is gone"
[ $failed = 0 ] && echo "The installer works: installed, started, upgraded and removed."
exit $failed
