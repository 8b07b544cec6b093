/*
 * Frames a run: banner first, then the main sequence, then any error it left.
 */
#include "shell/program.h"

#include "shell/main_sequence.h"
#include "base/services.h"

const char* const BANNER_TEXT = "Tonvek 2.03 - tracker music on the Gravis UltraSound, by the Tonvek developers\r\n";

namespace {
// The hex escape ends at T, which is no hex digit.
constexpr const char* ERROR_PREFIX = "\x07Tonvek error: ";
}  // namespace

void print_error() {
  if (error_state().last_error == nullptr) return;
  print_text(ERROR_PREFIX);
  print_text(error_state().last_error);
}

uint8_t program_main() {
  print_text(BANNER_TEXT);
  main_sequence();
  print_error();
  return 0;
}
