#!/usr/bin/env bash
# Writes the digests of the bundled song's whole renders (card-exact and clean) and tick trace
# anew. Run it only when a change to playback is meant, and say in the commit message why the
# sound changed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The card's own restarts (--card-exact), then the default clean ones.
for mode in card-exact clean; do
  golden=tests/goldens/bundled-song.sha256
  options=(--card-exact)
  if [ "$mode" = clean ]; then
    golden=tests/goldens/bundled-song-clean.sha256
    options=()
  fi
  env -u ULTRASND -u TONVEK_GUS_PORT -u TONVEK_GUS_DRAM \
    "$build/tonvek-render" "${options[@]}" --trace "$work/trace.csv" data/testmod.uni "$work/song.wav" 2>/dev/null
  (cd "$work" && sha256sum song.wav trace.csv) > "$golden"
  cat "$golden"
done
