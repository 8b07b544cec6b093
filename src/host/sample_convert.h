// Bulk sample conversions of the output path, with SSE2 on x86-64 and the same bytes elsewhere.
// Owns nothing. Called by the resampler, the polyphase filter and the WAV stream writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio {

// count floats in int16 units to int16: rounded to nearest (ties to even, as lrint), clipped.
void floats_to_int16(const float* in, size_t count, float scale, int16_t* out);
// count int16 samples to floats, each times scale (a power of two keeps them exact).
void int16_to_floats(const int16_t* in, size_t count, float scale, float* out);
// count interleaved stereo frames to one float array per channel.
void deinterleave_to_float(const int16_t* frames, size_t count, float* left, float* right);

}  // namespace audio
