/*
 * Exercises the load report, a global list of what a loader dropped or mended, and the stereo
 * width option applied while a module loads. The first two tests clear the list, feed it notes and
 * read back entries, repeat counts and the number lost. The last one builds a song, encodes it as
 * UNI and loads it again, then checks the pans and the names the load left in the report.
 */
#include "loader/loader_state.h"
#include "loader/load_report.h"

#include <gtest/gtest.h>

#include <string>

#include "loader/pipeline.h"
#include "loader/song_builder.h"
#include "loader/uni_loader.h"
#include "loader/uni_writer.h"
#include "base/services.h"
#include "support/recording_driver.h"

namespace {

std::string line(uint16_t i) {
  // The 16 extra bytes hold the count, such as " 24x", behind a text of full length.
  char out[REPORT_TEXT_SIZE + 16];
  report_entry_line(load_report().entries[i], out, sizeof out);
  return out;
}

TEST(LoadReport, CountsRepeatsAndKeepsTheOrderOfFirstSight) {
  report_reset();
  report_note("effect %cxx (%s) dropped", 'G', "global volume");
  report_note("sample %d cut short", 7);
  for (int i = 0; i < 22; ++i) report_note("effect %cxx (%s) dropped", 'G', "global volume");
  // A text formatted, fixed or passed whole is the same note.
  report_note("%s", "effect Gxx (global volume) dropped");
  report_note("invalid notes dropped");
  report_note("%s", "invalid notes dropped");
  ASSERT_EQ(load_report().entry_count, 3);
  // One first sight, 22 repeats from the loop and the ready-made text make 24; a note seen once
  // gets no count.
  EXPECT_EQ(line(0), "effect Gxx (global volume) dropped 24x");
  EXPECT_EQ(line(1), "sample 7 cut short");
  EXPECT_EQ(line(2), "invalid notes dropped 2x");
}

TEST(LoadReport, NotesBeyondItsRoomAreCountedNotWritten) {
  report_reset();
  for (int i = 0; i < REPORT_MAX_ENTRIES + 5; ++i) report_note("note %d", i);
  EXPECT_EQ(load_report().entry_count, REPORT_MAX_ENTRIES);
  EXPECT_EQ(load_report().entries_lost, 5u);
  // A text longer than the room is cut, never overrun.
  report_reset();
  report_note("%s", std::string(400, 'x').c_str());
  EXPECT_EQ(line(0), std::string(REPORT_TEXT_SIZE - 1, 'x'));
  // Told apart by what is kept of it: the same cut text counts again.
  report_note("%s", (std::string(400, 'x') + "y").c_str());
  EXPECT_EQ(load_report().entry_count, 1);
  EXPECT_EQ(load_report().entries[0].count, 2u);
}

TEST(LoadReport, StereoWidthNarrowsEveryChannelPanAroundTheCentre) {
  struct Case {
    uint8_t percent;
    // Distances from 128 are scaled: at 50 percent, 0 becomes 128 - 64 = 64 and 255 becomes 128 +
    // 63 = 191, half of 127 being rounded down.
    uint8_t left, right;  // channel 0 at 0, channel 1 at 255
  } cases[] = {{100, 0, 255}, {50, 64, 191}, {0, 128, 128}};
  for (const Case& c : cases) {
    SongBuilder song(2);
    song.add_pattern(1);
    song.orders({0});
    song.channel_pan(0, 0).channel_pan(1, 255);
    song.title("Narrow").format_name("Tonvek song builder");
    Module* built = song.build();
    ASSERT_NE(built, nullptr);
    const std::vector<uint8_t> image = uni_encode(*built, song.sample_data());
    module_free(built);

    test_support::install_recording_driver();
    loader_register(&uni_loader);
    loader_state().load_options.stereo_percent = c.percent;
    const int16_t file = file_open_memory(image.data(), static_cast<uint32_t>(image.size()));
    Module* m = module_load_handle(file);
    file_close(file);
    // The options are global and a failed ASSERT leaves the test at once, so they are put back
    // before the first check.
    loader_state().load_options = LoadOptions{};
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->channel_pan[0], c.left) << int(c.percent);
    EXPECT_EQ(m->channel_pan[1], c.right) << int(c.percent);
    EXPECT_STREQ(load_report().loader_name, uni_loader.name);
    EXPECT_STREQ(load_report().tracker, "Tonvek song builder");
    module_free(m);
  }
}

}  // namespace
