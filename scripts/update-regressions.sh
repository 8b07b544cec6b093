#!/usr/bin/env bash
# Writes tests/loader/regressions.txt anew: what each input in tests/loader/regressions gives when
# tonvek-render plays it for three seconds, refused with its message or played with the digest of
# the WAV. A new input goes into the folder first; run this when a change to playback is meant,
# and check in the diff that no refused input now plays and no message changed unasked.
set -euo pipefail
cd "$(dirname "$0")/.."
# The one argument is the build folder (build/ by default); the tests check the list itself.
case "${1:-}" in
  -*) echo "usage: scripts/update-regressions.sh [BUILD_DIR]" >&2; exit 2 ;;
esac
build=${1:-build}
top=$PWD
# Without the program every input would read as refused, and the list would be lost.
[ -x "$top/$build/tonvek-render" ] || { echo "update-regressions: no $build/tonvek-render to play the inputs with" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=tests/loader/regressions.txt
{
  echo "# What each input in tests/loader/regressions gives (scripts/update-regressions.sh):"
  echo "#   NAME refused MESSAGE  -- no format takes it, for this reason"
  echo "#   NAME plays SHA256     -- it loads, and three seconds of it render to this WAV"
  for input in tests/loader/regressions/*; do
    name=$(basename "$input")
    if message=$(cd tests/loader/regressions && env -u ULTRASND -u TONVEK_GUS_PORT -u TONVEK_GUS_DRAM \
        "$top/$build/tonvek-render" --seconds 3 "$name" "$work/out.wav" 2>&1 >/dev/null); then
      echo "$name plays $(sha256sum < "$work/out.wav" | cut -d' ' -f1)"
    else
      # The system's fixed text only: what the loader saw follows it after ": ".
      reason=${message#tonvek-render: $name: }
      echo "$name refused ${reason%%: *}"
    fi
  done
} > "$work/list"
mv "$work/list" "$list"
cat "$list"
