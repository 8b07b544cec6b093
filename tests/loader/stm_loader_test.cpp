/*
 * Writes Scream Tracker 2 songs as file images, loads them and compares the module, the load
 * report and the driver's recorded sample loads with expected values. An StmSong goes through
 * stm_write to bytes and then through the fixture's load; row_opcodes reads a cell back as
 * opcodes. Loops over songs that load call free_modules before the next one. The refusal tests
 * check the error text and detail instead, and the end of the file runs whole songs through the
 * shared sweeps and the length comparison.
 */
#include "loader/stm_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/stm_format.h"
#include "loader/track.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/song_walk.h"
#include "support/format_load_test.h"
#include "support/load_fixture.h"
#include "support/stm_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::operator+;
using test_support::op;
using test_support::note;
using test_support::instrument;
using test_support::row_opcodes;
using test_support::report_count;
using test_support::load_bytes;
using test_support::recording;
using test_support::StmPattern;
using test_support::StmSample;
using test_support::StmSong;
using test_support::stm_note;
using test_support::stm_write;

// One past the loudest volume, 64. A cell holding it gives no set-volume opcode, so a command can
// be tested alone.
constexpr uint8_t NO_VOLUME = 65;

const Bytes NONE = {};

Bytes square_bytes(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i / 16) % 2 ? 80 : -80);
  // Half-waves of 16 samples, -80 first: a whole wave takes 32 bytes, and 1024 bytes hold 32 of
  // them without a break at the loop.
  return b;
}

// Loops from 0 to 1024, its whole length, at volume 64 and 8363 Hz. The last field is a data
// pointer to force into the record; left empty, the writer's own placement stands.
StmSample looped_square() { return StmSample{"square.smp", square_bytes(1024), {}, 0, 1024, 64, 8363, {}}; }

StmSong small_song(const StmPattern& pattern = StmPattern{}.at(0, 0, stm_note(2, 0), 1)) {
  StmSong song;
  song.samples = {looped_square()};
  song.patterns = {pattern};
  return song;
}

class StmLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  // Declaring load here hides the base's overloads, so the using line above is what lets this one
  // pass the written bytes on.
  Module* load(const StmSong& song) { return load(stm_write(song).bytes); }
};

TEST_F(StmLoad, TheHeaderGivesTrackerTempoAndGlobalVolume) {
  struct Case {
    const char* tracker;
    uint8_t minor, tempo, global_volume;
    const char* format_name;
    // The speed is the tempo byte's high digit, so 34h gives 3. The tempo is the tick rate times
    // 2.5: 47 Hz gives 117.5, rounded to 118, and 4 Hz would give 10, which is raised to 32.
    // Before 2.21 the digits are decimal, so 60 means speed 6 and low digit 0, the same as 60h
    // later.
    uint8_t speed, bpm, played_global_volume;
  } cases[] = {
      {"!Scream!", 21, 0x60, 48, "Scream Tracker 2.21", 6, 125, 48},
      {"!Scream!", 21, 0x00, 64, "Scream Tracker 2.21", 6, 125, 64},   // 0: the default 60h
      {"!Scream!", 21, 0x34, 64, "Scream Tracker 2.21", 3, 118, 64},   // 50 - (15 x 4) / 16 = 47 Hz
      {"BMOD2STM", 20, 60, 64, "STM 2.20 (BMOD2STM)", 6, 125, 64},     // decimal before 2.21: 60 is 60h
      {"!Scream!", 10, 60, 0x58, "Scream Tracker 2.10", 6, 125, 64},    // a placeholder before 2.11
      {"!Scream!", 21, 0x1F, 64, "Scream Tracker 2.21", 1, 32, 64},    // 50 - 50 x 15 / 16 = 4 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format_name);
    StmSong song = small_song();
    song.tracker = c.tracker;
    song.minor = c.minor;
    song.tempo = c.tempo;
    song.global_volume = c.global_volume;
    song.title = "Title";
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
    EXPECT_STREQ(load_report().loader_name, "STM");
    EXPECT_STREQ(m->format_name, c.format_name);
    EXPECT_STREQ(m->title, "Title");
    EXPECT_EQ(m->initial_speed, c.speed);
    EXPECT_EQ(m->initial_tempo, c.bpm);
    EXPECT_EQ(m->initial_global_volume, c.played_global_volume);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS);
    free_modules();
  }
  EXPECT_EQ(report_count("tempo byte 1Fh (4 Hz ticks) played at 32 BPM"), 1u) << "the last load's report";
}

