/*
 * Builds Impulse Tracker files in memory, loads them through the registered loaders and checks the
 * module, load report and error text that come out. A test usually starts from small_song or
 * instrument_song, changes a few fields, and passes the song through it_write and load. It then
 * compares the packed opcodes that row_opcodes finds and the counts that report_count looks up.
 * Some tests go on to convert the file to a UNI image, or start the player and read a tick trace.
 * The report, error state, driver recording and player state are shared globals, so a test must
 * read them before its next load, conversion or playback replaces them.
 */
#include "loader/it_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "hw/gf1_registers.h"
#include "loader/formats.h"
#include "loader/it_format.h"
#include "loader/load_report.h"
#include "loader/track.h"
#include "loader/uni_convert.h"
#include "support/it_writer.h"
#include "support/load_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::ItCell;
using test_support::ItEnvelope;
using test_support::ItInstrument;
using test_support::ItPattern;
using test_support::ItSample;
using test_support::ItSong;
using test_support::it_sample;
using test_support::it_write;
using test_support::load_bytes;
using test_support::recording;

// Takes the left side by value, so a chain such as note(48) + instrument(0) + op(...) passes one
// growing buffer along, and neither operand the caller still holds is changed.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The helpers from here to instrument() spell out a track row as the loader packs it: an opcode
// byte, then one parameter byte. Expected rows are sums of these in the order the loader writes
// them, so a swapped order fails the comparison too.
Bytes op(uint8_t effect, uint8_t parameter) { return {effect_opcode(effect), parameter}; }
// An extended command puts its number and its value into the single parameter byte, so it is as
// long as any other effect.
Bytes ext(uint8_t command, uint8_t value) { return op(EFFECT_EXTENDED, extended_param(command, value)); }
// Takes the model's note number, which is 12 below the key in an IT cell: key 60 (C-5) is
// note(48).
Bytes note(uint8_t n) { return {OPCODE_NOTE, n}; }
// Counts from 0, while an IT cell counts instruments from 1 and uses 0 for none, so a cell's
// instrument 1 is instrument(0) here.
Bytes instrument(uint8_t index) { return {OPCODE_INSTRUMENT, index}; }
// What row_opcodes gives for a row that plays nothing. It compares equal both when the track has
// no entry for the row and when the pattern has no track for the channel.
const Bytes NONE = {};

// Eight frames low, then eight high: bit 3 of the index picks the level, so 64 frames hold four
// whole periods. Different lengths let a test tell samples apart.
std::vector<int16_t> square(size_t n) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((i & 8) ? 12000 : -12000);
  return w;
}

// One sample, one pattern, in sample mode.
ItSong small_song() {
  // Fields left alone keep ItSong's defaults. A test that writes song.flags |= x adds to the
  // default flags, while song.flags = x replaces them all.
  ItSong song;
  song.samples = {it_sample(square(64))};
  song.patterns.resize(1);
  return song;
}

// Copies out the opcodes of one row of one channel, without the entry's leading byte, so the
// result outlives the module. Asking for a pattern or channel the module lacks would read outside
// pattern_tracks, which is why tests check channel_count or know it from their cells.
Bytes row_opcodes(const Module& m, uint16_t pattern, uint8_t channel, uint16_t row) {
  // The table is laid out pattern by pattern with one slot per channel: in a module of 4 channels,
  // pattern 1, channel 2 is slot 1 * 4 + 2 = 6.
  const uint16_t t = m.pattern_tracks[static_cast<uint32_t>(pattern) * m.channel_count + channel];
  // A slot holding an index at or past track_count names no track, which means the channel is
  // empty for the whole pattern.
  if (t >= m.track_count) return {};
  const uint8_t* entry = track_find_row(m.tracks[t], row);
  if (!entry) return {};
  // The length that row_open returns counts the entry's first byte, so the opcodes run from entry
  // + 1 up to entry + length.
  const uint8_t length = row_open(entry);
  return Bytes(entry + 1, entry + length);
}

// Finds a report line by its exact text and returns how often it was raised.
uint32_t report_count(const std::string& text) {
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    if (text == r.entries[i].text) return r.entries[i].count;
  }
  // Zero means the line is absent. A check for 0 also passes when the wording here differs from
  // the loader's, so change both together.
  return 0;
}

// Joins the report into one string for failure messages, so a failed count shows what was reported
// instead.
std::string report_lines() {
  std::string all;
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) all += std::string(r.entries[i].text) + "\n";
  return all;
}

// Fixture that owns every module loaded through it. Modules live until TearDown, so a reference
// into an earlier module stays valid after a test loads another one into the same pointer.
class ItLoad : public test_support::LoadTest {
 protected:
  // The base class sets up first, then the formats are registered. Loading needs them: a file is
  // offered to the registered loaders, and the UNI images some tests produce are read back the
  // same way.
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
  }
  // Frees the modules first, under whichever driver the test left installed, then puts the
  // recording driver back before the base class tears down.
  void TearDown() override {
    for (Module* m : modules_) module_free(m);
    modules_.clear();
    test_support::install_recording_driver();
    LoadTest::TearDown();
  }
  // Returns null when the loader refuses the file and keeps no entry for it, so the list holds
  // only modules that must be freed.
  Module* load(const Bytes& bytes) {
    Module* m = load_bytes(bytes);
    if (m) modules_.push_back(m);
    return m;
  }
  // Keeps only the bytes of the written image. A test that needs the offsets of the patterns
  // within the file calls it_write itself.
  Module* load(const ItSong& song) { return load(it_write(song).bytes); }

  std::vector<Module*> modules_;
};

// ---- Header ----------------------------------------------------------------------------------

TEST_F(ItLoad, FoundByItsMagicAndNamedAfterItsTracker) {
  // The name comes from the version words. 0214h gives 2.14, while 1020h and 5130h carry another
  // tracker's mark in the top digit: 5 with 130 gives OpenMPT 1.30. A pair that matches nothing
  // known is printed in hex, so the name still says what the file claimed.
  struct Case {
    uint16_t created_with, compatible_with;
    const char* name;
  } cases[] = {
      {0x0214, 0x0214, "Impulse Tracker 2.14"}, {0x0215, 0x0214, "Impulse Tracker 2.14p1"},
      {0x0217, 0x0200, "ModPlug Tracker"},      {0x0100, 0x0100, "Impulse Tracker 1.00"},
      {0x1020, 0x0214, "Schism Tracker"},       {0x5130, 0x0214, "OpenMPT 1.30"},
      {0x0888, 0x0888, "IT (tracker 0888h, format 0888h)"},
  };
  for (const Case& c : cases) {
    ItSong song = small_song();
    song.created_with = c.created_with;
    song.compatible_with = c.compatible_with;
    // The trailing spaces must go: the title is expected back as "Title".
    song.title = "Title  ";
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_STREQ(load_report().loader_name, "IT");
    EXPECT_STREQ(m->format_name, c.name);
    EXPECT_STREQ(m->title, "Title");
  }
  Bytes wrong = it_write(small_song()).bytes;
  // Spoils the last byte of the IMPM magic. No loader then claims the file, so the error is the
  // general one for an unknown format and not one of the IT loader's own.
  wrong[3] = 'N';
  EXPECT_EQ(load(wrong), nullptr);
  EXPECT_STREQ(error_state().last_error, LOADER_UNKNOWN_FORMAT_TEXT);
}

TEST_F(ItLoad, SongSettingsBecomeModuleData) {
  // Both flags are expected in every case, whatever the song header says; linear slides add to
  // them.
  constexpr uint8_t IT_FLAGS = MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS;
  // The behaviours expected of every IT song. The cases add or remove bits from this set according
  // to the header flags.
  constexpr uint32_t IT_WAYS = TRACKER_SELECTIVE_FADE | TRACKER_PANNING_WITH_NOTE | TRACKER_PORTA_STARTS_ENDED_NOTE |
                               TRACKER_OFFSET_BESIDE_PORTA_RESTARTS | TRACKER_RETRIGGER_SAMPLE_ONLY |
                               TRACKER_PORTA_SLIDES_TOGETHER | TRACKER_RANDOM_WAVEFORM | TRACKER_PATTERN_NOTE_PANS |
                               TRACKER_CUT_STOPS_NOTE | TRACKER_LONE_INSTRUMENT_RESTARTS |
                               TRACKER_LATE_DELAY_DROPS_NOTE | TRACKER_TEMPO_TIMES_ITS_TICK |
                               TRACKER_INSTRUMENT_WAKES_ENDED_NOTE | TRACKER_VIBRATO_RISES_FIRST |
                               TRACKER_VIBRATO_ADVANCES_FIRST;
  // Old effects trade the two bits of IT's own vibrato for the one that plays the old waveforms;
  // the rest of the set stays.
  constexpr uint32_t OLD_EFFECTS_WAYS = (IT_WAYS & ~(TRACKER_VIBRATO_RISES_FIRST | TRACKER_VIBRATO_ADVANCES_FIRST)) |
                                        TRACKER_OLD_EFFECTS_VIBRATO_WAVES;
  // The first four fields go into the header and the others are expected back. Global volume is
  // halved from IT's 128 steps to the model's 64, so 100 becomes 50; 200 is first held at 128 and
  // becomes 64. Tempo 20 is raised to 31, the lowest the model is given here.
  struct Case {
    uint16_t flags;
    uint8_t speed, tempo, global_volume;
    uint8_t module_flags, initial_speed, initial_tempo, initial_global_volume;
    uint32_t tracker_flags;
  } cases[] = {
      {1 | 8, 6, 125, 128, IT_FLAGS | MODULE_LINEAR_PERIODS | MODULE_FINETUNE_PERIODS, 6, 125, 64,
       IT_WAYS | TRACKER_PORTA_SWITCHES_SAMPLE},
      {1, 0, 20, 100, IT_FLAGS, 6, 31, 50, IT_WAYS | TRACKER_PORTA_SWITCHES_SAMPLE},  // Amiga slides; speed 0 keeps 6
      {1 | 4, 6, 125, 128, IT_FLAGS, 6, 125, 64,
       IT_WAYS | TRACKER_PORTA_SWITCHES_SAMPLE | TRACKER_PORTA_INSTRUMENT_KEY_DOWN},  // instrument mode
      {1 | 16, 6, 125, 128, IT_FLAGS, 6, 125, 64,
       OLD_EFFECTS_WAYS | TRACKER_PORTA_SWITCHES_SAMPLE},  // old effects play the vibrato the other way
      {1 | 32, 3, 255, 200, IT_FLAGS, 3, 255, 64, IT_WAYS},  // compatible Gxx keeps the sample under a portamento
  };
  for (const Case& c : cases) {
    ItSong song = small_song();
    song.flags = c.flags;
    song.speed = c.speed;
    song.tempo = c.tempo;
    song.global_volume = c.global_volume;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(m->module_flags, c.module_flags);
    EXPECT_EQ(m->tracker_flags, c.tracker_flags) << c.flags;
    EXPECT_EQ(m->initial_speed, c.initial_speed);
    EXPECT_EQ(m->initial_tempo, c.initial_tempo);
    EXPECT_EQ(m->initial_global_volume, c.initial_global_volume);
  }
  // The report is that of the last load, and the last case is the one with global volume 200, so
  // this has to follow the loop directly.
  EXPECT_EQ(report_count("global volume 200 past 128 played at 128"), 1u);
}

