#!/usr/bin/env bash
# Runs conformance_test.py under a Python 3 with numpy (as scripts/conformance.sh picks one);
# without numpy the test is skipped (77), not failed: scripts/setup.sh installs it.
here=$(dirname "$0")
for python in /usr/bin/python3 python3; do
  if command -v "$python" >/dev/null && "$python" -c 'import numpy' 2>/dev/null; then
    exec "$python" "$here/conformance_test.py"
  fi
done
echo "skipped: no Python 3 with numpy here (apt-get install python3-numpy)"
exit 77
