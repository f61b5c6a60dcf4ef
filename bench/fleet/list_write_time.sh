#!/usr/bin/env bash
# The wall time of `bootkiv-cli list` and of a `write` of 64 KiB to one
# recorder through the run over several (a targets file of one line), against
# a lossless bootkiv-sim on loopback: RUNS of each, one line per run.
#
#   bench/fleet/list_write_time.sh BUILD_DIR [RUNS]
#
# Run it inside a private network namespace where other runs share the machine:
#   unshare -n bash -c 'ip link set lo up; bench/fleet/list_write_time.sh build-rel'
set -euo pipefail
build=$1
runs=${2:-3}
work=$(mktemp -d)
sim_pid=
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export BOOTKIV_PASSWORD=123456 XDG_CONFIG_HOME=$work HOME=$work  # the simulator's default password
"$build/tools/bootkiv-sim" --port 0 --store "$work/store" >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do grep -q '^udp ' "$work/sim.out" && break; sleep 0.05; done
port=$(sed -n 's/^udp .*://p' "$work/sim.out" | head -n 1)
echo "127.0.0.1:$port" >"$work/targets"
head -c 65536 /dev/urandom >"$work/image"
"$build/tools/bootkiv-cli" pack --image "$work/image" -o "$work/bench.tfw" SYSTEM=DSP PROGRAM=Bench CRC=0 \
  VRS=01000000 >/dev/null
timed() {  # label, command...
  local label=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>&1 || { echo "$label: failed"; cat "$work/out"; exit 1; }
  end=$(date +%s.%N)
  printf '%s: %.2f s\n' "$label" "$(echo "$end - $start" | bc)"
}
for _ in $(seq "$runs"); do
  timed "list --targets (1 recorder)" "$build/tools/bootkiv-cli" list --targets "$work/targets"
done
# The simulated recorder has four free slots: four writes at the most.
for _ in $(seq "$((runs < 4 ? runs : 4))"); do
  timed "write 64 KiB --targets (1 recorder)" "$build/tools/bootkiv-cli" write "$work/bench.tfw" --targets "$work/targets"
done