TEST_F(ItLoad, ChannelsPansAndVolumes) {
  ItSong song = small_song();
  // IT pans run from 0 (left) to 64 (right) and the model's from 0 to 255, so the ends must land
  // exactly on 0 and 255. Surround has no place on that scale and goes to the centre, 128.
  song.pans[0] = 0;
  song.pans[1] = 64;
  song.pans[2] = 100;         // surround
  song.pans[3] = 128 | 32;    // disabled
  // The model stores how far a channel lies below full volume: 16 of 64 is kept as 48, and a
  // channel at full volume as 0.
  song.volumes[1] = 16;
  // A cell lists row, channel, note, instrument, volume, command and parameter; volume -1 leaves
  // the column empty and command 1 is A. The note on channel index 3 brings the channel count to
  // 4.
  song.patterns[0].add({0, 3, 60, 1, -1, 1, 3}).add({0, 0, 60, 1});
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_count, 4) << "the highest channel the patterns use";
  EXPECT_EQ(m->channel_pan[0], 0);
  EXPECT_EQ(m->channel_pan[1], 255);
  EXPECT_EQ(m->channel_pan[2], 128);
  EXPECT_EQ(m->channel_volume_below_full[0], 0);
  EXPECT_EQ(m->channel_volume_below_full[1], 48);
  EXPECT_EQ(report_count("surround channels played centred"), 1u);
  EXPECT_EQ(report_count("channel 4 is disabled in the file: its notes are dropped"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 3, 0), op(EFFECT_SET_SPEED, 3)) << "a disabled channel's commands still act";
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));

  // Bit 0 of the header flags means stereo. Without it the hard-left channel 0 comes out centred
  // at 128, even though its pan is still 0 and a separation is set.
  song.flags = 0;  // mono
  song.separation = 64;
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->channel_pan[0], 128);
  // Stereo again, now at separation 64 of 128: pan 0 moves to 128 - 64 = 64, and pan 255 to 128 +
  // 63 = 191.
  song.flags = 1;
  m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->channel_pan[0], 64) << "half separation halves the distance from the centre";
  EXPECT_EQ(m->channel_pan[1], 191);
}

TEST_F(ItLoad, OrdersSkipMarkersEndAtTheFirstEndAndJumpsFollow) {
  ItSong song = small_song();
  song.patterns.resize(2);
  // Marker 254 is skipped and 255 ends the list, so what stays is 0, 1, 7. Pattern 7 does not
  // exist and becomes the empty pattern added at index 2. The loader has to renumber jump targets
  // with the list: file position 3 is model position 2 once the marker is gone.
  song.orders = {0, 254, 1, 7, 255, 1};
  song.patterns[1].add({0, 0, -1, 0, -1, 2, 3});  // B03: the entry naming pattern 7
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->order_count, 3);
  EXPECT_EQ(m->order_list[0], 0);
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->order_list[2], 2) << "a pattern the file lacks is the added empty one";
  EXPECT_EQ(m->pattern_count, 3);
  EXPECT_EQ(row_opcodes(*m, 1, 0, 0), op(EFFECT_POSITION_JUMP, 2));
  // Counts the lone 1 that follows the 255.
  EXPECT_EQ(report_count("1 order positions after the end marker dropped"), 1u);
}

// ---- Samples ---------------------------------------------------------------------------------

TEST_F(ItLoad, SamplesRoundTrip) {
  ItSong song = small_song();
  // Has a ping-pong loop and a separate ping-pong sustain loop, to prove that the two sets of
  // points and direction flags do not mix.
  ItSample looped = it_sample(square(64));
  looped.flags |= it::SAMPLE_LOOP | it::SAMPLE_PINGPONG;
  looped.loop_start = 8;
  looped.loop_end = 40;
  looped.flags |= it::SAMPLE_SUSTAIN_LOOP | it::SAMPLE_PINGPONG_SUSTAIN;  // beside the loop, past it
  looped.sustain_start = 44;
  looped.sustain_end = 60;
  looped.volume = 48;
  // Both volumes have 64 as full, so 48 at a global volume of 32 becomes 48 * 32 / 64 = 24.
  looped.global_volume = 32;
  // Pan 16 of 64 becomes 64 in the model's range, four model steps for each IT step.
  looped.pan = it::PAN_GIVEN | 16;
  looped.name = "looped";
  ItSample wide = it_sample({-30000, 0, 30000, 1000}, true);
  // The sign bit of CONVERT is clear, so the words below are unsigned, low byte first. Taking
  // 8000h off each gives the signed values: 0000h becomes 8000h, 8000h becomes 0, FFFFh becomes
  // 7FFFh and 83E8h becomes 03E8h.
  wide.convert = 0;  // unsigned
  wide.data = {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xE8, 0x83};
  wide.flags |= it::SAMPLE_SUSTAIN_LOOP;
  wide.sustain_start = 1;
  wide.sustain_end = 3;
  ItSample delta = it_sample({});
  // Each byte is the change from the frame before: 10, then +5, then -5 (FBh), which sums to 10,
  // 15, 10.
  delta.data = {10, 5, 0xFB};
  delta.convert = it::CONVERT_SIGNED | it::CONVERT_DELTA;
  ItSample empty;
  // No data flag: the sample keeps its place, so instrument numbers still match, but has length 0.
  empty.flags = 0;
  song.samples = {looped, wide, delta, empty};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 4) << "sample mode: a model instrument per sample";
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.length, 64u);
  EXPECT_EQ(a.loop_start, 8u);
  EXPECT_EQ(a.loop_end, 40u);
  EXPECT_EQ(a.sustain_start, 44u);
  EXPECT_EQ(a.sustain_end, 60u);
  EXPECT_EQ(a.sustain_flags, SAMPLE_PINGPONG);
  EXPECT_EQ(a.flags, SAMPLE_SIGNED | SAMPLE_LOOP | SAMPLE_PINGPONG | SAMPLE_OWN_PANNING);
  EXPECT_EQ(a.volume, 24) << "the sample's global volume folds into its volume";
  EXPECT_EQ(a.panning, 64);
  EXPECT_STREQ(a.name, "looped");
  EXPECT_STREQ(m->instruments[0].name, "looped");
  const Sample& b = m->instruments[1].samples[0];
  EXPECT_EQ(b.flags, SAMPLE_16BIT) << "a sustain loop alone is no loop after the key is let go";
  EXPECT_EQ(b.sustain_start, 1u);
  EXPECT_EQ(b.sustain_end, 3u);
  EXPECT_EQ(b.sustain_flags, 0);
  EXPECT_EQ(m->instruments[2].samples[0].flags, SAMPLE_SIGNED | SAMPLE_DELTA);
  EXPECT_EQ(m->instruments[3].samples[0].length, 0u);
  // Three uploads for four samples, since the empty one sends nothing. It stands last, so the
  // index of an upload equals that of its sample here.
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(recording.loads[0].data, test_support::it_sample_bytes(square(64), false));
  EXPECT_EQ(recording.loads[1].data, (Bytes{0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F, 0xE8, 0x03})) << "unsigned made signed";
  EXPECT_EQ(recording.loads[2].data, (Bytes{10, 15, 10})) << "delta-coded data summed";
}

// A UNI sample has one loop: a sustain loop alone is written as it, one beside a loop is dropped.
TEST_F(ItLoad, ConversionWritesALoneSustainLoopAsTheLoop) {
  ItSong song = small_song();
  // A sustain loop with no ordinary loop, running both ways. The copy below adds a forward loop,
  // so the pair covers both outcomes of the conversion.
  ItSample held = it_sample(square(64));
  held.flags |= it::SAMPLE_SUSTAIN_LOOP | it::SAMPLE_PINGPONG_SUSTAIN;
  held.sustain_start = 8;
  held.sustain_end = 24;
  ItSample both = held;
  both.flags |= it::SAMPLE_LOOP;
  both.loop_start = 30;
  both.loop_end = 60;
  song.samples = {held, both};
  const Bytes bytes = it_write(song).bytes;
  const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Bytes image;
  ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
  file_close(file);
  // The report has to be read before load(image), which starts a report of its own.
  EXPECT_EQ(report_count("sample sustain loops written as loops: a UNI file holds one loop"), 1u);
  EXPECT_EQ(report_count("sample sustain loops beside a loop dropped: a UNI file holds one loop"), 1u);
  Module* m = load(image);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Sample& a = m->instruments[0].samples[0];
  EXPECT_EQ(a.flags & (SAMPLE_LOOP | SAMPLE_PINGPONG), SAMPLE_LOOP | SAMPLE_PINGPONG);
  EXPECT_EQ(a.loop_start, 8u);
  EXPECT_EQ(a.loop_end, 24u);
  const Sample& b = m->instruments[1].samples[0];
  // The ping-pong flag belonged to the sustain loop alone. With that loop dropped, the ordinary
  // loop must play forward, not inherit the flag.
  EXPECT_EQ(b.flags & (SAMPLE_LOOP | SAMPLE_PINGPONG), SAMPLE_LOOP);
  EXPECT_EQ(b.loop_start, 30u);
  EXPECT_EQ(b.loop_end, 60u);
  // After the round trip neither sample may still hold a sustain loop, not even the one whose
  // points became the ordinary loop.
  EXPECT_FALSE(sample_sustains(a) || sample_sustains(b));
}

