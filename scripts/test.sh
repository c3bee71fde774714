#!/usr/bin/env bash
# Sets up, builds and runs every test. Each test starts what it needs (the PostgreSQL
# server on a private socket, a virtual display is not needed: widgets run offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
cd build
ctest --output-on-failure --timeout 900 -j2
