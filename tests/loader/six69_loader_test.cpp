/*
 * Checks the 669 loader from file bytes to player model. Songs are described as Six69Song values,
 * turned into files by six69_write and loaded through the Six69Load fixture; the tests then read
 * the module's orders, patterns and samples, the opcodes of single rows, the report lines and the
 * driver's recording. Damaged input is made by changing or cutting the bytes of a good file, and
 * must end either in a mended module with a report line or in a refusal with an exact detail text.
 * A richer song feeds the shared format sweeps, and the last test compares song lengths.
 */
#include "loader/six69_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/six69_format.h"
#include "loader/track.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/song_walk.h"
#include "support/format_load_test.h"
#include "support/load_fixture.h"
#include "support/six69_writer.h"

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
using test_support::Six69Cell;
using test_support::Six69Pattern;
using test_support::Six69Sample;
using test_support::Six69Song;
using test_support::six69_command;
using test_support::six69_note;
using test_support::six69_sample_bytes;
using test_support::six69_volume;
using test_support::six69_write;

const Bytes NONE = {};

// Sixteen values at -90, then sixteen at 90, so the wave repeats every 32 values.
std::vector<int8_t> square_wave(size_t n) {
  std::vector<int8_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int8_t>((i / 16) % 2 ? 90 : -90);
  return w;
}

// A loop from 0 to 0xFFFFF is how the file says that a sample has no loop, so this sample plays
// once.
Six69Sample square(size_t n = 1024) { return {"square.smp", six69_sample_bytes(square_wave(n)), {}, 0, 0xFFFFF}; }

// One sample and one pattern; the other fields keep the defaults of Six69Song. Tests change what
// they need on the returned copy.
Six69Song small_song(const Six69Pattern& pattern = Six69Pattern{}) {
  Six69Song song;
  song.samples = {square()};
  song.patterns = {pattern};
  return song;
}

// The using line in this class is needed: declaring load(const Six69Song&) would otherwise hide
// the base class's load() for raw bytes, which the tests of damaged files call.
class Six69Load : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  Module* load(const Six69Song& song) { return load(six69_write(song).bytes); }
};

TEST_F(Six69Load, TheHeaderOrdersAndCellsComeBackFieldForField) {
  Six69Song song;
  // Ten letters and 26 spaces fill the first 36 characters. The title is that stretch without its
  // trailing spaces, while the comment keeps them.
  song.message = std::string("Round trip") + std::string(26, ' ') + "by a test";
  song.samples = {square(), square(300)};
  Six69Pattern a;
  a.speed = 6;
  a.last_row = 31;
  a.rows[0][0] = six69_note(24, 1, 15);
  // Note 0 at volume 0 is still a real note, not an empty cell: it must come back as note 24 with
  // its volume set to 0.
  a.rows[5][7] = six69_note(0, 0, 0);
  a.rows[6][3] = six69_volume(9);
  Six69Pattern b;
  b.speed = 2;
  song.patterns = {a, b};
  // The 0xFE entry takes a slot in the file but none in the module, so four entries become three
  // positions.
  song.orders = {1, 0xFE, 0, 1};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "669");
  EXPECT_STREQ(m->format_name, "Composer 669");
  EXPECT_STREQ(m->title, "Round trip");
  EXPECT_EQ(std::string(m->comment), "Round trip" + std::string(26, ' ') + "by a test");
  EXPECT_EQ(m->channel_count, 8);
  for (uint8_t c = 0; c < 8; ++c) EXPECT_EQ(m->channel_pan[c], c % 2 ? 208 : 48) << int(c);
  ASSERT_EQ(m->order_count, 3) << "the FEh entry is skipped";
  EXPECT_EQ(m->order_list[0], 1);
  EXPECT_EQ(m->order_list[1], 0);
  EXPECT_EQ(m->order_list[2], 1);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->initial_tempo, 78);
  EXPECT_EQ(m->module_flags, 0);
  EXPECT_EQ(m->pattern_rows[0], 32) << "the pattern ends after its last row";
  EXPECT_EQ(m->pattern_rows[1], 64);
  // Volume 15 is full; the pattern's speed goes behind the row's own cell.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(1) + op(EFFECT_SET_VOLUME, 64) + op(EFFECT_SET_SPEED, 6));
  // The cell is empty, yet the row carries the pattern's speed on this channel too.
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), op(EFFECT_SET_SPEED, 6));
  EXPECT_EQ(row_opcodes(*m, 0, 7, 5), note(24) + instrument(0) + op(EFFECT_SET_VOLUME, 0));
  // Volumes 0 to 15 are spread over 0 to 64: 9 * 64 / 15 is 38.4, giving 38.
  EXPECT_EQ(row_opcodes(*m, 0, 3, 6), op(EFFECT_SET_VOLUME, 38));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 0), op(EFFECT_SET_SPEED, 2));
  EXPECT_EQ(m->instruments[1].samples[0].base_rate, 8363);
}