TEST_F(ItLoad, ConversionNamesTheWaveformsAUniFileCannotHold) {
  const char* const OLD_WAVES = "Impulse Tracker's old-effects vibrato ramp and square dropped: a UNI file cannot hold them";
  const char* const RANDOM = "Impulse Tracker's random vibrato and tremolo waveform dropped: a UNI file cannot hold it";
  const char* const OWN_VIBRATO =
      "Impulse Tracker's vibrato rising first and moving on every tick dropped: a UNI file cannot hold it";
  // A cell stores its command as the letter's place in the alphabet: A is 1, so H is 8 and S is
  // 19.
  constexpr uint8_t S = 19;
  constexpr uint8_t H = 8;
  // The high digit of an S parameter picks the subcommand, 3 for the vibrato waveform and 4 for
  // tremolo, and the low digit the shape. The same S31 or H44 appears with and without old
  // effects, because that flag decides whether a UNI file loses anything.
  const struct {
    const char* name;
    uint16_t flags;     // IT header flags besides those of small_song
    uint8_t command;    // on row 0
    uint8_t parameter;
    const char* report;  // null: none is named
  } cases[] = {
      {"old-effects ramp", it::FLAG_OLD_EFFECTS, S, 0x31, OLD_WAVES},
      {"old-effects square", it::FLAG_OLD_EFFECTS, S, 0x32, OLD_WAVES},
      {"ramp in IT's own mode", 0, S, 0x31, nullptr},
      {"old-effects sine", it::FLAG_OLD_EFFECTS, S, 0x30, nullptr},
      {"random vibrato", 0, S, 0x33, RANDOM},
      {"random tremolo", 0, S, 0x43, RANDOM},
      {"vibrato in IT's own mode", 0, H, 0x44, OWN_VIBRATO},
      {"old-effects vibrato", it::FLAG_OLD_EFFECTS, H, 0x44, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItSong song = small_song();
    song.flags |= c.flags;
    song.patterns[0].add({0, 0, -1, 0, -1, c.command, c.parameter});
    const Bytes bytes = it_write(song).bytes;
    const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Bytes image;
    ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
    file_close(file);
    // Each case checks all three lines, so it also proves that the other two were not reported.
    // The comparison is of pointers: the table must hold these very variables, and a null report
    // matches none of them.
    for (const char* line : {OLD_WAVES, RANDOM, OWN_VIBRATO}) {
      EXPECT_EQ(report_count(line), line == c.report ? 1u : 0u) << line << "\n" << report_lines();
    }
  }
}

TEST_F(ItLoad, PitchOfC5IsTheModelsNote48) {
  // Without linear slides the base rate is the C-5 speed in Hz. It has to fit 16 bits, so 100000
  // is halved to 50000 and raised an octave by transpose 12. With linear slides the base rate is
  // 128 plus a fine tune in 128ths of a semitone, and transpose holds whole semitones as a wrapped
  // byte, 244 being -12.
  struct Case {
    bool linear;
    uint32_t c5_speed;
    uint16_t base_rate;
    uint8_t transpose;
  } cases[] = {
      {false, 8363, 8363, 0},   {false, 44100, 44100, 0}, {false, 100000, 50000, 12},
      {false, 0, 8363, 0},      // 0 plays at 8363 Hz
      {true, 8363, 128, 0},     {true, 16726, 128, 12},   {true, 4181, 128, 244},  // an octave down
      {true, 8860, 128 + 8, 1},  // 8363 x 2^(1.0 / 12) ~ 8860: one semitone and a little
      {true, 44100, 128 - 28, 29},  // 12 log2(44100 / 8363) = 28.784: 29 semitones less 28/128
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c5_speed);
    ItSong song = small_song();
    // Bit 3 (value 8) of the header flags selects linear slides; bit 0 keeps the song stereo.
    song.flags = c.linear ? 1 | 8 : 1;
    song.samples[0].c5_speed = c.c5_speed;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    const Sample& s = m->instruments[0].samples[0];
    // 12 log2(8860 / 8363) is very close to one semitone, so this speed is checked with a
    // tolerance on the fine tune and leaves the exact comparison below.
    if (c.c5_speed == 8860) {
      EXPECT_EQ(s.transpose, 1);
      EXPECT_NEAR(s.base_rate, 128, 8) << "within a sixteenth of a semitone";
      continue;
    }
    EXPECT_EQ(s.base_rate, c.base_rate);
    EXPECT_EQ(s.transpose, c.transpose);
  }
}

TEST_F(ItLoad, LinearPitchKeepsTheC5SpeedToAHundredAndTwentyEighthOfASemitone) {
  // An IT song's own speeds, which a coarser finetune would play audibly out of tune.
  for (const uint32_t c5_speed : {29472u, 8860u, 11025u, 22050u, 44100u, 7000u}) {
    SCOPED_TRACE(c5_speed);
    ItSong song = small_song();
    song.flags = 1 | 8;
    song.samples[0].c5_speed = c5_speed;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    const Sample& s = m->instruments[0].samples[0];
    // Undoes the encoding. The cast to int8_t turns a transpose of 244 back into -12, and the base
    // rate counts 128ths away from 128. For 44100 Hz, 29 and 100 give 29 - 28/128 = 28.781 against
    // an exact 28.784.
    const double semitones = static_cast<int8_t>(s.transpose) + (static_cast<int>(s.base_rate) - 128) / 128.0;
    // The tolerance is half of one 128th, so the loader must round to the nearest step; plain
    // truncation could miss by almost a whole one.
    EXPECT_NEAR(semitones, 12.0 * std::log2(c5_speed / 8363.0), 1.0 / 256);
  }
}

TEST_F(ItLoad, PackedSamplesUnpackAndAreBoundedByTheirBlocks) {
  // The hand-worked block of the sample stream's test.
  const Bytes block = {9, 0, 0x0A, 0x14, 0xEC, 0x63, 0x37, 0x70, 0x1C, 0x4D, 0x06};
  // The block opens with its size, 9, low byte first, and nine packed bytes follow. They unpack to
  // the seven samples that length asks for.
  ItSong song = small_song();
  ItSample packed;
  packed.data = block;
  packed.length = 7;
  packed.flags = it::SAMPLE_HAS_DATA | it::SAMPLE_PACKED;
  packed.convert = 0;  // unsigned says nothing for packed data
  // The same block with the delta bit set is summed once more. The first result 10, 20, 15, -5,
  // -2, -4, 96 becomes 10, 30, 45, 40, 38, 34, 130, and 130 is stored as 82h.
  ItSample double_delta = packed;
  double_delta.convert = it::CONVERT_SIGNED | it::CONVERT_DELTA;
  ItSample cut = packed;
  // 9000h is 36864 samples, but a block of 8-bit data covers at most 8000h (32768). With only one
  // block in the file, the length is cut to what that block covers. This sample must stay last, so
  // that the file ends right after its block.
  cut.length = 0x9000;  // a second block would follow, but the file ends
  song.samples = {packed, double_delta, cut};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].flags, SAMPLE_IT_PACKED | SAMPLE_SIGNED);
  EXPECT_EQ(m->instruments[1].samples[0].flags, SAMPLE_IT_PACKED | SAMPLE_IT_DOUBLE_DELTA | SAMPLE_SIGNED);
  EXPECT_EQ(m->instruments[2].samples[0].length, 0x8000u);
  EXPECT_EQ(report_count("sample 3 cut short by the end of the file: 32768 of 36864 samples kept"), 1u);
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(recording.loads[0].data, (Bytes{10, 20, 15, 0xFB, 0xFE, 0xFC, 96}));
  EXPECT_EQ(recording.loads[1].data, (Bytes{10, 30, 45, 40, 38, 34, 0x82}));
}

// ---- Patterns and effects --------------------------------------------------------------------

TEST_F(ItLoad, PatternsUnpackWithMasksAndLastValues) {
  // The writer can leave out values that repeat the channel's last ones or write every cell whole.
  // Both forms must load to the same module, so one set of expectations serves both passes.
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "written with last values" : "written whole");
    ItSong song = small_song();
    song.patterns[0].rows = 32;
    song.patterns[0].reuse_values = reuse;
    // Notes 255, 254 and 130 are a note-off, a cut and a fade. Note 3 maps to 3 - 12, below the
    // model's first note, so only its instrument is kept; that cell on channel 2 also brings the
    // channel count to 3.
    song.patterns[0]
        .add({0, 0, 60, 1, 40, 1, 5})
        .add({1, 0, 60, 1, 40, 1, 5})  // all four from the channel's last values
        .add({2, 0, 255})
        .add({3, 0, 254, 0, 30})
        .add({4, 0, 72, 0, -1, 0, 0})
        .add({4, 2, 3, 1})  // below C-1: no model note
        .add({5, 0, 130});  // a note fade, nothing in sample mode
    song.patterns.push_back(ItPattern{});
    // A pattern the file leaves out loads as 64 empty rows, and the order list may still name it.
    song.patterns[1].absent = true;
    song.orders = {0, 1, 255};
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(m->channel_count, 3);
    EXPECT_EQ(m->pattern_rows[0], 32);
    EXPECT_EQ(m->pattern_rows[1], 64);
    const Bytes first = note(48) + instrument(0) + op(EFFECT_SET_VOLUME, 40) + op(EFFECT_SET_SPEED, 5);
    EXPECT_EQ(row_opcodes(*m, 0, 0, 0), first);
    EXPECT_EQ(row_opcodes(*m, 0, 0, 1), first);
    EXPECT_EQ(row_opcodes(*m, 0, 0, 2), note(KEY_OFF));
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), op(EFFECT_SET_VOLUME, 30) + ext(EXT_NOTE_CUT, 0)) << "the cut after the volume";
    EXPECT_EQ(row_opcodes(*m, 0, 0, 4), note(60));
    EXPECT_EQ(row_opcodes(*m, 0, 2, 4), instrument(0));
    EXPECT_EQ(row_opcodes(*m, 0, 0, 5), NONE);
    EXPECT_EQ(report_count("notes below C-1 or above B-8 dropped"), 1u);
  }
}

