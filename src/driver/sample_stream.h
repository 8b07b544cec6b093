// Sample stream conversion: reads sample data from the song file and delivers it in the form a driver plays:
// sign, width and delta coding changed, ModPlug 4-bit ADPCM (SAMPLE_ADPCM4) decoded.
// Owns: the open stream, its staging buffer and the ADPCM decoder (the system's SampleStreamState).
// Reports nothing.
// Called by: sound drivers while a sample loads.
#pragma once

#include <cstdint>

#include "base/system.h"

inline constexpr uint16_t SAMPLE_STREAM_CHUNK = 1024;  // samples per file read

inline constexpr uint16_t ADPCM_TABLE_SIZE = 16;

// ModPlug 4-bit ADPCM: the table of 16 signed deltas comes first, then each byte holds two
// nibbles that index it, low nibble first; the sum of the deltas is the sample.
struct AdpcmState {
  bool table_read = false;
  int8_t table[ADPCM_TABLE_SIZE] = {};
  uint8_t value = 0;
  bool high_nibble_pending = false;  // a read ended after the low nibble of this byte
  uint8_t pending_byte = 0;
  uint8_t packed[SAMPLE_STREAM_CHUNK / 2] = {};
};

struct SampleStreamState {
  int16_t handle = -1;
  uint16_t source_flags = 0;
  uint16_t target_flags = 0;
  uint16_t delta_sum = 0;
  AdpcmState adpcm;
  // Every sample is held as 16 bits; an 8-bit sample b as b x 256.
  uint16_t staging[SAMPLE_STREAM_CHUNK] = {};
};

// The current system's sample stream.
inline SampleStreamState& sample_stream_state() { return *current_system.parts.sample_stream; }

// Starts a stream on an open file; reads nothing.
void sample_stream_open(int16_t handle, uint16_t source_flags, uint16_t target_flags);
// Fills dest with count bytes of converted data (one fewer when count is odd and the target is 16-bit).
void sample_stream_read(void* dest, uint32_t count);
