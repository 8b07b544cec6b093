// What a format loader's tests share: the opcodes of one row as the loader wrote them, the count
// of a load report line, and a fixture that loads songs through every registered format and
// frees them after the test.
// Used by: the loader tests of the PC formats (ULT, PTM, FAR, GDM, DSM, AMF).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/module.h"
#include "loader/track.h"
#include "player/player_state.h"
#include "player/song_walk.h"
#include "support/load_fixture.h"

namespace test_support {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes op(uint8_t effect, uint8_t parameter) { return {effect_opcode(effect), parameter}; }
inline Bytes ext(uint8_t command, uint8_t value) { return op(EFFECT_EXTENDED, extended_param(command, value)); }
inline Bytes note(uint8_t n) { return {OPCODE_NOTE, n}; }
inline Bytes instrument(uint8_t index) { return {OPCODE_INSTRUMENT, index}; }

// The opcodes of the row entry that covers row on the channel's track of the pattern; none
// when the track ends before it.
inline Bytes row_opcodes(const Module& m, uint16_t pattern, uint8_t channel, uint16_t row) {
  const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(pattern) * m.channel_count + channel];
  if (t >= m.track_count) return {};
  const uint8_t* entry = track_find_row(m.tracks[t], row);
  if (!entry) return {};
  const uint8_t length = row_open(entry);
  return Bytes(entry + 1, entry + length);
}

// How often the last load noted text; 0 when it never did.
inline uint32_t report_count(const std::string& text) {
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    if (text == r.entries[i].text) return r.entries[i].count;
  }
  return 0;
}

// The song's once-through length in seconds, from its start on a fresh player, as the dry run of
// the song walk measures it.
inline double once_through_seconds(Module* m) {
  player_state() = PlayerState{};
  constexpr uint64_t PIT_HZ = 1193181;
  const DryRun run = song_dry_run(m, 600 * PIT_HZ);
  EXPECT_NE(run.end, SongEnd::CAPPED);
  return static_cast<double>(run.pit_ticks) / PIT_HZ;
}

// A file a loader must refuse, with the fixed text and the detail it gives.
struct Refusal {
  const char* name;
  Bytes file;
  const char* error;
  std::string detail;
};

// Loads through every registered format; the modules loaded are freed when the test ends.
class FormatLoadTest : public LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
  }
  void TearDown() override {
    free_modules();
    LoadTest::TearDown();
  }
  Module* load(const Bytes& bytes) {
    Module* m = load_bytes(bytes);
    if (m) modules_.push_back(m);
    return m;
  }
  // Each file is refused with its text and detail, and leaves no memory block behind.
  void expect_refusals(const std::vector<Refusal>& refusals) {
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(load(r.file), nullptr);
      EXPECT_STREQ(error_state().last_error, r.error);
      EXPECT_EQ(error_detail(), r.detail);
      EXPECT_EQ(blocks_leaked(), 0u);
    }
  }
  // The song loads and plays once through in seconds (within 0.1 s: the player starts a few
  // ticks after the timer does).
  void expect_once_through_seconds(const Bytes& file, double seconds) {
    Module* m = load(file);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_NEAR(once_through_seconds(m), seconds, 0.1);
  }
  // Each file's once-through length within the tolerance of openmpt123's (--info on the file).
  struct SongLength {
    const char* name;
    Bytes file;
    double openmpt_seconds;
    double tolerance = 0.1;
  };
  void expect_lengths(const std::vector<SongLength>& lengths) {
    for (const SongLength& l : lengths) {
      Module* m = load(l.file);
      ASSERT_NE(m, nullptr) << l.name;
      EXPECT_NEAR(once_through_seconds(m), l.openmpt_seconds, l.tolerance) << l.name;
      free_modules();
    }
  }
  void free_modules() {
    for (Module* m : modules_) module_free(m);
    modules_.clear();
    install_recording_driver();
  }
  std::vector<Module*> modules_;
};

// The songs a format's sweeps take: a rich one; the one its conversion to UNI must play alike
// (the rich one, or it without what a UNI file cannot hold); and how many ticks to compare.
struct SweepSongs {
  Bytes (*rich)();
  Bytes (*convertible)();
  uint32_t ticks;
};

// The sweeps every loader passes: each cut of the rich file loads or is refused cleanly, each
// allocation failing leaves nothing behind, and the convertible song converted to UNI plays the
// trace it plays. A format's tests instantiate it with its songs:
//   INSTANTIATE_TEST_SUITE_P(Gdm, FormatSweeps, testing::Values(SweepSongs{&rich_file, &rich_file, 1500}));
class FormatSweeps : public FormatLoadTest, public testing::WithParamInterface<SweepSongs> {};

}  // namespace test_support
