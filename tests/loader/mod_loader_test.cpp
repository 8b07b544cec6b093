#include "loader/loader_state.h"
#include "loader/mod_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/track.h"
#include "loader/uni_convert.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/song_walk.h"
#include "player/tick_trace.h"
#include "support/load_fixture.h"
#include "support/mod_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::load_bytes;
using test_support::ModCell;
using test_support::ModSampleSpec;
using test_support::ModSong;
using test_support::mod_period;
using test_support::mod_wave;
using test_support::mod_write;
using test_support::recording;
using test_support::samples_still_loaded;

constexpr const char* UNKNOWN = "Unknown module format.";
constexpr const char* HEADER = "Error loading header";
constexpr const char* PATTERN = "Error loading pattern";

// One looping sample, one pattern, one position: the song the cases below change.
ModSong small_song(const std::string& signature = "M.K.", uint8_t channels = 4) {
  ModSong song;
  song.title = "small";
  song.signature = signature;
  song.channels = channels;
  song.samples = {{"lead", mod_wave(1000, 7), 0, 48, 100, 200, -1, false}};
  song.orders = {0};
  song.add_pattern();
  return song;
}

// The opcodes and arguments of a row entry (its header left out).
Bytes row_content(const Module& m, uint16_t pattern, uint16_t row, uint8_t channel) {
  const uint16_t t = m.pattern_tracks[pattern * m.channel_count + channel];
  if (t >= m.track_count) return {};
  const uint8_t* entry = track_find_row(m.tracks[t], row);
  if (!entry) return {};
  const uint8_t length = row_open(entry);
  Bytes out;
  for (uint8_t i = 1; i < length; ++i) out.push_back(row_read_byte());
  return out;
}

// How often the last load noted the text (0: never).
uint32_t noted(const std::string& text) {
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) {
    if (text == r.entries[i].text) return r.entries[i].count;
  }
  return 0;
}

std::string report_text() {
  std::string all;
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) all += std::string(r.entries[i].text) + "; ";
  return all;
}

class ModLoad : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_state().load_options = LoadOptions{};
    loader_register_all_formats();
  }
  void TearDown() override {
    loader_state().load_options = LoadOptions{};
    for (Module* m : modules_) module_free(m);
    LoadTest::TearDown();
  }
  // Loads, keeping the module until the test ends.
  Module* load(const Bytes& file) {
    Module* m = load_bytes(file);
    if (m) modules_.push_back(m);
    return m;
  }
  Module* load(const ModSong& song) { return load(mod_write(song)); }
  // Refused with the message, leaving no block and no driver sample behind.
  void expect_refused(const Bytes& file, const char* message) {
    const uint32_t blocks = mem_blocks_in_use();
    const int samples = samples_still_loaded();
    Module* m = load_bytes(file);
    EXPECT_EQ(m, nullptr);
    module_free(m);
    ASSERT_NE(error_state().last_error, nullptr);
    EXPECT_STREQ(error_state().last_error, message);
    EXPECT_EQ(mem_blocks_in_use(), blocks);
    EXPECT_EQ(samples_still_loaded(), samples);
  }
  // The frequency voice 0 plays after the first row's first tick.
  static uint32_t first_note_frequency(Module* m) {
    player_state() = PlayerState{};
    player_start(m);
    for (int i = 0; i < 3; ++i) player_tick();
    return driver_state().voices[0].frequency;
  }

  std::vector<Module*> modules_;
};

TEST_F(ModLoad, RecordsDescribeTheLoaders) {
  EXPECT_STREQ(mod_loader.name, "MOD");
  EXPECT_STREQ(soundtracker_loader.name, "Soundtracker");
  EXPECT_EQ(mod_loader.identify, mod_identify);
  EXPECT_EQ(soundtracker_loader.identify, soundtracker_identify);
  // Without a signature a 15-sample file is recognised only by plausibility: it is asked last.
  const ModuleLoader* last = loader_state().loader_list;
  while (last && last->next) last = last->next;
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->name, soundtracker_loader.name);
}

// Each signature's channel count and layout: a note in the last channel of row 5, and the sample
// data found right after the stored patterns (4 bytes later for Digital Tracker's FAxx).
TEST_F(ModLoad, SignaturesSelectChannelsLayoutAndTrackerName) {
  struct Case {
    const char* signature;
    uint8_t stored_channels;
    uint8_t channels;
    const char* format_name;
    uint32_t header;
  };
  const Case cases[] = {
      {"M.K.", 4, 4, "ProTracker M.K.", 1084},          {"M!K!", 4, 4, "ProTracker M!K!", 1084},
      {"M&K!", 4, 4, "NoiseTracker M&K!", 1084},        {"N.T.", 4, 4, "NoiseTracker N.T.", 1084},
      {"FEST", 4, 4, "His Master's Noise FEST", 1084},  {"NSMS", 4, 4, "ProTracker compatible NSMS", 1084},
      {"LARD", 4, 4, "ProTracker compatible LARD", 1084}, {"PATT", 4, 4, "ProTracker compatible PATT", 1084},
      {"FLT4", 4, 4, "Startrekker FLT4", 1084},         {"FLT8", 4, 8, "Startrekker FLT8", 1084},
      {"1CHN", 1, 1, "FastTracker 1CHN", 1084},         {"4CHN", 4, 4, "FastTracker 4CHN", 1084},
      {"6CHN", 6, 6, "FastTracker 6CHN", 1084},         {"8CHN", 8, 8, "FastTracker 8CHN", 1084},
      {"9CHN", 9, 9, "FastTracker 9CHN", 1084},         {"10CH", 10, 10, "FastTracker 2 10CH", 1084},
      {"12CH", 12, 12, "FastTracker 2 12CH", 1084},     {"32CH", 32, 32, "FastTracker 2 32CH", 1084},
      {"16CN", 16, 16, "TakeTracker 16CN", 1084},       {"TDZ1", 1, 1, "TakeTracker TDZ1", 1084},
      {"TDZ3", 3, 3, "TakeTracker TDZ3", 1084},         {"OKTA", 8, 8, "Oktalyzer OKTA", 1084},
      {"OCTA", 8, 8, "Octalyser OCTA", 1084},           {"CD81", 8, 8, "Octalyser CD81", 1084},
      {"CD61", 6, 6, "Octalyser CD61", 1084},           {"FA04", 4, 4, "Digital Tracker FA04", 1088},
      {"FA06", 6, 6, "Digital Tracker FA06", 1088},     {"FA08", 8, 8, "Digital Tracker FA08", 1088},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    ModSong song = small_song(c.signature, c.stored_channels);
    const bool flt8 = std::string(c.signature) == "FLT8";
    if (flt8) song.add_pattern();  // the second half: channels 4-7
    song.cell(flt8 ? 1 : 0, 5, static_cast<uint8_t>(c.stored_channels - 1), "A-2 01 000");
    recording = test_support::RecordingDriver{};
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_STREQ(load_report().loader_name, "MOD");
    EXPECT_EQ(m->channel_count, c.channels);
    EXPECT_STREQ(m->format_name, c.format_name);
    EXPECT_EQ(m->pattern_count, 1);
    EXPECT_EQ(row_content(*m, 0, 5, static_cast<uint8_t>(c.channels - 1)), (Bytes{OPCODE_NOTE, 57, OPCODE_INSTRUMENT, 0}));
    ASSERT_EQ(recording.loads.size(), 1u);
    const uint32_t stored = flt8 ? 2 : 1;
    EXPECT_EQ(recording.loads[0].file_position, static_cast<int32_t>(c.header + stored * c.stored_channels * 256));
  }
}

TEST_F(ModLoad, FilesThatAreNoModAreUnknown) {
  const char* signatures[] = {"33CH", "09CH", "0CHN", "ABCD", "TDZ0", "FA03", "FA09", "m.k."};
  for (const char* signature : signatures) {
    SCOPED_TRACE(signature);
    expect_refused(mod_write(small_song(signature, 4)), UNKNOWN);
  }
  Bytes packed = mod_write(small_song());
  std::memcpy(packed.data(), "PP20", 4);  // PowerPacker data that happens to hold M.K. at 1080
  expect_refused(packed, HEADER);
  EXPECT_NE(std::strstr(error_detail(), "PowerPacker data damaged"), nullptr) << error_detail();
  expect_refused(Bytes(1083, 0), UNKNOWN);
}

// A cell of the given effect in row 0 of channel 0, with a note when asked: the row it becomes,
// and the report line of anything dropped.
TEST_F(ModLoad, EffectsMapOntoTheEffectNumbers) {
  struct Case {
    const char* cell;
    Bytes row;  // opcode = effect number + 3
    const char* note = nullptr;
    const char* signature = "M.K.";
  };
  const uint8_t N = OPCODE_NOTE, I = OPCODE_INSTRUMENT;
  const Case cases[] = {
      {"--- 00 037", {3, 0x37}},
      {"--- 00 000", {}},
      {"--- 00 105", {4, 0x05}},
      {"--- 00 100", {}},  // ProTracker has no memory for 1xx and 2xx: 00 does nothing
      {"--- 00 205", {5, 0x05}},
      {"--- 00 200", {}},
      {"--- 00 310", {6, 0x10}},
      {"--- 00 300", {6, 0x00}},  // 3xx remembers, as effect 3 does
      {"--- 00 437", {7, 0x37}},
      {"--- 00 534", {8, 0x30}},  // x wins over y
      {"--- 00 503", {8, 0x03}},
      {"--- 00 500", {8, 0x00}},
      {"--- 00 604", {9, 0x04}},
      {"--- 00 737", {10, 0x37}},
      {"--- 00 910", {12, 0x10}},
      {"--- 00 900", {12, 0x00}},
      {"--- 00 A23", {13, 0x20}},
      {"--- 00 A03", {13, 0x03}},
      {"--- 00 A00", {}},
      {"--- 00 B05", {14, 0x05}},
      {"--- 00 C40", {15, 0x40}},
      {"--- 00 D32", {16, 0x32}},
      {"--- 00 D63", {16, 0x63}},
      {"--- 00 D64", {16, 0x00}},  // row 64 and beyond: row 0
      {"--- 00 D70", {16, 0x00}},
      {"--- 00 D32", {16, 0x00}, nullptr, "N.T."},  // NoiseTracker ignores the parameter
      {"--- 00 E01", {}, "effect E0x (Amiga filter) dropped"},
      {"--- 00 E13", {17, 0x13}},
      {"--- 00 E10", {}},
      {"--- 00 E23", {17, 0x23}},
      {"--- 00 E31", {effect_opcode(EFFECT_GLISSANDO), 1}},
      {"--- 00 E45", {17, 0x49}},  // sine... ramp 1, keep phase: bit 2 becomes bit 3
      {"--- 00 E43", {17, 0x42}},  // waveform 3 plays as square
      {"--- 00 E51", {}},  // ProTracker retunes only a note beside it
      {"C-2 01 E51", {N, 48, I, 0, effect_opcode(EFFECT_SET_FINETUNE), 128 + 16}},
      {"C-2 01 E5F", {N, 48, I, 0, effect_opcode(EFFECT_SET_FINETUNE), 128 - 16}},  // finetune -1
      {"--- 00 E62", {17, 0x62}},
      {"--- 00 E75", {17, 0x79}},
      {"--- 00 E84", {17, 0x84}},
      {"--- 00 E93", {17, 0x93}},
      {"--- 00 E90", {}},
      {"--- 00 EA2", {17, 0xA2}},
      {"--- 00 EA0", {}},
      {"--- 00 EB2", {17, 0xB2}},
      {"--- 00 EC3", {17, 0xC3}},
      {"C-2 01 ED2", {N, 48, I, 0, 17, 0xD2}},
      {"--- 00 ED2", {}},  // ProTracker delays notes only
      {"--- 00 EE2", {17, 0xE2}},
      {"--- 00 EF1", {}, "effect EFx (invert loop) dropped"},
      {"--- 00 F1F", {19, 31}},
      {"--- 00 F20", {25, 32}},
      {"--- 00 FFF", {25, 255}},
      {"--- 00 F00", {}, "effect F00 (stop) dropped"},
      {"--- 00 F40", {19, 0x40}, nullptr, "N.T."},  // vertical-blank timing: always the speed
      {"--- 00 F40", {19, 31}, nullptr, "FLT4"},
      {"--- 00 E13", {}, "effect Exy (Startrekker macro) dropped", "FLT4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " " + c.cell);
    ModSong song = small_song(c.signature);
    song.cell(0, 0, 0, c.cell);
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_content(*m, 0, 0, 0), c.row);
    if (c.note) {
      EXPECT_EQ(noted(c.note), 1u) << report_text();
    } else {
      EXPECT_EQ(load_report().entry_count, 0) << report_text();
    }
  }
}

TEST_F(ModLoad, CellHoldsPeriodSampleAndEffect) {
  ModSong song = small_song();
  song.at(0, 0, 0) = ModCell{428, 17, 0xC, 0x05};  // the bytes 11 AC 1C 05
  const Bytes file = mod_write(song);
  EXPECT_EQ(Bytes(file.begin() + 1084, file.begin() + 1088), (Bytes{0x11, 0xAC, 0x1C, 0x05}));
  Module* m = load(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(row_content(*m, 0, 0, 0), (Bytes{OPCODE_NOTE, 48, OPCODE_INSTRUMENT, 16, 15, 0x05}));
}

TEST_F(ModLoad, PeriodsBecomeTheNearestNote) {
  struct Case {
    uint16_t period;
    uint8_t note;
  };
  const Case cases[] = {{1712, 24}, {856, 36}, {428, 48}, {113, 71}, {57, 83},
                        {430, 48}, {417, 48}, {416, 48}, {415, 49},  // between C-2 (428) and C#2 (404)
                        {3000, 24}, {20, 83}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    ModSong song = small_song();
    song.at(0, 0, 0).period = c.period;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_content(*m, 0, 0, 0), (Bytes{OPCODE_NOTE, c.note}));
  }
  EXPECT_EQ(noted("note period 20 beyond C-0..B-4 played as the nearest note"), 1u) << report_text();
}

