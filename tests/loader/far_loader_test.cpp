/*
 * Checks the FAR loader on songs that far_write builds from FarSong values. Cells are placed with
 * FarPattern's at, which can be chained, and the FarLoad fixture writes and loads the result. The
 * tests follow the header, orders, patterns and samples into the Module, then the conversion of
 * FAR's tempos and effects, whose results depend on the ticks per row in force. The last ones cut
 * or patch the file's bytes, run the shared format sweeps and compare playing times with
 * openmpt123.
 */
#include "loader/far_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "loader/far_format.h"
#include "support/far_writer.h"
#include "support/format_load_test.h"
#include "support/sample_waves.h"

namespace {

using test_support::Bytes;
using test_support::ext;
using test_support::FarCell;
using test_support::FarPattern;
using test_support::FarSample;
using test_support::FarSong;
using test_support::signed_sample_bytes;
using test_support::far_write;
using test_support::instrument;
using test_support::note;
using test_support::op;
using test_support::recording;
using test_support::report_count;
using test_support::row_opcodes;
using test_support::square_wave;
using test_support::operator+;

const Bytes NONE = {};

// After the stated length come the volume, the loop's start and end, and two switches: looped and
// 16-bit. Volume 15 is FAR's scale and loads as 60.
FarSample looped_square() { return FarSample{"square", signed_sample_bytes(square_wave(1024)), {}, 15, 0, 1024, true, false}; }

// A cell holds note, sample, volume and effect. Notes load 23 higher, so 25 becomes 48. Samples
// count from 0, unlike in many tracker formats, and a volume of 0 means none is given.
FarSong small_song(const FarPattern& pattern = FarPattern{}.at(0, 0, {25, 0, 0, 0})) {
  FarSong song;
  song.samples = {looped_square()};
  song.patterns = {pattern};
  return song;
}

class FarLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  Module* load(const FarSong& song) { return load(far_write(song).bytes); }
};

TEST_F(FarLoad, TheHeaderOrdersAndPatternsComeBackFieldForField) {
  FarSong song;
  song.title = "Round trip";
  song.message = "A message";
  // A pan step is 16 wide and lands on its middle: 15 x 16 + 8 = 248, 0 gives 8 and 7 gives 120.
  song.pans = {15, 0, 7};
  song.channels_on[2] = 0;
  song.samples = {looped_square(), std::nullopt, looped_square()};
  FarPattern a = FarPattern{}.at(0, 0, {25, 0, 16, 0}).at(5, 1, {37, 2, 1, 0}).at(9, 15, {72, 0, 0, 0});
  // The pattern plays two rows more than break_row says, here 12, so the cell in row 9 is still
  // heard.
  a.break_row = 10;  // ends after row 11
  FarPattern b;
  // The rows must exist before a cell is put in row 19, the last of the 20.
  b.rows.resize(20);
  b.break_row = 18;  // 18 + 2 is no fewer rows than it has: all play
  b.at(19, 0, {1, 0, 0, 0});
  song.patterns = {a, std::nullopt, b};
  // The song length of 5 cuts the sixth entry, and entry 1 names a pattern that is not stored.
  // That leaves 2, 0, 2, 0. Pattern 1 still holds its number, so the later pattern keeps index 2
  // and the orders need no renumbering.
  song.orders = {2, 1, 0, 2, 0, 0};
  song.song_length = 5;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "FAR");
  EXPECT_STREQ(m->format_name, "Farandole Composer 1.0");
  EXPECT_STREQ(m->title, "Round trip");
  EXPECT_STREQ(m->comment, "A message");
  EXPECT_EQ(m->channel_count, 16);
  EXPECT_EQ(m->channel_pan[0], 248);
  EXPECT_EQ(m->channel_pan[1], 8);
  EXPECT_EQ(m->channel_pan[2], 120);
  EXPECT_EQ(m->channel_volume_below_full[2], 64) << "a channel switched off stays silent";
  EXPECT_EQ(m->channel_volume_below_full[3], 0);
  ASSERT_EQ(m->order_count, 4) << "the song length, without the pattern that is not stored";
  EXPECT_EQ(m->order_list[0], 2);
  EXPECT_EQ(m->order_list[1], 0);
  EXPECT_EQ(m->order_list[3], 0);
  EXPECT_EQ(report_count("order entries naming a pattern the file does not store skipped"), 1u);
  EXPECT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->pattern_rows[0], 12);
  EXPECT_EQ(m->pattern_rows[2], 20);
  EXPECT_EQ(m->instrument_count, 3);
  EXPECT_EQ(m->instruments[1].sample_count, 0) << "not in the sample map";
  EXPECT_EQ(m->initial_speed, 4);
  EXPECT_EQ(m->initial_tempo, 80);
  EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS);
  // Cell volumes run from 1 to 16 and load as 0 to 64: 16 is full and 1 is silence.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0) + op(EFFECT_SET_VOLUME, 64));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 5), note(60) + instrument(2) + op(EFFECT_SET_VOLUME, 0));
  EXPECT_EQ(row_opcodes(*m, 0, 15, 9), note(95) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 15, 9 + 1), NONE);
  EXPECT_EQ(row_opcodes(*m, 2, 0, 19), note(24) + instrument(0));
}

