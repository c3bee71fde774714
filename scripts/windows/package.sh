#!/usr/bin/env bash
# Makes financetools-windows-x64.zip in the repository's folder: schemaviewer.exe,
# unitrecoder.exe, xlstool.exe, every DLL they load (Qt with its windows platform and style
# plugins and Chinese catalogue, SQLCipher, OpenSSL's libcrypto, expat, zlib, the mingw
# runtime) and a README in Chinese for the office. Builds what is missing first (scripts/windows/build.sh).
set -euo pipefail
source "$(dirname "$0")/env.sh"
repo=$(cd "$WIN_SCRIPTS/../.." && pwd)
cd "$repo"
[ "${SKIP_BUILD:-0}" = 1 ] || bash "$WIN_SCRIPTS/build.sh"

qt=$(cat "$(win_root)/qt.current")
mapfile -t dll_dirs < <(win_dll_dirs)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
dir="$stage/financetools"
mkdir -p "$dir/platforms" "$dir/styles"

cp build-windows/schemaviewer/schemaviewer.exe build-windows/unitrecoder/unitrecoder.exe \
  build-windows/tools/xlstool.exe "$dir/"
cp "$qt/plugins/platforms/qwindows.dll" "$dir/platforms/"
# Qt's own texts (buttons, file dialogs) in Chinese: the catalogue of qt6-translations-l10n,
# which the programs look for in translations/ beside them.
mkdir -p "$dir/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$dir/translations/"
if [ -f "$qt/plugins/styles/qwindowsvistastyle.dll" ]; then
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
fi

# Every DLL named in an import table that one of our folders holds, followed to the end;
# the rest are Windows' own (kernel32, user32, odbc32, ...).
find_dll() {
  local d
  for d in "${dll_dirs[@]}"; do
    if [ -f "$d/$1" ]; then echo "$d/$1"; return 0; fi
  done
  return 1
}
queue=("$dir"/*.exe "$dir"/platforms/*.dll "$dir"/styles/*.dll)
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r name; do
    key=${name,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    if found=$(find_dll "$name"); then
      cp "$found" "$dir/"
      queue+=("$dir/$name")
    fi
  done < <("$MINGW-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
"$MINGW-strip" --strip-unneeded "$dir"/*.exe "$dir"/*.dll "$dir"/platforms/*.dll "$dir"/styles/*.dll 2>/dev/null || true

# Windows' Notepad reads UTF-8 with a byte-order mark as UTF-8.
printf '\xef\xbb\xbf' | cat - "$WIN_SCRIPTS/README-windows.txt" >"$dir/说明.txt"

rm -f "$repo/financetools-windows-x64.zip"
# Python's zipfile marks names as UTF-8 (flag bit 11), which Windows' own zip folders read: zip(1)
# stores the bytes unmarked, and Explorer would show 说明.txt as GBK gibberish.
(cd "$stage" && python3 -m zipfile -c "$repo/financetools-windows-x64.zip" financetools)
echo "Made $repo/financetools-windows-x64.zip:"
(cd "$stage" && find financetools -type f | sort | sed 's/^/  /')
