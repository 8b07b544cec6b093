/*
 * Checks the conversions between 16-bit samples and floats against values worked out by hand or by
 * plain arithmetic: rounding and clipping on the way down, exact values on the way up, and the
 * split of stereo frames into two channels.
 */
#include "host/sample_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Rounding as lrint (half to even) and clipping, in the vector part (the first 16) and the tail.
TEST(SampleConvert, FloatsRoundHalfToEvenAndClipLikeLrint) {
  // 32767.4 still rounds into range, while 32767.6 rounds to 32768 and has to clip; the last five
  // values repeat such cases for the tail.
  const std::vector<float> in = {0.5f,   1.5f,   2.5f,     -0.5f,    -1.5f,   -2.5f,  0.49f,   -0.51f,
                                 32767.4f, 32767.6f, 40000.0f, -32768.4f, -40000.0f, 1e9f, -1e9f, 123.5f,
                                 0.5f,   1.5f,   40000.0f, -40000.0f, -2.5f};
  std::vector<int16_t> out(in.size());
  audio::floats_to_int16(in.data(), in.size(), 1.0f, out.data());
  const std::vector<int16_t> expected = {0,     2,     2,     0,      -2,     -2,    0,      -1,
                                         32767, 32767, 32767, -32768, -32768, 32767, -32768, 124,
                                         0,     2,     32767, -32768, -2};
  EXPECT_EQ(out, expected);
  // The scale applies before rounding: libsoxr's floats in [-1, 1) become samples.
  const float unit[] = {0.25f, -1.0f, 0.999f, 0.0f, 0.5f, -0.5f, 1.0f, 0.125f, 0.0625f};
  int16_t scaled[9];
  // 0.999 * 32768 is 32735.232, so 32735; 1.0 gives 32768, one past the top, and clips to 32767.
  audio::floats_to_int16(unit, 9, 32768.0f, scaled);
  const int16_t scaled_expected[] = {8192, -32768, 32735, 0, 16384, -16384, 32767, 4096, 2048};
  EXPECT_EQ(std::vector<int16_t>(scaled, scaled + 9), std::vector<int16_t>(scaled_expected, scaled_expected + 9));
}

TEST(SampleConvert, SamplesBecomeExactFloatsAndChannelsSplit) {
  std::vector<int16_t> frames;
  // The channels start at opposite ends and step differently, so swapping them would show.
  for (int i = 0; i < 11; ++i) frames.insert(frames.end(), {static_cast<int16_t>(-32768 + i), static_cast<int16_t>(32767 - 3 * i)});
  std::vector<float> floats(frames.size());
  audio::int16_to_floats(frames.data(), frames.size(), 1.0f / 32768, floats.data());
  // Equality can be exact: a float's 24-bit significand holds any 16-bit sample, and dividing by a
  // power of two loses nothing.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(floats[i], static_cast<float>(frames[i]) / 32768.0f) << i;
  std::vector<float> left(11), right(11);
  audio::deinterleave_to_float(frames.data(), 11, left.data(), right.data());
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(left[i], frames[2 * i]) << i;
    EXPECT_EQ(right[i], frames[2 * i + 1]) << i;
  }
}

}  // namespace