// 8xx as openmpt123 plays it: ProTracker files use small ones as sync marks; files of fewer than 8
// channels whose 8xx all lie in 0..8Fh (or are A4h, surround) pan in 7 bits unless every one is
// 80h; NoiseTracker files and the rest pan 0..FFh.
TEST_F(ModLoad, PanningEffectsAreReadAsTheFileMeansThem) {
  constexpr int SURROUND_ON = -2;
  struct Case {
    const char* what;
    const char* signature;
    uint8_t channels;
    std::vector<uint8_t> params;
    std::vector<int> written;  // the parameter of effect 8, -1 when dropped, SURROUND_ON for surround
    bool coarse_kept;          // E8x beside them
    const char* note;
  };
  const Case cases[] = {
      {"sync marks", "M.K.", 4, {0x00, 0x10, 0x28}, {-1, -1, -1}, false, "effect 8xx (sync mark) dropped"},
      {"7-bit panning", "6CHN", 6, {0x00, 0x40, 0x80}, {0x00, 0x80, 0xFF}, true,
       "effect 8xx read as 7-bit panning (0..80h) and doubled"},
      {"7-bit with surround", "M.K.", 4, {0x40, 0xA4}, {0x80, SURROUND_ON}, true,
       "effect 8xx read as 7-bit panning (0..80h) and doubled"},
      {"8-bit panning", "M.K.", 4, {0x30, 0xC0}, {0x30, 0xC0}, true, nullptr},
      {"80h alone is the centre", "TDZ1", 1, {0x80, 0x80}, {0x80, 0x80}, true, nullptr},
      {"8 channels pan in 8 bits", "8CHN", 8, {0x00, 0x40, 0x80}, {0x00, 0x40, 0x80}, true, nullptr},
      {"NoiseTracker pans in 8 bits", "N.T.", 4, {0x10, 0x40}, {0x10, 0x40}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModSong song = small_song(c.signature, c.channels);
    for (size_t i = 0; i < c.params.size(); ++i) song.at(0, static_cast<uint8_t>(i), 0) = {0, 0, 8, c.params[i]};
    song.cell(0, 10, c.channels - 1, "--- 00 E84");
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    for (size_t i = 0; i < c.params.size(); ++i) {
      const Bytes expected = c.written[i] == SURROUND_ON ? Bytes{effect_opcode(EFFECT_SURROUND), 1}
                             : c.written[i] < 0          ? Bytes{}
                                                         : Bytes{11, static_cast<uint8_t>(c.written[i])};
      EXPECT_EQ(row_content(*m, 0, static_cast<uint16_t>(i), 0), expected) << i;
    }
    EXPECT_EQ(row_content(*m, 0, 10, static_cast<uint8_t>(c.channels - 1)), c.coarse_kept ? (Bytes{17, 0x84}) : Bytes{});
    if (c.note) {
      EXPECT_GE(noted(c.note), 1u) << report_text();
    } else {
      EXPECT_EQ(load_report().entry_count, 0) << report_text();
    }
  }
}

// A tracker keeps a channel's panning until the next panning command; the model's instrument
// number puts it back to the channel's own, so the loader writes the panning in force again after
// each one, into later patterns too (in the order the song first plays them).
TEST_F(ModLoad, PanningLastsPastInstrumentNumbers) {
  ModSong song = small_song();
  song.add_pattern();
  song.add_pattern();
  song.orders = {0, 2, 1};
  song.cell(0, 0, 0, "C-2 01 8C0").cell(0, 1, 0, "D-2 01 000").cell(0, 2, 0, "E-2 00 000");
  song.cell(0, 3, 0, "--- 01 840").cell(0, 4, 0, "F-2 01 000").cell(0, 5, 1, "C-2 01 E83");
  song.cell(1, 0, 0, "C-2 01 000").cell(2, 0, 0, "C-2 01 000").cell(2, 1, 0, "--- 00 830");
  song.cell(2, 3, 1, "C-2 01 000");
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const uint8_t N = OPCODE_NOTE, I = OPCODE_INSTRUMENT;
  EXPECT_EQ(row_content(*m, 0, 1, 0), (Bytes{N, 50, I, 0, 11, 0xC0}));
  EXPECT_EQ(row_content(*m, 0, 2, 0), (Bytes{N, 52}));  // no instrument number: nothing to undo
  EXPECT_EQ(row_content(*m, 0, 3, 0), (Bytes{I, 0, 11, 0x40}));  // its own panning only
  EXPECT_EQ(row_content(*m, 0, 4, 0), (Bytes{N, 53, I, 0, 11, 0x40}));
  EXPECT_EQ(row_content(*m, 2, 0, 0), (Bytes{N, 48, I, 0, 11, 0x40}));  // position 1
  EXPECT_EQ(row_content(*m, 1, 0, 0), (Bytes{N, 48, I, 0, 11, 0x30}));  // position 2, after 830
  EXPECT_EQ(row_content(*m, 2, 3, 1), (Bytes{N, 48, I, 0, 17, 0x83}));  // E8x lasts as well
  EXPECT_EQ(noted("panning of effect 8xx or E8x carried past an instrument number"), 5u) << report_text();
}

// Default: C-2 = 8363 Hz and ProTracker's finetune steps of 1/8 semitone (the PC trackers).
// amiga_pitch: the PAL Amiga's clock, C-2 = 3546895 / 428 Hz (openmpt123).
TEST_F(ModLoad, NotesPlayAtTheirPitch) {
  struct Case {
    const char* note;
    uint8_t finetune;
    double semitones;  // from C-2, finetune included
  };
  const Case cases[] = {{"C-2", 0, 0},       {"C-2", 0x0F, -1 / 8.0}, {"C-2", 0x07, 7 / 8.0},
                        {"C-2", 0x08, -1},   {"C-1", 0, -12},         {"A-1", 0x03, -3 + 3 / 8.0},
                        {"G-2", 0x0C, 7 - 0.5}, {"C-3", 0, 12},       {"B-3", 0x01, 23 + 1 / 8.0}};
  for (bool amiga : {false, true}) {
    loader_state().load_options.amiga_pitch = amiga;
    const double c2 = amiga ? 3546895.0 / 428 : 8363.0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.note) + (amiga ? " amiga" : " pc") + " finetune " + std::to_string(c.finetune));
      ModSong song = small_song();
      song.samples[0].finetune = c.finetune;
      song.cell(0, 0, 0, (std::string(c.note) + " 01 000").c_str());
      Module* m = load(song);
      ASSERT_NE(m, nullptr) << error_state().last_error;
      // small_song is M.K.: ProTracker's, with its sample offsets.
      EXPECT_EQ(m->module_flags, (amiga ? 0 : MODULE_FINETUNE_PERIODS) | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS |
                                     MODULE_PROTRACKER_OFFSETS);
      const double expected = c2 * std::pow(2.0, c.semitones / 12);
      // The model's period tables round to within 0.3 % of the exact pitch.
      EXPECT_NEAR(first_note_frequency(m), expected, expected * 0.003);
    }
  }
}

