/*
 * Writes Scream Tracker 3 songs with s3m_write, loads them through the registered loaders and
 * checks the module, the samples the recording driver received and the load report. Most tests
 * start from small_song, change one thing and compare a row's opcodes, read back by row_opcodes,
 * with a sequence built from note, instrument, op and ext. Others patch or cut the written image
 * to test refusal and mending, make allocations fail, or play the module and compare pitch, trace
 * and length. The driver record, the report and the error state are global, so tests with several
 * loads free the modules and restart the record in between.
 */
#include "loader/s3m_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/s3m_format.h"
#include "loader/track.h"
#include "loader/uni_convert.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/song_walk.h"
#include "player/tick_trace.h"
#include "support/load_fixture.h"
#include "support/s3m_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::load_bytes;
using test_support::recording;
using test_support::trace_of;
using test_support::S3mCell;
using test_support::S3mImage;
using test_support::S3mInstrument;
using test_support::S3mPattern;
using test_support::S3mSong;
using test_support::s3m_note;
using test_support::s3m_sample;
using test_support::s3m_sample_bytes;
using test_support::s3m_write;
using test_support::samples_still_loaded;

// Tells a refused S3M header from a file that no loader recognised, which gives
// LOADER_UNKNOWN_FORMAT_TEXT.
constexpr const char* HEADER = "Error loading header";
// Rate of the PC's interval timer; dividing the dry run's timer ticks by it gives seconds.
constexpr double PIT_HZ = 1193181.0;

// Takes the left side by value and grows that copy, so a chain such as note + instrument + op
// builds one sequence in the order written.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes op(uint8_t effect, uint8_t parameter) { return {effect_opcode(effect), parameter}; }
// An extended effect has one parameter byte for both its sub-command and its value, which
// extended_param packs together.
Bytes ext(uint8_t command, uint8_t value) { return op(EFFECT_EXTENDED, extended_param(command, value)); }
Bytes note(uint8_t n) { return {OPCODE_NOTE, n}; }
Bytes instrument(uint8_t index) { return {OPCODE_INSTRUMENT, index}; }
const Bytes NONE = {};

std::vector<int16_t> square_wave(size_t n, size_t period) {
  std::vector<int16_t> w(n);
  // The first half of a period is low and the second high: with period 32, samples 0 to 15 are
  // -12000 and 16 to 31 are 12000. The period must be at least 2, or the inner division is by
  // zero.
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((i / (period / 2)) % 2 ? 12000 : -12000);
  return w;
}

std::vector<int16_t> ramp(size_t n, int step) {
  std::vector<int16_t> w(n);
  // Starts at -30000 so that a rising ramp has room: 700 samples with step 83 end at 28017. A
  // falling one soon passes -32768 and wraps, which does no harm where only equality of the data
  // is tested.
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>(static_cast<int>(i) * step - 30000);
  return w;
}

S3mInstrument looped_square() {
  S3mInstrument ins = s3m_sample(square_wave(1024, 32));
  ins.flags |= s3m::SAMPLE_FLAG_LOOP;
  ins.loop_start = 0;
  // 1024 samples are 32 whole periods of 32, so the loop joins without a jump in the wave.
  ins.loop_end = 1024;
  return ins;
}

// One instrument, one pattern, played once.
S3mSong small_song(uint8_t channels = 1) {
  S3mSong song(channels);
  song.instruments = {looped_square()};
  song.patterns.resize(1);
  return song;
}

// A cell from its text; a lone command ("D05") stands for an effect-only cell.
const char* cell_text(const char* text, std::string* storage) {
  const size_t n = std::strlen(text);
  // The hex digit in second place separates a command from a note: "D05" has the 0 there, while
  // "C-4" and "C#0" have a sign and "^^" is too short.
  if (n == 3 && std::isxdigit(static_cast<unsigned char>(text[1]))) {
    *storage = std::string("... .. .. ") + text;
    // The pointer leads into the caller's string and holds only until that string is changed or
    // destroyed.
    return storage->c_str();
  }
  return text;
}

// The opcodes of one row entry, its header byte left out; empty when the track has no entry there.
Bytes row_opcodes(const Module& m, uint16_t pattern, uint8_t channel, uint16_t row) {
  // The table is laid out pattern after pattern with one slot per channel: in a two-channel song,
  // pattern 2 and channel 1 give slot 5.
  const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(pattern) * m.channel_count + channel];
  // A slot that names no existing track stands for a channel without events in that pattern.
  if (t >= m.track_count) return {};
  const uint8_t* entry = track_find_row(m.tracks[t], row);
  if (!entry) return {};
  // The length covers the header byte too, so the opcodes run from entry + 1 up to entry + length.
  const uint8_t length = row_open(entry);
  return Bytes(entry + 1, entry + length);
}

// Added to failure messages, so that a failed check also shows what the loader reported.
std::string report_lines() {
  std::string all;
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    // The extra 16 characters leave room for the repeat count that follows the text, as in
    // "dropped 3x".
    char line[REPORT_TEXT_SIZE + 16];
    report_entry_line(r.entries[i], line, sizeof line);
    all += std::string(line) + "\n";
  }
  return all;
}

uint32_t report_count(const std::string& text) {
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    // Needs the whole text to match. The loader gathers repeats of a message in one entry, so the
    // first match carries the full count.
    if (text == r.entries[i].text) return r.entries[i].count;
  }
  return 0;
}

class S3mLoad : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    // With all formats registered, a song must be recognised by its own signature among the
    // others. The conversion test also needs the UNI loader to be there.
    loader_register_all_formats();
  }
  void TearDown() override {
    // The modules are freed before the base class takes its set-up down.
    free_modules();
    LoadTest::TearDown();
  }

  Module* load(const Bytes& bytes) {
    Module* m = load_bytes(bytes);
    // Only a successful load is remembered; a refused one returns null and leaves nothing to free.
    if (m) modules_.push_back(m);
    return m;
  }
  Module* load(const S3mSong& song) { return load(s3m_write(song).bytes); }
  // Frees what the test loaded and starts the driver's record afresh.
  void free_modules() {
    for (Module* m : modules_) module_free(m);
    // Without this the next call, or TearDown, would free the same modules again.
    modules_.clear();
    test_support::install_recording_driver();
  }

  // The fixture owns what load returned. Tests that call load_bytes directly bypass this list and
  // have to call module_free themselves.
  std::vector<Module*> modules_;
};

// ---- Signature, header, channels ------------------------------------------------------------

TEST_F(S3mLoad, FoundByItsHeaderAloneAndNamedAfterItsTracker) {
  // The top digit of the tracker word names the program and the other three its version: 0x2104 is
  // Imago Orpheus 1.04. An unknown top digit is shown as the raw word, as with 7001h.
  struct Case {
    uint16_t tracker;
    const char* format_name;
  } cases[] = {
      {0x1300, "Scream Tracker 3.00"}, {0x1320, "Scream Tracker 3.20"}, {0x2104, "Imago Orpheus 1.04"},
      {0x3214, "Impulse Tracker 2.14"}, {0x4050, "Schism Tracker 0.50"}, {0x5132, "OpenMPT 1.32"},
      {0x7001, "S3M (tracker 7001h)"},
  };
  for (const Case& c : cases) {
    S3mSong song = small_song();
    song.tracker = c.tracker;
    // The blanks at the end must be gone in the loaded title.
    song.title = "Title  ";
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_STREQ(load_report().loader_name, "S3M");
    EXPECT_STREQ(m->format_name, c.format_name);
    EXPECT_STREQ(m->title, "Title");
    EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS | MODULE_DELAY_HOLDS_MOVES)
        << "ST3's periods are the Amiga model's, its loop one for all, its moves after a delay's passes";
  }

  Bytes good = s3m_write(small_song()).bytes;
  Bytes wrong_type = good;
  wrong_type[s3m::HDR_TYPE] = 17;
  Bytes wrong_magic = good;
  wrong_magic[s3m::HDR_MAGIC + 3] = 'N';
  // Ends after three of the four signature bytes, so the check has to notice the short file before
  // it compares the last one.
  Bytes too_short(good.begin(), good.begin() + s3m::HDR_MAGIC + 3);
  for (const Bytes* file : {&wrong_type, &wrong_magic, &too_short}) {
    EXPECT_EQ(load(*file), nullptr);
    EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
  }
}

// ST3's Amiga limits hold slides to ProTracker's range, in ST3's periods; a tempo slide stops at 33.
TEST_F(S3mLoad, AmigaLimitsBecomeThePeriodRangeAndTempoSlidesStopAt33) {
  for (const bool limits : {false, true}) {
    S3mSong song = small_song();
    song.flags = limits ? s3m::FLAG_AMIGA_LIMITS : 0;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    // ProTracker's periods run from 113 to 856, and ST3's are four times as fine: 452 and 3424.
    // Two zeros mean that no limits are set.
    EXPECT_EQ(m->lowest_period, limits ? 452 : 0);
    EXPECT_EQ(m->highest_period, limits ? 3424 : 0);
    EXPECT_EQ(m->slowest_slide_tempo, 33);
    EXPECT_EQ(load_report().entry_count, 0) << report_lines();
    free_modules();
  }
}

