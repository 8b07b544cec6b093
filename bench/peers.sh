#!/usr/bin/env bash
# Times Tonvek against xmp and openmpt123 on the same MOD songs (4, 8, 16 and 32 channels, about
# three minutes each), rendering each to 44100 Hz 16-bit stereo WAV, RUNS times in turn (default 5).
# Prints, per song and player, the median of seconds of audio per second of wall time, and the
# ratio to Tonvek. Not a test. Needs a build in build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
for tool in xmp openmpt123; do
  if ! command -v "$tool" >/dev/null; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update >/dev/null && $sudo apt-get install -y xmp openmpt123 >/dev/null
    break
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tonvek-peer-songs "$work"

# player name, then the command with SONG and OUT standing for the files.
players=(
  "tonvek|build/tonvek-render SONG OUT"
  "xmp-linear|xmp -q -i linear -o OUT SONG"
  "openmpt-linear|openmpt123 -q --force --render --no-float --filter 2 --samplerate 44100 SONG"
  "openmpt-default|openmpt123 -q --force --render --no-float --samplerate 44100 SONG"
)

seconds_of() {  # the WAV's length in seconds
  python3 -c "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())" "$1"
}

results=$work/results.txt
: > "$results"
for song in "$work"/peer*.mod; do
  name=$(basename "$song" .mod)
  for run in $(seq "$runs"); do
    for entry in "${players[@]}"; do
      player=${entry%%|*}
      out=$work/$name-$player.wav
      command=${entry#*|}
      command=${command//SONG/$song}
      command=${command//OUT/$out}
      start=$(date +%s.%N)
      $command >/dev/null 2>&1
      end=$(date +%s.%N)
      # openmpt123 --render writes SONG.wav beside the song.
      [ -f "$song.wav" ] && mv "$song.wav" "$out"
      echo "$name $player $(seconds_of "$out") $(echo "$end - $start" | bc -l)" >> "$results"
    done
  done
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    song, player, audio, wall = line.split()
    rows.setdefault(song, {}).setdefault(player, []).append(float(audio) / float(wall))
print(f"{'song':8} {'player':16} {'x real time':>12} {'vs tonvek':>10}")
for song in sorted(rows, key=lambda s: int(s[4:])):
    ours = statistics.median(rows[song]["tonvek"])
    for player, speeds in rows[song].items():
        m = statistics.median(speeds)
        print(f"{song:8} {player:16} {m:12.0f} {m / ours:10.2f}")
PY
