#!/usr/bin/env bash
# The window front (on SDL's display-less driver) and the headless front show
# the same picture after the same taps, and both close when their time is up.
set -euo pipefail
viewer=${1:?usage: window_front_test.sh PATH/TO/veltrana}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for taps in "180,305" "60,305" "180,305 --tap 60,305"; do
  # shellcheck disable=SC2086
  SDL_VIDEODRIVER=dummy timeout 10 "$viewer" --seconds 1 --scale 2 --tap $taps \
    --snapshot "$out/window.png"
  # shellcheck disable=SC2086
  timeout 10 "$viewer" --headless --seconds 1 --tap $taps --snapshot "$out/headless.png"
  cmp "$out/window.png" "$out/headless.png" || { echo "pictures differ after taps $taps"; exit 1; }
done
echo "window and headless fronts agree"
