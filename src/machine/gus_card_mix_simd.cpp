// The voice loop across frames: SSE2 (every x86-64 host) and AVX2 (chosen at run time) kernels
// for a run of frames between boundaries. Each gives the bytes of the frame-by-frame loop:
// - interpolation as (s0 * (512 - f) + s1 * f) >> 9, which equals s0 + ((s1 - s0) * f >> 9)
//   because s0 * 512 has no bits below the shift; one multiply-add of 16-bit pairs does it;
// - gains as in gains_for, the products with the sample within 32 bits, shifts arithmetic.
#include "machine/gus_card_mix.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "machine/gus_card_voice.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace machine::gus_mix {

#if defined(__x86_64__)
namespace {

using gus_engine::ADDRESS_MASK;
using gus_engine::BANK_MASK;
using gus_engine::POSITION_FRACTION_BITS;
using gus_engine::POSITION_FRACTION_MASK;
using gus_engine::WORD_IN_BANK_MASK;

constexpr int32_t FRACTION_ONE = 1 << POSITION_FRACTION_BITS;
// Keeps the volume table's index in range for frames past the run, whose gains are not used.
constexpr uint32_t VOLUME_INDEX_MASK = 4095;

// ---- SSE2: four frames a pass ----------------------------------------------------------------
// SSE2 has no byte shuffle, gather or 32-bit multiply: the samples are loaded one by one, and the
// gains are applied with 16-bit multiply-adds.

// The two samples a frame interpolates between, as loaded: a byte pair or a word pair.
template <bool Sixteen>
int32_t raw_pair(const uint8_t* dram, int32_t position) {
  const uint32_t a = static_cast<uint32_t>(position >> POSITION_FRACTION_BITS) & ADDRESS_MASK;
  if constexpr (Sixteen) {
    uint32_t words;
    std::memcpy(&words, dram + gus_engine::word_byte_address(a), sizeof words);
    return static_cast<int32_t>(words);
  } else {
    uint16_t bytes;
    std::memcpy(&bytes, dram + a, sizeof bytes);
    return bytes;
  }
}

// Words (g - g / 2, g / 2): a multiply-add with a sample in both words gives sample * g for a
// gain of up to 17 bits.
int32_t split_gain(int32_t g) { return (g - (g >> 1)) | ((g >> 1) << 16); }

// Four values into a vector through registers: built in memory, the vector load would wait for
// the four stores to retire.
inline __m128i four_lanes(int32_t a, int32_t b, int32_t c, int32_t d) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)),
                            _mm_unpacklo_epi32(_mm_cvtsi32_si128(c), _mm_cvtsi32_si128(d)));
}

struct Sse2Voice {
  __m128i position;  // of the pass's four frames
  __m128i gain_left;  // split, steady
  __m128i gain_right;
  int32_t first;   // the position of the pass's first frame
  int32_t volume;  // of the pass's first frame
  int32_t pan_left;
  int32_t pan_right;
};

