#!/usr/bin/env bash
# Lists the library's mutable variables at namespace scope (and function-local statics): every
# symbol in a writable data section of libtonvek.a, thread-local ones included. Each must be one
# of the exceptions below, which a signal handler or the process itself needs; anything else is
# state that belongs in the system record, and the script fails naming it.
# Usage: scripts/mutable-globals.sh [BUILD_DIR]   (default build/, after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
library=${1:-build}/libtonvek.a
[ -f "$library" ] || { echo "mutable-globals: $library not found; build first (scripts/build.sh)" >&2; exit 2; }

# object file:symbol|why it may stay
allowed=(
  "system.cpp.o:current_system|the system the calling thread runs: the one pointer through which every component reaches its record (thread-local)"
  "c_interface.cpp.o:(anonymous namespace)::error_message|the C interface's message of the calling thread's last call, kept as errno is (thread-local)"
  "terminal_mode.cpp.o:(anonymous namespace)::state|the terminal's mode, restored by the signal handlers on every way out"
  "output_file.cpp.o:host::(anonymous namespace)::signal_slots|temporary output files a terminating signal removes"
  "wav_sink.cpp.o:audio::(anonymous namespace)::signal_table|WAV files a terminating signal finalizes"
  "messages.cpp.o:audio::(anonymous namespace)::messages|where the process's warnings go: set by a program's main before any engine runs"
  "gus_card_mixer.cpp.o:machine::gus_fastest_mixer()::fastest|the host CPU's fastest mixer, found once and constant from then on"
  "services.cpp.o:(anonymous namespace)::page_size()::size|the host's page size, read once and constant from then on"
)

found=$(objdump -t "$library" | awk '
  /^[^ ]+\.o:/ { file = $1; sub(/:$/, "", file) }
  $0 ~ /[ \t]\.(data|bss|tdata|tbss)(\.|[ \t])/ && $0 !~ /\.data\.rel\.ro/ && $0 !~ /DW\.ref\./ && $0 !~ /__tls_guard/ && $NF !~ /^\./ {
    print file "\t" $NF
  }' | c++filt | grep -v 'guard variable' | sort -u)

status=0
while IFS=$'\t' read -r file symbol; do
  [ -n "$symbol" ] || continue
  why=""
  for entry in "${allowed[@]}"; do
    if [ "${entry%%|*}" = "$file:$symbol" ]; then why=${entry#*|}; fi
  done
  if [ -n "$why" ]; then
    printf '%-22s %-46s %s\n' "$file" "$symbol" "$why"
  else
    printf '%-22s %-46s NOT AN EXCEPTION: move it into its component'"'"'s record\n' "$file" "$symbol"
    status=1
  fi
done <<< "$found"
exit $status
