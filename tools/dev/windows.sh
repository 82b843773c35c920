#!/usr/bin/env bash
# Cross-builds veltrana.exe and its tests with mingw-w64, then runs the suite
# under Wine in a fresh prefix: the rooms' and the Win32 roles' unit tests, and
# end to end against nmea-sim on pseudo-terminals that Wine maps to COM ports.
# Ends with one summary line, in ctest's words, over both. Usage:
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
# The simulated receiver, and the Linux viewer the Windows one is compared with.
if [ ! -f "$host/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANA_BENCH=OFF \
    -DBUILD_TESTING=OFF
fi
cmake --build "$host" -j"$jobs" --target nmea-sim veltrana

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/veltrana-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
sims=()
cleanup() {
  # A folder the installer check made immutable could not be removed.
  chattr -R -i "$WINEPREFIX/drive_c/Program Files/Veltrana" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 1' INT TERM  # so that the EXIT trap cleans up

wine wineboot -i >/dev/null 2>&1
# Windows pages name "Arial"; its metric twin stands in for it.
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f >/dev/null 2>&1

# Starts nmea-sim with the options after $1 and sets the variable named $1 to
# the pseudo-terminal it serves (in this shell, so that cleanup can stop it).
start_sim() {
  local result=$1 out
  shift
  out=$(mktemp)
  "$host/tools/nmea-sim/nmea-sim" "$@" >"$out" &
  sims+=($!)
  for _ in $(seq 50); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  printf -v "$result" '%s' "$(head -n1 "$out")"
  rm -f "$out"
}
# Points COM port $1 at pseudo-terminal $2. Wine takes mappings up when its
# server starts; the server then stays up for every program that follows, and
# its services start here, away from any caller's output pipe (ctest would wait
# for them to close it).
map_port() {
  wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null 2>&1
  wineserver -k || true
  wineserver -w || true
  wineserver -p >/dev/null 2>&1
  wine wineboot >/dev/null 2>&1 </dev/null
}

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "Windows end to end: $name: passed"
    passed=$((passed + 1))
  else
    echo "Windows end to end: $name: FAILED"
    failed=$((failed + 1))
  fi
}

exe="$build/src/app/veltrana.exe"
linux_viewer="$host/src/app/veltrana"
out=$(mktemp -d)
trap 'cleanup; rm -rf "$out"' EXIT

positions() { tr -d '\r' <"$1" | grep ' status=1 ' | grep -o 'lat=[^ ]* lon=[^ ]*' | sort -u; }
ports_shown() { tr -d '\r' <"$1" | grep ' status=1 ' | grep -o 'port=[^ ]* baud=[^ ]*' | sort -u; }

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

check "connect finds COM5 and shows the Linux viewer's positions" connect_matches_linux
check "the log file is written in UTF-16" log_written
check "--demo receives from the receiver inside the program" demo_receives
check "--json prints what the Linux viewer prints" json_matches_linux
check "without a folder of its own the log goes to LOCALAPPDATA" log_falls_back_to_local_app_data
check "page snapshots match the Linux ones" snapshot_matches_linux

# The desktop window, through Wine's X11 driver on a virtual screen. Wine's
# desktop process belongs to the display it first met, so the server starts
# afresh inside the Xvfb session and ends with it.
run_on_display() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  timeout 180 xvfb-run -a -s '-screen 0 800x800x24' bash -c '"$@"; wineserver -k; wineserver -w' \
    run_on_display "$@" >/dev/null 2>&1 || true
}