TEST_F(S3mLoad, SpeedTempoAndGlobalVolume) {
  struct Case {
    uint8_t speed, tempo, global_volume;
    uint8_t initial_speed, initial_tempo, initial_global_volume;
    bool global_volume_mended;
  } cases[] = {
      {6, 125, 64, 6, 125, 64, false},
      {0, 32, 64, 6, 125, 64, false},      // 0 keeps the default; ST3 does not load a tempo of 32 or less
      {255, 33, 48, 6, 33, 48, false},     // ST3 loads speed 255 as 6
      {254, 255, 0, 254, 255, 0, false},
      {6, 125, 65, 6, 125, 64, true},
  };
  for (const Case& c : cases) {
    S3mSong song = small_song();
    song.speed = c.speed;
    song.tempo = c.tempo;
    song.global_volume = c.global_volume;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->initial_speed, c.initial_speed);
    EXPECT_EQ(m->initial_tempo, c.initial_tempo);
    EXPECT_EQ(m->initial_global_volume, c.initial_global_volume);
    // Built for all the cases, so that those with a volume of 64 or less also show that the
    // message stays away.
    const std::string text = "global volume " + std::to_string(c.global_volume) + " past 64 played at 64";
    EXPECT_EQ(report_count(text), c.global_volume_mended ? 1u : 0u) << report_lines();
  }
}

TEST_F(S3mLoad, ChannelSettingsGiveTheCountThePansAndTheSilentChannels) {
  S3mSong song = small_song(1);
  song.channel_settings.fill(s3m::CHANNEL_UNUSED);
  // Of these bytes 0 to 7 are left channels, 8 to 15 right ones and 16 up AdLib; the top bit marks
  // a disabled channel, so 0x89 is the second right one.
  const uint8_t settings[] = {0, 8, 255, 0x89, 3, 16};  // L1 R1 unused R2-disabled L4 AdLib
  std::copy(std::begin(settings), std::end(settings), song.channel_settings.begin());
  // Channel c plays on row c alone, so a channel that was dropped or shifted shows up by itself.
  for (uint8_t c = 0; c < 6; ++c) song.patterns[0].at(c, c, "C-4 01 40");
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  // The unused third channel still counts, because removing it would renumber the channels after
  // it.
  EXPECT_EQ(m->channel_count, 6);
  const uint8_t pans[] = {51, 204, 128, 204, 51, 128};
  for (uint8_t c = 0; c < 6; ++c) EXPECT_EQ(m->channel_pan[c], pans[c]) << int(c);
  for (uint8_t c = 0; c < 6; ++c) {
    const bool sounds = c == 0 || c == 1 || c == 4;
    EXPECT_EQ(row_opcodes(*m, 0, c, c), sounds ? note(48) + instrument(0) + op(EFFECT_SET_VOLUME, 40) : NONE)
        << int(c);
  }
  EXPECT_EQ(report_count("channel 4 is disabled in the file: its notes are dropped"), 1u) << report_lines();
  EXPECT_EQ(report_count("AdLib channel 6 loads silent"), 1u);

  // Mono centres every channel; the pan table (bit 5 set) overrides that, as both peers do.
  song.master_volume = 0x30;
  // An entry counts when bit 5 is set, and its low nibble is then spread by 17: 0x2F gives 15 * 17
  // = 255 and 0x23 gives 3 * 17 = 51. 0x0F has the bit clear, so channel 1 stays at the centre,
  // 128.
  std::array<uint8_t, 32> table{};
  table[0] = 0x2F;
  table[1] = 0x0F;  // bit 5 clear: the default stays
  table[4] = 0x23;
  song.pans = table;
  m = load(song);
  ASSERT_NE(m, nullptr);
  const uint8_t mono_pans[] = {255, 128, 128, 128, 51, 128};
  for (uint8_t c = 0; c < 6; ++c) EXPECT_EQ(m->channel_pan[c], mono_pans[c]) << int(c);

  S3mSong unused = small_song();
  unused.channel_settings.fill(s3m::CHANNEL_UNUSED);
  m = load(unused);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->channel_count, 1) << "a song without channels still gets one, silent";
}

// ---- Order list -------------------------------------------------------------------------------

TEST_F(S3mLoad, SkipMarkersVanishAndJumpsFollowTheKeptPositions) {
  S3mSong song = small_song();
  song.patterns.resize(3);
  // The raw positions 0 to 4 turn into 0, skipped, 1, end and 2. Jumps in the file use the raw
  // numbers and have to be translated into the kept ones.
  song.orders = {0, s3m::ORDER_SKIP, 1, s3m::ORDER_END, 2};
  song.patterns[0].at(0, 0, "... .. .. B01").at(1, 0, "... .. .. B02").at(2, 0, "... .. .. B03");
  song.patterns[0].at(3, 0, "... .. .. B00").at(4, 0, "... .. .. B04").at(5, 0, "... .. .. B09");
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  // Positions 0 and 1 play; pattern 2, after the end marker, only when a jump leads there.
  ASSERT_EQ(m->order_count, 3);
  // The file has patterns 0 to 2, so the added copy becomes pattern 3.
  EXPECT_EQ(m->order_list[1], 3) << "position 1 plays a copy of pattern 1 that ends the song";
  EXPECT_EQ(m->order_list[2], 2);
  const uint8_t targets[] = {1,   // B01: the skip marker leads on to the next kept entry
                             1,   // B02
                             3,   // B03: the end marker ends the song (a jump to the order count)
                             0,   // B00
                             2,   // B04: the pattern after the end marker
                             3};  // B09: past the list
  for (uint8_t row = 0; row < 6; ++row) EXPECT_EQ(row_opcodes(*m, 0, 0, row), op(EFFECT_POSITION_JUMP, targets[row]));
  EXPECT_EQ(report_count("1 order positions after the first end marker play only when a jump leads there"), 1u)
      << report_lines();
}

TEST_F(S3mLoad, APatternBeforeAnEndMarkerGetsACopyThatEndsTheSong) {
  S3mSong song = small_song(2);
  song.patterns.resize(2);
  // Pattern 1 stands both before the end marker and after it. Only the first use may end the song,
  // so changing the pattern itself would spoil the second.
  song.orders = {0, 1, s3m::ORDER_END, 1, 0};
  song.patterns[1].at(10, 1, "... .. .. C05").at(63, 0, "C-4 01");
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->order_count, 4);
  ASSERT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_list[1], 2);
  EXPECT_EQ(m->order_list[2], 1);
  // The copy's break ends the song (the next position belongs to the next subsong), and so
  // does its last row; the original keeps both as they are.
  EXPECT_EQ(row_opcodes(*m, 2, 1, 10), op(EFFECT_POSITION_JUMP, 4));
  // The jump is added behind the row's own note and instrument and must not displace them.
  EXPECT_EQ(row_opcodes(*m, 2, 0, 63), note(48) + instrument(0) + op(EFFECT_POSITION_JUMP, 4));
  EXPECT_EQ(row_opcodes(*m, 1, 1, 10), op(EFFECT_PATTERN_BREAK, 5));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 63), note(48) + instrument(0));
}

TEST_F(S3mLoad, OrderEntriesNamingMissingPatternsPlayAnEmptyOne) {
  S3mSong song = small_song();
  // Pattern 0 is the only one in the file, so 7 and 200 are both missing. They share one added
  // empty pattern, number 1, and the report counts two entries.
  song.orders = {0, 7, 0, 200};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->order_count, 4);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->order_list[3], 1);
  EXPECT_EQ(m->pattern_rows[1], 64);
  EXPECT_EQ(report_count("order entries naming a pattern the file lacks play an empty pattern"), 2u);
}

// ---- Effects -----------------------------------------------------------------------------------

struct EffectCase {
  // Earlier rows are there to fill the effect memory: {"H48", "H06"} loads both and checks what
  // H06 became.
  std::vector<const char*> rows;  // channel 0 from row 0; the last row is checked
  Bytes expected;
  // Null is a check as well: the load must then leave the report empty.
  const char* report = nullptr;   // the one report line the load gives, if any
  uint16_t flags = 0;
  // The default is ST3.20 itself. Cases that need a later tracker's commands, or an older ST3's
  // habits, give another word.
  uint16_t tracker = 0x1320;
};

