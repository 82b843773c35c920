# shellcheck shell=bash
# Sourced by the Wine checks and windows.sh: a prefix, simulated receivers on
# pseudo-terminals, and Wine's COM ports pointed at them. Needs nmea_sim (the
# program's path) and WINEPREFIX; the caller stops the receivers in sims.
sims=()

# Starts nmea-sim with the options after $1 and sets the variable named $1 to
# the pseudo-terminal it serves (in this shell, so that the caller can stop it).
start_sim() {
  local result=$1 printed
  shift
  printed=$(mktemp)
  "${nmea_sim:?}" "$@" >"$printed" &
  sims+=($!)
  for _ in $(seq 50); do
    [ -s "$printed" ] && break
    sleep 0.1
  done
  printf -v "$result" '%s' "$(head -n1 "$printed")"
  rm -f "$printed"
  [ -n "${!result}" ] || { echo "nmea-sim did not start"; exit 1; }
}

# Makes the prefix. Windows pages name "Arial"; its metric twin stands in for it.
new_prefix() {
  mkdir -p "$WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1 </dev/null
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f >/dev/null 2>&1
}
# Wine's server, kept running, with its services started away from any
# caller's output pipe (ctest would wait for them to close it). A server that
# runs already stays (and refuses a second).
wine_up() {
  wineserver -p >/dev/null 2>&1 || true
  wine wineboot >/dev/null 2>&1 </dev/null
}
# Points COM port $1 at pseudo-terminal $2. Wine takes mappings up when its
# server starts.
map_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1
  wineserver -k || true
  wineserver -w || true
  wine_up
}

