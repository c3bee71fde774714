#!/usr/bin/env bash
# Starts a program; without a display, on Xvfb, saving a screenshot of its first window.
set -euo pipefail
exe="$1"; shift || true
name="$(basename "$exe")"
workdir="${PROGRAM_WORKDIR:-$(dirname "$exe")}"
cd "$workdir"
if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi
shot="${SCREENSHOT:-$PWD/$name-screenshot.png}"
Xvfb :97 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=:97
sleep 1
"$exe" "$@" &
app=$!
sleep "${SCREENSHOT_DELAY:-4}"
import -window root "$shot"
echo "Screenshot of $name saved to $shot"
if [ -n "${SCREENSHOT_ONLY:-}" ]; then
  kill $app 2>/dev/null || true
  exit 0
fi
wait $app
