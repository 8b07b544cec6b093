/*
 * Puts UNI images through uni_convert_handle and judges the result by loading it, not by looking
 * at its bytes. One song holds the same ramp in five stored forms; its image is loaded as written
 * and again after conversion, and a recording driver supplies the sample bytes to compare. Success
 * and refusal alike must leave the count of memory blocks unchanged, and a successful conversion
 * must also put the current driver back.
 */
#include "loader/uni_convert.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/services.h"
#include "loader/pipeline.h"
#include "loader/song_builder.h"
#include "loader/uni_loader.h"
#include "loader/uni_writer.h"
#include "support/recording_driver.h"

namespace {

using test_support::recording;

// With 1500 values and a step of 27 the ramp runs from -20000 to 20473, so it has both signs and
// stays inside int16_t.
std::vector<int16_t> ramp(int n, int step) {
  std::vector<int16_t> w;
  for (int i = 0; i < n; ++i) w.push_back(static_cast<int16_t>(i * step - 20000));
  return w;
}

// The samples as the driver receives them when the image loads.
std::vector<test_support::SampleLoad> loads_of(const std::vector<uint8_t>& image) {
  // Installing the driver starts an empty recording. The result is returned as a copy, so it
  // outlives the next install and two loads can be compared.
  test_support::install_recording_driver();
  loader_register(&uni_loader);
  const int16_t file = file_open_memory(image.data(), static_cast<uint32_t>(image.size()));
  Module* m = module_load_handle(file);
  file_close(file);
  EXPECT_NE(m, nullptr);
  module_free(m);
  return recording.loads;
}

TEST(UniConvert, StoredFormsBecomePlainSignedDataThatLoadsTheSame) {
  SongBuilder song(1);
  const uint16_t ins = song.add_instrument("i");
  // Leaving SAMPLE_SIGNED out selects unsigned data: 0 is 8-bit unsigned and SAMPLE_16BIT alone is
  // 16-bit unsigned.
  const uint16_t forms[] = {SAMPLE_SIGNED, 0, SAMPLE_SIGNED | SAMPLE_DELTA, SAMPLE_16BIT | SAMPLE_SIGNED | SAMPLE_DELTA,
                            SAMPLE_16BIT};
  for (uint16_t flags : forms) {
    SampleSpec spec;
    spec.flags = flags;
    song.add_sample(ins, spec, ramp(1500, 27));
  }
  song.add_pattern(1);
  song.orders({0});
  Module* built = song.build();
  ASSERT_NE(built, nullptr);
  const std::vector<uint8_t> original = uni_encode(*built, song.sample_data());
  module_free(built);

  const std::vector<test_support::SampleLoad> expected = loads_of(original);
  ASSERT_EQ(expected.size(), std::size(forms));

  test_support::install_recording_driver();
  loader_register(&uni_loader);
  SoundDriver* const before = driver_state().current_driver;
  // Counted before the file is opened and compared after it is closed, so blocks held by the open
  // handle cannot blur the result.
  const uint32_t blocks = mem_blocks_in_use();
  const int16_t file = file_open_memory(original.data(), static_cast<uint32_t>(original.size()));
  std::vector<uint8_t> converted;
  ASSERT_TRUE(uni_convert_handle(file, &converted));
  file_close(file);
  EXPECT_EQ(driver_state().current_driver, before);
  EXPECT_EQ(mem_blocks_in_use(), blocks);
  EXPECT_TRUE(recording.loads.empty()) << "the capture stands in for the driver";

  const std::vector<test_support::SampleLoad> got = loads_of(converted);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].data, expected[i].data) << "sample " << i;
    EXPECT_EQ(got[i].flags & (SAMPLE_DELTA | SAMPLE_ADPCM4), 0) << i;
    EXPECT_TRUE(got[i].flags & SAMPLE_SIGNED) << i;
    EXPECT_EQ(got[i].flags & SAMPLE_16BIT, expected[i].flags & SAMPLE_16BIT) << i;
  }
}

TEST(UniConvert, ARefusedSongLeavesNothingBehind) {
  test_support::install_recording_driver();
  loader_register(&uni_loader);
  const uint8_t junk[100] = {'U', 'N', '0', '4'};  // the header cut short
  const uint32_t blocks = mem_blocks_in_use();
  const int16_t file = file_open_memory(junk, sizeof junk);
  std::vector<uint8_t> image;
  EXPECT_FALSE(uni_convert_handle(file, &image));
  file_close(file);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(mem_blocks_in_use(), blocks);
}

}  // namespace
