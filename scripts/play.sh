#!/usr/bin/env bash
# Sets up and builds what playing takes (no test or benchmark libraries; a warning is not an error,
# as in any user's build), then plays the files given (songs, playlists, folders) on the emulated
# GUS at port 220h; without any, the bundled song.
# Options for tonvek-play may come first: scripts/play.sh --output wav:song.wav my.mod
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" play
"$root/scripts/build.sh" build -DTONVEK_TESTS=OFF -DTONVEK_BENCH=OFF -DTONVEK_WERROR=OFF -- tonvek-play
# The card's own configuration, as a DOS user sets it in AUTOEXEC.BAT.
export ULTRASND=${ULTRASND:-220,1,1,5,5}
echo "ULTRASND=$ULTRASND" >&2
if [ "$#" -gt 0 ]; then
  # Played from where the user stands, so relative names mean what they meant.
  exec "$root/build/tonvek-play" "$@"
fi
run_dir="$root/build/run"
mkdir -p "$run_dir"
if [ -f "$root/data/testmod.uni" ]; then cp "$root/data/testmod.uni" "$run_dir/testmod.uni"; fi
cd "$run_dir"
exec "$root/build/tonvek-play" testmod.uni
