/*
 * Builds small AMF songs in memory, writes them with amf_write, loads the bytes and compares the
 * resulting module with what was put in. Notes and effects are checked as the opcodes of one row,
 * and sample data by the loads the recording holds. Dropped or shortened parts are checked by the
 * lines of the load report, refused files by their error text. The damaged files are written
 * images patched or cut at the offsets the writer returns with the bytes.
 */
#include "loader/amf_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/amf_format.h"
#include "loader/track.h"
#include "support/amf_writer.h"
#include "support/byte_writer.h"
#include "support/format_load_test.h"
#include "support/sample_waves.h"

namespace {

using namespace test_support;

// The opcodes of a row on which nothing happens, as after a dropped event.
const Bytes NONE = {};

// The loop runs over the whole wave, 0 to 1024, at 8363 Hz and full volume 64.
AmfSample looped_square() { return AmfSample{"square", amf_sample_bytes(square_wave_8bit(1024)), {}, 8363, 64, 0, 1024, 1, {}}; }

// One looped sample; one order playing the track given on channel 0.
AmfSong small_song(std::vector<AmfEvent> track = {{0, 60, 0xFF}, {0, 0x80, 0}}) {
  // A track event is row, command, value. A command of 1 to 127 here is a note with its volume,
  // 0xFF meaning none given; 0x80 picks the instrument, counted from 0; 0x80 + n is effect n. The
  // numbers in an order are track references counted from 1, and 0 leaves the channel empty.
  AmfSong song;
  song.samples = {looped_square()};
  song.tracks = {std::move(track)};
  song.orders = {AmfOrder{64, {1}}};
  return song;
}

// A song for the sweeps that uses more of the format: two samples of different rates and loops,
// effects, a note cut on row 12, and two tracks that trade channels between a 64-row and a 32-row
// order.
AmfSong rich_song() {
  AmfSong song = small_song({{0, 60, 40}, {0, 0x80, 0}, {2, 0x82, 0x04}, {8, 0x84, 0xF0}, {12, 0, 0}});
  song.samples.push_back({"second", Bytes(300, 0x90), {}, 16726, 50, 10, 290, 1, {}});
  song.tracks.push_back({{0, 72, 0xFF}, {0, 0x80, 1}, {4, 0x89, 0x46}, {20, 0x8C, 0}});
  song.orders = {AmfOrder{64, {1, 2}}, AmfOrder{32, {2, 1}}};
  return song;
}

// Lets a test load a song description directly; the base class's load still takes raw bytes, for
// files that a test has damaged.
class AmfLoad : public test_support::FormatLoadTest {
 protected:
  using FormatLoadTest::load;
  // Without the using line above, this overload would hide the base class's load, and the call
  // inside it would not find one that takes bytes.
  Module* load(const AmfSong& song) { return load(amf_write(song).bytes); }
};

TEST_F(AmfLoad, TheHeaderOrdersAndSharedTracksComeBackFieldForField) {
  AmfSong song = small_song({{0, 60, 0xFF}, {0, 0x80, 0}, {5, 47, 33}, {63, 0, 0}});
  song.title = "Round trip";
  song.channels = 5;
  // The model's pan is (pan + 64) * 2, held to 255: -64 gives 0, 0 gives 128, and 64 gives 256,
  // which becomes 255.
  song.pans[0] = -64;
  song.pans[1] = 64;
  song.pans[2] = 0;
  song.pans[3] = test_support::AmfSong{}.pans[0];
  song.pans[4] = amf::PAN_SURROUND;
  song.tempo = 140;
  song.speed = 4;
  // Track 2 picks instrument 1, which is kept only if a second sample exists.
  song.samples.push_back(looped_square());
  song.tracks.push_back({{1, 61, 0xFF}, {1, 0x80, 1}});
  // References 1 and 3 both name stored track 2; reference 2 names track 1.
  song.track_map = {2, 1, 2};
  song.orders = {AmfOrder{64, {1, 2, 0, 3}}, AmfOrder{16, {2}}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
  EXPECT_STREQ(load_report().loader_name, "AMF");
  EXPECT_STREQ(m->format_name, "DSMI, AMF version 14");
  EXPECT_STREQ(m->title, "Round trip");
  EXPECT_EQ(m->channel_count, 5);
  EXPECT_EQ(m->channel_pan[0], 0);
  EXPECT_EQ(m->channel_pan[1], 255);
  EXPECT_EQ(m->channel_pan[2], 128);
  EXPECT_EQ(m->channel_pan[4], 128) << "surround plays in the centre";
  EXPECT_EQ(m->initial_tempo, 140);
  EXPECT_EQ(m->initial_speed, 4);
  EXPECT_EQ(m->module_flags, MODULE_WIDE_EFFECTS);
  ASSERT_EQ(m->order_count, 2);
  EXPECT_EQ(m->pattern_count, 2) << "every order a pattern of its own";
  EXPECT_EQ(m->order_list[1], 1);
  EXPECT_EQ(m->pattern_rows[0], 64);
  EXPECT_EQ(m->pattern_rows[1], 16);
  EXPECT_EQ(m->track_count, 3);
  // Slots run order by order, five channels each. Order 0 has references 1, 2, 0, 3, which the map
  // turns into 2, 1, 0, 2, and its fifth channel is empty; order 1 has reference 2, so track 1,
  // and then four empty channels.
  const uint16_t expected_tracks[] = {2, 1, 0, 2, 0, 1, 0, 0, 0, 0};
  for (uint32_t slot = 0; slot < 10; ++slot) EXPECT_EQ(m->pattern_tracks[slot], expected_tracks[slot]) << slot;
  // Note 60 plays the sample at its rate: the model's 48. Command 0 with value 0 cuts.
  EXPECT_EQ(row_opcodes(*m, 0, 1, 0), note(48) + instrument(0));
  // Notes come out twelve lower than stored: 47 becomes 35. The volume given with the note becomes
  // an effect of its own on the same row.
  EXPECT_EQ(row_opcodes(*m, 0, 1, 5), note(35) + op(EFFECT_SET_VOLUME, 33));
  EXPECT_EQ(row_opcodes(*m, 0, 1, 63), note(KEY_OFF));
  EXPECT_EQ(row_opcodes(*m, 0, 0, 1), note(49) + instrument(1));
}

// One song is written in each version's layout; the table holds what should survive, since the
// older layouts carry less.
TEST_F(AmfLoad, EveryVersionReadsItsOwnLayout) {
  struct Case {
    uint8_t version;
    uint8_t channels;  // what the file can say
    // The song's -48 becomes (-48 + 64) * 2 = 0x20 in the cases from version 11 on; before that
    // the first channel comes out at 0x40 whatever the song asks for.
    uint8_t first_pan;
    // The song asks for 150, which comes through from version 13 on; earlier versions play at 125.
    uint8_t tempo;
  } cases[] = {
      {1, 4, 0x40, 125},  {8, 4, 0x40, 125},  {9, 6, 0x40, 125},  {10, 6, 0x40, 125},
      {11, 6, 0x20, 125}, {12, 20, 0x20, 125}, {13, 20, 0x20, 150}, {14, 20, 0x20, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version));
    AmfSong song = small_song({{0, 60, 0xFF}, {0, 0x80, 0}, {3, 0x81, 3}});
    song.samples.push_back({"second", amf_sample_bytes(square_wave_8bit(100)), {}, 16726, 40, 0, 0, 1, {}});
    song.version = c.version;
    song.channels = c.channels;
    song.pans[0] = -48;
    song.tempo = 150;
    song.tracks.push_back({{1, 72, 20}, {1, 0x80, 1}});
    // The second order leaves channel 0 empty and plays track 2 on channel 1, so a layout read
    // with the wrong width would put the note elsewhere.
    song.orders = {AmfOrder{64, {1}}, AmfOrder{64, {0, 2}}};
    Module* m = load(song);
    ASSERT_NE(m, nullptr) << error_state().last_error << ": " << error_detail();
    EXPECT_EQ(m->channel_count, c.channels);
    EXPECT_EQ(m->channel_pan[0], c.first_pan);
    EXPECT_EQ(m->initial_tempo, c.tempo);
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), op(EFFECT_SET_SPEED, 3));
    // Stored note 72 is the model's 60, and its volume of 20 comes after the instrument as an
    // effect.
    EXPECT_EQ(row_opcodes(*m, 1, 1, 1), note(60) + instrument(1) + op(EFFECT_SET_VOLUME, 20));
    ASSERT_EQ(m->instrument_count, 2);
    EXPECT_EQ(m->instruments[1].samples[0].length, 100u);
    EXPECT_EQ(m->instruments[1].samples[0].base_rate, 16726);
    // Both samples' data must be found, although it lies behind track data whose layout depends on
    // the version.
    EXPECT_EQ(recording.loads.size(), 2u);
    free_modules();
  }
}

