#!/usr/bin/env bash
# Before a release, not in CI: every fuzz target for an hour, in parallel, on half the cores (the
# other half stays free for the machine's other work), shared among the targets; prints each
# target's executions and coverage at the end. The corpus each grows is kept for the next run
# (scripts/fuzz.sh). Usage: scripts/fuzz-long.sh [SECONDS] [WORKERS IN ALL]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
targets=(load_fuzz play_fuzz)
workers=${2:-$(( $(nproc) / 2 ))}
jobs=$(( workers / ${#targets[@]} ))
[ "$jobs" -ge 1 ] || jobs=1
# The build and the seeds once, before the runs start side by side: they only read them.
scripts/fuzz.sh 1 1 >/dev/null
pids=()
for target in "${targets[@]}"; do
  FUZZ_SEEDS_READY=1 scripts/fuzz.sh "$seconds" "$jobs" "$target" > "build-fuzz/long-$target.txt" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in "${targets[@]}"; do
  echo "== $target"
  cat "build-fuzz/long-$target.txt"
done
exit $status
