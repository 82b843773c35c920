# shellcheck shell=bash disable=SC2034  # the checks read what this sets
# Sourced by the Wine checks: where things are, the tools they need, and the
# simulated receivers they start. Every check runs in the one prefix the
# prefix_setup step made, beside what the steps before it left for it.
exe=${VELTRANA_WINDOWS_EXE:?}
build=${VELTRANA_WINDOWS_BUILD:?}
host=${VELTRANA_HOST_BUILD:-${VELTRANA_DEFAULT_HOST_BUILD:?}}
linux_viewer="$host/src/app/veltrana"
nmea_sim="$host/tools/nmea-sim/nmea-sim"
shared=${VELTRANA_WINE_SHARED:?}
display="$shared/display"
export WINEPREFIX="$shared/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# ctest's SKIP_RETURN_CODE for these checks.
readonly skipped=77

# Stops the check when something it needs is missing: a failure in CI, which
# provides it, and a skip, saying so, elsewhere.
missing() {
  case ${CI:-} in
    "" | false | 0)
      echo "skipped: $* (CI is not set)"
      exit "$skipped"
      ;;
    *)
      echo "missing in CI: $*"
      exit 1
      ;;
  esac
}
needs_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing "$tool is not installed (tools/dev/setup.sh installs it)"
  done
}
needs_host_build() {
  [ -x "$nmea_sim" ] && [ -x "$linux_viewer" ] ||
    missing "no nmea-sim and Linux viewer in $host (windows.sh builds them)"
}

# shellcheck source=tests/wine/wine_ports.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_ports.sh"
out=$(mktemp -d)
finish() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$out"
}
trap finish EXIT
trap 'exit 1' INT TERM # so that the EXIT trap cleans up

positions() { tr -d '\r' <"$1" | grep ' status=1 ' | grep -o 'lat=[^ ]* lon=[^ ]*' | sort -u; }
ports_shown() { tr -d '\r' <"$1" | grep ' status=1 ' | grep -o 'port=[^ ]* baud=[^ ]*' | sort -u; }
# Where Windows keeps a folder of the user's, as a path here.
windows_folder() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')"; }
one_line() { LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }
