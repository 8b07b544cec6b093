/*
 * Loads complete XM files through the format pipeline and checks the resulting module, the load
 * report, the samples handed to the recording driver and what the player does with them. Songs are
 * described as data and written by xm_write, whose XmLayout gives the offsets at which a test then
 * damages the bytes. Damaged files must either load with a note in the report or be refused with a
 * fixed message and nothing left allocated. Report, recorded samples and player are global and
 * change with the next load or playback, so tests copy what they want to compare later.
 */
#include "loader/xm_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/uni_convert.h"
#include "loader/uni_loader.h"
#include "loader/xm_format.h"
#include "player/player.h"
#include "player/song_walk.h"
#include "player/tick_trace.h"
#include "xm_fixture.h"

namespace {

using namespace xm_test;
using test_support::recording;
using test_support::XmLayout;
using test_support::xm_write;

// expect_refused compares the whole string, so these texts must equal the loader's exactly. Which
// of them appears also tells the stage that refused the file: header, patterns, or instruments
// with their sample headers.
constexpr const char* HEADER = "Error loading header";
constexpr const char* PATTERN = "Error loading pattern";
constexpr const char* SAMPLEINFO = "Error loading sampleinfo";
// Dry runs count time in PIT ticks, and dividing by this rate gives seconds. The limit 600 *
// 1193181 passed to song_dry_run is therefore ten minutes of playing.
constexpr double PIT_HZ = 1193181.0;

// XM stores numbers low byte first. The write replaces bytes in place and does not grow the file,
// so at and at + 1 must both lie inside it.
void patch16(Bytes& b, uint32_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first as well: 100000 is 0x000186A0 and is stored as A0 86 01 00.
void patch32(Bytes& b, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A song with two instruments (one of two samples, 8- and 16-bit), envelopes and two patterns.
XmSong rich_song(uint16_t version = xm::VERSION_CURRENT) {
  XmSong song;
  song.version = version;
  song.channels = 3;
  song.speed = 4;
  song.bpm = 140;
  song.orders = {0, 1, 0};
  XmInstrument lead{.name = "lead"};
  lead.samples = {tone(100, 0, 16), XmSample{.name = "wide", .data = {1000, -2000, 3000, -4000, 30000, -30000},
                                             .sixteen_bit = true, .loop = 2, .loop_start = 1, .loop_length = 4,
                                             .volume = 50, .panning = 200, .relative_note = -12}};
  // Notes 0 to 47 play the 8-bit tone and notes from 48 on the 16-bit sample, so both widths are
  // heard in one song: XM note 49 is index 48 and falls into the second.
  lead.keymap = test_support::xm_keymap_split({0, 48});
  // After the points come the sustain point, the first and last point of the loop, and the flags.
  // Sustain and loop end share point 2 here, and the panning envelope below has neither.
  lead.volume_envelope = {{{0, 64}, {4, 32}, {12, 48}, {30, 0}}, 2, 1, 2, ENV_ON | ENV_SUSTAIN | ENV_LOOP};
  lead.panning_envelope = {{{0, 0}, {8, 63}, {16, 32}}, 0, 0, 0, ENV_ON};
  lead.fadeout = 2048;
  XmInstrument bass{.name = "bass", .samples = {tone(40, -24)}};
  song.instruments = {lead, bass};
  // This pattern is packed and the next one is not, so one file takes the loader through both
  // kinds of cell data.
  XmPattern a{.rows = 16};
  a.cells = {{0, 0, 49, 1, 0x30}, {0, 1, 61, 1}, {2, 2, 37, 2, 0, xm::FX_VIBRATO, 0x44},
             {4, 0, 0, 0, 0x75},  {6, 1, 97},    {8, 0, 51, 0, 0, xm::FX_TONE_PORTA, 8},
             {10, 2, 40, 2, 0xC4, xm::FX_VOLUME_SLIDE, 0x02},  {12, 0, 0, 0, 0, xm::FX_EXTENDED, 0x93},
             {15, 1, 0, 0, 0, xm::FX_PANNING_SLIDE, 0x20}};
  XmPattern b{.rows = 8, .packed = false};
  // The arpeggio is the part of this song that a conversion to UNI reports as dropped. The 200 on
  // row 3 relies on the 0x10 remembered from row 1 of the same channel, and the F03 changes the
  // speed of 4 that the header set.
  b.cells = {{0, 0, 73, 1, 0, xm::FX_ARPEGGIO, 0x37}, {1, 1, 25, 2, 0x40, xm::FX_PORTA_DOWN, 0x10},
             {3, 1, 0, 0, 0, xm::FX_PORTA_DOWN, 0}, {5, 2, 49, 1, 0, xm::FX_SPEED, 0x03}};
  song.patterns = {a, b};
  return song;
}

// The tick trace of a module played from its start.
TickTrace trace_of(Module* m, uint32_t ticks) {
  // Starting from a fresh PlayerState keeps leftovers of an earlier song out of the trace, so two
  // traces differ only by their modules. The reset has to come before player_start, which would
  // otherwise have its work wiped.
  player_state() = PlayerState{};
  player_start(m);
  return tick_trace_run(ticks);
}

// Equal voice by voice and tick by tick, but for how the data was stored (a converted song
// stores it plain); a failure names the first difference.
testing::AssertionResult same_voices(const TickTrace& a, const TickTrace& b) {
  // The sizes are compared first because the loops below index both traces with the bounds of a.
  if (a.channels != b.channels || a.ticks() != b.ticks()) return testing::AssertionFailure() << "trace sizes differ";
  for (uint32_t t = 0; t < a.ticks(); ++t) {
    for (uint8_t v = 0; v < a.channels; ++v) {
      const VoiceState& x = a.at(t, v);
      const VoiceState& y = b.at(t, v);
      // These two bits only say how the sample bytes were packed. An XM sample carries them while
      // its UNI copy is plain, so they are masked out, and the remaining flags must still agree.
      const uint16_t storage = SAMPLE_DELTA | SAMPLE_ADPCM4;
      if (tick_trace_csv_line(t, v, x) != tick_trace_csv_line(t, v, y) ||
          (x.sample_flags & ~storage) != (y.sample_flags & ~storage) ||
          x.length != y.length || x.loop_start != y.loop_start || x.loop_end != y.loop_end) {
        return testing::AssertionFailure() << "first difference: " << tick_trace_csv_line(t, v, x) << " against "
                                           << tick_trace_csv_line(t, v, y);
      }
    }
  }
  return testing::AssertionSuccess();
}

// ---- Identification and the header ----

TEST_F(XmLoad, RecordDescribesTheLoader) {
  EXPECT_STREQ(xm_loader.name, "XM");
  EXPECT_STREQ(xm_loader.version, "XM loader v1.0");
  EXPECT_EQ(xm_loader.identify, xm_identify);
  EXPECT_EQ(xm_loader.load, xm_load);
}

// The identifier has 17 bytes and ends with the space at offset 16. The cases change one letter's
// case, replace that last space, and cut the file just before it; any of these must leave the file
// unknown to the loaders rather than fail later as a broken XM.
TEST_F(XmLoad, OnlyTheFullIdentifierIsAnXm) {
  Bytes good = xm_write(one_pattern_song({}));
  Bytes lower = good;
  lower[9] = 'm';  // "Extended module: "
  Bytes no_space = good;
  no_space[16] = 0;
  expect_refused(lower, LOADER_UNKNOWN_FORMAT_TEXT);
  expect_refused(no_space, LOADER_UNKNOWN_FORMAT_TEXT);
  expect_refused(Bytes(good.begin(), good.begin() + 16), LOADER_UNKNOWN_FORMAT_TEXT);
  Module* m = load(good);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(load_report().loader_name, "XM");
}

// 0x0101 and 0x0105 lie directly outside the accepted range. 0x0204 has the same low byte as
// 0x0104, so it would slip through a check that looked at the low byte alone.
TEST_F(XmLoad, VersionsOtherThan0102To0104AreRefused) {
  for (uint16_t version : {0x0101, 0x0105, 0x0204}) {
    SCOPED_TRACE(version);
    Bytes file = xm_write(one_pattern_song({}));
    patch16(file, xm::VERSION, version);
    expect_refused(file, HEADER);
  }
}

TEST_F(XmLoad, HeaderFieldsBecomeTheModulesSettings) {
  XmSong song = one_pattern_song({});
  song.title = "Song  name";
  song.channels = 5;
  song.speed = 3;
  song.bpm = 150;
  song.linear = false;
  song.orders = {0, 0};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->title, "Song  name");
  EXPECT_STREQ(m->format_name, "FastTracker 2 (0x0104)");
  EXPECT_EQ(m->channel_count, 5);
  EXPECT_EQ(m->initial_speed, 3);
  EXPECT_EQ(m->initial_tempo, 150);
  constexpr uint8_t FT2_FLAGS =
      MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS | MODULE_TREMOR_PHASES | MODULE_TREMOLO_RAMP_BY_VIBRATO;
  constexpr uint32_t FT2_TRACKER_FLAGS =
      TRACKER_DELAY_REPEATS_LATER_TICKS | TRACKER_OFFSET_PAST_END_STOPS | TRACKER_INSTRUMENT_RESTARTS_ENVELOPES |
      TRACKER_RETRIGGER_COUNTS_UP | TRACKER_DELAYED_KEY_OFF | TRACKER_ARPEGGIO_FROM_PITCH |
      TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE | TRACKER_FADE_NEEDS_VOLUME_ENVELOPE | TRACKER_PORTA_TARGET_BY_PORTA |
      TRACKER_TEMPO_TIMES_ITS_TICK | TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE | TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1 |
      TRACKER_GLOBAL_VOLUME_BY_CHANNEL;
  // The flags are compared as a whole, so an extra bit fails the test just as a missing one does.
  // Only MODULE_LINEAR_PERIODS depends on the song's setting, which the second load at the end
  // shows.
  EXPECT_EQ(m->module_flags, MODULE_FINETUNE_PERIODS | FT2_FLAGS);
  EXPECT_EQ(m->tracker_flags, FT2_TRACKER_FLAGS);
  EXPECT_EQ(m->initial_global_volume, GLOBAL_VOLUME_FULL);
  EXPECT_EQ(m->order_count, 2);
  // The loop runs to MAX_CHANNELS and not to the song's 5, so the entries of unused channels must
  // be centred too.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) EXPECT_EQ(m->channel_pan[c], 128) << "FT2 starts every channel centred";
  song.linear = true;
  m = load(song);
  EXPECT_EQ(m->module_flags, MODULE_FINETUNE_PERIODS | MODULE_LINEAR_PERIODS | FT2_FLAGS);
}

// Padding spaces are trimmed from the tracker's name. An empty name counts as FastTracker 2, like
// its own, and another name goes in front with the XM version in brackets.
TEST_F(XmLoad, FormatNameIsFt2sOrTheTrackerTheFileNames) {
  struct Case {
    const char* tracker;
    uint16_t version;
    const char* name;
  } cases[] = {
      {"FastTracker v2.00   ", 0x0104, "FastTracker 2 (0x0104)"},
      {"", 0x0103, "FastTracker 2 (0x0103)"},
      {"MilkyTracker        ", 0x0104, "MilkyTracker (XM 0x0104)"},
      {"OpenMPT 1.32.00.32", 0x0104, "OpenMPT 1.32.00.32 (XM 0x0104)"},
  };
  for (const Case& c : cases) {
    XmSong song = one_pattern_song({});
    song.tracker = c.tracker;
    song.version = c.version;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->format_name, c.name);
  }
}

// Speed 0 takes the default 6, while values beyond a limit go to that limit: 40 to 31, 20 to 32
// and 300 to 255. Merely cutting 300 to eight bits would give 44 instead.
TEST_F(XmLoad, SpeedAndTempoOutsideFt2sRangesAreMended) {
  struct Case {
    uint16_t speed, bpm;
    uint8_t initial_speed, initial_tempo;
  } cases[] = {{0, 125, 6, 125}, {40, 125, 31, 125}, {6, 20, 6, 32}, {6, 300, 6, 255}};
  for (const Case& c : cases) {
    XmSong song = one_pattern_song({});
    song.speed = c.speed;
    song.bpm = c.bpm;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->initial_speed, c.initial_speed) << c.speed;
    EXPECT_EQ(m->initial_tempo, c.initial_tempo) << c.bpm;
  }
}

