/*
 * Checks the DSM loader by writing songs with dsm_write and comparing the loaded Module with what
 * went in. The helpers event, command and small_song build the patterns, and the DsmLoad fixture
 * writes and loads a song in one call. Tests on damaged files take the written bytes and patch or
 * shorten them at offsets from the DsmImage, so the writer's chunk order decides which chunk a cut
 * reaches. Expected losses are checked as report lines, refusals as error texts.
 */
#include "loader/dsm_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/dsm_format.h"
#include "loader/track.h"
#include "support/byte_writer.h"
#include "support/dsm_writer.h"
#include "support/format_load_test.h"
#include "support/sample_waves.h"

namespace {

using namespace test_support;

const Bytes NONE = {};

DsmSample looped_square() {
  // After the optional stated length come the loop's start and end, the flags, the volume and the
  // rate. The loop end is a position, not a length, and the loop counts only with its flag set.
  return DsmSample{"square", dsm_sample_bytes(square_wave_8bit(1024)), {}, 0, 1024, dsm::INST_FLAG_LOOP, 64, 8363};
}

DsmEvent event(uint8_t row, uint8_t channel, std::optional<uint8_t> n, std::optional<uint8_t> ins = {},
               std::optional<uint8_t> volume = {}) {
  // A field left unset is absent from the stored event, which is not the same as a zero: a volume
  // of 0 would silence the note, a missing one leaves it alone.
  DsmEvent e;
  e.row = row;
  e.channel = channel;
  e.note = n;
  e.instrument = ins;
  e.volume = volume;
  return e;
}

DsmEvent command(uint8_t row, uint8_t channel, uint8_t c, uint8_t param) {
  DsmEvent e = event(row, channel, {});
  e.command = std::array<uint8_t, 2>{c, param};
  return e;
}

// One looped sample; one pattern with the events given (note 49, the sample's rate, by default).
DsmSong small_song(std::vector<DsmEvent> events = {event(0, 0, 49, 1)}) {
  DsmSong song;
  song.samples = {looped_square()};
  song.patterns = {std::move(events)};
  return song;
}

DsmSong rich_song() {
  DsmSong song = small_song({event(0, 0, 49, 1, 40), command(2, 1, 0x1, 0x04), event(4, 2, 61, 2),
                             command(8, 3, 0x8, 0x20), command(12, 0, 0xA, 0x04)});
  // Bytes(300, 3) is 300 bytes of value 3; with braces it would be two bytes. The loop from 20 to
  // 280 stays inside them.
  song.samples.push_back({"signed", Bytes(300, 3), {}, 20, 280, dsm::INST_FLAG_LOOP | dsm::INST_FLAG_SIGNED, 50, 16726});
  song.patterns.push_back({event(0, 1, 37, 1), command(32, 0, 0xD, 0x00)});
  song.orders = {0, 1, 0};
  song.restart = 1;
  return song;
}

class DsmLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  Module* load(const DsmSong& song) { return load(dsm_write(song).bytes); }
};

TEST_F(DsmLoad, TheSongChunkPatternsAndInstrumentsComeBackFieldForField) {
  DsmSong song = small_song({event(0, 0, 49, 1), event(5, 2, 13, 2, 33), event(63, 1, 96)});
  song.title = "Round trip";
  song.version = 3;
  song.channels = 3;
  // Pans double on their way into the model: 10h becomes 20h. Full right would double to 256, one
  // more than a byte holds, so it becomes 255.
  song.pans[0] = 0x10;
  song.pans[1] = dsm::PAN_FULL_RIGHT;
  song.pans[2] = dsm::PAN_SURROUND;
  song.global_volume = 48;
  song.speed = 4;
  song.tempo = 140;
  song.samples.push_back(looped_square());
  song.patterns.push_back({event(1, 0, 50, 1)});
  // The skip entry takes no position and the end mark stops the list, so the final 1 is not played
  // and positions 1, 0 remain.
  song.orders = {1, dsm::ORDER_SKIP, 0, dsm::ORDER_END, 1};
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "bare DSMF" : "RIFF");
    song.riff = !bare;
    // The second pass changes two things at once: no RIFF wrapper, and the patterns ahead of the
    // samples. The same expectations for both passes show that neither matters to the result.
    song.patterns_first = bare;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
    EXPECT_STREQ(load_report().loader_name, "DSM");
    EXPECT_STREQ(m->format_name, "Digital Sound Interface Kit (file version 3)");
    EXPECT_STREQ(m->title, "Round trip");
    EXPECT_EQ(m->channel_count, 3);
    EXPECT_EQ(m->channel_pan[0], 0x20);
    EXPECT_EQ(m->channel_pan[1], 255);
    EXPECT_EQ(m->channel_pan[2], 128) << "surround plays in the centre";
    EXPECT_EQ(m->initial_speed, 4);
    EXPECT_EQ(m->initial_tempo, 140);
    EXPECT_EQ(m->initial_global_volume, 48);
    EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS);
    ASSERT_EQ(m->order_count, 2) << "the skip entry left out, the end mark ends the list";
    EXPECT_EQ(m->order_list[0], 1);
    EXPECT_EQ(m->order_list[1], 0);
    EXPECT_EQ(m->pattern_count, 2);
    EXPECT_EQ(m->instrument_count, 2);
    // Note 49 plays the sample at its own rate: the model's 48.
    EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
    // Stored notes and instruments count from 1, the model from 0: note 13 becomes 12 and
    // instrument 2 becomes 1. The event's volume turns into a set-volume effect behind them.
    EXPECT_EQ(row_opcodes(*m, 0, 2, 5), note(12) + instrument(1) + op(EFFECT_SET_VOLUME, 33));
    EXPECT_EQ(row_opcodes(*m, 0, 1, 63), note(95));
    EXPECT_EQ(row_opcodes(*m, 1, 0, 1), note(49) + instrument(0));
    free_modules();
  }
}

