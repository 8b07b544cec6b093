/*
 * Writes UltraTracker songs as file images, loads them and checks the module, the load report and
 * the sample data the driver was given. A UltSong goes through ult_write, whose image also tells
 * where its parts lie, so tests can patch or cut a file at a known place and compare positions.
 * Cells are read back with row_opcodes as pattern, channel, row. Most tests start from small_song
 * and change one thing. The refusal tests patch or cut a good file, and the shared sweeps and
 * length checks at the end take whole songs.
 */
#include "loader/ult_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "loader/ult_format.h"
#include "support/format_load_test.h"
#include "support/sample_waves.h"
#include "support/ult_writer.h"

namespace {

using test_support::Bytes;
using test_support::ext;
using test_support::instrument;
using test_support::note;
using test_support::op;
using test_support::recording;
using test_support::report_count;
using test_support::row_opcodes;
using test_support::square_wave;
using test_support::UltEvent;
using test_support::UltSample;
using test_support::UltSong;
using test_support::UltTrack;
using test_support::signed_sample_bytes;
using test_support::ult_write;
using test_support::operator+;

const Bytes NONE = {};

// The loop covers all 1024 samples. Fields not set here keep the writer's defaults, and tests
// change them on a copy.
UltSample looped_square() {
  UltSample s;
  s.name = "square";
  s.data = signed_sample_bytes(square_wave(1024));
  s.loop_end = 1024;
  s.flags = ult::SAMPLE_LOOP;
  return s;
}

// One sample, one pattern with the track on channel 0.
UltSong small_song(const UltTrack& track = UltTrack{}.at(0, {49, 1}), uint8_t version = 4) {
  UltSong song;
  song.version = version;
  song.samples = {looped_square()};
  // One track is given for channel 0; the channels left out come out empty. Event notes and sample
  // numbers count from 1, so {49, 1} loads as note 48 with instrument 0.
  song.patterns = {{track}};
  return song;
}

class UltLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  // Declaring load here hides the base's overloads, so the using line above is needed for the
  // inner call with bytes.
  Module* load(const UltSong& song) { return load(ult_write(song).bytes); }
};

TEST_F(UltLoad, TheHeaderOrdersAndEventsComeBackFieldForField) {
  UltSong song;
  song.title = "Round trip";
  song.message = {"First line", "Second line"};
  song.channels = 3;
  song.pans[0] = 15;
  song.pans[1] = 0;
  song.pans[2] = 7;
  song.samples = {looped_square(), looped_square()};
  UltTrack held = UltTrack{}.at(0, {49, 1});
  // Three equal events in a row let the writer use its packed form. Volume 80h is on a scale of
  // 255 and loads as 128 / 4 = 32.
  for (uint8_t row = 10; row < 13; ++row) held.at(row, {25, 2, 0xC, 0x80});  // packed as FCh 3
  song.patterns = {{held}, {UltTrack{}, UltTrack{}, UltTrack{}.at(5, {13, 2})}};
  song.orders = {1, ult::ORDER_SKIP, 0, 1};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "ULT");
  EXPECT_STREQ(m->format_name, "UltraTracker 1.6");
  EXPECT_STREQ(m->title, "Round trip");
  // The file has no line breaks: a message line is 32 characters, so 10 letters are followed by 22
  // spaces.
  EXPECT_EQ(std::string(m->comment), "First line" + std::string(22, ' ') + "Second line");
  EXPECT_EQ(m->channel_count, 3);
  // A pan p of 0 to 15 becomes p x 16 + 8, the middle of its sixteenth: 15 gives 248, 0 gives 8
  // and 7 gives 120.
  EXPECT_EQ(m->channel_pan[0], 248);
  EXPECT_EQ(m->channel_pan[1], 8);
  EXPECT_EQ(m->channel_pan[2], 120);
  ASSERT_EQ(m->order_count, 3) << "FEh is skipped";
  EXPECT_EQ(m->order_list[0], 1);
  EXPECT_EQ(m->order_list[1], 0);
  EXPECT_EQ(m->order_list[2], 1);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->instrument_count, 2);
  EXPECT_EQ(m->initial_speed, 6);
  EXPECT_EQ(m->initial_tempo, 125);
  EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  for (uint16_t row = 10; row < 13; ++row) {
    EXPECT_EQ(row_opcodes(*m, 0, 0, row), note(24) + instrument(1) + op(EFFECT_SET_VOLUME, 32)) << row;
  }
  EXPECT_EQ(row_opcodes(*m, 0, 0, 13), NONE);
  EXPECT_EQ(row_opcodes(*m, 1, 2, 5), note(12) + instrument(1));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 5), NONE);
  // Equal tracks are kept once: every empty channel of both patterns shares one.
  EXPECT_EQ(m->pattern_tracks[1], m->pattern_tracks[3]);
  EXPECT_EQ(m->track_count, 3);
}

