#!/usr/bin/env bash
# Builds the Windows libraries the programs need, from Debian source packages only, into the
# toolchain cache (scripts/windows/env.sh says where). A library already built for the same
# versions is kept, so only the first run on a machine pays (Qt alone takes 40-60 minutes on
# two cores); an interrupted build resumes. Where the prebuilt archive lies beside the clone
# (../shared/windows-toolchain/), its libraries are unpacked instead (seconds), and only those
# whose version or recipe differs from it are built. The compilers run niced (15), one job per core.
# Usage: toolchain.sh [LIBRARY...] (default: all). Each library's build log is in the cache's
# logs/ folder.
# toolchain.sh --check [LIBRARY...] installs, fetches and builds nothing: it says which libraries
# a build would still have to make, and succeeds when there are none (CI asks it, having no hour
# to spare for Qt).
set -euo pipefail
source "$(dirname "$0")/env.sh"

if [ "${1:-}" = --check ]; then
  shift
  if [ $# -eq 0 ]; then set -- "${WIN_LIBRARIES[@]}"; fi
  command -v "$MINGW-g++-posix" >/dev/null || { echo "windows toolchain: no mingw-w64 compiler"; exit 1; }
  root=$(win_root)
  missing=()
  for NAME in "$@"; do
    unset SRC_PACKAGE HOST_PACKAGE EXACT_HOST_VERSION DEPENDS RECIPE
    source "$WIN_SCRIPTS/libs/$NAME.sh"
    current=$(cat "$root/$NAME.current" 2>/dev/null || true)
    if [ -z "$current" ] || [ ! -f "$current/.complete" ]; then missing+=("$NAME"); continue; fi
    # The folder a build would pick: the version built (for Qt the host tools' own), this recipe,
    # and the libraries it is built on as they are now.
    version=$(cat "$current/.version")
    if [ "${EXACT_HOST_VERSION:-0}" = 1 ]; then
      version=$(dpkg-query -W -f='${source:Version}' "$HOST_PACKAGE" 2>/dev/null || true)
    fi
    tag="$NAME-$(win_sanitize "$version")-r${RECIPE:-1}"
    for dep in ${DEPENDS:-}; do tag="$tag+$(basename "$(cat "$root/$dep.current" 2>/dev/null)")"; done
    [ "$(basename "$current")" = "$tag" ] || missing+=("$NAME")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "windows toolchain: still to build: ${missing[*]}"
    exit 1
  fi
  echo "windows toolchain: built ($root)"
  exit 0
fi

bash "$WIN_SCRIPTS/setup.sh"

root=$(win_root)

# A prebuilt toolchain beside the clone (../shared/windows-toolchain/, or the folder
# FINANCETOOLS_WINDOWS_SEED names): an archive of this compiler's cache folder, made by this
# script on Debian 12. Where the cache lacks a library, its folder is taken from the archive once
# the archive's checksum is right; --check then decides as for a library built here, so one whose
# version or recipe differs is still built below. A new machine then builds nothing.
seed_from_archive() {
  local seed archive tmp name folder current
  seed=${FINANCETOOLS_WINDOWS_SEED:-$WIN_SCRIPTS/../../../shared/windows-toolchain}
  archive=$seed/$(basename "$root").tar.zst
  [ -f "$archive" ] || return 1
  if bash "$WIN_SCRIPTS/toolchain.sh" --check "$@" >/dev/null 2>&1; then return 0; fi
  if ! (cd "$seed" && grep " $(basename "$archive")\$" SHA256SUMS | sha256sum -c --quiet -) >/dev/null 2>&1; then
    echo "windows toolchain: $archive does not match its SHA256SUMS; building from source" >&2
    return 1
  fi
  echo "windows toolchain: unpacking the prebuilt libraries of $archive"
  mkdir -p "$root"
  tmp=$(mktemp -d "$WIN_CACHE/.seed-XXXXXX")
  tar --zstd -xf "$archive" -C "$tmp"
  for folder in "$tmp/$(basename "$root")"/*/; do
    folder=${folder%/}
    name=$(basename "$folder")
    [ -f "$folder/.complete" ] || continue
    [ -e "$root/$name" ] || mv "$folder" "$root/$name"
  done
  for name in "${WIN_LIBRARIES[@]}"; do
    current=$(cat "$root/$name.current" 2>/dev/null || true)
    [ -n "$current" ] && [ -f "$current/.complete" ] && continue
    # The archive names its folders under the cache where it was made; here they are under $root.
    folder=$(cat "$tmp/$(basename "$root")/$name.current" 2>/dev/null || true)
    [ -n "$folder" ] && [ -f "$root/$(basename "$folder")/.complete" ] && echo "$root/$(basename "$folder")" >"$root/$name.current"
  done
  if [ ! -f "$WIN_CACHE/$(basename "$WIN_TOOLCHAIN_FILE")" ] && [ -f "$tmp/$(basename "$WIN_TOOLCHAIN_FILE")" ]; then
    mv "$tmp/$(basename "$WIN_TOOLCHAIN_FILE")" "$WIN_CACHE/"
  fi
  rm -rf "$tmp"
}
# With the archive there, nothing is fetched or built when it holds all that is asked for (the
# source packages are not even downloaded).
if seed_from_archive "$@" && bash "$WIN_SCRIPTS/toolchain.sh" --check "$@"; then
  exit 0
fi
mkdir -p "$root" "$WIN_CACHE/src" "$WIN_CACHE/build" "$WIN_CACHE/logs"
export MAKEFLAGS=-j${WIN_JOBS:-2}

# The libraries are built with a copy of the CMake toolchain file kept in the cache: a CMake build
# folder keeps the path of the toolchain file it was first configured with, and the clone or
# worktree that started a build may be gone when the build resumes.
toolchain_file=$WIN_CACHE/$(basename "$WIN_TOOLCHAIN_FILE")
if ! cmp -s "$WIN_TOOLCHAIN_FILE" "$toolchain_file"; then
  cp "$WIN_TOOLCHAIN_FILE" "$toolchain_file.$$"
  mv -f "$toolchain_file.$$" "$toolchain_file"
fi

# A CMake build folder configured with another copy of the toolchain file (one started before the
# copy above existed): pointed at the cache's copy, so its resume needs no clone.
repoint_toolchain() {
  local system old
  for system in "$1"/CMakeFiles/*/CMakeSystem.cmake; do
    [ -f "$system" ] || continue
    old=$(sed -n 's/^include("\(.*\.cmake\)")$/\1/p' "$system")
    if [ -n "$old" ] && [ "$old" != "$toolchain_file" ] && [ "$(basename "$old")" = "$(basename "$toolchain_file")" ]; then
      sed -i "s|^include(\"$old\")\$|include(\"$toolchain_file\")|" "$system"
    fi
  done
}

# Versions of a source package that apt knows, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n "s/^Version: //p" | sort -u -r -V
}

