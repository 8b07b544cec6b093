// The polyphase filter's vector kernels: SSE2 (every x86-64 host), four taps a step, and AVX2
// with FMA (chosen at run time), eight. Each output frame's 64 taps run over both channels' input
// with two sums per channel, so that consecutive multiply-adds do not wait for one another.
#include "host/polyphase_kernels.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace audio::polyphase_kernels {

#if defined(__x86_64__)
namespace {

static_assert(POLYPHASE_TAPS % 16 == 0, "the kernels take the taps in pairs of AVX2 vectors");

// The table's stepping, held in registers.
struct PolyphaseSteps {
  const float* rows;
  uint32_t stride, phases, row_step, remainder_step, denominator;
  float inverse_denominator;
};

inline PolyphaseSteps steps_of(const PolyphaseTable& t) {
  return {t.rows.data(), t.stride, t.phases, t.row_step, t.remainder_step, t.denominator, t.inverse_denominator};
}

// Same stepping as the reference loop's, without branches: where the carries fall depends on the
// ratio and would be mispredicted.
inline void advance(const PolyphaseSteps& t, PolyphaseCursor& c) {
  c.remainder += t.remainder_step;
  const uint32_t carry = c.remainder >= t.denominator;
  c.remainder -= t.denominator & (0u - carry);
  c.row += t.row_step + carry;
  const uint32_t wrap = c.row >= t.phases;
  c.row -= t.phases & (0u - wrap);
  c.first += wrap;
}

// Lanes 0 and 1 of sums (left, right) rounded to int16, clipped, into out.
inline void store_frame(__m128 sums, int16_t* out) {
  const __m128i v = _mm_cvtps_epi32(sums);
  const int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(v, v));
  std::memcpy(out, &pair, sizeof pair);
}

template <bool Interpolated>
size_t run_sse2(const PolyphaseTable& t, PolyphaseCursor& cursor, const float* left, const float* right, size_t frames,
                int16_t* out) {
  // Copies: the output stores could alias the cursor and table, and the compiler would reload them.
  const PolyphaseSteps steps = steps_of(t);
  PolyphaseCursor c = cursor;
  size_t n = 0;
  for (; c.first + POLYPHASE_TAPS <= frames; ++n) {
    const float* row = steps.rows + static_cast<size_t>(c.row) * steps.stride;
    const float* l = left + c.first;
    const float* r = right + c.first;
    const __m128 a = _mm_set1_ps(Interpolated ? static_cast<float>(c.remainder) * steps.inverse_denominator : 0.0f);
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
#pragma GCC unroll 8
    for (uint32_t k = 0; k < POLYPHASE_TAPS; k += 8) {
      __m128 c0 = _mm_loadu_ps(row + k);
      __m128 c1 = _mm_loadu_ps(row + k + 4);
      if constexpr (Interpolated) {
        c0 = _mm_add_ps(c0, _mm_mul_ps(a, _mm_loadu_ps(row + POLYPHASE_TAPS + k)));
        c1 = _mm_add_ps(c1, _mm_mul_ps(a, _mm_loadu_ps(row + POLYPHASE_TAPS + k + 4)));
      }
      l0 = _mm_add_ps(l0, _mm_mul_ps(c0, _mm_loadu_ps(l + k)));
      r0 = _mm_add_ps(r0, _mm_mul_ps(c0, _mm_loadu_ps(r + k)));
      l1 = _mm_add_ps(l1, _mm_mul_ps(c1, _mm_loadu_ps(l + k + 4)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(c1, _mm_loadu_ps(r + k + 4)));
    }
    const __m128 ls = _mm_add_ps(l0, l1), rs = _mm_add_ps(r0, r1);
    // (l0 + l2, r0 + r2, l1 + l3, r1 + r3), then the halves added: left and right in lanes 0, 1.
    const __m128 pairs = _mm_add_ps(_mm_unpacklo_ps(ls, rs), _mm_unpackhi_ps(ls, rs));
    store_frame(_mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs)), out + 2 * n);
    advance(steps, c);
  }
  cursor = c;
  return n;
}

// A row's taps k .. k + 7 at fraction a of the way to the next row.
template <bool Interpolated>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 avx2_taps(const float* row, uint32_t k, __m256 a) {
  const __m256 taps = _mm256_loadu_ps(row + k);
  return Interpolated ? _mm256_fmadd_ps(a, _mm256_loadu_ps(row + POLYPHASE_TAPS + k), taps) : taps;
}

template <bool Interpolated>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 avx2_fraction(const PolyphaseSteps& t,
                                                                               const PolyphaseCursor& c) {
  return _mm256_set1_ps(Interpolated ? static_cast<float>(c.remainder) * t.inverse_denominator : 0.0f);
}

