// The system the benchmarks' own set-up runs on (writing their songs, say) where a benchmark
// makes no fresh one of its own.
#include "shell/system.h"

namespace {
FreshSystem process_system;
}  // namespace
