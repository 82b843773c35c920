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
exec wine "$@"
