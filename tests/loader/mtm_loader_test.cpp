/*
 * Builds MultiTracker songs in memory, loads them and checks the resulting module, the load report
 * and the bytes handed to the driver. Songs are described with MtmSong and MtmTrack, turned into
 * file bytes by mtm_write and passed to the loader through the MtmLoad fixture. Tests of damaged
 * input change those bytes after writing, so the rest of the file stays well formed. Errors,
 * reports and driver calls are read from shared state, so each case checks them before it loads
 * again. One richer song also feeds the shared sweeps, and playing times are compared with known
 * lengths.
 */
#include "loader/mtm_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/mod_effects.h"
#include "loader/mtm_format.h"
#include "loader/track.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/song_walk.h"
#include "support/format_load_test.h"
#include "support/load_fixture.h"
#include "support/mtm_writer.h"
#include "support/sample_waves.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::square_wave;
using test_support::operator+;
using test_support::op;
using test_support::ext;
using test_support::note;
using test_support::instrument;
using test_support::row_opcodes;
using test_support::report_count;
using test_support::load_bytes;
using test_support::MtmSample;
using test_support::MtmSong;
using test_support::MtmTrack;
using test_support::mtm_sample_bytes;
using test_support::mtm_write;
using test_support::recording;

const Bytes NONE = {};

// The loop bounds 0 and 1024 span the whole 8-bit wave; the end is stored one past the loop, so
// the module should hold 1023.
MtmSample looped_square() { return MtmSample{"square", mtm_sample_bytes(square_wave(1024)), {}, 0, 1024, 0, 64, false}; }

// One sample, one track on channel 0 of one pattern.
MtmSong small_song(const MtmTrack& track = MtmTrack{}.at(0, 24, 1)) {
  // The song has two channels but its pattern lists one track, which leaves channel 1 to play the
  // empty track 0.
  MtmSong song(2);
  song.samples = {looped_square()};
  song.tracks = {track};
  song.patterns = {{1}};
  return song;
}

class MtmLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  // Writes the song out and passes the bytes to the inherited overload. Without the
  // using-declaration this load would hide that overload, and the call here would not compile.
  Module* load(const MtmSong& song) { return load(mtm_write(song).bytes); }
};

TEST_F(MtmLoad, TheHeaderTracksAndPatternListsComeBackFieldForField) {
  MtmSong song(3);
  song.title = "Round trip";
  song.version = 0x11;
  song.pans[0] = 15;
  song.pans[1] = 0;
  song.pans[2] = 7;
  song.samples = {looped_square()};
  song.tracks = {MtmTrack{}.at(0, 24, 1), MtmTrack{}.at(5, 36, 1)};
  song.patterns = {{1, 0, 2}, {2, 2, 0}};
  song.orders = {1, 0, 1};
  // Ten characters and 30 NULs make up one 40-character line. The NULs must come back as spaces,
  // because one left in place would end the C string before "Second".
  song.comment = std::string("First line") + std::string(30, '\0') + "Second";
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "MTM");
  EXPECT_STREQ(m->format_name, "MultiTracker 1.1");
  EXPECT_STREQ(m->title, "Round trip");
  EXPECT_EQ(std::string(m->comment), "First line" + std::string(30, ' ') + "Second");
  EXPECT_EQ(m->channel_count, 3);
  // A stored pan of 0 to 15 lands in the middle of its sixteenth of the range, pan * 16 + 8: 15
  // gives 248, 0 gives 8 and 7 gives 120.
  EXPECT_EQ(m->channel_pan[0], 248);
  EXPECT_EQ(m->channel_pan[1], 8);
  EXPECT_EQ(m->channel_pan[2], 120);
  ASSERT_EQ(m->order_count, 3);
  EXPECT_EQ(m->order_list[0], 1);
  EXPECT_EQ(m->order_list[1], 0);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->initial_speed, 6);
  EXPECT_EQ(m->initial_tempo, 125);
  EXPECT_EQ(m->module_flags, MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS);
  // Stored tracks keep their numbers; track 0 is the empty one, and a channel without a track plays it.
  EXPECT_EQ(m->track_count, 3);
  // The table runs pattern by pattern, slot = pattern * 3 + channel, so slot 3 is channel 0 of
  // pattern 1.
  const uint16_t expected_tracks[] = {1, 0, 2, 2, 2, 0};
  for (uint32_t slot = 0; slot < 6; ++slot) EXPECT_EQ(m->pattern_tracks[slot], expected_tracks[slot]) << slot;
  // Stored pitches move up by 24 (24 becomes note 48, 36 becomes 60). Instruments count from 1 in
  // the file and from 0 in the model.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 2, 5), note(60) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), NONE);
  for (uint16_t p = 0; p < 2; ++p) EXPECT_EQ(m->pattern_rows[p], 64);
}