TEST_F(ModLoad, FinetuneNibbleSetsTheBaseRate) {
  ModSong song = small_song();
  song.samples[0].finetune = 0xFF;  // the upper nibble is ignored: -1
  song.samples.push_back({"", mod_wave(100, 1), 0x07, 64, 0, 1, -1, false});
  song.samples.push_back({"", mod_wave(100, 1), 0x08, 64, 0, 1, -1, false});
  song.cell(0, 0, 0, "C-2 01 000");
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].base_rate, 112);
  EXPECT_EQ(m->instruments[1].samples[0].base_rate, 240);
  EXPECT_EQ(m->instruments[2].samples[0].base_rate, 0);
  EXPECT_EQ(first_note_frequency(m), 14318184u / 1724);  // period 4 x 431: ProTracker's C-2 at -1
  loader_state().load_options.amiga_pitch = true;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].base_rate, 8227);
  EXPECT_EQ(m->instruments[1].samples[0].base_rate, 8716);
  EXPECT_EQ(m->instruments[2].samples[0].base_rate, 7822);
}

TEST_F(ModLoad, SongFieldsAndChannelPans) {
  ModSong song = small_song("6CHN", 6);
  song.title = "caverns boss";
  song.samples[0].name = "bass  ";
  song.samples.push_back({"", {}, 0, 0, 0, 1, -1, false});
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_STREQ(m->title, "caverns boss");
  EXPECT_EQ(m->instrument_count, 31);
  EXPECT_STREQ(m->instruments[0].name, "bass");
  EXPECT_EQ(m->instruments[1].name, nullptr);
  for (uint16_t i = 0; i < m->instrument_count; ++i) {
    EXPECT_EQ(m->instruments[i].sample_count, 1);
    EXPECT_EQ(m->instruments[i].volume_env.flags, 0);
  }
  EXPECT_EQ(m->instruments[1].samples[0].length, 0u);
  EXPECT_EQ(m->initial_speed, 6);
  EXPECT_EQ(m->initial_tempo, 125);
  // Left, right, right, left: the card's pan positions 2 and 13 of 16.
  const uint8_t pans[] = {32, 223, 223, 32, 32, 223};
  EXPECT_EQ(Bytes(m->channel_pan, m->channel_pan + 6), Bytes(pans, pans + 6));
  loader_state().load_options.stereo_percent = 50;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_pan[0], 80);
  EXPECT_EQ(m->channel_pan[1], 175);
}

// Sample records as real files have them: loops in words, bytes or past the end, lengths past the
// end of the file, volumes above 64, ADPCM data.
TEST_F(ModLoad, SampleRecordsAreReadAndMended) {
  struct Case {
    const char* what;
    uint32_t data_bytes;
    int32_t length_words;  // -1: the data's
    uint16_t loop_start, loop_length;
    uint32_t length, loop_start_bytes, loop_end;  // loop_end 0: no loop
    const char* note;
  };
  const Case cases[] = {
      {"loop of one word is none", 200, -1, 10, 1, 200, 0, 0, nullptr},
      {"loop of two words", 200, -1, 10, 2, 24, 20, 24, nullptr},  // nothing after the loop is heard
      {"loop start in bytes", 240, -1, 100, 50, 200, 100, 200, "sample 1 loop start read in bytes"},
      {"loop past a short sample", 120, -1, 100, 50, 120, 0, 0, "sample 1 loop dropped: nothing of it lies in the sample"},
      {"loop end cut to the sample's", 200, -1, 95, 60, 200, 190, 200, "sample 1 loop end past the sample's end: cut to its end"},
      {"one word holds no sound", 2, -1, 0, 1, 0, 0, 0, nullptr},
      {"cut by the end of the file", 300, 650, 0, 1, 300, 0, 0, "sample 1 cut short by the end of the file: 300 bytes of 1300 kept"},
      {"cut inside its loop", 300, 650, 100, 200, 300, 200, 300, "sample 1 cut short by the end of the file: 300 bytes of 600 kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModSong song = small_song();
    song.samples[0] = {"s", mod_wave(c.data_bytes, 5), 0, 64, c.loop_start, c.loop_length, c.length_words, false};
    song.cell(0, 0, 0, "C-2 01 000");
    recording = test_support::RecordingDriver{};
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    const Sample& s = m->instruments[0].samples[0];
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ((s.flags & SAMPLE_LOOP) != 0, c.loop_end != 0);
    if (c.loop_end) {
      EXPECT_EQ(s.loop_start, c.loop_start_bytes);
      EXPECT_EQ(s.loop_end, c.loop_end);
    }
    if (c.note) {
      EXPECT_EQ(noted(c.note), 1u) << report_text();
    } else {
      EXPECT_EQ(load_report().entry_count, 0) << report_text();
    }
    if (c.length) {
      ASSERT_EQ(recording.loads.size(), 1u);
      const std::vector<int8_t> wave = mod_wave(c.data_bytes, 5);
      EXPECT_EQ(recording.loads[0].data, Bytes(wave.begin(), wave.begin() + c.length));
    }
  }
}

TEST_F(ModLoad, SamplesFollowEachOtherAndVolumesStopAt64) {
  ModSong song = small_song();
  song.samples = {{"a", mod_wave(2, 1), 0, 64, 0, 1, -1, false},  // one word: no sound, but stored
                  {"b", mod_wave(300, 3), 0, 70, 0, 1, -1, false},
                  {"c", {}, 0, 64, 0, 1, -1, false},
                  {"d", mod_wave(500, 11), 0, 20, 0, 1, -1, false}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].length, 0u);
  EXPECT_EQ(m->instruments[1].samples[0].volume, 64);
  EXPECT_EQ(noted("sample 2 volume 70 cut to 64"), 1u) << report_text();
  ASSERT_EQ(recording.loads.size(), 2u);
  EXPECT_EQ(recording.loads[0].file_position, 1084 + 1024 + 2);
  EXPECT_EQ(recording.loads[1].file_position, 1084 + 1024 + 2 + 300);
  const std::vector<int8_t> d = mod_wave(500, 11);
  EXPECT_EQ(recording.loads[1].data, Bytes(d.begin(), d.end()));
}