// Each row of one channel, in order: the IT command (letter, parameter) or volume byte, and what
// the model plays; memories carry from row to row.
TEST_F(ItLoad, EffectsAndTheirMemories) {
  // One table entry is one row of channel 0, with the opcodes expected for it. An empty out means
  // that the row must play nothing.
  struct Row {
    char letter;  // 0: the volume column byte in parameter
    uint8_t parameter;
    Bytes out;
  };
  // Order matters: every parameter of 0 takes what an earlier row left, so inserting or moving a
  // row can change the ones after it. IT's own vibrato and tremolo halve the depth and round up:
  // H47 gives depth 4, R45 gives 3, and a volume column depth of 2 gives 1. C10 breaks to row 16,
  // written 16h.
  const std::vector<Row> linked = {
      {'D', 0x05, op(EFFECT_COARSE_VOLUME_SLIDE, 0x05)},
      {'D', 0x00, op(EFFECT_COARSE_VOLUME_SLIDE, 0x05)},      // D00: the last D
      {'K', 0x00, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x05)},     // K shares D's memory
      {'D', 0xF3, op(EFFECT_FINE_VOLUME_SLIDE, 0xF3)},
      {'D', 0x32, NONE},                                       // both nibbles: IT ignores it
      {0, 85 + 0, NONE},                                       // the column's slides remember apart from D
      {0, 85 + 4, op(EFFECT_VOLUME_SLIDE, 0x40)},
      {0, 95 + 0, op(EFFECT_VOLUME_SLIDE, 0x04)},
      {'E', 0x10, op(EFFECT_FINE_PORTA_DOWN, 0x10)},
      {'F', 0x00, op(EFFECT_FINE_PORTA_UP, 0x10)},            // E and F share
      {'G', 0x00, op(EFFECT_TONE_PORTA, 0x10)},               // and G, without compatible Gxx
      {0, 105 + 3, op(EFFECT_FINE_PORTA_DOWN, 12)},           // the column's e: E(4y), into the same memory
      {'F', 0x00, op(EFFECT_FINE_PORTA_UP, 12)},
      {0, 193 + 2, op(EFFECT_TONE_PORTA, 4)},                 // the column's g: speed table
      {'H', 0x47, op(EFFECT_VIBRATO, 0x44)},                  // IT's own vibrato: half as deep
      {'U', 0x00, op(EFFECT_FINE_VIBRATO, 0x44)},
      {0, 203 + 2, op(EFFECT_VIBRATO, 0x41)},                 // the column's depth, H's speed
      {'I', 0x23, op(EFFECT_TREMOR, 0x12)},                   // on x, off y ticks: the model adds one
      {'J', 0x37, op(EFFECT_ARPEGGIO, 0x37)},
      {'J', 0x00, op(EFFECT_ARPEGGIO, 0x37)},
      {'C', 0x10, op(EFFECT_PATTERN_BREAK, 0x16)},            // a hex row in the model's decimal digits
      {'A', 0x00, NONE},
      {'T', 0x00, NONE},                                       // no tempo remembered yet
      {'T', 0x90, op(EFFECT_SET_TEMPO, 0x90)},
      {'T', 0x00, op(EFFECT_SET_TEMPO, 0x90)},
      {'T', 0x05, op(EFFECT_TEMPO_SLIDE, 0x05)},               // a tempo slide down
      {'T', 0x00, op(EFFECT_TEMPO_SLIDE, 0x05)},               // the same again
      {'T', 0x13, op(EFFECT_TEMPO_SLIDE, 0x13)},               // up
      {'V', 0x80, op(EFFECT_GLOBAL_VOLUME, 64)},
      {'V', 0x90, NONE},
      {'W', 0x30, op(EFFECT_GLOBAL_VOLUME_SLIDE, 0x20)},      // IT's 128 steps in the model's 64
      {'M', 0x20, op(EFFECT_CHANNEL_VOLUME, 0x20)},
      {'N', 0x0F, op(EFFECT_CHANNEL_VOLUME_SLIDE, 0x0F)},
      {'O', 0x00, NONE},
      {'O', 0x12, op(EFFECT_SAMPLE_OFFSET, 0x12)},
      {'O', 0x00, op(EFFECT_SAMPLE_OFFSET, 0x12)},
      {'P', 0x02, op(EFFECT_PANNING_SLIDE, 0x80)},            // P0y right
      {'P', 0x50, op(EFFECT_PANNING_SLIDE, 0x0F)},            // Px0 left, held at the model's 15
      {'Q', 0x13, op(EFFECT_RETRIGGER, 0x13)},
      {'R', 0x45, op(EFFECT_TREMOLO, 0x43)},
      {'S', 0x31, ext(EXT_VIBRATO_WAVE, 1)},
      {'S', 0x00, ext(EXT_VIBRATO_WAVE, 1)},                  // S00: the last S
      {'S', 0x33, ext(EXT_VIBRATO_WAVE, 3)},                  // random, as TRACKER_RANDOM_WAVEFORM plays shape 3
      {'S', 0x43, ext(EXT_TREMOLO_WAVE, 3)},
      {'S', 0x53, op(EFFECT_PANBRELLO_WAVE, 3)},
      {'S', 0x51, op(EFFECT_PANBRELLO_WAVE, 0)},              // the ramp plays as the sine
      {'S', 0x84, ext(EXT_COARSE_PANNING, 4)},
      {'S', 0xB2, ext(EXT_PATTERN_LOOP, 2)},
      {'S', 0xC0, ext(EXT_NOTE_CUT, 1)},                      // SC0 cuts as SC1
      {'S', 0x63, op(EFFECT_FINE_PATTERN_DELAY, 3)},
      {'S', 0x11, op(EFFECT_GLISSANDO, 1)},
      {'S', 0x91, op(EFFECT_SURROUND, 1)},
      {'S', 0x90, op(EFFECT_SURROUND, 0)},
      {'S', 0xA2, op(EFFECT_HIGH_OFFSET, 2)},
      {'S', 0x73, op(EFFECT_NOTE_ACTION, NOTE_COMMAND_ACTION_CUT)},
      {'S', 0x70, op(EFFECT_NOTE_ACTION, NOTE_COMMAND_CUT_KEPT)},
      {'S', 0x7C, op(EFFECT_NOTE_ACTION, 12)},  // pitch envelope on
      {'S', 0x7D, NONE},
      {'X', 0xC0, op(EFFECT_SET_PANNING, 0xC0)},
      {'Y', 0x48, op(EFFECT_PANBRELLO, 0x48)},
      {'Z', 0x40, NONE},
      {0, 128 + 64, op(EFFECT_SET_PANNING, 255)},
      {0, 64, op(EFFECT_SET_VOLUME, 64)},
      {0, 66, op(EFFECT_ROW_FINE_VOLUME_SLIDE, 0x10)},  // the column's fine slides: once a row
      {0, 77, op(EFFECT_ROW_FINE_VOLUME_SLIDE, 0x02)},
  };
  ItSong song = small_song();
  // The pattern is sized to the table, one row per entry. Rows are cast to uint8_t below, so the
  // table cannot grow past 256 entries.
  song.patterns[0].rows = static_cast<uint16_t>(linked.size());
  for (size_t r = 0; r < linked.size(); ++r) {
    ItCell cell{static_cast<uint8_t>(r), 0};
    if (linked[r].letter) {
      // Turns the letter into its command number, A being 1. Entries without a letter fill the
      // volume column instead and leave the command empty.
      cell.command = static_cast<uint8_t>(linked[r].letter - 'A' + 1);
      cell.parameter = linked[r].parameter;
    } else {
      cell.volume = linked[r].parameter;
    }
    song.patterns[0].add(cell);
  }
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  for (size_t r = 0; r < linked.size(); ++r) {
    EXPECT_EQ(row_opcodes(*m, 0, 0, static_cast<uint16_t>(r)), linked[r].out)
        << "row " << r << ": " << (linked[r].letter ? linked[r].letter : 'v') << std::hex << int(linked[r].parameter);
  }
  // Each of these is raised by exactly one row above, Z40 and S51, so another row of either kind
  // would change the count.
  for (const char* dropped : {"effect Zxx (MIDI macro, resonant filter) dropped",
                              "panbrello ramp or square waveform played as sine"}) {
    EXPECT_EQ(report_count(dropped), 1u) << dropped;
  }

  // Compatible Gxx gives G a memory of its own; old effects play vibrato at ST3's depth, with
  // their own ramp and square, and tremor as written.
  song = small_song();
  // Added to the default flags, so that only the memory and old-effects rules differ from the
  // table above.
  song.flags |= it::FLAG_COMPATIBLE_GXX | it::FLAG_OLD_EFFECTS;
  // With a shared memory, G00 after E10 would slide by 10h, as it does in the table; here G has
  // none yet and plays nothing. H47 keeps its depth of 7 instead of becoming 4.
  song.patterns[0].add({0, 0, -1, 0, -1, 5, 0x10}).add({1, 0, -1, 0, -1, 7, 0}).add({2, 0, -1, 0, -1, 8, 0x47});
  song.patterns[0].add({3, 0, -1, 0, -1, 9, 0x23});
  m = load(song);
  ASSERT_NE(m, nullptr);
  // NONE proves that E10 did not reach G's memory.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 2), op(EFFECT_VIBRATO, 0x47));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 3), op(EFFECT_TREMOR, 0x23));
  EXPECT_TRUE(m->tracker_flags & TRACKER_OLD_EFFECTS_VIBRATO_WAVES);
}