TEST_F(FarLoad, TheCoarseTempoKeepsFarsRowsASecond) {
  // FAR plays 4 ticks a row at 256, 128, 64, 42, 32, ... ticks a second; the model's ticks come
  // at 0.4 x BPM a second. Where 4 ticks a row need a BPM past 32..255 the ticks per row change.
  struct Case {
    uint8_t coarse, speed, tempo;
  } cases[] = {
      {0, 1, 160},  {1, 2, 160}, {2, 4, 160}, {3, 4, 105},  {4, 4, 80},   {5, 4, 63},
      {6, 4, 53},   {7, 4, 45},  {8, 4, 40},  {9, 4, 35},   {10, 8, 60},  {11, 8, 55},
      {12, 8, 50},  {13, 8, 45}, {14, 8, 45}, {15, 8, 40},
  };
  const double far_rates[16] = {256, 128, 64, 42, 32, 25, 21, 18, 16, 14, 12, 11, 10, 9, 9, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tempo " << int(c.coarse));
    // The same tempo goes into the header and into an Fx effect, so both paths have to agree on
    // speed and BPM.
    FarSong song = small_song(FarPattern{}.at(3, 2, {0, 0, 0, static_cast<uint8_t>(0xF0 | c.coarse)}));
    song.tempo = c.coarse;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_detail();
    EXPECT_EQ(m->initial_speed, c.speed);
    EXPECT_EQ(m->initial_tempo, c.tempo);
    EXPECT_EQ(row_opcodes(*m, 0, 2, 3), op(EFFECT_SET_SPEED, c.speed) + op(EFFECT_SET_TEMPO, c.tempo));
    // Rows a second are 0.4 x BPM / speed. Tempo 10 needs 12 / 4 = 3, which at 4 ticks would take
    // 30 BPM, below the lowest; with 8 ticks it is 60. BPM are whole numbers, so some tempos are
    // slightly off: tempo 5 gives 6.3 for 6.25, within the 2% allowed.
    EXPECT_NEAR(0.4 * c.tempo / c.speed, far_rates[c.coarse] / 4, far_rates[c.coarse] / 4 * 0.02);
    free_modules();
  }
}

