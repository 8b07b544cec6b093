#include "loader/gdm_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/gdm_format.h"
#include "loader/track.h"
#include "support/format_load_test.h"
#include "support/sample_waves.h"
#include "support/gdm_writer.h"

namespace {

using namespace test_support;

const Bytes NONE = {};

GdmSample looped_square() {
  return GdmSample{"square", gdm_sample_bytes(square_wave_8bit(1024)), {}, 0, 1025, gdm::SAMPLE_FLAG_LOOP, 8363, 0xFF, 0xFF};
}

GdmPattern pattern_of(std::vector<GdmEvent> events) {
  GdmPattern p;
  p.events = std::move(events);
  return p;
}

// One looped sample; one pattern with the events given (a C-4 on channel 0 by default).
GdmSong small_song(std::vector<GdmEvent> events = {{0, 0, 0x40, 1, {}}}) {
  GdmSong song;
  song.samples = {looped_square()};
  song.patterns = {pattern_of(std::move(events))};
  return song;
}

// Notes, slides, both sample widths and a message: every part of the format.
GdmSong rich_song() {
  GdmSong song = small_song({{0, 0, 0x40, 1, {{0x0A, 0x04}}},
                             {2, 1, 0x52, 2, {{0x01, 0x08}}},
                             {4, 2, 0x37, 1, {{0x04, 0x46}, {0x0C, 0x20}}},
                             {8, 0, 0xFF, 0, {{0x0A, 0x00}}},
                             {12, 3, 0x45, 2, {{0x0E, 0xA3}}}});
  song.samples.push_back({"wide", Bytes(600, 0x80), {}, 100, 501, gdm::SAMPLE_FLAG_LOOP | gdm::SAMPLE_FLAG_16BIT, 16726, 0xFF, 0xFF});
  song.patterns.push_back(pattern_of({{0, 1, 0x30, 1, {{0x03, 0x20}}}, {32, 0, 0xFF, 0, {{0x0D, 0x00}}}}));
  song.orders = {0, 1, 0};
  song.message = "A rich song";
  return song;
}

class GdmLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  Module* load(const GdmSong& song) { return load(gdm_write(song).bytes); }
};

TEST_F(GdmLoad, TheHeaderOrdersAndCellsComeBackFieldForField) {
  GdmSong song = small_song({{0, 0, 0x40, 1, {}}, {5, 2, 0x2B, 1, {}}, {63, 1, 0x70, 0, {}}});
  song.title = "Round trip";
  song.tracker_minor = 5;
  song.original_format = 2;
  song.pans = {};
  song.pans.fill(gdm::CHANNEL_ABSENT);
  song.pans[0] = 0;
  song.pans[1] = 15;
  song.pans[2] = gdm::PAN_SURROUND;
  song.pans[4] = 7;  // after the first absent channel: not a channel
  song.master_volume = 40;
  song.speed = 4;
  song.tempo = 140;
  song.patterns.push_back(pattern_of({{1, 0, 0x41, 1, {}}}));
  song.orders = {1, gdm::ORDER_SKIP, 0, gdm::ORDER_END, 1};
  song.message = std::string("Line one") + '\0' + "two";
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "GDM");
  EXPECT_STREQ(m->format_name, "2GDM 1.05 (from MTM)");
  EXPECT_STREQ(m->title, "Round trip");
  EXPECT_STREQ(m->comment, "Line one two");
  EXPECT_EQ(m->channel_count, 3);
  EXPECT_EQ(m->channel_pan[0], 8);
  EXPECT_EQ(m->channel_pan[1], 248);
  EXPECT_EQ(m->channel_pan[2], 128) << "surround plays in the centre";
  EXPECT_EQ(m->initial_speed, 4);
  EXPECT_EQ(m->initial_tempo, 140);
  EXPECT_EQ(m->initial_global_volume, 40);
  EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS);
  ASSERT_EQ(m->order_count, 2) << "the skip entry left out, the end mark ends the list";
  EXPECT_EQ(m->order_list[0], 1);
  EXPECT_EQ(m->order_list[1], 0);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->pattern_rows[0], 64);
  // Octave and semitone as S3M numbers them: C-4 is note 48, the sample's own rate.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 2, 5), note(35) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 63), note(84));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 1), note(49) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), NONE);
}