TEST_F(XmLoad, PatternsBeginWhereTheHeaderSizeSays) {
  // A header of 22 bytes holds two order entries; the patterns follow it at once.
  XmSong song = one_pattern_song({{0, 0, 49, 1}});
  song.patterns.push_back(XmPattern{.rows = 4, .cells = {{1, 1, 50, 1}}});
  // The reversed order makes a misread list visible, since the two entries and the row counts of
  // the patterns differ.
  song.orders = {1, 0};
  // 276 is the 20 bytes of fields plus a full list of 256 orders, 22 leaves room for just the two
  // used, and 300 adds 24 bytes that belong to no field. The patterns are found in all three only
  // if the stored size is used to step over the header.
  for (uint32_t size : {276u, 22u, 300u}) {
    SCOPED_TRACE(size);
    song.header_size = size;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->order_count, 2);
    EXPECT_EQ(m->order_list[0], 1);
    EXPECT_EQ(m->order_list[1], 0);
    EXPECT_EQ(m->pattern_rows[1], 4);
    EXPECT_EQ(row_ops(*m, 0, 0, 0), (std::vector<Op>{note_op(48), instrument_op(0)}));
    EXPECT_EQ(row_ops(*m, 1, 1, 1), (std::vector<Op>{note_op(49), instrument_op(0)}));
  }
}

// ---- Patterns and the version layouts ----

TEST_F(XmLoad, PackedAndUnpackedPatternsGiveTheSameTracks) {
  // Both songs have the same cells and differ only in how they are stored, so the tracks must
  // agree row by row. Packed cells leave out empty fields, and a slip in reading them would shift
  // what follows.
  XmSong packed = rich_song();
  XmSong unpacked = rich_song();
  for (XmPattern& p : unpacked.patterns) p.packed = false;
  Module* a = load(packed);
  ASSERT_NE(a, nullptr);
  std::vector<std::vector<Op>> rows;
  for (uint16_t p = 0; p < 2; ++p) {
    for (uint8_t c = 0; c < 3; ++c) {
      for (uint16_t r = 0; r < a->pattern_rows[p]; ++r) rows.push_back(row_ops(*a, p, c, r));
    }
  }
  // This load frees module a, which is why its rows were copied into a vector beforehand. The
  // loops below run in the same order as those that filled it, so a running index is enough to
  // pair the rows.
  Module* b = load(unpacked);
  ASSERT_NE(b, nullptr);
  size_t i = 0;
  for (uint16_t p = 0; p < 2; ++p) {
    for (uint8_t c = 0; c < 3; ++c) {
      for (uint16_t r = 0; r < b->pattern_rows[p]; ++r) EXPECT_EQ(row_ops(*b, p, c, r), rows[i++]) << p << c << r;
    }
  }
}

TEST_F(XmLoad, PatternHeaderLengthIsHonoured) {
  // 10 bytes: one byte more than the fields, skipped.
  XmSong song = one_pattern_song({{3, 0, 49, 1}});
  song.patterns[0].header_length = 10;
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_ops(*m, 0, 0, 3), (std::vector<Op>{note_op(48), instrument_op(0)}));
  // 7 bytes: no room for the packed size, so the pattern holds nothing (the writer stores none);
  // the rows are still read, and the instrument found right after.
  song.patterns[0].cells.clear();
  song.patterns[0].header_length = 7;
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pattern_rows[0], 16);
  // The tone has 64 values. Reading that length proves that the loader stood at the instrument's
  // start after a pattern header of only 7 bytes.
  EXPECT_EQ(m->instruments[0].samples[0].length, 64u);
}

// 256 rows is the largest count taken, 0 is read as 64 and 257 refuses the file. The last two are
// put into an already written file, because the writer is given a valid count.
TEST_F(XmLoad, PatternRowCounts) {
  XmSong song = one_pattern_song({{0, 0, 49, 1}}, 256);
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pattern_rows[0], 256);
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  patch16(file, layout.patterns[0] + xm::PAT_ROWS, 0);
  m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pattern_rows[0], 64) << "0 rows read as 64 (OpenMPT)";
  patch16(file, layout.patterns[0] + xm::PAT_ROWS, 257);
  expect_refused(file, PATTERN);
}

TEST_F(XmLoad, OlderVersionLayoutsLoadTheSameSong) {
  // 0x0102 and 0x0103 keep every header first and the sample data last; 0x0102 stores rows - 1.
  Module* current = load(rich_song());
  ASSERT_NE(current, nullptr);
  // Copied now, because installing the recording driver again below starts a new list for each
  // older version.
  const std::vector<test_support::SampleLoad> samples = recording.loads;
  const TickTrace expected = trace_of(current, 300);
  for (uint16_t version : {0x0103, 0x0102}) {
    SCOPED_TRACE(version);
    test_support::install_recording_driver();
    Module* old = load(rich_song(version));
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(recording.loads.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(recording.loads[i].data, samples[i].data) << i;
    // The writer stores 15 and 7 for version 0x0102, so the loader must add 1 there and must not
    // do so for 0x0103.
    EXPECT_EQ(old->pattern_rows[0], 16);
    EXPECT_EQ(old->pattern_rows[1], 8);
    EXPECT_TRUE(same_voices(trace_of(old, 300), expected));
  }
}

// ---- Instruments ----

TEST_F(XmLoad, KeyMapPicksTheSampleOfEachNote) {
  // The split at 48 is checked on both sides and at 95, the last of the 96 notes an XM key map
  // covers.
  XmSong song = rich_song();
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->instrument_count, 2);
  const Instrument& lead = m->instruments[0];
  EXPECT_STREQ(lead.name, "lead");
  ASSERT_EQ(lead.sample_count, 2);
  EXPECT_EQ(lead.note_sample[47], 0);
  EXPECT_EQ(lead.note_sample[48], 1);
  EXPECT_EQ(lead.note_sample[95], 1);
  EXPECT_EQ(lead.fadeout, 2048);
  EXPECT_STREQ(lead.samples[1].name, "wide");
  // Key map entries past the samples are clamped to the last one.
  song.instruments[1].keymap[10] = 5;
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[1].note_sample[10], 0);
  EXPECT_TRUE(reported("key map entries past the instrument's samples clamped"));
}

