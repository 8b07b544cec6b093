/*
 * Builds test songs around a looped sine and writes them to disk, with failures reported through
 * gtest.
 */
#include "frontend/test_songs.h"

#include <gtest/gtest.h>

#include <cmath>

#include "loader/uni_writer.h"

std::vector<int16_t> sine_cycle(int16_t amplitude) {
  std::vector<int16_t> wave(32);
  for (size_t i = 0; i < wave.size(); ++i) {
    // With amplitude 24000, sample 8 is 24000 and sample 24 is -24000; sample 32 would equal
    // sample 0, so the loop joins smoothly.
    wave[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / 32)));
  }
  return wave;
}

uint16_t add_sine_instrument(SongBuilder& song, uint16_t flags) {
  const uint16_t index = song.add_instrument("sine");
  SampleSpec spec;
  spec.name = "sine";
  spec.flags = static_cast<uint16_t>(flags | SAMPLE_LOOP);
  spec.loop_start = 0;
  spec.loop_end = 32;
  song.add_sample(index, spec, sine_cycle());
  return index;
}

void write_song(SongBuilder& song, const std::string& path) {
  Module* module = song.build();
  ASSERT_NE(module, nullptr);
  const bool written = uni_write_file(path, *module, song.sample_data());
  // Freed before the check, because a failing ASSERT_TRUE returns at once.
  module_free(module);
  ASSERT_TRUE(written) << path;
}