TEST_F(MtmLoad, OrdersAndTrackNumbersBeyondTheFileAreMended) {
  MtmSong song = small_song();
  song.patterns = {{1, 9}};
  song.orders = {0, 5};
  song.rows = 32;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->pattern_count, 2) << "one empty pattern added for order 5";
  // Order 5 is rewritten to 1, the index of the pattern appended after the only stored one.
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->pattern_tracks[1], 0);
  EXPECT_EQ(report_count("track number 9 beyond 1 played empty"), 1u);
  EXPECT_EQ(m->pattern_rows[0], 32);
  // The added pattern takes the 32 rows of the file's header, not the usual 64.
  EXPECT_EQ(m->pattern_rows[1], 32);
}

// A speed or tempo command standing alone on its row also resets the other value: 0x05 gives speed
// 5 with tempo 125, and 0x80 gives tempo 0x80 with speed 6. Effects that MultiTracker does not
// play must leave no opcode but one report line.
TEST_F(MtmLoad, EffectsMapOntoTheModelAsMultiTrackerPlaysThem) {
  struct Case {
    uint8_t effect, param;
    Bytes expected;
    const char* note;  // the report line it leaves, if any
  } cases[] = {
      {0x0, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {0x1, 0x05, op(EFFECT_PORTA_UP, 0x05), nullptr},
      {0x3, 0x10, op(EFFECT_TONE_PORTA, 0x10), nullptr},
      {0xA, 0x4F, op(EFFECT_VOLUME_SLIDE, 0x40), nullptr},  // up wins
      {0xA, 0x0F, op(EFFECT_VOLUME_SLIDE, 0x0F), nullptr},
      {0xC, 0x30, op(EFFECT_SET_VOLUME, 0x30), nullptr},
      {0xD, 0x12, op(EFFECT_PATTERN_BREAK, 0x12), nullptr},  // decimal digits: row 12
      {0xD, 0x1A, op(EFFECT_PATTERN_BREAK, 0x26), nullptr},  // a digit past 9: hexadecimal, row 26
      {0xD, 0x4F, op(EFFECT_PATTERN_BREAK, 0x00), nullptr},  // row 79 does not exist
      {0xF, 0x05, op(EFFECT_SET_SPEED, 5) + op(EFFECT_SET_TEMPO, 125), nullptr},
      {0xF, 0x80, op(EFFECT_SET_SPEED, 6) + op(EFFECT_SET_TEMPO, 0x80), nullptr},
      {0xE, 0x85, ext(EXT_COARSE_PANNING, 5), nullptr},
      {0xE, 0xC3, ext(EXT_NOTE_CUT, 3), nullptr},
      {0xE, 0xA2, ext(EXT_FINE_VOLUME_UP, 2), nullptr},
      {0x8, 0x40, NONE, "effect 8xx (panning, not played by MultiTracker) dropped"},
      {0xE, 0x31, NONE, "effect E3x (not played by MultiTracker) dropped"},
      {0xE, 0x62, NONE, "effect E6x (not played by MultiTracker) dropped"},
      {0xE, 0xF1, NONE, "effect EFx (not played by MultiTracker) dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.param));
    // Pitch and instrument are 0, meaning neither is present, so row 3 holds nothing but the
    // opcodes of the effect under test.
    Module* m = load(small_song(MtmTrack{}.at(3, 0, 0, c.effect, c.param)));
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
}

// The two commands sit on different channels of row 0, so the check has to look across the whole
// row, not at one track. Each command then yields its own opcode alone, without the reset that it
// brings when it is the only one.
TEST_F(MtmLoad, SpeedAndTempoOnOneRowMeanAnotherWriterThatResetsNeither) {
  MtmSong song = small_song(MtmTrack{}.at(0, 24, 1, 0xF, 0x04));
  song.tracks.push_back(MtmTrack{}.at(0, 0, 0, 0xF, 0x90));
  song.patterns = {{1, 2}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0) + op(EFFECT_SET_SPEED, 4));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), op(EFFECT_SET_TEMPO, 0x90));
}

