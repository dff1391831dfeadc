#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, all at
# once, starting from the corpus. Fails when a target finds a crash, a leak,
# a timeout or an out-of-memory; the finding is kept in the run folder and
# can be replayed with the target's fuzz_<target>_replay program.
#
#   fuzz/run_fuzzers.sh [BUILD_DIR [SECONDS]]     (defaults: build/fuzz 60)
set -uo pipefail
build="${1:-build/fuzz}"
seconds="${2:-60}"
bin="$build/bin"
corpus="$build/fuzz/corpus"
runs="$build/fuzz/runs"
targets="read:doc edit:doc rle:rle image:image"

rm -rf "$runs"
declare -A pids
for entry in $targets; do
  target="${entry%%:*}"
  start="$corpus/${entry#*:}"
  dir="$runs/$target"
  mkdir -p "$dir/corpus"
  # New inputs go to the run's own folder; the corpus is only read.
  "$bin/fuzz_$target" -max_total_time="$seconds" -max_len=20000 -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "$start" >"$dir/log" 2>&1 &
  pids[$target]=$!
done

status=0
for entry in $targets; do
  target="${entry%%:*}"
  dir="$runs/$target"
  if wait "${pids[$target]}"; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    coverage=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1)
    echo "fuzz_$target: ${executions:-?} executions, ${coverage:-cov: ?}"
  else
    status=1
    echo "fuzz_$target FAILED; findings in $dir:"
    ls "$dir" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true
    tail -n 60 "$dir/log"
  fi
done
exit $status