TEST_F(FarLoad, EffectsMapOntoTheModel) {
  // The song runs at tempo 4, so a row has 4 ticks. Retrigger divides them by its parameter and
  // never goes below 1: 4 / 2 = 2, while 4 / 8 becomes 1. Effect A counts from 0, so A5h gives (5
  // + 1) x 4 = 24. The delay is 6 / x + 1 with 0 taken as 1, held to the last tick: C2h gives 4,
  // held to 3, and C5h gives 2.
  struct Case {
    uint8_t effect;
    Bytes expected;
    const char* note;
  } cases[] = {
      {0x01, NONE, "effect 01 (ramp delay) dropped"},
      {0x04, NONE, "effect 04 (tempo mode) dropped"},
      {0x03, note(KEY_OFF), nullptr},
      {0x12, ext(EXT_FINE_PORTA_UP, 2), nullptr},
      {0x23, ext(EXT_FINE_PORTA_DOWN, 3), nullptr},
      {0x34, op(EFFECT_TONE_PORTA, 15), nullptr},  // four rows to reach the note
      {0x42, op(EFFECT_RETRIGGER, 2), nullptr},    // twice a row of 4 ticks
      {0x48, op(EFFECT_RETRIGGER, 1), nullptr},
      {0x53, op(EFFECT_VIBRATO, 0x03), nullptr},
      {0x65, op(EFFECT_VIBRATO, 0x50), nullptr},
      {0x73, ext(EXT_FINE_VOLUME_UP, 3), nullptr},
      {0x84, ext(EXT_FINE_VOLUME_DOWN, 4), nullptr},
      {0x92, op(EFFECT_VIBRATO, 0x02), nullptr},
      {0xA5, op(EFFECT_SET_VOLUME, 24), nullptr},
      {0xAF, op(EFFECT_SET_VOLUME, 64), nullptr},
      {0xB3, ext(EXT_COARSE_PANNING, 3), nullptr},
      {0xC0, ext(EXT_NOTE_DELAY, 3), nullptr},  // 6 / 1 + 1 held on the row's last tick
      {0xC2, ext(EXT_NOTE_DELAY, 3), nullptr},
      {0xC5, ext(EXT_NOTE_DELAY, 2), nullptr},
      {0xD1, NONE, "effect Dx (fine tempo) dropped"},
      {0xE1, NONE, "effect Ex (fine tempo) dropped"},
      {0xF4, op(EFFECT_SET_SPEED, 4) + op(EFFECT_SET_TEMPO, 80), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.effect));
    Module* m = load(small_song(FarPattern{}.at(3, 0, {0, 0, 0, c.effect})));
    ASSERT_NE(m, nullptr) << error_detail();
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
  // Retrigger and delays count the ticks of the row's tempo.
  Module* m = load(small_song(FarPattern{}.at(3, 0, {0, 0, 0, 0xFA}).at(4, 0, {0, 0, 0, 0x42})));
  ASSERT_NE(m, nullptr);
  // FAh in the row above has raised the row to 8 ticks, so two hits are 8 / 2 = 4 ticks apart.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 4), op(EFFECT_RETRIGGER, 4)) << "8 ticks a row at tempo 10";
}

