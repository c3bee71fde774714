#!/usr/bin/env bash
# Configures and builds into build/ (two parallel jobs: the machines have two cores).
#   build.sh [-DOPTION=value...]                  everything: programs, tests, benchmarks
#   build.sh --target NAME [-DOPTION=value...]    only NAME and what it needs; a new build
#                                                 folder is then set up without the tests and
#                                                 benchmarks (no GoogleTest, no benchmark library)
# ccache, where installed, keeps rebuilds of unchanged sources cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
target=""
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) target="${2:?--target needs a name}"; shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done
if [ -z "$target" ]; then
  options=(-DWITH_TESTS=ON -DWITH_BENCH=ON "${options[@]}")
elif [ ! -f build/CMakeCache.txt ]; then
  options=(-DWITH_TESTS=OFF -DWITH_BENCH=OFF "${options[@]}")
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the clone count relative to it, so another clone on this machine (CI's) reuses
  # what this one compiled.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${options[@]}" >/dev/null
if [ -n "$target" ]; then
  cmake --build build -j2 --target "$target"
else
  cmake --build build -j2
fi
