#!/usr/bin/env bash
# Builds the load fuzz target with clang (libFuzzer, ASan, UBSan) in build-fuzz/, writes a seed
# corpus with the song writers and fuzzes for 60 seconds. Fails on any crash, leak, hang or report.
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DTONVEK_FUZZ=ON -DTONVEK_BENCH=OFF
seeds=build-fuzz/fuzz-seeds
corpus=build-fuzz/fuzz-corpus
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
build-fuzz/tonvek-fuzz-seeds "$seeds"
# Every input is loaded in well under a second; a slower one counts as a hang.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build-fuzz/uni_load_fuzz -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=build-fuzz/ "$corpus" "$seeds"
