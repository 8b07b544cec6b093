// How long MODs with pattern loops last once through: the dry run (tonvek-play --info) and the
// render (tonvek-render, the C interface) against each other and against openmpt123 0.6.9
// (libopenmpt 0.6.9+r18817), whose "Duration" is written beside each case.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frontend/run_program.h"
#include "host/engine.h"
#include "host/offline_render.h"
#include "machine/machine.h"
#include "support/capture_sink.h"
#include "support/mod_writer.h"

namespace {

struct Loop {
  uint8_t row;
  uint8_t channel;
  const char* effect;  // "E60" marks the start, "E6y" loops back y times
};

struct LoopCase {
  const char* name;
  std::vector<Loop> loops;
  double openmpt_seconds;
  SongEnd end;
  double seconds;  // what this player gives, from the first row to the row where it finds the end
};

// Speed 6 at 125 BPM: 0.12 s a row; the song is one 64-row pattern with a note on row 0.
constexpr double ROW_SECONDS = 0.12;
// The two start-up ticks before the first row.
constexpr double START_UP_SECONDS = 2 * 0.02;
// The dry run counts those and the tick that finds the end.
constexpr double DRY_RUN_EXTRA_SECONDS = START_UP_SECONDS + 0.02;

const LoopCase LOOP_CASES[] = {
    {"in one channel", {{0, 0, "E60"}, {63, 0, "E63"}}, 30.720, SongEnd::ORDER_LIST_DONE, 4 * 64 * ROW_SECONDS},
    {"in two channels, one after the other",
     {{0, 0, "E60"}, {31, 0, "E61"}, {32, 1, "E60"}, {63, 1, "E61"}},
     15.359, SongEnd::ORDER_LIST_DONE, 2 * 64 * ROW_SECONDS},
    {"in all four channels, one after the other",
     {{0, 0, "E60"}, {15, 0, "E61"}, {16, 1, "E60"}, {31, 1, "E61"},
      {32, 2, "E60"}, {47, 2, "E61"}, {48, 3, "E60"}, {63, 3, "E62"}},
     17.279, SongEnd::ORDER_LIST_DONE, (2 * 48 + 3 * 16) * ROW_SECONDS},
    // The inner start moves the one start: rows 16-31 twice, then 16-63 loop for good (E62 finds the
    // count E61 left); both players stop where that repeats.
    {"nested in one channel",
     {{0, 0, "E60"}, {16, 0, "E60"}, {31, 0, "E61"}, {63, 0, "E62"}},
     11.519, SongEnd::LOOPED, (64 + 16 + 15) * ROW_SECONDS},
    // ProTracker keeps a loop per channel: each channel counts its own three, so the section
    // plays four times.
    {"the same loop in two channels", {{0, 0, "E60"}, {63, 0, "E63"}, {0, 1, "E60"}, {63, 1, "E63"}},
     30.720, SongEnd::ORDER_LIST_DONE, 4 * 64 * ROW_SECONDS},
    {"the same loop in all four channels",
     {{0, 0, "E60"}, {63, 0, "E63"}, {0, 1, "E60"}, {63, 1, "E63"},
      {0, 2, "E60"}, {63, 2, "E63"}, {0, 3, "E60"}, {63, 3, "E63"}},
     30.720, SongEnd::ORDER_LIST_DONE, 4 * 64 * ROW_SECONDS},
};

std::vector<uint8_t> loop_song(const LoopCase& c) {
  test_support::ModSong song;
  song.samples = {{"saw", test_support::mod_wave(2000, 8), 0, 64, 0, 1000, -1, false}};
  song.orders = {0};
  song.add_pattern();
  song.cell(0, 0, 0, "C-2 01 000");
  for (const Loop& l : c.loops) {
    const std::string text = std::string(l.row == 0 && l.channel == 0 ? "C-2 01 " : "--- 00 ") + l.effect;
    song.cell(0, l.row, l.channel, text.c_str());
  }
  return test_support::mod_write(song);
}

TEST(PatternLoopLength, TheDryRunAndTheRenderLastWhatOpenmptSays) {
  const std::string dir = make_temp_dir("pattern-loop-length");
  for (const LoopCase& c : LOOP_CASES) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = loop_song(c);
    const std::string path = dir + "/loop.mod";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    double measured = 0;
    {
      audio::NullSink sink;
      host::Engine engine(audio::CardSettings{}, sink, audio::Pacing::offline);
      host::SongOptions options;
      options.measure = true;
      std::string error;
      ASSERT_TRUE(engine.open_song(path, options, &error)) << error;
      const DryRun* length = engine.song_length();
      ASSERT_NE(length, nullptr);
      EXPECT_EQ(length->end, c.end);
      measured = static_cast<double>(length->pit_ticks) / machine::PIT_INPUT_HZ;
      engine.close_song();
    }
    EXPECT_NEAR(measured, c.seconds + DRY_RUN_EXTRA_SECONDS, 0.005);  // the PIT period is whole ticks
    EXPECT_NEAR(measured, c.openmpt_seconds, 0.1 + START_UP_SECONDS);

    RenderOptions render;
    render.song_path = path;
    std::vector<int16_t> frames;
    const RenderResult result =
        render_song(render, [&](std::string*) { return std::make_unique<test_support::CaptureSink>(&frames); });
    ASSERT_EQ(result.error, "");
    EXPECT_FALSE(result.capped);
    const double rendered = static_cast<double>(frames.size() / 2) / audio::OUTPUT_RATE_HZ - RENDER_TAIL_SECONDS;
    // The dry run counts from the slot's start, the render from the first tick: a tick apart.
    EXPECT_NEAR(rendered, measured, 0.03);
  }
}

}  // namespace
