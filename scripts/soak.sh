#!/usr/bin/env bash
# A real-time soak (not a test): tonvek plays the bundled song for MINUTES (default 10) to a WAV
# sink while stress-ng loads every core, then the recording is compared with an offline render of
# the same span: gaps, repeats and drift are reported. Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
seconds=$((minutes * 60))
command -v stress-ng >/dev/null || { sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo; $sudo apt-get install -y stress-ng; }
work=$(mktemp -d)
trap 'rm -rf "$work"; kill "${stress:-0}" 2>/dev/null || true' EXIT
cp data/testmod.uni "$work/testmod.uni"
stress-ng --cpu "$(nproc)" --timeout "$((seconds + 30))s" >/dev/null 2>&1 &
stress=$!
echo "playing for $seconds s under load..."
(sleep "$seconds"; printf q) | (cd "$work" && ULTRASND=220,1,1,5,5 TONVEK_AUDIO="wav:$work/live.wav" \
  "$OLDPWD/build/tonvek" >/dev/null)
kill "$stress" 2>/dev/null || true
# tonvek restarts notes as the card did: the offline render must too.
build/tonvek-render --card-exact --seconds "$((seconds + 5))" data/testmod.uni "$work/offline.wav" 2>/dev/null
scripts/compare-wav.py "$work/live.wav" "$work/offline.wav"
