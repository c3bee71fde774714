#!/usr/bin/env bash
# Sets up, builds and starts one of the programs: scripts/run.sh schemaviewer|unitrecoder
# Only that program is built: starting it needs neither GoogleTest nor the benchmark library.
# With no display, the program runs on a virtual display (Xvfb) and a screenshot of its first
# window is saved to <program>-screenshot.png in the folder run.sh was started from
# (SCREENSHOT names another file; SCREENSHOT_ONLY=1 ends the program after the shot).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-unitrecoder}"
case "$program" in
  schemaviewer|unitrecoder) ;;
  *) echo "usage: $0 schemaviewer|unitrecoder" >&2; exit 2 ;;
esac
bash "$here/scripts/setup.sh" --run
bash "$here/scripts/build.sh" --target "$program"
if [ -x "$here/scripts/demo-$program.sh" ]; then
  exec bash "$here/scripts/demo-$program.sh" "$here/build/$program/$program"
fi
exec bash "$here/scripts/show.sh" "$here/build/$program/$program"
