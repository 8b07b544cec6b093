// The fixture of the XM loader tests: every format registered, songs from the XM writer loaded
// through the pipeline with the recording driver, and readers of what a row holds.
// Used by: tests/loader/xm_*_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/track.h"
#include "player/player_state.h"
#include "support/load_fixture.h"
#include "support/xm_writer.h"

namespace xm_test {

using Bytes = std::vector<uint8_t>;
using Op = std::pair<int, int>;  // opcode, argument (ints, so that failures print numbers)
using test_support::XmEnvelope;
using test_support::XmInstrument;
using test_support::XmNote;
using test_support::XmPattern;
using test_support::XmSample;
using test_support::XmSong;

inline Op fx(uint8_t effect, uint8_t param) { return {effect_opcode(effect), param}; }
inline Op note_op(uint8_t note) { return {OPCODE_NOTE, note}; }
inline Op instrument_op(uint8_t index) { return {OPCODE_INSTRUMENT, index}; }

// The opcodes of one row of a pattern's track, in the order they stand.
inline std::vector<Op> row_ops(const Module& m, uint16_t pattern, uint8_t channel, uint16_t row) {
  std::vector<Op> ops;
  const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(pattern) * m.channel_count + channel];
  if (t >= m.track_count) return ops;
  const uint8_t* entry = track_find_row(m.tracks[t], row);
  if (!entry) return ops;
  row_open(entry);
  for (uint8_t op = row_read_byte(); op != 0; op = row_read_byte()) ops.emplace_back(op, row_read_byte());
  return ops;
}

// The report's notes as lines, " 3x" counts included.
inline std::vector<std::string> report_lines() {
  std::vector<std::string> lines;
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    char line[REPORT_TEXT_SIZE + 16];
    report_entry_line(r.entries[i], line, sizeof line);
    lines.emplace_back(line);
  }
  return lines;
}

inline bool reported(const std::string& text) {
  for (const std::string& line : report_lines()) {
    if (line.rfind(text, 0) == 0) return true;
  }
  return false;
}

// A looping 8-bit sample of n values.
inline XmSample tone(int n = 64, int8_t relative_note = 0, int8_t finetune = 0) {
  XmSample s;
  s.name = "tone";
  for (int i = 0; i < n; ++i) s.data.push_back((i * 16) % 256 - 128);
  s.loop = 1;
  s.loop_length = static_cast<uint32_t>(n);
  s.relative_note = relative_note;
  s.finetune = finetune;
  return s;
}

// One instrument with one looping sample, one pattern with the cells.
inline XmSong one_pattern_song(std::vector<XmNote> cells, uint16_t rows = 16, uint16_t channels = 2) {
  XmSong song;
  song.channels = channels;
  song.patterns = {XmPattern{.rows = rows, .cells = std::move(cells)}};
  song.instruments = {XmInstrument{.name = "ins", .samples = {tone()}}};
  return song;
}

class XmLoad : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
  }
  void TearDown() override {
    module_free(module_);
    module_ = nullptr;
    LoadTest::TearDown();
  }
  // Loads the song; the module stays until the next load or the test's end. The player forgets
  // the previous one first (its channels may still point into it).
  Module* load(const Bytes& file) {
    player_release_module(module_);
    module_free(module_);
    module_ = test_support::load_bytes(file);
    EXPECT_NE(module_, nullptr) << (error_state().last_error ? error_state().last_error : "");
    return module_;
  }
  Module* load(const XmSong& song) { return load(test_support::xm_write(song)); }
  // Loading must fail with the text, leaving no block and no driver sample behind.
  void expect_refused(const Bytes& file, const char* message) {
    module_free(module_);
    module_ = nullptr;
    Module* m = test_support::load_bytes(file);
    EXPECT_EQ(m, nullptr);
    module_free(m);
    ASSERT_NE(error_state().last_error, nullptr);
    EXPECT_STREQ(error_state().last_error, message);
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(test_support::samples_still_loaded(), 0);
  }

  Module* module_ = nullptr;
};

}  // namespace xm_test