// ModPlug packs samples as "ADPCM", 16 deltas, then nibbles; the next sample follows the nibbles.
TEST_F(ModLoad, AdpcmSamplesAreDecoded) {
  ModSong song = small_song();
  const std::vector<int8_t> wave = mod_wave(1001, 3);
  song.samples = {{"packed", wave, 0, 64, 0, 1, -1, true}, {"plain", mod_wave(64, 9), 0, 64, 0, 1, -1, false}};
  std::vector<int8_t> decoded;
  std::vector<int8_t> padded = wave;
  padded.push_back(0);  // a whole number of words
  test_support::adpcm_pack(padded, &decoded);
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_EQ(s.length, 1002u);
  EXPECT_TRUE(s.flags & SAMPLE_ADPCM4);
  ASSERT_EQ(recording.loads.size(), 2u);
  EXPECT_EQ(recording.loads[0].data, Bytes(decoded.begin(), decoded.end()));
  EXPECT_EQ(recording.loads[0].file_position, 1084 + 1024 + 5);
  const std::vector<int8_t> plain = mod_wave(64, 9);
  EXPECT_EQ(recording.loads[1].data, Bytes(plain.begin(), plain.end()));
  EXPECT_EQ(recording.loads[1].file_position, 1084 + 1024 + 5 + 16 + 501);
}

TEST_F(ModLoad, PatternCountFollowsTheOrdersAndTheFile) {
  // ProTracker stores max(all 128 entries) + 1 patterns: the 2 in slot 5 counts.
  ModSong song = small_song();
  song.samples[0] = {"", mod_wave(100, 3), 0, 64, 0, 1, -1, false};
  song.orders = {0, 1, 0, 0, 0, 2};
  song.song_length = 2;
  song.add_pattern();
  song.add_pattern();
  song.cell(1, 0, 0, "C-2 01 000").cell(2, 0, 0, "D-2 01 000");
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_count, 2);
  EXPECT_EQ(recording.loads[0].file_position, 1084 + 3 * 1024);
  EXPECT_EQ(load_report().entry_count, 0) << report_text();

  // A writer that stored only the patterns the song plays: the file holds two patterns and the sample.
  song.patterns.pop_back();
  song.orders[5] = 9;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(recording.loads.back().file_position, 1084 + 2 * 1024);
  EXPECT_EQ(noted("patterns counted from the orders the song plays: 2 stored, not 10"), 1u) << report_text();

  // An order entry of 128 or more names no pattern: an empty one plays there.
  song.orders = {0, 200, 1};
  song.song_length = 3;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->pattern_count, 3);
  EXPECT_EQ(m->order_list[1], 2);
  EXPECT_EQ(row_content(*m, 2, 0, 0), Bytes{});
  EXPECT_NE(m->pattern_tracks[2 * 4], m->pattern_tracks[0]);
  EXPECT_EQ(noted("order entries naming a pattern the file lacks play an empty pattern"), 1u)
      << report_text();
}

// Startrekker's FLT8 stores each pattern as two 4-channel halves; its order entries are even.
TEST_F(ModLoad, Flt8JoinsStoredHalves) {
  ModSong song = small_song("FLT8", 4);
  for (int i = 1; i < 4; ++i) song.add_pattern();
  const char* notes[] = {"C-1 01 000", "D-1 01 000", "E-1 01 000", "F-1 01 000"};
  for (uint16_t p = 0; p < 4; ++p) song.cell(p, 0, 0, notes[p]);
  song.orders = {0, 2};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_count, 8);
  EXPECT_EQ(m->pattern_count, 2);
  EXPECT_EQ(m->order_list[0], 0);
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(row_content(*m, 0, 0, 0), (Bytes{OPCODE_NOTE, 36, OPCODE_INSTRUMENT, 0}));
  EXPECT_EQ(row_content(*m, 0, 0, 4), (Bytes{OPCODE_NOTE, 38, OPCODE_INSTRUMENT, 0}));
  EXPECT_EQ(row_content(*m, 1, 0, 0), (Bytes{OPCODE_NOTE, 40, OPCODE_INSTRUMENT, 0}));
  EXPECT_EQ(row_content(*m, 1, 0, 4), (Bytes{OPCODE_NOTE, 41, OPCODE_INSTRUMENT, 0}));
  EXPECT_EQ(recording.loads[0].file_position, 1084 + 4 * 1024);
}

// A restart position r > 0 becomes a jump to r on the last row of a private copy of the last
// position's pattern; 127 (ProTracker), r >= song length and 78h in 4-channel files mean none.
TEST_F(ModLoad, RestartPositionBecomesAJumpAtTheEnd) {
  struct Case {
    const char* signature;
    uint8_t channels;
    uint8_t orders;
    uint8_t restart;
    bool jumps;
  };
  const Case cases[] = {{"M.K.", 4, 3, 1, true},     {"M.K.", 4, 3, 127, false}, {"M.K.", 4, 3, 3, false},
                        {"M.K.", 4, 121, 0x78, false}, {"8CHN", 8, 121, 0x78, true}, {"N.T.", 4, 3, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signature) + " restart " + std::to_string(c.restart));
    ModSong song = small_song(c.signature, c.channels);
    song.add_pattern();
    song.cell(1, 63, 0, "C-2 01 C20").cell(1, 63, 1, "--- 00 D00");
    song.orders.assign(c.orders, 0);
    song.orders.back() = 1;
    song.restart = c.restart;
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    const uint16_t last = m->order_list[c.orders - 1];
    EXPECT_EQ(m->pattern_count, c.jumps ? 3 : 2);
    if (!c.jumps) {
      EXPECT_EQ(last, 1);
      continue;
    }
    EXPECT_EQ(last, 2);
    EXPECT_EQ(m->order_list[0], 0);
    // the jump comes before the row's own effects, so that a break of the file's own still counts
    EXPECT_EQ(row_content(*m, 2, 63, 0), (Bytes{OPCODE_NOTE, 48, OPCODE_INSTRUMENT, 0, 14, c.restart, 15, 0x20}));
    EXPECT_EQ(row_content(*m, 1, 63, 0), (Bytes{OPCODE_NOTE, 48, OPCODE_INSTRUMENT, 0, 15, 0x20}));
    for (uint8_t ch = 1; ch < c.channels; ++ch) {
      EXPECT_EQ(m->pattern_tracks[2 * c.channels + ch], m->pattern_tracks[1 * c.channels + ch]) << int(ch);
    }
  }
}