// A cell with a pitch command in both columns, row by row: IT fills the memories once a row, G
// before the column and E and F after it, and both slides then run by the memory the cell left.
TEST_F(ItLoad, BothColumnsSlideByTheMemoryTheirCellLeaves) {
  // Command numbers count from A = 1. The column constants are the first byte of each ten-step
  // range, so COLUMN_E + 9 is the volume command e9.
  constexpr uint8_t E = 'E' - 'A' + 1, F = 'F' - 'A' + 1, G = 'G' - 'A' + 1;
  constexpr int16_t COLUMN_E = 105, COLUMN_F = 115, COLUMN_G = 193;
  struct Row {
    int16_t volume;
    uint8_t command, parameter;
    Bytes out;
  };
  // In each result the column's opcode comes first, then the command's. Row 0 of the first case:
  // e9 stores 9 * 4 = 36, then E02 overwrites it, so both slide by 2. Row 2: f1 stores 4 after E00
  // has nothing to store, so both slide by 4. With one memory, G10 is followed by e2, which leaves
  // 8 for both.
  const struct {
    const char* name;
    uint16_t flags;
    std::vector<Row> rows;
  } cases[] = {
      {"compatible Gxx", it::FLAG_COMPATIBLE_GXX,
       {{COLUMN_E + 9, E, 0x02, op(EFFECT_FINE_PORTA_DOWN, 2) + op(EFFECT_FINE_PORTA_DOWN, 2)},  // E after e
        {COLUMN_E + 0, E, 0x00, op(EFFECT_FINE_PORTA_DOWN, 2) + op(EFFECT_FINE_PORTA_DOWN, 2)},
        {COLUMN_F + 1, E, 0x00, op(EFFECT_FINE_PORTA_UP, 4) + op(EFFECT_FINE_PORTA_DOWN, 4)},    // f's 4 for both
        {COLUMN_G + 5, G, 0x04, op(EFFECT_TONE_PORTA, 32) + op(EFFECT_TONE_PORTA, 32)},           // g after G
        {COLUMN_G + 3, G, 0x00, op(EFFECT_TONE_PORTA, 8) + op(EFFECT_TONE_PORTA, 8)},
        {COLUMN_G + 0, G, 0x05, op(EFFECT_TONE_PORTA, 5) + op(EFFECT_TONE_PORTA, 5)},
        {COLUMN_F + 2, G, 0x00, op(EFFECT_FINE_PORTA_UP, 8) + op(EFFECT_TONE_PORTA, 5)}}},        // apart
      {"one memory", 0,
       {{COLUMN_E + 2, G, 0x10, op(EFFECT_FINE_PORTA_DOWN, 8) + op(EFFECT_TONE_PORTA, 8)},      // e after G
        {COLUMN_G + 4, F, 0x03, op(EFFECT_TONE_PORTA, 3) + op(EFFECT_FINE_PORTA_UP, 3)}}},      // F after g
  };
  for (const auto& c : cases) {
    ItSong song = small_song();
    song.flags |= c.flags;
    song.patterns[0].rows = static_cast<uint16_t>(c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) {
      // The column is given as a raw byte, in the volume field of the cell.
      song.patterns[0].add({static_cast<uint8_t>(r), 0, -1, 0, c.rows[r].volume, c.rows[r].command, c.rows[r].parameter});
    }
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    for (size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(row_opcodes(*m, 0, 0, static_cast<uint16_t>(r)), c.rows[r].out) << c.name << ", row " << r;
    }
  }
}

TEST_F(ItLoad, MemoriesFollowTheOrderListAndTheFirstRowDelayWins) {
  ItSong song = small_song();
  song.patterns.resize(2);
  // Pattern 1 holds D07 and plays before pattern 0. Its memory reaches the D00 there only because
  // the loader follows the order list; in the order of the patterns in the file, D00 would find
  // nothing.
  song.patterns[1].add({0, 0, -1, 0, -1, 4, 0x07});  // D07
  // Channels 1 and 2 both ask for a pattern delay on row 0. Only the first, SE2, is kept, since
  // the row can be delayed once.
  song.patterns[0].add({0, 0, -1, 0, -1, 4, 0x00}).add({0, 1, -1, 0, -1, 19, 0xE2}).add({0, 2, -1, 0, -1, 19, 0xE4});
  song.orders = {1, 0, 255};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), op(EFFECT_COARSE_VOLUME_SLIDE, 0x07)) << "pattern 1 plays first";
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), ext(EXT_PATTERN_DELAY, 2));
  EXPECT_EQ(row_opcodes(*m, 0, 2, 0), NONE);
}

// ---- Instruments -----------------------------------------------------------------------------

ItSong instrument_song() {
  // The base of the instrument tests: one instrument over two samples, with three envelopes, a
  // pan, a fadeout and a filter. Many expectations below quote its numbers, so a change here
  // reaches several tests.
  ItSong song = small_song();
  song.flags |= it::FLAG_INSTRUMENTS;
  // The lengths differ, 64 and 32, so a test can tell which sample a key reached.
  song.samples = {it_sample(square(64)), it_sample(square(32))};
  song.samples[1].pan = it::PAN_GIVEN | 8;
  // Starts with every key on sample 1; the loop then moves the keys from C-5 (60) upward to sample
  // 2, each still sounding its own note.
  ItInstrument ins(1);
  for (uint8_t k = 60; k < 120; ++k) ins.keyboard[k] = {k, 2};
  // Key 61 sounds note 72, 11 semitones above itself, which is the distance the shift opcode has
  // to carry.
  ins.keyboard[61] = {72, 2};  // transposes
  ins.keyboard[30] = {30, 0};  // plays nothing
  ins.fadeout = 100;
  ins.global_volume = 64;
  ins.pan = 16;  // used: bit 7 clear
  // Action 1 lets the old note continue when a new one starts, so modules built from this song ask
  // for spare card voices.
  ins.new_note_action = 1;
  // The fields are flags, loop start and end, sustain start and end, then nodes as value and tick.
  // The sustain range runs from node 1 to node 2, so it loops while the key is held.
  ins.volume = {it::ENVELOPE_ON | it::ENVELOPE_LOOP | it::ENVELOPE_SUSTAIN, 0, 2, 1, 2, {{64, 0}, {32, 10}, {0, 20}}};
  ins.panning = {it::ENVELOPE_ON, 0, 0, 0, 0, {{-32, 0}, {32, 5}}};
  ins.pitch = {it::ENVELOPE_ON, 0, 0, 0, 0, {{0, 0}, {8, 5}}};
  // Bit 7 turns the filter on. The model has no resonant filter, so its loss must show up in the
  // report.
  ins.filter_cutoff = 0x80 | 40;
  song.instruments = {ins};
  song.patterns[0]
      .add({0, 0, 48, 1, -1, 1, 4})
      .add({1, 0, 61})
      .add({2, 0, 30, 0, 40, 1, 3})  // the key plays nothing: the whole cell does nothing
      .add({3, 0, 72});
  return song;
}

TEST_F(ItLoad, ALoneInstrumentNumberWhoseKeyboardSendsTheLastNoteNowhereIsIgnoredWithItsCell) {
  ItSong song = instrument_song();  // instrument 1's key 30 plays nothing
  // The second instrument starts as a copy of the first, so its key 0 is the only difference
  // between them.
  ItInstrument second = song.instruments[0];
  second.keyboard[0] = {0, 0};  // nor does instrument 2's C-0
  song.instruments.push_back(second);
  // Empties the first pattern but keeps its other settings, so no note of instrument_song touches
  // the channel's remembered note.
  song.patterns[0].cells.clear();
  // A number without a note looks up the channel's last note on the named instrument's keyboard.
  // If that key has no sample, the whole cell is dropped, its speed command too. The rows build on
  // each other: key 30 on row 1 silences row 2, the note-off on row 3 resets the note to C-0, and
  // row 4 plays again. Channel 1 remembers its own note.
  const struct {
    const char* why;
    ItCell cell;  // the cells of channel 0 in order, then channel 1's
    Bytes plays;
  } rows[] = {
      {"the first note remembered is C-0, which instrument 1 plays", {0, 0, -1, 1, -1, 1, 3},
       instrument(0) + op(EFFECT_SET_SPEED, 3)},
      {"a key onto nothing", {1, 0, 30, 1, -1, 1, 4}, NONE},
      {"the number beside that key's note, remembered though ignored", {2, 0, -1, 1, -1, 1, 5}, NONE},
      {"a note-off forgets the note", {3, 0, 255}, note(KEY_OFF)},
      {"so the number plays again", {4, 0, -1, 1, -1, 1, 6}, instrument(0) + op(EFFECT_SET_SPEED, 6)},
      {"a fade forgets it too", {5, 0, 30, 1}, NONE},
      {"", {6, 0, 130}, op(EFFECT_NOTE_FADE, 0)},
      {"", {7, 0, -1, 1, -1, 1, 7}, instrument(0) + op(EFFECT_SET_SPEED, 7)},
      {"instrument 2 sends C-0 nowhere", {0, 1, -1, 2, -1, 1, 8}, NONE},
  };
  for (const auto& r : rows) song.patterns[0].add(r.cell);
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  for (const auto& r : rows) {
    EXPECT_EQ(row_opcodes(*m, 0, r.cell.channel, r.cell.row), r.plays) << "row " << int{r.cell.row} << ": " << r.why;
  }
}

TEST_F(ItLoad, InstrumentKeyboardsEnvelopesAndWhatIsNotPlayed) {
  ItSong song = instrument_song();
  // Row 4 was empty in instrument_song, and so was row 5; the rows already there stay as they are.
  song.patterns[0].add({4, 0, 130});  // a note fade
  song.patterns[0].add({5, 0, 61, 0, 32, 8, 0x11});  // a moved key beside the volume column and a command
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 1);
  const Instrument& ins = m->instruments[0];
  ASSERT_EQ(ins.sample_count, 2);
  // note_sample is indexed by the model's note, so key 59 is entry 47 and key 60 is entry 48.
  EXPECT_EQ(ins.note_sample[47], 0) << "key B-4 on the first sample";
  EXPECT_EQ(ins.note_sample[48], 1) << "key C-5 on the second";
  // The model counts fadeout 32 times finer than the file: 100 * 32 = 3200.
  EXPECT_EQ(ins.fadeout, 3200);
  EXPECT_EQ(ins.samples[0].volume, 32) << "the instrument's global volume 64 of 128 folds into the sample's";
  EXPECT_EQ(ins.samples[0].flags & SAMPLE_OWN_PANNING, SAMPLE_OWN_PANNING);
  // The instrument's pan of 16 becomes 64. It applies only where a sample has no pan of its own;
  // sample 2 has 8, which gives 32.
  EXPECT_EQ(ins.samples[0].panning, 64) << "the instrument's pan";
  EXPECT_EQ(ins.samples[1].panning, 32) << "the sample's own pan wins";
  const Envelope& v = ins.volume_env;
  EXPECT_EQ(v.flags, ENV_ON | ENV_LOOP | ENV_SUSTAIN);
  ASSERT_EQ(v.point_count, 3);
  EXPECT_EQ(v.points[1].position, 10);
  // Volume nodes are scaled by 4, so IT's full 64 is 256 in the model.
  EXPECT_EQ(v.points[0].value, 256);
  EXPECT_EQ(v.points[1].value, 128);
  EXPECT_EQ(v.loop_start_point, 0);
  EXPECT_EQ(v.loop_end_point, 2);
  // The end of the sustain range is the node held, while sustain_start_point, checked further
  // down, marks where the loop inside the range begins.
  EXPECT_EQ(v.sustain_point, 2);
  const Envelope& p = ins.panning_env;
  EXPECT_EQ(p.flags, ENV_ON);
  // Panning nodes run from -32 to 32 in the file and have to reach both ends of the model's 0 to
  // 255.
  EXPECT_EQ(p.points[0].value, 0);
  EXPECT_EQ(p.points[1].value, 255);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(36) + instrument(0) + op(EFFECT_SET_SPEED, 4));
  // Key 61 is sent to note 72, which is model note 60, while the key itself is model note 49. The
  // shift opcode records the difference of 11.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(60) + op(EFFECT_KEYBOARD_SHIFT, KEYBOARD_SHIFT_NONE - 11))
      << "the keyboard's note, and the key written 11 below it";
  // Key 30 has no sample, so the volume 40 and the speed command beside it must disappear as well.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 2), NONE);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 3), note(60));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 4), op(EFFECT_NOTE_FADE, 0));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 5), note(60) + op(EFFECT_KEYBOARD_SHIFT, KEYBOARD_SHIFT_NONE - 11) +
                                          op(EFFECT_SET_VOLUME, 32) + op(EFFECT_VIBRATO, 0x11))
      << "the shift takes no other effect's place";
  const Envelope& pitch = ins.pitch_env;
  EXPECT_EQ(pitch.flags, ENV_ON);
  EXPECT_EQ(pitch.points[1].position, 5);
  EXPECT_EQ(pitch.points[1].value, 8 * 256) << "8 half-semitones in 256ths";
  EXPECT_EQ(report_count("pitch envelopes dropped"), 0u);
  EXPECT_EQ(ins.new_note_action, NOTE_ACTION_CONTINUE);
  EXPECT_EQ(m->voice_count, GUS_MIN_ACTIVE_VOICES) << "a kept note needs a voice beyond the channels: the card plays 14 at full rate";
  EXPECT_EQ(v.sustain_loop, 1) << "nodes 1 to 2 loop while the key is down";
  EXPECT_EQ(v.sustain_start_point, 1);
  for (const char* line : {"card voices: 14 (new-note actions keep notes on the 13 beyond the channels)",
                           "instrument resonant filters dropped"}) {
    EXPECT_EQ(report_count(line), 1u) << line << "\n" << report_lines();
  }
}

