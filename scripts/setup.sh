#!/usr/bin/env bash
# Installs the Debian packages Tonvek builds with, when any is missing. "setup.sh play": only what
# building and playing takes; without it, also what the tests, benchmarks, fuzzing and packaging take.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libasound2-dev libsoxr-dev libsndfile1-dev zlib1g-dev libbz2-dev liblzma-dev
  libarchive-dev alsa-utils)
if [ "${1:-all}" != play ]; then
  packages+=(clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev sox dpkg-dev file lintian python3-numpy)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
