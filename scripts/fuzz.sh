#!/usr/bin/env bash
# Fuzzes every target with libFuzzer (clang, ASan, UBSan): SECONDS each (default 60) with JOBS
# parallel workers each (default 1). Fails on any crash, leak, hang or report.
# Each target starts from its kept corpus (fuzz/corpus/TARGET, grown by every run and kept between
# them; FUZZ_CORPUS_DIR moves it), the seeds the writers make and the regression inputs in
# tests/loader/regressions. With FUZZ_SEEDS_READY=1 the build and the seeds are taken as they are
# (scripts/fuzz-long.sh makes them once, before its runs start side by side).
# Usage: scripts/fuzz.sh [SECONDS] [JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
jobs=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
seeds=build-fuzz/fuzz-seeds
if [ "${FUZZ_SEEDS_READY:-0}" != 1 ]; then
  CC=clang CXX=clang++ scripts/build.sh build-fuzz -DTONVEK_FUZZ=ON -DTONVEK_BENCH=OFF -DTONVEK_TESTS=OFF
  rm -rf "$seeds"
  mkdir -p "$seeds"
  build-fuzz/tonvek-fuzz-seeds "$seeds"
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(load_fuzz play_fuzz)
top=$PWD
corpus_root=${FUZZ_CORPUS_DIR:-$top/fuzz/corpus}
regressions=$top/tests/loader/regressions
for target in "${targets[@]}"; do
  work=$top/build-fuzz/run-$target
  corpus=$corpus_root/$target
  mkdir -p "$work" "$corpus"
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/fuzz-*.log
  echo "== $target: $seconds s, $jobs job(s), corpus $corpus ($(ls "$corpus" | wc -l) inputs)"
  # A load takes well under a second and three seconds of playing about ten milliseconds; a slower
  # input counts as a hang. Workers log to fuzz-N.log in the work folder. New inputs go to the
  # first folder named, the kept corpus; the others are only read.
  status=0
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$top/build-fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -fork="$jobs" -print_final_stats=1 -artifact_prefix="$work/" "$corpus" "$top/$seeds" "$regressions") \
    > "$work/out.log" 2>&1 || status=$?
  grep -E "^(Done|stat::number_of_executed_units|stat::new_units_added|#[0-9]+.*(DONE|cov:))|ERROR|SUMMARY" "$work/out.log" | tail -n 6
  echo "$target: the kept corpus now holds $(ls "$corpus" | wc -l) inputs"
  if [ "$status" -ne 0 ] || compgen -G "$work/crash-*" >/dev/null || compgen -G "$work/leak-*" >/dev/null; then
    echo "$target failed (status $status); see $work/out.log"
    ls "$work" | grep -E "^(crash|leak|timeout|oom)-" || true
    exit 1
  fi
done
