#!/usr/bin/env bash
# The Windows program end to end under Wine, one check a run: against nmea-sim
# on pseudo-terminals that Wine maps to COM ports, against the Linux viewer,
# on a virtual screen, and as its zip and installer. Also the steps the checks
# share: the prefix, the session on the screen and the packages. Usage:
# checks.sh CHECK (see tests/wine/CMakeLists.txt for the environment)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/kit.sh
source "$here/kit.sh"
check=${1:?usage: checks.sh CHECK}

# A fresh prefix for the checks (an interrupted run may have left one), its
# server restarted to stay up.
prefix_setup() {
  prefix_cleanup
  new_prefix
  wineserver -k || true
  wineserver -w || true
  wine_up
  echo "Wine prefix ready in $WINEPREFIX"
}
prefix_cleanup() {
  # A folder the installer check made immutable could not be removed.
  chattr -R -i "$WINEPREFIX/drive_c/Program Files/Veltrana" 2>/dev/null || true
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  rm -rf "$WINEPREFIX" "$display"
}

# Two simulated receivers start together on the same track: one for the
# Windows viewer through Wine's COM5, one for the Linux viewer. The Linux one
# runs until after the Windows one ends, so it sees every position the
# Windows one can have seen.
connect_matches_linux() {
  local for_windows for_linux linux_pid
  start_sim for_windows --baud 4800
  start_sim for_linux --baud 4800
  map_port COM5 "$for_windows"
  "$linux_viewer" --headless --connect --device "COM5:=$for_linux" >"$out/linux.txt" 2>/dev/null &
  linux_pid=$!
  timeout 120 wine "$exe" --headless --connect --seconds 20 >"$out/windows.txt" 2>"$out/windows.err" || true
  sleep 2
  kill -TERM "$linux_pid" && wait "$linux_pid" || true
  positions "$out/windows.txt" >"$out/windows.pos"
  positions "$out/linux.txt" >"$out/linux.pos"
  [ -s "$out/windows.pos" ] || { echo "the Windows viewer showed no position:"; cat "$out/windows.txt" "$out/windows.err"; return 1; }
  comm -23 "$out/windows.pos" "$out/linux.pos" >"$out/unmatched"
  [ ! -s "$out/unmatched" ] || { echo "positions the Linux viewer never showed:"; cat "$out/unmatched"; return 1; }
  [ "$(ports_shown "$out/windows.txt")" = "port=COM5: baud=4800" ] || { ports_shown "$out/windows.txt"; return 1; }
  echo "$(wc -l <"$out/windows.pos") positions, all shown by the Linux viewer too"
}

# --json: every object the Windows viewer prints while it receives, the fix,
# time, motion and satellites of each epoch included, the Linux viewer prints
# too, byte for byte.
json_matches_linux() {
  local for_windows for_linux linux_pid
  start_sim for_windows --baud 4800
  start_sim for_linux --baud 4800
  map_port COM5 "$for_windows"
  "$linux_viewer" --headless --json --connect --device "COM5:=$for_linux" >"$out/linux.json" 2>/dev/null &
  linux_pid=$!
  timeout 120 wine "$exe" --headless --json --connect --seconds 20 >"$out/windows.json" 2>"$out/windows.err" || true
  sleep 2
  kill -TERM "$linux_pid" && wait "$linux_pid" || true
  received() { tr -d '\r' <"$1" | grep '"status":1,' | grep '"satellites"' | sort -u; }
  received "$out/windows.json" >"$out/windows.received"
  received "$out/linux.json" >"$out/linux.received"
  [ -s "$out/windows.received" ] || { echo "the Windows viewer printed no epoch:"; cat "$out/windows.json" "$out/windows.err"; return 1; }
  comm -23 "$out/windows.received" "$out/linux.received" >"$out/unmatched"
  # A pass that samples an epoch while its sentences still arrive prints a
  # mix the other viewer may never see, so a loaded machine can show one or
  # two such objects; more means the two builds decode differently.
  local printed unmatched
  printed=$(wc -l <"$out/windows.received")
  unmatched=$(wc -l <"$out/unmatched")
  [ "$unmatched" -eq 0 ] || { echo "objects the Linux viewer never printed:"; cat "$out/unmatched"; }
  [ $((unmatched * 10)) -le "$printed" ] || return 1
  echo "$printed objects, $((printed - unmatched)) printed by the Linux viewer too"
}

