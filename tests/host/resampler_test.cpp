#include "host/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "support/frame_rate_print.h"

namespace {

using audio::OUTPUT_RATE_HZ;
using audio::ResampleFilter;
using audio::Resampler;
using machine::FrameRate;

// The card's exact rate with that many voices.
FrameRate card_rate(uint32_t voices) { return FrameRate(617400, voices); }

constexpr double TONE_HZ = 1000.0;
constexpr double AMPLITUDE = 12000.0;

// A stereo sine whose phase runs on from first_frame: right channel at half the left's level.
std::vector<int16_t> sine(FrameRate rate, size_t frames, uint64_t first_frame = 0, double phase0 = 0.0,
                          double tone_hz = TONE_HZ) {
  std::vector<int16_t> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(first_frame + i) / rate.hz();
    const double s = AMPLITUDE * std::sin(2 * std::numbers::pi * tone_hz * t + phase0);
    v[2 * i] = static_cast<int16_t>(std::lrint(s));
    v[2 * i + 1] = static_cast<int16_t>(std::lrint(s / 2));
  }
  return v;
}

// Fits a*sin + b*cos + c at TONE_HZ to one channel over [begin, end) output frames; returns the
// residual energy relative to the tone's, in dB (the distortion and noise, with any wrong pitch).
struct Fit {
  double amplitude;
  double residual_db;
  double max_error;
};
Fit fit_tone(const std::vector<int16_t>& out, size_t channel, size_t begin, size_t end, double tone_hz = TONE_HZ) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t i = begin; i < end; ++i) {
    const double w = 2 * std::numbers::pi * tone_hz * static_cast<double>(i) / OUTPUT_RATE_HZ;
    const double s = std::sin(w), c = std::cos(w), y = out[2 * i + channel];
    ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double tone = 0, residual = 0, max_error = 0;
  for (size_t i = begin; i < end; ++i) {
    const double w = 2 * std::numbers::pi * tone_hz * static_cast<double>(i) / OUTPUT_RATE_HZ;
    const double model = a * std::sin(w) + b * std::cos(w);
    const double e = out[2 * i + channel] - model;
    tone += model * model, residual += e * e;
    max_error = std::max(max_error, std::abs(e));
  }
  return {std::hypot(a, b), 10 * std::log10(residual / tone), max_error};
}

// Feeds the signal in uneven pieces, as the pump does.
std::vector<int16_t> run_in_pieces(Resampler& r, const std::vector<int16_t>& in, FrameRate rate,
                                   std::vector<int16_t>* out) {
  const size_t frames = in.size() / 2;
  size_t done = 0;
  for (size_t piece = 1; done < frames; piece = piece * 7 % 1000 + 1) {
    const size_t n = std::min(piece, frames - done);
    EXPECT_TRUE(r.process(in.data() + 2 * done, n, rate, *out));
    done += n;
  }
  return *out;
}

class ResamplerRate : public testing::TestWithParam<FrameRate> {};

// The card's rates with 32 voices (the lowest), 31 (the most phases), 20, 17 and 15 voices, and a
// whole-hertz rate near 32 voices', whose ratio has too many phases for a row each.
INSTANTIATE_TEST_SUITE_P(CardRates, ResamplerRate,
                         testing::Values(card_rate(32), card_rate(31), card_rate(20), card_rate(17), card_rate(15),
                                         FrameRate(19293)));

