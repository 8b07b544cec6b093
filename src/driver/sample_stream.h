// Sample stream conversion: reads sample data from the song file and delivers it in the form a driver plays:
// sign, width and delta coding changed, ModPlug 4-bit ADPCM (SAMPLE_ADPCM4) and Impulse Tracker's
// packed blocks (SAMPLE_IT_PACKED) decoded.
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

// Impulse Tracker's packing: blocks of a u16 byte count and a bit stream (LSB first) of
// variable-width deltas; each block restarts the width and the sums and decodes at most
// IT_BLOCK_BYTES of output. A width code out of range ends the block's sound (zeros).
inline constexpr uint32_t IT_BLOCK_BYTES = 0x8000;
inline constexpr uint16_t IT_READ_AHEAD = 512;

struct ItUnpackState {
  uint32_t samples_left = 0;  // in the current block; 0: the next value opens a block
  uint16_t bytes_left = 0;    // of the current block's bit stream, not yet taken
  uint32_t bit_buffer = 0;    // taken bits not yet used, the next one in bit 0
  uint8_t bits_held = 0;
  uint8_t width = 0;
  bool broken = false;  // the block met an invalid width: the rest of it is silent
  uint16_t sum = 0;     // the first integrator (2.14's output)
  uint16_t sum_of_sums = 0;  // the second (2.15's output)
  uint16_t read_at = 0;
  uint16_t read_have = 0;
  uint8_t read_ahead[IT_READ_AHEAD] = {};
};

struct SampleStreamState {
  int16_t handle = -1;
  uint16_t source_flags = 0;
  uint16_t target_flags = 0;
  uint16_t delta_sum = 0;
  uint8_t byte_delta_sum = 0;  // SAMPLE_BYTE_DELTA: the last byte summed
  AdpcmState adpcm;
  ItUnpackState it;
  // Every sample is held as 16 bits; an 8-bit sample b as b x 256.
  uint16_t staging[SAMPLE_STREAM_CHUNK] = {};
};

// The current system's sample stream.
inline SampleStreamState& sample_stream_state() { return *current_system.parts.sample_stream; }

// Starts a stream on an open file; reads nothing.
void sample_stream_open(int16_t handle, uint16_t source_flags, uint16_t target_flags);
// Decodes n values of Impulse Tracker packing from the open stream into values (an 8-bit sample
// as b x 256), carrying the block state from call to call.
void sample_stream_unpack_it(uint16_t* values, uint16_t n);
// Fills dest with count bytes of converted data (one fewer when count is odd and the target is 16-bit).
void sample_stream_read(void* dest, uint32_t count);