# A loopback port nothing listens on (a refused connection says so).
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# A real gpsd on the Linux side, fed by nmea-sim, reached through Winsock as
# across a network: the Windows viewer finds it as GPD0: and shows its
# positions; once gpsd is gone, the reason is told.
gpsd_across_the_network() {
  local receiver port gpsd_pid
  start_sim receiver --baud 38400 --rate 1
  port=$(free_port)
  gpsd -N -n -S "$port" -F "$out/gpsd.sock" "$receiver" 2>/dev/null &
  gpsd_pid=$!
  sims+=("$gpsd_pid")
  for _ in $(seq 50); do
    timeout 1 bash -c "head -c 30 </dev/tcp/127.0.0.1/$port" 2>/dev/null | grep -q VERSION && break
    sleep 0.1
  done
  timeout 120 wine "$exe" --headless --connect --gpsd "127.0.0.1:$port" --seconds 15 \
    >"$out/gpsd.txt" 2>"$out/gpsd.err" || true
  timeout 60 wine "$exe" --list-ports --gpsd "127.0.0.1:$port" >"$out/gpsd-ports.txt" 2>&1 || true
  kill -TERM "$gpsd_pid" && wait "$gpsd_pid" || true
  timeout 60 wine "$exe" --headless --connect --gpsd "127.0.0.1:$port" --seconds 3 \
    >/dev/null 2>"$out/gpsd-gone.err" || true
  [ -n "$(positions "$out/gpsd.txt")" ] || { echo "no position through gpsd:"; cat "$out/gpsd.txt" "$out/gpsd.err"; return 1; }
  [ "$(ports_shown "$out/gpsd.txt")" = "port=GPD0: baud=5600" ] || { ports_shown "$out/gpsd.txt"; return 1; }
  tr -d '\r' <"$out/gpsd-ports.txt" | grep -q "^GPD0:  gpsd://127.0.0.1:$port$" || { cat "$out/gpsd-ports.txt"; return 1; }
  grep -q "gpsd at 127.0.0.1:$port refused the connection" "$out/gpsd-gone.err" || { cat "$out/gpsd-gone.err"; return 1; }
  echo "$(positions "$out/gpsd.txt" | wc -l) positions through gpsd on GPD0:"
}

# --demo plays the drive on a receiver inside the program, found by the same
# search as a real one: positions at COM7: and 4800 baud.
demo_receives() {
  timeout 120 wine "$exe" --demo --headless --seconds 20 >"$out/demo.txt" 2>"$out/demo.err" || true
  [ "$(ports_shown "$out/demo.txt")" = "port=COM7: baud=4800" ] &&
    [ "$(positions "$out/demo.txt" | wc -l)" -ge 5 ] ||
    { tr -d '\r' <"$out/demo.err"; tail -n 3 "$out/demo.txt"; return 1; }
  echo "$(positions "$out/demo.txt" | wc -l) positions at $(ports_shown "$out/demo.txt")"
}

# The log beside the program holds the raw sentences in UTF-16.
log_written() {
  local log
  log=$(ls -t "$build/src/app/LogFile/"*.txt 2>/dev/null | head -n1)
  [ -n "$log" ] && [ "$(head -c2 "$log" | od -An -tx1 | tr -d ' ')" = "fffe" ] &&
    iconv -f UTF-16 -t UTF-8 "$log" | grep -q '^\$GP'
}