TEST_F(S3mLoad, EveryCommandMapsOntoTheModelWithItsMemoryResolved) {
  const uint16_t FAST = s3m::FLAG_FAST_SLIDES;
  // Some results traced: D35 sets both nibbles and neither is F, so the lower one wins and it
  // slides down by 5. H06 after H48 takes only the missing speed from memory: 0x46. R46 halves its
  // depth to 3, while R41 stays at 1 instead of falling to 0. X40 doubles to 0x80, and X80 would
  // be 256 and is held at 255. Volume byte 130 is panning 2, times 4 gives 8. T7D leaves 7Dh in
  // the shared memory, which D00 reads as a slide down by 13.
  const EffectCase cases[] = {
      {{"A06"}, op(EFFECT_SET_SPEED, 6)},
      {{"A00"}, NONE},
      {{"C12"}, op(EFFECT_PATTERN_BREAK, 0x12)},
      {{"C1A"}, NONE, "effect Cxx with a digit above 9 dropped"},
      {{"C64"}, NONE, "effect Cxx past row 63 dropped"},  // openmpt123 plays no break there
      // D: ST3.20's forms, then the fine and fast ones.
      {{"D05"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x05)},
      {{"D50"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x50)},
      {{"DF2"}, op(EFFECT_FINE_VOLUME_SLIDE, 0xF2)},
      {{"D2F"}, op(EFFECT_FINE_VOLUME_SLIDE, 0x2F)},
      {{"DFF"}, ext(EXT_FINE_VOLUME_UP, 15)},
      {{"D35"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x05)},
      {{"D0F"}, op(EFFECT_FINE_VOLUME_SLIDE, 0x0F)},
      {{"DF0"}, op(EFFECT_FINE_VOLUME_SLIDE, 0xF0)},
      {{"E05", "D00"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x05)},
      {{"D00"}, NONE},
      {{"D05"}, op(EFFECT_FINE_VOLUME_SLIDE, 0x05), nullptr, FAST},
      {{"D35"}, op(EFFECT_FINE_VOLUME_SLIDE, 0x05), nullptr, FAST},
      {{"DF2"}, op(EFFECT_FINE_VOLUME_SLIDE, 0xF2), nullptr, FAST},
      {{"D50"}, op(EFFECT_FINE_VOLUME_SLIDE, 0x50), nullptr, 0, 0x1300},
      // E, F: exact, with the shared memory.
      {{"E05"}, op(EFFECT_FINE_PORTA_DOWN, 0x05)},
      {{"EF3"}, op(EFFECT_FINE_PORTA_DOWN, 0xF3)},
      {{"EE3"}, op(EFFECT_FINE_PORTA_DOWN, 0xE3)},
      {{"D12", "E00"}, op(EFFECT_FINE_PORTA_DOWN, 0x12)},
      {{"F20"}, op(EFFECT_FINE_PORTA_UP, 0x20)},
      {{"Q34", "F00"}, op(EFFECT_FINE_PORTA_UP, 0x34)},
      // G keeps its own memory: the model's.
      {{"G10"}, op(EFFECT_TONE_PORTA, 0x10)},
      {{"D05", "G00"}, op(EFFECT_TONE_PORTA, 0)},
      // H and U share one memory, nibble by nibble; U is the fine vibrato, a quarter as deep.
      {{"H48"}, op(EFFECT_VIBRATO, 0x48)},
      {{"H48", "H00"}, op(EFFECT_VIBRATO, 0x48)},
      {{"H48", "H06"}, op(EFFECT_VIBRATO, 0x46)},
      {{"H48", "H20"}, op(EFFECT_VIBRATO, 0x28)},
      {{"U48"}, op(EFFECT_FINE_VIBRATO, 0x48)},
      {{"U41"}, op(EFFECT_FINE_VIBRATO, 0x41)},
      {{"H48", "U00"}, op(EFFECT_FINE_VIBRATO, 0x48)},
      {{"U48", "H00"}, op(EFFECT_VIBRATO, 0x48)},
      {{"H44"}, op(EFFECT_VIBRATO, 0x48), nullptr, s3m::FLAG_ST2_VIBRATO},
      {{"H48"}, op(EFFECT_VIBRATO, 0x4F), "ST2 vibrato deeper than the model's range: held at its deepest",
       s3m::FLAG_ST2_VIBRATO},
      {{"I23"}, op(EFFECT_TREMOR, 0x23)},
      {{"I23", "I00"}, op(EFFECT_TREMOR, 0x23)},
      {{"J37"}, op(EFFECT_ARPEGGIO, 0x37)},
      {{"D37", "J00"}, op(EFFECT_ARPEGGIO, 0x37)},
      // K, L: the slide part as ST3 reads it, never a fine form.
      {{"K05"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x05)},
      {{"K50"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x50)},
      {{"K35"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x05)},
      {{"K0F"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x0F)},
      {{"KF0"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0xF0)},
      {{"K3F"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0)},
      {{"KF3"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0)},
      {{"KFF"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0)},
      {{"D04", "K00"}, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x04)},
      {{"L03"}, op(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x03)},
      {{"L30"}, op(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x30)},
      // M, N, W and Y are Impulse Tracker's: ST3 ignores them, the trackers after it play them.
      {{"M20"}, NONE, "effect Mxx (channel volume) in a song ST3 saved dropped: ST3 ignores it"},
      {{"N20"}, NONE, "effect Nxy (channel volume slide) in a song ST3 saved dropped: ST3 ignores it"},
      {{"W20"}, NONE, "effect Wxy (global volume slide) in a song ST3 saved dropped: ST3 ignores it"},
      {{"Y20"}, NONE, "effect Yxy (panbrello) in a song ST3 saved dropped: ST3 ignores it"},
      {{"M20"}, op(EFFECT_CHANNEL_VOLUME, 0x20), nullptr, 0, 0x3214},
      {{"M50"}, op(EFFECT_CHANNEL_VOLUME, 64), nullptr, 0, 0x3214},
      {{"N0F"}, op(EFFECT_CHANNEL_VOLUME_SLIDE, 0x0F), nullptr, 0, 0x5000},
      {{"N20", "N00"}, op(EFFECT_CHANNEL_VOLUME_SLIDE, 0), nullptr, 0, 0x3214},  // the player's memory
      {{"W2F"}, op(EFFECT_GLOBAL_VOLUME_SLIDE, 0x2F), nullptr, 0, 0x3214},
      {{"Y48"}, op(EFFECT_PANBRELLO, 0x48), nullptr, 0, 0x4000},
      {{"P20"}, NONE, "effect Pxy (panning slide) dropped"},
      {{"V20"}, op(EFFECT_GLOBAL_VOLUME, 0x20)},
      {{"V41"}, op(EFFECT_GLOBAL_VOLUME, 64)},
      {{"Z20"}, NONE, "effect Zxx (MIDI macro) dropped"},
      {{"O10"}, op(EFFECT_SAMPLE_OFFSET, 0x10)},
      {{"O00"}, op(EFFECT_SAMPLE_OFFSET, 0)},
      {{"O00"}, NONE, nullptr, 0, 0x1301},  // no offset memory yet in ST3.01
      {{"O10"}, op(EFFECT_SAMPLE_OFFSET, 0x10), nullptr, 0, 0x1301},
      {{"Q34"}, op(EFFECT_RETRIGGER, 0x34)},
      {{"Q34", "Q00"}, op(EFFECT_RETRIGGER, 0x34)},
      // R: half ProTracker's depth.
      {{"R46"}, op(EFFECT_TREMOLO, 0x43)},
      {{"R41"}, op(EFFECT_TREMOLO, 0x41)},
      {{"R40"}, NONE},
      {{"R06"}, op(EFFECT_TREMOLO, 0x03), "effect R0y (tremolo without speed) takes the last speed"},
      {{"R46", "R00"}, op(EFFECT_TREMOLO, 0x43)},
      // S.
      {{"S01"}, NONE, "effect S0x (filter) dropped"},
      {{"S11"}, op(EFFECT_GLISSANDO, 1)},
      {{"S10"}, op(EFFECT_GLISSANDO, 0)},
      {{"S21"}, NONE, "effect S2x (finetune: its C2SPD has no room in an effect) dropped"},
      {{"S31"}, ext(EXT_VIBRATO_WAVE, 1)},
      {{"S34"}, ext(EXT_VIBRATO_WAVE, 8)},  // keep-phase moves from bit 2 to bit 3
      {{"S36"}, ext(EXT_VIBRATO_WAVE, 0xA)},
      {{"S33"}, ext(EXT_VIBRATO_WAVE, 0), "random vibrato or tremolo waveform played as sine"},
      {{"S42"}, ext(EXT_TREMOLO_WAVE, 2)},
      {{"S57"}, NONE, "effect S5x (panbrello waveform) dropped"},
      {{"S63"}, op(EFFECT_FINE_PATTERN_DELAY, 3)},
      {{"S60"}, NONE},
      {{"S71"}, NONE, "effect S7x (instrument control) dropped"},
      {{"S8A"}, ext(EXT_COARSE_PANNING, 0xA)},
      // S9x and SAx: ST3 ignores them; later trackers' surround switch and high offset.
      {{"S91"}, NONE, "effect S9x (sound control) in a song ST3 saved dropped: ST3 ignores it"},
      {{"SA1"}, NONE, "effect SAx (stereo control) in a song ST3 saved dropped: ST3 ignores it"},
      {{"S91"}, op(EFFECT_SURROUND, 1), nullptr, 0, 0x3214},
      {{"S90"}, op(EFFECT_SURROUND, 0), nullptr, 0, 0x3214},
      {{"S9F"}, NONE, "effect S9x past S91 (OpenMPT's reverb, filter and play direction) dropped", 0, 0x5000},
      {{"SA2"}, op(EFFECT_HIGH_OFFSET, 2), nullptr, 0, 0x3214},
      {{"SA0"}, op(EFFECT_HIGH_OFFSET, 0), nullptr, 0, 0x3214},
      {{"SB0"}, ext(EXT_PATTERN_LOOP, 0)},
      {{"SC3"}, ext(EXT_NOTE_CUT, 3)},
      {{"SC0"}, NONE},
      {{"C-4 01 .. SD2"}, note(48) + instrument(0) + ext(EXT_NOTE_DELAY, 2)},
      {{"SD2"}, NONE, "effect SDx on a row without a note dropped"},
      {{"C-4 01 .. SD0"}, instrument(0), "effect SD0 swallows its row's note"},
      {{"SE2"}, ext(EXT_PATTERN_DELAY, 2)},
      {{"SF1"}, NONE, "effect SFx (funk repeat) dropped"},
      {{"D05", "S00"}, NONE, "effect S0x (filter) dropped"},
      {{"SC3", "S00"}, ext(EXT_NOTE_CUT, 3)},
      {{"T80"}, op(EFFECT_SET_TEMPO, 0x80)},
      {{"T20"}, op(EFFECT_SET_TEMPO, 0x20)},
      {{"T1F"}, NONE, "effect Txx below T20 in a song ST3 saved dropped: ST3 ignores it"},
      {{"T1F"}, op(EFFECT_TEMPO_SLIDE, 0x1F), nullptr, 0, 0x3214},
      {{"T04"}, op(EFFECT_TEMPO_SLIDE, 0x04), nullptr, 0, 0x3214},
      {{"X40"}, op(EFFECT_SET_PANNING, 0x80)},
      {{"X80"}, op(EFFECT_SET_PANNING, 255)},
      {{"XA4"}, op(EFFECT_SURROUND, 1)},
      // Every command's info feeds the shared memory, an empty command's too (openmpt123
      // renders measured: each of these slides the volume on the D00 row).
      {{"@04", "D00"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x04)},
      {{"T7D", "D00"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x0D)},
      {{"G04", "D00"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x04)},
      {{"X40", "D00"}, op(EFFECT_COARSE_VOLUME_SLIDE, 0x40)},
      // The volume column, before the command; 128..192 is later trackers' panning.
      {{"... .. 40"}, op(EFFECT_SET_VOLUME, 40)},
      {{"... .. 70"}, op(EFFECT_SET_VOLUME, 64)},
      {{"... .. 130"}, op(EFFECT_SET_PANNING, 8)},
      {{"... .. 192"}, op(EFFECT_SET_PANNING, 255)},
      {{"... .. 200"}, NONE, "volume column byte above 192 dropped"},
      // Notes: note before instrument; a cut after it, and without the volume beside it.
      {{"C-4 01 32 D05"}, note(48) + instrument(0) + op(EFFECT_SET_VOLUME, 32) + op(EFFECT_COARSE_VOLUME_SLIDE, 5)},
      {{"B-7 01"}, note(95) + instrument(0)},
      {{"C#0 .."}, note(1)},
      {{"^^ 01 40"}, instrument(0) + note(KEY_OFF)},
      {{"^^"}, note(KEY_OFF)},
      {{"C-4 05"}, note(48), "instrument numbers beyond the instrument count dropped"},
      // A note without an instrument number starts where the last note did, not further on.
      {{"C-4 01 .. O16", "C-4 .."}, note(48) + op(EFFECT_SAMPLE_OFFSET, 0x16)},
      {{"C-4 01 .. O16", "C-4 .. .. O00"}, note(48) + op(EFFECT_SAMPLE_OFFSET, 0)},
      {{"C-4 01 .. O16", "C-4 .. .. O00", "D-4 .."}, note(50) + op(EFFECT_SAMPLE_OFFSET, 0x16)},
      {{"C-4 01 .. O16", "... .. .. O20", "C-4 .."}, note(48) + op(EFFECT_SAMPLE_OFFSET, 0x16)},
      {{"C-4 01 .. O16", "C-4 01", "C-4 .."}, note(48)},  // the note with one started at 0
      {{"C-4 01 .. O16", "C-4 01"}, note(48) + instrument(0)},
  };
  for (const EffectCase& c : cases) {
    S3mSong song = small_song();
    song.flags = c.flags;
    song.tracker = c.tracker;
    std::string storage;
    // Row by row on channel 0, so the memory builds up in playing order before the last row is
    // reached.
    for (size_t row = 0; row < c.rows.size(); ++row) {
      song.patterns[0].at(static_cast<uint8_t>(row), 0, cell_text(c.rows[row], &storage));
    }
    // Only the last row is named in messages, with the number of rows before it, as many cases end
    // in the same text.
    const std::string name = std::string(c.rows.back()) + " after " + std::to_string(c.rows.size() - 1) + " rows";
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(row_opcodes(*m, 0, 0, static_cast<uint16_t>(c.rows.size() - 1)), c.expected) << name;
    if (c.report) {
      EXPECT_EQ(report_count(c.report), 1u) << name << "\n" << report_lines();
    } else {
      EXPECT_EQ(load_report().entry_count, 0) << name << "\n" << report_lines();
    }
    free_modules();
  }
}