TEST_F(ItLoad, AKeyOntoASampleTheFileLacksPlaysASilentSample) {
  ItSong song = instrument_song();
  // Samples 9 and 7 do not exist, which is different from sample 0: number 0 drops the whole cell,
  // while a missing sample still plays, silently.
  song.instruments[0].keyboard[50] = {50, 9};  // the file has two samples
  song.instruments[0].keyboard[51] = {51, 7};
  song.patterns[0].add({4, 0, 50, 1}).add({5, 0, 51});
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Instrument& ins = m->instruments[0];
  ASSERT_EQ(ins.sample_count, 4);
  for (uint8_t note : {38, 39}) {
    const Sample& silent = ins.samples[ins.note_sample[note]];
    EXPECT_EQ(silent.length, 0u) << int{note};
    EXPECT_EQ(silent.volume, 0) << int{note};
  }
  EXPECT_EQ(ins.samples[ins.note_sample[48]].length, 32u) << "the file's own samples play as before";
  EXPECT_EQ(row_opcodes(*m, 0, 0, 4), note(38) + instrument(0)) << "the cell plays, unlike a key onto no sample";
  EXPECT_EQ(row_opcodes(*m, 0, 0, 5), note(39));
}

TEST_F(ItLoad, KeysThatTransposeOntoAnotherSamplesNotePlayACopyOfTheirSample) {
  ItSong song = instrument_song();
  ItInstrument& ins = song.instruments[0];
  // Every key goes to sample 1 first, replacing the split keyboard of instrument_song, so that
  // only the three keys below reach sample 2.
  for (uint8_t k = 0; k < 120; ++k) ins.keyboard[k] = {k, 1};
  // The model gives each note one sample, and C-5 already belongs to sample 1. Key 61 therefore
  // keeps its own note, 49, and gets a copy of sample 2 tuned one semitone down so that it sounds
  // as C-5.
  ins.keyboard[61] = {60, 2};  // C#5 sounds C-5, which the first sample holds, on the second
  ins.keyboard[63] = {60, 2};  // and D#5 too
  ins.keyboard[65] = {60, 2};  // and F-5, which no pattern plays
  song.patterns[0] = ItPattern{};
  song.patterns[0].add({0, 0, 60, 1}).add({1, 0, 61}).add({2, 0, 63});
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Instrument& model = m->instruments[0];
  // F-5 is moved in the same way but appears in no pattern, so it gets no copy; otherwise there
  // would be five samples.
  ASSERT_EQ(model.sample_count, 4) << "the two samples and a copy of the second for each key played";
  const struct {
    uint8_t key;
    uint8_t sample;
    int semitones;  // the copy's transpose against the second sample's
  } keys[] = {{61, 2, -1}, {63, 3, -3}};
  for (const auto& k : keys) {
    const uint8_t written = static_cast<uint8_t>(k.key - 12);
    EXPECT_EQ(model.note_sample[written], k.sample) << int{k.key};
    // Both sides are cast to a byte because transpose wraps: one semitone down is 255 on either
    // side.
    EXPECT_EQ(static_cast<uint8_t>(model.samples[k.sample].transpose - model.samples[1].transpose),
              static_cast<uint8_t>(k.semitones))
        << int{k.key};
    EXPECT_EQ(model.samples[k.sample].length, model.samples[1].length) << int{k.key};
  }
  EXPECT_EQ(model.note_sample[48], 0) << "C-5 itself stays on the first sample";
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(49)) << "the key is written, its copy sounds C-5";
  EXPECT_EQ(report_count("keyboard keys that transpose onto a note of another sample play that note's sample"), 0u);
}

TEST_F(ItLoad, NewNoteActionsAndDuplicateChecksBecomeInstrumentData) {
  // The old flag switches to the IT 1.x instrument record. A voice count of 0 means one voice a
  // channel, and 14 the spare voices that a kept note needs.
  struct Case {
    bool old;
    uint8_t action, check, duplicate_action;
    uint8_t model_action, model_check, model_duplicate_action, voices;
  } cases[] = {
      {false, 0, 0, 0, NOTE_ACTION_CUT, DUPLICATE_CHECK_NONE, DUPLICATE_ACTION_CUT, 0},  // every note cut: one voice a channel
      {false, 1, 2, 1, NOTE_ACTION_CONTINUE, DUPLICATE_CHECK_SAMPLE, DUPLICATE_ACTION_OFF, 14},
      {false, 2, 3, 2, NOTE_ACTION_OFF, DUPLICATE_CHECK_INSTRUMENT, DUPLICATE_ACTION_FADE, 14},
      {false, 3, 1, 0, NOTE_ACTION_FADE, DUPLICATE_CHECK_NOTE, DUPLICATE_ACTION_CUT, 14},
      {false, 9, 7, 5, NOTE_ACTION_CUT, DUPLICATE_CHECK_NONE, DUPLICATE_ACTION_CUT, 0},  // unknown values
      {true, 1, 1, 0, NOTE_ACTION_CONTINUE, DUPLICATE_CHECK_NOTE, DUPLICATE_ACTION_CUT, 14},  // IT 1.x: DNC on
  };
  for (const Case& c : cases) {
    ItSong song = instrument_song();
    // The version word and the record layout must change together, since the loader has to read
    // the records in the layout the version announces.
    if (c.old) {
      song.compatible_with = 0x0100;
      song.old_instruments = true;
    }
    song.instruments[0].new_note_action = c.action;
    song.instruments[0].duplicate_check = c.check;
    song.instruments[0].duplicate_action = c.duplicate_action;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    const Instrument& ins = m->instruments[0];
    EXPECT_EQ(ins.new_note_action, c.model_action) << int{c.action};
    EXPECT_EQ(ins.duplicate_check, c.model_check) << int{c.check};
    EXPECT_EQ(ins.duplicate_action, c.model_duplicate_action) << int{c.duplicate_action};
    EXPECT_EQ(m->voice_count, c.voices) << int{c.action};
    // Only the case with action 9 is unknown. Its check of 7 is unknown too, yet the line is
    // counted once for the instrument.
    EXPECT_EQ(report_count("unknown new-note actions and duplicate checks played as cut"), c.action > 3 ? 1u : 0u)
        << report_lines();
  }
}

