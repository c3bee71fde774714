#!/usr/bin/env bash
# Makes the two Windows packages in the repository's folder, from the same files:
#  - financetools-windows-x64.msi, the installer an office's IT deploys (silently too:
#    msiexec /i financetools-windows-x64.msi /qn; removed with msiexec /x … /qn): the programs
#    under Program Files, Start-menu shortcuts, an entry in the installed programs; a newer
#    package replaces an older one. Built by Debian's wixl from packaging/windows/financetools.wxs.
#  - financetools-windows-x64.zip, for people without the right to install: unpacked anywhere.
# Both hold schemaviewer.exe, unitrecoder.exe, xlstool.exe, every DLL they load (Qt with its
# windows platform and style plugins and Chinese catalogue, SQLCipher, OpenSSL's libcrypto,
# expat, zlib, the mingw runtime) and a README in Chinese for the office. Builds what is
# missing first (scripts/windows/build.sh).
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

# The installer: the staged folder's files (listed by wixl-heat) under Program Files.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
mkdir -p "$stage/icons"
for program in schemaviewer unitrecoder; do
  ico=build-windows/icons/$program.ico
  [ -f "$ico" ] || { echo "no $ico: the build makes it (rsvg-convert, icotool)" >&2; exit 1; }
  cp "$ico" "$stage/icons/"
done
# wixl finds sources only by paths relative to where it runs.
(cd "$stage" && find financetools -type f | LC_ALL=C sort |
  wixl-heat -p financetools/ --component-group ProgramFiles --var var.SourceDir --directory-ref INSTALLDIR --win64 \
    >files.wxs &&
  cp "$repo/packaging/windows/financetools.wxs" . &&
  wixl -a x64 -D Version="$version" -D SourceDir=financetools -D IconDir=icons -D Win64=yes \
    -o financetools.msi financetools.wxs files.wxs 2>&1 | { grep -v "has no property named" || true; } >&2)
[ -f "$stage/financetools.msi" ] || { echo "wixl made no package" >&2; exit 1; }
rm -f "$repo/financetools-windows-x64.msi"
python3 "$repo/packaging/windows/msi-texts.py" "$stage/financetools.msi" "$stage/financetools.wxs" "$stage/files.wxs"
mv "$stage/financetools.msi" "$repo/financetools-windows-x64.msi"
echo "Made $repo/financetools-windows-x64.msi (version $version)"

rm -f "$repo/financetools-windows-x64.zip"
# Python's zipfile marks names as UTF-8 (flag bit 11), which Windows' own zip folders read: zip(1)
# stores the bytes unmarked, and Explorer would show 说明.txt as GBK gibberish.
(cd "$stage" && python3 -m zipfile -c "$repo/financetools-windows-x64.zip" financetools)
echo "Made $repo/financetools-windows-x64.zip:"
(cd "$stage" && find financetools -type f | sort | sed 's/^/  /')