TEST_F(S3mLoad, CellsTheModelCannotHoldAreDroppedAndCounted) {
  S3mSong song = small_song();
  S3mCell bad_semitone;
  // Semitones run from 0 to 11, so 12 belongs to no note. The instrument in the same cell is valid
  // and must survive.
  bad_semitone.note = s3m_note(4, 12);
  bad_semitone.instrument = 1;
  S3mCell past_z;
  past_z.row = 1;
  // The letters A to Z are commands 1 to 26, which makes 27 the first one without a meaning.
  past_z.command = 27;
  past_z.info = 5;
  S3mCell midi_macro;
  midi_macro.row = 2;
  midi_macro.command = s3m::command_number('Z');
  midi_macro.info = 0x20;
  song.patterns[0].add(bad_semitone).add(past_z).add(midi_macro);
  // Z00 has no info and leaves the memory alone, so the D00 on row 5 reaches back to Z10.
  song.patterns[0].at(3, 0, "... .. .. Z10").at(4, 0, "... .. .. Z00").at(5, 0, "... .. .. D00");
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), instrument(0));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), NONE);
  EXPECT_EQ(report_count("invalid notes dropped"), 1u);
  EXPECT_EQ(report_count("effect with a command number above Z dropped"), 1u);
  EXPECT_EQ(report_count("effect Zxx (MIDI macro) dropped"), 3u);
  // What was dropped still fed ST3's memory: Z10 was the last non-zero info.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 5), op(EFFECT_COARSE_VOLUME_SLIDE, 0x10));
  char line[REPORT_TEXT_SIZE + 16];
  // The entries stand in the order in which their messages first came up: the invalid note, the
  // command above Z, then the macro.
  report_entry_line(load_report().entries[2], line, sizeof line);
  EXPECT_STREQ(line, "effect Zxx (MIDI macro) dropped 3x");
}

// An instrument without sound data beside a tone portamento: the old sound slides on at the
// instrument's header volume (the model's silent sample would give it 0); elsewhere it silences.
TEST_F(S3mLoad, ASoundlessInstrumentBesideATonePortamentoGivesItsHeadersVolume) {
  S3mSong song = small_song();
  S3mInstrument empty;
  empty.type = 0;
  empty.volume = 50;
  // It becomes instrument 2 of the song, beside the sounding instrument 1.
  song.instruments.push_back(empty);
  song.patterns[0]
      .at(0, 0, "C-4 01")
      .at(1, 0, "D-4 02 .. G05")
      .at(2, 0, "D-4 02 20 G05")   // the volume column wins
      .at(3, 0, "D-4 02 .. L05")
      .at(4, 0, "D-4 02")          // no portamento: the note is silenced as ST3 does
      .at(5, 0, "D-4 01 .. G05");  // an instrument with sound gives its own volume already
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  // The header's volume follows the portamento, because the loader adds it to a finished row. In
  // the next check the cell's own volume stands in its usual place before the command, and nothing
  // is added.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(50) + instrument(1) + op(EFFECT_TONE_PORTA, 5) + op(EFFECT_SET_VOLUME, 50));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 2), note(50) + instrument(1) + op(EFFECT_SET_VOLUME, 20) + op(EFFECT_TONE_PORTA, 5));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 3),
            note(50) + instrument(1) + op(EFFECT_TONE_PORTA_VOLUME_SLIDE, 5) + op(EFFECT_SET_VOLUME, 50));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 4), note(50) + instrument(1));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 5), note(50) + instrument(0) + op(EFFECT_TONE_PORTA, 5));
}

TEST_F(S3mLoad, EffectMemoryFollowsTheOrderList) {
  S3mSong song = small_song();
  song.patterns.resize(4);
  song.patterns[0].at(5, 0, "... .. .. D03");
  song.patterns[1].at(0, 0, "... .. .. D09");
  song.patterns[2].at(0, 0, "... .. .. D00");
  song.patterns[3].at(0, 0, "... .. .. E00");
  // Pattern 0 comes again before pattern 2, so its D03 is what D00 repeats there; pattern 3
  // is reached after patterns 2 and 1, with two memories: it keeps the first.
  song.orders = {0, 1, 0, 2, 3, 1, 3};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  // Positions 0 to 3 leave 3, 9, 3 in the memory, so D00 repeats the 3. Resolving the patterns by
  // number would take the 9 of pattern 1 instead.
  EXPECT_EQ(row_opcodes(*m, 2, 0, 0), op(EFFECT_COARSE_VOLUME_SLIDE, 0x03));
  EXPECT_EQ(row_opcodes(*m, 3, 0, 0), op(EFFECT_FINE_PORTA_DOWN, 0x03));
  // At the last position pattern 1 has just left 9 where the first visit found 3. One stored
  // pattern cannot hold both, so the first result stays and the difference is reported.
  EXPECT_EQ(report_count("pattern 3 comes again with other effect memory: it plays as it did first"), 1u)
      << report_lines();
  // Pattern 0 also returns with another memory, but it has no command that reads it, so there is
  // nothing to report.
  EXPECT_EQ(report_count("pattern 0 comes again with other effect memory: it plays as it did first"), 0u);
}

