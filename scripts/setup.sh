#!/usr/bin/env bash
# Installs what building, running and testing the two programs needs (Debian 12, as root).
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl1-mesa-dev
  libsqlcipher-dev sqlcipher
  unixodbc unixodbc-dev odbc-postgresql postgresql
  libxlsxwriter-dev zlib1g-dev libssl-dev libfreexl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ccache gnumeric xvfb xauth fonts-noto-cjk imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
