/*
 * Checks the UNI loader by building song images, loading them through the common pipeline and
 * inspecting the module, the load report and what a recording driver received. smallest_file
 * writes a minimal song byte by byte, mainly for malformed input, while RichSong goes through
 * SongBuilder and uni_encode to cover the format broadly. Outcomes fall into three groups: loaded
 * as stored, loaded with mends listed in the report, or refused with a particular error text. Leak
 * checks count memory blocks and driver samples, so a loaded module has to be freed before them.
 * The recording, the last error and the report are global and carry over between loads.
 */
#include "loader/uni_loader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/error.h"
#include "frontend/run_program.h"
#include "loader/load_report.h"
#include "loader/song_builder.h"
#include "loader/track.h"
#include "loader/uni_format.h"
#include "loader/uni_writer.h"
#include "support/hostile_songs.h"
#include "support/load_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::load_bytes;
using test_support::recording;
using test_support::samples_still_loaded;

// The text tells which stage refused the file, and it is compared exactly. A count or text length
// that cannot fit is a header error, even when the items it counts are patterns or tracks.
constexpr const char* HEADER = "Error loading header";
constexpr const char* PATTERN = "Error loading pattern";
constexpr const char* TRACK = "Error loading track";

// Appends the low byte first, as the format stores its numbers: 0x1234 becomes 34 12.
void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The smallest song: 1 channel, 1 position, 1 pattern of 64 rows, 1 track, no instruments, no texts.
// The track defaults to 64 empty rows.
Bytes smallest_file(const Bytes& track = {0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0xE1, 0x00}) {
  // With the default track the sizes add up to 325 bytes: 304 up to the first text, 6 for three
  // absent texts, 2 for the row count, 2 for the track number, 2 for the track length and 9 for
  // the track. Tests that edit the result by offset rely on this layout.
  Bytes b = {'U', 'N', '0', '4'};
  // The zero fill gives the header fields not set below the value 0. The instrument count is one
  // of them, so no instrument records stand between the texts and the pattern table.
  b.resize(uni::FIRST_TEXT_OFFSET, 0);
  b[uni::MAGIC_SIZE + uni::HDR_CHANNEL_COUNT] = 1;
  b[uni::MAGIC_SIZE + uni::HDR_ORDER_COUNT] = 1;
  b[uni::MAGIC_SIZE + uni::HDR_PATTERN_COUNT] = 1;
  b[uni::MAGIC_SIZE + uni::HDR_TRACK_COUNT] = 1;
  for (int i = 0; i < 3; ++i) put16(b, 0);  // title, format_name, comment absent
  put16(b, 64);                            // pattern_rows
  put16(b, 0);                             // pattern_tracks
  put16(b, static_cast<uint16_t>(track.size()));
  b.insert(b.end(), track.begin(), track.end());
  return b;
}

// Overwrites two bytes in place, low byte first, without changing the file's size. The caller must
// pass an offset with both bytes inside the file, since nothing here checks it.
void patch16(Bytes& b, uint32_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v & 0xFF);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// The HDR_ constants count from the end of the four magic bytes, so the magic's size is added to
// get a file offset.
uint32_t header_field(uint32_t field) { return uni::MAGIC_SIZE + field; }

// Starts at -3000 and moves by step. The calls here stay inside int16_t: wave(2100, 11) ends at
// 20089 and wave(700, -7) at -7893.
std::vector<int16_t> wave(size_t n, int16_t step) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>(static_cast<int>(i) * step - 3000);
  return w;
}

// Clears the whole envelope first, so slots after the given points are zero. Cases that raise the
// point count without filling those slots would therefore see positions that fall back to 0.
void set_envelope(Envelope& e, uint8_t flags, std::vector<EnvelopePoint> points, uint8_t sustain = 0,
                  uint8_t loop_start = 0, uint8_t loop_end = 0) {
  e = Envelope{};
  e.flags = flags;
  e.point_count = static_cast<uint8_t>(points.size());
  e.sustain_point = sustain;
  e.loop_start_point = loop_start;
  e.loop_end_point = loop_end;
  for (size_t i = 0; i < points.size() && i < ENVELOPE_POINTS; ++i) e.points[i] = points[i];
}

