// The loop mend every loader of a one-loop format shares: a loop end past the sample's end is
// clamped to it, and a loop left with no room is dropped, each in one report wording.
// Owns: the wordings. Called by: format loaders, once a sample's length is known.
#pragma once

#include <cstdint>

#include "loader/module.h"

// Gives sample number (1-based, for the report) the loop from start to end (exclusive, in
// samples) with SAMPLE_LOOP: end clamped to the sample's length, the loop dropped when it would
// not hold two samples.
void loader_set_loop(Sample& s, uint32_t number, uint32_t start, uint32_t end);