TEST_F(UltLoad, EachVersionNamesItsTrackerAndReadsItsOwnRecords) {
  struct Case {
    uint8_t version;
    const char* tracker;
    // Versions 1 and 2 give 64 and 192 whatever the song's pans say; from version 3 on the pans 0
    // and 15 are read and become 8 and 248. The sample's own rate counts from version 4 on, and
    // earlier files play at 8363.
    uint8_t pan0, pan1;
    uint16_t base_rate;  // of a sample written at 22,050 Hz
  } cases[] = {
      {1, "UltraTracker 1.0-1.3", 64, 192, 8363},
      {2, "UltraTracker 1.4", 64, 192, 8363},
      {3, "UltraTracker 1.5", 8, 248, 8363},
      {4, "UltraTracker 1.6", 8, 248, 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version));
    // The note uses sample 2, so a wrong record size for this version would show up in the second
    // record as well as in the events.
    UltSong song = small_song(UltTrack{}.at(0, {49, 2}), c.version);
    song.pans[0] = 0;
    song.pans[1] = 15;
    UltSample fast = looped_square();
    fast.c_speed = 22050;
    song.samples.push_back(fast);
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_detail();
    EXPECT_STREQ(m->format_name, c.tracker);
    EXPECT_EQ(m->channel_pan[0], c.pan0);
    EXPECT_EQ(m->channel_pan[1], c.pan1);
    EXPECT_EQ(m->instruments[1].samples[0].base_rate, c.base_rate);
    // The events after the records and pans are read where they are.
    EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(1));
    // Sample data comes after the events, so a matching position shows that the reader consumed
    // exactly the bytes the writer put before it.
    EXPECT_EQ(m->instruments[1].samples[0].seek_position, ult_write(song).data_offsets[1]);
    free_modules();
  }
}

TEST_F(UltLoad, PackedEventsRepeatAndACountOfZeroEndsTheChannel) {
  UltSong song = small_song();
  song.channels = 2;
  // Channel 0: an event held for 3 rows, then one whose first column (low nibble) sets the volume
  // and whose second (high nibble) slides up; then a count of 0 ends the pattern's channel.
  // Channel 1: one plain event and 63 packed empty rows.
  song.event_bytes = Bytes{0xFC, 3, 37, 1, 0, 0, 0, 49, 1, 0x1C, 0x80, 0x05, 0xFC, 0, 61, 1, 0, 0, 0,
                           1, 1, 0, 0, 0, 0xFC, 63, 0, 0, 0, 0, 0};
  const test_support::UltImage image = ult_write(song);
  Module* m = load(image.bytes);
  ASSERT_NE(m, nullptr) << error_detail();
  for (uint16_t row = 0; row < 3; ++row) EXPECT_EQ(row_opcodes(*m, 0, 0, row), note(36) + instrument(0)) << row;
  EXPECT_EQ(row_opcodes(*m, 0, 0, 3), note(48) + instrument(0) + op(EFFECT_SET_VOLUME, 32) + op(EFFECT_PORTA_UP, 5));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 4), NONE) << "the event after count 0 is not played";
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), note(0) + instrument(0));
  // The position follows directly after the last event byte, so the five bytes behind the count of
  // 0 were consumed too and channel 1 started in the right place.
  EXPECT_EQ(m->instruments[0].samples[0].seek_position, image.events + song.event_bytes->size());
}

