#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra CMake options after it).
# After "--", the targets to build instead of everything. A development build: warnings are errors
# (-DTONVEK_WERROR=OFF among the options turns that off).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
options=(-DTONVEK_WERROR=ON)
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then
    shift
    targets=("$@")
    break
  fi
  options+=("$1")
  shift
done
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" ${targets[@]:+--target "${targets[@]}"}