// One pass of four frames; with Tail, frames from `left` on are past the run and add nothing.
template <bool Sixteen, bool Ramp, bool Tail>
inline void sse2_pass(Sse2Voice& v, const GainTables& t, const VoiceRun& run, int32_t* mix, uint32_t left) {
  const auto fetch = [&](uint32_t k) {
    return (!Tail || k < left) ? raw_pair<Sixteen>(run.dram, v.first + static_cast<int32_t>(k) * run.step) : 0;
  };
  __m128i pair = four_lanes(fetch(0), fetch(1), fetch(2), fetch(3));
  if constexpr (!Sixteen) {
    // Each byte becomes the high byte of its word: 8-bit data scaled to 16 bits.
    pair = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pair, _mm_set1_epi32(0xFF)), 8),
                        _mm_slli_epi32(_mm_and_si128(pair, _mm_set1_epi32(0xFF00)), 16));
  }
  const __m128i fraction = _mm_and_si128(v.position, _mm_set1_epi32(POSITION_FRACTION_MASK));
  const __m128i weights =
      _mm_or_si128(_mm_slli_epi32(fraction, 16), _mm_sub_epi32(_mm_set1_epi32(FRACTION_ONE), fraction));
  const __m128i sample = _mm_srai_epi32(_mm_madd_epi16(pair, weights), POSITION_FRACTION_BITS);
  __m128i gain_left = v.gain_left, gain_right = v.gain_right;
  if constexpr (Ramp) {
    const auto gain = [&](uint32_t k) {
      return t.volume[(static_cast<uint32_t>(v.volume + static_cast<int32_t>(k) * run.volume_step) >> 10) &
                      VOLUME_INDEX_MASK];
    };
    const int32_t g0 = gain(0), g1 = gain(1), g2 = gain(2), g3 = gain(3);
    const auto side = [](int32_t g, int32_t pan) { return split_gain((g * pan) >> PAN_BITS); };
    gain_left = four_lanes(side(g0, v.pan_left), side(g1, v.pan_left), side(g2, v.pan_left), side(g3, v.pan_left));
    gain_right =
        four_lanes(side(g0, v.pan_right), side(g1, v.pan_right), side(g2, v.pan_right), side(g3, v.pan_right));
    v.volume += 4 * run.volume_step;
  }
  const __m128i doubled = _mm_or_si128(_mm_and_si128(sample, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(sample, 16));
  const __m128i ls = _mm_srai_epi32(_mm_madd_epi16(doubled, gain_left), MIX_SHIFT);
  const __m128i rs = _mm_srai_epi32(_mm_madd_epi16(doubled, gain_right), MIX_SHIFT);
  __m128i* out = reinterpret_cast<__m128i*>(mix);
  _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi32(ls, rs)));
  _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), _mm_unpackhi_epi32(ls, rs)));
  v.position = _mm_add_epi32(v.position, _mm_set1_epi32(4 * run.step));
  v.first += 4 * run.step;
}

// The run is copied so that the mix stores cannot make the compiler reload it every pass.
template <bool Sixteen, bool Ramp>
void mix_sse2(const GainTables& t, const VoiceRun& given, int32_t* mix, uint32_t frames) {
  const VoiceRun run = given;
  const VoiceGains steady = gains_for(t, run.volume, run.pan);
  const int32_t p = run.position, s = run.step;
  Sse2Voice v{_mm_setr_epi32(p, p + s, p + 2 * s, p + 3 * s),
              _mm_set1_epi32(split_gain(steady.left)),
              _mm_set1_epi32(split_gain(steady.right)),
              p,
              run.volume,
              t.left[run.pan],
              t.right[run.pan]};
  const uint32_t whole = frames & ~3u;
  uint32_t i = 0;
  for (; i < whole; i += 4) sse2_pass<Sixteen, Ramp, false>(v, t, run, mix + 2 * i, 4);
  if (i < frames) sse2_pass<Sixteen, Ramp, true>(v, t, run, mix + 2 * i, frames - i);
}

const VectorKernels SSE2_KERNELS{4,     mix_sse2<false, false>, mix_sse2<true, false>, mix_sse2<false, true>,
                                 mix_sse2<true, true>, false};

// ---- AVX2: eight frames a pass -------------------------------------------------------------
// Where four frames' samples lie within 16 bytes (steps up to 4.6 samples a frame for 8-bit data,
// 2 for 16-bit) each half of the vector shuffles them out of one load from the lowest address of
// its four frames; faster voices gather them. Ramp gains are gathered from the volume table.

constexpr int32_t WINDOW_BYTES = 16;

// The largest step (20.9) whose four frames' pairs fit in one window: the lowest and highest
// address of four frames are at most (3 * step + 511) >> 9 apart.
template <bool Sixteen>
constexpr int32_t window_step_limit() {
  constexpr int32_t widest_offset = Sixteen ? WINDOW_BYTES / 2 - 2 : WINDOW_BYTES - 2;  // in samples
  return ((widest_offset + 1) * FRACTION_ONE - FRACTION_ONE) / 3;
}