# Downloads SRC_PACKAGE at version $1 into the source folder; true when its .dsc is there.
fetch_source() {
  local dir="$WIN_CACHE/src/$SRC_PACKAGE" dsc
  dsc="$dir/${SRC_PACKAGE}_${1#*:}.dsc"
  [ -f "$dsc" ] && return 0
  mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq --download-only "$SRC_PACKAGE=$1" >/dev/null 2>&1) || true
  [ -f "$dsc" ]
}

# The version to build: the one the host's own package of the library was built from when apt can
# still fetch it (the Linux and Windows builds then run the same code); else the one already in
# the cache; else the newest that downloads.
pick_version() {
  local host="" v current
  if [ -n "${HOST_PACKAGE:-}" ]; then
    host=$(dpkg-query -W -f='${source:Version}' "$HOST_PACKAGE" 2>/dev/null || true)
  fi
  if [ "${EXACT_HOST_VERSION:-0}" = 1 ]; then
    [ -n "$host" ] || { echo "$NAME needs $HOST_PACKAGE installed (its version must match)" >&2; return 1; }
    fetch_source "$host" || { echo "cannot fetch the source of $SRC_PACKAGE $host" >&2; return 1; }
    echo "$host"
    return 0
  fi
  current=$(cat "$root/$NAME.current" 2>/dev/null || true)
  if [ -n "$current" ] && [ -f "$current/.complete" ]; then
    v=$(cat "$current/.version")
    if [ -z "$host" ] || [ "$v" = "$host" ] || ! fetch_source "$host"; then
      echo "$v"
      return 0
    fi
  fi
  if [ -n "$host" ] && fetch_source "$host"; then
    echo "$host"
    return 0
  fi
  for v in $(source_versions "$SRC_PACKAGE"); do
    if fetch_source "$v"; then
      echo "$v"
      return 0
    fi
  done
  echo "no source of $SRC_PACKAGE can be fetched (is there a deb-src entry?)" >&2
  return 1
}