TEST_P(ResamplerRate, ToneKeepsPitchLevelAndPurityAndTheLengthIsExact) {
  const FrameRate rate = GetParam();
  const size_t in_frames = rate.whole_hz() * 10 + 123;
  Resampler r;
  std::vector<int16_t> out;
  run_in_pieces(r, sine(rate, in_frames), rate, &out);
  r.flush(out);
  const uint64_t expected =
      (static_cast<uint64_t>(in_frames) * OUTPUT_RATE_HZ * rate.divisor + rate.clock_hz / 2) / rate.clock_hz;
  EXPECT_EQ(out.size() / 2, expected);
  // Away from the ends, where the held edges bend the tone slightly.
  const size_t begin = 4096, end = out.size() / 2 - 4096;
  const Fit left = fit_tone(out, 0, begin, end);
  const Fit right = fit_tone(out, 1, begin, end);
  EXPECT_NEAR(left.amplitude, AMPLITUDE, AMPLITUDE * 0.002);
  EXPECT_NEAR(right.amplitude, AMPLITUDE / 2, AMPLITUDE * 0.002);
  // 16-bit rounding alone is about -95 dB at this level.
  EXPECT_LT(left.residual_db, -85.0) << rate.hz();
  EXPECT_LT(right.residual_db, -80.0) << rate.hz();
}

TEST_P(ResamplerRate, TheSameInputGivesTheSameBytes) {
  const FrameRate rate = GetParam();
  const std::vector<int16_t> in = sine(rate, rate.whole_hz() / 2);
  std::vector<int16_t> a, b;
  Resampler ra, rb;
  run_in_pieces(ra, in, rate, &a);
  ra.flush(a);
  ASSERT_TRUE(rb.process(in.data(), in.size() / 2, rate, b));
  rb.flush(b);
  EXPECT_EQ(a, b);
}

// The level of frequency hz in one channel over [begin, end) output frames, in dB relative to
// amplitude: a Hann-windowed DFT, whose leakage from a tone kilohertz away is far below 16 bits.
double level_db(const std::vector<int16_t>& out, size_t channel, size_t begin, size_t end, double hz,
                double amplitude) {
  double re = 0, im = 0, weights = 0;
  const double n = static_cast<double>(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - begin) / n);
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / OUTPUT_RATE_HZ;
    re += w * out[2 * i + channel] * std::cos(phase);
    im += w * out[2 * i + channel] * std::sin(phase);
    weights += w;
  }
  return 20 * std::log10(2 * std::hypot(re, im) / weights / amplitude);
}

// Where upsampling's images of a tone land in the output: k * rate -/+ tone, folded into 0 .. 22050 Hz.
std::vector<double> image_frequencies(double rate_hz, double tone_hz) {
  std::vector<double> images;
  for (int k = 1; k <= 2; ++k) {
    for (double f : {k * rate_hz - tone_hz, k * rate_hz + tone_hz}) {
      f = std::fmod(f, double(OUTPUT_RATE_HZ));
      if (f > OUTPUT_RATE_HZ / 2.0) f = OUTPUT_RATE_HZ - f;
      if (std::abs(f - tone_hz) > 200) images.push_back(f);
    }
  }
  return images;
}

struct Quality {
  double residual_db;  // of a tone fit, left channel
  double image_db;     // the loudest image
};

Quality quality_of(ResampleFilter filter, FrameRate rate, double tone_hz) {
  Resampler r(OUTPUT_RATE_HZ, filter);
  std::vector<int16_t> out;
  run_in_pieces(r, sine(rate, rate.whole_hz() * 4, 0, 0.0, tone_hz), rate, &out);
  r.flush(out);
  const size_t begin = 4096, end = out.size() / 2 - 4096;
  Quality q{fit_tone(out, 0, begin, end, tone_hz).residual_db, -400};
  for (double f : image_frequencies(rate.hz(), tone_hz)) q.image_db = std::max(q.image_db, level_db(out, 0, begin, end, f, AMPLITUDE));
  return q;
}