template <bool Sixteen>
__attribute__((target("avx2"))) inline uint32_t byte_address(uint32_t word_or_byte) {
  return Sixteen ? gus_engine::word_byte_address(word_or_byte) : word_or_byte;
}

// A voice's state across the passes of one run. The gains are worked out once: the mix stores
// could alias the tables, so the compiler would not hoist them out of the loop.
struct Avx2Voice {
  __m256i position;     // of the pass's eight frames
  __m256i volume;
  __m256i gains;        // left, right, left, right ...: the steady gains, or the pan gains of a ramp
  __m256i lowest_lane;  // the lane with the lowest address of each half
  int32_t first;        // the position of the pass's first frame
  int32_t low_half;     // from the first frame's position to the low half's lowest
};

// The frames at or past the loop's end back round it: once is enough, as the loop is at least a
// pass long.
__attribute__((target("avx2"), always_inline)) inline void go_round(Avx2Voice& v, const VoiceRun& run) {
  const __m256i over = _mm256_cmpgt_epi32(v.position, _mm256_set1_epi32(run.loop_end - 1));
  v.position = _mm256_sub_epi32(v.position, _mm256_and_si256(over, _mm256_set1_epi32(run.loop_length)));
  if (v.first >= run.loop_end) v.first -= run.loop_length;
}

// One pass of eight frames; with Tail, frames from `left` on are past the run and add nothing.
// Looped, the positions go round the run's loop, before the pass (passes before it went as
// without a loop) and after it; a pass whose frames wrap gathers its samples.
template <bool Sixteen, bool Ramp, bool Window, bool Tail, bool Looped>
__attribute__((target("avx2"), always_inline)) inline void avx2_pass(Avx2Voice& v, const GainTables& t,
                                                                     const VoiceRun& run, int32_t* mix,
                                                                     uint32_t left) {
  if constexpr (Looped) go_round(v, run);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Each frame's value twice, for its left and right sample: frames 0 to 3, then 4 to 7.
  const __m256i first_four = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i last_four = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  // Positions stay within 0 .. 2^29, so their addresses need no mask.
  const __m256i address = _mm256_srli_epi32(v.position, POSITION_FRACTION_BITS);
  __m256i pair;
  bool window = Window;
  if constexpr (Looped && Window) window = v.first + 7 * run.step < run.loop_end;
  if (window) {
    // Each half's window starts at the lowest address of its four frames.
    const auto low = static_cast<uint32_t>(v.first + v.low_half) >> POSITION_FRACTION_BITS;
    const auto high = static_cast<uint32_t>(v.first + v.low_half + 4 * run.step) >> POSITION_FRACTION_BITS;
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(run.dram + byte_address<Sixteen>(high)),
                                               reinterpret_cast<const __m128i*>(run.dram + byte_address<Sixteen>(low)));
    const __m256i offset = _mm256_sub_epi32(address, _mm256_permutevar8x32_epi32(address, v.lowest_lane));
    // A lane's offset o picks bytes (-, o, -, o + 1) or words (o, o + 1).
    const __m256i pick_scale = _mm256_set1_epi32(Sixteen ? 0x02020202 : 0x01000100);
    const __m256i pick_base = _mm256_set1_epi32(Sixteen ? 0x03020100 : 0x01800080);
    pair = _mm256_shuffle_epi8(bytes, _mm256_add_epi32(_mm256_mullo_epi32(offset, pick_scale), pick_base));
  } else {
    __m256i at = address;
    if constexpr (Sixteen) {
      at = _mm256_or_si256(_mm256_and_si256(at, _mm256_set1_epi32(BANK_MASK)),
                           _mm256_slli_epi32(_mm256_and_si256(at, _mm256_set1_epi32(WORD_IN_BANK_MASK)), 1));
    }
    pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(run.dram), at, 1);
    if constexpr (!Sixteen) {
      // Bytes 0 and 1 of each lane to the high bytes of its two words.
      const __m256i spread = _mm256_setr_epi8(-1, 0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13,  //
                                              -1, 0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13);
      pair = _mm256_shuffle_epi8(pair, spread);
    }
  }
  const __m256i fraction = _mm256_and_si256(v.position, _mm256_set1_epi32(POSITION_FRACTION_MASK));
  const __m256i weights =
      _mm256_or_si256(_mm256_slli_epi32(fraction, 16), _mm256_sub_epi32(_mm256_set1_epi32(FRACTION_ONE), fraction));
  __m256i sample = _mm256_srai_epi32(_mm256_madd_epi16(pair, weights), POSITION_FRACTION_BITS);
  if constexpr (Tail) {
    sample = _mm256_and_si256(sample, _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(left)), lanes));
  }
  // Gains in the output's order: left and right of frame 0, of frame 1, ...
  __m256i gains_first, gains_last;
  if constexpr (Ramp) {
    const __m256i index = _mm256_and_si256(_mm256_srli_epi32(v.volume, 10), _mm256_set1_epi32(VOLUME_INDEX_MASK));
    const __m256i g = _mm256_i32gather_epi32(t.volume.data(), index, 4);
    gains_first = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_permutevar8x32_epi32(g, first_four), v.gains), PAN_BITS);
    gains_last = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_permutevar8x32_epi32(g, last_four), v.gains), PAN_BITS);
    v.volume = _mm256_add_epi32(v.volume, _mm256_set1_epi32(run.volume_step * 8));
  } else {
    gains_first = gains_last = v.gains;
  }
  const __m256i out_first = _mm256_srai_epi32(
      _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(sample, first_four), gains_first), MIX_SHIFT);
  const __m256i out_last = _mm256_srai_epi32(
      _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(sample, last_four), gains_last), MIX_SHIFT);
  __m256i* out = reinterpret_cast<__m256i*>(mix);
  _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), out_first));
  _mm256_storeu_si256(out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1), out_last));
  v.position = _mm256_add_epi32(v.position, _mm256_set1_epi32(run.step * 8));
  v.first += 8 * run.step;
  if constexpr (Looped) go_round(v, run);
}