TEST_F(Six69Load, CommandsMapOntoTheModelAsComposerPlaysThem) {
  // A command byte holds the command in its high half and the value in its low half: 0x13 is
  // command 1 with value 3. Vibrato uses the value for both of its halves, so 0x43 gives 0x33. A
  // tone portamento leaves out the instrument. Commands 6 and 7 count only in a file with the unis
  // mark; elsewhere they are dropped with a report line, but the note beside them stays.
  struct Case {
    bool unis;
    Six69Cell cell;
    Bytes expected;
    const char* note;  // the report line it leaves, if any
  } cases[] = {
      {false, six69_command(0x05), op(EFFECT_FINE_PORTA_UP, 5), nullptr},
      {false, six69_command(0x13), op(EFFECT_FINE_PORTA_DOWN, 3), nullptr},
      {false, six69_note(30, 0, 15, 0x24), note(54) + op(EFFECT_SET_VOLUME, 64) + op(EFFECT_TONE_PORTA, 4), nullptr},
      {false, six69_command(0x32), NONE, "effect d (frequency adjust) dropped"},
      {false, six69_command(0x43), op(EFFECT_VIBRATO, 0x33), nullptr},
      {false, six69_command(0x58), op(EFFECT_SET_SPEED, 8), nullptr},
      {false, six69_command(0x50), NONE, "effect f0 (super fast) dropped"},
      {false, six69_command(0x61), NONE, "command 6h (not a command of Composer 669) dropped"},
      {true, six69_command(0x61), NONE, "effect g (pan slide) dropped"},
      {true, six69_note(12, 0, 15, 0x73), note(36) + instrument(0) + op(EFFECT_SET_VOLUME, 64) + op(EFFECT_RETRIGGER, 3),
       nullptr},
      {true, six69_command(0x73), NONE, nullptr},  // a retrigger needs a note
      {false, six69_note(12, 0, 15, 0x73), note(36) + instrument(0) + op(EFFECT_SET_VOLUME, 64),
       "command 7h (not a command of Composer 669) dropped"},
      {false, six69_command(0x92), NONE, "command 9h (not a command of Composer 669) dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.cell.a) << " " << int(c.cell.c) << " unis " << c.unis);
    Six69Pattern p;
    // A row other than 0, as the pattern's speed would be added to the opcodes there.
    p.rows[3][2] = c.cell;
    Six69Song song = small_song(p);
    song.unis = c.unis;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 2, 3), c.expected);
    // Without an expected line only the opcodes are compared; the report is not looked at.
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
}