TEST_F(DsmLoad, CommandsMapAsProTrackersWithDsiksPanningAndNoRetrigger) {
  // Effect 8 doubles its parameter as the channel pans do: 40h gives 80h, and 80h is held to FFh.
  // Above 80h there is no pan, and A4h has a report line of its own.
  struct Case {
    uint8_t command, param;
    Bytes expected;
    const char* note;  // the report line it leaves, if any
  } cases[] = {
      {0x0, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {0x1, 0x05, op(EFFECT_PORTA_UP, 0x05), nullptr},
      {0x2, 0x05, op(EFFECT_PORTA_DOWN, 0x05), nullptr},
      {0x3, 0x10, op(EFFECT_TONE_PORTA, 0x10), nullptr},
      {0x4, 0x46, op(EFFECT_VIBRATO, 0x46), nullptr},
      {0x8, 0x00, op(EFFECT_SET_PANNING, 0), nullptr},
      {0x8, 0x40, op(EFFECT_SET_PANNING, 0x80), nullptr},
      {0x8, 0x80, op(EFFECT_SET_PANNING, 0xFF), nullptr},
      {0x8, 0xA4, NONE, "effect 8A4 (surround) dropped"},
      {0x8, 0x90, NONE, "effect 8xx past 80h (no pan) dropped"},
      {0x9, 0x10, op(EFFECT_SAMPLE_OFFSET, 0x10), nullptr},
      {0xA, 0x40, op(EFFECT_VOLUME_SLIDE, 0x40), nullptr},
      {0xB, 0x00, op(EFFECT_POSITION_JUMP, 0), nullptr},
      {0xC, 0x30, op(EFFECT_SET_VOLUME, 0x30), nullptr},
      {0xD, 0x12, op(EFFECT_PATTERN_BREAK, 0x12), nullptr},
      {0xE, 0x13, ext(EXT_FINE_PORTA_UP, 3), nullptr},
      {0xE, 0xC3, ext(EXT_NOTE_CUT, 3), nullptr},
      {0xE, 0x93, NONE, "effect E9x (retrigger, which DSIK does not play) dropped"},
      {0xF, 0x05, op(EFFECT_SET_SPEED, 5), nullptr},
      {0xF, 0x90, op(EFFECT_SET_TEMPO, 0x90), nullptr},
      {0x11, 0x01, NONE, "command numbers past Fh dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.command) << " " << int(c.param));
    Module* m = load(small_song({command(3, 0, c.command, c.param)}));
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    // A null note means only that no report line is looked up; it does not claim that none was
    // written.
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
}

TEST_F(DsmLoad, ARestartGoesThroughACopyOfTheLastPattern) {
  DsmSong song = small_song();
  song.patterns.push_back({event(2, 1, 50, 1)});
  song.orders = {0, 1, 1};
  // Positions 1 and 2 share pattern 1, so a jump placed in it would return to position 1 before
  // position 2 ever played. The loader therefore gives the last position its own copy with the
  // jump in row 63.
  song.restart = 1;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->order_list[2], 2) << "the last position plays the copy";
  EXPECT_EQ(row_opcodes(*m, 2, 1, 2), note(49) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 2, 0, 63), op(EFFECT_POSITION_JUMP, 1));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 63), NONE) << "the pattern itself keeps no jump";

  // With three orders, position 9 does not exist. No jump is needed then, so no copy is made and
  // the pattern count stays at 2.
  song.restart = 9;
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(report_count("restart position 9 past the order list: the song restarts at the start"), 1u);
}

