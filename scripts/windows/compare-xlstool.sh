#!/usr/bin/env bash
# xlstool.exe (under wine) against the Linux xlstool: on every fixture workbook the same CSV on
# standard output and the same exit status; a workbook written from CSV with Chinese text the
# same bytes; and a rewrite of its code column the same bytes. Run by test.sh (wine set up).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
linux="$repo/build/tools/xlstool"
windows="$repo/build-windows/tools/xlstool.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
# The repository's workbooks, and the shared corpus when it lies beside the clone (SHARED_DIR
# names another place).
for dir in "$repo/tests/fixtures/xls" "${SHARED_DIR:-$repo/../shared}/fixtures/xls"; do
  [ -d "$dir" ] && for f in "$dir"/*.xls; do files+=("$f"); done
done
same=0
differ=0
report() { echo "DIFFERENT: $*"; differ=$((differ + 1)); }

for f in "${files[@]}"; do
  set +e
  "$linux" csv "$f" >"$work/linux.csv" 2>/dev/null
  l=$?
  wine "$windows" csv "$f" >"$work/windows.csv" 2>/dev/null
  w=$?
  set -e
  if [ $l -ne $w ] || ! cmp -s "$work/linux.csv" "$work/windows.csv"; then
    report "csv $(basename "$f") (exit $l on Linux, $w under wine)"
  else
    same=$((same + 1))
  fi
done

# Written from CSV, then rewritten, by each build; Chinese names in the file and the text.
printf '单位编码,单位名称,金额\n101001,财政局,12.5\n101002,教育局,7\n101001,财政局（二）,3\n' >"$work/工资.csv"
for side in linux windows; do
  mkdir -p "$work/$side"
  cp "$work/工资.csv" "$work/$side/工资.csv"
done
(cd "$work/linux" && "$linux" write 工资.xls 工资.csv >/dev/null && "$linux" rewrite 工资.xls 101001=209001 101002=209002 >rewrite.out)
(cd "$work/windows" && wine "$windows" write 工资.xls 工资.csv >/dev/null && wine "$windows" rewrite 工资.xls 101001=209001 101002=209002 >rewrite.out)
for name in 工资.xls rewrite.out; do
  if cmp -s "$work/linux/$name" "$work/windows/$name"; then same=$((same + 1)); else report "write and rewrite: $name"; fi
done
"$linux" csv "$work/windows/工资.xls" >"$work/check.csv"
if grep -q '^"\?209001"\?,' "$work/check.csv" && ! grep -q '101001' "$work/check.csv"; then
  same=$((same + 1))
else
  report "the rewritten codes: $(tr '\n' ' ' <"$work/check.csv")"
fi

echo "xlstool.exe against the Linux xlstool: ${#files[@]} fixture workbooks, $same passed, $differ failed"
[ $differ -eq 0 ]
