#!/usr/bin/env bash
# Before a release, not in CI: every fuzz target for an hour, in parallel, with the cores shared
# among them; prints each target's executions and coverage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
targets=(load_fuzz play_fuzz)
jobs=$(( $(nproc) / ${#targets[@]} ))
[ "$jobs" -ge 1 ] || jobs=1
scripts/fuzz.sh 1 1 >/dev/null  # builds the targets and the seeds
pids=()
for target in "${targets[@]}"; do
  scripts/fuzz.sh "$seconds" "$jobs" "$target" > "build-fuzz/long-$target.txt" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in "${targets[@]}"; do
  echo "== $target"
  cat "build-fuzz/long-$target.txt"
done
exit $status