TEST_F(MtmLoad, SamplesReachTheDriverAsStoredWithTheirLoopsAndPitch) {
  MtmSong song = small_song();
  const std::vector<int16_t> wave = square_wave(600);
  // The loop bounds of a 16-bit sample are bytes in the file and sample values in the module: 100
  // / 2 = 50, and (801 - 1) / 2 = 400.
  MtmSample wide{"wide", mtm_sample_bytes(wave, true), {}, 100, 801, -3, 40, true};
  // Taking one off the stored end leaves 10 to 13, a loop of 3 bytes, which is under the minimum
  // of 4.
  MtmSample tiny_loop{"tiny", mtm_sample_bytes(wave), {}, 10, 14, 7, 90, false};
  // The end of 900 becomes 899, still past the 600 bytes of data, so it is clamped to 600 and the
  // loop is kept.
  MtmSample past_end{"past", mtm_sample_bytes(wave), {}, 500, 900, 0, 64, false};
  MtmSample empty{"empty", {}, {}, 0, 0, 0, 64, false};
  song.samples = {looped_square(), wide, tiny_loop, past_end, empty};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 1024u);
  EXPECT_EQ(a.flags, SAMPLE_LOOP) << "unsigned 8-bit";
  EXPECT_EQ(a.loop_start, 0u);
  EXPECT_EQ(a.loop_end, 1023u) << "the stored end is one past the loop";
  EXPECT_EQ(a.base_rate, LOG_CENTRE_FINETUNE);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_STREQ(m->instruments[1].name, "wide");
  EXPECT_EQ(b.length, 600u) << "16-bit lengths are in bytes";
  EXPECT_EQ(b.flags, SAMPLE_16BIT | SAMPLE_LOOP);
  EXPECT_EQ(b.loop_start, 50u);
  EXPECT_EQ(b.loop_end, 400u);
  EXPECT_EQ(b.volume, 40);
  // Finetune is signed and moves the base rate by one LOG_FINETUNE_STEP per unit, here three steps
  // down.
  EXPECT_EQ(b.base_rate, LOG_CENTRE_FINETUNE - 3 * LOG_FINETUNE_STEP);
  const Sample& c = m->instruments[2].samples[0];
  EXPECT_EQ(c.flags & SAMPLE_LOOP, 0) << "a loop of 4 bytes clicks";
  EXPECT_EQ(c.volume, 64);
  EXPECT_EQ(c.base_rate, LOG_CENTRE_FINETUNE + 7 * LOG_FINETUNE_STEP);
  EXPECT_EQ(report_count("sample 3 loop of under 4 bytes dropped"), 1u);
  EXPECT_EQ(report_count("sample 3 volume 90 cut to 64"), 1u);
  const Sample& d = m->instruments[3].samples[0];
  EXPECT_EQ(d.loop_end, 600u);
  EXPECT_EQ(report_count("sample 4 loop end past the sample's end: clamped"), 1u);
  EXPECT_EQ(m->instruments[4].samples[0].length, 0u);

  // The driver gets each sample's bytes from where the writer put them.
  const test_support::MtmImage image = mtm_write(song);
  // Five samples give four loads, because the empty one never reaches the driver. It comes last,
  // so the load indexes still match the sample indexes.
  ASSERT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(recording.loads[1].file_position, image.data_offsets[1]);
  // Unsigned as stored, the driver's copy signed: the top bit of each value turned over.
  Bytes wide_signed = song.samples[1].data;
  // Only the odd bytes change, since they are the high bytes of the little-endian 16-bit values:
  // 0x8000 becomes 0x0000.
  for (size_t i = 1; i < wide_signed.size(); i += 2) wide_signed[i] ^= 0x80;
  EXPECT_EQ(recording.loads[1].data, wide_signed);
  Bytes narrow_signed = song.samples[3].data;
  // In 8-bit data each byte is a value of its own, so all of them are turned over.
  for (uint8_t& byte : narrow_signed) byte ^= 0x80;
  EXPECT_EQ(recording.loads[3].data, narrow_signed);
}

TEST_F(MtmLoad, ASampleCutShortByTheEndOfTheFileKeepsWhatIsThere) {
  Bytes file = mtm_write(small_song()).bytes;
  // The sample data ends the file, so cutting 24 bytes leaves 1024 - 24 = 1000 of it and touches
  // nothing else.
  file.resize(file.size() - 24);
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[0].samples[0].length, 1000u);
  EXPECT_EQ(report_count("sample 1 cut short by the end of the file: 1000 bytes of 1024 kept"), 1u);
}