TEST_F(XmLoad, InstrumentHeaderSizesAreHonoured) {
  // Size 0 means 263; an empty instrument of 33 bytes (FT2) or 29; 300 puts the sample headers
  // 300 bytes on.
  XmSong song = one_pattern_song({{0, 0, 49, 1}, {1, 1, 49, 2}, {2, 0, 49, 3}, {3, 1, 49, 4}});
  // header_size is how many bytes are written and size_field the number stored in the file, so
  // this instrument is a full 263 bytes long but claims 0.
  XmInstrument sized_zero{.name = "zero", .samples = {tone(30)}, .header_size = 263, .size_field = 0};
  XmInstrument empty_ft2{.name = "ft2 empty"};
  XmInstrument empty_29{.name = "digi empty", .header_size = 29};
  XmInstrument big{.name = "big", .samples = {tone(50, 3)}, .header_size = 300};
  // Instruments follow each other in the file, so a wrong step over one header misplaces those
  // after it. The large instrument comes last and is found only if the three before it were
  // measured correctly.
  song.instruments = {sized_zero, empty_ft2, empty_29, big};
  XmLayout layout;
  Module* m = load(xm_write(song, &layout));
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->instrument_count, 4);
  EXPECT_EQ(m->instruments[0].samples[0].length, 30u);
  for (int i : {1, 2}) {
    ASSERT_EQ(m->instruments[i].sample_count, 1) << "one sample without data keeps the key map valid";
    EXPECT_EQ(m->instruments[i].samples[0].length, 0u);
  }
  EXPECT_STREQ(m->instruments[2].name, "digi empty");
  EXPECT_EQ(m->instruments[3].samples[0].length, 50u);
  EXPECT_EQ(m->instruments[3].samples[0].transpose, 3);
  EXPECT_EQ(m->instruments[3].samples[0].seek_position, layout.sample_data[3][0]);
  // This checks the written file rather than the loader: the sample header really lies 300 bytes
  // after the instrument, so the expectations above are about that distance.
  EXPECT_EQ(layout.sample_headers[3][0], layout.instruments[3] + 300);
}

// The empty report matters here: the module keeps the auto-vibrato in full, and it is only a
// conversion to UNI that has to drop it.
TEST_F(XmLoad, AutoVibratoIsTheInstruments) {
  XmSong song = one_pattern_song({});
  song.instruments[0].vibrato_type = 2;
  song.instruments[0].vibrato_sweep = 3;
  song.instruments[0].vibrato_depth = 8;
  song.instruments[0].vibrato_rate = 4;
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  const AutoVibrato& v = m->instruments[0].auto_vibrato;
  EXPECT_EQ((std::vector<int>{v.type, v.sweep, v.depth, v.rate}), (std::vector<int>{2, 3, 8, 4}));
  EXPECT_TRUE(report_lines().empty());
}

// ---- Envelopes ----

TEST_F(XmLoad, EnvelopesScaleOntoThePlayersRanges) {
  Module* m = load(rich_song());
  ASSERT_NE(m, nullptr);
  const Envelope& v = m->instruments[0].volume_env;
  EXPECT_EQ(v.flags, ENV_ON | ENV_SUSTAIN | ENV_LOOP);
  ASSERT_EQ(v.point_count, 4);
  EXPECT_EQ(v.sustain_point, 2);
  EXPECT_EQ(v.loop_start_point, 1);
  EXPECT_EQ(v.loop_end_point, 2);
  // Values are multiplied by 4, so 64 becomes 256, 32 becomes 128 and 48 becomes 192, while ticks
  // stay as they are. Panning uses the same factor: 63 gives 252 and 32 gives 128.
  const int volume[][2] = {{0, 256}, {4, 128}, {12, 192}, {30, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v.points[i].position, volume[i][0]);
    EXPECT_EQ(v.points[i].value, volume[i][1]);
  }
  const Envelope& p = m->instruments[0].panning_env;
  EXPECT_EQ(p.flags, ENV_ON) << "without a sustain nothing outlasts the release";
  ASSERT_EQ(p.point_count, 3);
  EXPECT_EQ(p.points[0].value, 0);
  EXPECT_EQ(p.points[1].value, 252);
  EXPECT_EQ(p.points[2].value, 128) << "pan 32 is the centre";
  EXPECT_EQ(m->instruments[1].volume_env.flags, 0);
}

TEST_F(XmLoad, BrokenEnvelopesAreMendedOrSwitchedOff) {
  // The written envelope is the last member that owns memory: when a later vector of a row came
  // after it, GCC 12 at -O3 lost track, on the path where that vector's allocation throws, of
  // which rows' envelopes were already built, and warned of reading the others uninitialised.
  struct Case {
    // A tick that goes back keeps its low byte and takes the smallest high byte that puts it past
    // the previous point. After 10, 5 becomes 5 + 256 = 261; after 600, 112 becomes 112 + 512 =
    // 624; after 300, 0x0105 becomes 0x0205 = 517. After 32700, 5 would become 32773, beyond a
    // signed 16-bit number, so that envelope is switched off. A lone point gains a second one a
    // tick later, and a bad loop or sustain costs only its own flag.
    const char* name;
    uint8_t flags;                    // after loading
    std::vector<uint16_t> positions;  // the points' ticks after loading, when on
    const char* report;
    XmEnvelope envelope;              // as written
  } cases[] = {
      {"one point", ENV_ON, {0, 1}, "one-point envelopes made flat two-point ones",
       {{{0, 64}}, 0, 0, 0, ENV_ON}},
      {"one point held as a sustain", ENV_ON | ENV_SUSTAIN, {3, 4}, "one-point envelopes made flat two-point ones",
       {{{3, 40}}, 0, 0, 0, ENV_ON | ENV_SUSTAIN}},
      {"no points", 0, {}, "envelopes without points switched off",
       {{}, 0, 0, 0, ENV_ON}},
      {"a tick that lost its high byte", ENV_ON, {0, 10, 261}, "envelope ticks that went back mended",
       {{{0, 64}, {10, 32}, {5, 0}}, 0, 0, 0, ENV_ON}},
      {"a tick that lost a high byte of 2", ENV_ON, {0, 600, 624}, "envelope ticks that went back mended",
       {{{0, 64}, {600, 32}, {112, 0}}, 0, 0, 0, ENV_ON}},
      {"a tick that went back with a high byte of its own", ENV_ON, {0, 300, 517}, "envelope ticks that went back mended",
       {{{0, 64}, {300, 32}, {0x0105, 0}}, 0, 0, 0, ENV_ON}},
      {"a high byte that differs from the previous one", ENV_ON, {0, 0x200, 0x205}, "envelope ticks that went back mended",
       {{{0, 64}, {0x200, 32}, {0x0105, 0}}, 0, 0, 0, ENV_ON}},
      {"a mended tick past the walker's range", 0, {}, "envelopes with ticks out of order switched off",
       {{{0, 64}, {32700, 32}, {5, 0}}, 0, 0, 0, ENV_ON}},
      {"loop start after its end", ENV_ON, {0, 10, 20, 30}, "envelope loops outside the points dropped",
       {{{0, 64}, {10, 32}, {20, 16}, {30, 0}}, 0, 3, 2, ENV_ON | ENV_LOOP}},
      {"sustain past the points", ENV_ON | ENV_LOOP, {0, 10}, "envelope sustain points past the last point dropped",
       {{{0, 64}, {10, 0}}, 5, 0, 1, ENV_ON | ENV_SUSTAIN | ENV_LOOP}},
      {"values past 64 clamped", ENV_ON, {0, 10}, "envelope values past their range clamped",
       {{{0, 80}, {10, 0}}, 0, 0, 0, ENV_ON}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmSong song = one_pattern_song({});
    song.instruments[0].volume_envelope = c.envelope;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    const Envelope& e = m->instruments[0].volume_env;
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_TRUE(reported(c.report)) << c.report;
    if (e.flags & ENV_ON) {
      ASSERT_EQ(e.point_count, c.positions.size());
      for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_EQ(e.points[i].position, c.positions[i]);
      // The indexes are checked even where their flag was dropped, so they must name existing
      // points whether they are in use or not.
      EXPECT_LT(e.sustain_point, e.point_count);
      EXPECT_LE(e.loop_start_point, e.loop_end_point);
      EXPECT_LT(e.loop_end_point, e.point_count);
    }
  }
}

// FT2 holds a lone point's level: key-off with fade-out 0 leaves the note sounding, where an
// envelope switched off would silence it at once.
TEST_F(XmLoad, KeyOffHoldsTheLevelOfAOnePointEnvelope) {
  constexpr uint8_t XM_KEY_OFF = 97;
  // The instrument's fade-out is left alone, so after the key-off only the envelope could change
  // the volume.
  XmSong song = one_pattern_song({{0, 0, 49, 1}, {1, 0, XM_KEY_OFF, 0}});
  song.instruments[0].volume_envelope = {{{0, 32}}, 0, 0, 0, ENV_ON};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  const Envelope& e = m->instruments[0].volume_env;
  ASSERT_EQ(e.point_count, 2);
  EXPECT_EQ(e.points[1].value, e.points[0].value) << "flat";
  player_start(m);
  std::vector<uint8_t> volumes;
  // Three rows at speed 6 make 18 ticks, enough for the note, its key-off and a row beyond it.
  for (int t = 0; t < 3 * 6; ++t) {
    player_tick();
    volumes.push_back(driver_state().voices[0].volume);
  }
  // By the third tick the note sounds, and its volume is the reference for the ticks after it. It
  // must not be 0, or the comparison below would also hold for a voice that never played.
  ASSERT_GT(volumes[2], 0);
  for (int t = 6; t < 3 * 6; ++t) EXPECT_EQ(volumes[t], volumes[2]) << "tick " << t << ", after the key-off";
}

TEST_F(XmLoad, EnvelopeOfMoreThanTwelvePointsKeepsTwelve) {
  XmSong song = one_pattern_song({});
  XmEnvelope& e = song.instruments[0].volume_envelope;
  // The ticks rise by 5 from point to point, so none needs mending and the count is the only thing
  // wrong with this envelope.
  for (uint16_t i = 0; i < 12; ++i) e.points.emplace_back(static_cast<uint16_t>(i * 5), 64 - i);
  e.flags = ENV_ON;
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  // The file still has the twelve points that were written, and only the count byte claims 14. The
  // loader must keep twelve and leave the envelope on instead of reading the two extra points from
  // the fields behind them.
  file[layout.instruments[0] + xm::INS_VOLUME_COUNT] = 14;
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[0].volume_env.point_count, 12);
  EXPECT_EQ(m->instruments[0].volume_env.flags, ENV_ON);
}

