#include "host/polyphase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <vector>

namespace {

using audio::PolyphaseCursor;
using audio::PolyphaseKernel;
using audio::PolyphaseTable;

// Noise at full scale with a loud low tone under it: every tap and the clipping get exercised.
std::vector<float> channel(size_t frames, uint32_t seed) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<float>(static_cast<int32_t>(seed >> 16) % 32768) + ((i / 40) % 2 ? 20000.0f : -20000.0f);
  }
  return v;
}

std::vector<int16_t> run(PolyphaseKernel kernel, const PolyphaseTable& table, const std::vector<float>& left,
                         const std::vector<float>& right) {
  std::vector<int16_t> out(2 * left.size() * audio::POLYPHASE_MAX_RATIO);
  PolyphaseCursor cursor;
  const size_t made = audio::polyphase_run(kernel, table, cursor, left.data(), right.data(), left.size(), out.data());
  out.resize(2 * made);
  return out;
}

// The vector kernels add the taps in another order than the reference loop: a sample may round
// the other way, never further off. Rates with their own row per phase and with interpolated rows.
TEST(Polyphase, TheVectorKernelsGiveTheReferenceLoopsSamplesToOneStep) {
  const std::vector<float> left = channel(5000, 1), right = channel(5000, 2);
  for (const uint32_t rate : {41160u, 30870u, 22050u, 19293u}) {
    const PolyphaseTable table = audio::polyphase_table(rate, 44100);
    EXPECT_EQ(table.interpolated, rate == 19293u) << rate;
    const std::vector<int16_t> reference = run(PolyphaseKernel::reference, table, left, right);
    ASSERT_GT(reference.size(), 2 * 5000u) << rate;
    for (const PolyphaseKernel kernel : {PolyphaseKernel::sse2, PolyphaseKernel::avx2}) {
      if (!audio::polyphase_kernel_supported(kernel)) continue;
      const std::vector<int16_t> vector = run(kernel, table, left, right);
      ASSERT_EQ(vector.size(), reference.size()) << rate;
      size_t differing = 0;
      for (size_t i = 0; i < vector.size(); ++i) {
        ASSERT_LE(std::abs(vector[i] - reference[i]), 1) << rate << " Hz, sample " << i;
        differing += vector[i] != reference[i];
      }
      EXPECT_LT(differing, vector.size() / 100) << rate;
    }
  }
}

// The card's exact rate, 617400 / voices Hz, is voices / 14 of 44100 Hz and 80 voices / 1029 of
// 48000 Hz: every voice count from 15 to 32 gets a row of taps per phase at both, none blended.
TEST(Polyphase, EveryVoiceCountOfTheCardHasARowPerPhase) {
  for (uint32_t voices = 15; voices <= 32; ++voices) {
    const machine::FrameRate rate(617400, voices);
    const PolyphaseTable to_44100 = audio::polyphase_table(rate, 44100);
    EXPECT_FALSE(to_44100.interpolated) << voices;
    EXPECT_EQ(to_44100.phases, voices / std::gcd(voices, 14u)) << voices;
    EXPECT_EQ(to_44100.row_step, 14 / std::gcd(voices, 14u)) << voices;
    const PolyphaseTable to_48000 = audio::polyphase_table(rate, 48000);
    EXPECT_FALSE(to_48000.interpolated) << voices;
    EXPECT_EQ(to_48000.phases, 80 * voices / std::gcd(80 * voices, 1029u)) << voices;
  }
}

// A stream's samples do not depend on how its input is cut into calls: every kernel sums a frame
// the same way whether it takes the frame with its phase over whole rounds, on its own or in a
// pair. Rates with rounds of 15 frames (no pairs), 16 (mostly pairs) and 31, and a blended one.
TEST(Polyphase, AStreamGivesTheSameSamplesHoweverItsInputIsCut) {
  const std::vector<float> left = channel(20000, 3), right = channel(20000, 4);
  std::vector<int16_t> in(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    in[2 * i] = static_cast<int16_t>(std::clamp(left[i], -32768.0f, 32767.0f));
    in[2 * i + 1] = static_cast<int16_t>(std::clamp(right[i], -32768.0f, 32767.0f));
  }
  for (const machine::FrameRate rate : {machine::FrameRate(617400, 15), machine::FrameRate(617400, 32),
                                        machine::FrameRate(617400, 31), machine::FrameRate(19293)}) {
    for (const PolyphaseKernel kernel : {PolyphaseKernel::reference, PolyphaseKernel::sse2, PolyphaseKernel::avx2}) {
      if (!audio::polyphase_kernel_supported(kernel)) continue;
      audio::PolyphaseStream whole(rate, 44100, kernel), pieces(rate, 44100, kernel);
      std::vector<int16_t> a, b;
      whole.process(in.data(), left.size(), a);
      for (size_t done = 0, piece = 1; done < left.size(); done += piece, piece = piece * 5 % 97 + 1) {
        pieces.process(in.data() + 2 * done, std::min(piece, left.size() - done), b);
      }
      ASSERT_GT(a.size(), 2 * left.size());
      EXPECT_EQ(a, b) << rate.hz() << " Hz, kernel " << static_cast<int>(kernel);
    }
  }
}

// Only upsampling by up to 16 is the filter's; the rest is libsoxr's.
TEST(Polyphase, ServesUpsamplingOnly) {
  EXPECT_TRUE(audio::polyphase_serves(19293, 44100));
  EXPECT_TRUE(audio::polyphase_serves(41160, 48000));
  EXPECT_FALSE(audio::polyphase_serves(44100, 44100));
  EXPECT_FALSE(audio::polyphase_serves(44100, 22050));
  EXPECT_FALSE(audio::polyphase_serves(0, 44100));
  EXPECT_FALSE(audio::polyphase_serves(8000, 192000));
}

// The taps of all phases together are the filter sampled at 1 / phases of an input frame: its
// response is flat through the passband and far down from the stopband on.
TEST(Polyphase, TheTapsHoldTheDesignsPassbandAndStopband) {
  const PolyphaseTable table = audio::polyphase_table(41160, 44100);  // 15 phases of their own
  ASSERT_FALSE(table.interpolated);
  const auto response_db = [&](double f) {  // f in cycles per input frame
    double re = 0, im = 0;
    for (uint32_t p = 0; p < table.phases; ++p) {
      for (uint32_t k = 0; k < audio::POLYPHASE_TAPS; ++k) {
        const double t = static_cast<double>(p) / table.phases + (audio::POLYPHASE_TAPS / 2 - 1) - k;
        const double tap = table.rows[p * table.stride + k];
        re += tap * std::cos(2 * std::numbers::pi * f * t);
        im += tap * std::sin(2 * std::numbers::pi * f * t);
      }
    }
    return 20 * std::log10(std::hypot(re, im) / table.phases);
  };
  for (double f = 0; f <= audio::POLYPHASE_PASSBAND; f += 0.01) EXPECT_NEAR(response_db(f), 0.0, 0.001) << f;
  for (double f = audio::POLYPHASE_STOPBAND; f < 2.0; f += 0.0137) EXPECT_LT(response_db(f), -95.0) << f;
  EXPECT_NEAR(audio::polyphase_stopband_db(), 98.4, 0.1);
}

}  // namespace
