#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the whole suite
# again under AddressSanitizer + UndefinedBehaviorSanitizer, then the suite
# without Qt Widgets under ThreadSanitizer; then a short run of every fuzz
# target, the Windows build with its tests under wine (suites, command line,
# window, installer), and the Debian package built, installed and tried. Ends
# with one summary line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"

jobs=$(nproc)
build=${BOOTKIV_BUILD_DIR:-$here/build}
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

passed=0; failed=0
run_ctest() { # label, dir, ctest args...
  local label=$1 dir=$2; shift 2
  local log="$dir/ctest.log"
  echo "== $label"
  if ctest --test-dir "$dir" -j "$jobs" --timeout 300 "$@" 2>&1 | tee "$log"; then :; fi
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [[ -z "$line" ]]; then
    echo "$label: ctest printed no summary"; failed=$((failed + 1)); return
  fi
  local total bad
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
}

configure "$build"
run_ctest "plain build" "$build"

configure "$build-asan" -DBOOTKIV_SANITIZE=address,undefined -DBOOTKIV_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "AddressSanitizer + UndefinedBehaviorSanitizer" "$build-asan"

configure "$build-tsan" -DBOOTKIV_SANITIZE=thread -DBOOTKIV_GUI=OFF -DBOOTKIV_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/tests/tsan.supp" \
  run_ctest "ThreadSanitizer (all tests without Qt Widgets)" "$build-tsan"

stage() { # label, command...: one pass or one fail
  local label=$1; shift
  echo "== $label"
  if "$@"; then passed=$((passed + 1)); else echo "$label: FAILED"; failed=$((failed + 1)); fi
}
stage "fuzz targets, ${BOOTKIV_FUZZ_SECONDS:-60} s each" \
  env BOOTKIV_FUZZ_BUILD_DIR="$build-fuzz" "$here/fuzz/run_fuzzers.sh" "${BOOTKIV_FUZZ_SECONDS:-60}"

# Windows: Boost and Qt built once from Debian's sources (cached outside the
# clone), the project cross-built with its tests, the installer and the zip;
# then the suites, the command line, the window and the installer under wine,
# against this build's Linux simulator.
win=$build-windows
stage "Windows build (MinGW-w64): programs, installer, zip" \
  env BOOTKIV_WIN_BUILD_DIR="$win" BOOTKIV_WIN_TESTS=ON "$here/scripts/windows/build.sh"
run_ctest "Windows unit suites under wine" "$win/cmake"
stage "Windows serial layer under wine, a pty as its COM port" \
  env BOOTKIV_WINE=on BOOTKIV_WIN32_BUILD_DIR="$build-win32" "$here/scripts/cross_check_windows.sh"
stage "bootkiv-cli.exe and bootkiv-sim.exe under wine" \
  "$here/scripts/windows/cli_under_wine.sh" "$build" "$win/cmake"
stage "the window under wine, connected and photographed" \
  env BOOTKIV_SIM="$build/tools/bootkiv-sim" BOOTKIV_WINE_WINDOW_BUILD_DIR="$build-wine-window" \
  "$here/scripts/windows/window_under_wine.sh"
stage "the installer under wine: install, start, connect and list, uninstall" \
  env BOOTKIV_WIN_CHECK_DIR="$win/installer-check" BOOTKIV_SIM="$build/tools/bootkiv-sim" \
  BOOTKIV_WINDOW_SHOT="$build-wine-window/windows/bootkiv/bin/window_shot.exe" \
  bash -c 'exec "$1" "$2"/BootKiv-*-win64-setup.exe' _ "$here/scripts/windows/installer_check.sh" "$win"
stage "Debian package" env BOOTKIV_PACKAGE_BUILD_DIR="$build-package" "$here/scripts/package_check.sh"

echo
echo "Summary: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