TEST_F(UltLoad, EffectsMapOntoTheModelColumnByColumn) {
  struct Case {
    // Values are scaled to the model's ranges. Sample offsets are multiplied by 4 and held at 255,
    // so 02h gives 8 and 80h, which would be 512, gives 255. Pan nibbles are multiplied by 17: 7
    // gives 119 and Fh gives 255. Volumes are divided by 4 and rounded, so FFh gives 64. For
    // effect F, 0 restores speed 6 and 125 BPM, values below 30h set the speed and those from 30h
    // on the tempo.
    uint8_t effect, param;
    Bytes expected;
    const char* note;  // the report line it leaves, if any
  } cases[] = {
      {0x0, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {0x1, 0x05, op(EFFECT_PORTA_UP, 0x05), nullptr},
      {0x2, 0x06, op(EFFECT_PORTA_DOWN, 0x06), nullptr},
      {0x3, 0x10, op(EFFECT_TONE_PORTA, 0x10), nullptr},
      {0x4, 0x46, op(EFFECT_VIBRATO, 0x46), nullptr},
      {0x7, 0x44, op(EFFECT_TREMOLO, 0x44), nullptr},
      {0x9, 0x02, op(EFFECT_SAMPLE_OFFSET, 8), nullptr},  // 1,024-sample units into 256-sample ones
      {0x9, 0x80, op(EFFECT_SAMPLE_OFFSET, 255), nullptr},
      {0xA, 0x4F, op(EFFECT_VOLUME_SLIDE, 0x40), nullptr},  // up wins
      {0xA, 0x0F, op(EFFECT_VOLUME_SLIDE, 0x0F), nullptr},
      {0xB, 0x0F, op(EFFECT_SET_PANNING, 255), nullptr},
      {0xB, 0x37, op(EFFECT_SET_PANNING, 119), nullptr},  // the low nibble only
      {0xC, 0xFF, op(EFFECT_SET_VOLUME, 64), nullptr},
      {0xC, 0x80, op(EFFECT_SET_VOLUME, 32), nullptr},
      {0xC, 0x00, op(EFFECT_SET_VOLUME, 0), nullptr},
      {0xD, 0x16, op(EFFECT_PATTERN_BREAK, 0x16), nullptr},
      {0xE, 0x12, ext(EXT_FINE_PORTA_UP, 2), nullptr},
      {0xE, 0x23, ext(EXT_FINE_PORTA_DOWN, 3), nullptr},
      {0xE, 0x95, ext(EXT_RETRIGGER, 5), nullptr},
      {0xE, 0xA2, ext(EXT_FINE_VOLUME_UP, 2), nullptr},
      {0xE, 0xB3, ext(EXT_FINE_VOLUME_DOWN, 3), nullptr},
      {0xE, 0xC3, ext(EXT_NOTE_CUT, 3), nullptr},
      {0xE, 0xD2, ext(EXT_NOTE_DELAY, 2), nullptr},
      {0xE, 0x84, op(EFFECT_FINE_PATTERN_DELAY, 4), nullptr},
      {0xE, 0x03, NONE, "effect E0x (vibrato strength) dropped"},
      {0xE, 0x61, NONE, "effect E6x (not an UltraTracker command) dropped"},
      {0xF, 0x00, op(EFFECT_SET_SPEED, 6) + op(EFFECT_SET_TEMPO, 125), nullptr},
      {0xF, 0x05, op(EFFECT_SET_SPEED, 5), nullptr},
      {0xF, 0x2F, op(EFFECT_SET_SPEED, 0x2F), nullptr},
      {0xF, 0x30, op(EFFECT_SET_TEMPO, 0x30), nullptr},
      {0x5, 0x0C, note(KEY_OFF), nullptr},
      {0x5, 0xC0, note(KEY_OFF), nullptr},
      {0x5, 0x20, NONE, "effect 5x2 (play backwards) dropped"},
      {0x5, 0x01, NONE, "effect 5x1 (do not loop) dropped"},
      {0x6, 0x11, NONE, "effect 6xx (not an UltraTracker command) dropped"},
      {0x8, 0x11, NONE, "effect 8xx (not an UltraTracker command) dropped"},
  };
  for (const Case& c : cases) {
    // Each effect is tried alone in either column, as the two must behave alike when the other is
    // empty.
    for (const bool second_column : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.param) << " column "
                                      << (second_column ? 2 : 1));
      UltEvent e;
      (second_column ? e.effect2 : e.effect1) = c.effect;
      (second_column ? e.param2 : e.param1) = c.param;
      // Row 3 has no note and no sample, so the opcodes read back come from the effect alone.
      Module* m = load(small_song(UltTrack{}.at(3, e)));
      ASSERT_NE(m, nullptr) << error_detail();
      EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
      if (c.note) {
        EXPECT_EQ(report_count(c.note), 1u);
      }
      free_modules();
    }
  }
}

