# shellcheck shell=bash
# Sourced by the scripts: a private settings store, and processes (the
# simulator, a window or a bootkiv-cli job) that end when the script ends.
#
#   sandbox_home                  HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a
#                                 fresh folder ($sandbox_dir), removed at exit
#   sandbox_sim OUT ERR BIN ARG.. starts the simulator BIN in the background,
#                                 its output to OUT and ERR; $sandbox_sim_pid
#   sandbox_sim_wait OUT REGEX S  waits up to S seconds for REGEX in OUT:
#                                 0 seen, 1 the simulator ended, 2 not in time
#   sandbox_run CMD...            runs CMD in the background and waits for it,
#                                 so that a signal to the script alone stops it
#
# At exit, whatever way the script ends, the processes still running are
# stopped, the last started first, and the folder is removed.

sandbox_pids=()
sandbox_dir=
sandbox_sim_pid=

sandbox_stop() {
  local i
  for ((i = ${#sandbox_pids[@]} - 1; i >= 0; i--)); do
    kill "${sandbox_pids[$i]}" 2>/dev/null || true
    wait "${sandbox_pids[$i]}" 2>/dev/null || true
  done
  sandbox_pids=()
  if [[ -n $sandbox_dir ]]; then rm -rf "$sandbox_dir"; fi
}
trap sandbox_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

sandbox_home() {
  sandbox_dir=$(mktemp -d)
  export HOME=$sandbox_dir/home XDG_CONFIG_HOME=$sandbox_dir/config XDG_RUNTIME_DIR=$sandbox_dir/runtime
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
}

sandbox_sim() {
  local out=$1 err=$2
  shift 2
  : >"$out"
  "$@" >"$out" 2>"$err" &
  sandbox_sim_pid=$!
  sandbox_pids+=("$sandbox_sim_pid")
}

sandbox_sim_wait() {
  local out=$1 pattern=$2 tries=$(($3 * 20)) i
  for ((i = 0; i < tries; i++)); do
    grep -q "$pattern" "$out" && return 0
    if ! kill -0 "$sandbox_sim_pid" 2>/dev/null; then
      wait "$sandbox_sim_pid" 2>/dev/null || true
      return 1
    fi
    sleep 0.05
  done
  grep -q "$pattern" "$out" && return 0
  return 2
}

sandbox_run() {
  "$@" &
  local pid=$! status=0
  sandbox_pids+=("$pid")
  wait "$pid" || status=$?
  unset 'sandbox_pids[${#sandbox_pids[@]}-1]'
  return "$status"
}
