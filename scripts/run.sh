#!/usr/bin/env bash
# Sets up and builds the utility, then runs it against a simulated recorder:
# bootkiv-sim on 127.0.0.1:3000 with its demo images, and a demo firmware file
# to write. With a display it opens the window (on the address it has stored,
# 127.0.0.1 unless changed); without one it runs the same job through
# bootkiv-cli: list, write the demo file, list again. Stopping this script
# stops the simulator it started.
#
# BOOTKIV_BUILD_DIR picks the build folder (default: build). Arguments go to the
# window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/sandbox.sh
. "$here/scripts/lib/sandbox.sh"
build=${BOOTKIV_BUILD_DIR:-$here/build}
demo=$build/demo
address=127.0.0.1
port=3000
# The simulator's own password; never put on a command line, only into the environment.
demo_password=123456

display=no
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" || -n "${QT_QPA_PLATFORM:-}" ]]; then
  display=yes
fi

"$here/scripts/setup.sh"

mkdir -p "$demo"
build_log=$demo/build.log
targets=(bootkiv-cli bootkiv-sim)
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
[[ -f "$build/CMakeCache.txt" ]] || configure+=(-G Ninja)
if [[ $display == yes ]]; then
  targets+=(bootkiv)
  configure+=(-DBOOTKIV_GUI=ON)
fi
echo "Building in $build ..."
if ! { cmake -S "$here" -B "$build" "${configure[@]}" && cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"; } \
  >"$build_log" 2>&1; then
  tail -n 40 "$build_log" >&2
  echo "The build failed; the whole log is in $build_log." >&2
  exit 1
fi
cli=$build/tools/bootkiv-cli

# The demo firmware file: a 64 KiB image of repeated text under the tags the engine requires.
image=$demo/demo-image.bin
demo_file=$demo/demo.tfw
head -c 65536 < <(yes 'BootKiv demo image' 2>/dev/null) >"$image"
crc=$(printf '%08x' "$(cksum <"$image" | cut -d' ' -f1)")
"$cli" pack --image "$image" -o "$demo_file" --force \
  SYSTEM=SAM3S4 "PROGRAM=Demo firmware" "CRC=$crc" VRS=01030000 \
  "DATE=$(LC_ALL=C date '+%a %b %e %H:%M:%S %Y')" >/dev/null

# The simulator, stopped whenever this script ends. The window or a
# bootkiv-cli job runs in the background of this script and is waited for
# (sandbox_run), so that a signal to the script alone stops it and the
# simulator too. The window keeps the user's own settings store.
sim_out=$demo/sim.out
sim_log=$demo/sim.log
sandbox_sim "$sim_out" "$sim_log" "$build/tools/bootkiv-sim" --listen "$address" --port "$port" --verbose

# It prints its address once it listens, or ends at once when it cannot.
ready=0
sandbox_sim_wait "$sim_out" '^udp ' 5 || ready=$?
if [[ $ready -eq 1 ]]; then
  if grep -q 'cannot listen' "$sim_log"; then
    echo "UDP port $port on $address is taken (another bootkiv-sim, or another program?)." >&2
    echo "Stop whatever holds it (for example: ss -ulpn 'sport = :$port') and run this again." >&2
  else
    echo "The simulator did not start:" >&2
    cat "$sim_log" >&2
  fi
  exit 1
fi
if [[ $ready -ne 0 ]]; then
  echo "The simulator did not report ready within 5 s; its log is $sim_log." >&2
  exit 1
fi

echo "Simulated recorder: $address:$port with four demo images (log: $sim_log)."
echo "Demo firmware file: $demo_file (version 1.3.0)."

if [[ $display == yes ]]; then
  settings=${XDG_CONFIG_HOME:-$HOME/.config}/Kvarelo/BootKiv.conf
  stored=
  [[ -r "$settings" ]] && stored=$(sed -n '/^RemoteIp=/{s///p;q}' "$settings")
  if [[ -n "$stored" && "$stored" != 2130706433 ]]; then
    echo "Note: the window's stored address is not $address; type $address into its IP-адрес field."
  fi
  echo "In the window: \"Считать по сети\", then the password $demo_password on the keypad:"
  echo "  РЕЖИМ, ←, ↑, ↓, ПУСК, → (the keys stand for 1 to 6), then ОК."
  echo "\"Загрузить прошивку\" writes a file: pick $demo_file."
  echo "Closing the window stops the simulator."
  sandbox_run "$build/app/bootkiv" "$@"
  exit
fi

echo "No display: running the same job through bootkiv-cli instead of the window"
echo "(list, write the demo file, list again; password $demo_password, as the window's keys РЕЖИМ, ←, ↑, ↓, ПУСК, →)."
export BOOTKIV_PASSWORD=$demo_password
link=(--ip "$address" --port "$port")
echo
echo "== bootkiv-cli list"
sandbox_run "$cli" list "${link[@]}"
echo
echo "== bootkiv-cli write $demo_file"
sandbox_run "$cli" write "$demo_file" "${link[@]}"
echo
echo "== bootkiv-cli list"
sandbox_run "$cli" list "${link[@]}"
echo
echo "Done; the simulator stops now."