// ---- Samples ----

TEST_F(XmLoad, DeltaCodedSamplesDecodeThroughTheStream) {
  XmSong song = one_pattern_song({});
  // The step from 12 to -128 is -140 and the one from -128 to 127 is 255. Neither fits a signed
  // byte, so they are stored modulo 256 as 116 and -1, and decoding works only if the sum wraps
  // the same way.
  XmSample narrow{.name = "8", .data = {10, 15, 12, -128, 127}};
  XmSample wide{.name = "16", .data = {1000, -1000, 32767, -32768, 5}, .sixteen_bit = true};
  song.instruments[0].samples = {narrow, wide};
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  // The 8-bit deltas as FT2 stores them: 10, 5, -3, ...
  const uint32_t d = layout.sample_data[0][0];
  EXPECT_EQ(file[d], 10);
  EXPECT_EQ(file[d + 1], 5);
  EXPECT_EQ(static_cast<int8_t>(file[d + 2]), -3);
  ASSERT_NE(load(file), nullptr);
  ASSERT_EQ(recording.loads.size(), 2u);
  const std::vector<uint8_t> eight = {10, 15, 12, 0x80, 0x7F};
  EXPECT_EQ(recording.loads[0].data, eight);
  // The driver is still told how the file stores the sample, hence SAMPLE_DELTA, although the
  // bytes it recorded came out of the stream already summed.
  EXPECT_EQ(recording.loads[0].flags & (SAMPLE_DELTA | SAMPLE_SIGNED | SAMPLE_16BIT), SAMPLE_DELTA | SAMPLE_SIGNED);
  std::vector<uint8_t> sixteen;
  // Two bytes per value, low one first: -1000 is 0xFC18 and is expected as 18 FC.
  for (int v : wide.data) {
    sixteen.push_back(static_cast<uint8_t>(v));
    sixteen.push_back(static_cast<uint8_t>(v >> 8));
  }
  EXPECT_EQ(recording.loads[1].data, sixteen);
  // The length counts samples, not bytes: five values, ten bytes.
  EXPECT_EQ(recording.loads[1].length, 5u);
  EXPECT_TRUE(recording.loads[1].flags & SAMPLE_16BIT);
  EXPECT_EQ(recording.loads[1].file_position, static_cast<int32_t>(layout.sample_data[0][1]));
}

TEST_F(XmLoad, OddSixteenBitLengthKeepsTheNextSampleInPlace) {
  // 1001 bytes of 16-bit data: 500 samples, and the next sample 1001 bytes on.
  XmSong song = one_pattern_song({});
  XmSample odd{.name = "odd", .sixteen_bit = true};
  odd.raw.assign(1001, 0);
  XmSample next = tone(10);
  song.instruments[0].samples = {odd, next};
  XmLayout layout;
  Module* m = load(xm_write(song, &layout));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->instruments[0].samples[0].length, 500u);
  // The stored byte count is used for the step to the next sample. Computing it from the length,
  // 500 x 2 = 1000, would start the next one a byte early and spoil its decoding.
  EXPECT_EQ(m->instruments[0].samples[1].seek_position, layout.sample_data[0][0] + 1001);
  EXPECT_EQ(layout.sample_data[0][1], layout.sample_data[0][0] + 1001);
}

TEST_F(XmLoad, SampleFieldsAndLoops) {
  // Loop ends lie one past the last looped value, start plus length: 10 + 20 = 30. A loop of 50 +
  // 80 = 130 in 100 values is cut to 100, while one that starts at 120 has nothing left and is
  // dropped. For the 16-bit case the file counts bytes and the module samples, so the numbers come
  // out the same as for 8 bits.
  struct Case {
    const char* name;
    XmSample sample;
    uint32_t length, loop_start, loop_end;
    uint16_t loop_flags;
    const char* report = nullptr;
  } cases[] = {
      {"forward loop", XmSample{.data = std::vector<int>(100), .loop = 1, .loop_start = 10, .loop_length = 20}, 100,
       10, 30, SAMPLE_LOOP},
      {"ping-pong loop", XmSample{.data = std::vector<int>(100), .loop = 2, .loop_start = 0, .loop_length = 100},
       100, 0, 100, SAMPLE_LOOP | SAMPLE_PINGPONG},
      {"type 3 is ping-pong too", XmSample{.data = std::vector<int>(100), .loop = 3, .loop_start = 5, .loop_length = 5},
       100, 5, 10, SAMPLE_LOOP | SAMPLE_PINGPONG},
      {"16-bit points are halved",
       XmSample{.data = std::vector<int>(100), .sixteen_bit = true, .loop = 1, .loop_start = 10, .loop_length = 20},
       100, 10, 30, SAMPLE_LOOP},
      {"a loop of length 0 is none", XmSample{.data = std::vector<int>(100), .loop = 1, .loop_start = 10}, 100, 0, 0,
       0},
      {"a loop past the end is shortened",
       XmSample{.data = std::vector<int>(100), .loop = 1, .loop_start = 50, .loop_length = 80}, 100, 50, 100,
       SAMPLE_LOOP, "sample loops past the sample's end shortened"},
      {"a loop starting past the end is dropped",
       XmSample{.data = std::vector<int>(100), .loop = 1, .loop_start = 120, .loop_length = 10}, 100, 0, 0, 0,
       "sample loops outside the sample dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmSong song = one_pattern_song({});
    song.instruments[0].samples = {c.sample};
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    const Sample& s = m->instruments[0].samples[0];
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.flags & (SAMPLE_LOOP | SAMPLE_PINGPONG), c.loop_flags);
    // Without a loop the two points have no meaning, so they are compared only for cases that keep
    // one.
    if (c.loop_flags) {
      EXPECT_EQ(s.loop_start, c.loop_start);
      EXPECT_EQ(s.loop_end, c.loop_end);
    }
    if (c.report) {
      EXPECT_TRUE(reported(c.report)) << c.report;
    }
  }
}