TEST_F(S3mLoad, LoopStartsGoWhereST3PutsThem) {
  S3mSong song = small_song(2);
  song.patterns.resize(3);
  // Pattern 0: a loop end without a start, which ST3 starts at row 0, and the row after it,
  // where ST3 puts the start once the loop is done.
  song.patterns[0].at(0, 0, "C-4 01 .. D05").at(7, 1, "... .. .. SB2");
  // Pattern 1 marks its own start on row 0; the loop end on row 63 has no row after it.
  song.patterns[1].at(0, 0, "... .. .. SB0").at(63, 1, "... .. .. SB1");
  // Pattern 2 ends a loop on row 0: the start goes first, so that the row loops.
  song.patterns[2].at(0, 1, "... .. .. SB1");
  song.orders = {0, 1, 2};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  const Bytes start = ext(EXT_PATTERN_LOOP, 0);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0) + op(EFFECT_COARSE_VOLUME_SLIDE, 5));
  // The row's entry on channel 0 already has an effect, so the added start goes to channel 1,
  // which is free there.
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), start);
  EXPECT_EQ(row_opcodes(*m, 0, 1, 7), ext(EXT_PATTERN_LOOP, 2));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 8), start);
  EXPECT_EQ(row_opcodes(*m, 1, 0, 0), start);
  // Pattern 1 has its own SB0 on row 0, and a second start must not be added beside it.
  EXPECT_EQ(row_opcodes(*m, 1, 1, 0), NONE);
  // Both share one entry, and the opcodes run in order: with the start behind the loop end, the
  // loop would go by an older start.
  EXPECT_EQ(row_opcodes(*m, 2, 1, 0), start + ext(EXT_PATTERN_LOOP, 1));
  EXPECT_EQ(row_opcodes(*m, 2, 1, 1), start);
}

TEST_F(S3mLoad, TheFirstRowDelayST3MeetsWins) {
  // ST3 handles left-typed channels before right-typed ones: L1, L2, then R1.
  S3mSong song = small_song(3);
  // The settings make channel 0 L1, channel 1 R1 and channel 2 L2, so ST3's order is 0, 2, 1 and
  // not the order of the columns. On row 0 channel 2 therefore wins with SE2, and the SE5 on
  // channel 1 is dropped.
  song.channel_settings[0] = 0;
  song.channel_settings[1] = 8;
  song.channel_settings[2] = 1;
  song.patterns[0].at(0, 1, "... .. .. SE5").at(0, 2, "... .. .. SE2").at(1, 1, "... .. .. SE4");
  // SE0 delays nothing and leaves the row to the next delay.
  song.patterns[0].at(2, 2, "... .. .. SE0").at(2, 1, "... .. .. SE3");
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 2, 0), ext(EXT_PATTERN_DELAY, 2));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 1), ext(EXT_PATTERN_DELAY, 4));
  EXPECT_EQ(row_opcodes(*m, 0, 2, 2), NONE);
  // Channel 2 is met first here too, but its SE0 does not take the row, so the SE3 on channel 1
  // stays.
  EXPECT_EQ(row_opcodes(*m, 0, 1, 2), ext(EXT_PATTERN_DELAY, 3));
}

// ---- Instruments and samples ----------------------------------------------------------------

TEST_F(S3mLoad, SamplesReachTheDriverAsTheFileStoresThem) {
  struct Case {
    uint16_t sample_format;
    bool sixteen_bit, stereo;
    uint16_t flags;
  } cases[] = {
      {s3m::FORMAT_UNSIGNED, false, false, 0},
      {s3m::FORMAT_SIGNED, false, false, SAMPLE_SIGNED},
      {s3m::FORMAT_UNSIGNED, true, false, SAMPLE_16BIT},
      {s3m::FORMAT_SIGNED, true, true, SAMPLE_16BIT | SAMPLE_SIGNED},
      {s3m::FORMAT_UNSIGNED, false, true, 0},
  };
  for (const Case& c : cases) {
    // Three different slopes, so that a right half read as the left one, or a sample read at its
    // neighbour's offset, gives visibly different data.
    const std::vector<int16_t> left = ramp(700, 83), right = ramp(700, -61), next = ramp(300, 190);
    S3mSong song = small_song();
    song.sample_format = c.sample_format;
    const bool is_signed = c.sample_format == s3m::FORMAT_SIGNED;
    S3mInstrument first;
    first.data = s3m_sample_bytes(left, c.sixteen_bit, is_signed);
    if (c.stereo) {
      const Bytes r = s3m_sample_bytes(right, c.sixteen_bit, is_signed);
      // The right half follows the whole left half instead of alternating with it, so dropping it
      // only means to stop reading after the first 700 samples.
      first.data.insert(first.data.end(), r.begin(), r.end());
    }
    first.flags = static_cast<uint8_t>((c.sixteen_bit ? s3m::SAMPLE_FLAG_16BIT : 0) |
                                       (c.stereo ? s3m::SAMPLE_FLAG_STEREO : 0));
    S3mInstrument second;
    second.data = s3m_sample_bytes(next, false, is_signed);
    song.instruments = {first, second};
    const S3mImage image = s3m_write(song);
    Module* m = load(image.bytes);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(recording.loads.size(), 2u);
    const Sample& s = m->instruments[0].samples[0];
    // The length counts samples, not bytes: it stays 700 for 16 bits and for stereo.
    EXPECT_EQ(s.length, 700u);
    EXPECT_EQ(s.flags, c.flags);
    EXPECT_EQ(s.seek_position, image.data_offsets[0]);
    EXPECT_EQ(recording.loads[0].file_position, static_cast<int32_t>(image.data_offsets[0]));
    // The stream hands the driver signed data at the sample's own width: the left half only.
    EXPECT_EQ(recording.loads[0].data, s3m_sample_bytes(left, c.sixteen_bit, true));
    EXPECT_EQ(recording.loads[1].data, s3m_sample_bytes(next, false, true));
    EXPECT_EQ(report_count("sample 1 is stereo: its right half is dropped"), c.stereo ? 1u : 0u);
    free_modules();
  }
}

TEST_F(S3mLoad, TheDataParapointerHasItsHighByteFirst) {
  S3mSong song = small_song();
  song.instruments[0].data_offset = 0x100100;  // bytes 0Dh = 01, 0Eh = 10, 0Fh = 00
  Bytes file = s3m_write(song).bytes;
  // The instrument pointer follows the order list, which has one entry here, and counts in
  // paragraphs of 16 bytes.
  const uint32_t record = le16(&file[s3m::ORDERS_OFFSET + 1]) * s3m::PARAGRAPH;
  // 0x100100 / 16 is 0x10010. Its top byte 01 comes first, then the low word 0010h as 10, 00.
  EXPECT_EQ(file[record + 0x0D], 0x01);
  EXPECT_EQ(file[record + 0x0E], 0x10);
  EXPECT_EQ(file[record + 0x0F], 0x00);
  const Bytes data = s3m_sample_bytes(square_wave(1024, 32), false, false);
  // The writer did not place the data that far out, so the file is filled up to the offset and the
  // wave is appended exactly there.
  file.resize(0x100100, 0);
  file.insert(file.end(), data.begin(), data.end());
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[0].samples[0].seek_position, 0x100100u);
  EXPECT_EQ(m->instruments[0].samples[0].length, 1024u);
}

TEST_F(S3mLoad, LoopsAreKeptWhereTheyFitAndMendedOrDroppedWhereNot) {
  // The end is clamped to the 100 samples before the start is compared with it: 120..150 becomes
  // 120..100 and is dropped, while 10..150 becomes 10..100 and stays. 0..1 is dropped too, though
  // its start lies before its end.
  struct Case {
    bool loop_flag;
    uint32_t start, end;
    bool loops;
    uint32_t loop_start, loop_end;
    const char* report;
  } cases[] = {
      {true, 10, 20, true, 10, 20, nullptr},
      {false, 10, 20, false, 0, 0, nullptr},
      {true, 0, 100, true, 0, 100, nullptr},
      {true, 10, 150, true, 10, 100, "sample 1 loop end past the sample's end: clamped"},
      {true, 20, 20, false, 0, 0, nullptr},  // ST3 plays it as no loop
      {true, 50, 20, false, 0, 0, "sample 1 loop dropped: it starts at or past its end"},
      {true, 120, 150, false, 0, 0, "sample 1 loop dropped: it starts at or past its end"},
      {true, 0, 1, false, 0, 0, "sample 1 loop dropped: it starts at or past its end"},
  };
  for (const Case& c : cases) {
    S3mSong song = small_song();
    S3mInstrument ins = s3m_sample(ramp(100, 500));
    ins.flags = c.loop_flag ? s3m::SAMPLE_FLAG_LOOP : 0;
    ins.loop_start = c.start;
    ins.loop_end = c.end;
    song.instruments = {ins};
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    const Sample& s = m->instruments[0].samples[0];
    const std::string name = std::to_string(c.start) + ".." + std::to_string(c.end);
    EXPECT_EQ((s.flags & SAMPLE_LOOP) != 0, c.loops) << name;
    EXPECT_EQ(s.loop_start, c.loop_start) << name;
    EXPECT_EQ(s.loop_end, c.loop_end) << name;
    // The driver gets its own copy of the loop values, so they are compared as well as those in
    // the module.
    EXPECT_EQ(recording.loads.at(0).loop_end, c.loop_end) << name;
    if (c.report) {
      EXPECT_EQ(report_count(c.report), 1u) << name << report_lines();
    } else {
      EXPECT_EQ(load_report().entry_count, 0) << name << report_lines();
    }
    free_modules();
  }
}

