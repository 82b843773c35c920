#!/usr/bin/env bash
# With fontconfig knowing no face at all, the viewer stops at start-up, in
# both fronts, and says which package brings the page font.
set -euo pipefail
viewer=${1:?usage: missing_font_test.sh PATH/TO/veltrana}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/empty.conf" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig></fontconfig>
CONF
for front in --headless ""; do
  status=0
  # shellcheck disable=SC2086
  FONTCONFIG_FILE="$scratch/empty.conf" XDG_CACHE_HOME="$scratch" SDL_VIDEODRIVER=dummy \
    timeout 10 "$viewer" $front --seconds 5 >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" -eq 1 ] || { echo "front '$front': exit status $status, not 1"; exit 1; }
  grep -q 'no font matches "Arial:bold"' "$scratch/err" || { cat "$scratch/err"; exit 1; }
  grep -q 'fonts-liberation2' "$scratch/err" || { cat "$scratch/err"; exit 1; }
  [ ! -s "$scratch/out" ] || { echo "front '$front' printed lines"; exit 1; }
done
# The distribution's own configuration resolves the face.
timeout 10 "$viewer" --headless --seconds 1 2>"$scratch/err"
if grep -q 'font' "$scratch/err"; then cat "$scratch/err"; exit 1; fi
echo "a missing page font stops the viewer with the package to install"