// The card's filter against libsoxr's 16-bit recipe (what the resampler used before it), on a
// 1 kHz tone and on one near the top of the passband (0.4 of the card's rate, off by a few hertz so
// that the input's rounding to 16 bits does not repeat every few frames and make tones of its own).
TEST_P(ResamplerRate, ThePolyphaseFilterIsAtLeastAsCleanAsTheLibrary) {
  const FrameRate rate = GetParam();
  for (const double tone_hz : {TONE_HZ, 0.4 * rate.hz() + 31.7}) {
    const Quality ours = quality_of(ResampleFilter::polyphase_where_it_serves, rate, tone_hz);
    const Quality library = quality_of(ResampleFilter::library, rate, tone_hz);
    std::printf("%.2f Hz, %.0f Hz tone: residual %.1f dB (libsoxr %.1f), images %.1f dB (libsoxr %.1f)\n", rate.hz(),
                tone_hz, ours.residual_db, library.residual_db, ours.image_db, library.image_db);
    EXPECT_LT(ours.residual_db, library.residual_db + 0.5) << rate.hz() << " Hz, tone " << tone_hz;
    EXPECT_LT(ours.image_db, std::max(library.image_db, -100.0)) << rate.hz() << " Hz, tone " << tone_hz;
  }
}

TEST(Resampler, PassesTheOutputRateThroughBitForBit) {
  std::vector<int16_t> in(2 * 5000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 7919 % 65536 - 32768);
  Resampler r;
  std::vector<int16_t> out;
  run_in_pieces(r, in, OUTPUT_RATE_HZ, &out);
  EXPECT_EQ(out, in);
  r.flush(out);
  EXPECT_EQ(out, in);
}

TEST(Resampler, AnImpulseComesOutAtItsOwnTime) {
  // No latency left in the output: what enters at input frame k leaves at k * 44100 / rate.
  const uint32_t rate = 30870;
  std::vector<int16_t> in(2 * rate, 0);
  const size_t k = 10290;  // one third of a second: output frame 14700 exactly
  in[2 * k] = in[2 * k + 1] = 30000;
  Resampler r;
  std::vector<int16_t> out;
  ASSERT_TRUE(r.process(in.data(), rate, rate, out));
  r.flush(out);
  size_t peak = 0;
  for (size_t i = 0; i < out.size() / 2; ++i)
    if (out[2 * i] > out[2 * peak]) peak = i;
  EXPECT_EQ(peak, 14700u);
}

TEST(Resampler, ARateChangeKeepsTheToneWithoutDipOrGap) {
  // Two voice counts, one after the other, the tone's phase running on across the change.
  struct Step {
    FrameRate rate;
    double seconds;
  };
  const Step steps[] = {{card_rate(20), 0.5}, {card_rate(32), 0.5}, {OUTPUT_RATE_HZ, 0.5}, {card_rate(17), 0.5},
                        {19293, 0.5}};
  Resampler r;
  std::vector<int16_t> out;
  double t = 0;
  double exact_out = 0;
  for (const Step& s : steps) {
    const size_t frames = static_cast<size_t>(s.seconds * s.rate.hz());
    const double phase = 2 * std::numbers::pi * TONE_HZ * t;
    run_in_pieces(r, sine(s.rate, frames, 0, phase), s.rate, &out);
    EXPECT_EQ(r.rate(), s.rate);
    t += static_cast<double>(frames) / s.rate.hz();
    exact_out += static_cast<double>(frames) * OUTPUT_RATE_HZ / s.rate.hz();
  }
  r.flush(out);
  // Rounded once over the whole run, not once per rate.
  EXPECT_EQ(out.size() / 2, static_cast<size_t>(std::llround(exact_out)));
  // The whole run, junctions included, is one tone: a dip to silence or a lost frame at a
  // change would leave an error of the tone's own size.
  const Fit f = fit_tone(out, 0, 2048, out.size() / 2 - 2048);
  EXPECT_NEAR(f.amplitude, AMPLITUDE, AMPLITUDE * 0.002);
  EXPECT_LT(f.max_error, AMPLITUDE * 0.03);
}

TEST(Resampler, DropsFramesOfRateZeroAndIgnoresEmptyCalls) {
  Resampler r;
  std::vector<int16_t> in(2 * 100, 1000), out;
  EXPECT_FALSE(r.process(in.data(), 100, 0, out));
  EXPECT_FALSE(r.process(in.data(), 100, FrameRate(617400, 0), out));
  EXPECT_TRUE(r.process(in.data(), 0, 0, out));
  r.flush(out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
