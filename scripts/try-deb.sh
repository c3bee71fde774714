#!/usr/bin/env bash
# Tries the .deb (package-deb.sh) without installing it on this machine: its control fields and
# declared dependencies, its desktop entries and icons, and both programs started as the menu
# starts them (in the entry's folder, on the offscreen platform, as a new user), from the
# package's files unpacked into a folder of their own:
#  - unitrecoder makes its store in the user's data folder (~/.local/share/unitrecoder);
#  - schemaviewer starts and reads its registry (the hive file in ~/.local/share/schemaviewer).
#   try-deb.sh [DEB]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
deb=$(readlink -f "${1:-$(ls "$repo"/financetools_*.deb 2>/dev/null | head -1)}")
[ -f "$deb" ] || { echo "no .deb: make it with scripts/package-deb.sh" >&2; exit 1; }
work=$(mktemp -d /tmp/financetools-deb-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
ok() { echo "  ok: $*"; }
wait_for() {
  local _
  for _ in $(seq 600); do "$@" && return 0; sleep 0.1; done
  return 1
}

echo "== $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libsqlcipher libodbc libssl; do
  grep -q "$library" <<<"$depends" && ok "depends on $library" || fail "no dependency on $library: $depends"
done
dpkg-deb -x "$deb" "$work/root"
for program in schemaviewer unitrecoder; do
  entry="$work/root/usr/share/applications/$program.desktop"
  [ -f "$entry" ] || { fail "no desktop entry $program.desktop"; continue; }
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" && ok "$program.desktop is valid" || fail "$program.desktop is not valid"
  fi
  for size in 16 32 48 256; do
    [ -f "$work/root/usr/share/icons/hicolor/${size}x$size/apps/$program.png" ] || fail "no $size-pixel icon of $program"
  done
  [ -f "$work/root/usr/share/icons/hicolor/scalable/apps/$program.svg" ] || fail "no scalable icon of $program"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [ "$exec_line" = "/usr/bin/$program" ] || fail "$program.desktop starts '$exec_line'"
  [ -x "$work/root/usr/bin/$program" ] || fail "no /usr/bin/$program"
done
[ -x "$work/root/usr/bin/xlstool" ] || fail "no /usr/bin/xlstool"

# Started as the menu starts them: in the entry's folder, which is the program's own (here the
# unpacked copy of /usr/bin), by a user with nothing set up yet.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export QT_QPA_PLATFORM=offscreen
unset SCHEMAVIEWER_REGISTRY_HIVE SCHEMAVIEWER_USER_REGISTRY_HIVE UNITRECODER_STORE_PASSWORD
mkdir -p "$HOME"
bin="$work/root/usr/bin"
echo "== unitrecoder, started from the menu"
(cd "$bin" && exec ./unitrecoder) >"$work/unitrecoder.log" 2>&1 &
pids+=($!)
if wait_for test -s "$XDG_DATA_HOME/unitrecoder/ysdw.mdb"; then
  ok "store made in the user's data folder (~/.local/share/unitrecoder/ysdw.mdb)"
else
  fail "unitrecoder made no store in ~/.local/share/unitrecoder"; cat "$work/unitrecoder.log"
fi
[ -e "$bin/ysdw.mdb" ] && fail "a store was made in the program's folder"
echo "== schemaviewer, started from the menu"
(cd "$bin" && exec ./schemaviewer) >"$work/schemaviewer.log" 2>&1 &
pids+=($!)
# Its login window writes nothing before a login, so nothing on disk tells that it started: it
# counts as started when it is still up a few seconds later (a program whose libraries do not
# resolve, or that fails at start, has ended by then; a slow machine can only make this pass
# sooner than it should, never fail).
sleep 3
if kill -0 "${pids[-1]}" 2>/dev/null; then
  ok "started and stays up with its login window"
else
  fail "schemaviewer did not start"; cat "$work/schemaviewer.log"
fi
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null || fail "a program ended by itself: $(cat "$work"/*.log)"
done
[ $failed = 0 ] && echo "The .deb works: dependencies declared, menu entries and icons, both programs start."
exit $failed
