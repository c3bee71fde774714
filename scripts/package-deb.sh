#!/usr/bin/env bash
# Makes financetools_VERSION_amd64.deb in the repository's folder (CPack): schemaviewer,
# unitrecoder and xlstool in /usr/bin, a desktop entry and icons for both window programs, the
# dependencies found by dpkg-shlibdeps. Built in build-deb/ without tests or benchmarks (ccache
# makes the sources that build/ compiled cheap). Install it with apt-get install ./financetools_*.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --run
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWITH_TESTS=OFF -DWITH_BENCH=OFF -DWITH_FUZZ=OFF \
  "${launcher[@]}" >/dev/null
nice -n 10 cmake --build build-deb -j2
rm -f financetools_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
mv build-deb/financetools_*.deb .
deb=$(ls financetools_*.deb)
echo "Made $PWD/$deb"
dpkg-deb -f "$deb" Depends | sed 's/^/  Depends: /'
