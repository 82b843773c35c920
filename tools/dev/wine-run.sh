#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without a display. The
# Windows suite (windows.sh) gives each run a fresh WINEPREFIX; run alone, this
# uses one kept under the user's cache.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/veltrana-wine}
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
fi
# Now and then Wine fails to start a program at all: it ends at once with an
# error and not a byte of output (every test program prints before it tests).
# One more try tells that apart from the program failing.
printed=$(mktemp)
trap 'rm -f "$printed"' EXIT
for attempt in 1 2; do
  set +e
  wine "$@" | tee "$printed"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -eq 0 ] || [ -s "$printed" ]; then break; fi
  [ "$attempt" -eq 1 ] && echo "wine-run: $1 ended with status $status before any output; trying again" >&2
done
exit "$status"
