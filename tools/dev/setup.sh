#!/usr/bin/env bash
# Installs what building, testing and running need on a fresh Debian machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsdl2-ttf-dev fonts-liberation2
  libpng-dev libfontconfig-dev libx11-dev libxtst-dev x11-utils xvfb xauth imagemagick valgrind
  nlohmann-json3-dev gpsd gpsd-clients gpsbabel libxml2-utils help2man man-db dpkg-dev file
  lintian desktop-file-utils nsis
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64 unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