build_library() {
  NAME=$1
  unset SRC_PACKAGE HOST_PACKAGE EXACT_HOST_VERSION DEPENDS RECIPE
  unset -f lib_build
  source "$WIN_SCRIPTS/libs/$NAME.sh"
  # One build of a library at a time on a machine (a CI run and a developer may start together);
  # whoever waited finds it built.
  exec 9>"$WIN_CACHE/.lock-$NAME"
  flock 9
  local version prefix dep tag
  version=$(pick_version)
  tag="$NAME-$(win_sanitize "$version")-r${RECIPE:-1}"
  for dep in ${DEPENDS:-}; do
    tag="$tag+$(basename "$(cat "$root/$dep.current")")"
  done
  prefix="$root/$tag"
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix" >"$root/$NAME.current"
    echo "windows toolchain: $NAME $version (cached)"
    exec 9>&-
    return 0
  fi
  fetch_source "$version"
  local build="$WIN_CACHE/build/$tag" log="$WIN_CACHE/logs/$tag.log" started=$SECONDS
  rm -rf "$prefix"
  if [ -f "$build/.unpacked" ]; then
    # A build that was stopped (a session or CI run ended) goes on where it was.
    echo "windows toolchain: resuming the build of $NAME $version (log: $log)"
    echo "--- resumed $(date)" >>"$log"
    repoint_toolchain "$build/out"
  else
    echo "windows toolchain: building $NAME $version (log: $log)"
    rm -rf "$build"
    mkdir -p "$build"
    dpkg-source -x "$WIN_CACHE/src/$SRC_PACKAGE/${SRC_PACKAGE}_${version#*:}.dsc" "$build/src" >"$log" 2>&1
    touch "$build/.unpacked"
  fi
  # The recipe runs in a bash of its own, so that its first failing command ends it.
  if ! NAME=$NAME SRC="$build/src" BUILD="$build/out" PREFIX="$prefix" \
    DEP_PREFIXES="$(win_prefixes | paste -sd';')" \
    bash -euo pipefail -c 'source "$1/env.sh"; WIN_TOOLCHAIN_FILE=$2; source "$1/libs/$NAME.sh"
      mkdir -p "$BUILD"; cd "$(dirname "$BUILD")"; set -x; lib_build' recipe "$WIN_SCRIPTS" "$toolchain_file" >>"$log" 2>&1; then
    echo "windows toolchain: $NAME failed; the end of $log:" >&2
    tail -30 "$log" >&2
    return 1
  fi
  echo "$version" >"$prefix/.version"
  touch "$prefix/.complete"
  echo "$prefix" >"$root/$NAME.current"
  rm -rf "$build"
  echo "windows toolchain: $NAME built in $((SECONDS - started)) s"
  exec 9>&-
}

if [ $# -eq 0 ]; then set -- "${WIN_LIBRARIES[@]}"; fi
for lib in "$@"; do
  build_library "$lib"
done
