// Sample stream conversion: reads sample data from the song file and delivers it in the form a driver plays:
// sign, width and delta coding changed, ModPlug 4-bit ADPCM (SAMPLE_ADPCM4) decoded.
// Owns: the one open stream, its 1024-value staging buffer and the ADPCM decoder's state. Reports nothing.
// Called by: sound drivers while a sample loads.
#pragma once

#include <cstdint>

inline constexpr uint16_t SAMPLE_STREAM_CHUNK = 1024;  // samples per file read

// Starts a stream on an open file; reads nothing.
void sample_stream_open(int16_t handle, uint16_t source_flags, uint16_t target_flags);
// Fills dest with count bytes of converted data (one fewer when count is odd and the target is 16-bit).
void sample_stream_read(void* dest, uint32_t count);
