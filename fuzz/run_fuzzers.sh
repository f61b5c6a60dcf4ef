#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build folder of their own, writes their seed
# corpora with bootkiv_make_corpus, and runs every target for SECONDS on its
# corpus, all targets at once (or BOOTKIV_FUZZ_JOBS of them). Fails when a
# target finds anything; the input that shows it is left in $build/findings/.
#
#   fuzz/run_fuzzers.sh SECONDS [TARGET...]
#
# Environment: BOOTKIV_FUZZ_BUILD_DIR (default build-fuzz in the repository),
# BOOTKIV_FUZZ_FORK=N to run N fuzzing processes per target (libFuzzer -fork),
# BOOTKIV_FUZZ_JOBS=N to run at most N targets at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/run_fuzzers.sh SECONDS [TARGET...]}
shift
targets=("$@")
build=${BOOTKIV_FUZZ_BUILD_DIR:-$here/build-fuzz}
fork=${BOOTKIV_FUZZ_FORK:-0}
jobs=${BOOTKIV_FUZZ_JOBS:-0}  # 0: all at once

"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBOOTKIV_FUZZ=ON -DBOOTKIV_GUI=OFF -DBOOTKIV_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bootkiv_fuzz >/dev/null
# Every target unless named: the build writes the list (fuzz/CMakeLists.txt).
[[ ${#targets[@]} -gt 0 ]] || mapfile -t targets <"$build/fuzz/targets.txt"
[[ $jobs -gt 0 ]] || jobs=${#targets[@]}

# The seeds are rewritten on every run; what the fuzzers add to the corpus stays.
"$build/fuzz/bootkiv_make_corpus" "$build/corpus" >/dev/null
mkdir -p "$build/findings" "$build/logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# At most $jobs targets at once; each one's exit status is kept for the table.
rm -f "$build"/logs/*.status
running=0
for t in "${targets[@]}"; do
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
    -artifact_prefix="$build/findings/$t-")
  [[ $fork -gt 0 ]] && args+=(-fork="$fork")
  mkdir -p "$build/corpus/$t"  # a target without seeds starts from nothing
  (
    rc=0
    "$build/fuzz/$t" "${args[@]}" "$build/corpus/$t" >"$build/logs/$t.log" 2>&1 || rc=$?
    echo "$rc" >"$build/logs/$t.status"
  ) &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-22s %12s %10s %8s %8s  %s\n' target executions exec/s cov ft result
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  result=ok
  [[ $(cat "$build/logs/$t.status" 2>/dev/null) == 0 ]] || result="FINDING (see $log)"
  [[ $result == ok ]] || failed=$((failed + 1))
  # The last status line carries the final coverage: "... cov: N ft: M ...".
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  ft=$(grep -Eo 'ft: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  runs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2 || true)
  [[ -n $runs ]] || runs=$(grep -Eo '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
  rate=$(grep -Eo 'stat::average_exec_per_sec: +[0-9]+' "$log" | tail -n 1 | grep -Eo '[0-9]+$' || true)
  printf '%-22s %12s %10s %8s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
[[ $failed -eq 0 ]]
