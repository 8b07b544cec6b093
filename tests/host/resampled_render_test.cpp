// Offline rendering of songs with more channels than the card runs at 44100 Hz: its output then
// passes the resampler on the way to the sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/sink.h"
#include "frontend/audio_analysis.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "gus/gus_voice.h"
#include "host/offline_render.h"
#include "support/capture_sink.h"

namespace {

using test_support::CaptureSink;

constexpr double SECONDS = 2.0;

// One long sine note on the first of `channels` channels, rendered for SECONDS.
std::vector<int16_t> render_channels(uint8_t channels, const std::string& dir) {
  SongBuilder song(channels);
  song.speed(6).tempo(125);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(64);
  song.cell(p, 0, 0).note(48).instrument(0);
  song.orders({0});
  const std::string path = dir + "/song" + std::to_string(channels) + ".uni";
  write_song(song, path);
  RenderOptions options;
  options.song_path = path;
  options.frames = static_cast<uint64_t>(SECONDS * audio::OUTPUT_RATE_HZ);
  std::vector<int16_t> frames;
  const std::string failure =
      render_song(options, [&](std::string*) { return std::make_unique<CaptureSink>(&frames); }).error;
  EXPECT_EQ(failure, "") << int{channels};
  return frames;
}

// The tone the card plays for note 48 (8363 Hz) with `channels` voices running: the driver rounds
// the voice's step to 9 fraction bits of the card's rate, and the wave repeats every 32 samples.
double card_tone_hz(uint8_t channels) {
  const uint32_t rate = GUS_PLAYBACK_RATE[channels];
  const uint32_t fc = (8363 * 512 + rate / 2) / rate;
  return fc / 512.0 * rate / 32.0;
}

Wav as_wav(const std::vector<int16_t>& frames) {
  Wav wav;
  wav.rate_hz = audio::OUTPUT_RATE_HZ;
  for (size_t i = 0; i + 1 < frames.size(); i += 2) {
    wav.left.push_back(frames[i]);
    wav.right.push_back(frames[i + 1]);
  }
  return wav;
}

TEST(ResampledRender, MoreThanFourteenChannelsKeepPitchLevelAndLengthAndRepeatByteForByte) {
  setenv("ULTRASND", "220,1,1,5,5", 1);
  const std::string dir = make_temp_dir("resampled-render");
  // 14 channels: the card's own 44100 Hz; 20 and 32: 30870 and 19293 Hz, resampled.
  const std::vector<int16_t> reference = render_channels(14, dir);
  ASSERT_EQ(reference.size(), 2 * SECONDS * audio::OUTPUT_RATE_HZ);
  const Wav ref = as_wav(reference);
  const double start = onsets(ref, 2000, 200).at(0);
  EXPECT_NEAR(pitch_hz(ref, start + 0.2, SECONDS - 0.1) / card_tone_hz(14), 1.0, 0.0003);
  const double ref_level = rms(ref.left, ref.rate_hz, start + 0.2, SECONDS - 0.1);
  for (const uint8_t channels : {20, 32}) {
    const std::vector<int16_t> frames = render_channels(channels, dir);
    ASSERT_EQ(frames.size(), reference.size()) << int{channels};
    const Wav wav = as_wav(frames);
    // The same tone at 44100 Hz as the card made at its own rate: a wrong ratio or a lost
    // stretch of frames would move it.
    EXPECT_NEAR(pitch_hz(wav, start + 0.2, SECONDS - 0.1) / card_tone_hz(channels), 1.0, 0.0003) << int{channels};
    EXPECT_NEAR(rms(wav.left, wav.rate_hz, start + 0.2, SECONDS - 0.1) / ref_level, 1.0, 0.02) << int{channels};
    EXPECT_EQ(frames, render_channels(channels, dir)) << int{channels} << " channels: a second render differs";
  }
  unsetenv("ULTRASND");
}

}  // namespace
