// The bundled song: the generator still writes data/testmod.uni byte for byte, and the song
// keeps exercising what it is there to exercise (read back from the file itself).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "loader/module.h"
#include "loader/track.h"

namespace {

// Both directory macros must expand to string literals, because the paths are joined by literal
// concatenation at compile time.
const char* const SONG_PATH = TONVEK_SOURCE_DIR "/data/testmod.uni";
const char* const GENERATOR_PATH = TONVEK_BINARY_DIR "/tonvek-songgen";

// A file that cannot be opened gives an empty vector, not an error. Callers must catch that
// themselves: parse rejects it at the format mark, and the generator test checks for emptiness.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A bounds-checked little-endian reader: reading past the end sets failed and yields 0.
struct Reader {
  // Only a reference is held, so the vector must outlive the Reader.
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool failed = false;

  // Takes at most 4 bytes, as the result has 32 bits; the bytes 34 12 (hex) give 0x1234. A failed
  // read moves at to the end, so later reads of one byte or more fail too, and failed is never
  // cleared. Callers can therefore read a run of fields and check once.
  uint32_t take(size_t n) {
    if (at + n > bytes.size()) {
      failed = true;
      at = bytes.size();
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    at += n;
    return v;
  }
  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u32() { return take(4); }
  std::vector<uint8_t> raw(size_t n) {
    if (at + n > bytes.size()) {
      failed = true;
      at = bytes.size();
      return {};
    }
    std::vector<uint8_t> out(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  }
  // Skips a string stored as a 16-bit length followed by that many bytes.
  void text() { raw(u16()); }
};

// Keeps the position of each point and drops its value. The array has its full size whatever
// point_count says; the tests look only at the first point_count entries.
struct ParsedEnvelope {
  uint8_t flags, point_count, sustain, loop_start, loop_end;
  uint16_t positions[ENVELOPE_POINTS];
};

// Length and loop bounds count samples, not bytes; a 16-bit sample takes two bytes for each.
struct ParsedSample {
  uint32_t length, loop_start, loop_end;
  uint16_t flags;
};

// note_sample holds, for each note, an index into samples.
struct ParsedInstrument {
  std::vector<uint8_t> note_sample;
  ParsedEnvelope volume_env, panning_env;
  uint16_t fadeout;
  std::vector<ParsedSample> samples;
};

// pattern_tracks is one flat table, with the track of a pattern's channel at pattern * channels +
// channel. orders holds the whole fixed-size table, of which only the first order_count entries
// are played.
struct ParsedSong {
  uint8_t channels = 0;
  uint16_t order_count = 0;
  uint8_t speed = 0, tempo = 0;
  std::vector<uint8_t> orders;
  std::vector<ParsedInstrument> instruments;
  std::vector<uint16_t> pattern_rows;
  std::vector<uint16_t> pattern_tracks;
  std::vector<std::vector<uint8_t>> tracks;
  bool complete = false;  // every count read and the sample data exactly fills the rest
};

ParsedEnvelope read_envelope(Reader& r) {
  ParsedEnvelope e{};
  e.flags = r.u8();
  e.point_count = r.u8();
  e.sustain = r.u8();
  e.loop_start = r.u8();
  e.loop_end = r.u8();
  for (uint16_t& p : e.positions) {
    p = r.u16();
    // The value half of the point has to be consumed, or the next position would be read from it.
    r.u16();
  }
  return e;
}

// Reads the fields strictly in file order, since nothing in the file gives their offsets. Any
// early end or wrong mark leaves complete false, which is the only sign of failure the caller
// gets.
ParsedSong parse(const std::vector<uint8_t>& bytes) {
  ParsedSong song;
  Reader r{bytes};
  if (r.raw(4) != std::vector<uint8_t>{'U', 'N', '0', '4'}) return song;
  song.channels = r.u8();
  song.order_count = r.u16();
  const uint16_t patterns = r.u16();
  const uint16_t tracks = r.u16();
  const uint16_t instruments = r.u16();
  song.speed = r.u8();
  song.tempo = r.u8();
  song.orders = r.raw(MAX_ORDERS);
  r.raw(NARROW_FORMAT_CHANNELS + 1);  // panning and module flags
  for (int i = 0; i < 3; ++i) r.text();
  // The sample data comes after the patterns and tracks, so its size is summed here while the
  // sample headers go by.
  size_t data_bytes = 0;
  for (uint16_t i = 0; i < instruments && !r.failed; ++i) {
    ParsedInstrument ins;
    const uint8_t sample_count = r.u8();
    ins.note_sample = r.raw(INSTRUMENT_NOTES);
    ins.volume_env = read_envelope(r);
    ins.panning_env = read_envelope(r);
    r.raw(4);
    ins.fadeout = r.u16();
    r.text();
    for (uint8_t j = 0; j < sample_count; ++j) {
      r.raw(5);  // base rate, transpose, volume, panning
      ParsedSample s{};
      s.length = r.u32();
      s.loop_start = r.u32();
      s.loop_end = r.u32();
      s.flags = r.u16();
      r.text();
      // A 16-bit sample of length 1000 adds 2000 bytes, an 8-bit one 1000.
      data_bytes += static_cast<size_t>(s.length) * ((s.flags & SAMPLE_16BIT) ? 2 : 1);
      ins.samples.push_back(s);
    }
    song.instruments.push_back(ins);
  }
  for (uint16_t p = 0; p < patterns; ++p) song.pattern_rows.push_back(r.u16());
  // The product needs 32 bits: 65535 patterns of 255 channels would be over 16 million entries.
  for (uint32_t i = 0; i < static_cast<uint32_t>(patterns) * song.channels; ++i) song.pattern_tracks.push_back(r.u16());
  for (uint16_t t = 0; t < tracks && !r.failed; ++t) song.tracks.push_back(r.raw(r.u16()));
  r.raw(data_bytes);
  // Both halves are needed: a failed read also leaves at at the end, and a file with bytes left
  // over never sets failed.
  song.complete = !r.failed && r.at == bytes.size();
  return song;
}

struct Effect {
  uint8_t number;
  uint8_t parameter;
};


// The effects of one row entry, in order; malformed content is reported.
std::vector<Effect> entry_effects(const uint8_t* entry) {
  std::vector<Effect> out;
  // The length includes this head byte, so content starts at 1 and goes in pairs: a length of 5
  // holds opcodes at 1 and 3.
  const uint8_t length = entry[0] & ROW_LENGTH_MASK;
  for (uint8_t i = 1; i < length;) {
    const uint8_t opcode = entry[i];
    // The last condition catches an opcode whose parameter would lie outside the entry, as at i =
    // 3 with a length of 4.
    if (opcode < OPCODE_NOTE || opcode > OPCODE_LAST_EFFECT || i + 1 >= length) {
      ADD_FAILURE() << "malformed row content, opcode " << int(opcode);
      break;
    }
    if (opcode >= OPCODE_FIRST_EFFECT)
      out.push_back({static_cast<uint8_t>(opcode - OPCODE_FIRST_EFFECT), entry[i + 1]});
    i += 2;
  }
  return out;
}

// Parses the song once for the whole suite and shares it read-only among the tests.
class SongTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { song_ = new ParsedSong(parse(read_file(SONG_PATH))); }
  static void TearDownTestSuite() {
    delete song_;
    song_ = nullptr;
  }
  // A fatal failure here makes the framework skip the test body, so the bodies only ever work on a
  // completely read song.
  void SetUp() override { ASSERT_TRUE(song_->complete) << SONG_PATH << " is missing or malformed"; }

  const ParsedSong& song() const { return *song_; }
  // With 4 channels, channel 1 of pattern 2 is entry 9. An index out of range throws through at(),
  // and the pointer stays valid until the suite is torn down.
  const uint8_t* track_of(uint8_t pattern, uint8_t channel) const {
    return song().tracks.at(song().pattern_tracks.at(static_cast<size_t>(pattern) * song().channels + channel)).data();
  }

  static ParsedSong* song_;
};

ParsedSong* SongTest::song_ = nullptr;

TEST(SongGenerator, WritesTheCommittedSongByteForByte) {
  // The process id keeps test runs going on at the same time from writing over each other's file.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("songgen_test_" + std::to_string(getpid()) + ".uni");
  // The quotes keep paths with spaces as single arguments for the shell.
  const std::string command = std::string("\"") + GENERATOR_PATH + "\" \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> generated = read_file(out.string());
  std::filesystem::remove(out);
  const std::vector<uint8_t> committed = read_file(SONG_PATH);
  // Without this, two unreadable files would compare as equal, both being empty.
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(generated == committed) << "regenerate data/testmod.uni with tonvek-songgen";
}

TEST_F(SongTest, PlaysOnceInFortyToNinetySeconds) {
  EXPECT_GE(song().channels, 4);
  EXPECT_LE(song().channels, 8);
  // The sequencer's timing: a row lasts speed ticks of 2.5 / tempo seconds, repeated under a
  // pattern delay; breaks, jumps and pattern loops move on as the player does.
  double seconds = 0;
  int speed = song().speed, tempo = song().tempo;
  // A position_step of 0 stays in the pattern; otherwise the position moves by position_step - 2,
  // so the 3 used here means one forward.
  int position = 0, position_step = 0;
  uint16_t row = 0, break_row = 0, loop_row = 0, loop_count = 0;
  int rows_played = 0;
  // The row cap ends a song that jumps back for ever; position is then still inside the order list
  // and the check after the loop fails.
  for (; position < song().order_count && rows_played < 100000; ++rows_played) {
    const uint8_t pattern = song().orders[position];
    ASSERT_LT(pattern, song().pattern_rows.size());
    int delay = 0;
    // A pattern loop in one channel changes row while the channels after it still have to be read
    // at the current row.
    const uint16_t this_row = row;
    for (uint8_t c = 0; c < song().channels; ++c) {
      const uint8_t* entry = track_find_row(track_of(pattern, c), this_row);
      if (!entry) continue;
      for (const Effect& e : entry_effects(entry)) {
        const uint8_t x = e.parameter >> 4, y = e.parameter & 15;
        switch (e.number) {
          case EFFECT_POSITION_JUMP:
            break_row = 0;
            // One less than the target, because the step at the end of the row adds one: a jump to
            // 5 sets 4, and a jump to 0 sets -1.
            position = e.parameter - 1;
            position_step = 3;
            break;
          case EFFECT_PATTERN_BREAK:
            // The parameter's hex digits are read as decimal: 0x32 means row 32, not 50. Anything
            // above 64 is held to 64.
            break_row = static_cast<uint16_t>(std::min(10 * x + y, 64));
            position_step = 3;
            break;
          case EFFECT_EXTENDED:
            // One row early, as row is incremented below. Set on row 0 it wraps to 65535, and the
            // increment wraps it back to 0.
            if (x == EXT_PATTERN_LOOP && y == 0) loop_row = static_cast<uint16_t>(this_row - 1);
            if (x == EXT_PATTERN_LOOP && y != 0) {
              // With y = 2 the count goes 2, 1, 0 on successive visits: two jumps back, so the
              // section plays three times.
              loop_count = loop_count > 0 ? loop_count - 1 : y;
              if (loop_count) row = loop_row;
            }
            // The first delay on a row wins, and y = 2 makes the row last three times as long.
            if (x == EXT_PATTERN_DELAY && delay == 0) delay = y + 1;
            break;
          case EFFECT_SET_SPEED_OR_TEMPO:
            if (e.parameter >= 32)
              tempo = e.parameter;
            else if (e.parameter)
              speed = e.parameter;
            break;
          case EFFECT_SET_SPEED:
            if (e.parameter) speed = e.parameter;
            break;
          case EFFECT_SET_TEMPO:
            if (e.parameter) tempo = e.parameter;
            break;
          default:
            break;
        }
      }
    }
    // Worked out after all channels are read, so a speed or tempo change counts for its own row.
    // Speed 6 at tempo 125 gives 0.12 seconds.
    seconds += speed * (delay ? delay : 1) * 2.5 / tempo;
    row = static_cast<uint16_t>(row + 1);
    // Running off the pattern's end and a break on its last row set the same step, so the position
    // still moves only once.
    if (row == song().pattern_rows[pattern]) position_step = 3;
    if (position_step) {
      row = break_row;
      position += position_step - 2;
      position_step = 0;
      break_row = 0;
    }
  }
  RecordProperty("seconds", std::to_string(seconds));
  EXPECT_GE(position, song().order_count) << "the song does not end when played once";
  EXPECT_GE(seconds, 40.0);
  EXPECT_LE(seconds, 90.0);
}

TEST_F(SongTest, SamplesCoverEveryStorageFormAndLoopKind) {
  std::set<std::string> seen;
  uint32_t card_bytes = 0;
  for (const ParsedInstrument& ins : song().instruments) {
    for (const ParsedSample& s : ins.samples) {
      ASSERT_GT(s.length, 0u);
      const uint32_t bytes = s.length * ((s.flags & SAMPLE_16BIT) ? 2 : 1);
      // For example, 1000 bytes become 1008 with the tail and 1024 after rounding.
      card_bytes += (bytes + 8 + 31) / 32 * 32;  // the driver adds an 8-byte tail, the heap rounds to 32
      seen.insert(s.flags & SAMPLE_16BIT ? "16-bit" : "8-bit");
      seen.insert(s.flags & SAMPLE_SIGNED ? "signed" : "unsigned");
      if (s.flags & SAMPLE_DELTA) seen.insert("delta");
      if (s.flags & SAMPLE_LOOP) {
        seen.insert(s.flags & SAMPLE_PINGPONG ? "ping-pong loop" : "forward loop");
        EXPECT_LT(s.loop_start, s.loop_end);
        // The loop end is exclusive, so it may equal the length.
        EXPECT_LE(s.loop_end, s.length);
      }
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"8-bit", "16-bit", "signed", "unsigned", "delta", "forward loop",
                                         "ping-pong loop"}));
  EXPECT_LT(card_bytes, 256u * 1024) << "all samples fit into the first 256 KB of card memory";
}

TEST_F(SongTest, InstrumentsUseMultipleSamplesEnvelopesAndFadeout) {
  bool multi_sampled = false, volume_sustain = false, volume_loop = false, panning_sustain = false,
       panning_loop = false, fades = false;
  for (const ParsedInstrument& ins : song().instruments) {
    std::set<uint8_t> mapped(ins.note_sample.begin(), ins.note_sample.end());
    for (uint8_t s : mapped) EXPECT_LT(s, ins.samples.size());
    multi_sampled = multi_sampled || (mapped.size() > 1 && ins.samples.size() > 1);
    for (const ParsedEnvelope* e : {&ins.volume_env, &ins.panning_env}) {
      if (!(e->flags & ENV_ON)) continue;
      // These two are fatal because the loop below indexes positions up to point_count.
      ASSERT_GE(e->point_count, 2);
      ASSERT_LE(e->point_count, ENVELOPE_POINTS);
      EXPECT_LT(e->sustain, e->point_count);
      EXPECT_LE(e->loop_start, e->loop_end);
      EXPECT_LT(e->loop_end, e->point_count);
      // Positions must rise strictly; two points at the same position fail.
      for (uint8_t p = 1; p < e->point_count; ++p) EXPECT_LT(e->positions[p - 1], e->positions[p]);
    }
    const bool volume_on = ins.volume_env.flags & ENV_ON;
    volume_sustain = volume_sustain || (volume_on && (ins.volume_env.flags & ENV_SUSTAIN));
    volume_loop = volume_loop || (volume_on && (ins.volume_env.flags & ENV_LOOP));
    // The fadeout counts only for an instrument whose volume envelope is on.
    fades = fades || (volume_on && ins.fadeout > 0);
    // A panning envelope only acts on samples with their own panning.
    bool own_panning = false;
    for (const ParsedSample& s : ins.samples) own_panning = own_panning || (s.flags & SAMPLE_OWN_PANNING);
    const bool panning_on = (ins.panning_env.flags & ENV_ON) && own_panning;
    panning_sustain = panning_sustain || (panning_on && (ins.panning_env.flags & ENV_SUSTAIN));
    panning_loop = panning_loop || (panning_on && (ins.panning_env.flags & ENV_LOOP));
  }
  EXPECT_TRUE(multi_sampled);
  EXPECT_TRUE(volume_sustain);
  EXPECT_TRUE(volume_loop);
  EXPECT_TRUE(panning_sustain);
  EXPECT_TRUE(panning_loop);
  EXPECT_TRUE(fades);
}

TEST_F(SongTest, PatternsUseEveryEffectKeyOffAndEveryInstrument) {
  std::set<int> effects, extended, instruments;
  bool key_off = false;
  for (const std::vector<uint8_t>& track : song().tracks) {
    // A zero head byte ends the track; otherwise the length in the head byte leads to the next
    // entry.
    for (size_t at = 0; at < track.size() && track[at] != 0; at += track[at] & ROW_LENGTH_MASK) {
      // A zero length would leave at unchanged and the loop would never end.
      ASSERT_NE(track[at] & ROW_LENGTH_MASK, 0);
      // Checked before entry_effects, which trusts the entry's length and has no track size to
      // compare it with.
      ASSERT_LE(at + (track[at] & ROW_LENGTH_MASK), track.size());
      for (const Effect& e : entry_effects(&track[at])) {
        effects.insert(e.number);
        if (e.number == EFFECT_EXTENDED) extended.insert(e.parameter >> 4);
      }
      const uint8_t length = track[at] & ROW_LENGTH_MASK;
      for (uint8_t i = 1; i + 1 < length; i += 2) {
        if (track[at + i] == OPCODE_NOTE && track[at + i + 1] == KEY_OFF) key_off = true;
        if (track[at + i] == OPCODE_INSTRUMENT) instruments.insert(track[at + i + 1]);
      }
    }
  }
  std::set<int> all_effects;
  for (int e = 0; e < UNI_EFFECT_COUNT; ++e) all_effects.insert(e);
  // Equality works both ways: a missing effect fails, and so does a number at or above
  // UNI_EFFECT_COUNT.
  EXPECT_EQ(effects, all_effects);
  // The high digits of the extended effect's parameter; 0, 3, 5 and F must not occur in the song.
  EXPECT_EQ(extended, (std::set<int>{0x1, 0x2, 0x4, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}));
  EXPECT_TRUE(key_off);
  EXPECT_EQ(instruments.size(), song().instruments.size());
}

}  // namespace
