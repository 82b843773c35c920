#!/usr/bin/env bash
# Cross-builds veltrana.exe and its tests with mingw-w64, then runs them with
# ctest under Wine: the rooms' and the Win32 roles' unit tests in a fresh prefix
# of their own, with COM ports fed by nmea-sim, and the end-to-end checks
# (tests/wine, label wine) in another, which they make themselves. Usage:
# windows.sh [ctest options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELTRANA_WINDOWS_BUILD:-$root/build/windows}
host=${VELTRANA_HOST_BUILD:-$root/build/windows-host}
jobs=$(nproc)
bash "$root/tools/dev/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
fi
cmake --build "$build" -j"$jobs"
# The simulated receiver, and the Linux viewer the Windows one is compared with
# (the Wine checks find them through VELTRANA_HOST_BUILD).
if [ ! -f "$host/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANA_BENCH=OFF \
    -DBUILD_TESTING=OFF
fi
cmake --build "$host" -j"$jobs" --target nmea-sim veltrana

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/veltrana-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" VELTRANA_HOST_BUILD="$host"
unset DISPLAY WAYLAND_DISPLAY
nmea_sim="$host/tools/nmea-sim/nmea-sim"
# shellcheck source=tests/wine/wine_ports.sh
source "$root/tests/wine/wine_ports.sh"
cleanup() {
  wineserver -k 2>/dev/null || true
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # so that the EXIT trap cleans up

new_prefix

# For the unit tests: COM5 fed by a receiver, COM6 silent.
start_sim fed --baud 4800
start_sim silent --baud 4800 --silent-after 0
wine reg add 'HKLM\Software\Wine\Ports' /v COM6 /d "$silent" /f >/dev/null 2>&1
map_port COM5 "$fed"
export VELTRANA_TEST_FED_PORT=COM5 VELTRANA_TEST_SILENT_PORT=COM6

ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 "$@"
