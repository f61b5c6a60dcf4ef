#!/usr/bin/env bash
# Takes the user guide's picture of the window, docs/images/window.png: the
# window under Xvfb, connected through the keypad to the simulated recorder on
# 127.0.0.1:3000 (the window's fixed bootloader port), its table filled.
# Needs xvfb (and x11 fonts with Cyrillic letters, as fonts-dejavu-core has).
#
# Usage: scripts/window_screenshot.sh [OUT.png]
#        (build folder: $BOOTKIV_SHOT_BUILD_DIR, default build-shot next to the sources)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/sandbox.sh
. "$here/scripts/lib/sandbox.sh"
build=${BOOTKIV_SHOT_BUILD_DIR:-$here/build-shot}
out=${1:-$here/docs/images/window.png}

fail() { echo "window_screenshot: $*" >&2; exit 1; }
command -v xvfb-run >/dev/null || fail "xvfb-run is missing (apt-get install xvfb)"

cmake -S "$here/scripts/window_shot" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target window_shot bootkiv-sim >/dev/null

# A private settings store: the window starts on its default address 127.0.0.1.
sandbox_home
work=$sandbox_dir
mkdir -p "$(dirname "$out")"

sandbox_sim "$work/sim.out" "$work/sim.err" "$build/bootkiv/tools/bootkiv-sim" --port 3000
ready=0
sandbox_sim_wait "$work/sim.out" '^udp 127.0.0.1:3000$' 10 || ready=$?
[[ $ready -ne 1 ]] || fail "the simulator did not start (port 3000 in use?): $(cat "$work/sim.err")"
[[ $ready -eq 0 ]] || fail "the simulator printed no address"

xvfb-run -a -s "-screen 0 1024x480x24" env QT_QPA_PLATFORM=xcb "$build/window_shot" "$out"
size=$(stat -c %s "$out")
[[ $size -lt 204800 ]] || fail "$out is $size bytes, more than 200 KB"
echo "$out: $size bytes"
