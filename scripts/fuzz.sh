#!/usr/bin/env bash
# Fuzzes every target with libFuzzer (clang, ASan, UBSan): SECONDS each (default 60) with JOBS
# parallel workers each (default 1), from a seed corpus the writers make. Fails on any crash,
# leak, hang or report. Usage: scripts/fuzz.sh [SECONDS] [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DTONVEK_FUZZ=ON -DTONVEK_BENCH=OFF -DTONVEK_TESTS=OFF
seeds=build-fuzz/fuzz-seeds
rm -rf "$seeds"
mkdir -p "$seeds"
build-fuzz/tonvek-fuzz-seeds "$seeds"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load_fuzz play_fuzz)
top=$PWD
for target in "${targets[@]}"; do
  work=$top/build-fuzz/run-$target
  mkdir -p "$work/corpus"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/fuzz-*.log
  echo "== $target: $seconds s, $jobs job(s)"
  # A load takes well under a second and three seconds of playing about ten milliseconds; a slower
  # input counts as a hang. Workers log to fuzz-N.log in the work folder.
  status=0
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$top/build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -fork="$jobs" -print_final_stats=1 -artifact_prefix="$work/" corpus "$top/$seeds") > "$work/out.log" 2>&1 || status=$?
  grep -E "^(Done|stat::number_of_executed_units|stat::new_units_added|#[0-9]+.*(DONE|cov:))|ERROR|SUMMARY" "$work/out.log" | tail -n 6
  if [ "$status" -ne 0 ] || compgen -G "$work/crash-*" >/dev/null || compgen -G "$work/leak-*" >/dev/null; then
    echo "$target failed (status $status); see $work/out.log"
    ls "$work" | grep -E "^(crash|leak|timeout|oom)-" || true
    exit 1
  fi
done
