// What the unpackers share among themselves: the two packers of the trackers, and the refusals
// every unpacker gives.
// Used by: unpack.cpp, mmcmp_unpack.cpp and powerpacker_unpack.cpp only.
#pragma once

#include <cstdint>
#include <vector>

#include "loader/unpack.h"

// ziRCONia's MMCMP: a file of blocks, each stored, or packed as 8- or 16-bit values of a width
// that changes as it goes. True, or false with last_error.
bool unpack_mmcmp(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out);
// PowerPacker's PP20: literal runs and matches read backwards from the file's end. True, or false
// with last_error.
bool unpack_powerpacker(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out);

// A packed stream that breaks its own rules: "Error loading header" with what was seen. Always false.
bool unpack_refuse_damaged(const char* packing, const char* format, ...) __attribute__((format(printf, 2, 3)));