// The file gives a slide once and the loader repeats it on the rows that follow, so the expected
// opcodes also appear on rows whose cells are empty.
TEST_F(Six69Load, SlidesRunOnUntilTheChannelsNextNoteOrCommand) {
  Six69Pattern p;
  p.rows[1][0] = six69_command(0x04);     // a4: up
  p.rows[3][0] = six69_volume(15);        // a volume alone keeps it running
  p.rows[5][0] = six69_note(20, 0, 15);   // a note stops it
  p.rows[8][0] = six69_command(0x12);     // b2: down
  p.rows[10][0] = six69_command(0x43);    // another command stops it
  p.rows[12][0] = six69_command(0x02);    // b then a 0 stops the slide at once
  // A slide by 0 writes no opcode and ends the one that is running, so rows 13 and 14 are empty.
  p.rows[13][0] = six69_command(0x00);
  p.rows[20][1] = six69_command(0x13);    // channels keep their own
  p.rows[21][1] = six69_command(0x51);    // f stops it
  Module* m = load(small_song(p));
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Bytes up = op(EFFECT_FINE_PORTA_UP, 4);
  const Bytes down = op(EFFECT_FINE_PORTA_DOWN, 2);
  // Indexed by row number. Entry 0 only fills the place, as the loop starts at row 1; row 0 also
  // carries the pattern's speed.
  const Bytes expected[] = {NONE, up, up, op(EFFECT_SET_VOLUME, 64) + up, up, note(44) + instrument(0) + op(EFFECT_SET_VOLUME, 64),
                            NONE, NONE, down, down, op(EFFECT_VIBRATO, 0x33), NONE, op(EFFECT_FINE_PORTA_UP, 2), NONE, NONE};
  for (uint16_t row = 1; row < 15; ++row) EXPECT_EQ(row_opcodes(*m, 0, 0, row), expected[row]) << row;
  EXPECT_EQ(row_opcodes(*m, 0, 1, 20), op(EFFECT_FINE_PORTA_DOWN, 3));
  // The speed command stands alone here: the slide ends on the row of the new command, not the row
  // after it.
  EXPECT_EQ(row_opcodes(*m, 0, 1, 21), op(EFFECT_SET_SPEED, 1));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 22), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 40), NONE) << "not past the pattern's end either";
}

TEST_F(Six69Load, ARestartGoesThroughACopyOfTheLastPattern) {
  Six69Song song = small_song();
  Six69Pattern second;
  second.last_row = 15;
  song.patterns.push_back(second);
  song.orders = {0, 1, 0xFE, 1};
  // The restart counts the file's slots, skipped ones included: slots 0, 1 and 3 become positions
  // 0, 1 and 2.
  song.restart = 3;  // the slot after the skip: position 2
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->order_count, 3);
  EXPECT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->order_list[2], 2) << "the last position plays the copy";
  EXPECT_EQ(m->pattern_rows[2], 16);
  // The jump goes on the last row of the copy. Pattern 1 also plays at position 1, and a jump
  // written into it would fire there and keep position 2 from being reached, so the original has
  // to stay without one.
  EXPECT_EQ(row_opcodes(*m, 2, 0, 15), op(EFFECT_POSITION_JUMP, 2));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 15), NONE);
  // Restarting at the start needs nothing: the player wraps there by itself.
  song.restart = 0;
  m = load(song);
  ASSERT_NE(m, nullptr);
  // Two patterns again: no copy was made.
  EXPECT_EQ(m->pattern_count, 2);
}

TEST_F(Six69Load, MissingPatternsSamplesAndRowsAreMended) {
  Six69Pattern p;
  p.last_row = 70;
  // Sample 5 counted from 0 is number 6 in the report, and the song has just one.
  p.rows[2][0] = six69_note(24, 5, 15);
  Six69Song song = small_song(p);
  song.orders = {0, 9};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  // The empty pattern goes behind the file's own as number 1, has 64 rows, and order 9 is pointed
  // at it.
  EXPECT_EQ(m->pattern_count, 2) << "one empty pattern for order 9";
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->pattern_rows[0], 64);
  EXPECT_EQ(m->pattern_rows[1], 64);
  EXPECT_EQ(report_count("pattern 0 last row 70 played as 63"), 1u);
  EXPECT_EQ(report_count("sample number 6 beyond 1 dropped"), 1u);
  // Only the instrument is lost; the note and its volume stay in the row.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 2), note(48) + op(EFFECT_SET_VOLUME, 64));
}

