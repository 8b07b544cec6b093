// The key wait of the main sequence (DOS function 08h): one key, no echo.
// Owns: the terminal mode while it waits (restored afterwards, also on Ctrl-C and fatal signals).
// Called by: the main sequence. Emulated time passes through the installed pacer while it waits.
#pragma once

#include <cstdint>

// Waits for one character on standard input and returns it; end of input counts as a key (0).
uint8_t dos_read_key();