// 15-sample Soundtracker files have no signature: plausible ones load, asked after every other loader.
TEST_F(ModLoad, SoundtrackerFilesAreRecognisedByPlausibility) {
  ModSong song = small_song("");
  song.samples[0].loop_start = 100;  // bytes in Soundtracker files
  song.samples[0].loop_length = 200;
  song.restart = 0x78;
  song.cell(0, 0, 0, "C-2 01 000").cell(0, 1, 0, "--- 00 F13").cell(0, 2, 0, "--- 00 CC0").cell(0, 3, 0, "--- 00 037");
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_STREQ(load_report().loader_name, "Soundtracker");
  EXPECT_STREQ(m->format_name, "Soundtracker");
  EXPECT_EQ(m->channel_count, 4);
  EXPECT_EQ(m->instrument_count, 15);
  EXPECT_EQ(m->initial_tempo, 125);
  EXPECT_EQ(m->instruments[0].samples[0].loop_start, 100u);
  EXPECT_EQ(m->instruments[0].samples[0].loop_end, 500u);
  EXPECT_EQ(row_content(*m, 0, 1, 0), (Bytes{19, 3}));     // Fxx: the low nibble, the speed
  EXPECT_EQ(row_content(*m, 0, 2, 0), (Bytes{15, 0x40}));  // Cxx: 7 bits
  EXPECT_EQ(row_content(*m, 0, 3, 0), (Bytes{3, 0x37}));
  EXPECT_EQ(recording.loads[0].file_position, 600 + 1024);

  song.restart = 0x80;  // a CIA tempo: 709379 x 125 / 50 / (112 x 122) = 129.8 BPM
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->initial_tempo, 130);

  struct Broken {
    const char* what;
    void (*change)(ModSong&);
  };
  const Broken broken[] = {
      {"a finetune", [](ModSong& s) { s.samples[0].finetune = 1; }},
      {"a volume above 64", [](ModSong& s) { s.samples[0].volume = 65; }},
      {"no sample data", [](ModSong& s) { s.samples[0].data.clear(); }},
      {"nothing audible", [](ModSong& s) { s.samples[0].volume = 0; }},
      {"an order past 63", [](ModSong& s) { s.orders = {64}; }},
      {"song length 0", [](ModSong& s) { s.song_length = 0; }},
      {"tempo byte above 220", [](ModSong& s) { s.restart = 221; }},
      {"a period off the table", [](ModSong& s) { s.at(0, 9, 2).period = 300; }},
      {"a sample number past 15", [](ModSong& s) { s.at(0, 9, 2).sample = 16; }},
      {"a garbled title", [](ModSong& s) { s.title = std::string(20, '\x01'); s.samples[0].name = std::string(22, '\x02');
                                          s.samples.push_back({std::string(22, '\x03'), {}, 0, 0, 0, 1, -1, false}); }},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.what);
    ModSong changed = song;
    b.change(changed);
    expect_refused(mod_write(changed), UNKNOWN);
  }
  // The patterns the orders name must be there.
  Bytes cut = mod_write(song);
  cut.resize(600 + 1023);
  expect_refused(cut, UNKNOWN);
}

TEST_F(ModLoad, UltimateSoundtrackerEffectsAreToldApart) {
  ModSong song = small_song("");
  song.cell(0, 0, 0, "C-2 01 137").cell(0, 1, 0, "--- 00 203").cell(0, 2, 0, "--- 00 230");
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_STREQ(m->format_name, "Ultimate Soundtracker");
  EXPECT_EQ(row_content(*m, 0, 0, 0), (Bytes{OPCODE_NOTE, 48, OPCODE_INSTRUMENT, 0, 3, 0x37}));  // arpeggio
  EXPECT_EQ(row_content(*m, 0, 1, 0), (Bytes{4, 3}));  // pitch bend up y
  EXPECT_EQ(row_content(*m, 0, 2, 0), (Bytes{5, 3}));  // down x when y is 0
  song.cell(0, 3, 0, "--- 00 C20");  // an effect Ultimate Soundtracker did not have: later numbering
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_STREQ(m->format_name, "Soundtracker");
  EXPECT_EQ(row_content(*m, 0, 0, 0), (Bytes{OPCODE_NOTE, 48, OPCODE_INSTRUMENT, 0, 4, 0x37}));
}

TEST_F(ModLoad, RefusalsLeaveNothingBehind) {
  ModSong song = small_song();
  song.samples.push_back({"b", mod_wave(300, 3), 0, 64, 0, 1, -1, false});
  song.cell(0, 0, 0, "C-2 01 000");
  ModSong no_orders = song;
  no_orders.song_length = 0;
  expect_refused(mod_write(no_orders), HEADER);
  ModSong missing_pattern = song;  // and too little data after it for a second one
  missing_pattern.samples = {{"a", mod_wave(100, 3), 0, 64, 0, 1, -1, false}};
  missing_pattern.orders = {0, 1};
  expect_refused(mod_write(missing_pattern), PATTERN);
  recording.refuse_load = 1;  // the driver takes the first sample, not the second
  expect_refused(mod_write(song), test_support::RECORDING_REFUSAL_TEXT);
  EXPECT_EQ(recording.loads.size(), 1u);
}

TEST_F(ModLoad, SongLengthAbove128IsCut) {
  ModSong song = small_song();
  song.song_length = 200;
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->order_count, 128);
  EXPECT_EQ(noted("song length 200 cut to 128"), 1u) << report_text();
}

// Cut anywhere: before the signature nobody knows the file; inside the patterns it is refused
// (neither openmpt123 nor xmp plays it whole); inside the samples it plays with what is there.
TEST_F(ModLoad, EveryTruncationIsRefusedOrMended) {
  ModSong song = small_song();
  song.samples = {{"a", mod_wave(120, 3), 0, 64, 10, 20, -1, false}, {"b", mod_wave(90, 5), 0, 64, 0, 1, -1, false}};
  song.cell(0, 0, 0, "C-2 01 000").cell(0, 1, 1, "D-2 02 A01");
  const Bytes file = mod_write(song);
  const size_t samples_at = 1084 + 1024;
  for (size_t size = 0; size < file.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    recording = test_support::RecordingDriver{};
    Module* m = load_bytes(cut);
    if (size < 1084) {
      ASSERT_EQ(m, nullptr);
      ASSERT_STREQ(error_state().last_error, UNKNOWN);
    } else if (size < samples_at) {
      ASSERT_EQ(m, nullptr);
      ASSERT_STREQ(error_state().last_error, PATTERN);
    } else {
      ASSERT_NE(m, nullptr) << error_state().last_error;
      for (const test_support::SampleLoad& l : recording.loads) {
        ASSERT_LE(static_cast<size_t>(l.file_position) + l.data.size(), size);  // nothing read past the end
      }
      const Sample& a = m->instruments[0].samples[0];
      if (a.flags & SAMPLE_LOOP) {
        ASSERT_LE(a.loop_end, a.length);
      }
      ASSERT_GE(noted("sample 2 cut short by the end of the file: " + std::to_string(size - samples_at > 120
                                                                                           ? size - samples_at - 120
                                                                                           : 0) +
                      " bytes of 90 kept"),
                1u)
          << report_text();
    }
    module_free(m);
    ASSERT_EQ(blocks_leaked(), 0u);
    ASSERT_EQ(samples_still_loaded(), 0);
  }
}

