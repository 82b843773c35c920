#!/usr/bin/env bash
# Builds and runs every test: a short fuzz run, then the whole suite plain,
# under AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/tools/dev/setup.sh"

jobs=$(nproc)
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}

passed=0
failed=0
summary=()

run_suite() {
  local name=$1 label=$2
  shift 2
  local dir="$root/build/$name"
  cmake -S "$root" -B "$dir" -G Ninja -DVELTRANA_WERROR=ON "$@"
  cmake --build "$dir" -j"$jobs"
  local log="$dir/ctest.log" status=0
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300 $label 2>&1 | tee "$log" || status=1
  tally "$name" "$log" $status
}

# Adds a suite's ctest summary line (the last in its log) to the totals.
tally() {
  local name=$1 log=$2 status=$3 line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1 || true)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif [ $status -ne 0 ]; then
    failed=$((failed + 1))
  fi
  summary+=("$name: ${line:-no summary}")
}

# The Windows program, cross-built with mingw-w64 and run under Wine.
run_windows() {
  local log="$root/build/windows-suite.log" status=0
  mkdir -p "$root/build"
  # nmea-sim and the Linux viewer it compares with come from the plain build.
  VELTRANA_HOST_BUILD="$root/build/plain" bash "$root/tools/dev/windows.sh" 2>&1 | tee "$log" ||
    status=1
  tally windows "$log" $status
}

run_suite fuzz "-L fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVELTRANA_FUZZ=ON -DVELTRANA_SANITIZE=address,undefined -DVELTRANA_BENCH=OFF
run_suite plain "-LE fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_windows
run_suite asan "-LE fuzz" -DCMAKE_BUILD_TYPE=Debug -DVELTRANA_SANITIZE=address,undefined \
  -DVELTRANA_BENCH=OFF
run_suite tsan "-LE fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANA_SANITIZE=thread \
  -DVELTRANA_BENCH=OFF

# Release builds with both compilers, warnings fatal; the GCC one is packaged,
# installed on this machine and run from where it was installed.
build_only() {
  local name=$1
  shift
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DVELTRANA_WERROR=ON "$@" &&
    cmake --build "$root/build/$name" -j"$jobs"
}

check_package() {
  local dir="$root/build/release-gcc" state
  rm -f "$dir"/veltrana_*.deb
  (cd "$dir" && cpack -G DEB) || return 1
  local deb
  deb=$(ls "$dir"/veltrana_*.deb) || return 1
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$deb" || return 1
  state=$(mktemp -d)
  local out="$state/demo.out" status=0
  XDG_STATE_HOME="$state" /usr/bin/veltrana --demo --headless --seconds 20 > "$out" || status=1
  grep -q ' link=1 ' "$out" || { echo "installed demo never received"; status=1; }
  ls "$state"/veltrana/LogFile/*.txt > /dev/null || { echo "installed demo wrote no log"; status=1; }
  [ ! -e /usr/bin/LogFile ] || { echo "installed demo logged beside itself"; status=1; }
  man -w veltrana || status=1
  nmea-read --help > /dev/null || status=1
  nmea-export "$state"/veltrana/LogFile/*.txt -o "$state/trip.gpx" || status=1
  grep -q '<trkpt ' "$state/trip.gpx" || { echo "installed nmea-export made no track"; status=1; }
  rm -rf "$state"
  return $status
}

stage() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    summary+=("$name: ok")
  else
    failed=$((failed + 1))
    summary+=("$name: FAILED")
  fi
}

stage release-gcc build_only release-gcc -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++
stage release-clang build_only release-clang -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=clang++
stage package check_package

printf '%s\n' "${summary[@]}"
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