// A song that uses every part of the format: texts, two instruments (one without samples),
// 8-bit looping, 16-bit delta-coded and empty samples, envelopes, and three patterns.
class RichSong {
 public:
  RichSong() : song(3) {
    song.title("Rich  \x01").comment("two\r\nlines").tempo(140).speed(5).flags(MODULE_FINETUNE_PERIODS);
    song.channel_pan(0, 10).channel_pan(2, 200).orders({0, 1, 2, 1});
    // The instrument gets its samples in the order looped, empty, wide, so their indices are 0, 1
    // and 2. The empty one sits in the middle to show that it is skipped when the driver is given
    // data without shifting the sample after it.
    const uint16_t lead = song.add_instrument("lead");
    SampleSpec looped{"loop", 8363, 0, 48, 64, 100, 1500, SAMPLE_SIGNED | SAMPLE_LOOP};
    SampleSpec wide{"wide", 128, 254, 64, 200, 0, 0, SAMPLE_16BIT | SAMPLE_SIGNED | SAMPLE_DELTA};
    SampleSpec empty{"", 8363, 0, 0, 128, 0, 0, SAMPLE_SIGNED};
    song.add_sample(lead, looped, wave(1500, 3));
    song.add_sample(lead, empty, {});
    song.add_sample(lead, wide, wave(700, -7));
    Instrument& ins = song.instrument(lead);
    // Notes below 48 play the looped sample and the rest the wide one; the empty sample at index 1
    // is mapped to no note.
    for (int n = 0; n < INSTRUMENT_NOTES; ++n) ins.note_sample[n] = n < 48 ? 0 : 2;
    // Four points, so valid point indices are 0 to 3. The loop already ends on the last one, which
    // lets a case step just past the limit by writing 4.
    set_envelope(ins.volume_env, ENV_ON | ENV_SUSTAIN | ENV_LOOP, {{0, 0}, {4, 256}, {20, 128}, {40, 64}}, 1, 1, 3);
    set_envelope(ins.panning_env, ENV_ON, {{0, 0}, {10, 255}});
    ins.fadeout = 512;
    const uint16_t bare = song.add_instrument("bare");
    for (int n = 0; n < INSTRUMENT_NOTES; ++n) song.instrument(bare).note_sample[n] = 77;  // no samples: unused
    song.instrument(bare).volume_env.point_count = 40;  // off: unused
    const uint16_t unsigned_instrument = song.add_instrument();
    song.add_sample(unsigned_instrument, SampleSpec{"u8", 8363, 0, 64, 128, 0, 0, 0}, wave(2100, 11));
    // Patterns 0 and 1 have 64 rows and pattern 2 has 16, so the row counts in the file are not
    // all alike. The note in channel 0 rises with the pattern, which keeps those tracks distinct.
    for (int p = 0; p < 3; ++p) {
      song.add_pattern(p == 2 ? 16 : 64);
      song.cell(p, 0, 0).note(static_cast<uint8_t>(24 + p)).instrument(0).effect(10, 0x20);
      song.cell(p, 4, 1).note(60).instrument(0);
      song.cell(p, 8, 2).key_off();
      song.cell(p, 9, 2).effect(24, 3).raw(200);  // opcodes above 27 take no argument
    }
  }
  // The module is built only to be encoded and is freed here; the returned image stands alone.
  // Sample data is passed separately because it comes from the builder, not from the module.
  Bytes bytes() {
    Module* m = song.build();
    EXPECT_NE(m, nullptr);
    Bytes b = uni_encode(*m, song.sample_data());
    module_free(m);
    return b;
  }
  // Encodes after a change to the built module.
  Bytes bytes_with(const std::function<void(Module&)>& change) {
    // The change is made after build and before encoding, so out-of-range values reach the file as
    // they are and it is the loader that has to deal with them.
    Module* m = song.build();
    EXPECT_NE(m, nullptr);
    change(*m);
    Bytes b = uni_encode(*m, song.sample_data());
    module_free(m);
    return b;
  }
  SongBuilder song;
};

// Fixture whose two helpers state the whole contract of a load: the right outcome, and then no
// memory block and no driver sample left. Both can be called repeatedly in one test, because each
// ends with its module freed.
class UniLoad : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register(&uni_loader);
  }
  // Loading must fail with the text, leaving no block and no driver sample behind.
  void expect_refused(const Bytes& file, const char* message) {
    // A load that wrongly succeeds still has its module freed, so that one failure does not show
    // up a second time as a leak. The ASSERT below leaves only this helper; a calling loop goes on
    // to its next case.
    Module* m = load_bytes(file);
    EXPECT_EQ(m, nullptr);
    module_free(m);
    ASSERT_NE(error_state().last_error, nullptr);
    EXPECT_STREQ(error_state().last_error, message);
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(samples_still_loaded(), 0);
  }
  void expect_loads(const Bytes& file) {
    Module* m = load_bytes(file);
    EXPECT_NE(m, nullptr) << (error_state().last_error ? error_state().last_error : "");
    module_free(m);
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(samples_still_loaded(), 0);
  }
};

TEST_F(UniLoad, RecordDescribesTheLoader) {
  EXPECT_STREQ(uni_loader.name, "UNI");
  EXPECT_STREQ(uni_loader.version, "UNI loader v0.2");
  EXPECT_EQ(uni_loader.prepare, uni_prepare);
  EXPECT_EQ(uni_loader.identify, uni_identify);
  EXPECT_EQ(uni_loader.load, uni_load);
  EXPECT_EQ(uni_loader.release, uni_release);
}

