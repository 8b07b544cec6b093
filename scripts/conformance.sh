#!/usr/bin/env bash
# Plays OpenMPT's playback test cases and scores them (scripts/conformance.py says how; --help for
# the options). Runs the script under a Python 3 that has numpy: Debian's python3-numpy, which
# scripts/setup.sh installs, belongs to /usr/bin/python3, which need not be the first on PATH.
set -euo pipefail
here=$(dirname "$0")
for python in /usr/bin/python3 python3; do
  if command -v "$python" >/dev/null && "$python" -c 'import numpy' 2>/dev/null; then
    exec "$python" "$here/conformance.py" "$@"
  fi
done
echo "conformance: no Python 3 with numpy here (apt-get install python3-numpy, or scripts/setup.sh)" >&2
exit 1
