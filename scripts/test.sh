#!/usr/bin/env bash
# Sets up everything, builds everything (tests, benchmarks, the install test's library) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DTONVEK_TESTS=ON -DTONVEK_BENCH=ON
ctest --test-dir build --output-on-failure -j"$(nproc)"
