// The program frame and the one error channel of the whole system.
// Owns: last_error, the banner and the error line. Does not own the main sequence.
// Called by: every component that fails (it stores into last_error) and the program entry.
#pragma once

#include <cstdint>

// The current failure: a fixed text in static storage, or null. Never copied or freed.
extern const char* last_error;

// The banner line that opens every run, CR LF included.
extern const char* const BANNER_TEXT;

// Prints the banner, runs the main sequence, prints the error line; always 0.
uint8_t program_main();

// Prints BEL, "Tonvek error: " and the message when last_error is set; no line end.
void print_error();