TEST_F(MtmLoad, RefusalsSayWhatTheHeaderHeld) {
  const test_support::MtmImage good = mtm_write(small_song());
  // Each case overwrites one byte of a good file. Setting the high byte of the track count to 0x30
  // while the low byte stays 1 gives 0x3001, or 12289 tracks.
  struct Case {
    uint32_t at;
    uint8_t value;
    const char* error;
    const char* detail;
  } cases[] = {
      {mtm::HDR_VERSION, 0x20, "Error loading header", "version 2.0 (this reader takes 1.x)"},
      {mtm::HDR_CHANNELS, 0, "Error loading header", "0 channels (this reader takes 1 to 32)"},
      {mtm::HDR_CHANNELS, 33, "Error loading header", "33 channels (this reader takes 1 to 32)"},
      {mtm::HDR_ROWS, 65, "Error loading header", "65 rows per track (at most 64)"},
      {mtm::HDR_TRACK_COUNT + 1, 0x30, "Error loading header", "12289 tracks (this reader takes up to 8189)"},
      {mtm::HDR_TRACK_COUNT, 40, "Error loading pattern",
       "40 tracks and 1 patterns: 7744 bytes at offset 231 pass the file's end at 1511"},
      {mtm::HDR_SAMPLE_COUNT, 200, "Error loading header",
       "sample records: 7400 bytes at offset 66 pass the file's end at 1511"},
  };
  // The offsets in the messages depend on this size: 66 header bytes, a sample record of 37, 128
  // for the orders, 192 for the track, 64 for the pattern and 1024 of sample data. With 40 tracks
  // the block at 231 needs 40 * 192 + 64 = 7744 bytes.
  ASSERT_EQ(good.bytes.size(), 1511u);
  for (const Case& c : cases) {
    Bytes b = good.bytes;
    b[c.at] = c.value;
    EXPECT_EQ(load(b), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, c.error);
    EXPECT_STREQ(error_detail(), c.detail);
    // A refused file must give back everything that was allocated before the refusal.
    EXPECT_EQ(blocks_leaked(), 0u);
  }
  // With a wrong third letter the file is not taken for an MTM at all, so the error is the unknown
  // format and not a header complaint.
  const Bytes not_mtm = {'M', 'T', 'X', 0x10};
  EXPECT_EQ(load(not_mtm), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
}

// Mixes 8-bit and 16-bit looped samples, two tracks with varied effects, repeated and empty track
// slots, a repeated order and a comment, so that the sweeps pass through many branches of the
// loader.
MtmSong rich_song() {
  MtmSong song(4);
  MtmSample wide{"wide", mtm_sample_bytes(square_wave(300), true), {}, 40, 500, -2, 50, true};
  song.samples = {looped_square(), wide};
  MtmTrack a;
  a.at(0, 24, 1, 0xF, 0x04).at(4, 27, 2, 0x3, 0x10).at(8, 0, 0, 0xA, 0x0F).at(12, 30, 1, 0xE, 0x85);
  a.at(16, 0, 0, 0x4, 0x46).at(20, 29, 1, 0xD, 0x1A);
  MtmTrack b;
  b.at(0, 20, 2, 0x0, 0x47).at(6, 22, 1, 0xE, 0xC3).at(10, 24, 1, 0x1, 0x02).at(30, 26, 2, 0xC, 0x20);
  song.tracks = {a, b};
  song.patterns = {{1, 2, 0, 2}, {2, 1, 1, 0}};
  song.orders = {0, 1, 0};
  song.comment = "A comment of forty characters on a line.";
  return song;
}

Bytes rich_file() { return mtm_write(rich_song()).bytes; }
using test_support::FormatSweeps;
INSTANTIATE_TEST_SUITE_P(Mtm, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 2000}));

TEST_F(MtmLoad, SongLengthsAgreeWithOpenmpt123) {
  MtmSong plain = small_song();
  // Two passes of 64 rows at 6 ticks of 2.5 / 125 = 0.02 s take 128 * 0.12 = 15.36 s.
  plain.orders = {0, 0};
  // Rows 0 to 15 at speed 3 and tempo 125 take 0.96 s. Row 16 sets tempo 96 and returns the speed
  // to 6, so a row lasts 0.15625 s, and the 25 rows up to the break on row 40 add 3.906 s.
  MtmSong speeds = small_song(MtmTrack{}.at(0, 24, 1, 0xF, 0x03).at(16, 0, 0, 0xF, 0x60).at(40, 0, 0, 0xD, 0x1A));
  expect_lengths({{"two plain patterns", mtm_write(plain).bytes, 15.36},
                  {"speed, tempo, hex break", mtm_write(speeds).bytes, 4.866}});
}

}  // namespace
