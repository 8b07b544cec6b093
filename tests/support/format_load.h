// What the loader tests of the PC formats (ULT, PTM, FAR) share: the opcodes a row should hold,
// the count of a load report line, a fixture that loads songs and frees them, and the song's
// once-through length as the dry run measures it.
// Used by: tests/loader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/formats.h"
#include "loader/load_report.h"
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

// The opcodes and arguments of one row of one channel (empty when the row holds nothing).
inline Bytes row_opcodes(const Module& m, uint16_t pattern, uint8_t channel, uint16_t row) {
  const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(pattern) * m.channel_count + channel];
  if (t >= m.track_count) return {};
  const uint8_t* entry = track_find_row(m.tracks[t], row);
  if (!entry) return {};
  const uint8_t length = row_open(entry);
  return Bytes(entry + 1, entry + length);
}

// How often the last load noted text; 0 when it did not.
inline uint32_t report_count(const std::string& text) {
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    if (text == r.entries[i].text) return r.entries[i].count;
  }
  return 0;
}

// The song's once-through length in seconds, from its start on a fresh player.
inline double once_through_seconds(Module* m) {
  player_state() = PlayerState{};
  const DryRun run = song_dry_run(m, 600ull * 1193181);
  EXPECT_NE(run.end, SongEnd::CAPPED);
  return run.pit_ticks / 1193181.0;
}

// Every format registered; the modules a test loads are freed after it.
class FormatLoad : public LoadTest {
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
  void free_modules() {
    for (Module* m : modules_) module_free(m);
    modules_.clear();
    install_recording_driver();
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
  std::vector<Module*> modules_;
};

}  // namespace test_support