TEST_F(ItLoad, ASampleNumberPastTheSamplesStopsTheNoteAndAPortamentoThenStartsItsOwn) {
  const struct {
    const char* name;
    uint8_t second_sample;  // row 1's, beside its note; the song has two
    std::vector<int> kicks;     // ticks 2 to 7: rows 0, 1 and 2 at speed 2
    std::vector<int> sounding;  // the voice's volume above 0
  } cases[] = {
      {"past the samples", 9,
       {1, 0,   // C-5 starts
        0, 0,   // the number stops it, and its note is not played
        1, 0},  // so row 2's note beside a tone portamento starts afresh
       {1, 1, 0, 0, 1, 1}},
      {"the second sample", 2,
       {1, 0,
        1, 0,   // D-5 on the second sample
        0, 0},  // which row 2's tone portamento slides on
       {1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItSong song = small_song();
    // A loop over the whole sample keeps a started note sounding, so a silent voice can only mean
    // that the note was stopped.
    song.samples[0].flags |= it::SAMPLE_LOOP;
    song.samples[0].loop_end = 64;
    song.samples.push_back(song.samples[0]);
    // Two ticks a row, so the three rows fill ticks 2 to 7 and each row takes two entries in the
    // expected lists.
    song.speed = 2;
    song.patterns[0].add({0, 0, 60, 1}).add({1, 0, 62, c.second_sample}).add({2, 0, 64, 0, -1, 7, 0x10});
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(report_count("sample numbers beyond the sample count cut the note"), c.second_sample > 2 ? 1u : 0u);
    // The player state is global and would carry over from the previous case, so it is cleared
    // before each start.
    player_state() = PlayerState{};
    player_start(m);
    const TickTrace trace = tick_trace_run(8);
    std::vector<int> kicks, sounding;
    // Collects trigger and audibility per tick. With a missing sample, row 1 goes silent and the
    // portamento on row 2 must trigger; with sample 2 the note runs on and the portamento must
    // not.
    for (uint32_t t = 2; t < 8; ++t) {  // after the two start-up ticks
      kicks.push_back(trace.at(t, 0).kick);
      sounding.push_back(trace.at(t, 0).volume > 0 ? 1 : 0);
    }
    EXPECT_EQ(kicks, c.kicks);
    EXPECT_EQ(sounding, c.sounding);
  }
}

TEST_F(ItLoad, ANewNoteActionSoundsTheOldNoteOnAFurtherVoice) {
  ItSong song = small_song();
  song.flags |= it::FLAG_INSTRUMENTS;
  // Looped to the end, so the old note cannot fall silent by itself and its volume can be compared
  // tick by tick.
  song.samples[0].flags |= it::SAMPLE_LOOP;
  song.samples[0].loop_end = 64;
  ItInstrument ins(1);
  ins.new_note_action = 1;  // continue
  song.instruments = {ins};
  song.speed = 2;
  song.patterns[0].add({0, 0, 60, 1}).add({1, 0, 64, 1});
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  player_state() = PlayerState{};
  player_start(m);
  const TickTrace trace = tick_trace_run(8);
  ASSERT_EQ(trace.channels, GUS_MIN_ACTIVE_VOICES) << "the song's one channel plays on the 14 voices of the card's full rate";
  // Start-up ticks 0 and 1, row 0 on ticks 2 and 3, row 1 from tick 4.
  EXPECT_EQ(trace.at(2, 0).kick, 1);
  EXPECT_GT(trace.at(3, 0).volume, 0);
  EXPECT_EQ(trace.at(3, 1).volume, 0) << "one voice sounds";
  // Tick 4 starts the second note. It must go to voice 1, because voice 0 still plays the first
  // one.
  EXPECT_EQ(trace.at(4, 0).kick, 0) << "the old note is not restarted";
  EXPECT_EQ(trace.at(4, 1).kick, 1);
  for (uint32_t t = 4; t < 8; ++t) {
    // Compared with tick 3, the last tick before the new note: neither the volume nor the
    // frequency of the old note may move.
    EXPECT_EQ(trace.at(t, 0).volume, trace.at(3, 0).volume) << "tick " << t << ": the old note sounds on";
    EXPECT_EQ(trace.at(t, 0).frequency, trace.at(3, 0).frequency) << t;
    EXPECT_GT(trace.at(t, 1).volume, 0) << t;
    EXPECT_GT(trace.at(t, 1).frequency, trace.at(t, 0).frequency) << "E-5 above C-5 on tick " << t;
  }
}

TEST_F(ItLoad, PitchEnvelopesCarryPitchPanAndRandomVariationBecomeInstrumentData) {
  ItSong song = instrument_song();
  ItInstrument& ins = song.instruments[0];
  // The carry bit does not appear in the envelope's flags; the model gathers it for all envelopes
  // in envelope_carry. Only volume and pitch set it here, so the panning bit must stay clear.
  ins.volume.flags |= it::ENVELOPE_CARRY;
  // Pitch nodes count half semitones, which the model stores in 256ths. -40 is past the limit of
  // -32 and is held there, while -12 and 32 pass through.
  ins.pitch = {it::ENVELOPE_ON | it::ENVELOPE_CARRY, 0, 0, 0, 0, {{-40, 0}, {-12, 4}, {32, 8}}};
  ins.pitch_pan_separation = -8;
  ins.pitch_pan_centre = 72;  // C-6
  ins.random_volume = 150;
  // Random pan is scaled by 4 like other pans, so 10 becomes 40. Random volume is a percentage,
  // and its 150 is held at 100.
  ins.random_pan = 10;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Instrument& model = m->instruments[0];
  EXPECT_EQ(model.pitch_env.flags, ENV_ON);
  EXPECT_EQ(model.pitch_env.point_count, 3);
  EXPECT_EQ(model.pitch_env.points[0].value, -32 * 256) << "held at 16 semitones down";
  EXPECT_EQ(model.pitch_env.points[1].value, -12 * 256);
  EXPECT_EQ(model.pitch_env.points[2].value, 32 * 256);
  EXPECT_EQ(model.envelope_carry, CARRY_VOLUME | CARRY_PITCH);
  EXPECT_EQ(model.pitch_pan_separation, -8);
  EXPECT_EQ(model.pitch_pan_centre, 60) << "the model's note of C-6";
  EXPECT_EQ(model.random_volume, 100) << "held at 100 percent";
  EXPECT_EQ(model.random_pan, 40) << "in the model's panning steps";

  // ins refers into song, so this changes what the next load writes. With the filter bit set, the
  // envelope moves the cutoff and not the pitch, so it must not be played as a pitch envelope.
  ins.pitch.flags |= it::ENVELOPE_FILTER;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].pitch_env.flags, 0) << "a filter envelope is not played";
  EXPECT_EQ(report_count("filter envelopes dropped"), 1u) << report_lines();
}

// A song that keeps notes takes twice its channels in card voices, at least the 14 the card plays at
// its full rate and at most its 32.
TEST_F(ItLoad, ASongThatKeepsNotesTakesTwiceItsChannelsInVoices) {
  // The rule is twice the channels, held between 14 and 32: 1 and 7 channels give 14, 10 give 20,
  // 16 give 32, and 31 would give 62 but stop at 32.
  for (const auto& [channels, voices] : {std::pair{1, 14}, std::pair{7, 14}, std::pair{10, 20}, std::pair{16, 32},
                                         std::pair{31, 32}}) {
    ItSong song = instrument_song();
    song.instruments[0].new_note_action = 1;  // continue
    // A note on the last channel is enough to set the channel count.
    song.patterns[0].add({0, static_cast<uint8_t>(channels - 1), 60, 1});
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(m->channel_count, channels);
    EXPECT_EQ(m->voice_count, voices) << channels << " channels";
  }
}

TEST_F(ItLoad, ANoteActionCommandInAPatternTakesTheSpareVoicesToo) {
  // S73 makes new notes cut the old one, so no spare voice is needed. S74 and S76 let the old note
  // continue or fade, and both need one, even though the song is in sample mode.
  for (const auto& [parameter, voices] : {std::pair{0x73, 0}, std::pair{0x74, 14}, std::pair{0x76, 14}}) {
    ItSong song = small_song();
    song.patterns[0].add({0, 0, 60, 1, -1, 19, static_cast<uint8_t>(parameter)});
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(m->voice_count, voices) << std::hex << parameter;
  }
}

TEST_F(ItLoad, ALoneInstrumentNumberRestartsTheEnvelopesAsOldEffectsAndCompatibleGxxSay) {
  // Old effects restart the envelopes on a lone instrument without a tone portamento, and
  // compatible Gxx on one with it. The two flags act independently, so the four cases are all
  // their combinations.
  struct Case {
    uint16_t flags;
    bool with_porta, without_porta;  // the envelopes restart on the lone instrument's row
  } cases[] = {
      {0, false, false},                                                    // never
      {it::FLAG_OLD_EFFECTS, false, true},                                  // without a tone portamento
      {it::FLAG_COMPATIBLE_GXX, true, false},                               // with one
      {it::FLAG_OLD_EFFECTS | it::FLAG_COMPATIBLE_GXX, true, true},         // always
  };
  const Bytes reset = op(EFFECT_SET_ENVELOPE_POSITION, 0);
  for (const Case& c : cases) {
    ItSong song = instrument_song();
    song.flags |= c.flags;
    song.patterns[0] = ItPattern{};
    // Row 1 is a lone number with G10, row 2 one with nothing beside it, and row 3 one beside a
    // note-off, which must follow the same rule as row 2.
    song.patterns[0].add({0, 0, 60, 1}).add({1, 0, -1, 1, -1, 7, 0x10}).add({2, 0, -1, 1}).add({3, 0, 255, 1});
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    const Bytes porta = row_opcodes(*m, 0, 0, 1);
    const Bytes plain = row_opcodes(*m, 0, 0, 2);
    const Bytes off = row_opcodes(*m, 0, 0, 3);
    // The reset has to be the last opcode of the row. The size test comes first, so an empty or
    // one-byte row is not read before its start.
    auto ends_with_reset = [&](const Bytes& b) { return b.size() >= 2 && Bytes(b.end() - 2, b.end()) == reset; };
    EXPECT_EQ(ends_with_reset(porta), c.with_porta) << c.flags;
    EXPECT_EQ(ends_with_reset(plain), c.without_porta) << c.flags;
    EXPECT_EQ(ends_with_reset(off), c.without_porta) << "a note-off is no note: " << c.flags;
    EXPECT_FALSE(ends_with_reset(row_opcodes(*m, 0, 0, 0))) << "a note starts its envelopes anyway";
  }
  // The same flags in sample mode, where a lone number must load as the bare instrument opcode.
  ItSong sample_mode = small_song();
  sample_mode.flags |= it::FLAG_OLD_EFFECTS | it::FLAG_COMPATIBLE_GXX;
  sample_mode.patterns[0].add({0, 0, 60, 1}).add({1, 0, -1, 1});
  Module* m = load(sample_mode);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), instrument(0)) << "samples have no envelopes to restart";
}