TEST_F(DsmLoad, CellsChunksAndCountsTheModelCannotHoldAreDroppedAndNoted) {
  // One fault to a row: a note too high, an instrument without a chunk, a channel the song lacks,
  // a volume past 64. Only the faulty field goes, so row 0 keeps its instrument and row 1 its
  // note, while the event on the missing channel is lost entirely. The volume is dropped here, not
  // clamped as a sample's own volume is.
  DsmSong song = small_song({event(0, 0, 109, 1), event(1, 0, 49, 5), event(2, 7, 49, 1), event(3, 0, {}, {}, 80)});
  // The song claims three instruments but stores one, hence the 2 reported as missing.
  song.sample_count = 3;
  song.orders = {0, 6};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), instrument(0));
  EXPECT_EQ(report_count("note bytes past the player's B-7 dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(48));
  EXPECT_EQ(report_count("instrument numbers without an INST chunk dropped"), 1u);
  EXPECT_EQ(report_count("events on channels past the song's dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 3), NONE);
  EXPECT_EQ(report_count("volumes past 64 dropped"), 1u);
  EXPECT_EQ(report_count("2 instruments the SONG chunk counts have no INST chunk"), 1u);
  EXPECT_EQ(m->pattern_count, 2) << "order 6 plays an added empty pattern";
}

TEST_F(DsmLoad, SamplesReachTheDriverFromTheirChunksWithTheirLoops) {
  DsmSong song = small_song();
  const Bytes wave = dsm_sample_bytes(square_wave_8bit(600));
  Bytes wide(1200);
  // The step of 7 wraps at 256 and makes neighbouring bytes differ. As 16-bit data the 1200 bytes
  // are 600 samples, and lengths and loops count samples.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint8_t>(i * 7);
  song.samples = {{"plain", wave, {}, 100, 500, dsm::INST_FLAG_LOOP, 70, 9000},
                  {"wide", wide, {}, 100, 700, dsm::INST_FLAG_LOOP | dsm::INST_FLAG_16BIT | dsm::INST_FLAG_SIGNED, 20,
                   16726},
                  {"delta", wave, {}, 0, 0, dsm::INST_FLAG_DELTA, 64, 8363},
                  {"long", wave, 700, 0, 0, 0, 64, 8363},
                  {"unlooped", wave, {}, 0, 300, 0, 64, 8363}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_STREQ(m->instruments[0].name, "plain");
  EXPECT_EQ(a.length, 600u);
  EXPECT_EQ(a.flags, SAMPLE_LOOP) << "unsigned 8-bit";
  EXPECT_EQ(a.loop_start, 100u);
  EXPECT_EQ(a.loop_end, 500u);
  EXPECT_EQ(a.base_rate, 9000);
  EXPECT_EQ(a.volume, 64);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_EQ(b.length, 600u);
  EXPECT_EQ(b.flags, SAMPLE_LOOP | SAMPLE_16BIT | SAMPLE_SIGNED);
  // The loop end of 700 lies past 600 samples and moves back to 600; the loop itself is kept.
  EXPECT_EQ(b.loop_end, 600u);
  EXPECT_EQ(report_count("sample 2 loop end past the sample's end: clamped"), 1u);
  // The file sets only the delta flag, yet the loader marks the sample signed as well.
  EXPECT_EQ(m->instruments[2].samples[0].flags, SAMPLE_DELTA | SAMPLE_SIGNED);
  EXPECT_EQ(m->instruments[3].samples[0].length, 600u);
  EXPECT_EQ(report_count("sample 4 cut short by its chunk's end: 600 of 700 samples kept"), 1u);
  EXPECT_EQ(m->instruments[4].samples[0].flags, 0) << "a loop needs flag 1";

  const test_support::DsmImage image = dsm_write(song);
  ASSERT_EQ(recording.loads.size(), 5u);
  EXPECT_EQ(recording.loads[1].file_position, image.instruments[1] + dsm::INST_HEADER_SIZE);
  Bytes as_signed = wave;
  // The driver's recording holds signed samples while the file's are unsigned. Flipping the top
  // bit converts them: 80h, the unsigned middle, becomes 0.
  for (uint8_t& byte : as_signed) byte ^= 0x80;
  EXPECT_EQ(recording.loads[0].data, as_signed);
  // Deltas summed: 80h, 80h + 80h, ... as the stored bytes of the square build up.
  Bytes summed(wave.size());
  uint8_t sum = 0;
  // Each output is the sum of all deltas so far, kept to 8 bits, so 80h + 80h wraps to 0.
  for (size_t i = 0; i < wave.size(); ++i) summed[i] = sum = static_cast<uint8_t>(sum + wave[i]);
  EXPECT_EQ(recording.loads[2].data, summed);
}

TEST_F(DsmLoad, AChunkCutShortByTheFilesEndKeepsWhatIsThere) {
  // The pattern first, so that the sample is the chunk the end cuts.
  DsmSong patterns_first = small_song({event(0, 0, 49, 1), event(40, 1, 49, 1)});
  patterns_first.patterns_first = true;
  const test_support::DsmImage first = dsm_write(patterns_first);
  Bytes sample_short = first.bytes;
  // One byte is one sample here, so 24 bytes less leave 1024 - 24 = 1000.
  sample_short.resize(sample_short.size() - 24);
  Module* m = load(sample_short);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].length, 1000u);
  EXPECT_EQ(report_count("sample 1 cut short by its chunk's end: 1000 of 1024 samples kept"), 1u);

  // Without patterns_first the pattern chunk comes last. The 30 bytes cut off reach back past the
  // event in row 40 but not to row 0, which still plays.
  Bytes pattern_short = dsm_write(small_song({event(0, 0, 49, 1), event(40, 1, 49, 1)})).bytes;
  pattern_short.resize(pattern_short.size() - 30);
  m = load(pattern_short);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 40), NONE);
  EXPECT_EQ(report_count("pattern 0 cut short: its rest plays empty"), 1u);
}

