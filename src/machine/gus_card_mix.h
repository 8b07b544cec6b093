// What the card's mixer shares with its vector kernels: the gain tables and the kernels' form.
// Owns: nothing; the tables live in gus_card_mixer.cpp, the kernels in gus_card_mix_simd.cpp.
// Called by: the card's mixer only.
#pragma once

#include <array>
#include <cstdint>

namespace machine::gus_mix {

inline constexpr int GAIN_BITS = 16;             // volume gains in Q16
inline constexpr int PAN_BITS = 15;              // pan gains in Q15
inline constexpr int MIX_SHIFT = GAIN_BITS + 1;  // the extra bit is the -6 dB headroom
inline constexpr int32_t PAN_POSITIONS = 16;

struct GainTables {
  std::array<int32_t, 4096> volume{};  // Q16 linear gain by 12-bit volume
  std::array<int32_t, PAN_POSITIONS> left{};
  std::array<int32_t, PAN_POSITIONS> right{};
};

const GainTables& gain_tables();

// A voice's gain on each side at a 12.10 volume: at most 65408 * 32767 >> 15, so a 16-bit sample
// times it stays within 32 bits.
struct VoiceGains {
  int32_t left;  // Q16
  int32_t right;
};

inline VoiceGains gains_for(const GainTables& t, int32_t volume, uint8_t pan) {
  const int32_t g = t.volume[static_cast<uint32_t>(volume) >> 10];
  return VoiceGains{(g * t.left[pan]) >> PAN_BITS, (g * t.right[pan]) >> PAN_BITS};
}

// A stretch of one voice's frames in which neither its address nor its ramp reaches a bound, so
// frame i plays at position + i * step with volume + i * volume_step. Or, with a loop length, a
// stretch that goes round a forward loop: a position that reaches loop_end goes back by the
// length, which is at least MAX_VECTOR_FRAMES steps, so no frame's step crosses the loop twice.
struct VoiceRun {
  const uint8_t* dram;
  int32_t position;     // 20.9 fixed point, at the first frame
  int32_t step;         // per frame, negative backwards
  int32_t volume;       // 12.10 fixed point, at the first frame
  int32_t volume_step;  // per frame, negative downwards; 0 without a ramp
  uint8_t pan;
  int32_t loop_end = 0;     // 20.9 fixed point
  int32_t loop_length = 0;  // 0: no loop within the run
};

// The most frames a kernel works on at once.
inline constexpr uint32_t MAX_VECTOR_FRAMES = 8;

// Adds a run's frames to the interleaved mix, exactly as the frame-by-frame loop would. The last
// vector may reach past the run: its positions up to a whole vector stay within 0 .. 2^29 (and, for
// 16-bit data, short of a bank's last word), and the mix has room there, to which it adds nothing.
using RunKernel = void (*)(const GainTables& t, const VoiceRun& run, int32_t* mix, uint32_t frames);

struct VectorKernels {
  uint32_t width;  // frames per vector, a power of two up to MAX_VECTOR_FRAMES
  RunKernel steady8, steady16;  // the volume stands still
  RunKernel ramp8, ramp16;      // the volume ramps
  bool goes_round_loops;        // they take runs with a loop length
};

// The largest magnitude among count samples of card memory from byte address first, 8-bit or
// 16-bit little-endian, scaled to 16 bits: 0 to 32768.
int32_t sample_peak(const uint8_t* dram, uint32_t first, uint32_t count, bool sixteen);

// count mixed samples to 16 bits, clipped (saturated), never wrapped; the mix is left at 0 for
// the next frames, in the same pass.
void take_clipped(int32_t* mix, int16_t* out, uint32_t count);

// The kernels, or null where the host lacks the instructions.
const VectorKernels* sse2_kernels();
const VectorKernels* avx2_kernels();

}  // namespace machine::gus_mix
