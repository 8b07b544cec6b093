// The key wait of the main sequence (DOS function 08h): one key, no echo.
// Owns: nothing; the terminal is in key mode while it waits (platform/terminal_mode.h: restored
// afterwards, also on Ctrl-C and fatal signals, and applied again after Ctrl-Z and fg).
// Called by: the main sequence. Emulated time passes through the installed pacer while it waits.
#pragma once

#include <cstdint>

// Waits for one character on standard input and returns it; end of input counts as a key (0).
uint8_t dos_read_key();