TEST_F(ItLoad, ConversionNamesImpulseTrackersWaysTheSongReliesOn) {
  const char* wakes = "Impulse Tracker's instrument number waking an ended note dropped: a UNI file cannot hold it";
  const char* switches = "Impulse Tracker's tone portamento onto another sample dropped: a UNI file cannot hold it";
  // The loss is named only if the song uses the behaviour: a lone number for waking an ended note,
  // and a portamento with an instrument number for switching samples. Compatible Gxx keeps the old
  // sample, so that case reports nothing.
  const struct {
    const char* name;
    uint16_t flags;
    std::vector<ItCell> cells;  // after a note of instrument 1 on row 0
    const char* report;         // null: none of the two
  } cases[] = {
      {"a lone instrument number", 0, {{4, 0, -1, 1}}, wakes},
      {"a note alone", 0, {{4, 0, 62}}, nullptr},
      {"a portamento with an instrument number", 0, {{4, 0, 62, 1, -1, 7, 0x10}}, switches},
      {"the same with compatible Gxx", it::FLAG_COMPATIBLE_GXX, {{4, 0, 62, 1, -1, 7, 0x10}}, nullptr},
      {"a portamento without one", 0, {{4, 0, 62, 0, -1, 7, 0x10}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ItSong song = instrument_song();
    song.flags |= c.flags;
    // Replaces the pattern, since the rows of instrument_song would bring portamento-free notes
    // and lone commands into the check.
    song.patterns[0] = ItPattern{};
    song.patterns[0].add({0, 0, 60, 1});
    for (const ItCell& cell : c.cells) song.patterns[0].add(cell);
    const Bytes bytes = it_write(song).bytes;
    const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Bytes image;
    ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
    file_close(file);
    for (const char* line : {wakes, switches}) {
      // The null test has to come first, because std::string cannot be built from a null pointer.
      EXPECT_EQ(report_count(line), c.report && std::string(c.report) == line ? 1u : 0u) << report_lines();
    }
  }
}

TEST_F(ItLoad, ThirtyTwoChannelsLeaveNoVoiceForANewNoteAction) {
  ItSong song = instrument_song();
  // Channel index 31 makes 32 channels. The instrument still asks for old notes to continue, but a
  // channel per voice leaves none over, so voice_count stays 0.
  song.patterns[0].add({0, 31, 60, 1});
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_count, 32);
  EXPECT_EQ(m->voice_count, 0);
  EXPECT_EQ(report_count("new-note actions play as cut: the song's 32 channels take all 32 card voices"), 1u)
      << report_lines();
}

// Channel 0 plays C-5, 40 E-5 and 63 G-5 on row 0, of a looping sample.
ItSong sixty_four_channel_song() {
  // Only three of the 64 channels play, spread so that two lie past the 32 voices. The loop keeps
  // all three sounding while the trace runs.
  ItSong song = small_song();
  song.samples[0].flags |= it::SAMPLE_LOOP;
  song.samples[0].loop_end = 64;
  song.patterns[0].add({0, 0, 60, 1}).add({0, 40, 64, 1}).add({0, 63, 67, 1});
  return song;
}

TEST_F(ItLoad, SixtyFourChannelsPlayEveryChannelOnTheCardsThirtyTwoVoices) {
  Module* m = load(sixty_four_channel_song());
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_count, 64) << "no channel dropped";
  EXPECT_EQ(m->voice_count, MAX_VOICES);
  EXPECT_EQ(report_count("64 channels on 32 card voices: a channel holds a voice while its note sounds, and the "
                         "quietest note gives way when more sound at once"),
            1u)
      << report_lines();
  player_state() = PlayerState{};
  player_start(m);
  const TickTrace trace = tick_trace_run(4);
  ASSERT_EQ(trace.channels, MAX_VOICES);
  // Start-up ticks 0 and 1, row 0 from tick 2: each channel's note on a voice of its own.
  uint32_t frequency[3] = {};
  const uint8_t channels[3] = {0, 40, 63};
  for (int i = 0; i < 3; ++i) {
    // With more channels than voices, the voice no longer equals the channel number, so it must be
    // asked of the player after the trace has run.
    const uint8_t v = player_channel(channels[i]).voice;
    ASSERT_LT(v, MAX_VOICES) << "channel " << int{channels[i]};
    EXPECT_EQ(trace.at(2, v).kick, 1) << int{channels[i]};
    EXPECT_GT(trace.at(3, v).volume, 0) << int{channels[i]};
    frequency[i] = trace.at(3, v).frequency;
  }
  // Equal temperament: 2^(4/12) is about 1.26 and 2^(7/12) about 1.498, each allowed one percent
  // of the base frequency.
  EXPECT_NEAR(frequency[1], frequency[0] * 1.26, frequency[0] * 0.01) << "E-5, four semitones up";
  EXPECT_NEAR(frequency[2], frequency[0] * 1.498, frequency[0] * 0.01) << "G-5, seven semitones up";
  uint32_t sounding = 0;
  // Counting all voices proves that nothing else was started beside the three notes.
  for (uint8_t v = 0; v < MAX_VOICES; ++v) sounding += trace.at(3, v).volume > 0;
  EXPECT_EQ(sounding, 3u) << "the channels without a note hold no voice";
}

TEST_F(ItLoad, ConvertedToUniSixtyFourChannelsKeepTheFirstThirtyTwo) {
  const Bytes bytes = it_write(sixty_four_channel_song()).bytes;
  const int16_t file = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Bytes image;
  ASSERT_TRUE(uni_convert_handle(file, &image)) << error_state().last_error;
  file_close(file);
  // Read before the image is loaded, as the load replaces the report.
  EXPECT_EQ(report_count("channels 33 to 64 dropped: a UNI file holds 32, one card voice each"), 1u) << report_lines();
  Module* converted = load(image);
  ASSERT_NE(converted, nullptr) << error_state().last_error;
  EXPECT_EQ(converted->channel_count, NARROW_FORMAT_CHANNELS);
  EXPECT_EQ(converted->voice_count, 0) << "one voice a channel";
  // Only channel 0 lies in the half that is kept; the notes of channels 40 and 63 go with the
  // channels dropped.
  EXPECT_EQ(row_opcodes(*converted, 0, 0, 0), note(48) + instrument(0));
}

TEST_F(ItLoad, EnvelopesKeepTwelveNodesAndOldInstrumentsRead) {
  ItSong song = instrument_song();
  ItEnvelope& e = song.instruments[0].volume;
  e.nodes.clear();
  // Fifteen nodes: the value falls by 4 each time from 64, three ticks apart. The model keeps
  // nodes 0 to 11.
  for (uint16_t n = 0; n < 15; ++n) e.nodes.push_back({static_cast<int8_t>(64 - 4 * n), static_cast<uint16_t>(3 * n)});
  e.loop_start = 2;
  // A loop ending at node 13 is dropped as a whole, not shortened to the last node kept. The
  // sustain point at node 4 lies within the twelve and stays.
  e.loop_end = 13;  // past the twelve kept
  e.sustain_start = e.sustain_end = 4;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].volume_env.point_count, ENVELOPE_POINTS);
  EXPECT_EQ(m->instruments[0].volume_env.flags, ENV_ON | ENV_SUSTAIN);
  EXPECT_EQ(m->instruments[0].volume_env.sustain_point, 4);
  EXPECT_EQ(report_count("envelope nodes past 12 dropped"), 1u);
  EXPECT_EQ(report_count("envelope loops outside the nodes kept dropped"), 1u);

  song = instrument_song();
  // As with the duplicate checks, the version word and the record layout have to be changed
  // together.
  song.compatible_with = 0x0100;
  song.old_instruments = true;
  song.instruments[0].fadeout = 40;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Instrument& old = m->instruments[0];
  // A fade unit counts 64 in the model here, against 32 for the newer record: 40 * 64 = 2560.
  EXPECT_EQ(old.fadeout, 2560) << "IT 1.x fades in 512 steps";
  EXPECT_EQ(old.volume_env.flags, ENV_ON | ENV_LOOP | ENV_SUSTAIN);
  EXPECT_EQ(old.volume_env.point_count, 3);
  EXPECT_EQ(old.volume_env.points[2].position, 20);
  EXPECT_EQ(old.panning_env.flags, 0);
  EXPECT_EQ(old.samples[0].volume, 64) << "no global volume in the old record";
}

// ---- Refusals and robustness -----------------------------------------------------------------

TEST_F(ItLoad, RefusalsSayWhatTheySaw) {
  const Bytes good = it_write(small_song()).bytes;
  Bytes lists_past_end = good;
  // The header is patched after writing, so the lists promise more than the file holds. The
  // pointers end at 192 + 2 + (0 + 1 + 200) * 4 = 998, the offset quoted in the message.
  lists_past_end[it::HDR_PATTERN_COUNT] = 200;
  Bytes too_many_samples = good;
  too_many_samples[it::HDR_SAMPLE_COUNT] = 0;
  too_many_samples[it::HDR_SAMPLE_COUNT + 1] = 1;  // 256
  // Adds enough bytes for 256 sample pointers of 4 bytes each. Otherwise the file would end inside
  // the lists and be refused for that before the sample limit is tested.
  too_many_samples.resize(too_many_samples.size() + 1100, 0);
  const Bytes short_header(good.begin(), good.begin() + 100);
  struct Case {
    const Bytes* file;
    const char* error;
    const char* detail;
  } cases[] = {
      {&lists_past_end, "Error loading header",
       "2 orders, 0 instrument, 1 sample and 200 pattern pointers: they end at offset 998, past the file's end at"},
      {&too_many_samples, "Error loading sampleinfo", "256 samples (this reader takes up to 255)"},
      {&short_header, "Error loading header", "header: 192 bytes at offset 0 pass the file's end at 100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(*c.file), nullptr);
    EXPECT_STREQ(error_state().last_error, c.error);
    // Searches for part of the detail, so the size of the file, which the first message goes on to
    // name, need not be spelled out.
    EXPECT_NE(std::string(error_detail()).find(c.detail), std::string::npos) << error_detail();
  }
}

TEST_F(ItLoad, AllocationFailuresLeaveNothingBehind) {
  const test_support::AllocationSweep sweep = test_support::sweep_allocation_failures(it_write(instrument_song()).bytes);
  // Guards the test itself: had no allocation been refused, the sweep would have passed without
  // trying a failure.
  EXPECT_GT(sweep.refused, 0u);
}

TEST_F(ItLoad, DamagedPatternsAndSamplesLoadWithNotes) {
  ItSong song = small_song();
  // Points the sample data far past the end of the file. The sample must load silent, and the rest
  // of the song still load.
  song.samples[0].data_offset = 0xFFFFFF;
  song.patterns[0].add({0, 0, 60, 1}).add({1, 0, 62, 1});
  // Keeps the whole image, not just its bytes, because the offsets of the patterns are needed to
  // patch and cut the file.
  test_support::ItImage image = it_write(song);
  Bytes bytes = image.bytes;
  // The first two bytes of a pattern are its packed length, now FFFFh. The loader must read on
  // only as far as the file goes, and row 1 still arrives as model note 62 - 12 = 50.
  bytes[image.pattern_offsets[0]] = 0xFF;  // a packed length past the end
  bytes[image.pattern_offsets[0] + 1] = 0xFF;
  Module* m = load(bytes);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].length, 0u);
  EXPECT_EQ(report_count("sample 1 data lies outside the file: loads silent"), 1u);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(50) + instrument(0));
  // The file cut inside the pattern: the rows read stay.
  Bytes cut(bytes.begin(), bytes.begin() + image.pattern_offsets[0] + it::PATTERN_HEADER_SIZE + 5);
  m = load(cut);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  // The five packed bytes kept are enough for the note and instrument of row 0. The file is still
  // accepted, and the report says where the pattern stopped.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 0), note(48) + instrument(0));
  EXPECT_EQ(report_count("pattern 0 cut short by its end"), 1u);
}

}  // namespace