TEST_F(XmLoad, SampleTuningVolumeAndPanning) {
  // The base rate is (finetune + 128) with the low three bits cleared: -1 gives 127 and then 120,
  // 7 gives 135 and then 128, 127 gives 255 and then 248. The transpose is the relative note seen
  // as an unsigned byte, so -12 reads 244 and -48 reads 208. Volume 80 is limited to 64.
  struct Case {
    int8_t finetune, relative;
    uint8_t volume, panning;
    uint16_t base_rate;
    uint8_t transpose, model_volume;
  } cases[] = {
      {0, 0, 64, 128, 128, 0, 64},    {-1, 0, 10, 0, 120, 0, 10},     {7, 12, 80, 255, 128, 12, 64},
      {-128, -12, 0, 30, 0, 244, 0},  {127, 71, 64, 1, 248, 71, 64},  {16, -48, 64, 128, 144, 208, 64},
  };
  for (const Case& c : cases) {
    XmSong song = one_pattern_song({});
    XmSample s = tone();
    s.finetune = c.finetune;
    s.relative_note = c.relative;
    s.volume = c.volume;
    s.panning = c.panning;
    song.instruments[0].samples = {s};
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    const Sample& got = m->instruments[0].samples[0];
    SCOPED_TRACE(c.finetune);
    EXPECT_EQ(got.base_rate, c.base_rate) << "FT2 keeps the top 5 bits of the finetune";
    EXPECT_EQ(got.transpose, c.transpose);
    EXPECT_EQ(got.volume, c.model_volume);
    EXPECT_EQ(got.panning, c.panning);
    EXPECT_TRUE(got.flags & SAMPLE_OWN_PANNING) << "FT2 always takes the sample's panning";
  }
}

TEST_F(XmLoad, StereoSampleKeepsItsLeftHalf) {
  // 8 frames: the left half's deltas, then the right half's, each delta-coded on its own.
  XmSong song = one_pattern_song({});
  XmSample stereo{.name = "st", .loop = 1, .loop_start = 2, .loop_length = 4, .type_extra = xm::SMP_STEREO};
  // Summing the left half's ones gives 1 to 8. The nines of the right half would show at once in
  // the recorded data if the halves were mixed or both were read.
  stereo.raw = {1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9};
  XmSample next = tone(20);
  song.instruments[0].samples = {stereo, next};
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  // The header counts bytes of both halves.
  patch32(file, layout.sample_headers[0][0] + xm::SMP_LOOP_START, 4);
  // The writer stored the loop for one half, so both fields are doubled here as a stereo file has
  // them. The loader halves 4 and 8 back to 2 and 4, which puts the loop end at 6.
  patch32(file, layout.sample_headers[0][0] + xm::SMP_LOOP_LENGTH, 8);
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_EQ(s.length, 8u);
  EXPECT_EQ(s.loop_start, 2u);
  EXPECT_EQ(s.loop_end, 6u);
  ASSERT_EQ(recording.loads.size(), 2u);
  EXPECT_EQ(recording.loads[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The step to the next sample covers both halves although only one was loaded. With the halved
  // length it would land in the right channel's data.
  EXPECT_EQ(recording.loads[1].file_position, static_cast<int32_t>(layout.sample_data[0][1]));
  EXPECT_TRUE(reported("stereo samples: the left channel kept"));
}

TEST_F(XmLoad, AdpcmSampleIsMarkedForTheStreamAndSkippedByItsPackedSize) {
  XmSong song = one_pattern_song({});
  // The length field counts samples here, not stored bytes: 101 samples take a table of 16 bytes
  // and two samples to a byte, 16 + 51 = 67 with the odd one rounded up. The next sample is found
  // only by that packed size.
  XmSample packed{.name = "adpcm", .reserved = xm::SMP_ADPCM_MARK, .length_field = 101};
  packed.raw.assign(xm::adpcm_bytes(101), 0x11);
  song.instruments[0].samples = {packed, tone(20)};
  XmLayout layout;
  Module* m = load(xm_write(song, &layout));
  ASSERT_NE(m, nullptr);
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_EQ(s.length, 101u);
  // The delta flag must be absent, since the sample stream decodes this packing in its own way and
  // a second summing would distort it.
  EXPECT_EQ(s.flags & (SAMPLE_ADPCM4 | SAMPLE_DELTA | SAMPLE_SIGNED | SAMPLE_16BIT), SAMPLE_ADPCM4 | SAMPLE_SIGNED);
  EXPECT_EQ(s.seek_position, layout.sample_data[0][0]);
  EXPECT_EQ(m->instruments[0].samples[1].seek_position, layout.sample_data[0][0] + 16 + 51);
}

// ---- Pitch ----

// The frequency the first voice plays after the note's first tick.
uint32_t frequency_of(Module* m) {
  // The player spends its first two ticks starting up, so the third is the earliest at which the
  // voice has a frequency to read.
  player_state() = PlayerState{};
  player_start(m);
  for (int t = 0; t < 3; ++t) player_tick();
  return driver_state().voices[0].frequency;
}

TEST_F(XmLoad, LinearPitchMatchesFt2sFrequencies) {
  // FT2: period = 7680 - 64 n - f / 2 with f the finetune's top 5 bits; 8363 * 2^((4608 - period) / 768).
  struct Case {
    uint8_t note;
    int8_t relative, finetune;
  } cases[] = {{49, 0, 0}, {49, 0, -1}, {49, 0, 7}, {61, -12, 0}, {37, 0, 127}, {85, 0, -128},
               {1, 0, 0},  {96, 0, 0},  {50, 5, 40}, {13, 0, -60},
               {85, 24, 0}, {96, 22, 30}};  // lifted past B-7: FT2's octaves 8 and 9 still sound
  for (const Case& c : cases) {
    XmSong song = one_pattern_song({{0, 0, c.note, 1}}, 4, 1);
    song.instruments[0].samples[0].relative_note = c.relative;
    song.instruments[0].samples[0].finetune = c.finetune;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    // XM notes count from 1. Note 49 without tuning is n = 48, the period 7680 - 3072 = 4608 and
    // the frequency exactly 8363 Hz, from which the other cases can be judged.
    const int n = c.note - 1 + c.relative;
    // The same rounding as for the base rate, moved back to a signed value: -1 becomes -8, 7
    // becomes 0 and 127 becomes 120.
    const int f = ((c.finetune + 128) & 0xF8) - 128;
    const double period = 7680 - 64 * n - f / 2.0;
    const double expected = 8363 * std::exp2((4608 - period) / 768);
    // The player's table rounds down: at most a hertz, and 1e-4 of the top octave's table step.
    EXPECT_NEAR(frequency_of(m), expected, 1 + expected * 1e-4)
        << "note " << int(c.note) << " relative " << int(c.relative) << " finetune " << int(c.finetune);
  }
}

TEST_F(XmLoad, AmigaPitchMatchesFt2sFrequencies) {
  // FT2's Amiga table: 8363 * 1712 / period, periods a semitone apart by 2^(1/12) with the
  // finetune in 1/128 semitone (top 5 bits kept). The player's logarithmic model interpolates
  // its own table: within 4 cents for these octaves (one finetune step is 6.25).
  struct Case {
    uint8_t note;
    int8_t relative, finetune;
  } cases[] = {{49, 0, 0}, {49, 0, -1}, {49, 0, 64}, {37, 0, -64}, {25, 0, 100}, {61, -12, 0}, {58, 2, 16},
               {30, 0, -128}};
  for (const Case& c : cases) {
    XmSong song = one_pattern_song({{0, 0, c.note, 1}}, 4, 1);
    song.linear = false;
    song.instruments[0].samples[0].relative_note = c.relative;
    song.instruments[0].samples[0].finetune = c.finetune;
    Module* m = load(song);
    ASSERT_NE(m, nullptr);
    const int n = c.note - 1 + c.relative;
    const int f = ((c.finetune + 128) & 0xF8) - 128;
    const double expected = 8363 * std::exp2((n - 48 + f / 128.0) / 12);
    // The deviation is measured in cents, 1200 to the octave, so one limit suits low and high
    // notes alike. At 4 cents it is still smaller than one finetune step, so a finetune off by a
    // step fails.
    const double cents = 1200 * std::log2(frequency_of(m) / expected);
    EXPECT_LT(std::fabs(cents), 4.0) << "note " << int(c.note) << " finetune " << int(c.finetune) << ": " << cents;
  }
}

// ---- Song level ----

TEST_F(XmLoad, RestartPositionBecomesAJumpAtTheEndOfTheLastPosition) {
  // Pattern 0 is played at positions 0 and 2, which makes the restart awkward: a jump written into
  // the shared pattern would also end position 0 early. The last position therefore gets its own
  // copy, pattern 2, with the jump on its last row, 7.
  XmSong song = one_pattern_song({{0, 0, 49, 1}}, 8);
  song.patterns.push_back(XmPattern{.rows = 4, .cells = {{3, 1, 0, 0, 0, xm::FX_BREAK, 0x02}}});
  song.orders = {0, 1, 0};
  song.restart = 1;
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_list[0], 0);
  EXPECT_EQ(m->order_list[2], 2) << "a private copy of pattern 0";
  EXPECT_EQ(m->pattern_rows[2], 8);
  EXPECT_EQ(row_ops(*m, 2, 0, 7), std::vector<Op>{fx(EFFECT_POSITION_JUMP, 1)});
  EXPECT_TRUE(row_ops(*m, 0, 0, 7).empty()) << "position 0 still plays its own pattern";
  // The copy has a new track only for the channel that received the jump. The second channel's
  // entry still names the same track as in pattern 0.
  EXPECT_EQ(m->pattern_tracks[2 * m->channel_count + 1], m->pattern_tracks[1]);
  EXPECT_EQ(song_dry_run(m, 600 * 1193181ull).end, SongEnd::LOOPED);

  song.restart = 3;  // past the song: FT2 restarts at 0
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->order_list[2], 0);
}

