// The order-list mend every loader shares: entries that name a pattern the file does not hold.
// Owns: the mend's one report wording. Called by: format loaders, once their order list is read.
#pragma once

#include <cstdint>

// Points each of the count entries that names no pattern of the file (file_patterns and up) at
// one added empty pattern, numbered file_patterns, and notes each in the load report. The number
// of patterns the song has then: file_patterns, or one more for the empty one.
uint16_t loader_mend_orders(uint8_t* orders, uint16_t count, uint16_t file_patterns);
