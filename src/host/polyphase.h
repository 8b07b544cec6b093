// A polyphase FIR made for the card's rates: stereo int16 in, stereo int16 out at a higher rate
// (the card runs at 617400 / voices Hz, below 44100 Hz from 15 voices on; the output is 44100 or
// 48000 Hz). Owns: the filter's taps for one ratio and the stream's input history.
// Does not own the stream's edges or its exact length (the Resampler keeps those). Called by the Resampler.
//
// The design, for every ratio: a windowed sinc, passband to 0.42 of the input rate (-6 dB at
// 0.47), stopband from 0.52 on, 98 dB down: 64 taps at the input rate under a Kaiser window whose
// beta Kaiser's formula gives for that length and transition. So the images of everything up to
// 0.48 of the rate are gone; above it the card's linear interpolation leaves little anyway.
// Flat to 0.46 and the stopband at the Nyquist frequency, as libsoxr's 16-bit recipe has it,
// would take about 150 taps. A ratio out / in that reduces to at most POLYPHASE_EXACT_PHASES
// phases has a row of taps per phase: the card's exact rates give 44100 Hz by voices / 14, so at
// most 31 phases (31 voices), and 48000 Hz by 80 voices / 1029, up to 2560 phases. Any ratio with
// more interpolates between POLYPHASE_INTERPOLATED_PHASES rows. Each row is normalised to a gain
// of exactly 1 at DC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "machine/frame_rate.h"

namespace audio {

inline constexpr uint32_t POLYPHASE_TAPS = 64;
inline constexpr double POLYPHASE_PASSBAND = 0.42;  // of the input rate
inline constexpr double POLYPHASE_STOPBAND = 0.52;
inline constexpr uint32_t POLYPHASE_EXACT_PHASES = 2560;
inline constexpr uint32_t POLYPHASE_INTERPOLATED_PHASES = 512;

// The Kaiser window's beta for the design above: attenuation A = 2.285 (N - 1) dw + 7.95 dB,
// beta = 0.1102 (A - 8.7), with dw the transition in radians per input sample.
double polyphase_stopband_db();
double polyphase_kaiser_beta();

// The kernels: reference (plain C++, any host), SSE2 (every x86-64) and AVX2 with FMA (chosen at
// run time). The vector kernels sum in another order, so they may differ from the reference in
// the last bit of a sample.
enum class PolyphaseKernel : uint8_t { reference, sse2, avx2 };
bool polyphase_kernel_supported(PolyphaseKernel kernel);
// AVX2 where the host has it, else SSE2.
PolyphaseKernel polyphase_fastest_kernel();

// The most output frames per input frame the filter serves.
inline constexpr uint32_t POLYPHASE_MAX_RATIO = 16;

// True when the filter serves this conversion: upsampling by at most POLYPHASE_MAX_RATIO.
bool polyphase_serves(machine::FrameRate input_rate, uint32_t output_rate_hz);

// Rows on cache lines: a vector load that straddles two lines costs two.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t ALIGNMENT{64};
  CacheLineAllocator() = default;
  template <typename U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGNMENT)); }
  void deallocate(T* p, size_t) { ::operator delete(p, ALIGNMENT); }
  bool operator==(const CacheLineAllocator&) const = default;
};

// Growth that leaves new elements unset (resize without a value): the stream writes each input
// frame it adds at once, and zeroing them first cost a pass over the input.
template <typename T>
struct UnsetOnGrowth : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetOnGrowth<U>;
  };
  UnsetOnGrowth() = default;
  template <typename U>
  UnsetOnGrowth(const UnsetOnGrowth<U>&) {}
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The taps for one ratio. Row p holds the taps for an output frame p / phases of an input frame
// after input frame n, applied to input frames n - 31 .. n + 32; with interpolation each row is
// followed by its difference to the next.
struct PolyphaseTable {
  uint32_t phases = 0;
  bool interpolated = false;
  uint32_t stride = 0;           // floats from one row to the next
  uint32_t row_step = 0;         // rows an output frame advances, and
  uint32_t remainder_step = 0;   // the remainder, in 1 / denominator of a row
  uint32_t denominator = 1;
  float inverse_denominator = 1.0f;
  std::vector<float, CacheLineAllocator<float>> rows;
};

// Where the next output frame lies: taps from input frame `first` on, at row + remainder / denominator.
struct PolyphaseCursor {
  size_t first = 0;
  uint32_t row = 0;
  uint32_t remainder = 0;
};

// Makes the taps for input_rate -> output_rate_hz; polyphase_serves must hold.
PolyphaseTable polyphase_table(machine::FrameRate input_rate, uint32_t output_rate_hz);

// One stream at one ratio: output frame j lies at input frame j * input rate / output rate of the
// frames given since the start, exactly (no delay).
class PolyphaseStream {
 public:
  PolyphaseStream(machine::FrameRate input_rate, uint32_t output_rate_hz, PolyphaseKernel kernel);
  // Appends every output frame whose taps the input so far covers.
  void process(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  // Appends the frames that are still owed, as if silence followed.
  void drain(std::vector<int16_t>& out);

 private:
  void produce(std::vector<int16_t>& out);

  PolyphaseTable table_;
  PolyphaseKernel kernel_;
  PolyphaseCursor cursor_;
  // The input as floats, channel by channel, from the oldest frame a tap still reaches.
  std::vector<float, UnsetOnGrowth<float>> left_;
  std::vector<float, UnsetOnGrowth<float>> right_;
};

// Output frames at the cursor while their taps lie within frames of input; returns how many were
// written to out (room for them is the caller's). Exposed so that tests compare the kernels.
size_t polyphase_run(PolyphaseKernel kernel, const PolyphaseTable& table, PolyphaseCursor& cursor,
                     const float* left, const float* right, size_t frames, int16_t* out);

}  // namespace audio