TEST_F(ModLoad, AllocationFailuresLeaveNothingBehind) {
  ModSong song = small_song();
  song.title = "alloc";
  song.restart = 0;
  song.orders = {0, 250};
  song.cell(0, 0, 0, "C-2 01 000");
  const test_support::AllocationSweep sweep = test_support::sweep_allocation_failures(mod_write(song));
  // the builder, 31 records, 12 tracks, the texts, the arrays and the record: each failed once
  EXPECT_GT(sweep.refused, 40u);
}

// The tick trace of a MOD and of its UNI conversion are the same, ADPCM sample included.
// ProTracker's moving sample start and its carry of late delayed notes are ProTracker's files'
// (M.K., M!K!); a UNI file cannot hold them, and the converter counts the rows where they are lost.
TEST_F(ModLoad, ProTrackerFilesKeepProTrackersSampleOffsetsAndLateDelays) {
  for (const char* signature : {"M.K.", "M!K!", "M&K!", "4CHN", "FLT4"}) {
    ModSong song = small_song(signature);
    song.cell(0, 0, 0, "C-2 01 904").cell(0, 4, 0, "--- 00 900").cell(0, 6, 1, "D-2 01 ED3");
    const Bytes file = mod_write(song);
    Module* m = load_bytes(file);
    ASSERT_NE(m, nullptr) << signature << ": " << error_state().last_error;
    const bool protracker = std::string(signature) == "M.K." || std::string(signature) == "M!K!";
    EXPECT_EQ((m->module_flags & MODULE_PROTRACKER_OFFSETS) != 0, protracker) << signature;
    EXPECT_EQ(m->late_delays_carry != 0, protracker) << signature;
    module_free(m);

    const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
    std::vector<uint8_t> image;
    ASSERT_TRUE(uni_convert_handle(h, &image)) << error_state().last_error;
    file_close(h);
    EXPECT_EQ(noted("a sample offset starts only the note beside it: a UNI file cannot hold ProTracker's moving start"),
              protracker ? 2u : 0u)
        << signature << "\n" << report_text();
    EXPECT_EQ(noted("a note delayed past its row never sounds: a UNI file cannot hold ProTracker's carry to the next row"),
              protracker ? 1u : 0u)
        << signature;
  }
}

TEST_F(ModLoad, ConvertedSongPlaysTheSame) {
  ModSong song = small_song("6CHN", 6);
  song.samples.push_back({"packed", mod_wave(3000, 13), 0x05, 50, 200, 600, -1, true});
  song.add_pattern();
  song.orders = {0, 1, 0};
  song.restart = 1;
  const char* cells[] = {"C-2 01 000", "E-2 02 A02", "G-2 01 447", "C-3 02 E93", "--- 00 F03", "A-1 01 310"};
  for (uint8_t c = 0; c < 6; ++c) {
    song.cell(0, static_cast<uint8_t>(c * 3), c, cells[c]);
    song.cell(1, static_cast<uint8_t>(c * 5), static_cast<uint8_t>(5 - c), cells[c]);
  }
  song.cell(1, 40, 2, "--- 00 D10");
  const Bytes file = mod_write(song);

  // Both load into a fresh driver, so that their samples get the same handles.
  Module* original = load_bytes(file);
  ASSERT_NE(original, nullptr) << error_state().last_error;
  player_state() = PlayerState{};
  player_start(original);
  const TickTrace expected = tick_trace_run(600);
  const std::vector<test_support::SampleLoad> expected_loads = recording.loads;
  module_free(original);

  const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
  std::vector<uint8_t> image;
  ASSERT_TRUE(uni_convert_handle(h, &image)) << error_state().last_error;
  file_close(h);
  test_support::install_recording_driver();
  Module* converted = load(image);
  ASSERT_NE(converted, nullptr) << error_state().last_error;
  EXPECT_STREQ(converted->format_name, "FastTracker 6CHN");
  player_state() = PlayerState{};
  player_start(converted);
  const TickTrace got = tick_trace_run(600);
  ASSERT_EQ(got.entries.size(), expected.entries.size());
  EXPECT_EQ(tick_trace_csv(got), tick_trace_csv(expected));
  // the data as the driver receives it is the same too, the ADPCM sample's decoded
  ASSERT_EQ(recording.loads.size(), expected_loads.size());
  for (size_t i = 0; i < expected_loads.size(); ++i) EXPECT_EQ(recording.loads[i].data, expected_loads[i].data) << i;
  EXPECT_EQ(recording.loads[1].flags & SAMPLE_ADPCM4, 0);
}

// Song lengths against what openmpt123 --info (libopenmpt 0.6) reported for these very files. The
// dry run counts two start-up ticks and the tick that finds the end: 60 ms at 125 BPM, inside the
// 0.1 s allowed.
TEST_F(ModLoad, DurationsAgreeWithOpenmpt123) {
  struct Case {
    const char* what;
    void (*build)(ModSong&);
    double openmpt_seconds;
  };
  const Case cases[] = {
      {"one pattern at speed 6", [](ModSong&) {}, 7.680},
      {"speed and tempo changes",
       [](ModSong& s) {
         s.add_pattern();
         s.orders = {0, 1};
         s.cell(0, 0, 0, "C-2 01 F03").cell(0, 16, 1, "--- 00 F96").cell(1, 32, 2, "--- 00 F0A");
       },
       10.293},
      // The 9xx makes it a ProTracker song for openmpt123 too: in an M.K. file with NoiseTracker's
      // effects only it breaks to row 0 whatever Dxx says (xmp does not, nor do we).
      {"breaks and jumps",
       [](ModSong& s) {
         s.add_pattern();
         s.add_pattern();
         s.orders = {0, 1, 2};
         s.cell(0, 0, 0, "C-2 01 901").cell(0, 16, 0, "--- 00 D08").cell(1, 40, 3, "--- 00 B02");
         s.cell(2, 10, 1, "--- 00 D00");
       },
       7.320},
      {"pattern delay and pattern loop",
       [](ModSong& s) { s.cell(0, 2, 0, "--- 00 EE3").cell(0, 4, 1, "--- 00 E60").cell(0, 8, 1, "--- 00 E62"); },
       9.239},
      {"restart position", [](ModSong& s) {
         s.add_pattern();
         s.add_pattern();
         s.orders = {0, 1, 2};
         s.restart = 1;
         s.cell(2, 0, 0, "--- 00 F04");
       },
       20.479},
      {"Soundtracker tempo byte 80h", [](ModSong& s) {
         s.signature = "";
         s.restart = 0x80;
         s.cell(0, 0, 0, "C-2 01 000");
       },
       7.391},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModSong song = small_song();
    c.build(song);
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    player_state() = PlayerState{};
    const DryRun run = song_dry_run(m, 600ull * 1193181);
    EXPECT_NE(run.end, SongEnd::CAPPED);
    EXPECT_NEAR(static_cast<double>(run.pit_ticks) / 1193181, c.openmpt_seconds, 0.1);
  }
}

