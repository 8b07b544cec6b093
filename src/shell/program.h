// The program frame: the banner, the main sequence and the error line at the end.
// Owns: the banner and the error line. Does not own the main sequence or last_error (base/error.h).
// Called by: the tonvek program's entry (through the engine).
#pragma once

#include <cstdint>

#include "base/error.h"

// The banner line that opens every run, CR LF included.
extern const char* const BANNER_TEXT;

// Prints the banner, runs the main sequence, prints the error line; always 0.
uint8_t program_main();

// Prints BEL, "Tonvek error: " and the message when last_error is set; no line end.
void print_error();