TEST_F(UltLoad, EarlierVersionsDropWhatTheirTrackerCouldNotPlay) {
  struct Case {
    // The pairs sit on both sides of a version limit: arpeggio and key off are dropped in version
    // 2 and kept in 3, while tremolo and tick delay are still dropped in 3.
    uint8_t version, effect, param;
    Bytes expected;
    const char* note;
  } cases[] = {
      {2, 0x0, 0x37, NONE, "effect 0xy (arpeggio, from UltraTracker 1.5 on) dropped"},
      {3, 0x0, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {2, 0x5, 0x0C, NONE, "effect 5xC (key off, from UltraTracker 1.5 on) dropped"},
      {3, 0x5, 0x0C, note(KEY_OFF), nullptr},
      {3, 0x7, 0x44, NONE, "effect 7xy (tremolo, from UltraTracker 1.6 on) dropped"},
      {3, 0xE, 0x84, NONE, "effect E8x (tick delay, from UltraTracker 1.6 on) dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version) << " " << std::hex << int(c.effect) << " "
                                    << int(c.param));
    // With note and sample 0, a dropped effect leaves the row empty.
    Module* m = load(small_song(UltTrack{}.at(3, {0, 0, c.effect, c.param}), c.version));
    ASSERT_NE(m, nullptr) << error_detail();
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
}

TEST_F(UltLoad, TheTwoColumnsOfOneEventCombine) {
  struct Case {
    UltEvent event;
    Bytes expected;
  } cases[] = {
      // 9xx in both columns: one offset of (p2 p1) x 4 samples, 0102h x 4 = 1,032 samples.
      {{0, 0, 0x9, 0x02, 0x9, 0x01}, op(EFFECT_SAMPLE_OFFSET, 4)},
      {{0, 0, 0x9, 0xFF, 0x9, 0xFF}, op(EFFECT_SAMPLE_OFFSET, 255)},
      {{0, 0, 0xC, 0x80, 0xA, 0x0F}, op(EFFECT_SET_VOLUME, 32) + op(EFFECT_VOLUME_SLIDE, 0x0F)},
      {{0, 0, 0x3, 0x08, 0x4, 0x46}, op(EFFECT_TONE_PORTA, 8) + op(EFFECT_VIBRATO, 0x46)},
      {{0, 0, 0x1, 0x05, 0x1, 0x07}, op(EFFECT_PORTA_UP, 5)},  // one of a kind
      {{0, 0, 0xF, 0x00, 0xF, 0x08}, op(EFFECT_SET_SPEED, 6) + op(EFFECT_SET_TEMPO, 125)},
      {{25, 1, 0x5, 0x0C, 0xC, 0x40}, note(KEY_OFF) + instrument(0) + op(EFFECT_SET_VOLUME, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.event.effect1) << int(c.event.param1) << " "
                                    << int(c.event.effect2) << int(c.event.param2));
    Module* m = load(small_song(UltTrack{}.at(3, c.event)));
    ASSERT_NE(m, nullptr) << error_detail();
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    free_modules();
  }
  // Loaded again because the report belongs to the latest load, and the loop ended on another
  // case.
  load(small_song(UltTrack{}.at(3, {0, 0, 0x1, 0x05, 0x1, 0x07})));
  EXPECT_EQ(report_count("a second effect of one kind on one event dropped"), 1u);
}

TEST_F(UltLoad, NotesAndSamplesOutsideTheSongAreDropped) {
  // Note and sample are judged apart. Note 97 goes but its sample stays; note 96, the highest,
  // loads as 95 while sample 2 of a one-sample song goes; sample 0 means none, so note 1 leaves no
  // instrument.
  UltSong song = small_song(UltTrack{}.at(0, {97, 1}).at(1, {96, 2}).at(2, {1, 0}));
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), instrument(0));
  EXPECT_EQ(report_count("note 97 past UltraTracker's highest (96) dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(95));
  EXPECT_EQ(report_count("sample number 2 beyond 1 dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 2), note(0));
}

TEST_F(UltLoad, SamplesReachTheDriverWithTheirLoopsPitchAndVolume) {
  UltSong song = small_song();
  const std::vector<int16_t> wave = square_wave(600);
  // The 600 samples take 1200 bytes, and the loop from byte 200 to 1000 is samples 100 to 500.
  // Volume 128 of 255 becomes 32.
  UltSample wide{"wide", signed_sample_bytes(wave, true), {}, 200, 1000, 128,
                 ult::SAMPLE_16BIT | ult::SAMPLE_LOOP | ult::SAMPLE_PINGPONG, 22050, 16384};
  UltSample past_end{"past", signed_sample_bytes(wave), {}, 100, 900, 255, ult::SAMPLE_LOOP, 0, 0};
  UltSample no_loop{"plain", signed_sample_bytes(wave), {}, 100, 500, 0, 0, 8363, -32768};
  // An empty sample loses its loop flag and is not handed to the driver, so four loads are
  // recorded for five samples.
  UltSample empty{"empty", {}, {}, 0, 0, 255, ult::SAMPLE_LOOP, 8363, 0};
  song.samples = {looped_square(), wide, past_end, no_loop, empty};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_detail();
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 1024u);
  EXPECT_EQ(a.flags, SAMPLE_SIGNED | SAMPLE_LOOP);
  EXPECT_EQ(a.loop_start, 0u);
  EXPECT_EQ(a.loop_end, 1024u);
  EXPECT_EQ(a.base_rate, 8363);
  // 24 semitones are two octaves, which doubles the rate twice.
  EXPECT_EQ(a.transpose, 24) << "note 49 plays at four times the rate";
  EXPECT_EQ(a.volume, 64);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_STREQ(m->instruments[1].name, "wide");
  EXPECT_EQ(b.length, 600u) << "the length counts samples";
  EXPECT_EQ(b.flags, SAMPLE_SIGNED | SAMPLE_16BIT | SAMPLE_LOOP | SAMPLE_PINGPONG);
  EXPECT_EQ(b.loop_start, 100u) << "16-bit loop points count bytes";
  EXPECT_EQ(b.loop_end, 500u);
  EXPECT_EQ(b.volume, 32);
  // The fine tune is a fraction of a semitone in units of 1/32768, folded into the rate: 16384 is
  // half a semitone, or 1/24 of an octave. The -32768 further down is a whole semitone down, or
  // 1/12 of an octave.
  EXPECT_EQ(b.base_rate, std::lround(22050 * std::exp2(1.0 / 24))) << "half a semitone up";
  const Sample& c = m->instruments[2].samples[0];
  EXPECT_EQ(c.loop_end, 600u);
  EXPECT_EQ(report_count("sample 3 loop end past the sample's end: clamped"), 1u);
  EXPECT_EQ(c.base_rate, 8363);
  EXPECT_EQ(report_count("sample 3 rate 0 played at 8363 Hz"), 1u);
  const Sample& d = m->instruments[3].samples[0];
  EXPECT_EQ(d.flags, SAMPLE_SIGNED) << "no loop without flag 8";
  EXPECT_EQ(d.volume, 0);
  EXPECT_EQ(d.base_rate, std::lround(8363 * std::exp2(-1.0 / 12)));
  EXPECT_EQ(m->instruments[4].samples[0].length, 0u);
  EXPECT_EQ(m->instruments[4].samples[0].flags, 0);

  // Signed as stored: the driver gets the bytes from where the writer put them, as they are.
  const test_support::UltImage image = ult_write(song);
  // The loads follow the order of the samples, so indices 1 and 2 are the 16-bit sample and the
  // one with the clamped loop.
  ASSERT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(recording.loads[1].file_position, image.data_offsets[1]);
  EXPECT_EQ(recording.loads[1].data, song.samples[1].data);
  EXPECT_EQ(recording.loads[2].file_position, image.data_offsets[2]);
  EXPECT_EQ(recording.loads[2].data, song.samples[2].data);
}

TEST_F(UltLoad, ASampleCutShortByTheEndOfTheFileKeepsWhatIsThere) {
  UltSong song = small_song();
  UltSample wide = looped_square();
  wide.data = signed_sample_bytes(square_wave(512), true);
  wide.flags = ult::SAMPLE_16BIT;
  song.samples.push_back(wide);
  Bytes file = ult_write(song).bytes;
  // The added sample's data ends the file, so the cut takes 25 of its 1024 bytes. That leaves 999,
  // and the odd byte is dropped because a 16-bit sample needs two: 998 bytes, 499 samples.
  file.resize(file.size() - 25);
  Module* m = load(file);
  ASSERT_NE(m, nullptr) << error_detail();
  EXPECT_EQ(m->instruments[1].samples[0].length, 499u) << "whole 16-bit samples";
  EXPECT_EQ(report_count("sample 2 cut short by the end of the file: 998 bytes of 1024 kept"), 1u);
}

TEST_F(UltLoad, RefusalsSayWhatTheFileHeld) {
  const UltSong song = small_song();
  const test_support::UltImage good = ult_write(song);
  const uint32_t length = static_cast<uint32_t>(good.bytes.size());
  // A case overwrites one byte of a good file. Channels and patterns are stored less one, so 32
  // claims 33 channels and a 1 claims a second pattern whose events are not there. The byte before
  // the sample records is their count: 200 of them run out at record 21, whose offset is 20
  // records on. 200 message lines push the sample count to 48 + 200 x 32 = 6448.
  struct Case {
    uint32_t at;
    uint8_t value;
    const char* error;
    std::string detail;
  } cases[] = {
      {ult::HDR_VERSION, '5', "Error loading header", "version character 0x35 (this reader takes '1' to '4')"},
      {ult::HDR_VERSION, '0', "Error loading header", "version character 0x30 (this reader takes '1' to '4')"},
      {good.counts, 32, "Error loading header", "33 channels (this reader takes 1 to 32)"},
      {good.orders, ult::ORDER_END, "Error loading header", "an empty order list (at least 1 position)"},
      {good.sample_records - 1, 200, "Error loading header",
       "sample record 21: 66 bytes at offset " + std::to_string(good.sample_records + 20 * ult::SAMPLE_RECORD_SIZE) +
           " pass the file's end at " + std::to_string(length)},
      {ult::HDR_MESSAGE_LINES, 200, "Error loading header",
       "sample count: 1 bytes at offset 6448 pass the file's end at " + std::to_string(length)},
      {good.counts + 1, 1, "Error loading pattern",
       "channel 4 of pattern 1: the events pass the file's end at " + std::to_string(length)},
  };
  for (const Case& c : cases) {
    Bytes b = good.bytes;
    b[c.at] = c.value;
    EXPECT_EQ(load(b), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, c.error);
    EXPECT_EQ(error_detail(), c.detail);
    // A refused load must give back whatever it had allocated before it stopped.
    EXPECT_EQ(blocks_leaked(), 0u);
  }
  // Here the file is shortened, and the detail names the part that was being read with its size,
  // its offset and the new end. The pans follow the two count bytes, one for each of the 4
  // channels.
  struct Cut {
    uint32_t size;
    std::string detail;
  } cuts[] = {
      {40, "header: 48 bytes at offset 0 pass the file's end at 40"},
      {good.orders + 10, "order list: 256 bytes at offset " + std::to_string(good.orders) + " pass the file's end at " +
                             std::to_string(good.orders + 10)},
      {good.counts + 1, "channel and pattern counts: 2 bytes at offset " + std::to_string(good.counts) +
                            " pass the file's end at " + std::to_string(good.counts + 1)},
      {good.counts + 3, "channel pans: 4 bytes at offset " + std::to_string(good.counts + 2) +
                            " pass the file's end at " + std::to_string(good.counts + 3)},
  };
  for (const Cut& c : cuts) {
    EXPECT_EQ(load(Bytes(good.bytes.begin(), good.bytes.begin() + c.size)), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, "Error loading header");
    EXPECT_EQ(error_detail(), c.detail);
  }
  // 13 bytes are too few for the format to be recognised, so the unknown-format text comes back;
  // the 40-byte cut above is recognised and refused as a broken header.
  const Bytes not_ult(good.bytes.begin(), good.bytes.begin() + 13);
  EXPECT_EQ(load(not_ult), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
}

// with_tick_delay: E85 on row 12 (a UNI file cannot hold it; the converter reports it).
UltSong rich_song(bool with_tick_delay = true) {
  UltSong song;
  song.message = {"A message line"};
  song.pans = {0, 15, 4, 11};
  // The 300 samples take 600 bytes, so the loop from byte 40 to 500 lies inside them.
  UltSample wide{"wide", signed_sample_bytes(square_wave(300), true), {}, 40, 500, 200,
                 ult::SAMPLE_16BIT | ult::SAMPLE_LOOP, 16000, 1000};
  song.samples = {looped_square(), wide};
  UltTrack a;
  a.at(0, {49, 1, 0xF, 0x04, 0xC, 0xC0}).at(4, {52, 2, 0x3, 0x10}).at(8, {0, 0, 0xA, 0x0F, 0x4, 0x46});
  // Without the tick delay the parameter 85h stays and effect 0 makes it an arpeggio, so both
  // forms of the song have an effect in that column.
  a.at(12, {56, 1, with_tick_delay ? uint8_t{0xE} : uint8_t{0}, 0x85, 0xB, 0x03}).at(16, {0, 0, 0x5, 0x0C}).at(20, {61, 1, 0xD, 0x10, 0xF, 0x90});
  UltTrack b;
  b.at(0, {37, 2, 0x0, 0x47}).at(6, {39, 1, 0xE, 0xC3}).at(10, {41, 1, 0x1, 0x02, 0x9, 0x01}).at(30, {43, 2, 0x7, 0x24});
  // Tracks a and b are used several times and some channels are empty, so the song also covers the
  // sharing of equal tracks.
  song.patterns = {{a, b, UltTrack{}, b}, {b, a, a}};
  song.orders = {0, 1, 0};
  return song;
}

Bytes rich_file() { return ult_write(rich_song()).bytes; }
Bytes convertible_file() { return ult_write(rich_song(false)).bytes; }
using test_support::FormatSweeps;
// The second function supplies the song without the tick delay, as that one has to survive
// conversion to a UNI file.
INSTANTIATE_TEST_SUITE_P(Ult, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &convertible_file, 2000}));

TEST_F(UltLoad, SongLengthsAgreeWithOpenmpt123) {
  UltSong plain = small_song();
  plain.orders = {0, 0};
  // Two patterns of 64 rows at 6 ticks are 768 ticks, and 125 BPM is 50 ticks a second: 15.36 s.
  expect_lengths({{"two plain patterns", ult_write(plain).bytes, 15.36},
                  {"speeds, tempos, breaks, tick delays", ult_write(test_support::ult_long_song()).bytes, 42.359}});
}

}  // namespace