TEST_F(GdmLoad, EffectsMapOntoTheModelAsScreamTracker3PlaysThem) {
  struct Case {
    uint8_t effect, param;
    Bytes expected;
    const char* note;  // the report line it leaves, if any
  } cases[] = {
      {0x01, 0x05, op(EFFECT_FINE_PORTA_UP, 0x05), nullptr},
      {0x01, 0xF3, op(EFFECT_FINE_PORTA_UP, 0xDF), nullptr},  // fine forms are E1x: this is coarse
      {0x02, 0xE8, op(EFFECT_FINE_PORTA_DOWN, 0xDF), nullptr},
      {0x03, 0x10, op(EFFECT_TONE_PORTA, 0x10), nullptr},
      {0x04, 0x46, op(EFFECT_VIBRATO, 0x46), nullptr},
      {0x05, 0x30, op(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x30), nullptr},
      {0x06, 0x34, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x04), nullptr},  // both nibbles: the low wins
      {0x07, 0x44, op(EFFECT_TREMOLO, 0x42), nullptr},                // half as deep as ProTracker's
      {0x08, 0x23, op(EFFECT_TREMOR, 0x23), nullptr},
      {0x09, 0x10, op(EFFECT_SAMPLE_OFFSET, 0x10), nullptr},
      {0x0A, 0x40, op(EFFECT_COARSE_VOLUME_SLIDE, 0x40), nullptr},
      {0x0A, 0x3F, op(EFFECT_FINE_VOLUME_SLIDE, 0x3F), nullptr},
      {0x0B, 0x00, op(EFFECT_POSITION_JUMP, 0), nullptr},
      {0x0B, 0x02, op(EFFECT_POSITION_JUMP, 1), nullptr},  // past the one position: the song's end
      {0x0C, 0x50, op(EFFECT_SET_VOLUME, 64), nullptr},
      {0x0D, 0x12, op(EFFECT_PATTERN_BREAK, 0x12), nullptr},
      {0x0E, 0x13, op(EFFECT_FINE_PORTA_UP, 0xF3), nullptr},
      {0x0E, 0x24, op(EFFECT_FINE_PORTA_DOWN, 0xF4), nullptr},
      {0x0E, 0x42, ext(EXT_VIBRATO_WAVE, 2), nullptr},
      {0x0E, 0x63, ext(EXT_PATTERN_LOOP, 3), nullptr},
      {0x0E, 0x85, op(EFFECT_FINE_PORTA_UP, 0xE5), nullptr},    // extra fine, not MOD's panning
      {0x0E, 0x96, op(EFFECT_FINE_PORTA_DOWN, 0xE6), nullptr},  // extra fine, not MOD's retrigger
      {0x0E, 0xA2, op(EFFECT_FINE_VOLUME_SLIDE, 0x2F), nullptr},
      {0x0E, 0xB2, op(EFFECT_FINE_VOLUME_SLIDE, 0xF2), nullptr},
      {0x0E, 0xC3, ext(EXT_NOTE_CUT, 3), nullptr},
      {0x0E, 0xE2, ext(EXT_PATTERN_DELAY, 2), nullptr},
      {0x0E, 0x52, NONE, "effect 0E5x (finetune) dropped"},
      {0x0E, 0xF1, NONE, "effect 0EFx (funk repeat) dropped"},
      {0x0F, 0x05, op(EFFECT_SET_SPEED, 5), nullptr},
      {0x10, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {0x11, 0x01, NONE, "effect 11h (2GDM's internal flag) dropped"},
      {0x12, 0x43, op(EFFECT_RETRIGGER, 0x43), nullptr},
      {0x13, 0x20, op(EFFECT_GLOBAL_VOLUME, 0x20), nullptr},
      {0x14, 0x38, op(EFFECT_FINE_VIBRATO, 0x38), nullptr},
      {0x1E, 0x8A, ext(EXT_COARSE_PANNING, 0xA), nullptr},
      {0x1E, 0x01, NONE, "effect 1Eh 01h (surround) dropped"},
      {0x1F, 0x90, op(EFFECT_SET_TEMPO, 0x90), nullptr},
      {0x1F, 0x10, op(EFFECT_TEMPO_SLIDE, 0x10), nullptr},
      {0x17, 0x10, NONE, "effect 17h (not a GDM effect) dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.param));
    Module* m = load(small_song({{3, 0, 0xFF, 0, {{c.effect, c.param}}}}));
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
}

TEST_F(GdmLoad, ACellsEffectPairsAllPlayAndTheMemoryRunsInTheOrderThePatternsPlay) {
  // Pattern 1 plays first: its D04 is what pattern 0's D00 repeats, and the E00 after it too.
  GdmSong song = small_song({{0, 0, 0x40, 1, {{0x0A, 0x00}}}, {1, 0, 0xFF, 0, {{0x02, 0x00}}}});
  song.patterns.push_back(pattern_of({{0, 0, 0x40, 1, {{0x0F, 0x03}, {0x1F, 0x90}, {0x0A, 0x04}}}}));
  song.orders = {1, 0};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_opcodes(*m, 1, 0, 0), note(48) + instrument(0) + op(EFFECT_SET_SPEED, 3) + op(EFFECT_SET_TEMPO, 0x90) +
                                          op(EFFECT_COARSE_VOLUME_SLIDE, 0x04));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0) + op(EFFECT_COARSE_VOLUME_SLIDE, 0x04));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), op(EFFECT_FINE_PORTA_DOWN, 0x04));
}

