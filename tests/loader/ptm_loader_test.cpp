/*
 * Builds PolyTracker songs in memory with ptm_write, loads the bytes through the shared fixture
 * and compares the resulting module, the samples the driver received and the load report with what
 * the song held. The refusal test patches or cuts a good image and checks the error text and that
 * no block stays allocated. Expected rows are written as opcode bytes, put together from note,
 * instrument, op and ext in the order the loader must emit them. At the end a richer song feeds
 * the format sweeps, and song lengths are compared with known seconds.
 */
#include "loader/ptm_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "loader/ptm_format.h"
#include "support/format_load_test.h"
#include "support/sample_waves.h"
#include "support/ptm_writer.h"

namespace {

using test_support::Bytes;
using test_support::ext;
using test_support::instrument;
using test_support::note;
using test_support::op;
using test_support::PtmCell;
using test_support::PtmPattern;
using test_support::PtmSample;
using test_support::PtmSong;
using test_support::ptm_command;
using test_support::ptm_note;
using test_support::ptm_sample_bytes;
using test_support::ptm_write;
using test_support::recording;
using test_support::report_count;
using test_support::row_opcodes;
using test_support::square_wave;
using test_support::operator+;

// Stands for a row in which the track has no opcodes.
const Bytes NONE = {};

PtmSample looped_square() {
  // The file stores the loop end one past the real one, so 1025 here must load as 1024, the full
  // length of the wave.
  return PtmSample{"square", ptm_sample_bytes(square_wave(1024)), {}, ptm::TYPE_PCM | ptm::TYPE_LOOP, 64, 8363, 0, 1025};
}

// Without an argument the song has a single event, note 61 with sample 1 on row 0 of channel 0,
// which suits tests that replace the pattern or only look at the samples.
PtmSong small_song(const PtmPattern& pattern = PtmPattern{}.at(0, 0, ptm_note(61, 1))) {
  PtmSong song;
  song.samples = {looped_square()};
  song.patterns = {pattern};
  return song;
}

PtmCell with_volume(PtmCell c, uint8_t volume) {
  c.volume = volume;
  return c;
}

class PtmLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  // This overload would hide the base class's load functions, so the using declaration above is
  // needed for the call with bytes to find them.
  Module* load(const PtmSong& song) { return load(ptm_write(song).bytes); }
};

TEST_F(PtmLoad, TheHeaderOrdersAndEventsComeBackFieldForField) {
  PtmSong song;
  song.title = "Round trip";
  song.version = 0x0202;
  song.channels = 3;
  // The pan nibbles load as 16 * pan + 4: 15 gives 244, 0 gives 4 and 7 gives 116.
  song.pans = {15, 0, 7};
  song.samples = {looped_square(), looped_square()};
  PtmCell full = ptm_note(61, 2);
  full.command = std::pair<uint8_t, uint8_t>{0xC, 0x20};
  full.volume = 40;
  // A volume of 0 is a volume that is present: row 9 must load as a set-volume 0 and not as an
  // empty row.
  PtmPattern a = PtmPattern{}.at(0, 0, ptm_note(61, 1)).at(5, 2, full).at(9, 1, with_volume(PtmCell{}, 0));
  a.at(12, 1, ptm_note(ptm::NOTE_CUT, 0)).at(14, 2, ptm_note(0, 2));
  song.patterns = {a, PtmPattern{}.at(63, 0, ptm_note(1, 1))};
  song.orders = {1, 0, 1, 0};
  // Shorter than the four entries in the list, to show that the count in the header decides.
  song.order_count = 3;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "PTM");
  EXPECT_STREQ(m->format_name, "PolyTracker 2.02");
  EXPECT_STREQ(m->title, "Round trip");
  EXPECT_EQ(m->channel_count, 3);
  EXPECT_EQ(m->channel_pan[0], 244);
  EXPECT_EQ(m->channel_pan[1], 4);
  EXPECT_EQ(m->channel_pan[2], 116);
  ASSERT_EQ(m->order_count, 3) << "the header's count, not the list's length";
  EXPECT_EQ(m->order_list[0], 1);
  EXPECT_EQ(m->order_list[1], 0);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->initial_speed, 6);
  EXPECT_EQ(m->initial_tempo, 125);
  EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS);
  // Both numbers lose one on loading, since the file counts from 1 and the opcodes from 0: note 61
  // becomes 60 and sample 1 becomes instrument 0.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(60) + instrument(0)) << "C-5 (61) an octave above the C4 speed";
  // Volume column and command both set the volume. The column's 40 must come first, so that the
  // command's 0x20 is the one that stands when the row has been read.
  EXPECT_EQ(row_opcodes(*m, 0, 2, 5), note(60) + instrument(1) + op(EFFECT_SET_VOLUME, 40) + op(EFFECT_SET_VOLUME, 0x20));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 9), op(EFFECT_SET_VOLUME, 0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 12), ext(EXT_NOTE_CUT, 0));
  EXPECT_EQ(row_opcodes(*m, 0, 2, 14), instrument(1)) << "note 0 is none";
  EXPECT_EQ(row_opcodes(*m, 1, 0, 63), note(0) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 1, 1, 63), NONE);
}