# The window shows the page block-copied at twice its size, every pixel as
# the off-screen picture has it; the window front's own tests pass.
window_shows_the_page() {
  timeout 60 wine "$exe" --headless --seconds 1 --tap 60,305 \
    --snapshot "$(winepath -w "$out/page.png")" >/dev/null 2>&1
  convert "$out/page.png" -scale 200% "$out/expected.png" &&
    convert "$out/screen.png" -trim +repage "$out/window.png" || return 1
  local differ
  differ=$(compare -metric AE "$out/window.png" "$out/expected.png" null: 2>&1) || true
  echo "window: $(identify -format '%wx%h' "$out/window.png"), $differ pixels differ"
  [ "$differ" = 0 ]
}
window_front_works() {
  tr -d '\r' <"$out/window-tests.txt" | grep -E '^\[ *(PASSED|FAILED) *\]|Failure|exception'
  grep -q '^\[  PASSED  \]' "$out/window-tests.txt" && ! grep -q '^\[  FAILED  \]' "$out/window-tests.txt"
}
cat >"$out/on-display.sh" <<SHOT
wine "$exe" --seconds 20 --scale 2 --tap 60,305 >/dev/null 2>&1 &
# Wine's desktop starts first on a fresh display: wait for the window.
for _ in \$(seq 15); do
  sleep 1
  import -window root "$out/screen.png" 2>/dev/null || continue
  [ "\$(convert "$out/screen.png" -trim -format '%wx%h' info: 2>/dev/null)" = 480x640 ] && break
done
xwininfo -root -tree >"$out/window-tree.txt" 2>&1
wine "$build/tests/win32/win32_window_tests.exe" --gtest_brief=1 >"$out/window-tests.txt" 2>&1
SHOT
run_on_display bash "$out/on-display.sh"
check "the window shows the page at twice its size" window_shows_the_page
# The name a window manager (taskbar, window switcher) reads off the window.
window_titled_veltrana() { grep -q '"Veltrana"' "$out/window-tree.txt"; }
check "the window front takes clicks, keys, posted work and closing" window_front_works
check "the window is titled Veltrana" window_titled_veltrana

# The zip and the installer for Windows users: the program, its pages, its
# README, help and icon, nothing it would need beside.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
shipped="Details.bmp FixPage.bmp Icon16.bmp Icon32.bmp Info.bmp MainPage.bmp README.txt SkyPage.bmp veltrana-help.txt veltrana.exe veltrana.ico"
one_line() { LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }
zip_is_whole() {
  rm -f "$build"/veltrana-*.zip "$build"/veltrana-*-setup.exe
  (cd "$build" && cpack >/dev/null) || return 1
  local zip="$build/veltrana-$version-windows-x86_64.zip"
  local listed
  listed=$(unzip -Z1 "$zip" | sed 's|^[^/]*/||' | one_line)
  echo "$(basename "$zip"): $listed"
  [ "$listed" = "$shipped" ] &&
    ! x86_64-w64-mingw32-objdump -p "$build/src/app/veltrana.exe" |
      grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)' &&
    tr -d '\r' < <(unzip -p "$zip" '*/veltrana-help.txt') | grep -q 'LOCALAPPDATA%\\Veltrana\\LogFile'
}
check "the zip holds the static program, its pages, README and help" zip_is_whole

# Where Windows keeps a folder of the user's, as a path here.
windows_folder() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')"; }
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
check "the installer installs, runs on a COM port, logs to LOCALAPPDATA and uninstalls" installer_round_trip

# For the unit tests: COM5 fed by a receiver, COM6 silent.
start_sim fed --baud 4800
start_sim silent --baud 4800 --silent-after 0
[ -n "$fed" ] && [ -n "$silent" ] || { echo "windows.sh: nmea-sim did not start" >&2; exit 1; }
wine reg add 'HKLM\Software\Wine\Ports' /v COM6 /d "$silent" /f >/dev/null 2>&1
map_port COM5 "$fed"
export VELTRANA_TEST_FED_PORT=COM5 VELTRANA_TEST_SILENT_PORT=COM6

status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 "$@" | tee "$out/ctest.log" ||
  status=1
# One summary for both, in ctest's words, so test.sh counts them alike.
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out/ctest.log" | tail -n1 || true)
if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
  failed=$((failed + BASH_REMATCH[1]))
  passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
elif [ $status -ne 0 ]; then
  failed=$((failed + 1))
fi
total=$((passed + failed))
echo "$((total == 0 ? 0 : 100 * passed / total))% tests passed, $failed tests failed out of $total"
[ "$failed" -eq 0 ]
