#include "host/polyphase.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "host/polyphase_kernels.h"
#include "host/sample_convert.h"

namespace audio {

namespace {

// Taps before the frame an output frame follows (31): the rest (32) lie at it and after it.
constexpr uint32_t TAPS_BEFORE = POLYPHASE_TAPS / 2 - 1;

// The modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200 && term > 1e-21 * sum; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// The filter's impulse response t input frames from its centre: sinc cut off halfway through the
// transition, under the Kaiser window, which spans the taps. (Each row is normalised afterwards,
// so the sinc's own gain does not matter.)
double impulse(double t, double beta, double i0_beta) {
  constexpr double half = POLYPHASE_TAPS / 2.0;
  if (std::abs(t) >= half) return 0.0;
  const double x = (POLYPHASE_PASSBAND + POLYPHASE_STOPBAND) * t;  // 2 * cutoff * t
  const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  const double r = t / half;
  return sinc * bessel_i0(beta * std::sqrt(1.0 - r * r)) / i0_beta;
}

}  // namespace

double polyphase_stopband_db() {
  const double transition = 2.0 * std::numbers::pi * (POLYPHASE_STOPBAND - POLYPHASE_PASSBAND);
  return 2.285 * (POLYPHASE_TAPS - 1) * transition + 7.95;
}

double polyphase_kaiser_beta() { return 0.1102 * (polyphase_stopband_db() - 8.7); }

// Rates as clock / divisor: an output frame lies in / out of an input frame after the one before.
bool polyphase_serves(machine::FrameRate input_rate, uint32_t output_rate_hz) {
  const uint64_t output = uint64_t{output_rate_hz} * input_rate.divisor;
  return input_rate.valid() && input_rate.clock_hz < output &&
         output <= uint64_t{input_rate.clock_hz} * POLYPHASE_MAX_RATIO;
}

PolyphaseTable polyphase_table(machine::FrameRate input_rate, uint32_t output_rate_hz) {
  const uint64_t output = uint64_t{output_rate_hz} * input_rate.divisor;
  const uint64_t g = std::gcd(uint64_t{input_rate.clock_hz}, output);
  const auto in = static_cast<uint32_t>(input_rate.clock_hz / g), out = static_cast<uint32_t>(output / g);
  PolyphaseTable t;
  t.interpolated = out > POLYPHASE_EXACT_PHASES;
  if (t.interpolated) {
    // An output frame moves in / out of an input frame: that many rows and a remainder in 1 / out.
    t.phases = POLYPHASE_INTERPOLATED_PHASES;
    const uint64_t step = static_cast<uint64_t>(in) * t.phases;
    t.row_step = static_cast<uint32_t>(step / out);
    t.remainder_step = static_cast<uint32_t>(step % out);
    t.denominator = out;
    t.inverse_denominator = 1.0f / static_cast<float>(out);
    t.stride = 2 * POLYPHASE_TAPS;
  } else {
    t.phases = out;
    t.row_step = in;
    t.stride = POLYPHASE_TAPS;
  }
  const double beta = polyphase_kaiser_beta();
  const double i0_beta = bessel_i0(beta);
  // One row more with interpolation: the last one's difference leads to the next frame's row 0.
  const uint32_t rows = t.phases + (t.interpolated ? 1 : 0);
  std::vector<double> taps(static_cast<size_t>(rows) * POLYPHASE_TAPS);
  for (uint32_t p = 0; p < rows; ++p) {
    double* row = &taps[static_cast<size_t>(p) * POLYPHASE_TAPS];
    const double fraction = static_cast<double>(p) / t.phases;
    double sum = 0.0;
    for (uint32_t k = 0; k < POLYPHASE_TAPS; ++k) {
      row[k] = impulse(fraction + TAPS_BEFORE - k, beta, i0_beta);
      sum += row[k];
    }
    for (uint32_t k = 0; k < POLYPHASE_TAPS; ++k) row[k] /= sum;
  }
  t.rows.assign(static_cast<size_t>(t.phases) * t.stride, 0.0f);
  for (uint32_t p = 0; p < t.phases; ++p) {
    const double* row = &taps[static_cast<size_t>(p) * POLYPHASE_TAPS];
    float* dest = &t.rows[static_cast<size_t>(p) * t.stride];
    for (uint32_t k = 0; k < POLYPHASE_TAPS; ++k) {
      dest[k] = static_cast<float>(row[k]);
      if (t.interpolated) dest[POLYPHASE_TAPS + k] = static_cast<float>(row[POLYPHASE_TAPS + k] - row[k]);
    }
  }
  return t;
}

namespace {

// The cursor's next output frame: one input frame on when the row passes the last phase.
inline void advance(const PolyphaseTable& t, PolyphaseCursor& c) {
  c.remainder += t.remainder_step;
  c.row += t.row_step;
  if (c.remainder >= t.denominator) {
    c.remainder -= t.denominator;
    ++c.row;
  }
  if (c.row >= t.phases) {
    c.row -= t.phases;
    ++c.first;
  }
}

inline int16_t to_int16(float v) {
  return static_cast<int16_t>(std::clamp(std::lrint(v), -32768L, 32767L));
}

size_t run_reference(const PolyphaseTable& t, PolyphaseCursor& c, const float* left, const float* right,
                     size_t frames, int16_t* out) {
  size_t n = 0;
  for (; c.first + POLYPHASE_TAPS <= frames; ++n) {
    const float* row = &t.rows[static_cast<size_t>(c.row) * t.stride];
    const float a = t.interpolated ? static_cast<float>(c.remainder) * t.inverse_denominator : 0.0f;
    float l = 0.0f, r = 0.0f;
    for (uint32_t k = 0; k < POLYPHASE_TAPS; ++k) {
      const float tap = t.interpolated ? row[k] + a * row[POLYPHASE_TAPS + k] : row[k];
      l += tap * left[c.first + k];
      r += tap * right[c.first + k];
    }
    out[2 * n] = to_int16(l);
    out[2 * n + 1] = to_int16(r);
    advance(t, c);
  }
  return n;
}

}  // namespace

size_t polyphase_run(PolyphaseKernel kernel, const PolyphaseTable& table, PolyphaseCursor& cursor,
                     const float* left, const float* right, size_t frames, int16_t* out) {
  if (const polyphase_kernels::Kernel k = polyphase_kernels::kernel_for(kernel, table.interpolated)) {
    return k(table, cursor, left, right, frames, out);
  }
  return run_reference(table, cursor, left, right, frames, out);
}

bool polyphase_kernel_supported(PolyphaseKernel kernel) {
  return kernel == PolyphaseKernel::reference || polyphase_kernels::kernel_for(kernel, false) != nullptr;
}

PolyphaseKernel polyphase_fastest_kernel() {
  if (polyphase_kernel_supported(PolyphaseKernel::avx2)) return PolyphaseKernel::avx2;
  if (polyphase_kernel_supported(PolyphaseKernel::sse2)) return PolyphaseKernel::sse2;
  return PolyphaseKernel::reference;
}

PolyphaseStream::PolyphaseStream(machine::FrameRate input_rate, uint32_t output_rate_hz, PolyphaseKernel kernel)
    : table_(polyphase_table(input_rate, output_rate_hz)), kernel_(kernel) {
  // Output frame 0 lies at input frame 0: the taps before it see silence.
  left_.assign(TAPS_BEFORE, 0.0f);
  right_.assign(TAPS_BEFORE, 0.0f);
}

namespace {

// Room for the output frames whose taps lie within frames of input from the cursor on: exactly
// their count with a row per phase (the room is zeroed before the kernels write it), else a bound.
size_t output_room(const PolyphaseTable& t, const PolyphaseCursor& c, size_t frames) {
  const size_t starts = frames - c.first - POLYPHASE_TAPS + 1;
  if (t.interpolated) {
    // Each input frame starts at most phases / row_step + 1 output frames' taps.
    return starts * (t.phases / t.row_step + 1) + 1;
  }
  // Output k lies row + k * row_step phases past the cursor's frame, and has its taps while that
  // is short of starts frames.
  const uint64_t end = uint64_t{starts} * t.phases;
  return c.row < end ? (end - c.row - 1) / t.row_step + 1 : 0;
}

}  // namespace

void PolyphaseStream::produce(std::vector<int16_t>& out) {
  const size_t frames = left_.size();
  if (cursor_.first + POLYPHASE_TAPS > frames) return;
  const size_t most = output_room(table_, cursor_, frames);
  const size_t base = out.size();
  out.resize(base + 2 * most);
  const size_t made = polyphase_run(kernel_, table_, cursor_, left_.data(), right_.data(), frames, out.data() + base);
  out.resize(base + 2 * made);
  // Keep only what the next frame's taps reach.
  const auto drop = static_cast<std::ptrdiff_t>(cursor_.first);
  left_.erase(left_.begin(), left_.begin() + drop);
  right_.erase(right_.begin(), right_.begin() + drop);
  cursor_.first = 0;
}

void PolyphaseStream::process(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  const size_t have = left_.size();
  left_.resize(have + count);
  right_.resize(have + count);
  deinterleave_to_float(frames, count, left_.data() + have, right_.data() + have);
  produce(out);
}

void PolyphaseStream::drain(std::vector<int16_t>& out) {
  left_.resize(left_.size() + POLYPHASE_TAPS, 0.0f);
  right_.resize(right_.size() + POLYPHASE_TAPS, 0.0f);
  produce(out);
}

}  // namespace audio