TEST_F(Six69Load, SamplesReachTheDriverAsStoredWithTheirLoops) {
  Six69Song song = small_song();
  const std::vector<int8_t> wave = square_wave(600);
  // The five samples cover no loop, a valid loop, an end past the 600 values, a start after the
  // end, and no data at all. Each stays an instrument, so the sample numbers in the patterns keep
  // their meaning.
  song.samples = {square(),
                  {"looped", six69_sample_bytes(wave), {}, 100, 500},
                  {"past", six69_sample_bytes(wave), {}, 200, 900},
                  {"backward", six69_sample_bytes(wave), {}, 400, 300},
                  {"empty", {}, {}, 0, 0}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 1024u);
  EXPECT_EQ(a.flags, 0) << "unsigned 8-bit, and FFFFFh from 0 is no loop";
  EXPECT_EQ(a.volume, 64);
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_STREQ(m->instruments[1].name, "looped");
  EXPECT_EQ(b.flags, SAMPLE_LOOP);
  EXPECT_EQ(b.loop_start, 100u);
  EXPECT_EQ(b.loop_end, 500u);
  const Sample& c = m->instruments[2].samples[0];
  EXPECT_EQ(c.flags, SAMPLE_LOOP);
  EXPECT_EQ(c.loop_end, 600u);
  EXPECT_EQ(report_count("sample 3 loop end past the sample's end: clamped"), 1u);
  EXPECT_EQ(m->instruments[3].samples[0].flags, 0);
  EXPECT_EQ(report_count("sample 4 loop dropped: it starts at or past its end"), 1u);
  EXPECT_EQ(m->instruments[4].samples[0].length, 0u);

  const test_support::Six69Image image = six69_write(song);
  // Four loads for five instruments: the empty sample is not sent to the driver. It comes last, so
  // the load numbers before it match the sample numbers.
  ASSERT_EQ(recording.loads.size(), 4u);
  EXPECT_EQ(recording.loads[1].file_position, image.data_offsets[1]);
  // Unsigned as stored, the driver's copy signed: the top bit of each value turned over.
  Bytes as_signed = song.samples[1].data;
  // The wave's -90 is stored as 38, or 26h; turning the top bit over gives A6h, which is -90 as a
  // signed byte.
  for (uint8_t& byte : as_signed) byte ^= 0x80;
  EXPECT_EQ(recording.loads[1].data, as_signed);
}

TEST_F(Six69Load, ASampleCutShortByTheEndOfTheFileKeepsWhatIsThere) {
  Bytes file = six69_write(small_song()).bytes;
  // The sample data comes last in the file, so this takes 24 of its 1,024 bytes and leaves the
  // header, record and pattern whole.
  file.resize(file.size() - 24);
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[0].samples[0].length, 1000u);
  EXPECT_EQ(report_count("sample 1 cut short by the end of the file: 1000 bytes of 1024 kept"), 1u);
}