TEST_F(UniLoad, SmallestFileOf325Bytes) {
  const Bytes file = smallest_file();
  ASSERT_EQ(file.size(), 325u);
  Module* m = load_bytes(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_count, 1);
  EXPECT_EQ(m->order_count, 1);
  EXPECT_EQ(m->pattern_count, 1);
  EXPECT_EQ(m->track_count, 1);
  EXPECT_EQ(m->instrument_count, 0);
  EXPECT_EQ(m->title, nullptr);
  EXPECT_EQ(m->format_name, nullptr);
  EXPECT_EQ(m->comment, nullptr);
  EXPECT_EQ(m->channel_pan[1], 0);  // the file's panning replaces the default
  EXPECT_EQ(m->pattern_rows[0], 64);
  EXPECT_EQ(m->pattern_tracks[0], 0);
  ASSERT_NE(m->tracks[0], nullptr);
  EXPECT_EQ(track_length(m->tracks[0]), 9);
  // Each 0xE1 entry is one byte long by its low five bits and repeats seven more times by its top
  // three, so it covers 8 rows. Eight entries make 64 rows: row 63 lies in the last one, at offset
  // 7, and row 64 meets the terminator. The length of 9 counts that terminator.
  EXPECT_EQ(track_find_row(m->tracks[0], 63), m->tracks[0] + 7);
  EXPECT_EQ(track_find_row(m->tracks[0], 64), nullptr);
  EXPECT_TRUE(recording.loads.empty());
  module_free(m);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(UniLoad, FilesThatAreNotUniAreUnknown) {
  // An empty file and one of three bytes cannot hold the magic, and the other two differ from it
  // in one digit or in letter case. A mismatch must end in the unknown-format message, not in a
  // header error.
  const Bytes cases[] = {{}, {'U', 'N', '0'}, {'U', 'N', '0', '5', 0, 0, 0}, {'u', 'n', '0', '4'}};
  for (const Bytes& file : cases) {
    SCOPED_TRACE(file.size());
    expect_refused(file, "Unknown module format.");
  }
}

TEST_F(UniLoad, HeaderOf299BytesIsRefused) {
  Bytes file = {'U', 'N', '0', '4'};
  // The header takes 300 bytes after the magic, so this is one byte short.
  file.resize(4 + 299, 0);
  expect_refused(file, HEADER);
}

TEST_F(UniLoad, TitleKeepsItsBytes) {
  Bytes file = smallest_file();
  const Bytes title = {'a', ' ', '\t', 0xFF, ' '};
  // The absent title is a two-byte length of 0. It is taken out and a length of 5 with five bytes
  // put in its place, which moves the rest of the file by five bytes.
  file.erase(file.begin() + uni::FIRST_TEXT_OFFSET, file.begin() + uni::FIRST_TEXT_OFFSET + 2);
  Bytes text;
  put16(text, 5);
  text.insert(text.end(), title.begin(), title.end());
  file.insert(file.begin() + uni::FIRST_TEXT_OFFSET, text.begin(), text.end());
  Module* m = load_bytes(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_NE(m->title, nullptr);
  // The sixth byte is the terminating zero that the loader adds. Tab, 0xFF and the trailing space
  // must survive, so no trimming or character conversion may be applied to the title.
  EXPECT_EQ(Bytes(m->title, m->title + 6), (Bytes{'a', ' ', '\t', 0xFF, ' ', 0}));
  module_free(m);
}

// Field for field, what the writer wrote comes back, sample data included.
TEST_F(UniLoad, WriterRoundTrip) {
  RichSong rich;
  // The built module stays alive as the reference to compare with, so the leak check has to wait
  // until both modules are freed.
  Module* built = rich.song.build();
  ASSERT_NE(built, nullptr);
  const Bytes file = uni_encode(*built, rich.song.sample_data());
  Module* m = load_bytes(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Module& a = *built;
  const Module& b = *m;
  EXPECT_EQ(b.channel_count, a.channel_count);
  EXPECT_EQ(b.order_count, a.order_count);
  EXPECT_EQ(b.pattern_count, a.pattern_count);
  EXPECT_EQ(b.track_count, a.track_count);
  EXPECT_EQ(b.instrument_count, a.instrument_count);
  EXPECT_EQ(b.initial_speed, 5);
  EXPECT_EQ(b.initial_tempo, 140);
  EXPECT_EQ(b.module_flags, MODULE_FINETUNE_PERIODS);
  EXPECT_EQ(0, std::memcmp(b.order_list, a.order_list, sizeof a.order_list));
  EXPECT_EQ(0, std::memcmp(b.channel_pan, a.channel_pan, sizeof a.channel_pan));
  EXPECT_STREQ(b.title, "Rich  \x01");
  EXPECT_EQ(b.format_name, nullptr);
  EXPECT_STREQ(b.comment, "two\r\nlines");
  for (uint16_t i = 0; i < a.instrument_count; ++i) {
    SCOPED_TRACE(i);
    const Instrument& x = a.instruments[i];
    const Instrument& y = b.instruments[i];
    EXPECT_EQ(y.sample_count, x.sample_count);
    // Values that are never played must come back too: the instrument without samples maps its
    // notes to 77 and has 40 points in an envelope that is off.
    EXPECT_EQ(0, std::memcmp(y.note_sample, x.note_sample, sizeof x.note_sample));
    for (const auto& [ex, ey] : {std::pair{&x.volume_env, &y.volume_env}, std::pair{&x.panning_env, &y.panning_env}}) {
      EXPECT_EQ(ey->flags, ex->flags);
      EXPECT_EQ(ey->point_count, ex->point_count);
      EXPECT_EQ(ey->sustain_point, ex->sustain_point);
      EXPECT_EQ(ey->loop_start_point, ex->loop_start_point);
      EXPECT_EQ(ey->loop_end_point, ex->loop_end_point);
      for (int p = 0; p < ENVELOPE_POINTS; ++p) {
        EXPECT_EQ(ey->points[p].position, ex->points[p].position);
        EXPECT_EQ(ey->points[p].value, ex->points[p].value);
      }
    }
    EXPECT_EQ(y.fadeout, x.fadeout);
    // A missing name and an empty one count as equal, since one of the instruments and one of the
    // samples have no name text.
    EXPECT_STREQ(y.name ? y.name : "", x.name ? x.name : "");
    for (uint8_t j = 0; j < x.sample_count; ++j) {
      SCOPED_TRACE(j);
      const Sample& s = x.samples[j];
      const Sample& t = y.samples[j];
      EXPECT_EQ(t.base_rate, s.base_rate);
      EXPECT_EQ(t.transpose, s.transpose);
      EXPECT_EQ(t.volume, s.volume);
      EXPECT_EQ(t.panning, s.panning);
      EXPECT_EQ(t.length, s.length);
      EXPECT_EQ(t.loop_start, s.loop_start);
      EXPECT_EQ(t.loop_end, s.loop_end);
      EXPECT_EQ(t.flags, s.flags);
      EXPECT_EQ(t.seek_position, 0u);
      EXPECT_STREQ(t.name ? t.name : "", s.name ? s.name : "");
      // Only a sample with data is handed to the driver and gets a handle of 0 or more; the empty
      // one must keep a negative handle.
      EXPECT_EQ(t.handle >= 0, s.length != 0);
    }
  }
  // The track numbers form one flat table with a row of channel_count entries per pattern, here 3
  // times 3, or 9 slots.
  const uint32_t slots = static_cast<uint32_t>(a.pattern_count) * a.channel_count;
  for (uint16_t p = 0; p < a.pattern_count; ++p) EXPECT_EQ(b.pattern_rows[p], a.pattern_rows[p]);
  for (uint32_t i = 0; i < slots; ++i) EXPECT_EQ(b.pattern_tracks[i], a.pattern_tracks[i]);
  for (uint16_t t = 0; t < a.track_count; ++t) {
    const uint16_t n = track_length(a.tracks[t]);
    // The lengths must agree before the bytes are compared, or memcmp could read past the end of a
    // shorter track.
    ASSERT_EQ(track_length(b.tracks[t]), n);
    EXPECT_EQ(0, std::memcmp(b.tracks[t], a.tracks[t], n)) << t;
  }
  // The driver got the three samples with data, read from where the writer put them,
  // converted to signed: the 8-bit ones give each wave value's high byte, the 16-bit one the wave.
  ASSERT_EQ(recording.loads.size(), 3u);
  // Listed in loading order, by instrument and then by sample, with the empty sample left out.
  const std::vector<int16_t> waves[] = {wave(1500, 3), wave(700, -7), wave(2100, 11)};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const test_support::SampleLoad& load = recording.loads[k];
    const bool wide = load.flags & SAMPLE_16BIT;
    ASSERT_EQ(load.data.size(), waves[k].size() * (wide ? 2 : 1));
    for (size_t i = 0; i < waves[k].size(); ++i) {
      const uint16_t v = static_cast<uint16_t>(waves[k][i]);
      if (wide) {
        // Traced for the first value, -3000 or 0xF448: the 16-bit load holds 0x48 and then 0xF4,
        // while an 8-bit load holds just 0xF4.
        ASSERT_EQ(load.data[2 * i] | (load.data[2 * i + 1] << 8), v) << i;
      } else {
        ASSERT_EQ(load.data[i], v >> 8) << i;
      }
    }
  }
  EXPECT_EQ(recording.loads[0].loop_start, 100u);
  EXPECT_EQ(recording.loads[0].loop_end, 1500u);
  // the data ends the file
  EXPECT_EQ(static_cast<size_t>(recording.loads[2].file_position) + 2100, file.size());
  module_free(m);
  module_free(built);
  EXPECT_EQ(samples_still_loaded(), 0);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(UniLoad, LoadingTwiceGivesTwoIndependentModules) {
  const Bytes file = RichSong().bytes();
  Module* first = load_bytes(file);
  Module* second = load_bytes(file);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first->instruments, second->instruments);
  EXPECT_NE(first->tracks[0], second->tracks[0]);
  // The recording driver hands out handles in order, so the first module holds 0 to 2 and the
  // second 3 to 5. Freeing the first must release its own three and leave handle 3 loaded.
  EXPECT_EQ(first->instruments[0].samples[0].handle, 0);
  EXPECT_EQ(second->instruments[0].samples[0].handle, 3);
  EXPECT_EQ(samples_still_loaded(), 6);
  module_free(first);
  EXPECT_EQ(samples_still_loaded(), 3);
  EXPECT_TRUE(recording.loaded[3]);
  EXPECT_STREQ(second->instruments[0].name, "lead");
  module_free(second);
  EXPECT_EQ(samples_still_loaded(), 0);
  EXPECT_EQ(blocks_leaked(), 0u);
}

// The load report as a person reads it, line by line.
std::vector<std::string> report_lines() {
  std::vector<std::string> lines;
  for (uint16_t i = 0; i < load_report().entry_count; ++i) {
    // The extra 16 characters leave room for what the line adds to an entry's text, such as the "
    // 2x" of a mend that was made twice.
    char line[REPORT_TEXT_SIZE + 16];
    report_entry_line(load_report().entries[i], line, sizeof line);
    lines.push_back(line);
  }
  return lines;
}

// What the player and driver play safely once mended is mended, and the load report says how;
// what they play safely as it is stays as the file has it.
TEST_F(UniLoad, MendsWhatThePlayerAndDriverPlaySafely) {
  using Lines = std::vector<std::string>;
  // Each case makes one change to the rich song before it is encoded. The report must match line
  // for line and in order, so an empty list demands that the loader found nothing to mend.
  struct Case {
    const char* what;
    std::function<void(Module&)> change;
    std::function<void(const Module&)> expect;  // on the loaded module
    Lines report;
  };
  const std::string EMPTY_LOOP = "sample loop with nothing in it dropped";
  const std::string LOOP_END = "sample loop end past the sample's end moved to it";
  const std::string VOLUME_OFF = "volume envelope without 2 points at rising positions switched off";
  const std::string PANNING_OFF = "panning envelope without 2 points at rising positions switched off";
  const std::string VOLUME_ENV_LOOP = "volume envelope loop past its points or reversed dropped";
  const std::string VOLUME_CLAMPED = "volume envelope values clamped to 0..256";
  // Many values lie one step past a limit of the rich song: pattern 3 where 0 to 2 exist, sample 3
  // of an instrument with three, loop end 1501 in 1500 samples, point 4 of an envelope with points
  // 0 to 3.
  const Case cases[] = {
      {"order beyond the patterns: an empty pattern", [](Module& m) { m.order_list[3] = 3; },
       [](const Module& m) { EXPECT_EQ(m.order_list[3], 3); },
       {"position naming a pattern past the patterns plays an empty one"}},
      {"order past order_count is not looked at", [](Module& m) { m.order_list[4] = 200; },
       [](const Module& m) { EXPECT_EQ(m.order_list[4], 200); }, {}},
      {"track number beyond the tracks is an empty track", [](Module& m) { m.pattern_tracks[2] = 9999; },
       [](const Module& m) { EXPECT_EQ(m.pattern_tracks[2], 9999); }, {}},
      {"note_sample beyond the samples: the first sample", [](Module& m) { m.instruments[0].note_sample[95] = 3; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].note_sample[95], 3); },
       {"instrument with notes mapped past its samples: they play its first sample"}},
      {"sample volume above 64", [](Module& m) { m.instruments[0].samples[1].volume = 65; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].samples[1].volume, 64); },
       {"sample volume above 64 set to 64"}},
      {"two sample volumes far above 64",
       [](Module& m) { m.instruments[0].samples[0].volume = 255; m.instruments[0].samples[2].volume = 100; },
       [](const Module& m) {
         // Two samples mended in the same way share one report line, which carries the count.
         EXPECT_EQ(m.instruments[0].samples[0].volume, 64);
         EXPECT_EQ(m.instruments[0].samples[2].volume, 64);
       },
       {"sample volume above 64 set to 64 2x"}},
      {"loop end beyond the length", [](Module& m) { m.instruments[0].samples[0].loop_end = 1501; },
       [](const Module& m) {
         const Sample& s = m.instruments[0].samples[0];
         EXPECT_EQ(s.loop_start, 100u);
         EXPECT_EQ(s.loop_end, 1500u);
         EXPECT_TRUE(s.flags & SAMPLE_LOOP);
         ASSERT_FALSE(recording.loads.empty());
         EXPECT_EQ(recording.loads[0].loop_end, 1500u);  // what the driver was given
       },
       {LOOP_END}},
      {"loop start after loop end", [](Module& m) { m.instruments[0].samples[0].loop_start = 1200;
                                                    m.instruments[0].samples[0].loop_end = 1100; },
       [](const Module& m) { EXPECT_FALSE(m.instruments[0].samples[0].flags & SAMPLE_LOOP); }, {EMPTY_LOOP}},
      {"loop wholly past the end", [](Module& m) { m.instruments[0].samples[0].loop_start = 1600;
                                                   m.instruments[0].samples[0].loop_end = 2000; },
       [](const Module& m) {
         // Two mends follow one another. The loop end is first moved from 2000 to 1500, which
         // leaves the start at 1600 behind it, and the loop is then dropped as empty. In the other
         // order the report would read differently.
         EXPECT_EQ(m.instruments[0].samples[0].loop_end, 1500u);
         EXPECT_FALSE(m.instruments[0].samples[0].flags & SAMPLE_LOOP);
         EXPECT_FALSE(recording.loads[0].flags & SAMPLE_LOOP);
       },
       {LOOP_END, EMPTY_LOOP}},
      {"loop points of a sample that does not loop are unused",
       [](Module& m) { m.instruments[0].samples[2].loop_end = 90000; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].samples[2].loop_end, 90000u); }, {}},
      {"envelope with one point", [](Module& m) { m.instruments[0].panning_env.point_count = 1; },
       [](const Module& m) { EXPECT_FALSE(m.instruments[0].panning_env.flags & ENV_ON); }, {PANNING_OFF}},
      {"envelope with 13 points",
       [](Module& m) {
         // All twelve slots get rising positions, 0 to 44, so that cutting the count from 13 to 12
         // leaves a playable envelope. With the rich song's zeroed slots the positions would fall
         // and the envelope would be switched off instead.
         Envelope& e = m.instruments[0].volume_env;
         e.point_count = 13;
         for (int i = 0; i < ENVELOPE_POINTS; ++i) e.points[i] = {static_cast<uint16_t>(4 * i), 64};
       },
       [](const Module& m) {
         EXPECT_EQ(m.instruments[0].volume_env.point_count, 12);
         EXPECT_TRUE(m.instruments[0].volume_env.flags & ENV_ON);
       },
       {"volume envelope of 13 points cut to 12"}},
      {"sustain beyond the points", [](Module& m) { m.instruments[0].volume_env.sustain_point = 4; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].volume_env.flags, ENV_ON | ENV_LOOP); },
       {"volume envelope sustain past its points dropped"}},
      {"loop end beyond the points", [](Module& m) { m.instruments[0].volume_env.loop_end_point = 4; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].volume_env.flags, ENV_ON | ENV_SUSTAIN); }, {VOLUME_ENV_LOOP}},
      {"loop start after loop end", [](Module& m) { m.instruments[0].volume_env.loop_start_point = 3;
                                                    m.instruments[0].volume_env.loop_end_point = 2; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].volume_env.flags, ENV_ON | ENV_SUSTAIN); }, {VOLUME_ENV_LOOP}},
      {"positions falling", [](Module& m) { m.instruments[0].volume_env.points[2].position = 3; },
       [](const Module& m) { EXPECT_FALSE(m.instruments[0].volume_env.flags & ENV_ON); }, {VOLUME_OFF}},
      {"positions standing still", [](Module& m) { m.instruments[0].volume_env.points[2].position = 4; },
       [](const Module& m) { EXPECT_FALSE(m.instruments[0].volume_env.flags & ENV_ON); }, {VOLUME_OFF}},
      {"position beyond 32767", [](Module& m) { m.instruments[0].panning_env.points[1].position = 40000; },
       [](const Module& m) { EXPECT_FALSE(m.instruments[0].panning_env.flags & ENV_ON); }, {PANNING_OFF}},
      {"volume value above 256", [](Module& m) { m.instruments[0].volume_env.points[1].value = 257; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].volume_env.points[1].value, 256); }, {VOLUME_CLAMPED}},
      {"negative value", [](Module& m) { m.instruments[0].volume_env.points[0].value = -1; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].volume_env.points[0].value, 0); }, {VOLUME_CLAMPED}},
      {"panning value above 255", [](Module& m) { m.instruments[0].panning_env.points[1].value = 256; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].panning_env.points[1].value, 255); },
       {"panning envelope values clamped to 0..255"}},
      {"unused slots may hold anything", [](Module& m) { m.instruments[0].panning_env.points[5] = {1, -500}; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].panning_env.points[5].value, -500); }, {}},
      {"envelope off may hold anything", [](Module& m) { m.instruments[0].panning_env.flags = ENV_SUSTAIN;
                                                         m.instruments[0].panning_env.point_count = 0; },
       [](const Module& m) { EXPECT_EQ(m.instruments[0].panning_env.flags, ENV_SUSTAIN); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = RichSong().bytes_with(c.change);
    // Cleared so that loads[0] is the first sample of this case and not of an earlier one.
    recording.loads.clear();
    Module* m = load_bytes(file);
    ASSERT_NE(m, nullptr) << error_state().last_error;
    // Runs before the module is freed, as it reads the module's fields. An ASSERT inside it ends
    // just that check, so the module is still freed and the leak checks still hold.
    c.expect(*m);
    EXPECT_EQ(report_lines(), c.report);
    module_free(m);
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(samples_still_loaded(), 0);
  }
}

