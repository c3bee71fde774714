#!/usr/bin/env bash
# Builds the workbook fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer) in build-fuzz/ and runs it for about a minute on a corpus made from the real
# workbooks of the repository's fixtures (.xls and .xlsx) and the worksheet seeds in fuzz/seeds,
# plus the shared corpus beside the checkout when it is there (SHARED_FIXTURES_DIR names
# another). Any crash, leak or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
seed_dirs=("$PWD/tests/fixtures/xls" "$PWD/tests/fixtures/xlsx" "$PWD/fuzz/seeds")
shared="${SHARED_FIXTURES_DIR:-$(cd .. && pwd)/shared/fixtures}"
if [ -d "$shared/xls" ]; then seed_dirs+=("$shared/xls"); fi
if [ -d "$shared/xlsx" ]; then seed_dirs+=("$shared/xlsx"); fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 # shared with other clones, as in build.sh
fi
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DWITH_FUZZ=ON -DWITH_TESTS=OFF -DWITH_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_workbook_reader -j2 >/dev/null

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$corpus" "$artifacts"
mkdir -p "$corpus" "$artifacts"
# Small files keep the runs fast; the large ones add nothing the small ones lack.
for dir in "${seed_dirs[@]}"; do
  find "$dir" -maxdepth 1 -type f \( -iname '*.xls' -o -iname '*.xlsx' -o -name '*.xlsxsheet' \) -size -128k \
    -exec cp -f {} "$corpus/" \;
done
seeds=$(find "$corpus" -type f | wc -l)
[ "$seeds" -gt 0 ] || { echo "no seed workbooks found in ${seed_dirs[*]}" >&2; exit 1; }

echo "Fuzzing the workbook reader for ${seconds}s on $seeds seed files from ${seed_dirs[*]}"
"$build/fuzz/fuzz_workbook_reader" "$corpus" -dict="$PWD/fuzz/xlsx.dict" -max_total_time="$seconds" \
  -max_len=131072 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$artifacts/" -print_final_stats=1 2>"$build/fuzz.log" || {
  tail -60 "$build/fuzz.log" >&2
  echo "The workbook fuzz target failed; the input is in $artifacts" >&2
  exit 1
}
tail -12 "$build/fuzz.log"