TEST_F(DsmLoad, RefusalsSayWhatTheSongChunkHeld) {
  const test_support::DsmImage image = dsm_write(small_song());
  std::vector<test_support::Refusal> cases;
  Bytes b = image.bytes;
  test_support::put16(b, image.song + dsm::SONG_CHANNELS, 17);
  cases.push_back({"channels", b, "Error loading header", "17 channels (this reader takes 1 to 16)"});
  b = image.bytes;
  // Both ends of the range are tried: 17 is one above the most the reader takes, 0 one below the
  // least.
  test_support::put16(b, image.song + dsm::SONG_CHANNELS, 0);
  cases.push_back({"no channels", b, "Error loading header", "0 channels (this reader takes 1 to 16)"});
  b = image.bytes;
  test_support::put16(b, image.song + dsm::SONG_ORDER_COUNT, 129);
  cases.push_back({"orders", b, "Error loading header", "129 orders (at most 128)"});
  b = image.bytes;
  b[image.song + dsm::SONG_ORDERS] = dsm::ORDER_END;
  cases.push_back({"empty", b, "Error loading header", "an empty order list (at least 1 position)"});
  b = image.bytes;
  // A chunk's data follows a four-letter name and a four-byte size, so the name starts 8 bytes
  // before image.song.
  b[image.song - 8] = 'X';  // the SONG chunk renamed
  cases.push_back({"no song", b, "Error loading header",
                   "no SONG chunk before the file's end at " + std::to_string(image.bytes.size())});
  // The song data starts at 20, behind 12 bytes of RIFF header and 8 of chunk header. It needs 192
  // bytes and the cut leaves 100.
  b = Bytes(image.bytes.begin(), image.bytes.begin() + image.song + 100);
  cases.push_back({"song cut", b, "Error loading header",
                   "SONG chunk: 192 bytes at offset 20 pass the file's end at " + std::to_string(image.song + 100)});
  expect_refusals(cases);
}

Bytes rich_file() { return dsm_write(rich_song()).bytes; }
INSTANTIATE_TEST_SUITE_P(Dsm, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 1500}));

// The writer and the loader could share a misreading that the field checks would not show; a
// length measured in another player can reveal it.
TEST_F(DsmLoad, TheLongSongLastsAsLongAsOpenmpt123PlaysIt) {
  // openmpt123 --info on the file dsm_long_song writes: 15.283 s.
  expect_once_through_seconds(dsm_write(test_support::dsm_long_song()).bytes, 15.283);
}

}  // namespace