TEST_F(StmLoad, CellsOfOneAndFourBytesBecomeNotesVolumesAndCuts) {
  StmPattern p;
  p.compact = true;
  // The note byte holds the octave in its high nibble and the semitone in its low one, and loads
  // as (octave + 2) x 12 + semitone: octave 2, semitone 0 gives 48, and octave 0, semitone 11
  // gives 35. FEh is a key off, FFh no note, and instrument 0 no instrument.
  p.at(0, 0, stm_note(2, 0), 1).at(0, 1, stm_note(0, 11), 1, 40).at(1, 0, 0xFE, 0).at(2, 2, 0xFF, 0, 64);
  p.at(3, 3, stm_note(1, 13), 1);
  // These two cells are stored as a single byte each. A reader that took four bytes for them would
  // misread what follows, which is why a full cell comes after them on row 6.
  p.cells.push_back({5, 0, 0, 0, 0, 0, 0, uint8_t{stm::CELL_CUT}});
  p.cells.push_back({5, 1, 0, 0, 0, 0, 0, uint8_t{stm::CELL_EMPTY_TOO}});
  p.at(6, 1, stm_note(3, 1), 2);
  StmSong song = small_song(p);
  song.samples.push_back(looped_square());
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  // The arguments are pattern, channel, row, whereas at() takes the row before the channel.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), note(35) + instrument(0) + op(EFFECT_SET_VOLUME, 40));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(KEY_OFF));
  EXPECT_EQ(row_opcodes(*m, 0, 2, 2), op(EFFECT_SET_VOLUME, 64));
  // Octave 1 with semitone 13 is no note, yet the instrument beside it is kept; just the note is
  // dropped and reported.
  EXPECT_EQ(row_opcodes(*m, 0, 3, 3), instrument(0));
  EXPECT_EQ(report_count("note byte 1Dh (semitone past B) dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 5), note(KEY_OFF));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 5), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 1, 6), note(61) + instrument(1)) << "the one-byte cells kept the stream in step";
}

TEST_F(StmLoad, CommandsMapOntoTheModelWithoutMemory) {
  struct Case {
    // A parameter of 0 does not recall an earlier one: speed and tone portamento with 0 leave no
    // opcode, while tremor keeps its 0. Speed 50h splits like the header's tempo byte, into speed
    // 5 and 125 BPM.
    uint8_t command, param;
    Bytes expected;
  } cases[] = {
      {1, 0x50, op(EFFECT_SET_SPEED, 5) + op(EFFECT_SET_TEMPO, 125)},
      {1, 0x00, NONE},
      {3, 0x12, op(EFFECT_PATTERN_BREAK, 0)},  // ST2 always breaks to row 0
      {4, 0x37, op(EFFECT_VOLUME_SLIDE, 0x07)},  // the low nibble wins
      {4, 0x30, op(EFFECT_VOLUME_SLIDE, 0x30)},
      {5, 0x04, op(EFFECT_PORTA_DOWN, 4)},
      {6, 0x04, op(EFFECT_PORTA_UP, 4)},
      {7, 0x20, op(EFFECT_TONE_PORTA, 0x20)},
      {7, 0x00, NONE},  // no memory: nothing to slide by
      {8, 0x46, op(EFFECT_VIBRATO, 0x46)},
      {9, 0x00, op(EFFECT_TREMOR, 0)},  // tremor works with 0
      {10, 0x37, op(EFFECT_ARPEGGIO, 0x37)},
      {12, 0x11, NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << char('A' + c.command - 1) << std::hex << int(c.param));
    Module* m = load(small_song(StmPattern{}.at(10, 1, 0xFF, 0, NO_VOLUME, c.command, c.param)));
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 1, 10), c.expected);
    free_modules();
  }
  load(small_song(StmPattern{}.at(10, 1, 0xFF, 0, NO_VOLUME, 12, 0x11)));
  EXPECT_EQ(report_count("effect L (does nothing in Scream Tracker 2) dropped"), 1u);
}

