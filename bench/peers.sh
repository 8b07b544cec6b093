#!/usr/bin/env bash
# Times Tonvek against xmp and openmpt123, rendering the same songs to 44100 Hz 16-bit stereo WAV:
# generated MOD songs of 2 to 32 channels (about three minutes each, bench/peer-songs) and the
# songs named on the command line. Not a test. Needs a build in build/ (scripts/build.sh), or
# the one --build names (a Release build is the one to measure).
#
#   bench/peers.sh [--runs N] [--core C] [--build DIR] [--no-generated] [--also NAME=RENDER] [SONG...]
#
# --also adds another tonvek-render binary as a player named NAME (an earlier build, to compare
# before and after in one run).
# Each song is rendered once through by every player, N times (default 5), the players' order
# turned by one each run so that none always runs first; every process is pinned to core C
# (default: the last one) with taskset. One table: per song and player the medians of the speed
# (seconds of audio per second of wall time), the CPU time (user + system) per minute of audio and
# the peak resident memory, each with its ratio to Tonvek's.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
core=$(($(nproc) - 1))
generated=1
build=build
songs=()
also=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-generated) generated=0; shift ;;
    --also) also+=("${2%%=*}|${2#*=} SONG OUT"); shift 2 ;;
    -*) echo "usage: bench/peers.sh [--runs N] [--core C] [--build DIR] [--no-generated] [--also NAME=RENDER] [SONG...]" >&2; exit 2 ;;
    *) songs+=("$1"); shift ;;
  esac
done
for tool in xmp openmpt123; do
  if ! command -v "$tool" >/dev/null; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update >/dev/null && $sudo apt-get install -y xmp openmpt123 >/dev/null
    break
  fi
done
[ -x /usr/bin/time ] || { echo "bench/peers.sh: needs GNU time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/songs"
[ "$generated" -eq 0 ] || "$build/tonvek-peer-songs" "$work/songs"
# Links in a folder of our own: openmpt123 --render writes SONG.wav beside the song.
for song in "${songs[@]}"; do
  [ -f "$song" ] || { echo "bench/peers.sh: $song: no such file" >&2; exit 1; }
  ln -s "$(realpath "$song")" "$work/songs/$(basename "$song")"
done

# player name, then the command with SONG and OUT standing for the files.
players=(
  "tonvek|$build/tonvek-render SONG OUT"
  "xmp-linear|xmp -q -i linear -o OUT SONG"
  "openmpt-linear|openmpt123 -q --force --render --no-float --filter 2 --samplerate 44100 SONG"
  "openmpt-default|openmpt123 -q --force --render --no-float --samplerate 44100 SONG"
  ${also[@]+"${also[@]}"}
)

# Runs the command pinned to the core; prints its wall time, user and system CPU time in seconds
# (bash's own timing, to the millisecond) and its peak resident memory in KB (GNU time's).
measure() {
  local TIMEFORMAT='%3R %3U %3S'
  { time /usr/bin/time -f %M -o "$work/rss.txt" taskset -c "$core" "$@" >/dev/null 2>&1; } 2> "$work/cpu.txt"
  echo "$(cat "$work/cpu.txt") $(tail -1 "$work/rss.txt")"
}

seconds_of() {  # the WAV's length in seconds, 0 when there is none
  python3 -c "import wave,sys
try: w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())
except Exception: print(0)" "$1"
}

channels_of() {  # as Tonvek's loader reads the song; ? when it does not
  # The whole listing first: awk leaving at the first match would cut the player off mid-write,
  # and under pipefail its failure would add a "?" to the count.
  local info
  info=$("$build/tonvek-play" --info "$1" 2>/dev/null) || true
  awk '/channels:/ {print $2; exit}' <<< "$info" | grep . || echo "?"
}

results=$work/results.txt
: > "$results"
for song in "$work"/songs/*; do
  name=$(basename "$song")
  channels=$(channels_of "$song")
  count=${#players[@]}
  for run in $(seq "$runs"); do
    for i in $(seq 0 $((count - 1))); do
      entry=${players[$(((i + run) % count))]}
      player=${entry%%|*}
      out=$work/out-$player.wav
      rm -f "$out" "$song.wav"
      command=${entry#*|}
      command=${command//SONG/$song}
      command=${command//OUT/$out}
      # shellcheck disable=SC2086  # the command's words
      usage=$(measure $command)
      [ -f "$song.wav" ] && mv "$song.wav" "$out"
      echo "$name $channels $player $(seconds_of "$out") $usage" >> "$results"
    done
  done
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    song, channels, player, audio, wall, user, system, rss_kb = line.split()
    audio, wall = float(audio), float(wall)
    if audio <= 0:
        continue  # the player could not render the song
    r = rows.setdefault((song, channels), {}).setdefault(player, {"speed": [], "cpu": [], "rss": []})
    r["speed"].append(audio / wall)
    r["cpu"].append((float(user) + float(system)) / audio * 60)
    r["rss"].append(float(rss_kb) / 1024)

def order(key):
    song, channels = key
    return (not song.startswith("peer"), int(channels) if channels.isdigit() else 0, song)

print(f"{'song':28} {'ch':>3} {'player':16} {'x real time':>11} {'vs tonvek':>9} "
      f"{'cpu s/min':>9} {'vs tonvek':>9} {'peak MB':>8} {'vs tonvek':>9}")
for key in sorted(rows, key=order):
    song, channels = key
    players = rows[key]
    med = {p: {k: statistics.median(v) for k, v in m.items()} for p, m in players.items()}
    ours = med.get("tonvek")
    for player, m in sorted(med.items(), key=lambda item: (item[0] != "tonvek", item[0])):
        ratio = lambda k: f"{m[k] / ours[k]:9.2f}" if ours and ours[k] > 0 else f"{'-':>9}"
        print(f"{song:28} {channels:>3} {player:16} {m['speed']:11.0f} {ratio('speed')} "
              f"{m['cpu']:9.3f} {ratio('cpu')} {m['rss']:8.1f} {ratio('rss')}")
PY
