#!/usr/bin/env bash
# Builds the viewer and runs it on its built-in demo receiver: a window when a
# display exists, otherwise the headless demo for about 30 seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/tools/dev/setup.sh"

dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVELTRANA_BENCH=OFF \
  -DVELTRANA_WERROR=ON
cmake --build "$dir" -j"$(nproc)"

viewer="$dir/src/app/veltrana"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$viewer" --demo "$@"
fi
echo "No display: running the headless demo for 30 seconds."
exec "$viewer" --demo --headless --seconds 30 "$@"