// A song wider than the player's 32 channels keeps the first 32 of every pattern.
TEST_F(UniLoad, ChannelsPastThirtyTwoAreCut) {
  constexpr uint8_t FILE_CHANNELS = 34;
  SongBuilder song(FILE_CHANNELS);
  song.add_pattern();
  song.add_pattern();
  song.orders({0, 1});
  song.cell(1, 0, 31).note(40);
  Module* built = song.build();
  ASSERT_NE(built, nullptr);
  // Every slot gets its own number, 1000 to 1067, so a loaded value shows which slot of the file
  // it was read from. These numbers lie past the tracks, which the loader accepts as empty tracks.
  for (uint32_t slot = 0; slot < 2u * FILE_CHANNELS; ++slot) {
    built->pattern_tracks[slot] = static_cast<uint16_t>(1000 + slot);
  }
  built->pattern_tracks[FILE_CHANNELS + 31] = FILE_CHANNELS + 31;  // the one track with a note
  const Bytes file = uni_encode(*built, song.sample_data());
  module_free(built);
  Module* m = load_bytes(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->channel_count, NARROW_FORMAT_CHANNELS);
  for (uint32_t p = 0; p < 2; ++p) {
    for (uint32_t c = 0; c < NARROW_FORMAT_CHANNELS; ++c) {
      // The file's rows are 34 wide and the loaded ones 32, so the second pattern has to be moved
      // as well as cut: its channel 0 comes from file slot 34, value 1034, and lands in slot 32.
      // Lowering the channel count alone would leave 1032 there. Channel 31 of that pattern keeps
      // track 65, the one with the note.
      const uint16_t expected = p == 1 && c == 31 ? FILE_CHANNELS + 31 : 1000 + p * FILE_CHANNELS + c;
      EXPECT_EQ(m->pattern_tracks[p * NARROW_FORMAT_CHANNELS + c], expected) << p << "," << c;
    }
  }
  EXPECT_EQ(report_lines(), std::vector<std::string>{"34 channels cut to 32"});
  module_free(m);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(UniLoad, RefusesHeadersThatAnnounceTooMuch) {
  struct Case {
    const char* what;
    uint32_t field;
    uint16_t value;
    bool byte;
  };
  const Case cases[] = {
      {"pattern table beyond one block", uni::HDR_PATTERN_COUNT, 32768, false},
      {"track array beyond one block", uni::HDR_TRACK_COUNT, 65535, false},
      {"more tracks than the file holds", uni::HDR_TRACK_COUNT, 8000, false},
      {"instrument array beyond one block", uni::HDR_INSTRUMENT_COUNT, 65535, false},
      {"more instruments than the file holds", uni::HDR_INSTRUMENT_COUNT, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = RichSong().bytes();
    if (c.byte) {
      file[header_field(c.field)] = static_cast<uint8_t>(c.value);
    } else {
      patch16(file, header_field(c.field), c.value);
    }
    // The counts have to be checked against the file's size and the block limit before the arrays
    // are filled, which is why the message is the header's and no block may remain.
    expect_refused(file, HEADER);
  }
  Bytes file = smallest_file();
  patch16(file, uni::FIRST_TEXT_OFFSET, 60000);  // a title longer than the file
  expect_refused(file, HEADER);
}

// File positions are 32-bit: a song of 2 GiB or more is refused where its size is asked for,
// before anything else is read. At 4 GiB and a bit the size would wrap to a small one that fits.
TEST_F(UniLoad, SongsOfTwoGibibytesOrMoreAreRefused) {
  const Bytes song = smallest_file();
  const std::string path = make_temp_dir("uni-large") + "/sparse.uni";
  // The first size is one more than the largest signed 32-bit number. The second, cut to 32 bits,
  // becomes 325, exactly the size of the valid song at the start of the file.
  for (const int64_t size : {int64_t{1} << 31, (int64_t{1} << 32) + static_cast<int64_t>(song.size())}) {
    SCOPED_TRACE(size);
    // Opening for writing empties the file, so each size starts from the plain song. The temporary
    // stream closes at the end of the statement, so the bytes are written before truncate extends
    // the file with zeros.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(song.data()), song.size());
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    // Reset so that the message compared below can only come from this load; the previous round
    // leaves the same text behind.
    error_state().last_error = nullptr;
    Module* m = module_load_file(path.c_str());
    EXPECT_EQ(m, nullptr);
    module_free(m);
    EXPECT_STREQ(error_state().last_error, HEADER);
    EXPECT_EQ(blocks_leaked(), 0u);
  }
  std::filesystem::remove(path);
}

TEST_F(UniLoad, TwoHundredFiftySixPositionsLoad) {
  Bytes file = smallest_file();
  // 256 is stored as the bytes 0 and 1, so the low byte that smallest_file set to 1 has to be
  // cleared as well.
  file[header_field(uni::HDR_ORDER_COUNT)] = 0;
  file[header_field(uni::HDR_ORDER_COUNT) + 1] = 1;  // 256 positions, all pattern 0
  expect_loads(file);
}

// The header holds 256 positions; a count above that plays those.
TEST_F(UniLoad, PositionsPastTwoHundredFiftySixAreCut) {
  Bytes file = smallest_file();
  patch16(file, header_field(uni::HDR_ORDER_COUNT), 257);
  Module* m = load_bytes(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->order_count, MAX_ORDERS);
  EXPECT_EQ(report_lines(), std::vector<std::string>{"257 positions cut to the 256 the header holds"});
  module_free(m);
}

TEST_F(UniLoad, RefusesMalformedTracks) {
  // A null message means that the track must load; otherwise it is the text the refusal must give.
  struct Case {
    const char* what;
    Bytes track;
    const char* message;
  };
  // An entry's first byte holds its length in the low five bits, that byte included. 0x03 in a
  // block of three bytes therefore leaves no room for a terminator, and 0x1F claims 31 bytes.
  // Opcode 0x1B, which is 27, still takes an argument, so the zero after it is data and not an
  // opcode. The full entry is 1 byte, two opcodes with arguments and 26 without: 1 + 4 + 26 = 31.
  const Case cases[] = {
      {"no terminator", {0x01, 0x01}, TRACK},
      {"entry runs past the block", {0x1F, 0x00}, TRACK},
      {"entry covers the terminator", {0x03, 0x01, 0x0C}, TRACK},
      {"entry of length 0", {0x20, 0x00}, TRACK},
      {"opcode 0 inside an entry", {0x03, 0x00, 0x05, 0x00}, TRACK},
      {"argument cut off by the entry's end", {0x02, 0x01, 0x01, 0x00}, TRACK},
      {"note above KEY_OFF", {0x03, 0x01, 97, 0x00}, TRACK},
      {"bytes after the terminator", {0x01, 0x00, 0x01}, TRACK},
      {"key off", {0x03, 0x01, KEY_OFF, 0x00}, nullptr},
      {"just the terminator", {0x00}, nullptr},
      {"opcodes above 27 without arguments", {0x05, 0x1C, 0xFF, 0x1B, 0x00, 0x00}, nullptr},
      {"a full 31-byte entry", Bytes{0x1F, 0x01, 0x0C, 0x02, 0x00, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C,
                                     0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C,
                                     0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x00}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message) {
      expect_refused(smallest_file(c.track), c.message);
    } else {
      expect_loads(smallest_file(c.track));
    }
  }
  // A length of 0 holds no terminator; the bytes after it keep the size bound from catching it first.
  Bytes file = smallest_file({});
  file.insert(file.end(), {0, 0, 0});
  expect_refused(file, TRACK);
}

// A file cut short in its structure is refused, whatever part the cut falls in, with nothing left
// behind; cut in its sample data, it loads with the samples holding what is there.
TEST_F(UniLoad, EveryTruncationIsRefusedOrShortensTheSamples) {
  RichSong rich;
  const Bytes file = rich.bytes();
  size_t data_bytes = 0;
  for (const auto& data : rich.song.sample_data()) data_bytes += data.size();
  // Sample data closes the file, so everything before its last 5000 bytes (1500, 1400 and 2100) is
  // structure.
  const size_t data_start = file.size() - data_bytes;
  int by_message[8] = {};
  for (size_t size = 0; size < file.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
    recording.loads.clear();
    Module* m = load_bytes(cut);
    // A cut exactly at data_start leaves the structure whole and no sample data, which must still
    // load, with every sample empty.
    if (size >= data_start) {
      ASSERT_NE(m, nullptr) << error_state().last_error;
      size_t held = 0;
      for (uint16_t i = 0; i < m->instrument_count; ++i) {
        for (uint8_t j = 0; j < m->instruments[i].sample_count; ++j) {
          const Sample& s = m->instruments[i].samples[j];
          held += s.length * ((s.flags & SAMPLE_16BIT) ? 2u : 1u);
          // Shortening a sample must also mend its loop: either it still fits the samples that are
          // left or its flag is gone.
          if (s.flags & SAMPLE_LOOP) {
            ASSERT_TRUE(s.loop_start < s.loop_end && s.loop_end <= s.length);
          }
        }
      }
      // All that is there, but for the odd byte of a cut 16-bit sample.
      ASSERT_LE(held, size - data_start);
      // A cut one byte into the 16-bit sample shows the difference of 1: that byte is in the file
      // but makes no whole sample.
      ASSERT_LT(size - data_start - held, 2u);
      for (const auto& load : recording.loads) {
        ASSERT_LE(load.file_position + load.data.size(), size) << "the driver read past the end";
      }
      ASSERT_FALSE(report_lines().empty());
      // Only the start of the line is compared, because a cut that shortens several samples adds a
      // count after the text.
      EXPECT_EQ(report_lines()[0].rfind("sample data cut short by the end of the file", 0), 0u);
      module_free(m);
    } else {
      ASSERT_EQ(m, nullptr);
      ASSERT_NE(error_state().last_error, nullptr);
      // Below four bytes the magic itself is cut and the file is of unknown format, so only longer
      // files are matched against the loader's error texts.
      if (size >= 4) {
        bool known = false;
        for (int e = 0; e < 8; ++e) {
          if (std::strcmp(error_state().last_error, error_text[e]) == 0) {
            known = true;
            ++by_message[e];
          }
        }
        ASSERT_TRUE(known) << error_state().last_error;
      }
    }
    ASSERT_EQ(blocks_leaked(), 0u);
    ASSERT_EQ(samples_still_loaded(), 0);
  }
  // Headers, sample records, patterns and tracks all show up.
  EXPECT_GT(by_message[ERROR_LOADING_HEADER], 0);
  EXPECT_GT(by_message[ERROR_LOADING_SAMPLEINFO], 0);
  EXPECT_GT(by_message[ERROR_LOADING_PATTERN], 0);
  EXPECT_GT(by_message[ERROR_LOADING_TRACK], 0);
  // A short file must not be reported as lack of memory, so its counts have to be checked before
  // they are used as allocation sizes.
  EXPECT_EQ(by_message[ERROR_ALLOCATING_STRUCTURE], 0);
}

TEST_F(UniLoad, OneByteOfSampleDataMissingShortensTheLastSample) {
  Bytes file = RichSong().bytes();
  file.pop_back();
  Module* m = load_bytes(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  // The third instrument's sample is written last and is 8-bit, so one missing byte costs one
  // sample: 2100 becomes 2099.
  EXPECT_EQ(m->instruments[2].samples[0].length, 2099u);
  ASSERT_FALSE(recording.loads.empty());
  EXPECT_EQ(recording.loads.back().length, 2099u);
  EXPECT_EQ(report_lines(), std::vector<std::string>{"sample data cut short by the end of the file"});
  module_free(m);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(UniLoad, TruncatedPatternTable) {
  // One pattern of 32 channels: cut inside its track numbers, with instruments ahead so that the
  // smallest-size bound alone does not catch it.
  SongBuilder song(32);
  const uint16_t ins = song.add_instrument("x");
  // Both samples are empty and only their records take up room, so no sample data follows the
  // pattern table.
  song.add_sample(ins, SampleSpec{"a long sample name to take room", 8363, 0, 64, 128, 0, 0, SAMPLE_SIGNED}, {});
  song.add_sample(ins, SampleSpec{"another long sample name here", 8363, 0, 64, 128, 0, 0, SAMPLE_SIGNED}, {});
  song.add_pattern();
  song.orders({0});
  Module* m = song.build();
  ASSERT_NE(m, nullptr);
  // No tracks in the file, so the pattern table comes last.
  m->track_count = 0;
  Bytes file = uni_encode(*m, song.sample_data());
  // The count is put back before the module is freed, so that it again describes the 32 tracks the
  // module owns.
  m->track_count = 32;
  module_free(m);
  // The table's track numbers take 32 times 2, or 64 bytes; ten bytes less cuts off the last five
  // of them.
  file.resize(file.size() - 10);
  expect_refused(file, PATTERN);
}

TEST_F(UniLoad, AllocationFailuresLeaveNothingBehind) {
  const test_support::AllocationSweep sweep = test_support::sweep_allocation_failures(RichSong().bytes());
  // builder, texts, arrays, names, samples, tracks and the record: every one of them failed once
  EXPECT_GT(sweep.refused, 20u);
  // Equality means that each failed allocation led to a refusal; a load that carried on without
  // one of its blocks would make the two counts differ.
  EXPECT_EQ(sweep.refused, sweep.allocations) << "a UNI load can do without none of its memory";
  EXPECT_EQ(blocks_leaked(), 0u);
}

// A valid song of about 10,000 blocks (40 MiB of pages): within the default budget it loads;
// past a smaller one it is refused as out of memory, and what it took is given back.
TEST_F(UniLoad, TheMemoryBudgetRefusesASongOfTooManyBlocks) {
  const Bytes file = test_support::many_small_blocks_uni(8);
  expect_loads(file);
  // Taken after the first load has been freed, so the budget below allows 16 MiB on top of what is
  // in use anyway, less than the song needs.
  const uint64_t in_use = mem_bytes_in_use();
  mem_set_budget(in_use + (16u << 20));
  expect_refused(file, "Error allocating structure");
  // The budget is global, so it has to be restored before the test ends or later loads would run
  // under the small one.
  mem_set_budget(MEM_DEFAULT_BUDGET);
  EXPECT_EQ(mem_bytes_in_use(), in_use);
}

}  // namespace