// The run is copied so that the mix stores cannot make the compiler reload it every pass.
template <bool Sixteen, bool Ramp, bool Window, bool Looped>
__attribute__((target("avx2"))) void mix_avx2_loop(const GainTables& t, const VoiceRun run, int32_t* mix,
                                                   uint32_t frames) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  VoiceGains g{t.left[run.pan], t.right[run.pan]};
  if constexpr (!Ramp) g = gains_for(t, run.volume, run.pan);
  const bool backward = run.step < 0;
  Avx2Voice v{
      _mm256_add_epi32(_mm256_set1_epi32(run.position), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(run.step))),
      _mm256_add_epi32(_mm256_set1_epi32(run.volume), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(run.volume_step))),
      _mm256_setr_epi32(g.left, g.right, g.left, g.right, g.left, g.right, g.left, g.right),
      backward ? _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7) : _mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4),
      run.position,
      backward ? 3 * run.step : 0};
  const uint32_t whole = frames & ~7u;
  uint32_t i = 0;
  if constexpr (Looped) {
    while (i < whole) {
      // The passes before the one that reaches the loop's end go as they would without a loop.
      const uint32_t before_end = static_cast<uint32_t>(run.loop_end - v.first - 1) / run.step + 1;
      const uint32_t clear = std::min(whole, i + (before_end & ~7u));
      for (; i < clear; i += 8) avx2_pass<Sixteen, Ramp, Window, false, false>(v, t, run, mix + 2 * i, 8);
      if (i < whole) {
        avx2_pass<Sixteen, Ramp, Window, false, true>(v, t, run, mix + 2 * i, 8);
        i += 8;
      }
    }
  } else {
    for (; i < whole; i += 8) avx2_pass<Sixteen, Ramp, Window, false, false>(v, t, run, mix + 2 * i, 8);
  }
  if (i < frames) avx2_pass<Sixteen, Ramp, Window, true, Looped>(v, t, run, mix + 2 * i, frames - i);
}

