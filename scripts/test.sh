#!/usr/bin/env bash
# Sets up, builds and runs every test, the Windows build's under wine too (below). Each test
# starts what it needs (the PostgreSQL server on a private socket, a virtual display is not
# needed: widgets run offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
status=0
(cd build && ctest --output-on-failure --timeout 900 -j2) || status=1
# The .deb (scripts/package-deb.sh), its dependencies, menu entries and both programs started from it.
echo "== The Linux package"
if bash scripts/package-deb.sh >/dev/null; then
  bash scripts/try-deb.sh || status=1
else
  echo "FAILED: scripts/package-deb.sh"
  status=1
fi
# The Windows build under wine (scripts/windows/test.sh): its test programs and xlstool.exe. Its
# toolchain is built first where this machine's cache lacks it (Qt: 40-60 minutes of both cores,
# once). FINANCETOOLS_WINDOWS=engine tests only xlstool.exe (no Qt needed); =0 leaves Windows out.
case "${FINANCETOOLS_WINDOWS:-1}" in
0) echo "NOTICE: the Windows build is not tested (FINANCETOOLS_WINDOWS=0)." ;;
engine) bash scripts/windows/test.sh --engine || status=1 ;;
*) bash scripts/windows/test.sh || status=1 ;;
esac
exit $status