// Many values are signed bytes. In a volume slide a positive value goes to the high digit and a
// negative one to the low digit: 0x04 gives 0x40, and 0xFD, which is -3, gives 0x03. In the pitch
// slides a negative value goes up: 0xFC under effect 12h is -4 and becomes an upward slide with
// 0xF4.
TEST_F(AmfLoad, EffectsMapOntoTheModelWithTheirSignedValues) {
  struct Case {
    uint8_t effect, value;
    // NONE where the effect is dropped, and also for effect 04h with value 0, which slides nowhere
    // and leaves no report line.
    Bytes expected;
    const char* note;  // the report line it leaves, if any
  } cases[] = {
      {0x01, 0x05, op(EFFECT_SET_SPEED, 5), nullptr},
      {0x02, 0x04, op(EFFECT_COARSE_VOLUME_SLIDE, 0x40), nullptr},  // up
      {0x02, 0xFD, op(EFFECT_COARSE_VOLUME_SLIDE, 0x03), nullptr},  // -3: down
      {0x03, 0x50, op(EFFECT_SET_VOLUME, 64), nullptr},
      {0x04, 0xF8, op(EFFECT_FINE_PORTA_UP, 0x08), nullptr},     // negative: up
      {0x04, 0x08, op(EFFECT_FINE_PORTA_DOWN, 0x08), nullptr},
      {0x04, 0x00, NONE, nullptr},
      {0x06, 0x10, op(EFFECT_TONE_PORTA, 0x10), nullptr},
      {0x07, 0x23, op(EFFECT_TREMOR, 0x23), nullptr},
      {0x08, 0x37, op(EFFECT_ARPEGGIO, 0x37), nullptr},
      {0x09, 0x46, op(EFFECT_VIBRATO, 0x46), nullptr},
      {0x0A, 0xFE, op(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x02), nullptr},
      {0x0B, 0x03, op(EFFECT_VIBRATO_VOLUME_SLIDE, 0x30), nullptr},
      {0x0C, 12, op(EFFECT_PATTERN_BREAK, 0x12), nullptr},  // row 12, as the model's decimal digits
      {0x0C, 70, NONE, "effect 0Ch (break) past row 63 dropped"},
      {0x0D, 0x02, op(EFFECT_POSITION_JUMP, 2), nullptr},
      {0x0F, 0x43, op(EFFECT_RETRIGGER, 0x43), nullptr},
      {0x10, 0x10, op(EFFECT_SAMPLE_OFFSET, 0x10), nullptr},
      {0x11, 0x03, ext(EXT_FINE_VOLUME_UP, 3), nullptr},
      {0x11, 0xFE, ext(EXT_FINE_VOLUME_DOWN, 2), nullptr},
      {0x12, 0xFC, op(EFFECT_FINE_PORTA_UP, 0xF4), nullptr},
      {0x12, 0x05, op(EFFECT_FINE_PORTA_DOWN, 0xF5), nullptr},
      {0x16, 0xFF, op(EFFECT_FINE_PORTA_UP, 0xE1), nullptr},
      {0x13, 0x02, ext(EXT_NOTE_DELAY, 2), nullptr},
      {0x14, 0x03, ext(EXT_NOTE_CUT, 3), nullptr},
      {0x15, 0x90, op(EFFECT_SET_TEMPO, 0x90), nullptr},
      {0x15, 0x10, NONE, "effect 15h (tempo) below 32 dropped"},
      {0x17, 0xC0, op(EFFECT_SET_PANNING, 0), nullptr},   // -64
      {0x17, 0x20, op(EFFECT_SET_PANNING, 192), nullptr},  // 32
      {0x17, 100, NONE, "effect 17h (pan) to surround dropped"},
      {0x17, 0x50, NONE, "effect 17h (pan) past -64..64 dropped"},
      {0x05, 0x10, NONE, "effects DSMI does not define dropped"},
      {0x0E, 0x10, NONE, "effects DSMI does not define dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.effect) << " " << int(c.value));
    // The track given replaces the default one, so row 3 holds the effect alone, without note or
    // instrument, and its opcodes can be compared whole.
    Module* m = load(small_song({{3, static_cast<uint8_t>(0x80 | c.effect), c.value}}));
    ASSERT_NE(m, nullptr) << error_state().last_error;
    EXPECT_EQ(row_opcodes(*m, 0, 0, 3), c.expected);
    if (c.note) {
      EXPECT_EQ(report_count(c.note), 1u);
    }
    free_modules();
  }
}

TEST_F(AmfLoad, TrackEventsPastAPatternsEndNeverPlayAndDisorderIsDropped) {
  // Stored track 1 plays in a 64-row and a 32-row pattern; its row 40 sounds in the first only.
  AmfSong song = small_song({{0, 60, 0xFF}, {0, 0x80, 0}, {40, 62, 0xFF}, {20, 64, 0xFF}, {41, 0x80, 7}});
  song.orders = {AmfOrder{64, {1}}, AmfOrder{32, {1}}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->pattern_rows[1], 32);
  // Pattern 1's first slot lies one channel count in. The same track number there shows that the
  // shorter pattern shares the track instead of holding a cut copy.
  EXPECT_EQ(m->pattern_tracks[1 * m->channel_count], m->pattern_tracks[0]);
  EXPECT_EQ(row_opcodes(*m, 0, 0, 40), note(50));
  // The event for row 20 is stored after the one for row 40, so it is dropped, not sorted into
  // place.
  EXPECT_EQ(row_opcodes(*m, 0, 0, 20), NONE);
  EXPECT_EQ(report_count("track 1: events out of row order dropped"), 1u);
  // The event on row 41 asks for instrument 7 of a song with one sample.
  EXPECT_EQ(report_count("instrument numbers beyond the sample count dropped"), 1u);
}

TEST_F(AmfLoad, SamplesTakeTheirIndexsBlockWithTheirLoops) {
  AmfSong song = small_song();
  const Bytes a = amf_sample_bytes(square_wave_8bit(600));
  const Bytes b(300, 0x90);
  const Bytes c(200, 0x70);
  // The last field names a data block, counted from 1, so the order of the blocks can differ from
  // that of the samples. The volume of 70 here is over the model's 64 and must be brought down to
  // it.
  song.samples = {{"first", a, {}, 9000, 70, 100, 500, 1, {}},
                  {"second", b, {}, 8363, 40, 0, 0, 1, 3u},   // the third block
                  {"third", c, {}, 8363, 40, 10, 12, 1, 2u},  // the second; a loop of two is none
                  {"empty", a, {}, 8363, 40, 0, 0, 0, 4u},
                  {"nowhere", a, {}, 8363, 40, 0, 0, 1, 9u}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  ASSERT_EQ(m->instrument_count, 5);
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_STREQ(m->instruments[0].name, "first");
  EXPECT_EQ(s.length, 600u);
  EXPECT_EQ(s.flags, SAMPLE_LOOP) << "unsigned 8-bit";
  EXPECT_EQ(s.loop_start, 100u);
  EXPECT_EQ(s.loop_end, 500u);
  EXPECT_EQ(s.base_rate, 9000);
  EXPECT_EQ(s.volume, 64);
  // Its loop runs from 10 to 12, too short to keep, so the sample plays once without a loop.
  EXPECT_EQ(m->instruments[2].samples[0].flags, 0);
  EXPECT_EQ(m->instruments[3].samples[0].length, 0u) << "type 0 is an empty record";
  EXPECT_EQ(m->instruments[4].samples[0].length, 0u);
  EXPECT_EQ(report_count("sample 5 names data block 9, which the file lacks: loads silent"), 1u);
  const test_support::AmfImage image = amf_write(song);
  // Five samples but three loads: the empty record and the one naming block 9 have no data to
  // read.
  ASSERT_EQ(recording.loads.size(), 3u);
  // The blocks lie in index order: the first sample's, the third's (index 2), the second's (3).
  EXPECT_EQ(recording.loads[0].file_position, image.sample_data);
  // Loads follow the samples, not the blocks: the second sample's data starts 600 + 200 = 800
  // bytes in, behind the third's.
  EXPECT_EQ(recording.loads[1].file_position, image.sample_data + a.size() + c.size());
  EXPECT_EQ(recording.loads[1].data.size(), b.size());
  EXPECT_EQ(recording.loads[2].file_position, image.sample_data + a.size());
  EXPECT_EQ(recording.loads[2].data.size(), c.size());
}

TEST_F(AmfLoad, AVersion10FileWithTheOldRecordsIsReadByThem) {
  AmfSong song = small_song();
  song.version = 10;
  // The version stays 10 with either kind of record, so the loader cannot go by the version number
  // and has to tell them apart by the file's content.
  song.old_records = true;
  song.samples = {{"old", amf_sample_bytes(square_wave_8bit(700)), {}, 8363, 50, 100, 600, 1, {}}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  const Sample& s = m->instruments[0].samples[0];
  EXPECT_EQ(s.length, 700u);
  EXPECT_EQ(s.volume, 50);
  EXPECT_EQ(s.loop_start, 100u);
  EXPECT_EQ(s.loop_end, 600u);
  // The same song with the newer records, to show that recognising the old ones does not break the
  // usual reading.
  song.old_records = false;
  m = load(song);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].length, 700u);
}

TEST_F(AmfLoad, ASampleCutShortByTheFilesEndKeepsWhatIsThere) {
  Bytes file = amf_write(small_song()).bytes;
  // The sample data comes last in the file, so this takes 24 of the sample's 1024 bytes and leaves
  // 1000.
  file.resize(file.size() - 24);
  Module* m = load(file);
  ASSERT_NE(m, nullptr) << error_state().last_error;
  EXPECT_EQ(m->instruments[0].samples[0].length, 1000u);
  EXPECT_EQ(report_count("sample 1 cut short by the end of the file: 1000 bytes of 1024 kept"), 1u);
}

TEST_F(AmfLoad, RefusalsSayWhatTheFileHeld) {
  const AmfSong song = small_song();
  const test_support::AmfImage image = amf_write(song);
  const std::string end = " pass the file's end at " + std::to_string(image.bytes.size());
  std::vector<test_support::Refusal> cases;
  // Each patched case starts from a fresh copy of the good file, so that it holds a single fault
  // and the message can only come from that.
  Bytes b = image.bytes;
  b[amf::HDR_VERSION] = 5;
  cases.push_back({"version", b, "Error loading header", "version 5 (this reader takes 1 and 8 to 14)"});
  b = image.bytes;
  b[amf::HDR_SAMPLES] = 0;
  cases.push_back({"counts", b, "Error loading header", "0 samples, 1 orders and 1 tracks (each at least 1)"});
  b = image.bytes;
  b[amf::HDR_CHANNELS] = 33;
  cases.push_back({"channels", b, "Error loading header", "33 channels (this version takes 1 to 32)"});
  AmfSong v11 = song;
  // 17 channels are too many for version 11, whose limit is 16, though later versions go up to 32.
  v11.version = 11;
  v11.channels = 17;
  cases.push_back({"channels v11", amf_write(v11).bytes, "Error loading header", "17 channels (this version takes 1 to 16)"});
  b = image.bytes;
  test_support::put16(b, image.orders, 300);
  cases.push_back({"rows", b, "Error loading pattern", "order 0 of 300 rows (this reader takes 1 to 256)"});
  // Leaves 5 of the first order's 10 bytes; the message gives the bytes needed, where they start
  // and where the file ends.
  cases.push_back({"orders", Bytes(image.bytes.begin(), image.bytes.begin() + image.orders + 5), "Error loading header",
                   "order 0: 10 bytes at offset " + std::to_string(image.orders) + " pass the file's end at " +
                       std::to_string(image.orders + 5)});
  cases.push_back({"header", Bytes(image.bytes.begin(), image.bytes.begin() + 30), "Error loading header",
                   "header: 40 bytes at offset 0 pass the file's end at 30"});
  cases.push_back({"records", Bytes(image.bytes.begin(), image.bytes.begin() + image.sample_records + 20),
                   "Error loading sampleinfo",
                   "sample records: 65 bytes at offset " + std::to_string(image.sample_records) +
                       " pass the file's end at " + std::to_string(image.sample_records + 20)});
  cases.push_back({"map", Bytes(image.bytes.begin(), image.bytes.begin() + image.track_map + 1), "Error loading pattern",
                   "track map: 2 bytes at offset " + std::to_string(image.track_map) + " pass the file's end at " +
                       std::to_string(image.track_map + 1)});
  b = image.bytes;
  // Claims 5000 events of 3 bytes, hence the 15000 bytes in the message; the events begin 3 bytes
  // into the track, after its count.
  test_support::put16(b, image.tracks, 5000);
  cases.push_back({"track", b, "Error loading pattern",
                   "track 1: 15000 bytes at offset " + std::to_string(image.tracks + 3) + end});
  b = image.bytes;
  // The map's highest entry decides how many stored tracks are expected, so one huge entry must be
  // refused before the reader looks for that many.
  test_support::put16(b, image.track_map, 60000);
  cases.push_back({"stored", b, "Error loading pattern", "60000 stored tracks (this reader takes up to 8189)"});
  expect_refusals(cases);
}

// A plain function, because the sweeps take the address of something that builds the file.
Bytes rich_file() { return amf_write(rich_song()).bytes; }
INSTANTIATE_TEST_SUITE_P(Amf, FormatSweeps, testing::Values(test_support::SweepSongs{&rich_file, &rich_file, 1500}));

TEST_F(AmfLoad, TheLongSongLastsAsLongAsOpenmpt123PlaysIt) {
  // openmpt123 --info --subsong 0 on the files amf_long_song writes as version 14 and as version
  // 1 (its tracks' extra bytes before the events): 12.083 s. xmp plays both alike.
  AmfSong song = test_support::amf_long_song();
  expect_once_through_seconds(amf_write(song).bytes, 12.083);
  // Only the layout changes, so the same time is expected; events read from the wrong offset would
  // alter the speed or order of the song.
  song.version = 1;
  expect_once_through_seconds(amf_write(song).bytes, 12.083);
}

}  // namespace