# A copy that cannot make its LogFile folder (a file has the name) logs to the
# user's %LOCALAPPDATA%\Veltrana\LogFile instead.
log_falls_back_to_local_app_data() {
  local copy="$out/program" fed local_app_data log
  mkdir -p "$copy"
  cp "$exe" "$build"/src/app/*.bmp "$copy"/
  : >"$copy/LogFile"
  start_sim fed --baud 4800
  map_port COM5 "$fed"
  timeout 120 wine "$copy/veltrana.exe" --headless --connect --seconds 20 >"$out/fallback.txt" 2>&1 || true
  local_app_data=$(winepath -u "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
  log=$(ls -t "$local_app_data/Veltrana/LogFile/"*.txt 2>/dev/null | head -n1)
  echo "logged to ${log:-nowhere}"
  [ -n "$log" ] || { tr -d '\r' <"$out/fallback.txt" | tail -n 3; return 1; }
  iconv -f UTF-16 -t UTF-8 "$log" | grep -q '^\$GP'
}

# GDI's text matches SDL_ttf's but for the shades of its anti-aliased edges.
snapshot_matches_linux() {
  # The main page (by way of Info and back), Details, Info, Fix and Sky.
  local taps=("--tap 180,305 --tap 60,305" "--tap 60,305" "--tap 180,305"
    "--tap 60,305 --tap 60,265" "--tap 60,305 --tap 180,265")
  for tap in "${taps[@]}"; do
    rm -f "$out/windows.png" "$out/linux.png"
    # shellcheck disable=SC2086
    timeout 60 wine "$exe" --headless --seconds 1 $tap --snapshot "$(winepath -w "$out/windows.png")" >/dev/null 2>&1
    # shellcheck disable=SC2086
    timeout 60 "$linux_viewer" --headless --seconds 1 $tap --snapshot "$out/linux.png" >/dev/null 2>&1
    # The About page names this run's log, a path of each system's own.
    if [ "$tap" = "--tap 180,305" ]; then
      for picture in "$out/windows.png" "$out/linux.png"; do
        convert "$picture" -fill black -draw "rectangle 0,244 239,294" "$picture"
      done
    fi
    local shades far
    shades=$(compare -metric AE -fuzz 10% "$out/windows.png" "$out/linux.png" null: 2>&1) || true
    far=$(compare -metric AE -fuzz 40% "$out/windows.png" "$out/linux.png" null: 2>&1) || true
    echo "taps '$tap': $shades pixels differ in shade, $far by more than 40 %"
    [[ $far =~ ^[0-9]+$ ]] && [ "$far" -le 20 ] && [ "$shades" -le 3000 ] || return 1
  done
}

# The desktop window, through Wine's X11 driver on a virtual screen, shown
# once for the checks that follow. Wine's desktop process belongs to the
# display it first met, so the server starts afresh inside the Xvfb session and
# ends with it.
display_session() {
  rm -rf "$display"
  mkdir -p "$display"
  cat >"$out/on-display.sh" <<SHOT
wine "$exe" --seconds 20 --scale 2 --tap 60,305 >/dev/null 2>&1 &
# Wine's desktop starts first on a fresh display: wait for the window.
for _ in \$(seq 15); do
  sleep 1
  import -window root "$display/screen.png" 2>/dev/null || continue
  [ "\$(convert "$display/screen.png" -trim -format '%wx%h' info: 2>/dev/null)" = 480x640 ] && break
done
xwininfo -root -tree >"$display/window-tree.txt" 2>&1
wine "$build/tests/win32/win32_window_tests.exe" --gtest_brief=1 >"$display/window-tests.txt" 2>&1
SHOT
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  timeout 180 xvfb-run -a -s '-screen 0 800x800x24' bash -c 'bash "$1"; wineserver -k; wineserver -w' \
    display_session "$out/on-display.sh" >/dev/null 2>&1 || true
  echo "on the screen: $(ls "$display" | tr '\n' ' ')"
}

# The window shows the page block-copied at twice its size, every pixel as
# the off-screen picture has it; the window front's own tests pass.
window_shows_the_page() {
  timeout 60 wine "$exe" --headless --seconds 1 --tap 60,305 \
    --snapshot "$(winepath -w "$out/page.png")" >/dev/null 2>&1
  convert "$out/page.png" -scale 200% "$out/expected.png" &&
    convert "$display/screen.png" -trim +repage "$out/window.png" || return 1
  local differ
  differ=$(compare -metric AE "$out/window.png" "$out/expected.png" null: 2>&1) || true
  echo "window: $(identify -format '%wx%h' "$out/window.png"), $differ pixels differ"
  [ "$differ" = 0 ]
}
window_front_works() {
  tr -d '\r' <"$display/window-tests.txt" | grep -E '^\[ *(PASSED|FAILED) *\]|Failure|exception'
  grep -q '^\[  PASSED  \]' "$display/window-tests.txt" && ! grep -q '^\[  FAILED  \]' "$display/window-tests.txt"
}
# The name a window manager (taskbar, window switcher) reads off the window.
window_titled_veltrana() { grep -q '"Veltrana"' "$display/window-tree.txt"; }

# The zip and the installer for Windows users: the program, its pages, its
# README, help and icon, nothing it would need beside.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
shipped="Details.bmp FixPage.bmp Icon16.bmp Icon32.bmp Info.bmp MainPage.bmp README.txt SkyPage.bmp veltrana-help.txt veltrana.exe veltrana.ico"
packages() {
  rm -f "$build"/veltrana-*.zip "$build"/veltrana-*-setup.exe
  (cd "$build" && cpack >/dev/null)
  ls "$build"/veltrana-*.zip "$build"/veltrana-*-setup.exe
}
zip_is_whole() {
  local zip="$build/veltrana-$version-windows-x86_64.zip"
  local listed
  listed=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | one_line)
  echo "$(basename "$zip"): $listed"
  [ "$listed" = "$shipped" ] &&
    ! x86_64-w64-mingw32-objdump -p "$build/src/app/veltrana.exe" |
      grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)' &&
    tr -d '\r' < <(unzip -p "$zip" '*/veltrana-help.txt') | grep -q 'LOCALAPPDATA%\\Veltrana\\LogFile'
}

# An ordinary user cannot write in Program Files; root here can, but not in
# a folder marked immutable.
# $1 is + or -.
write_protect() {
  if [ "$(id -u)" -eq 0 ]; then
    # Root writes anywhere unless the folder is immutable, which some file
    # systems and containers refuse.
    chattr "$1i" "$2" 2>/dev/null ||
      { echo "note: chattr $1i refused here; Program Files stays writable for root"; return 1; }
  elif [ "$1" = + ]; then
    chmod a-w "$2"
  else
    chmod u+w "$2"
  fi
}