TEST_F(S3mLoad, C2spdBecomesTheBaseRateAndVolumesStayWithin64) {
  struct Case {
    uint32_t c2spd;
    uint8_t volume;
    uint16_t base_rate;
    uint8_t sample_volume;
  } cases[] = {
      {8363, 64, 8363, 64}, {0, 30, 8363, 30}, {22050, 70, 22050, 64}, {70000, 10, 65535, 10}, {500, 64, 1024, 64},
  };
  for (const Case& c : cases) {
    S3mSong song = small_song();
    song.instruments[0].c2spd = c.c2spd;
    song.instruments[0].volume = c.volume;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    const Instrument& ins = m->instruments[0];
    ASSERT_EQ(ins.sample_count, 1);
    EXPECT_EQ(ins.samples[0].base_rate, c.base_rate) << c.c2spd;
    EXPECT_EQ(ins.samples[0].volume, c.sample_volume) << c.c2spd;
    EXPECT_EQ(ins.samples[0].flags & SAMPLE_OWN_PANNING, 0);
    EXPECT_EQ(ins.volume_env.flags | ins.panning_env.flags, 0);
    // An S3M instrument has a single sample, so every note of its map must lead to sample 0.
    for (uint8_t n = 0; n < INSTRUMENT_NOTES; ++n) ASSERT_EQ(ins.note_sample[n], 0);
    EXPECT_EQ(report_count("sample 1 C2SPD 500 raised to 1024"), c.c2spd == 500 ? 1u : 0u);
    free_modules();
  }
}

TEST_F(S3mLoad, InstrumentsThatCannotSoundLoadSilent) {
  S3mSong song = small_song();
  S3mInstrument adlib;
  adlib.type = 2;
  adlib.name = "organ";
  S3mInstrument empty;
  empty.type = s3m::INSTRUMENT_EMPTY;
  empty.volume = 40;
  S3mInstrument dp30 = s3m_sample(ramp(200, 100));
  dp30.pack = s3m::PACK_DP30ADPCM;
  S3mInstrument unknown;
  unknown.type = 9;
  S3mInstrument outside = s3m_sample(ramp(200, 100));
  // Far beyond the end of this small file; the next instrument has an offset of 0 instead, which
  // must be treated in the same way.
  outside.data_offset = 0x7FFFF0;
  S3mInstrument no_pointer = s3m_sample(ramp(200, 100));
  no_pointer.data_offset = 0;
  S3mInstrument adpcm_wide = s3m_sample(ramp(200, 100), true);
  adpcm_wide.pack = s3m::PACK_ADPCM4;
  // The empty braces only keep the place of the second instrument, which the next line fills. The
  // first two sound and the seven after them must not.
  song.instruments = {looped_square(), {}, adlib, empty, dp30, unknown, outside, no_pointer, adpcm_wide};
  song.instruments[1] = s3m_sample(ramp(50, 900));
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 9);
  for (uint16_t i = 2; i < 9; ++i) {
    const Sample& s = m->instruments[i].samples[0];
    EXPECT_EQ(s.length, 0u) << i;
    EXPECT_EQ(s.volume, 0) << i << ": a note on it must not bring back the voice's old sound";
    EXPECT_EQ(s.handle, -1) << i;
  }
  EXPECT_STREQ(m->instruments[2].name, "organ");
  // Only the two sounding samples may reach the driver.
  EXPECT_EQ(recording.loads.size(), 2u);
  EXPECT_EQ(report_count("AdLib instrument 3 loads silent"), 1u) << report_lines();
  // The report counts from 1, so the instrument at index 4 appears as 5.
  EXPECT_EQ(report_count("sample 5 packed as DP30ADPCM loads silent"), 1u);
  EXPECT_EQ(report_count("instrument 6 of unknown type 9 loads silent"), 1u);
  EXPECT_EQ(report_count("sample 7 data lies outside the file: loads silent"), 1u);
  EXPECT_EQ(report_count("sample 8 data lies outside the file: loads silent"), 1u);
  EXPECT_EQ(report_count("sample 9 packed as ADPCM with 16 bits or stereo loads silent"), 1u);
}

TEST_F(S3mLoad, AdpcmSamplesGoToTheStreamPacked) {
  // ModPlug's packing: 16 deltas, then two samples a byte. The stream decodes it; here only
  // what the loader hands over is checked.
  S3mSong song = small_song();
  S3mInstrument packed;
  packed.pack = s3m::PACK_ADPCM4;
  // A 16-byte table and 150 packed bytes with two samples each make the 300 samples set below, 166
  // bytes in all.
  packed.data.assign(s3m::ADPCM4_TABLE_SIZE + 150, 0x11);
  packed.length = 300;
  packed.flags = s3m::SAMPLE_FLAG_LOOP;
  packed.loop_start = 100;
  packed.loop_end = 300;
  song.instruments = {packed};
  const S3mImage image = s3m_write(song);
  Module* m = load(image.bytes);
  ASSERT_NE(m, nullptr);
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_EQ(s.flags, SAMPLE_ADPCM4 | SAMPLE_SIGNED | SAMPLE_LOOP);
  EXPECT_EQ(s.length, 300u);
  EXPECT_EQ(s.seek_position, image.data_offsets[0]);
  free_modules();

  // Cut by the end of the file: the packed bytes there decide how many samples stay.
  Bytes cut = image.bytes;
  // The table and 40 packed bytes remain: 56 bytes of 166, and 40 * 2 = 80 samples. Counting the
  // table as sound would give too many.
  cut.resize(image.data_offsets[0] + s3m::ADPCM4_TABLE_SIZE + 40);
  m = load(cut);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[0].samples[0].length, 80u);
  EXPECT_EQ(report_count("sample 1 cut short by the end of the file: 56 bytes of 166 kept"), 1u) << report_lines();
}

TEST_F(S3mLoad, ASampleCutShortByTheEndOfTheFileKeepsWhatIsThere) {
  for (const bool sixteen_bit : {false, true}) {
    S3mSong song = small_song();
    // The second sample takes 3000 bytes in both rounds, as 3000 samples of 8 bits or 1500 of 16
    // bits, so that one cut serves both.
    song.instruments = {s3m_sample(ramp(200, 300), sixteen_bit), s3m_sample(ramp(3000 / (sixteen_bit ? 2 : 1), 20), sixteen_bit)};
    song.instruments[1].flags |= s3m::SAMPLE_FLAG_LOOP;
    song.instruments[1].loop_start = 10;
    song.instruments[1].loop_end = 1400;
    const S3mImage image = s3m_write(song);
    Bytes file = image.bytes;
    // An odd number of bytes on purpose: 1205 holds 1205 samples of 8 bits but only 602 of 16,
    // with one byte left over.
    file.resize(image.data_offsets[1] + 1205);
    Module* m = load(file);
    ASSERT_NE(m, nullptr);
    const Sample& s = m->instruments[1].samples[0];
    EXPECT_EQ(s.length, sixteen_bit ? 602u : 1205u);
    // The stored loop end, 1400, lies past both shortened lengths and must come down with them.
    EXPECT_EQ(s.loop_end, s.length);
    const char* text = sixteen_bit ? "sample 2 cut short by the end of the file: 1,204 bytes of 3,000 kept"
                                   : "sample 2 cut short by the end of the file: 1,205 bytes of 3,000 kept";
    EXPECT_EQ(report_count(text), 1u) << report_lines();
    ASSERT_EQ(recording.loads.size(), 2u);
    // Reading stops exactly at the end of the file, or one byte before it when half a 16-bit
    // sample is left.
    EXPECT_EQ(recording.loads[1].file_position + recording.loads[1].data.size(), file.size() - (sixteen_bit ? 1 : 0));
    free_modules();
  }
}

TEST_F(S3mLoad, PatternsOutsideTheFileOrCutShortPlayWhatIsThere) {
  S3mSong song(1);
  song.patterns.resize(2);
  song.orders = {0, 1};
  song.patterns[0].at(0, 0, "... .. .. A03");
  for (uint8_t row = 0; row < 64; ++row) song.patterns[1].at(row, 0, "... .. .. A05");
  const S3mImage image = s3m_write(song);
  Bytes file = image.bytes;
  // The 2 skips the pattern's length word. A row takes 4 bytes here: the flag byte, the command,
  // its info and the end of the row. The cut therefore leaves rows 0 to 9.
  file.resize(image.pattern_offsets[1] + 2 + 4 * 10 + 2);  // 10 whole rows, then half a cell
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 1, 0, 9), op(EFFECT_SET_SPEED, 5));
  EXPECT_EQ(row_opcodes(*m, 1, 0, 10), NONE);
  EXPECT_EQ(report_count("pattern 1 cut short by the end of the file"), 1u) << report_lines();
  free_modules();

  Bytes pointer_past = image.bytes;
  // The song has two orders and no instruments, so the pattern pointers follow the order list
  // directly; the second one is at + 2.
  const uint32_t pattern_pointers = s3m::ORDERS_OFFSET + 2;
  // The pointer becomes 0x0FFF paragraphs, byte 0xFFF0, which is past the end of this file.
  pointer_past[pattern_pointers + 2] = 0xFF;
  pointer_past[pattern_pointers + 3] = 0x0F;
  m = load(pointer_past);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 1, 0, 0), NONE);
  EXPECT_EQ(report_count("pattern 1 lies outside the file: plays empty"), 1u) << report_lines();
}

