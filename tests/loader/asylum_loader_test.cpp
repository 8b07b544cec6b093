/*
 * Builds ASYLUM songs in memory, has asylum_write turn them into file bytes and checks the Module
 * the loader makes of them. A test starts from small_song, changes the fields it is about, loads
 * through the AsylumLoad fixture and compares module fields and the packed rows from row_opcodes.
 * Report lines, the error state and the driver loads kept in recording show what was dropped,
 * refused or handed on.
 */
#include "loader/asylum_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/amf_format.h"
#include "loader/track.h"
#include "support/amf_writer.h"
#include "support/format_load_test.h"

namespace {

using namespace test_support;

const Bytes NONE = {};

Bytes signed_square(size_t n) {
  Bytes w(n);
  // The level flips after 16 bytes, a period of 32: bytes 0 to 15 hold -60, stored as C4h, bytes
  // 16 to 31 hold 60.
  for (size_t i = 0; i < n; ++i) w[i] = (i / 16) % 2 ? 60 : static_cast<uint8_t>(-60);
  return w;
}

// One looped sample; one pattern with a note 48 on channel 0 and the cells given.
AsylumSong small_song(std::vector<std::pair<uint8_t, AsylumCell>> cells = {}) {
  AsylumSong song;
  // The last two values are the loop's start and its length, not its end; before them stand
  // finetune, volume and transpose.
  song.samples = {{"square", signed_square(1024), {}, 0, 64, 0, 0, 1024}};
  song.patterns[0].rows[0][0] = AsylumCell{48, 1, 0, 0};
  // Extra cells go to channel 1, so they cannot overwrite the note on channel 0.
  for (const auto& [row, cell] : cells) song.patterns[0].rows[row][1] = cell;
  return song;
}

class AsylumLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  // The using-declaration above keeps the base class's load for raw bytes visible, which this
  // overload would otherwise hide.
  Module* load(const AsylumSong& song) { return load(asylum_write(song).bytes); }
};

TEST_F(AsylumLoad, TheHeaderOrdersAndCellsComeBackFieldForField) {
  AsylumSong song = small_song({{5, AsylumCell{60, 2, 0, 0}}});
  song.speed = 4;
  song.tempo = 140;
  song.samples.push_back({"tuned", signed_square(200), {}, 0xF, 40, -12, 0, 0});
  song.patterns.push_back(AsylumPattern{});
  song.patterns[1].rows[63][7] = AsylumCell{95, 1, 0, 0};
  song.orders = {1, 0, 1};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "ASYLUM");
  EXPECT_STREQ(m->format_name, "ASYLUM Music Format 1.0");
  EXPECT_EQ(m->channel_count, 8);
  // Channels 0 and 3 lie left and channel 1 right, each 32 steps in from its edge: 0 + 32 and 255
  // - 32 = 223.
  EXPECT_EQ(m->channel_pan[0], 32);
  EXPECT_EQ(m->channel_pan[1], 223);
  EXPECT_EQ(m->channel_pan[3], 32);
  EXPECT_EQ(m->initial_speed, 4);
  EXPECT_EQ(m->initial_tempo, 140);
  EXPECT_EQ(m->module_flags, MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS);
  ASSERT_EQ(m->order_count, 3);
  EXPECT_EQ(m->order_list[0], 1);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 5), note(60) + instrument(1));
  EXPECT_EQ(row_opcodes(*m, 1, 7, 63), note(95) + instrument(0));
  ASSERT_EQ(m->instrument_count, 2);
  const Sample& tuned = m->instruments[1].samples[0];
  EXPECT_STREQ(m->instruments[1].name, "tuned");
  // One finetune step is 16 around a middle of 128, so nibble F, read as -1, gives 112.
  EXPECT_EQ(tuned.base_rate, 128 - 16) << "finetune nibble F is -1";
  EXPECT_EQ(tuned.transpose, static_cast<uint8_t>(-12));
  EXPECT_EQ(tuned.volume, 40);
  EXPECT_EQ(tuned.flags, SAMPLE_SIGNED);
}

TEST_F(AsylumLoad, EffectsMapAsProTrackersLetters) {
  // Effect A with both nibbles set keeps only the high one, so 4Fh comes back as 40h. Effect F
  // splits by its parameter: 05h sets the speed, 90h the tempo.
  struct Case {
    uint8_t effect, param;
    Bytes expected;
  } cases[] = {
      {0x0, 0x37, op(EFFECT_ARPEGGIO, 0x37)},
      {0x1, 0x05, op(EFFECT_PORTA_UP, 0x05)},
      {0x3, 0x10, op(EFFECT_TONE_PORTA, 0x10)},
      {0x8, 0x40, op(EFFECT_SET_PANNING, 0x40)},
      {0xA, 0x4F, op(EFFECT_VOLUME_SLIDE, 0x40)},
      {0xB, 0x02, op(EFFECT_POSITION_JUMP, 0x02)},
      {0xD, 0x12, op(EFFECT_PATTERN_BREAK, 0x12)},
      {0xE, 0x62, ext(EXT_PATTERN_LOOP, 2)},
      {0xE, 0xC3, ext(EXT_NOTE_CUT, 3)},
      {0xF, 0x05, op(EFFECT_SET_SPEED, 5)},
      {0xF, 0x90, op(EFFECT_SET_TEMPO, 0x90)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.param));
    Module* m = load(small_song({{3, AsylumCell{0, 0, c.effect, c.param}}}));
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 1, 3), c.expected);
    free_modules();
  }
  // Number 1Fh goes as a whole: cut to its low nibble it would turn into F with 01h, a speed
  // change.
  Module* m = load(small_song({{3, AsylumCell{0, 0, 0x1F, 0x01}}}));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 0, 1, 3), NONE);
  EXPECT_EQ(report_count("effect numbers past Fh dropped"), 1u);
}