# The installer, silent: the program lands in Program Files with a Start menu
# entry; run from there on a COM port it logs to the user's folder, and the
# uninstaller leaves nothing of ours behind (the user's logs stay theirs).
installer_round_trip() {
  local setup="$build/veltrana-$version-setup.exe" status=0
  file -b "$setup" | grep -q 'PE32+' ||
    { echo "no 64-bit installer: $(file -b "$setup")"; return 1; }
  timeout 120 wine "$setup" /S || { echo "the installer failed"; return 1; }
  local programs menu local_app_data
  programs="$(windows_folder ProgramW6432)/Veltrana"
  menu="$(windows_folder ProgramData)/Microsoft/Windows/Start Menu/Programs/Veltrana"
  local_app_data=$(windows_folder LOCALAPPDATA)
  local listed
  listed=$(ls "$programs" | one_line)
  echo "installed: $listed"
  [ "$listed" = "$(printf '%s\n' $shipped Uninstall.exe | one_line)" ] || status=1
  [ -f "$menu/Veltrana.lnk" ] || { echo "no Start menu entry"; status=1; }

  local fed before log
  start_sim fed --baud 4800
  map_port COM5 "$fed"
  local logs_to="$local_app_data/Veltrana/LogFile"
  write_protect + "$programs" || logs_to="$programs/LogFile"
  before=$(ls "$logs_to" 2>/dev/null | wc -l)
  timeout 120 wine "$programs/veltrana.exe" --headless --connect --seconds 15 \
    >"$out/installed.txt" 2>&1 || true
  write_protect - "$programs" || true
  [ "$(ports_shown "$out/installed.txt")" = "port=COM5: baud=4800" ] ||
    { echo "the installed program found no receiver:"; tr -d '\r' <"$out/installed.txt" | tail -n 3; status=1; }
  log=$(ls -t "$logs_to/"*.txt 2>/dev/null | head -n1)
  [ -n "$log" ] && [ "$(ls "$logs_to" | wc -l)" -gt "$before" ] &&
    iconv -f UTF-16 -t UTF-8 "$log" | grep -q '^\$GP' || { echo "no log in $logs_to"; status=1; }
  # A user's logs outlive the program; only the writable fallback puts them
  # where the uninstaller looks.
  [ "$logs_to" != "$programs/LogFile" ] || rm -rf "$logs_to"

  # The uninstaller copies itself away and returns at once.
  timeout 60 wine "$programs/Uninstall.exe" /S || { echo "the uninstaller failed"; return 1; }
  for _ in $(seq 60); do
    [ -e "$programs" ] || break
    sleep 1
  done
  local left
  left=$(find "$(dirname "$programs")" "$(dirname "$menu")" -iname '*veltrana*')
  wine reg query 'HKLM\Software\Veltrana' >/dev/null 2>&1 && left+=" HKLM\\Software\\Veltrana"
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrana' >/dev/null 2>&1 &&
    left+=" its uninstall key"
  [ -z "$left" ] || { echo "left behind: $left"; status=1; }
  return $status
}

host_tools=(wine wineserver winepath)
screen_tools=(xvfb-run import convert compare identify xwininfo)
case $check in
  prefix_cleanup) ;;
  prefix_setup | demo_receives) needs_tools "${host_tools[@]}" ;;
  connect_matches_linux | json_matches_linux) needs_tools "${host_tools[@]}" && needs_host_build ;;
  gpsd_across_the_network) needs_tools "${host_tools[@]}" gpsd && needs_host_build ;;
  log_written) needs_tools iconv od ;;
  log_falls_back_to_local_app_data) needs_tools "${host_tools[@]}" iconv && needs_host_build ;;
  snapshot_matches_linux) needs_tools "${host_tools[@]}" convert compare && needs_host_build ;;
  display_session | window_shows_the_page | window_front_works | window_titled_veltrana)
    needs_tools "${host_tools[@]}" "${screen_tools[@]}"
    ;;
  packages) needs_tools cpack makensis ;;
  zip_is_whole) needs_tools unzip x86_64-w64-mingw32-objdump ;;
  installer_round_trip) needs_tools "${host_tools[@]}" file iconv && needs_host_build ;;
  *)
    echo "checks.sh: no check named $check"
    exit 2
    ;;
esac
case $check in
  prefix_* | display_session | log_written | window_front_works | window_titled_veltrana) ;;
  packages | zip_is_whole) ;;
  *) wine_up ;;
esac
# As a condition, so that a failing step inside reaches the check's own
# explanation instead of ending the script.
if "$check"; then
  echo "$check: passed"
else
  echo "$check: FAILED"
  exit 1
fi