TEST_F(FarLoad, NotesAndSamplesOutsideTheSongAreDropped) {
  // Three cases: note 73 takes its sample number with it and the row ends up empty. Sample 1,
  // reported as number 2 because reports count from 1, is dropped but its note stays. Effect 03
  // next to a note is ignored, or the note would be cut off as it starts.
  Module* m = load(small_song(FarPattern{}.at(0, 0, {73, 0, 0, 0}).at(1, 0, {30, 1, 0, 0}).at(2, 0, {30, 0, 0, 0x03})));
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), NONE);
  EXPECT_EQ(report_count("note 73 past FAR's highest (72) dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(53));
  EXPECT_EQ(report_count("sample number 2, not in the file, dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 2), note(53) + instrument(0)) << "03 keys off only a row without a note";
}

TEST_F(FarLoad, SamplesFollowTheirRecordsWithLoopsAndVolumes) {
  FarSong song = small_song();
  const std::vector<int16_t> wave = square_wave(600);
  // FAR gives loop points in bytes, the model in samples: with 16-bit data 200 and 1000 become 100
  // and 500.
  FarSample wide{"wide", signed_sample_bytes(wave, true), {}, 8, 200, 1000, true, true};
  FarSample unlooped{"plain", signed_sample_bytes(wave), {}, 15, 100, 500, false, false};
  // Volume 20 would scale to 80 and is held to 64. The loop end of 900 moves back to the sample's
  // 600.
  FarSample past_end{"past", signed_sample_bytes(wave), {}, 20, 100, 900, true, false};
  song.samples = {looped_square(), wide, std::nullopt, unlooped, past_end};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_detail();
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 1024u);
  EXPECT_EQ(a.flags, SAMPLE_SIGNED | SAMPLE_LOOP);
  EXPECT_EQ(a.loop_end, 1024u);
  EXPECT_EQ(a.base_rate, 16726);
  EXPECT_EQ(a.volume, 60);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_STREQ(m->instruments[1].name, "wide");
  EXPECT_EQ(b.length, 600u);
  EXPECT_EQ(b.flags, SAMPLE_SIGNED | SAMPLE_16BIT | SAMPLE_LOOP);
  EXPECT_EQ(b.loop_start, 100u);
  EXPECT_EQ(b.loop_end, 500u);
  EXPECT_EQ(b.volume, 32);
  EXPECT_EQ(m->instruments[2].sample_count, 0);
  EXPECT_EQ(m->instruments[3].samples[0].flags, SAMPLE_SIGNED);
  const Sample& e = m->instruments[4].samples[0];
  EXPECT_EQ(e.loop_end, 600u);
  EXPECT_EQ(e.volume, 64);
  EXPECT_EQ(report_count("sample 5 loop end past the sample's end: clamped"), 1u);
  const test_support::FarImage image = far_write(song);
  // Five slots but four loads, since the empty slot has no data. Loads and data_offsets both count
  // stored samples only, so slot 4 is index 3 in each.
  ASSERT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(recording.loads[1].file_position, image.data_offsets[1]);
  EXPECT_EQ(recording.loads[1].data, song.samples[1]->data);
  EXPECT_EQ(recording.loads[3].file_position, image.data_offsets[3]);
}

TEST_F(FarLoad, WhatTheFileCutsOrCannotHoldIsMended) {
  FarSong song = small_song();
  song.samples.push_back(looped_square());
  const test_support::FarImage image = far_write(song);
  // The second sample's data cut short, then its record.
  Module* m = load(Bytes(image.bytes.begin(), image.bytes.end() - 24));
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(m->instruments[1].samples[0].length, 1000u);
  EXPECT_EQ(report_count("sample 2 cut short by the end of the file: 1000 bytes of 1024 kept"), 1u);
  free_modules();
  // Ten bytes before its data the file ends inside the second sample's record. Without a whole
  // record the sample is left out, while the first one is not affected.
  m = load(Bytes(image.bytes.begin(), image.bytes.begin() + image.data_offsets[1] - 10));
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(m->instruments[1].sample_count, 0);
  EXPECT_EQ(report_count("sample 2 record cut off by the end of the file: left out"), 1u);
  free_modules();
  m = load(Bytes(image.bytes.begin(), image.bytes.begin() + image.sample_map + 3));
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(report_count("sample map cut off by the end of the file: samples left out"), 1u);
  free_modules();
  // A pattern longer than the player keeps, and one without a whole row.
  FarPattern tall;
  tall.rows.resize(300);
  // A pattern without rows still gets the usual 64, all empty, so that the order naming it has
  // something to play.
  FarPattern none;
  none.rows.clear();
  FarSong odd = small_song(tall);
  odd.patterns.push_back(none);
  odd.orders = {0, 1};
  m = load(odd);
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(m->pattern_rows[0], 256);
  EXPECT_EQ(report_count("pattern 0 of 300 rows cut to 256"), 1u);
  EXPECT_EQ(m->pattern_rows[1], 64);
  EXPECT_EQ(report_count("pattern 1 holds no whole row: played empty"), 1u);
}

TEST_F(FarLoad, RefusalsSayWhatTheFileHeld) {
  const test_support::FarImage good = far_write(small_song());
  const std::string length = std::to_string(good.bytes.size());
  Bytes b = good.bytes;
  // The version byte holds the major number in its high nibble and the minor in its low one: 20h
  // reads as 2.0.
  b[far::HDR_VERSION] = 0x20;
  EXPECT_EQ(load(b), nullptr);
  EXPECT_EQ(error_detail(), std::string("version 2.0 (this reader takes 1.0)"));
  b = good.bytes;
  b[good.tables] = far::ORDER_END;
  EXPECT_EQ(load(b), nullptr);
  EXPECT_EQ(error_detail(), std::string("an empty order list (at least 1 position)"));
  b = good.bytes;
  // The length is stored low byte first, and both bytes are set to make exactly 100. That would
  // put the patterns inside the header's own tables.
  b[far::HDR_HEADER_LENGTH] = 100;
  b[far::HDR_HEADER_LENGTH + 1] = 0;
  EXPECT_EQ(load(b), nullptr);
  EXPECT_EQ(error_detail(), "header length 100 (its own fields end at " + std::to_string(good.patterns) + ")");
  EXPECT_STREQ(error_state().last_error, "Error loading header");
  b = good.bytes;
  // Sizes take two bytes each, low byte first, so offset 3 is the high byte of pattern 1's size
  // and 40h there means 4000h. Pattern 0 takes 4098 bytes: 64 rows x 16 channels x 4, and 2 more.
  b[good.tables + far::TAB_PATTERN_SIZES + 3] = 0x40;  // pattern 1 of 16 KB
  EXPECT_EQ(load(b), nullptr);
  EXPECT_STREQ(error_state().last_error, "Error loading pattern");
  EXPECT_EQ(error_detail(), "patterns: " + std::to_string(4098 + 0x4000) + " bytes at offset " +
                                std::to_string(good.patterns) + " pass the file's end at " + length);
  b = good.bytes;
  // As the high byte, 20h makes the message 2000h = 8192 bytes long. The order list would then
  // start at 98 + 8192 = 8290.
  b[far::HDR_MESSAGE_LENGTH + 1] = 0x20;
  EXPECT_EQ(load(b), nullptr);
  EXPECT_EQ(error_detail(), "order list and pattern sizes: 771 bytes at offset 8290 pass the file's end at " + length);
  EXPECT_EQ(load(Bytes(good.bytes.begin(), good.bytes.begin() + 90)), nullptr);
  EXPECT_EQ(error_detail(), std::string("header: 98 bytes at offset 0 pass the file's end at 90"));
  // Each refusal above gave up at a different stage, and none may leave a block allocated.
  EXPECT_EQ(blocks_leaked(), 0u);
  b = good.bytes;
  // With the mark damaged no loader recognises the file, so the error is the general one and not a
  // FAR message.
  b[far::HDR_MARK] = ' ';
  EXPECT_EQ(load(b), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
}

FarSong rich_song() {
  FarSong song;
  song.pans = {0, 15, 4, 11};
  song.message = "Rich";
  song.samples = {looped_square(), FarSample{"wide", signed_sample_bytes(square_wave(300), true), {}, 12, 40, 500, true, true}};
  FarPattern a;
  // The pattern ends after row 41, behind its last cell in row 28.
  a.break_row = 40;
  a.at(0, 0, {25, 0, 16, 0xF3}).at(4, 1, {30, 1, 12, 0x12}).at(8, 2, {37, 0, 0, 0x34}).at(12, 3, {0, 0, 0, 0x03});
  a.at(16, 4, {40, 1, 8, 0x53}).at(20, 5, {41, 0, 4, 0x73}).at(24, 6, {42, 1, 0, 0xB3}).at(28, 7, {43, 0, 0, 0xA7});
  FarPattern b;
  b.rows.resize(24);
  b.at(0, 0, {49, 1, 16, 0x42}).at(2, 0, {0, 0, 0, 0x84}).at(4, 15, {50, 0, 9, 0x65}).at(8, 8, {20, 0, 0, 0xF6});
  song.patterns = {a, b};
  song.orders = {0, 1, 0};
  return song;
}

Bytes rich_file() { return far_write(rich_song()).bytes; }
Bytes convertible_file() {
  FarSong song = rich_song();
  // A UNI file has no channel volumes: every channel on.
  song.channels_on.fill(1);
  return far_write(song).bytes;
}
using test_support::FormatSweeps;
INSTANTIATE_TEST_SUITE_P(Far, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &convertible_file, 2000}));

TEST_F(FarLoad, SongLengthsAgreeWithOpenmpt123) {
  // At tempo 4 FAR plays 32 / 4 = 8 rows a second, so two patterns of 64 rows last 128 / 8 = 16
  // seconds. The second song's tolerance of 0.3 leaves room for the 0.22 s explained below.
  FarSong plain = small_song();
  plain.orders = {0, 0};
  // openmpt123 plays the coarse tempo c as c ticks a row at 80 BPM, which is FAR's table only
  // at c = 1, 2 and 4: the long song's tempos 3 and 6 play 1.6% and 0.6% faster there, 0.22 s
  // over the song.
  expect_lengths({{"two plain patterns at tempo 4", far_write(plain).bytes, 16.0},
                  {"tempos 3, 6, 2 and 4, a break row", far_write(test_support::far_long_song()).bytes, 39.75, 0.3}});
}

}  // namespace