TEST_F(Six69Load, RefusalsSayWhatTheHeaderHeld) {
  const Bytes good = six69_write(small_song()).bytes;
  // Header, one sample record, one pattern of 64 rows by 8 channels by 3 bytes, and the sample:
  // 3,082 bytes. The offsets in the texts below rest on this layout: patterns start at 497 + 25 =
  // 522, and three of them need 4,608 bytes.
  ASSERT_EQ(good.size(), 497u + 25 + 1536 + 1024);
  struct Case {
    uint32_t at;
    uint8_t value;
    const char* error;
    const char* detail;
  } cases[] = {
      {six69::HDR_SAMPLE_COUNT, 65, "Error loading header", "65 samples (at most 64)"},
      {six69::HDR_PATTERN_COUNT, 129, "Error loading header", "129 patterns (at most 128)"},
      {six69::HDR_PATTERN_COUNT, 3, "Error loading pattern", "patterns: 4608 bytes at offset 522 pass the file's end at 3082"},
      {six69::HDR_ORDERS, six69::ORDER_END, "Error loading header", "an empty order list (at least 1 position)"},
      {six69::HDR_SPEEDS, 0, "Error loading header", "pattern 0 at 0 ticks per row (this reader takes 1 to 15)"},
      {six69::HDR_SPEEDS, 16, "Error loading header", "pattern 0 at 16 ticks per row (this reader takes 1 to 15)"},
  };
  // One byte is changed on a fresh copy each time, so the error can come only from that field.
  for (const Case& c : cases) {
    Bytes b = good;
    b[c.at] = c.value;
    EXPECT_EQ(load(b), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, c.error);
    EXPECT_STREQ(error_detail(), c.detail);
    EXPECT_EQ(blocks_leaked(), 0u);
  }
  // The first cut falls inside the header, the second 13 bytes into the sample record, so each
  // reports the part that first lacks bytes.
  const struct {
    size_t size;
    const char* detail;
  } cuts[] = {
      {300, "header: 497 bytes at offset 0 pass the file's end at 300"},
      {510, "sample records: 25 bytes at offset 497 pass the file's end at 510"},
  };
  for (const auto& c : cuts) {
    EXPECT_EQ(load(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.size))), nullptr) << c.detail;
    EXPECT_STREQ(error_state().last_error, "Error loading header");
    EXPECT_STREQ(error_detail(), c.detail);
  }
  // Not a 669: an order entry no 669 holds, or a message that is not text.
  Bytes b = good;
  // 0x80 is 128, one past the highest number a pattern can have when a file holds at most 128, and
  // it isn't the skip mark 0xFE either. The file is then taken for an unknown format, not for a
  // damaged 669.
  b[six69::HDR_ORDERS + 5] = 0x80;
  EXPECT_EQ(load(b), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
  b = good;
  for (uint32_t i = 0; i < 41; ++i) b[six69::HDR_MESSAGE + i] = 1;
  EXPECT_EQ(load(b), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
  // A speed no played pattern uses does not matter.
  b = good;
  // Speed entry 5 belongs to a pattern this one-pattern song doesn't have, so its 0 must not cause
  // a refusal.
  b[six69::HDR_SPEEDS + 5] = 0;
  EXPECT_NE(load(b), nullptr);
}

// Brings many paths of the loader into one file: notes with slides, vibrato, speed and retrigger,
// a volume alone, a shortened pattern, a looped sample, a skipped order and a restart away from
// the start. The unis mark is needed for the retrigger, 0x73, to be kept.
Six69Song rich_song() {
  Six69Song song;
  song.unis = true;
  song.samples = {square(), {"looped", six69_sample_bytes(square_wave(300)), {}, 40, 280}};
  Six69Pattern a;
  a.speed = 5;
  a.last_row = 40;
  a.rows[0][0] = six69_note(24, 0, 15, 0x03);
  a.rows[4][0] = six69_note(27, 1, 12, 0x24);
  a.rows[8][1] = six69_note(20, 1, 10, 0x43);
  a.rows[12][1] = six69_volume(5, 0x12);
  a.rows[16][2] = six69_note(36, 0, 15, 0x73);
  a.rows[20][3] = six69_note(30, 1, 8);
  a.rows[24][3] = six69_command(0x56);
  Six69Pattern b;
  b.speed = 3;
  b.rows[0][7] = six69_note(40, 0, 15, 0x01);
  b.rows[10][6] = six69_note(10, 1, 15);
  song.patterns = {a, b};
  song.orders = {0, 1, 0xFE, 0, 1};
  song.restart = 1;
  return song;
}

Bytes rich_file() { return six69_write(rich_song()).bytes; }
using test_support::FormatSweeps;
// The song is handed over as functions, so a sweep gets its bytes by calling them.
INSTANTIATE_TEST_SUITE_P(Six69, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 1500}));

TEST_F(Six69Load, SongLengthsAgreeWithOpenmpt123) {
  Six69Song plain = small_song();
  plain.orders = {0, 0};
  Six69Pattern fast;
  fast.speed = 2;
  fast.last_row = 31;
  fast.rows[8][0] = six69_note(24, 0, 15, 0x57);  // f7 from row 8
  fast.rows[20][3] = six69_command(0x53);         // f3 from row 20
  Six69Pattern slow;
  slow.speed = 9;
  slow.last_row = 15;
  // Pattern 0 plays twice around the slow one, so its own speed of 2 has to be set again on its
  // return; otherwise its first 8 rows would run at the 9 left by pattern 1.
  Six69Song speeds = small_song(fast);
  speeds.patterns.push_back(slow);
  speeds.orders = {0, 1, 0xFE, 0};
  // At tempo 78 a tick lasts 2.5 / 78 s, about 32 ms. In the second song the fast pattern takes 8
  // * 2 + 12 * 7 + 12 * 3 = 136 ticks and the slow one 16 * 9 = 144. Together 136 + 144 + 136 =
  // 416 ticks make about 13.33 s, close to the length given.
  expect_lengths({{"two plain patterns", six69_write(plain).bytes, 16.405},
                  {"speeds and last rows", six69_write(speeds).bytes, 13.329}});
}

}  // namespace