TEST_F(PtmLoad, PackedRowsEndAtAZeroAndEventsPastTheChannelsAreDropped) {
  PtmSong song = small_song();
  song.channels = 2;
  // Row 0: channel 1 with note, command and volume; channel 5 (beyond 2) with a note. Row 1:
  // channel 0 with volume only. Then 62 empty rows.
  Bytes rows = {0xE1, 49, 1, 0x0A, 0x20, 30, 0x25, 49, 1, 0, 0x80, 12, 0};
  // The two rows above and these 62 zeros make the full 64 rows; with fewer the reader would run
  // on past the pattern.
  rows.insert(rows.end(), 62, 0);
  song.patterns[0].bytes = rows;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), note(48) + instrument(0) + op(EFFECT_SET_VOLUME, 30) + op(EFFECT_VOLUME_SLIDE, 0x20));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), op(EFFECT_SET_VOLUME, 12));
  // The report counts channels from 1, so channel 5 of the data appears as 6.
  EXPECT_EQ(report_count("events on channel 6 beyond 2 dropped"), 1u);
}

// Two rows show values being reduced: A4F has both nibbles set and keeps only the slide up, 0x40,
// and global volume 0x50 (80) is held at 64.
TEST_F(PtmLoad, CommandsMapOntoTheModel) {
  struct Case {
    uint8_t command, param;
    Bytes expected;
    const char* note;
  } cases[] = {
      {0x0, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {0x1, 0x05, op(EFFECT_PORTA_UP, 0x05), nullptr},
      {0x3, 0x10, op(EFFECT_TONE_PORTA, 0x10), nullptr},
      {0x4, 0x46, op(EFFECT_VIBRATO, 0x46), nullptr},
      {0x8, 0x40, op(EFFECT_SET_PANNING, 0x40), nullptr},
      {0x9, 0x10, op(EFFECT_SAMPLE_OFFSET, 0x10), nullptr},
      {0xA, 0x4F, op(EFFECT_VOLUME_SLIDE, 0x40), nullptr},
      {0xB, 0x03, op(EFFECT_POSITION_JUMP, 0x03), nullptr},
      {0xC, 0x30, op(EFFECT_SET_VOLUME, 0x30), nullptr},
      {0xD, 0x12, op(EFFECT_PATTERN_BREAK, 0x12), nullptr},  // decimal digits, as MOD's
      {0xE, 0x85, ext(EXT_COARSE_PANNING, 5), nullptr},
      {0xE, 0x62, ext(EXT_PATTERN_LOOP, 2), nullptr},
      {0xE, 0xC3, ext(EXT_NOTE_CUT, 3), nullptr},
      {0xF, 0x05, op(EFFECT_SET_SPEED, 5), nullptr},
      {0xF, 0x80, op(EFFECT_SET_TEMPO, 0x80), nullptr},
      {0x10, 0x30, op(EFFECT_GLOBAL_VOLUME, 0x30), nullptr},
      {0x10, 0x50, op(EFFECT_GLOBAL_VOLUME, 64), nullptr},
      {0x11, 0x43, op(EFFECT_RETRIGGER, 0x43), nullptr},
      {0x12, 0x44, op(EFFECT_FINE_VIBRATO, 0x44), nullptr},
      {0x13, 0x12, NONE, "effect 13h (note slide) dropped"},
      {0x14, 0x12, NONE, "effect 14h (note slide) dropped"},
      {0x15, 0x12, NONE, "effect 15h (note slide and retrigger) dropped"},
      {0x16, 0x12, NONE, "effect 16h (note slide and retrigger) dropped"},
      {0x17, 0x01, NONE, "effect 17h (reverse) dropped"},
      {0x18, 0x01, NONE, "effect 18h (not a PolyTracker command) dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " " << int(c.param));
    Module* m = load(small_song(PtmPattern{}.at(3, 0, ptm_command(c.command, c.param))));
    ASSERT_NE(m, nullptr) << error_detail();
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    // A module is freed before the next one is loaded, so a case starts without its predecessor.
    free_modules();
  }
}

TEST_F(PtmLoad, DeltaCodedSamplesReachTheDriverDecoded) {
  PtmSong song = small_song();
  // The running sum wraps in a byte: 10, then 10 + 5 = 15, then 15 + 0xFB = 266, which leaves 10.
  PtmSample deltas{"deltas", {10, 5, 0xFB}, {}, ptm::TYPE_PCM, 64, 8363, 0, 0};
  // 16-bit: the bytes of the words 0102h and 0304h as deltas of one byte stream.
  PtmSample wide{"wide", {0x02, 0xFF, 0x03, 0xFF}, {}, ptm::TYPE_PCM | ptm::TYPE_16BIT, 64, 8363, 0, 0};
  song.samples = {deltas, wide, looped_square()};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(m->instruments[0].samples[0].flags, SAMPLE_SIGNED | SAMPLE_DELTA);
  EXPECT_EQ(m->instruments[1].samples[0].flags, SAMPLE_SIGNED | SAMPLE_16BIT | SAMPLE_BYTE_DELTA);
  EXPECT_EQ(m->instruments[1].samples[0].length, 2u);
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(recording.loads[0].data, (Bytes{10, 15, 10}));
  EXPECT_EQ(recording.loads[1].data, (Bytes{0x02, 0x01, 0x04, 0x03}));
  Bytes square;
  // An 8-bit sample keeps the upper byte of the wave. The cast to unsigned comes before the shift
  // so that negative values move as plain bits.
  for (int16_t v : square_wave(1024)) square.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  EXPECT_EQ(recording.loads[2].data, square);
}

TEST_F(PtmLoad, SampleRecordsGiveLoopsRatesAndVolumes) {
  PtmSong song = small_song();
  const Bytes wave = ptm_sample_bytes(square_wave(600), true);
  // Offsets of a 16-bit sample are in bytes: start 200 is sample 100, and end 1001 loses its extra
  // one and halves to 500.
  PtmSample wide{"wide", wave, {}, ptm::TYPE_PCM | ptm::TYPE_LOOP | ptm::TYPE_PINGPONG | ptm::TYPE_16BIT, 90, 22050,
                 200, 1001};
  // The loop end 900 lies beyond the 300 samples and is clamped to 300; the rate of 0 falls back
  // to 8363.
  PtmSample past_end{"past", ptm_sample_bytes(square_wave(300)), {}, ptm::TYPE_PCM | ptm::TYPE_LOOP, 32, 0, 100, 900};
  PtmSample unlooped{"plain", ptm_sample_bytes(square_wave(300)), {}, ptm::TYPE_PCM, 64, 8363, 100, 200};
  PtmSample adlib{"adlib", {}, {}, 2, 64, 8363, 0, 0};
  song.samples = {looped_square(), wide, past_end, unlooped, adlib};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_detail();
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 1024u);
  EXPECT_EQ(a.loop_start, 0u);
  EXPECT_EQ(a.loop_end, 1024u) << "the stored end is one past";
  EXPECT_EQ(a.base_rate, 8363);
  EXPECT_EQ(a.flags, SAMPLE_SIGNED | SAMPLE_DELTA | SAMPLE_LOOP);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_STREQ(m->instruments[1].name, "wide");
  EXPECT_EQ(b.length, 600u);
  EXPECT_EQ(b.loop_start, 100u);
  EXPECT_EQ(b.loop_end, 500u);
  EXPECT_EQ(b.flags, SAMPLE_SIGNED | SAMPLE_16BIT | SAMPLE_BYTE_DELTA | SAMPLE_LOOP | SAMPLE_PINGPONG);
  EXPECT_EQ(b.base_rate, 22050);
  EXPECT_EQ(b.volume, 64);
  EXPECT_EQ(report_count("sample 2 volume 90 cut to 64"), 1u);
  const Sample& c = m->instruments[2].samples[0];
  EXPECT_EQ(c.loop_end, 300u);
  EXPECT_EQ(report_count("sample 3 loop end past the sample's end: clamped"), 1u);
  EXPECT_EQ(c.base_rate, 8363);
  EXPECT_EQ(report_count("sample 3 rate 0 played at 8363 Hz"), 1u);
  EXPECT_EQ(c.volume, 32);
  EXPECT_EQ(m->instruments[3].samples[0].flags & SAMPLE_LOOP, 0) << "no loop without type bit 2";
  EXPECT_EQ(m->instruments[4].samples[0].length, 0u);
  EXPECT_EQ(report_count("sample 5 of type 2 (not a sampled sound) left out"), 1u);
  // Each sample's data is read where its record says.
  const test_support::PtmImage image = ptm_write(song);
  // Five samples but four loads, because the one of type 2 has no sound to hand over. It stands
  // last, so the load index and the sample index still agree for the others.
  ASSERT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(recording.loads[3].file_position, image.data_offsets[3]);
}

TEST_F(PtmLoad, NotesAndSamplesOutsideTheSongAreDropped) {
  // The two halves of a cell are judged apart: note 97 goes but its sample stays, and sample 2
  // goes but note 96 stays as 95.
  Module* m = load(small_song(PtmPattern{}.at(0, 0, ptm_note(97, 1)).at(1, 0, ptm_note(96, 2))));
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), instrument(0));
  EXPECT_EQ(report_count("note 97 past the player's highest (96) dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(95));
  EXPECT_EQ(report_count("sample number 2 beyond 1 dropped"), 1u);
}

TEST_F(PtmLoad, RefusalsSayWhatTheFileHeld) {
  const test_support::PtmImage good = ptm_write(small_song());
  const std::string length = std::to_string(good.bytes.size());
  struct Case {
    uint32_t at;
    uint16_t value;
    const char* error;
    std::string detail;
  } cases[] = {
      {ptm::HDR_VERSION, 0x0300, "Error loading header", "version 3.00 (this reader takes up to 2.x)"},
      {ptm::HDR_CHANNEL_COUNT, 0, "Error loading header", "0 channels (this reader takes 1 to 32)"},
      {ptm::HDR_CHANNEL_COUNT, 33, "Error loading header", "33 channels (this reader takes 1 to 32)"},
      {ptm::HDR_SAMPLE_COUNT, 256, "Error loading header", "256 samples (at most 255)"},
      {ptm::HDR_PATTERN_COUNT, 129, "Error loading header", "129 patterns (at most 128)"},
      {ptm::HDR_ORDER_COUNT, 0, "Error loading header", "0 orders (this reader takes 1 to 256)"},
      {ptm::HDR_ORDER_COUNT, 257, "Error loading header", "257 orders (this reader takes 1 to 256)"},
      {ptm::HDR_ORDERS, 0xFF, "Error loading header", "an empty order list (at least 1 position)"},
      {ptm::HDR_SAMPLE_COUNT, 200, "Error loading header",
       "sample records: 16000 bytes at offset 608 pass the file's end at " + length},
      {ptm::HDR_PATTERN_POINTERS, 0x4000, "Error loading pattern",
       "pattern 0: row 0 passes the file's end at " + length},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one patch from reaching the next; the value goes in low
    // byte first.
    Bytes b = good.bytes;
    b[c.at] = static_cast<uint8_t>(c.value);
    b[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    EXPECT_EQ(load(b), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, c.error);
    EXPECT_EQ(error_detail(), c.detail);
    // A refused load must have given back whatever it had allocated by the time it failed.
    EXPECT_EQ(blocks_leaked(), 0u);
  }
  EXPECT_EQ(load(Bytes(good.bytes.begin(), good.bytes.begin() + 600)), nullptr);
  EXPECT_EQ(error_detail(), std::string("header: 608 bytes at offset 0 pass the file's end at 600"));
  // Row 0 takes four bytes (flags, note, sample, end) and each empty row one, so ten bytes hold
  // rows 0 to 6 and row 7 is the first that is missing.
  Bytes cut_rows(good.bytes.begin(), good.bytes.begin() + good.patterns[0] + 10);
  EXPECT_EQ(load(cut_rows), nullptr);
  EXPECT_EQ(error_detail(), "pattern 0: row 7 passes the file's end at " + std::to_string(cut_rows.size()));
  Bytes no_magic = good.bytes;
  no_magic[ptm::HDR_MAGIC] = 'X';
  EXPECT_EQ(load(no_magic), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
}

// with_wide: global volume and fine vibrato, which a UNI file cannot hold.
PtmSong rich_song(bool with_wide = true) {
  PtmSong song;
  song.pans = {0, 15, 4, 11};
  // The loop bytes 40 to 501 are samples 20 to 250 of the 300.
  PtmSample wide{"wide", ptm_sample_bytes(square_wave(300), true), {}, 1 | 4 | 16, 50, 16000, 40, 501};
  song.samples = {looped_square(), wide};
  PtmPattern a;
  a.at(0, 0, with_volume(ptm_note(61, 1), 40)).at(4, 1, ptm_note(64, 2)).at(4, 2, ptm_command(0x3, 0x10));
  a.at(8, 0, ptm_command(0xA, 0x0F)).at(12, 3, ptm_note(254, 0)).at(16, 0, ptm_command(0x11, 0x42));
  a.at(20, 1, ptm_command(0xF, 0x90)).at(24, 2, ptm_note(55, 1)).at(30, 3, ptm_command(0xD, 0x10));
  if (with_wide) a.at(10, 2, ptm_command(0x10, 0x20)).at(14, 1, ptm_command(0x12, 0x44));
  PtmPattern b;
  b.at(0, 3, ptm_note(49, 2)).at(6, 3, ptm_command(0xE, 0xC3)).at(10, 0, ptm_note(52, 1)).at(12, 0, ptm_command(0x4, 0x46));
  song.patterns = {a, b};
  song.orders = {0, 1, 0};
  return song;
}

Bytes rich_file() { return ptm_write(rich_song()).bytes; }
Bytes convertible_file() { return ptm_write(rich_song(false)).bytes; }
using test_support::FormatSweeps;
// The sweeps get functions that build the bytes. The second song is the one used for conversion,
// without the two effects a UNI file has no place for.
INSTANTIATE_TEST_SUITE_P(Ptm, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &convertible_file, 2000}));

TEST_F(PtmLoad, SongLengthsAgreeWithOpenmpt123) {
  PtmSong plain = small_song();
  plain.orders = {0, 0};
  // Two patterns of 64 rows at speed 6 and 125 BPM, where a tick lasts 2.5 / 125 = 0.02 s: 128 * 6
  // * 0.02 = 15.36 s.
  expect_lengths({{"two plain patterns", ptm_write(plain).bytes, 15.36},
                  {"speeds, tempos, breaks, delays, loops", ptm_write(test_support::ptm_long_song()).bytes, 28.903}});
}

}  // namespace