// With a row per phase the rows come round every `phases` output frames, `row_step` input frames
// on. Output frames are taken a phase at a time over as many whole rounds as the input covers:
// the phase's 64 taps stay in registers, so each frame loads only its input (16 loads instead of
// 24, which bound the loop). The sums are those of the frame-at-a-time loop below, in its order.
__attribute__((target("avx2,fma"))) size_t run_avx2_by_phase(const PolyphaseSteps& t, PolyphaseCursor& c,
                                                              const float* left, const float* right, size_t frames,
                                                              int16_t* out) {
  // Where each phase of the first round starts; the round's last frame reaches farthest.
  constexpr uint32_t MOST_PHASES = 64;
  if (t.phases > MOST_PHASES) return 0;
  PolyphaseCursor starts[MOST_PHASES];
  PolyphaseCursor at = c;
  for (uint32_t q = 0; q < t.phases; ++q) {
    starts[q] = at;
    advance(t, at);
  }
  const size_t last = starts[t.phases - 1].first + POLYPHASE_TAPS;
  if (last > frames) return 0;
  const size_t rounds = (frames - last) / t.row_step + 1;
  for (uint32_t q = 0; q < t.phases; ++q) {
    const float* row = t.rows + static_cast<size_t>(starts[q].row) * t.stride;
    const __m256 h0 = _mm256_loadu_ps(row), h1 = _mm256_loadu_ps(row + 8), h2 = _mm256_loadu_ps(row + 16),
                 h3 = _mm256_loadu_ps(row + 24), h4 = _mm256_loadu_ps(row + 32), h5 = _mm256_loadu_ps(row + 40),
                 h6 = _mm256_loadu_ps(row + 48), h7 = _mm256_loadu_ps(row + 56);
    const float* l = left + starts[q].first;
    const float* r = right + starts[q].first;
    int16_t* o = out + 2 * q;
    for (size_t m = 0; m < rounds; ++m, l += t.row_step, r += t.row_step, o += 2 * t.phases) {
      __m256 l0 = _mm256_mul_ps(h0, _mm256_loadu_ps(l)), l1 = _mm256_mul_ps(h1, _mm256_loadu_ps(l + 8));
      __m256 r0 = _mm256_mul_ps(h0, _mm256_loadu_ps(r)), r1 = _mm256_mul_ps(h1, _mm256_loadu_ps(r + 8));
      l0 = _mm256_fmadd_ps(h2, _mm256_loadu_ps(l + 16), l0), l1 = _mm256_fmadd_ps(h3, _mm256_loadu_ps(l + 24), l1);
      r0 = _mm256_fmadd_ps(h2, _mm256_loadu_ps(r + 16), r0), r1 = _mm256_fmadd_ps(h3, _mm256_loadu_ps(r + 24), r1);
      l0 = _mm256_fmadd_ps(h4, _mm256_loadu_ps(l + 32), l0), l1 = _mm256_fmadd_ps(h5, _mm256_loadu_ps(l + 40), l1);
      r0 = _mm256_fmadd_ps(h4, _mm256_loadu_ps(r + 32), r0), r1 = _mm256_fmadd_ps(h5, _mm256_loadu_ps(r + 40), r1);
      l0 = _mm256_fmadd_ps(h6, _mm256_loadu_ps(l + 48), l0), l1 = _mm256_fmadd_ps(h7, _mm256_loadu_ps(l + 56), l1);
      r0 = _mm256_fmadd_ps(h6, _mm256_loadu_ps(r + 48), r0), r1 = _mm256_fmadd_ps(h7, _mm256_loadu_ps(r + 56), r1);
      const __m256 quads = _mm256_hadd_ps(_mm256_add_ps(l0, l1), _mm256_add_ps(r0, r1));
      const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1));
      store_frame(_mm_hadd_ps(halves, halves), o);
    }
  }
  c.first += rounds * t.row_step;
  return rounds * t.phases;
}