template <bool Sixteen, bool Ramp>
__attribute__((target("avx2"))) void mix_avx2(const GainTables& t, const VoiceRun& run, int32_t* mix,
                                              uint32_t frames) {
  const int32_t size = run.step < 0 ? -run.step : run.step;
  const bool window = size <= window_step_limit<Sixteen>();
  if (run.loop_length != 0) {
    if (window) {
      mix_avx2_loop<Sixteen, Ramp, true, true>(t, run, mix, frames);
    } else {
      mix_avx2_loop<Sixteen, Ramp, false, true>(t, run, mix, frames);
    }
  } else if (window) {
    mix_avx2_loop<Sixteen, Ramp, true, false>(t, run, mix, frames);
  } else {
    mix_avx2_loop<Sixteen, Ramp, false, false>(t, run, mix, frames);
  }
}

const VectorKernels AVX2_KERNELS{8,     mix_avx2<false, false>, mix_avx2<true, false>, mix_avx2<false, true>,
                                 mix_avx2<true, true>, true};

}  // namespace

void take_clipped(int32_t* mix, int16_t* out, uint32_t count) {
  uint32_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mix + i), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mix + i + 4), zero);
  }
  for (; i < count; ++i) out[i] = static_cast<int16_t>(std::clamp(std::exchange(mix[i], 0), -32768, 32767));
}

int32_t sample_peak(const uint8_t* dram, uint32_t first, uint32_t count, bool sixteen) {
  const uint8_t* at = dram + first;
  uint32_t i = 0;
  int32_t most = 0, least = 0;
  if (sixteen) {
    __m128i high = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2 * i));
      high = _mm_max_epi16(high, words);
      low = _mm_min_epi16(low, words);
    }
    alignas(16) int16_t highs[8], lows[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
    for (int lane = 0; lane < 8; ++lane) most = std::max<int32_t>(most, highs[lane]);
    for (int lane = 0; lane < 8; ++lane) least = std::min<int32_t>(least, lows[lane]);
    for (; i < count; ++i) {
      const int32_t s = static_cast<int16_t>(static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8)));
      most = std::max(most, s);
      least = std::min(least, s);
    }
    return std::max(most, -least);
  }
  // Signed bytes with the sign bit flipped order as unsigned ones, which SSE2 compares.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i high = flip, low = flip;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)), flip);
    high = _mm_max_epu8(high, bytes);
    low = _mm_min_epu8(low, bytes);
  }
  alignas(16) uint8_t highs[16], lows[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  for (int lane = 0; lane < 16; ++lane) most = std::max<int32_t>(most, highs[lane] - 0x80);
  for (int lane = 0; lane < 16; ++lane) least = std::min<int32_t>(least, lows[lane] - 0x80);
  for (; i < count; ++i) {
    most = std::max<int32_t>(most, static_cast<int8_t>(at[i]));
    least = std::min<int32_t>(least, static_cast<int8_t>(at[i]));
  }
  return std::max(most, -least) << 8;
}

const VectorKernels* sse2_kernels() { return &SSE2_KERNELS; }

const VectorKernels* avx2_kernels() { return __builtin_cpu_supports("avx2") ? &AVX2_KERNELS : nullptr; }

#else

void take_clipped(int32_t* mix, int16_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::clamp(std::exchange(mix[i], 0), -32768, 32767));
}

int32_t sample_peak(const uint8_t* dram, uint32_t first, uint32_t count, bool sixteen) {
  int32_t most = 0, least = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t s = sixteen ? static_cast<int16_t>(static_cast<uint16_t>(dram[first + 2 * i] |
                                                                           (dram[first + 2 * i + 1] << 8)))
                              : static_cast<int8_t>(dram[first + i]) * 256;
    most = std::max(most, s);
    least = std::min(least, s);
  }
  return std::max(most, -least);
}

const VectorKernels* sse2_kernels() { return nullptr; }

const VectorKernels* avx2_kernels() { return nullptr; }

#endif

}  // namespace machine::gus_mix
