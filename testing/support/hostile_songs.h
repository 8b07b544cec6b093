// Songs that are valid but hostile to the machine that loads them, written as UNI file images.
// Owns: nothing; builds bytes. Used by: the loader and program tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/services.h"
#include "loader/module.h"

namespace test_support {

// The most instruments a UNI file may have: their records fill one block.
inline constexpr uint16_t UNI_MAX_INSTRUMENTS = MEM_BLOCK_LIMIT / sizeof(Instrument);

// A song that asks for as many small memory blocks as the format allows per byte of file: the
// most tracks (each a lone 0), and instruments of 255 data-less samples, every instrument and
// sample with a one-letter name. At the most instruments: about 83,000 blocks from 1.7 MB.
std::vector<uint8_t> many_small_blocks_uni(uint16_t instruments = UNI_MAX_INSTRUMENTS);

}  // namespace test_support
