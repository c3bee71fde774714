#!/usr/bin/env bash
# Sets up, builds and runs every test (the Windows build's under wine on request, below). Each test
# starts what it needs (the PostgreSQL server on a private socket, a virtual display is not
# needed: widgets run offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
status=0
(cd build && ctest --output-on-failure --timeout 900 -j2) || status=1
# The Windows build under wine (scripts/windows/test.sh), with FINANCETOOLS_WINDOWS=1:
# xlstool.exe against the Linux one; FINANCETOOLS_WINDOWS_FULL=1 adds the programs' tests.
if [ "${FINANCETOOLS_WINDOWS:-0}" = 1 ]; then
  bash scripts/windows/test.sh || status=1
fi
exit $status