TEST_F(XmLoad, RestartJumpGoesBeforeABreakOnTheSameRow) {
  // FT2 breaks to row 2 of the restart position; the jump must not reset the break's row.
  XmSong song = one_pattern_song({{7, 0, 0, 0, 0, xm::FX_BREAK, 0x02}}, 8);
  song.orders = {0, 0};
  song.restart = 1;
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_ops(*m, 1, 0, 7), (std::vector<Op>{fx(EFFECT_POSITION_JUMP, 1), fx(EFFECT_PATTERN_BREAK, 2)}));
  // A last row that jumps by itself needs no jump back.
  song.patterns[0].cells = {{7, 1, 0, 0, 0, xm::FX_JUMP, 0}};
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(row_ops(*m, 1, 0, 7).empty());
}

TEST_F(XmLoad, OrderEntriesPastThePatternsPlayAnEmptyPattern) {
  XmSong song = one_pattern_song({{0, 0, 49, 1}}, 8);
  // Both missing patterns, 7 and 9, share one empty pattern of 64 rows appended after the file's
  // own. The positions stay in the list, so later entries and jump targets keep their numbers.
  song.orders = {0, 7, 0, 9};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->order_count, 4);
  ASSERT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->order_list[3], 1);
  EXPECT_EQ(m->pattern_rows[1], 64);
  for (uint16_t r = 0; r < 64; ++r) EXPECT_TRUE(row_ops(*m, 1, 0, r).empty());
  EXPECT_TRUE(reported("order entries naming a pattern the file lacks play an empty pattern 2x"));
}

TEST_F(XmLoad, PaddingAtTheEndOfTheOrderListIsTrimmed) {
  XmSong song = one_pattern_song({}, 8);
  // Only the run of 0xFF at the end is cut. Since those entries are gone before missing patterns
  // are filled in, no empty pattern is added and the pattern count stays 1.
  song.orders = {0, 0, 0xFF, 0xFF};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->order_count, 2);
  EXPECT_EQ(m->pattern_count, 1);
}

TEST_F(XmLoad, ChannelsPast32AreDropped) {
  // Channel 31 is the last one kept and 32 the first one dropped. The note on row 2 comes after
  // cells of dropped channels and is right only if their data is still stepped over.
  XmSong song = one_pattern_song({{0, 31, 49, 1}, {0, 32, 50, 1}, {1, 39, 51, 1}, {2, 0, 52, 1}}, 4, 40);
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->channel_count, 32);
  EXPECT_EQ(row_ops(*m, 0, 31, 0), (std::vector<Op>{note_op(48), instrument_op(0)}));
  EXPECT_EQ(row_ops(*m, 0, 0, 2), (std::vector<Op>{note_op(51), instrument_op(0)}));
  EXPECT_TRUE(reported("channels past 32 dropped"));
}

// ---- Broken files that play ----

TEST_F(XmLoad, SampleCutShortByTheEndOfTheFileKeepsWhatIsThere) {
  XmSong song = one_pattern_song({});
  song.instruments[0].samples = {tone(3000), XmSample{.name = "w", .data = std::vector<int>(10), .sixteen_bit = true}};
  song.instruments[0].samples[0].loop_start = 1000;
  song.instruments[0].samples[0].loop_length = 2000;
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  // The cut leaves 1204 bytes of the first sample's 3000 and nothing of the second. The loop
  // started at 1000 and ran to the end, so its end must move to 1204 along with the length.
  file.resize(layout.sample_data[0][0] + 1204);
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_EQ(s.length, 1204u);
  EXPECT_EQ(s.loop_start, 1000u);
  EXPECT_EQ(s.loop_end, 1204u);
  EXPECT_EQ(m->instruments[0].samples[1].length, 0u);
  EXPECT_TRUE(reported("instrument 1 sample 1 cut short by the end of the file: 1,204 bytes of 3,000 kept"));
  EXPECT_TRUE(reported("instrument 1 sample 2 cut short by the end of the file: 0 bytes of 20 kept"));
  // Only the shortened sample reaches the driver; the one left without data is not loaded at all.
  ASSERT_EQ(recording.loads.size(), 1u);
}

TEST_F(XmLoad, InstrumentsMissingAtTheEndOfTheFileAreLeftEmpty) {
  XmSong song = rich_song();
  song.instruments.push_back(XmInstrument{.name = "third", .samples = {tone()}});
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  // The file ends exactly where the second instrument's header would begin, so the first one is
  // complete and two are missing. The count stays 3, which keeps the pattern cells' instrument
  // numbers valid, and each missing one gets a single empty sample.
  file.resize(layout.instruments[1]);
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->instrument_count, 3);
  EXPECT_EQ(m->instruments[0].sample_count, 2);
  for (int i : {1, 2}) {
    ASSERT_EQ(m->instruments[i].sample_count, 1);
    EXPECT_EQ(m->instruments[i].samples[0].length, 0u);
  }
  EXPECT_TRUE(reported("instruments missing at the end of the file left empty 2x"));
}

TEST_F(XmLoad, PatternDataEndingEarlyLeavesTheRestEmpty) {
  XmSong song = one_pattern_song({{0, 0, 49, 1}, {1, 0, 50, 1}}, 4, 1);
  song.patterns[0].packed = false;
  XmLayout layout;
  Bytes file = xm_write(song, &layout);
  // Five bytes a cell: keep row 0 and half of row 1's cell.
  patch16(file, layout.patterns[0] + xm::PAT_PACKED_SIZE, 7);
  Module* m = load(file);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_ops(*m, 0, 0, 0), (std::vector<Op>{note_op(48), instrument_op(0)}));
  EXPECT_TRUE(reported("pattern data ending before the pattern does: the rest left empty"));
}

// ---- Refusals ----