TEST_F(StmLoad, AJumpTakesEffectWhereThePatternEnds) {
  StmPattern p;
  // The jump on row 4 must not cut the pattern short, so it moves to row 20, where channel 3
  // breaks, and stays on its own channel 1. Pattern 1 has a jump on row 8 and no break, so there
  // it moves to row 63.
  p.at(4, 1, 0xFF, 0, NO_VOLUME, 2, 3).at(20, 3, 0xFF, 0, NO_VOLUME, 3, 0);
  StmSong song = small_song(p);
  song.patterns.push_back(StmPattern{}.at(8, 0, 0xFF, 0, NO_VOLUME, 2, 0));
  song.orders = {0, 1, 0, 1};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 0, 1, 4), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 1, 20), op(EFFECT_POSITION_JUMP, 3)) << "on the row of the break";
  EXPECT_EQ(row_opcodes(*m, 0, 3, 20), op(EFFECT_PATTERN_BREAK, 0));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 63), op(EFFECT_POSITION_JUMP, 0)) << "or on the last row";
}

TEST_F(StmLoad, SamplesLoadAtTheirPointersWithLoopsAndRates) {
  StmSong song = small_song();
  // A loop end of 900 in a sample of 600 bytes is brought back to 600. The others each bend one
  // rule: volume 0 loads with length 0, rate 0 becomes 8363, volume 70 is held at 64, and data
  // pointer 2, counted in 16-byte units, lands at 32, inside the header.
  StmSample fast{"fast.smp", square_bytes(600), {}, 100, 900, 50, 16726, {}};
  StmSample silent{"silent.smp", square_bytes(100), {}, 0, 0xFFFF, 0, 8363, {}};
  StmSample no_rate{"zero.smp", square_bytes(100), {}, 0, 0xFFFF, 70, 0, {}};
  StmSample in_header{"odd.smp", square_bytes(100), {}, 0, 0xFFFF, 64, 8363, uint16_t{2}};
  song.samples = {looped_square(), fast, silent, no_rate, in_header};
  const test_support::StmImage image = stm_write(song);
  Module* m = load(image.bytes);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  // The module has 31 instruments however few samples the song fills, so sample numbers in cells
  // map straight to instrument indices.
  ASSERT_EQ(m->instrument_count, 31);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_STREQ(m->instruments[0].name, "square.smp");
  EXPECT_EQ(a.flags, SAMPLE_SIGNED | SAMPLE_LOOP);
  EXPECT_EQ(a.loop_end, 1024u);
  EXPECT_EQ(a.base_rate, 8363);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_EQ(b.base_rate, 16726);
  EXPECT_EQ(b.volume, 50);
  EXPECT_EQ(b.loop_start, 100u);
  EXPECT_EQ(b.loop_end, 600u);
  EXPECT_EQ(report_count("sample 2 loop end past the sample's end: clamped"), 1u);
  EXPECT_EQ(m->instruments[2].samples[0].length, 0u) << "ST2 plays noise for volume 0";
  EXPECT_EQ(m->instruments[3].samples[0].base_rate, 8363);
  EXPECT_EQ(m->instruments[3].samples[0].volume, 64);
  EXPECT_EQ(m->instruments[4].samples[0].length, 0u);
  EXPECT_EQ(report_count("sample 5 data pointer 32 inside the header: loads silent"), 1u);
  // Five samples were written, but the two that load with length 0 never reach the driver. The
  // recorded loads are therefore samples 1, 2 and 4, and index 1 is the fast one.
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(recording.loads[1].file_position, image.data_offsets[1]);
  EXPECT_EQ(recording.loads[1].data, song.samples[1].data);
}

