#!/usr/bin/env bash
# End-to-end firmware writes against bootkiv-sim, timed from the command to the
# verified new list: a network write of a 1 MiB image on loopback and a COM
# write of a 64 KiB image over a pty. Reports; asserts nothing about speed.
#
#   bench/write/write_bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: write_bench.sh BUILD_DIR}
cli=$build/tools/bootkiv-cli
sim=$build/tools/bootkiv-sim
work=$(mktemp -d)
sim_pid=""
cleanup() { [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

make_file() { # name, image bytes
  head -c "$2" /dev/urandom >"$work/$1.img"
  "$cli" pack --image "$work/$1.img" -o "$work/$1.tfw" SYSTEM=DSP1 PROGRAM=Bench CRC=0 VRS=01000000 >/dev/null
}
make_file net 1048576
make_file com 65536

"$sim" --port 0 --serial-pty >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [[ $(wc -l <"$work/sim.out") -ge 2 ]] && break; sleep 0.1; done
port=$(awk -F: '/^udp/{print $2}' "$work/sim.out")
pty=$(awk '/^pty/{print $2}' "$work/sim.out")
export BOOTKIV_PASSWORD=123456 XDG_CONFIG_HOME=$work HOME=$work

timed() { # label, bytes, command...
  local label=$1 bytes=$2; shift 2
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { echo "$label: failed: $(tail -n 1 "$work/err")"; return; }
  end=$(date +%s.%N)
  awk -v l="$label" -v b="$bytes" -v s="$start" -v e="$end" \
    'BEGIN { t = e - s; printf "%s: %.2f s command to verified list, %.0f B/s over the whole command\n", l, t, b / t }'
}
timed "network write, 1 MiB, loopback" $((1048576 + 2048)) "$cli" write "$work/net.tfw" --ip 127.0.0.1 --port "$port"
timed "COM write, 64 KiB, pty" $((65536 + 2048)) "$cli" write "$work/com.tfw" --serial "$pty"