TEST_F(XmLoad, FilesThatCannotMakeSenseAreRefused) {
  XmLayout layout;
  const Bytes good = xm_write(rich_song(), &layout);
  // The size field stands at this offset, directly after the identification block, and the other
  // header fields are addressed from it too.
  const uint32_t block = xm::HEADER_SIZE;
  struct Case {
    const char* name;
    uint32_t at;
    uint32_t value;
    int width;  // 2 or 4 bytes
    const char* message;
  } cases[] = {
      {"no channels", block + xm::HDR_CHANNELS, 0, 2, HEADER},
      {"128 channels", block + xm::HDR_CHANNELS, 128, 2, HEADER},
      {"257 patterns", block + xm::HDR_PATTERNS, 257, 2, HEADER},
      {"257 instruments", block + xm::HDR_INSTRUMENTS, 257, 2, HEADER},
      {"a header larger than the file", block, 100000, 4, HEADER},
      {"a pattern header longer than the file", layout.patterns[1], 100000, 4, PATTERN},
      {"packed data past the end", layout.patterns[0] + xm::PAT_PACKED_SIZE, 60000, 2, PATTERN},
      {"300 rows", layout.patterns[1] + xm::PAT_ROWS, 300, 2, PATTERN},
      {"33 samples", layout.instruments[0] + xm::INS_SAMPLE_COUNT, 33, 2, SAMPLEINFO},
      {"an instrument larger than the file", layout.instruments[1], 100000, 4, SAMPLEINFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    if (c.width == 2) {
      patch16(file, c.at, static_cast<uint16_t>(c.value));
    } else {
      patch32(file, c.at, c.value);
    }
    expect_refused(file, c.message);
  }
}

TEST_F(XmLoad, OldLayoutWithMorePatternsThanTheFileHoldsIsRefused) {
  XmLayout layout;
  Bytes file = xm_write(rich_song(0x0103), &layout);
  patch16(file, xm::HEADER_SIZE + xm::HDR_PATTERNS, 40);
  expect_refused(file, PATTERN);
  // The file is written afresh, as the false pattern count would otherwise refuse it again before
  // the instruments are reached.
  file = xm_write(rich_song(0x0103), &layout);
  // A count of 30 is below the 33 refused for being too many, so here it is the missing sample
  // headers that have to be noticed.
  patch16(file, layout.instruments[1] + xm::INS_SAMPLE_COUNT, 30);
  expect_refused(file, SAMPLEINFO);
}

// Every prefix of a file loads (mended) or is refused with one of the loader's messages; a
// loaded one never has a sample reach past the file's end, and nothing is left behind.
void check_every_truncation(const Bytes& full, int* loaded) {
  // Size 0 and the full length are both included, so the empty file is tried and the uncut one as
  // well.
  for (size_t size = 0; size <= full.size(); ++size) {
    const Bytes file(full.begin(), full.begin() + static_cast<long>(size));
    // A new recording for each prefix makes the count of samples still loaded, checked at the end
    // of the round, belong to this load alone.
    test_support::install_recording_driver();
    Module* m = test_support::load_bytes(file);
    if (m) {
      ++*loaded;
      for (uint16_t i = 0; i < m->instrument_count; ++i) {
        const Instrument& ins = m->instruments[i];
        for (uint8_t j = 0; j < ins.sample_count; ++j) {
          const Sample& s = ins.samples[j];
          if (s.length == 0) continue;
          // The bytes a sample takes in the file depend on its packing: ADPCM has its own formula,
          // 16-bit data takes two bytes per value and the rest one. The product is formed in 64
          // bits so that a very large length cannot wrap and pass the check.
          const uint64_t bytes = (s.flags & SAMPLE_ADPCM4) ? xm::adpcm_bytes(s.length)
                                                            : uint64_t{s.length} * ((s.flags & SAMPLE_16BIT) ? 2 : 1);
          EXPECT_LE(s.seek_position + bytes, size) << "prefix " << size;
        }
      }
    } else {
      ASSERT_NE(error_state().last_error, nullptr) << size;
      const std::string message = error_state().last_error;
      EXPECT_TRUE(message == HEADER || message == PATTERN || message == SAMPLEINFO ||
                  message == LOADER_UNKNOWN_FORMAT_TEXT)
          << size << ": " << message;
    }
    module_free(m);
    EXPECT_EQ(test_support::samples_still_loaded(), 0) << size;
  }
}

TEST_F(XmLoad, EveryTruncationLoadsMendedOrIsRefused) {
  // The two layouts break at different places when cut, since 0x0102 keeps its sample data behind
  // all headers while 0x0104 stores it after each instrument.
  for (uint16_t version : {0x0104, 0x0102}) {
    SCOPED_TRACE(version);
    int loaded = 0;
    const Bytes full = xm_write(rich_song(version));
    check_every_truncation(full, &loaded);
    EXPECT_GT(loaded, 0) << "cuts inside the sample data play what is there";
  }
  for (const auto& [name, bytes] : test_support::xm_seed_songs()) {
    SCOPED_TRACE(name);
    int loaded = 0;
    check_every_truncation(bytes, &loaded);
  }
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(XmLoad, EveryAllocationFailureIsReportedAndLeavesNothing) {
  // Every allocation of this load is made to fail in turn. The minimum of 10 guards against a
  // sweep that found hardly anything to fail and would then satisfy the equality below without
  // testing much.
  const test_support::AllocationSweep sweep = test_support::sweep_allocation_failures(xm_write(rich_song()));
  EXPECT_GT(sweep.allocations, 10u);
  EXPECT_EQ(sweep.refused, sweep.allocations) << "every allocation of an XM load is one it cannot do without";
}

// ---- Converted to UNI, played, timed ----

TEST_F(XmLoad, ConversionDropsWhatAUniFileCannotHoldAndCountsIt) {
  using namespace xm;
  XmSong song = one_pattern_song({XmNote{0, 0, 49, 1, 0, FX_GLOBAL_VOLUME, 0x20}, XmNote{1, 0, 0, 0, 0x30, FX_GLOBAL_VOLUME, 0x10},
                                  XmNote{2, 0, 0, 0, 0, FX_ENVELOPE_POSITION, 4}});
  song.instruments[0].vibrato_depth = 8;
  song.instruments[0].vibrato_rate = 4;
  const Bytes bytes = xm_write(song);
  const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Bytes image;
  ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
  // The bytes must stay alive until here, since the handle reads from them and not from a file on
  // disk.
  file_close(file);
  // The conversion's notes are read before the image is loaded, because that load brings a report
  // of its own.
  EXPECT_TRUE(reported("effect global volume dropped: a UNI file cannot hold it 2x"));
  EXPECT_TRUE(reported("effect set envelope position dropped: a UNI file cannot hold it"));
  EXPECT_TRUE(reported("instrument auto-vibrato dropped: a UNI file cannot hold it"));
  Module* converted = load(image);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->module_flags & MODULE_WIDE_FLAGS, 0);
  // What UNI holds stays: the note, the instrument and the volume column's set volume.
  EXPECT_EQ(row_ops(*converted, 0, 0, 0), (std::vector<Op>{note_op(48), Op(OPCODE_INSTRUMENT, 0)}));
  // The column's 0x30 is volume 0x20 and survives although the global volume effect in the same
  // cell was dropped.
  EXPECT_EQ(row_ops(*converted, 0, 0, 1), (std::vector<Op>{fx(EFFECT_SET_VOLUME, 0x20)}));
  EXPECT_EQ(row_ops(*converted, 0, 0, 2), (std::vector<Op>{}));
}

TEST_F(XmLoad, ConversionNamesFastTracker2sWaysTheSongReliesOn) {
  using namespace xm;
  // Many cases come in pairs that differ in one detail: F20 is a tempo but F1F a speed, a slide up
  // is named but a slide down is not, and a key-off matters only when the fade-out is above 0.
  // That way the report is shown to depend on what the song really uses, not merely on it being an
  // XM.
  const struct {
    const char* name;
    std::vector<XmNote> cells;
    const char* report;  // null: nothing FastTracker 2 plays its own way is used
    uint16_t fadeout = 0;
    uint8_t panning_envelope_flags = 0;
  } cases[] = {
      {"arpeggio", {XmNote{0, 0, 49, 1, 0, FX_ARPEGGIO, 0x37}}, "FastTracker 2's arpeggio (its order and pitch)"},
      {"multi retrigger", {XmNote{0, 0, 49, 1, 0, FX_MULTI_RETRIG, 0x12}}, "FastTracker 2's multi retrigger count"},
      {"pattern delay", {XmNote{0, 0, 49, 1, 0, FX_EXTENDED, 0xE2}}, "FastTracker 2's pattern delay without first ticks"},
      {"key-off beside a note delay", {XmNote{0, 0, 49, 1}, XmNote{1, 0, NOTE_KEY_OFF, 0, 0, FX_EXTENDED, 0xD2}},
       "FastTracker 2's delayed key-off"},
      {"instrument without a note", {XmNote{0, 0, 49, 1}, XmNote{1, 0, 0, 1}},
       "FastTracker 2's instrument number without a note"},
      {"a key-off where no volume envelope is on", {XmNote{0, 0, 49, 1}, XmNote{1, 0, NOTE_KEY_OFF}},
       "FastTracker 2's release without a fade where no volume envelope is on", 512},
      {"a key-off with nothing to fade", {XmNote{0, 0, 49, 1}, XmNote{1, 0, NOTE_KEY_OFF}}, nullptr},
      {"a note, then a tone portamento", {XmNote{0, 0, 49, 1}, XmNote{1, 0, 0, 0, 0, FX_TONE_PORTA, 8}},
       "FastTracker 2's tone portamento target"},
      {"a tone portamento's own note only", {XmNote{0, 0, 49, 1, 0, FX_TONE_PORTA, 8}}, nullptr},
      {"a note delay alone", {XmNote{0, 0, 49, 1, 0, FX_EXTENDED, 0xD2}}, nullptr},
      {"EE0 delays nothing", {XmNote{0, 0, 49, 1, 0, FX_EXTENDED, 0xE0}}, nullptr},
      {"a tempo", {XmNote{0, 0, 49, 1, 0, FX_SPEED, 0x20}},
       "FastTracker 2's and Impulse Tracker's tempo timing the tick that sets it"},
      {"a speed", {XmNote{0, 0, 49, 1, 0, FX_SPEED, 0x1F}}, nullptr},
      {"a slide up", {XmNote{0, 0, 49, 1, 0, FX_PORTA_UP, 0x10}}, "FastTracker 2's slide up held at period 1"},
      {"a slide down", {XmNote{0, 0, 49, 1, 0, FX_PORTA_DOWN, 0x10}}, nullptr},
      {"a panning sustain", {XmNote{0, 0, 49, 1}}, "FastTracker 2's panning sustain outlasting the release", 0,
       ENV_ON | ENV_SUSTAIN},
      {"a panning envelope without one", {XmNote{0, 0, 49, 1}}, nullptr, 0, ENV_ON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XmSong song = one_pattern_song(c.cells);
    song.instruments[0].fadeout = c.fadeout;
    // The points are there in every case; the flags decide whether the envelope runs and whether
    // point 1 holds it. With flags of 0 it is off.
    song.instruments[0].panning_envelope = {{{0, 32}, {4, 0}}, 1, 0, 0, c.panning_envelope_flags};
    const Bytes bytes = xm_write(song);
    const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Bytes image;
    ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
    file_close(file);
    bool named = false;
    // Looks anywhere in a line for the tracker's name, so that a case expecting no note catches
    // any such line, whatever feature it speaks of. Other notes in the report do not count against
    // it.
    for (const std::string& line : report_lines()) named = named || line.find("FastTracker 2's") != std::string::npos;
    if (c.report) {
      EXPECT_TRUE(reported(std::string(c.report) + " dropped: a UNI file cannot hold it"));
    } else {
      EXPECT_FALSE(named);
    }
  }
}

TEST_F(XmLoad, ConvertedSongsPlayTheSame) {
  std::vector<std::pair<std::string, Bytes>> songs = test_support::xm_seed_songs();
  songs.emplace_back("rich", xm_write(rich_song()));
  songs.emplace_back("rich 0x0102", xm_write(rich_song(0x0102)));
  for (const auto& [name, bytes] : songs) {
    SCOPED_TRACE(name);
    test_support::install_recording_driver();
    Module* original = load(bytes);
    ASSERT_NE(original, nullptr);
    // Samples and trace of the original are taken now, before the converted song replaces the
    // module, the recording and the player's state.
    const std::vector<test_support::SampleLoad> samples = recording.loads;
    const TickTrace expected = trace_of(original, 600);

    const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Bytes image;
    ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
    file_close(file);
    // What a UNI file cannot hold is dropped and reported; a song without such effects converts
    // whole and plays the same. Only the effect seeds carry any (global volume, auto-vibrato), and
    // the rich song's arpeggio, which FastTracker 2 plays in an order of its own.
    bool narrowed = false;
    for (const std::string& line : report_lines()) {
      narrowed = narrowed || line.find("a UNI file cannot hold it") != std::string::npos;
    }
    const bool rich = name.rfind("rich", 0) == 0;
    // This is an equality, so a seed song that loses something unexpectedly fails, and so does one
    // expected to lose something that converts whole.
    EXPECT_EQ(narrowed, rich || name.rfind("effects", 0) == 0);
    if (rich) {
      EXPECT_TRUE(reported("FastTracker 2's arpeggio (its order and pitch) dropped"));
    }
    test_support::install_recording_driver();
    Module* converted = load(image);
    ASSERT_NE(converted, nullptr);
    EXPECT_STREQ(load_report().loader_name, "UNI");
    ASSERT_EQ(recording.loads.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].flags & SAMPLE_ADPCM4) continue;  // decoded by the sample stream
      EXPECT_EQ(recording.loads[i].data, samples[i].data) << i;
    }
    if (!narrowed) {
      EXPECT_TRUE(same_voices(trace_of(converted, 600), expected));
    } else {
      // The rest of the song still plays: the voices start the same samples at the same ticks.
      const TickTrace narrowed_trace = trace_of(converted, 600);
      // The sizes must agree before the loop below uses one index for both. Volumes and pitches
      // may differ once effects are dropped, so only the sample starts and the handles are
      // compared.
      ASSERT_EQ(narrowed_trace.entries.size(), expected.entries.size());
      int kicks = 0;
      for (size_t i = 0; i < expected.entries.size(); ++i) {
        EXPECT_EQ(narrowed_trace.entries[i].kick, expected.entries[i].kick) << i;
        EXPECT_EQ(narrowed_trace.entries[i].handle, expected.entries[i].handle) << i;
        kicks += expected.entries[i].kick;
      }
      // Without this, a trace in which no voice ever started a sample would pass as equal.
      EXPECT_GT(kicks, 0);
    }
  }
}

