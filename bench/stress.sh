#!/usr/bin/env bash
# Runs bench/stress-queue many times, each run a process of its own with its
# own seed, and prints a summary. Every fourth run closes the window during
# the run instead of after it.
#
#   bench/stress.sh [--preset NAME] [--runs N] [--rounds N] [--images N] [--cpus LIST]
#
# --preset NAME  dev (default), release, asan or tsan; built first
# --cpus LIST    runs every process on those CPUs only (taskset -c LIST), so
#                that the threads interleave otherwise than on an idle machine
# --runs N       processes to run (default 50)
# --rounds N     rounds per process (default 2), each on fresh folders
# --images N     valid sources per round (default 240)
#
# A run fails when a check fails, when the process dies or hangs (10 minutes),
# or when a sanitizer reports anything; sanitizer options already set in the
# environment are added to the script's own. Logs of failed runs are kept
# and named. Exits with 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=dev
runs=50
rounds=2
images=240
pin=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --preset) preset="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --images) images="$2"; shift 2 ;;
    --cpus) pin=(taskset -c "$2"); shift 2 ;;
    *) echo "usage: bench/stress.sh [--preset NAME] [--runs N] [--rounds N] [--images N] [--cpus LIST]" >&2; exit 2 ;;
  esac
done

# The sanitizer presets leave the benchmarks out of their builds; the driver
# is one of them.
cmake --preset "$preset" -DPICTAVO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset "$preset" --target stress-queue -j "$(nproc)" >/dev/null
program="build/$preset/bench/stress-queue"

export QT_QPA_PLATFORM=offscreen
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
case "$preset" in
  asan)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" ;;
  tsan)
    # Every report counts, so the run goes on after one to find them all.
    # Qt is not instrumented: what its own code does inside it is left out,
    # but its locks stay unseen, so an order that only they make (such as a
    # QThread::wait() before a worker is destroyed) is reported as a race.
    # Options of the caller's (suppressions=...) come last and win.
    export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:ignore_noninstrumented_modules=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" ;;
esac

logs=$(mktemp -d)
passed=0
failed_runs=()
records=0
conversions=0
left_queued=0
reading=0
sanitizer_reports=0
times=()
for ((run = 1; run <= runs; run++)); do
  seed=$((run * 100))
  extra=()
  ((run % 4 == 0)) && extra+=(--close-early)
  log="$logs/run-$run.log"
  start=$(date +%s%N)
  status=0
  timeout --kill-after=10 600 "${pin[@]}" "$program" --seed "$seed" --rounds "$rounds" --images "$images" "${extra[@]}" \
    >"$log" 2>&1 || status=$?
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))

  reports=$(grep -c -E "WARNING: ThreadSanitizer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:" "$log" || true)
  sanitizer_reports=$((sanitizer_reports + reports))
  grep -E "^SUMMARY: [A-Za-z]+Sanitizer|runtime error:" "$log" >>"$logs/summaries" || true
  while read -r n c q; do
    records=$((records + n)); conversions=$((conversions + c)); left_queued=$((left_queued + q))
  done < <(sed -n -E 's/^round [0-9]+ seed [0-9]+: [A-Za-z]+, ([0-9]+) records, [0-9]+ run\(s\), ([0-9]+) conversions, ([0-9]+) left queued.*/\1 \2 \3/p' "$log")
  reading=$((reading + $(grep -c "(reading)" "$log" || true)))
  rounds_ok=$(grep -c -E "^round [0-9]+ seed [0-9]+: ok," "$log" || true)

  if [[ $status -eq 0 && $reports -eq 0 && $rounds_ok -eq $rounds ]]; then
    passed=$((passed + 1))
    rm -f "$log"
  else
    failed_runs+=("run $run (seed $seed${extra[*]:+, ${extra[*]}}): exit status $status, $reports sanitizer report(s), log $log")
  fi
  printf '\rrun %d of %d, %d failed' "$run" "$runs" "${#failed_runs[@]}" >&2
done
echo >&2

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "stress-queue, preset $preset: $runs runs of $rounds round(s), $images valid sources per round${pin:+, on CPUs ${pin[2]}}"
echo "  passed: $passed, failed: ${#failed_runs[@]}"
echo "  records checked: $records; conversions: $conversions; jobs left queued by an early close: $left_queued"
echo "  rounds whose Clear met the reader still appending: $reading"
echo "  sanitizer reports: $sanitizer_reports"
if [[ -s "$logs/summaries" ]]; then
  sort "$logs/summaries" | uniq -c | sort -rn | sed 's/^/   /'
fi
rm -f "$logs/summaries"
seconds() { printf '%d.%02d' $(($1 / 1000)) $(($1 % 1000 / 10)); }
echo "  seconds per run: min $(seconds "$(head -1 <<<"$sorted")")," \
  "median $(seconds "$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")")," \
  "max $(seconds "$(tail -1 <<<"$sorted")")"
for line in "${failed_runs[@]}"; do
  echo "  FAILED $line"
done
[[ ${#failed_runs[@]} -eq 0 ]] && rmdir "$logs" 2>/dev/null
[[ ${#failed_runs[@]} -eq 0 ]]
