#!/usr/bin/env bash
# Installs the Debian packages kfp needs to build and test, and only those that are missing.
# Safe to run again and again: when everything is there it only asks dpkg and exits.
set -euo pipefail

packages=(
  cmake
  ccache
  ninja-build
  g++
  pkg-config
  libhidapi-dev
  libudev-dev
  googletest
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libpugixml-dev
  libssl-dev
  sdcc
  sdcc-ucsim
  clang
  libclang-rt-14-dev
  lld
  qt6-base-dev
  qt6-base-dev-tools
  libqt6svg6
  qt6-translations-l10n
  libcurl4-openssl-dev
  libsqlite3-dev
  libpq-dev
  postgresql
  xvfb
  xauth
  fonts-wqy-microhei
  help2man
  bash-completion
  man-db
  zsh
  python3
  libedit-dev
  nlohmann-json3-dev
  dpkg-dev
  lintian
  appstream
  desktop-file-utils
  chromium
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