// Rows that run on past their pattern's data into another's: pattern 1 starts at pattern 0's row 4,
// and after pattern 0's last row comes a row of its own. Whichever is read first, both read the
// same bytes alike, and the row after pattern 0's end (speed 77h) is read too.
TEST_F(S3mLoad, PatternsThatShareTheirRowsReadThemAlike) {
  constexpr uint8_t SHIFT = 4;  // rows of pattern 0 in one paragraph: a command and a row end each
  constexpr uint8_t AFTER_SPEED = 0x77;
  struct Case {
    std::vector<uint8_t> orders;
    // Both values are tried in both orders of play, because reading one pattern may leave behind
    // something that the other one uses.
    uint16_t whole_rows;  // of pattern 0 left by cutting the file; 64 for the whole file
  };
  for (const Case& c : {Case{{0, 1}, 64}, Case{{1, 0}, 64}, Case{{0, 1}, 40}, Case{{1, 0}, 40}}) {
    SCOPED_TRACE(::testing::Message() << "orders " << int{c.orders[0]} << "," << int{c.orders[1]} << ", "
                                      << c.whole_rows << " rows");
    S3mSong song(1);
    song.patterns.resize(2);
    song.orders = c.orders;
    for (uint8_t row = 0; row < 64; ++row) {
      char cell[16];
      // Row r sets speed r + 1, so a row read at the wrong place gives itself away by its number.
      std::snprintf(cell, sizeof cell, "... .. .. A%02X", row + 1);
      song.patterns[0].at(row, 0, cell);
    }
    const S3mImage image = s3m_write(song);
    Bytes file = image.bytes;
    const uint32_t rows_0 = image.pattern_offsets[0] + s3m::PATTERN_LENGTH_SIZE;
    const uint32_t end_0 = rows_0 + 64 * SHIFT;
    // The extra row has to fit into the padding between the patterns; otherwise writing it would
    // damage pattern 1's own header.
    ASSERT_GE(image.pattern_offsets[1], end_0 + SHIFT);
    const uint8_t after[] = {s3m::WHAT_COMMAND, 1, AFTER_SPEED, s3m::WHAT_END_OF_ROW};  // A77, in the padding
    std::copy(std::begin(after), std::end(after), file.begin() + end_0);
    const uint32_t pattern_pointers = s3m::ORDERS_OFFSET + static_cast<uint32_t>(c.orders.size());
    // One paragraph further on is 16 bytes, that is 4 rows of 4 bytes, so pattern 1's rows begin
    // at pattern 0's row 4.
    file[pattern_pointers + 2] = static_cast<uint8_t>(file[pattern_pointers] + 1);
    file[pattern_pointers + 3] = file[pattern_pointers + 1];
    if (c.whole_rows < 64) file.resize(rows_0 + c.whole_rows * SHIFT + 2);  // then half a cell
    Module* m = load(file);
    ASSERT_NE(m, nullptr);
    for (uint16_t row = 0; row < 64; ++row) {
      const Bytes own = row < c.whole_rows ? op(EFFECT_SET_SPEED, static_cast<uint8_t>(row + 1)) : NONE;
      EXPECT_EQ(row_opcodes(*m, 0, 0, row), own) << "pattern 0 row " << row;
      Bytes shared = NONE;
      // Row 0 of pattern 1 is row 4 of pattern 0 and sets speed 5. With the file cut to 40 rows,
      // pattern 1 has rows 0 to 35.
      if (row + SHIFT < c.whole_rows) shared = op(EFFECT_SET_SPEED, static_cast<uint8_t>(row + SHIFT + 1));
      // Row 60 would be row 64 of pattern 0, which is the extra row in the padding.
      if (row == 64 - SHIFT && c.whole_rows == 64) shared = op(EFFECT_SET_SPEED, AFTER_SPEED);
      EXPECT_EQ(row_opcodes(*m, 1, 0, row), shared) << "pattern 1 row " << row;
    }
    const uint32_t cut_notes =
        report_count("pattern 0 cut short by the end of the file") + report_count("pattern 1 cut short by the end of the file");
    // Both patterns run into the same cut, and each must report it for itself.
    EXPECT_EQ(cut_notes, c.whole_rows < 64 ? 2u : 0u) << report_lines();
    free_modules();
  }
}

// ---- Pitch --------------------------------------------------------------------------------------

TEST_F(S3mLoad, NotesPlayAtTheirC2spdPitch) {
  struct Case {
    const char* note;
    uint32_t c2spd;
    int semitones_from_c4;
  } cases[] = {
      {"C-4", 8363, 0}, {"C-5", 8363, 12}, {"A-4", 22050, 9}, {"C-6", 44100, 24}, {"G-2", 16000, -17},
      {"C#3", 8000, -11}, {"B-7", 2000, 47},
  };
  for (const Case& c : cases) {
    S3mSong song = small_song();
    song.instruments[0].c2spd = c.c2spd;
    song.patterns[0].at(0, 0, (std::string(c.note) + " 01 64").c_str());
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    // Clears what the previous case left in the player, as its state is global and outlives a
    // module.
    player_state() = PlayerState{};
    player_start(m);
    for (int t = 0; t < 3; ++t) player_tick();  // two start-up ticks, then row 0
    // ST3 plays C-4 at the sample's C2SPD, twelve equal semitones an octave.
    const double expected = c.c2spd * std::pow(2.0, c.semitones_from_c4 / 12.0);
    // Compared as a ratio, so that the tolerance of 0.4 percent, well below a semitone, is the
    // same for low and high notes.
    EXPECT_NEAR(driver_state().voices[0].frequency / expected, 1.0, 0.004) << c.note << " " << c.c2spd;
    EXPECT_EQ(load_report().entry_count, 0) << report_lines();
    free_modules();
  }

  // Below the player's lowest pitch (1790 Hz: A#1 is the lowest note at 8363) a note plays at
  // it, and the report says so.
  S3mSong low = small_song();
  // At 8363, C-1 would be about 1045 Hz and A-1 about 1758 Hz, both too low, while A#1 is about
  // 1863 Hz and fits. That makes two notes in the report.
  low.patterns[0].at(0, 0, "C-1 01 64").at(1, 0, "A-1 01 64").at(2, 0, "A#1 01 64");
  Module* m = load(low);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(report_count("notes outside the player's pitch range play at its edge"), 2u) << report_lines();
}

// ---- Refusals, truncation, memory ------------------------------------------------------------

TEST_F(S3mLoad, HeadersThatPointPastTheFileAreRefusedLeavingNothing) {
  const Bytes good = s3m_write(small_song()).bytes;
  // Puts a 16-bit value, low byte first, into a copy of the good file, so the cases do not add up.
  auto with16 = [&](uint32_t offset, uint16_t value) {
    Bytes b = good;
    b[offset] = static_cast<uint8_t>(value & 0xFF);
    b[offset + 1] = static_cast<uint8_t>(value >> 8);
    return b;
  };
  Bytes pan_table_past = good;
  // One order, one instrument pointer and one pattern pointer, then 10 of the 32 bytes that the
  // pan table needs.
  pan_table_past.resize(s3m::ORDERS_OFFSET + 1 + 2 + 2 + 10);
  pan_table_past[s3m::HDR_PAN_FLAG] = s3m::PAN_TABLE_PRESENT;
  const Bytes cases[] = {
      Bytes(good.begin(), good.begin() + s3m::HEADER_SIZE - 1),
      with16(s3m::HDR_ORDER_COUNT, 60000),
      with16(s3m::HDR_INSTRUMENT_COUNT, 30000),
      with16(s3m::HDR_PATTERN_COUNT, 40000),
      pan_table_past,
  };
  for (const Bytes& file : cases) {
    EXPECT_EQ(load(file), nullptr);
    EXPECT_STREQ(error_state().last_error, HEADER);
    // A refusal has to return whatever was allocated for the header's counts before the error was
    // found.
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(samples_still_loaded(), 0);
  }
}

// Samples, jumps, loops, a stereo and a 16-bit sample, a pan table: most of what the loader reads.
S3mSong rich_song() {
  S3mSong song(4);
  song.title = "rich";
  song.flags = s3m::FLAG_FAST_SLIDES;
  std::array<uint8_t, 32> pans{};
  pans[0] = 0x21;
  pans[3] = 0x2E;
  song.pans = pans;
  // Contains a skip marker and a pattern that only follows the end marker, so renumbered jumps and
  // unreached positions occur too.
  song.orders = {0, 1, s3m::ORDER_SKIP, 0, s3m::ORDER_END, 2};
  S3mInstrument stereo = s3m_sample(ramp(400, 150), true);
  const Bytes right = s3m_sample_bytes(ramp(400, -150), true, false);
  stereo.data.insert(stereo.data.end(), right.begin(), right.end());
  stereo.flags |= s3m::SAMPLE_FLAG_STEREO | s3m::SAMPLE_FLAG_LOOP;
  stereo.loop_start = 100;
  stereo.loop_end = 400;
  stereo.c2spd = 16726;
  S3mInstrument adlib;
  adlib.type = 3;
  song.instruments = {looped_square(), stereo, adlib, s3m_sample(ramp(900, 70))};
  song.patterns.resize(3);
  song.patterns[0].at(0, 0, "C-4 01 40 D0F").at(0, 1, "E-5 02 .. H46").at(0, 2, "G-3 04 50 Q32");
  song.patterns[0].at(1, 0, "... .. .. D00").at(2, 3, "C-5 03 .. SB0").at(5, 3, "... .. .. SB1");
  song.patterns[0].at(8, 1, "^^ .. .. ...").at(20, 2, "... .. .. SE2").at(40, 0, "... .. .. C10");
  song.patterns[1].at(0, 1, "D-4 01 .. G08").at(4, 1, "F-4 .. .. L00").at(10, 0, "... .. .. T60");
  song.patterns[1].at(30, 2, "A-4 04 20 O04").at(31, 2, "... .. .. K05").at(32, 0, "... .. .. B05");
  song.patterns[2].at(0, 0, "C-6 01 .. J47").at(3, 3, "... .. 160 X30");
  return song;
}

