#!/usr/bin/env bash
# Starts a program; without a display, on a virtual display (Xvfb), saving a screenshot of its
# first window once that window is shown and has finished drawing.
#   show.sh PROGRAM [ARGS...]
# PROGRAM_WORKDIR: the folder to start the program in (default: its own folder).
# SCREENSHOT: the file for the shot, relative to the caller's folder (default:
# <program>-screenshot.png there). SCREENSHOT_ONLY=1 ends the program after the shot.
set -euo pipefail
exe="$1"; shift || true
name="$(basename "$exe")"
shot="${SCREENSHOT:-$name-screenshot.png}"
case "$shot" in /*) ;; *) shot="$PWD/$shot" ;; esac
workdir="${PROGRAM_WORKDIR:-$(dirname "$exe")}"
cd "$workdir"
if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

scratch="$(mktemp -d /tmp/show-XXXXXX)"
xvfb="" app=""
cleanup() {
  if [ -n "$app" ] && [ -n "${SCREENSHOT_ONLY:-}" ]; then kill "$app" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 600); do
  if grep -q '^[0-9]' "$scratch/display" 2>/dev/null; then break; fi
  if ! kill -0 "$xvfb" 2>/dev/null; then cat "$scratch/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; fi
  sleep 0.1
done
grep -q '^[0-9]' "$scratch/display" || { echo "Xvfb gave no display in 60 s" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"

"$exe" "$@" &
app=$!

# The program's first window, once mapped (a program that ends first is reported).
window=""
for _ in $(seq 600); do
  window="$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1 || true)"
  if [ -n "$window" ]; then break; fi
  if ! kill -0 "$app" 2>/dev/null; then wait "$app" || true; echo "$name ended before showing a window" >&2; exit 1; fi
  sleep 0.1
done
[ -n "$window" ] || { echo "$name showed no window within 60 s" >&2; exit 1; }

# Mapped is not yet drawn: shoot until two shots in a row are the same.
previous=""
for i in $(seq 100); do
  import -window "$window" "$scratch/shot$i.ppm"
  if [ -n "$previous" ] && cmp -s "$previous" "$scratch/shot$i.ppm"; then break; fi
  previous="$scratch/shot$i.ppm"
  sleep 0.2
done
convert "$scratch/shot$i.ppm" "$shot"
echo "Screenshot of $name saved to $shot"
if [ -n "${SCREENSHOT_ONLY:-}" ]; then
  exit 0
fi
wait "$app"
