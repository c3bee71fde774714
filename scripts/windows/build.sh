#!/usr/bin/env bash
# Builds the programs, xlstool and the tests for 64-bit Windows into build-windows/, on the
# libraries of the toolchain cache (built first when missing: toolchain.sh). With --engine,
# only the workbook engine and xlstool.exe, which need no Qt (nor its hour of building), only
# expat and OpenSSL's libcrypto (encrypted workbooks). Other arguments go to CMake's
# configure step.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$WIN_SCRIPTS/../.."

mode=(-DWITH_QT=ON)
if [ "${1:-}" = --engine ]; then
  shift
  mode=(-DWITH_QT=OFF)
  bash "$WIN_SCRIPTS/toolchain.sh" openssl expat
else
  bash "$WIN_SCRIPTS/toolchain.sh"
fi

mapfile -t prefixes < <(win_prefixes)
qt_dir=()
if [ "${mode[0]}" = -DWITH_QT=ON ]; then
  qt_dir=(-DQt6_DIR="$(cat "$(win_root)/qt.current")/lib/cmake/Qt6"
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
fi
pc=()
for p in "${prefixes[@]}"; do pc+=("$p/lib/pkgconfig"); done
# pkg-config answers from the cache only, never with the host's libraries.
export PKG_CONFIG_LIBDIR
PKG_CONFIG_LIBDIR=$(IFS=:; echo "${pc[*]}")
export PKG_CONFIG_PATH=

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths inside the clone count relative to it, so another clone on this machine (CI's) reuses
  # what this one compiled.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
prefix_list=$(IFS=';'; echo "${prefixes[*]}")
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN_FILE" \
  -DCMAKE_PREFIX_PATH="$prefix_list" -DCMAKE_FIND_ROOT_PATH="$prefix_list" \
  "${qt_dir[@]}" "${mode[@]}" -DWITH_BENCH=OFF -DWITH_FUZZ=OFF "${launcher[@]}" "$@" >/dev/null
nice -n 10 cmake --build build-windows -j "${WIN_JOBS:-2}"