// Two output frames whose taps start at the same input frame (from two output frames per input
// frame on, most do) share the input's loads, and the sums of both are reduced together.
template <bool Interpolated>
__attribute__((target("avx2,fma"))) size_t run_avx2(const PolyphaseTable& t, PolyphaseCursor& cursor,
                                                     const float* left, const float* right, size_t frames,
                                                     int16_t* out) {
  // Copies: the output stores could alias the cursor and table, and the compiler would reload them.
  const PolyphaseSteps steps = steps_of(t);
  PolyphaseCursor c = cursor;
  size_t n = 0;
  if constexpr (!Interpolated) n = run_avx2_by_phase(steps, c, left, right, frames, out);
  while (c.first + POLYPHASE_TAPS <= frames) {
    const float* l = left + c.first;
    const float* r = right + c.first;
    const float* row = steps.rows + static_cast<size_t>(c.row) * steps.stride;
    const __m256 a = avx2_fraction<Interpolated>(steps, c);
    PolyphaseCursor next = c;
    advance(steps, next);
    if (next.first == c.first) {
      const float* row_b = steps.rows + static_cast<size_t>(next.row) * steps.stride;
      const __m256 a_b = avx2_fraction<Interpolated>(steps, next);
      __m256 la0 = _mm256_setzero_ps(), la1 = la0, ra0 = la0, ra1 = la0, lb0 = la0, lb1 = la0, rb0 = la0, rb1 = la0;
#pragma GCC unroll 4
      for (uint32_t k = 0; k < POLYPHASE_TAPS; k += 16) {
        const __m256 x0 = _mm256_loadu_ps(l + k), x1 = _mm256_loadu_ps(l + k + 8);
        const __m256 y0 = _mm256_loadu_ps(r + k), y1 = _mm256_loadu_ps(r + k + 8);
        const __m256 ca0 = avx2_taps<Interpolated>(row, k, a), ca1 = avx2_taps<Interpolated>(row, k + 8, a);
        const __m256 cb0 = avx2_taps<Interpolated>(row_b, k, a_b), cb1 = avx2_taps<Interpolated>(row_b, k + 8, a_b);
        la0 = _mm256_fmadd_ps(ca0, x0, la0), la1 = _mm256_fmadd_ps(ca1, x1, la1);
        ra0 = _mm256_fmadd_ps(ca0, y0, ra0), ra1 = _mm256_fmadd_ps(ca1, y1, ra1);
        lb0 = _mm256_fmadd_ps(cb0, x0, lb0), lb1 = _mm256_fmadd_ps(cb1, x1, lb1);
        rb0 = _mm256_fmadd_ps(cb0, y0, rb0), rb1 = _mm256_fmadd_ps(cb1, y1, rb1);
      }
      // Each frame's lanes added in the order of a frame on its own (below), so that a frame's
      // sample does not depend on whether it came in a pair: (la, ra, lb, rb) in the end.
      const __m256 a_quads = _mm256_hadd_ps(_mm256_add_ps(la0, la1), _mm256_add_ps(ra0, ra1));
      const __m256 b_quads = _mm256_hadd_ps(_mm256_add_ps(lb0, lb1), _mm256_add_ps(rb0, rb1));
      const __m128 a_halves = _mm_add_ps(_mm256_castps256_ps128(a_quads), _mm256_extractf128_ps(a_quads, 1));
      const __m128 b_halves = _mm_add_ps(_mm256_castps256_ps128(b_quads), _mm256_extractf128_ps(b_quads, 1));
      const __m128 sums = _mm_hadd_ps(a_halves, b_halves);
      const __m128i v = _mm_cvtps_epi32(sums);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * n), _mm_packs_epi32(v, v));
      n += 2;
      c = next;
      advance(steps, c);
      continue;
    }
    __m256 l0 = _mm256_setzero_ps(), l1 = l0, r0 = l0, r1 = l0;
#pragma GCC unroll 4
    for (uint32_t k = 0; k < POLYPHASE_TAPS; k += 16) {
      const __m256 c0 = avx2_taps<Interpolated>(row, k, a), c1 = avx2_taps<Interpolated>(row, k + 8, a);
      l0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(l + k), l0);
      r0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(r + k), r0);
      l1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(l + k + 8), l1);
      r1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(r + k + 8), r1);
    }
    // (l01, l23, r01, r23 | l45, l67, r45, r67), the halves added, then the pairs.
    const __m256 quads = _mm256_hadd_ps(_mm256_add_ps(l0, l1), _mm256_add_ps(r0, r1));
    const __m128 halves = _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1));
    store_frame(_mm_hadd_ps(halves, halves), out + 2 * n);
    ++n;
    c = next;
  }
  cursor = c;
  return n;
}

}  // namespace

Kernel kernel_for(PolyphaseKernel kernel, bool interpolated) {
  switch (kernel) {
    case PolyphaseKernel::sse2:
      return interpolated ? run_sse2<true> : run_sse2<false>;
    case PolyphaseKernel::avx2:
      if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return nullptr;
      return interpolated ? run_avx2<true> : run_avx2<false>;
    default:
      return nullptr;
  }
}

#else

Kernel kernel_for(PolyphaseKernel, bool) { return nullptr; }

#endif

}  // namespace audio::polyphase_kernels
