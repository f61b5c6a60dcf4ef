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
build=${BOOTKIV_SHOT_BUILD_DIR:-$here/build-shot}
out=${1:-$here/docs/images/window.png}

fail() { echo "window_screenshot: $*" >&2; exit 1; }
command -v xvfb-run >/dev/null || fail "xvfb-run is missing (apt-get install xvfb)"

cmake -S "$here/scripts/window_shot" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target window_shot bootkiv-sim >/dev/null

# A private settings store: the window starts on its default address 127.0.0.1.
work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$(dirname "$out")"
mkdir -m 700 "$XDG_RUNTIME_DIR"
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bootkiv/tools/bootkiv-sim" --port 3000 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^udp 127.0.0.1:3000$' "$work/sim.out" && break
  kill -0 "$sim_pid" 2>/dev/null || fail "the simulator did not start (port 3000 in use?): $(cat "$work/sim.err")"
  sleep 0.1
done
grep -q '^udp 127.0.0.1:3000$' "$work/sim.out" || fail "the simulator printed no address"

xvfb-run -a -s "-screen 0 1024x480x24" env QT_QPA_PLATFORM=xcb "$build/window_shot" "$out"
size=$(stat -c %s "$out")
[[ $size -lt 204800 ]] || fail "$out is $size bytes, more than 200 KB"
echo "$out: $size bytes"
