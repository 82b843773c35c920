#!/usr/bin/env bash
# Builds and runs every test: a short fuzz run, then the whole suite plain,
# under AddressSanitizer + UndefinedBehaviorSanitizer, and under ThreadSanitizer,
# the Windows suite, the release builds and the Debian package. Changes nothing
# on the machine but the build folders and setup.sh's packages unless asked.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

usage() {
  cat <<'USAGE'
usage: tools/dev/test.sh [--quick] [--install-package]
  (none)             every suite, the release builds and the Debian package
  --quick            only the plain build and its tests not labelled e2e
  --install-package  install the package on this machine (apt) and run the
                     installed copy, instead of checking it unpacked
USAGE
}

quick=0
install_package=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --install-package) install_package=1 ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done

bash "$root/tools/dev/setup.sh"

jobs=$(nproc)
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}

passed=0
failed=0
summary=()
failed_logs=()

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
  [ $status -eq 0 ] || failed_logs+=("$log")
}

# What failed, in short, at the very end of the output, where a CI page that
# shows only the last lines still shows it: the failed tests, and the lines
# that say why (sanitizers, libFuzzer, assertions).
failure_digest() {
  local log
  for log in "${failed_logs[@]}"; do
    echo "--- failures in $log"
    sed -n '/The following tests FAILED:/,$p' "$log" | head -n 20
    grep -E '==[0-9]+==ERROR|SUMMARY: |deadly signal|out-of-memory|ALARM: working|Failure$|^\[  FAILED  \]|: FAILED$' "$log" |
      head -n 30 || true
  done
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

finish() {
  failure_digest
  printf '%s\n' "${summary[@]}"
  echo "total: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The edit-build-test loop: the same plain build as the whole run, so the two
# share their objects.
if [ $quick -eq 1 ]; then
  run_suite plain "-LE e2e|fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  finish
  exit
fi

run_suite fuzz "-L fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVELTRANA_FUZZ=ON -DVELTRANA_SANITIZE=address,undefined -DVELTRANA_BENCH=OFF
run_suite plain "-LE fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_windows
run_suite asan "-LE fuzz" -DCMAKE_BUILD_TYPE=Debug -DVELTRANA_SANITIZE=address,undefined \
  -DVELTRANA_BENCH=OFF
run_suite tsan "-LE fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANA_SANITIZE=thread \
  -DVELTRANA_BENCH=OFF

# Release builds with both compilers, warnings fatal; the GCC one is packaged
# and run from the package's own layout: unpacked into a temporary folder, or,
# with --install-package, installed on this machine.
build_only() {
  local name=$1
  shift
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DVELTRANA_WERROR=ON "$@" &&
    cmake --build "$root/build/$name" -j"$jobs"
}

# What the package must hold and need; a file left out of an install() rule
# would otherwise only show on a user's machine.
check_package_contents() {
  local deb=$1 status=0 listing info path
  listing=$(dpkg-deb -c "$deb") || return 1
  info=$(dpkg-deb -I "$deb") || return 1
  for path in usr/bin/veltrana usr/bin/nmea-sim usr/bin/nmea-read usr/bin/nmea-export \
    usr/share/veltrana/tracks/sample.nmea usr/share/applications/veltrana.desktop \
    usr/share/icons/hicolor/32x32/apps/veltrana.png usr/share/man/man1/veltrana.1.gz \
    usr/share/doc/veltrana/copyright usr/share/doc/veltrana/changelog.gz; do
    grep -q " \./$path\$" <<< "$listing" || { echo "package lacks /$path"; status=1; }
  done
  grep -q '^ Package: veltrana$' <<< "$info" || { echo "package is not named veltrana"; status=1; }
  for dependency in fonts-liberation2 libsdl2 libsdl2-ttf; do
    grep -qE "^ Depends:.*\b$dependency\b" <<< "$info" ||
      { echo "package does not depend on $dependency"; status=1; }
  done
  return $status
}

# The demo of a copy laid out as the package lays it out, logging where an
# installed copy logs.
check_installed_demo() {
  local bin=$1 state out status=0
  state=$(mktemp -d)
  out="$state/demo.out"
  XDG_STATE_HOME="$state" "$bin/veltrana" --demo --headless --seconds 20 > "$out" || status=1
  grep -q ' link=1 ' "$out" || { echo "packaged demo never received"; status=1; }
  ls "$state"/veltrana/LogFile/*.txt > /dev/null || { echo "packaged demo wrote no log"; status=1; }
  [ ! -e "$bin/LogFile" ] || { echo "packaged demo logged beside itself"; status=1; }
  "$bin/nmea-read" --help > /dev/null || status=1
  "$bin/nmea-export" "$state"/veltrana/LogFile/*.txt -o "$state/trip.gpx" || status=1
  grep -q '<trkpt ' "$state/trip.gpx" || { echo "packaged nmea-export made no track"; status=1; }
  rm -rf "$state"
  return $status
}

# What Debian would say of the package: lintian with no error or warning
# (packaging/lintian-overrides says why a tag does not apply), a valid menu
# entry, and man pages man renders without a complaint.
check_package_policy() {
  local deb=$1 unpacked status=0 said page
  said=$(lintian --fail-on none "$deb" 2>&1) || { echo "$said"; return 1; }
  if grep -E '^[EW]: ' <<< "$said"; then status=1; fi
  unpacked=$(mktemp -d)
  dpkg-deb -x "$deb" "$unpacked" || { rm -rf "$unpacked"; return 1; }
  said=$(desktop-file-validate "$unpacked/usr/share/applications/veltrana.desktop" 2>&1) &&
    [ -z "$said" ] || { echo "$said"; status=1; }
  for page in "$unpacked"/usr/share/man/man1/*.1.gz; do
    said=$(LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$said" ] || { echo "man complains about $(basename "$page"): $said"; status=1; }
  done
  rm -rf "$unpacked"
  return $status
}

check_package() {
  local dir="$root/build/release-gcc" deb status=0
  rm -f "$dir"/veltrana_*.deb
  (cd "$dir" && cpack -G DEB) || return 1
  deb=$(ls "$dir"/veltrana_*.deb) || return 1
  check_package_contents "$deb" || status=1
  check_package_policy "$deb" || status=1
  if [ $install_package -eq 1 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "$deb" || return 1
    check_installed_demo /usr/bin || status=1
    man -w veltrana || status=1
  else
    local unpacked
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked" || { rm -rf "$unpacked"; return 1; }
    check_installed_demo "$unpacked/usr/bin" || status=1
    rm -rf "$unpacked"
  fi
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

finish