TEST_F(StmLoad, RefusalsSayWhatTheHeaderHeld) {
  struct Case {
    // A lambda without captures converts to this plain function pointer, so each case can spoil
    // one thing in an otherwise good song.
    void (*change)(StmSong&);
    const char* detail;
  } cases[] = {
      {[](StmSong& s) { s.type = 1; }, "type 1 (this reader takes type 2, a song with its samples)"},
      {[](StmSong& s) { s.major = 3; }, "version 3.21 (this reader takes 2.00 to 2.21)"},
      {[](StmSong& s) { s.patterns.resize(65); }, "65 patterns (at most 64)"},
      {[](StmSong& s) { s.orders = {0, 70}; }, "order 1 names pattern 70 (patterns are 0 to 63; 99 ends the song)"},
      {[](StmSong& s) { s.orders = {99}; }, "an empty order list (at least 1 position)"},
  };
  for (const Case& c : cases) {
    StmSong song = small_song();
    c.change(song);
    EXPECT_EQ(load(song), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, "Error loading header");
    EXPECT_STREQ(error_detail(), c.detail);
    EXPECT_EQ(blocks_leaked(), 0u);
  }
  Bytes cut = stm_write(small_song()).bytes;
  // The order list needs 128 bytes from 1040, up to 1168, so a cut at 1100 falls in its middle.
  cut.resize(1100);
  EXPECT_EQ(load(cut), nullptr);
  EXPECT_STREQ(error_detail(), "order list: 128 bytes at offset 1040 pass the file's end at 1100");
  // Not an STM: another mark, or STMIK's STX.
  for (uint32_t at : {stm::HDR_EOF_MARK, stm::STX_MAGIC_OFFSET}) {
    Bytes b = stm_write(small_song()).bytes;
    const char* scrm = "SCRM";
    if (at == stm::HDR_EOF_MARK) b[at] = 0x1B;
    else std::memcpy(&b[at], scrm, 4);
    // A file that is not recognised ends with the unknown-format text, not with the header error
    // that a recognised but refused STM gives.
    EXPECT_EQ(load(b), nullptr);
    EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
  }
}

// Mixes a compact pattern with a plain one, two samples of different rates and loops, most
// commands and a pattern played twice, so the sweeps pass through many of the reader's paths.
StmSong rich_song() {
  StmSong song;
  song.samples = {looped_square(), StmSample{"fast.smp", square_bytes(600), {}, 100, 500, 50, 16726, {}}};
  StmPattern a;
  a.compact = true;
  a.at(0, 0, stm_note(2, 0), 1, NO_VOLUME, 1, 0x40).at(0, 1, stm_note(3, 4), 2, 40, 8, 0x46);
  a.at(4, 2, stm_note(1, 7), 1, NO_VOLUME, 7, 0x20).at(8, 0, 0xFF, 0, NO_VOLUME, 4, 0x0F).at(12, 3, 0xFE, 0);
  a.at(16, 1, stm_note(2, 2), 1, NO_VOLUME, 10, 0x37).at(20, 2, 0xFF, 0, NO_VOLUME, 9, 0x23);
  a.at(24, 3, stm_note(2, 5), 2, NO_VOLUME, 5, 2);
  StmPattern b;
  b.at(0, 0, stm_note(2, 0), 1, 20, 6, 0x04).at(30, 3, 0xFF, 0, NO_VOLUME, 3, 0);
  song.patterns = {a, b};
  song.orders = {0, 1, 0};
  return song;
}

Bytes rich_file() { return stm_write(rich_song()).bytes; }
using test_support::FormatSweeps;
// The sweeps get pointers to functions, so the file is written when a sweep asks for it. Both
// places take the same song, since nothing here has to be left out for the second.
INSTANTIATE_TEST_SUITE_P(Stm, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 2000}));

TEST_F(StmLoad, SongLengthsAgreeWithOpenmpt123) {
  StmSong plain = small_song();
  // Two patterns of 64 rows at 6 ticks a row are 768 ticks, about 15.36 s at 50 Hz.
  plain.orders = {0, 0};
  // Tempo 34h gives speed 3 and 47 Hz, and the break on row 30 leaves 31 rows: 2 x 31 x 3 = 186
  // ticks, about 3.96 s.
  StmSong tempo = small_song(StmPattern{}.at(0, 0, stm_note(2, 0), 1, NO_VOLUME, 1, 0x34).at(30, 1, 0xFF, 0, NO_VOLUME, 3, 0));
  tempo.orders = {0, 0};
  expect_lengths({{"two plain patterns", stm_write(plain).bytes, 15.344},
                  {"tempo and a break", stm_write(tempo).bytes, 3.948}});
}

}  // namespace