// ---- SoundTracker 2.6 and IceTracker: patterns made of tracks ----

// Three tracks (a note on row 0 of each, of C-2, E-2, G-2) and two order positions that share them.
ModSong three_tracks() {
  ModSong tracks;
  tracks.title = "tracked";
  tracks.channels = 1;
  tracks.samples = {{"lead", mod_wave(1000, 7), 0, 48, 100, 200, -1, false}};
  const char* notes[] = {"C-2 01 000", "E-2 01 000", "G-2 01 000"};
  for (uint16_t t = 0; t < 3; ++t) {
    tracks.add_pattern();
    tracks.cell(t, 0, 0, notes[t]);
  }
  return tracks;
}

TEST_F(ModLoad, SoundTrackerTwoSixBuildsEachPositionFromItsTracks) {
  const std::vector<test_support::IcePosition> positions = {{0, 1, 2, 0}, {2, 2, 1, 0}};
  for (const char* signature : {"MTN\0", "IT10"}) {
    SCOPED_TRACE(signature);
    test_support::install_recording_driver();
    Module* m = load(test_support::ice_write(three_tracks(), positions, signature));
    ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
    EXPECT_EQ(std::string(load_report().loader_name), "ICE");
    EXPECT_EQ(std::string(m->format_name), signature[0] == 'M' ? "SoundTracker 2.6 MTN" : "IceTracker IT10");
    EXPECT_EQ(m->channel_count, 4);
    ASSERT_EQ(m->order_count, 2);
    EXPECT_EQ(m->order_list[0], 0);
    EXPECT_EQ(m->order_list[1], 1);
    const uint8_t note_of_track[3] = {48, 52, 55};  // C-2, E-2, G-2
    for (uint16_t p = 0; p < 2; ++p) {
      for (uint8_t c = 0; c < 4; ++c) {
        const Bytes expected = {OPCODE_NOTE, note_of_track[positions[p][c]], OPCODE_INSTRUMENT, 0};
        EXPECT_EQ(row_content(*m, p, 0, c), expected) << "position " << p << " channel " << c;
      }
    }
    // The sample data follows the three tracks.
    ASSERT_EQ(recording.loads.size(), 1u);
    EXPECT_EQ(recording.loads[0].file_position, 1468 + 3 * 256);
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
  }
}

// Row by row in channel 0 of a pattern: SoundTracker 2.6 has no effects 5..9, its Exy is the
// filter, and an Fxy of two digits alternates the speeds x and y until the next speed command.
TEST_F(ModLoad, SoundTrackerTwoSixEffects) {
  ModSong tracks = three_tracks();
  tracks.cell(0, 1, 0, "--- 00 512").cell(0, 2, 0, "--- 00 907").cell(0, 3, 0, "--- 00 E01");
  tracks.cell(0, 4, 0, "--- 00 F36");
  tracks.cell(1, 8, 0, "--- 00 F60");  // another channel's speed ends the alternation
  tracks.cell(0, 10, 0, "--- 00 F06").cell(0, 11, 0, "--- 00 F44").cell(0, 12, 0, "--- 00 A02");
  Module* m = load(test_support::ice_write(tracks, {{0, 1, 2, 2}}, "MTN\0"));
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  const uint8_t SPEED = effect_opcode(EFFECT_SET_SPEED);
  const Bytes rows[] = {
      {},            // 1: 5xy dropped
      {},            // 2: 9xx dropped
      {},            // 3: Exy dropped
      {SPEED, 3},    // 4: F36 sets 3 ...
      {SPEED, 6},    // 5: ... then 6, 3, 6 on the rows after it
      {SPEED, 3},    // 6
      {SPEED, 6},    // 7
      {},            // 8: channel 1's F60 (speed 6) ends it
      {},            // 9
      {SPEED, 6},    // 10: F06 is speed 6
      {SPEED, 4},    // 11: F44 is speed 4, no alternation
      {13, 0x02},    // 12: Axy as in MOD
  };
  for (uint8_t r = 1; r <= 12; ++r) {
    const Bytes& expected = rows[r - 1];
    const Bytes got = row_content(*m, 0, r, 0);
    EXPECT_EQ(got, expected) << "row " << static_cast<int>(r);
  }
  EXPECT_EQ(row_content(*m, 0, 8, 1), (Bytes{SPEED, 6}));
  EXPECT_EQ(noted("effect 5xy dropped: SoundTracker 2.6 has none"), 1u) << report_text();
  EXPECT_EQ(noted("effect 9xy dropped: SoundTracker 2.6 has none"), 1u);
  EXPECT_EQ(noted("effect Exy (Amiga filter) dropped"), 1u);
}

// Short of memory at any allocation it refuses cleanly; converted to UNI it plays the same.
TEST_F(ModLoad, SoundTrackerTwoSixUnderMemoryFailuresAndConverted) {
  ModSong tracks = three_tracks();
  tracks.cell(0, 4, 0, "--- 00 F36").cell(1, 2, 0, "--- 00 A02").cell(2, 9, 0, "C-3 01 E01");
  const Bytes file = test_support::ice_write(tracks, {{0, 1, 2, 0}, {2, 2, 1, 0}}, "IT10");
  EXPECT_GT(test_support::sweep_allocation_failures(file).refused, 0u);
  test_support::expect_converted_plays_the_same(file, 300);
}

TEST_F(ModLoad, SoundTrackerTwoSixRefusals) {
  expect_refused(test_support::ice_write(three_tracks(), {{0, 1, 3, 0}}, "MTN\0"), HEADER);
  EXPECT_STREQ(error_detail(), "order position 0 channel 3 plays track 3 of 3");
  expect_refused(test_support::ice_write(three_tracks(), {}, "IT10"), HEADER);
  EXPECT_STREQ(error_detail(), "song length 0 (at least 1 position)");
  // Tracks the file lacks: the header promises eight.
  Bytes cut = test_support::ice_write(three_tracks(), {{0, 1, 7, 0}}, "MTN\0", 8);
  expect_refused(cut, PATTERN);
  const uint32_t loaded = test_support::sweep_truncations(test_support::ice_write(three_tracks(), {{0, 1, 2, 0}}, "IT10"));
  EXPECT_GT(loaded, 0u);  // cut in the samples, it loads what is there
}

}  // namespace