// Songs whose length openmpt123 --info gave (libopenmpt 0.6.9), written by the XM writer. The
// player adds its two start-up ticks and the tick that finds the end (3 ticks, 60 ms at 125 BPM
// and speed 6), so the figures agree within 0.1 s at these tempos.
TEST_F(XmLoad, DurationsAgreeWithOpenmpt123) {
  struct Case {
    const char* name;
    XmSong song;
    double openmpt_seconds;
  };
  std::vector<Case> cases;
  {
    // At speed 6 and 125 BPM a tick lasts 2.5 / 125 = 0.02 s and a row 0.12 s, so 64 + 32 + 64 =
    // 160 rows take 19.2 s.
    XmSong s = one_pattern_song({{0, 0, 49, 1}}, 64, 4);
    s.patterns.push_back(XmPattern{.rows = 32, .cells = {{0, 1, 61, 1}}});
    s.orders = {0, 1, 0};
    cases.push_back({"three positions", s, 19.199});
  }
  {
    // All three tempos run at speed 3: 16 rows at 125 BPM take 0.96 s, 24 rows at 150 take 1.2 s
    // and 24 rows at 96 take 1.875 s, together 4.035 s.
    XmSong s = one_pattern_song({{0, 0, 49, 1, 0, xm::FX_SPEED, 3}, {16, 1, 0, 0, 0, xm::FX_SPEED, 150},
                                 {40, 2, 0, 0, 0, xm::FX_SPEED, 0x60}},
                                64, 4);
    cases.push_back({"speed and tempo changes", s, 4.035});
  }
  {
    // The break sends pattern 1 to row 8 and the jump on row 20 leads to position 2. Rows played
    // are 11 + 13 + 11 + 13 = 48, or 5.76 s, after which the jump leads back to a position already
    // played.
    XmSong s = one_pattern_song({{10, 0, 0, 0, 0, xm::FX_BREAK, 0x08}}, 64, 4);
    s.patterns.push_back(XmPattern{.rows = 32, .cells = {{20, 3, 0, 0, 0, xm::FX_JUMP, 2}}});
    s.orders = {0, 1, 0, 1};
    cases.push_back({"breaks and jumps", s, 5.760});
  }
  {
    // Rows 4 to 7 are played three times, which adds 8 rows to the 32, and the row delay adds 3
    // more: 43 x 0.12 = 5.16 s.
    XmSong s = one_pattern_song({{4, 0, 0, 0, 0, xm::FX_EXTENDED, 0x60}, {7, 0, 0, 0, 0, xm::FX_EXTENDED, 0x62},
                                 {12, 1, 0, 0, 0, xm::FX_EXTENDED, 0xE3}},
                                32, 2);
    cases.push_back({"pattern loop and row delay", s, 5.160});
  }
  {
    // The song counts once through, 32 + 16 + 16 = 64 rows or 7.68 s; the return to position 1
    // must not be added.
    XmSong s = one_pattern_song({{0, 0, 49, 1}}, 32, 2);
    s.patterns.push_back(XmPattern{.rows = 16});
    s.orders = {0, 1, 1};
    s.restart = 1;
    cases.push_back({"restart position", s, 7.680});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module* m = load(c.song);
    ASSERT_NE(m, nullptr);
    const DryRun run = song_dry_run(m, 600 * 1193181ull);
    // A run stopped by the ten-minute limit would give a meaningless length, so the reason for
    // stopping is checked along with the time.
    EXPECT_NE(run.end, SongEnd::CAPPED);
    EXPECT_NEAR(run.pit_ticks / PIT_HZ, c.openmpt_seconds, 0.1);
  }
}

TEST_F(XmLoad, OrderPastThePatternsPlays64EmptyRowsAsInFt2NotSkippedAsByOpenmpt123) {
  // openmpt123 (2.500 s) and xmp skip the position; FT2 plays an empty 64-row pattern there:
  // 16 + 64 + 16 rows of 5 ticks at 160 BPM.
  XmSong s = one_pattern_song({{0, 0, 49, 1}}, 16, 2);
  s.orders = {0, 5, 0};
  s.speed = 5;
  s.bpm = 160;
  Module* m = load(s);
  ASSERT_NE(m, nullptr);
  const DryRun run = song_dry_run(m, 600 * 1193181ull);
  EXPECT_EQ(run.end, SongEnd::ORDER_LIST_DONE);
  // 96 rows of 5 ticks at 2.5 / 160 s each make 7.5 s. Skipping the position would leave 32 rows
  // and 2.5 s, far outside the tolerance.
  EXPECT_NEAR(run.pit_ticks / PIT_HZ, 96 * 5 * 2.5 / 160, 0.1);
}

}  // namespace