TEST_F(AsylumLoad, ARestartGoesThroughACopyOfTheLastPattern) {
  AsylumSong song = small_song();
  song.patterns.push_back(AsylumPattern{});
  song.patterns[1].rows[2][0] = AsylumCell{50, 1, 0, 0};
  // Pattern 1 plays at positions 1 and 2. A jump to position 1 written into it would fire at
  // position 1 already, and position 2 would never be reached. So the jump sits in a copy, pattern
  // 2, which only the last position plays.
  song.orders = {0, 1, 1};
  song.restart = 1;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_list[2], 2) << "the last position plays the copy";
  EXPECT_EQ(row_opcodes(*m, 2, 0, 2), note(50) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 2, 0, 63), op(EFFECT_POSITION_JUMP, 1));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 63), NONE);
}

TEST_F(AsylumLoad, SamplesLoadInRecordOrderWithTheirLoops) {
  AsylumSong song = small_song({{1, AsylumCell{48, 9, 0, 0}}});
  const Bytes wave = signed_square(600);
  // Against 600 bytes, 100 + 400 = 500 fits but 300 + 400 = 700 does not, and that loop is
  // dropped, not shortened. Volume 70 is held to 64.
  song.samples = {{"looped", wave, {}, 0, 70, 0, 100, 400},
                  {"past", wave, {}, 0, 64, 0, 300, 400},
                  {"short", wave, {}, 0, 64, 0, 0, 2},
                  {"empty", {}, {}, 0, 64, 0, 0, 0}};
  song.orders = {0, 5};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 4);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 600u);
  EXPECT_EQ(a.flags, SAMPLE_SIGNED | SAMPLE_LOOP);
  EXPECT_EQ(a.loop_start, 100u);
  EXPECT_EQ(a.loop_end, 500u);
  EXPECT_EQ(a.volume, 64);
  EXPECT_EQ(m->instruments[1].samples[0].flags, SAMPLE_SIGNED);
  EXPECT_EQ(report_count("sample 2 loop past the sample's end dropped"), 1u);
  EXPECT_EQ(m->instruments[2].samples[0].flags, SAMPLE_SIGNED) << "a loop of two bytes is none";
  EXPECT_EQ(m->instruments[3].samples[0].length, 0u);
  EXPECT_EQ(report_count("sample numbers beyond the sample count dropped"), 1u);
  EXPECT_EQ(m->pattern_count, 2) << "order 5 plays an added empty pattern";
  const test_support::AsylumImage image = asylum_write(song);
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(recording.loads[1].file_position, image.sample_data + wave.size());
  EXPECT_EQ(recording.loads[0].data, wave);

  Bytes cut = image.bytes;
  // Three waves of 600 bytes end the file. Taking off 1200 and giving back 100 leaves the first
  // whole and the second with 100 bytes.
  cut.resize(cut.size() - 2 * wave.size() + 100);
  m = load(cut);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[1].samples[0].length, 100u);
  EXPECT_EQ(report_count("sample 2 cut short by the end of the file: 100 bytes of 600 kept"), 1u);
}

TEST_F(AsylumLoad, RefusalsSayWhatTheHeaderHeld) {
  const test_support::AsylumImage image = asylum_write(small_song());
  std::vector<test_support::Refusal> cases;
  Bytes b = image.bytes;
  b[amf::ASY_SAMPLES] = 65;
  cases.push_back({"samples", b, "Error loading header", "65 samples (at most 64)"});
  b = image.bytes;
  b[amf::ASY_ORDER_COUNT] = 0;
  cases.push_back({"orders", b, "Error loading header", "an empty order list (at least 1 position)"});
  b = image.bytes;
  // Three patterns of 64 rows x 8 channels x 4 bytes make 3 x 2048 = 6144 bytes. They start at 294
  // + 2368 = 2662, because all 64 sample records of 37 bytes are stored even when the song has one
  // sample.
  b[amf::ASY_PATTERNS] = 3;
  cases.push_back({"patterns", b, "Error loading pattern",
                   "patterns: 6144 bytes at offset 2662 pass the file's end at " + std::to_string(image.bytes.size())});
  cases.push_back({"header", Bytes(image.bytes.begin(), image.bytes.begin() + 200), "Error loading header",
                   "header and order list: 294 bytes at offset 0 pass the file's end at 200"});
  cases.push_back({"records", Bytes(image.bytes.begin(), image.bytes.begin() + 1000), "Error loading sampleinfo",
                   "sample records: 2368 bytes at offset 294 pass the file's end at 1000"});
  expect_refusals(cases);
}

// Two samples, a slide, a tone porta and a restart: every part of the format.
Bytes rich_file() {
  AsylumSong song = small_song({{4, AsylumCell{50, 1, 0xA, 0x02}}, {8, AsylumCell{36, 2, 0x3, 0x20}}});
  song.samples[0].data.resize(100);
  // The data shrank from 1024 bytes to 100, so the loop has to shrink with it or the loader would
  // drop it.
  song.samples[0].loop_length = 50;
  song.samples.push_back({"tuned", signed_square(80), {}, 0x3, 40, 12, 0, 0});
  song.patterns.push_back(AsylumPattern{});
  song.orders = {0, 1};
  song.restart = 1;
  return asylum_write(song).bytes;
}
INSTANTIATE_TEST_SUITE_P(Asylum, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 1500}));

TEST_F(AsylumLoad, TheLongSongLastsAsLongAsOpenmpt123PlaysIt) {
  // openmpt123 --info on the file asylum_long_song writes: 18.900 s; xmp plays it alike.
  expect_once_through_seconds(asylum_write(test_support::asylum_long_song()).bytes, 18.900);
}

}  // namespace