TEST_F(S3mLoad, EveryTruncationLoadsOrIsRefusedWithoutReadingPastTheEnd) {
  const Bytes whole = s3m_write(rich_song()).bytes;
  uint32_t loaded = 0;
  for (size_t size = 0; size < whole.size(); ++size) {
    // A separate buffer of exactly this size, so nothing of the whole file lies within the data
    // given to the loader.
    const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    // The loop uses load_bytes and frees the module itself, so it also has to restart the driver
    // record; otherwise samples of a longer or shorter file would be measured against this size.
    test_support::install_recording_driver();
    Module* m = load_bytes(file);
    if (m) {
      ++loaded;
      for (const test_support::SampleLoad& l : recording.loads) {
        ASSERT_LE(l.file_position + l.data.size(), size) << "a sample read past the end at size " << size;
      }
      module_free(m);
    } else {
      // Cuts before the signature's end are not recognised as S3M, and later ones inside the
      // header or the pointers fail as a bad header. Another message would mean that a cut pattern
      // or sample had refused the song.
      ASSERT_TRUE(std::strcmp(error_state().last_error, HEADER) == 0 || std::strcmp(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT) == 0)
          << size << ": " << error_state().last_error;
      ASSERT_EQ(samples_still_loaded(), 0) << size;
    }
    ASSERT_EQ(blocks_leaked(), 0u) << size;
  }
  // Everything from the end of the pointers on is mended rather than refused.
  EXPECT_GT(loaded, whole.size() - 300);
}

TEST_F(S3mLoad, AnAllocationFailureAnywhereLeavesNothingBehind) {
  const Bytes file = s3m_write(rich_song()).bytes;
  Module* whole = load_bytes(file);
  ASSERT_NE(whole, nullptr);
  // Taken while the module is still loaded, so it counts the blocks that a finished module holds
  // and not a leak.
  const uint32_t blocks = blocks_leaked();
  module_free(whole);
  // A name that found no memory is left out; nothing else is.
  const test_support::AllocationSweep sweep = test_support::sweep_allocation_failures(file);
  // A load has to allocate at least the blocks it still holds when it is done, which shows that
  // the sweep went through the whole load.
  EXPECT_GE(sweep.allocations, blocks);
  EXPECT_LT(sweep.refused, sweep.allocations) << "names are loaded without";
  EXPECT_GT(sweep.refused, blocks / 2) << "most allocations are ones a load cannot do without";
}

// ---- Playing ------------------------------------------------------------------------------------

TEST_F(S3mLoad, TheConvertedSongPlaysTheSame) {
  const Bytes file = s3m_write(rich_song()).bytes;
  Module* s3m_module = load_bytes(file);
  ASSERT_NE(s3m_module, nullptr);
  const std::string expected = trace_of(s3m_module, 3000);
  // A copy is needed, because installing the driver afresh clears the record that the second load
  // is compared with.
  const std::vector<test_support::SampleLoad> expected_samples = recording.loads;
  module_free(s3m_module);

  test_support::install_recording_driver();
  const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
  std::vector<uint8_t> image;
  ASSERT_TRUE(uni_convert_handle(h, &image)) << error_state().last_error;
  file_close(h);
  // Starts the record again after the conversion, so that it holds nothing but the UNI file's
  // samples when they are compared.
  test_support::install_recording_driver();
  Module* uni_module = load_bytes(image);
  ASSERT_NE(uni_module, nullptr) << error_state().last_error;
  EXPECT_STREQ(load_report().loader_name, "UNI");
  EXPECT_EQ(trace_of(uni_module, 3000), expected);
  ASSERT_EQ(recording.loads.size(), expected_samples.size());
  for (size_t i = 0; i < expected_samples.size(); ++i) EXPECT_EQ(recording.loads[i].data, expected_samples[i].data);
  module_free(uni_module);
}

// The converted song leaves a delayed row after its first pass; each row where that matters is counted.
TEST_F(S3mLoad, ConversionCountsTheRowsWhoseMoveWaitsForADelay) {
  S3mSong song = small_song(2);
  // Counted: the SE2 repeats the row, and the break on the other channel has to wait for it. Row 3
  // does the same with a jump, while row 2 has nothing to wait, hence 2 in the report.
  song.patterns[0].at(1, 0, "... .. .. SE2").at(1, 1, "... .. .. C00");
  song.patterns[0].at(2, 0, "... .. .. SE2");  // no move beside it
  song.patterns[0].at(3, 0, "... .. .. SE2").at(3, 1, "... .. .. B00");
  const Bytes file = s3m_write(song).bytes;
  const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
  std::vector<uint8_t> image;
  ASSERT_TRUE(uni_convert_handle(h, &image)) << error_state().last_error;
  file_close(h);
  EXPECT_EQ(report_count("a jump or break beside a row delay leaves after its first pass: a UNI file cannot hold the wait"), 2u)
      << report_lines();
}

struct DurationSong {
  const char* name;
  S3mSong song;
  double openmpt_seconds;  // openmpt123 --info --subsong 0 on the song this builds
};

S3mSong duration_base(uint8_t patterns) {
  S3mSong s(2);
  s.instruments = {looped_square()};
  s.patterns.resize(patterns);
  // A new song comes with orders of its own; they have to go before the patterns are listed one by
  // one.
  s.orders.clear();
  for (uint8_t p = 0; p < patterns; ++p) {
    s.orders.push_back(p);
    s.patterns[p].at(0, 0, "C-4 01 40").at(32, 1, "G-4 01 30");
  }
  return s;
}

std::vector<DurationSong> duration_songs() {
  std::vector<DurationSong> songs;
  // 128 rows of 6 ticks at 0.02 s each are 15.36 s.
  songs.push_back({"two plain patterns", duration_base(2), 15.359});
  {
    S3mSong s = duration_base(2);
    // At speed 3, 16 rows at 125 BPM take 0.96 s and 16 more at 150 BPM take 0.8 s. The break
    // leads to row 10, so 30 rows take 1.5 s, and after A08 the last 24 take 3.2 s: 6.46 s
    // together.
    s.patterns[0].at(0, 1, "... .. .. A03").at(16, 0, "... .. .. T96").at(31, 1, "... .. .. C10");
    s.patterns[1].at(40, 0, "... .. .. A08");
    songs.push_back({"speed, tempo and a break", s, 6.460});
  }
  {
    S3mSong s = duration_base(3);
    // The jump on row 10 closes the circle: 64 rows and 11 rows at 0.12 s are 9 s, and pattern 2
    // is never played.
    s.patterns[1].at(10, 1, "... .. .. B00");
    songs.push_back({"a jump back to the start", s, 9.000});
  }
  {
    S3mSong s = duration_base(1);
    s.patterns[0].at(4, 0, "... .. .. SB0").at(7, 0, "... .. .. SB2").at(20, 1, "... .. .. SE3");
    // This loop end has no start of its own. ST3 has moved the start to row 8, behind the first
    // loop, so rows 8 to 40 repeat, including the delay on row 20: 64 + 8 + 3 + 33 + 3 = 111 rows
    // of 0.12 s, or 13.32 s.
    s.patterns[0].at(40, 0, "... .. .. SB1");
    songs.push_back({"pattern loops and a row delay", s, 13.319});
  }
  {
    S3mSong s = duration_base(2);
    // Playing ends at the 255, so only patterns 0 and 1 count: 128 rows of 6 ticks at 150 BPM are
    // 12.8 s.
    s.orders = {0, 254, 1, 255, 0, 1};
    s.tempo = 150;
    songs.push_back({"skip and end markers", s, 12.799});
  }
  {
    S3mSong s = duration_base(3);
    s.orders = {0, 1, 255, 2};
    // Raw position 3 is pattern 2, behind the end marker: 21 rows and then 64 rows of 0.12 s make
    // 10.2 s.
    s.patterns[0].at(20, 0, "... .. .. B03");
    songs.push_back({"a jump past the end marker", s, 10.199});
  }
  {
    S3mSong s = duration_base(1);
    s.speed = 3;
    s.tempo = 33;
    // T21 is 33 BPM again and changes nothing. Nine rows at speed 3 and 55 at speed 1 are 82 ticks
    // of 2.5 / 33 s, about 6.21 s; obeying CFF would cut this short.
    s.patterns[0].at(8, 0, "... .. .. T21").at(9, 0, "... .. .. A01").at(24, 0, "... .. .. CFF");
    songs.push_back({"slow tempo and an ignored break", s, 6.211});
  }
  return songs;
}

TEST_F(S3mLoad, SongLengthsAgreeWithOpenmpt123) {
  for (const DurationSong& d : duration_songs()) {
    Module* m = load(d.song);
    ASSERT_NE(m, nullptr) << d.name;
    player_state() = PlayerState{};
    // The limit is 600 seconds in timer ticks. A song that reaches it never found its end, so its
    // length would mean nothing.
    const DryRun run = song_dry_run(m, 600ull * 1193181);
    EXPECT_NE(run.end, SongEnd::CAPPED) << d.name;
    // The dry run also counts the player's two start-up ticks and the tick that finds the end:
    // 60 ms at 125 BPM, but 0.23 s at the slowest song's 33 BPM.
    const double tolerance = m->initial_tempo < 100 ? 0.25 : 0.1;
    EXPECT_NEAR(run.pit_ticks / PIT_HZ, d.openmpt_seconds, tolerance) << d.name;
    free_modules();
  }
}

}  // namespace