TEST_F(GdmLoad, JumpsLandWhereTheSkipEntriesLeftTheirTargets) {
  GdmSong song = small_song({{0, 0, 0x40, 1, {{0x0B, 0x03}}}});
  song.orders = {0, gdm::ORDER_SKIP, 0, 0};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->order_count, 3);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0) + op(EFFECT_POSITION_JUMP, 2));
}

TEST_F(GdmLoad, CellsTheModelCannotHoldAreDroppedAndNoted) {
  GdmSong song = small_song({{0, 0, 0x4C, 1, {}},
                             {1, 0, 0x40, 7, {}},
                             {2, 9, 0x40, 1, {}},
                             {3, 0, 0xFF, 0, {{0x0E, 0xD2}}},
                             {4, 0, 0x40, 1, {{0x0E, 0xD2}}}});
  song.orders = {0, 4};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), instrument(0));
  EXPECT_EQ(report_count("invalid notes dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(48));
  EXPECT_EQ(report_count("instrument numbers beyond the sample count dropped"), 1u);
  EXPECT_EQ(report_count("events on channels past the pan map's dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 3), NONE);
  EXPECT_EQ(report_count("note delay on a row without a note dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 4), note(48) + instrument(0) + ext(EXT_NOTE_DELAY, 2));
  EXPECT_EQ(m->pattern_count, 2) << "order 4 plays an added empty pattern";
  EXPECT_EQ(m->order_list[1], 1);
}

TEST_F(GdmLoad, SamplesReachTheDriverAsStoredWithTheirLoopsVolumesAndPans) {
  GdmSong song = small_song();
  const Bytes wave = gdm_sample_bytes(square_wave_8bit(600));
  Bytes wide(1200);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i * 7);
  song.samples = {{"looped", wave, {}, 100, 501, gdm::SAMPLE_FLAG_LOOP | gdm::SAMPLE_FLAG_VOLUME, 9000, 40, 0xFF},
                  {"wide", wide, {}, 200, 1001, gdm::SAMPLE_FLAG_LOOP | gdm::SAMPLE_FLAG_16BIT | gdm::SAMPLE_FLAG_PAN,
                   16726, 20, 2},
                  {"past", wave, {}, 200, 900, gdm::SAMPLE_FLAG_LOOP, 8363, 0xFF, 0xFF},
                  {"packed", wave, {}, 0, 0, gdm::SAMPLE_FLAG_LZW, 8363, 0xFF, 0xFF},
                  {"unflagged", wave, {}, 0, 300, gdm::SAMPLE_FLAG_VOLUME, 8363, 0xFF, 0xFF}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_STREQ(m->instruments[0].name, "looped");
  EXPECT_EQ(a.length, 600u);
  EXPECT_EQ(a.flags, SAMPLE_LOOP) << "unsigned 8-bit";
  EXPECT_EQ(a.loop_start, 100u);
  EXPECT_EQ(a.loop_end, 500u);
  EXPECT_EQ(a.base_rate, 9000);
  EXPECT_EQ(a.volume, 40);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_EQ(b.length, 600u) << "16-bit lengths are in bytes";
  EXPECT_EQ(b.flags, SAMPLE_LOOP | SAMPLE_16BIT | SAMPLE_OWN_PANNING);
  EXPECT_EQ(b.loop_start, 100u);
  EXPECT_EQ(b.loop_end, 500u);
  EXPECT_EQ(b.volume, 64) << "a volume without flag 4 is not the sample's";
  EXPECT_EQ(b.panning, 40);
  EXPECT_EQ(m->instruments[2].samples[0].loop_end, 600u);
  EXPECT_EQ(report_count("sample 3 loop end past the sample's end: clamped"), 1u);
  EXPECT_EQ(m->instruments[3].samples[0].length, 0u);
  EXPECT_EQ(report_count("sample 4 packed with LZW loads silent"), 1u);
  EXPECT_EQ(m->instruments[4].samples[0].flags, 0) << "a loop needs flag 1";

  const test_support::GdmImage image = gdm_write(song);
  ASSERT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(recording.loads[1].file_position, image.sample_data + wave.size());
  EXPECT_EQ(recording.loads[3].file_position, image.sample_data + 3 * wave.size() + wide.size())
      << "a silent sample's bytes still lie before the next";
  Bytes as_signed = wave;
  for (uint8_t& byte : as_signed) byte ^= 0x80;
  EXPECT_EQ(recording.loads[0].data, as_signed);
}

TEST_F(GdmLoad, ASampleOrPatternCutShortKeepsWhatIsThere) {
  Bytes file = gdm_write(small_song()).bytes;
  file.resize(file.size() - 24);
  Module* m = load(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].length, 1000u);
  EXPECT_EQ(report_count("sample 1 cut short by the end of the file: 1000 bytes of 1024 kept"), 1u);

  GdmSong song = small_song({{0, 0, 0x40, 1, {}}, {10, 0, 0x42, 1, {}}});
  song.patterns[0].length = 12;  // the rows after the first event lie past the stored length
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_opcodes(*m, 0, 0, 10), NONE);
  EXPECT_EQ(report_count("pattern 0 cut short: its rest plays empty"), 1u);
}

TEST_F(GdmLoad, RefusalsSayWhatTheHeaderHeld) {
  const GdmSong song = small_song();
  const test_support::GdmImage image = gdm_write(song);
  std::vector<test_support::Refusal> cases;
  Bytes b = image.bytes;
  b[gdm::HDR_VERSION_MINOR] = 1;
  cases.push_back({"version", b, "Error loading header", "format version 1.1 (this reader takes 1.0)"});
  b = image.bytes;
  b[gdm::HDR_ORIGINAL_FORMAT] = 10;
  cases.push_back({"origin", b, "Error loading header", "original format 10 (this reader takes 1 to 9, MOD to PSM)"});
  b = image.bytes;
  b[gdm::HDR_PAN_MAP] = gdm::CHANNEL_ABSENT;
  cases.push_back({"channels", b, "Error loading header", "no channel in the pan map (channel 1 is FFh)"});
  b = image.bytes;
  b[gdm::HDR_LAST_SAMPLE] = 200;
  cases.push_back({"records", b, "Error loading sampleinfo",
                   "sample records: 12462 bytes at offset " + std::to_string(image.sample_records) +
                       " pass the file's end at " + std::to_string(image.bytes.size())});
  b = image.bytes;
  b[gdm::HDR_ORDERS_OFFSET + 2] = 1;
  cases.push_back({"orders", b, "Error loading header",
                   "order list: 1 bytes at offset " + std::to_string(image.orders + 0x10000) + " pass the file's end at " +
                       std::to_string(image.bytes.size())});
  b = image.bytes;
  b[image.orders] = gdm::ORDER_END;
  cases.push_back({"empty", b, "Error loading header", "an empty order list (at least 1 position)"});
  b = image.bytes;
  b[gdm::HDR_LAST_PATTERN] = 40;  // pattern 1 would start where the sample records do
  cases.push_back({"patterns", b, "Error loading pattern",
                   "pattern 1: " + std::to_string(b[image.sample_records] | b[image.sample_records + 1] << 8) +
                       " bytes at offset " + std::to_string(image.sample_records) + " pass the file's end at " +
                       std::to_string(image.bytes.size())});
  b = image.bytes;
  b[image.patterns + 1] = 0x40;
  cases.push_back({"pattern", b, "Error loading pattern",
                   "pattern 0: " + std::to_string(0x4000 + image.sample_records - image.patterns) + " bytes at offset " +
                       std::to_string(image.patterns) + " pass the file's end at " + std::to_string(image.bytes.size())});
  b = Bytes(image.bytes.begin(), image.bytes.begin() + 100);
  cases.push_back({"header", b, "Error loading header", "header: 157 bytes at offset 0 pass the file's end at 100"});
  expect_refusals(cases);
}

Bytes rich_file() { return gdm_write(rich_song()).bytes; }
INSTANTIATE_TEST_SUITE_P(Gdm, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 1500}));

TEST_F(GdmLoad, TheLongSongLastsAsLongAsXmpPlaysIt) {
  // xmp renders the file gdm_long_song writes in 15.283 s, Dxx read as decimal digits, as MOD and
  // S3M read it; openmpt123 reads D10 as row 16 and gives 14.883 s.
  expect_once_through_seconds(gdm_write(test_support::gdm_long_song()).bytes, 15.283);
}

}  // namespace
