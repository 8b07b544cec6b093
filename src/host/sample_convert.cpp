#include "host/sample_convert.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace audio {

namespace {

inline int16_t round_to_int16(float v) { return static_cast<int16_t>(std::clamp(std::lrint(v), -32768L, 32767L)); }

}  // namespace

void floats_to_int16(const float* in, size_t count, float scale, int16_t* out) {
  size_t i = 0;
#if defined(__x86_64__)
  // cvtps rounds as lrint does (the default rounding mode); packs clips. A value beyond int32
  // becomes INT32_MIN and clips low, where lrint's would clip high: the inputs stay far below.
  const __m128 s = _mm_set1_ps(scale);
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), s));
    const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i + 4), s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < count; ++i) out[i] = round_to_int16(in[i] * scale);
}

void int16_to_floats(const int16_t* in, size_t count, float scale, float* out) {
  size_t i = 0;
#if defined(__x86_64__)
  const __m128 s = _mm_set1_ps(scale);
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Each sample into the high half of a 32-bit lane, then shifted down with its sign.
    const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), s));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), s));
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<float>(in[i]) * scale;
}

void deinterleave_to_float(const int16_t* frames, size_t count, float* left, float* right) {
  size_t i = 0;
#if defined(__x86_64__)
  for (; i + 4 <= count; i += 4) {
    // Four frames: left samples in the low half of each 32-bit lane, right in the high half.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * i));
    _mm_storeu_ps(left + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16)));
    _mm_storeu_ps(right + i, _mm_cvtepi32_ps(_mm_srai_epi32(v, 16)));
  }
#endif
  for (; i < count; ++i) {
    left[i] = frames[2 * i];
    right[i] = frames[2 * i + 1];
  }
}

}  // namespace audio
