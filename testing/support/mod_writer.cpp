/*
 * Turns a song description held in memory into the bytes of a MOD-family file by appending to one
 * growing vector, so the order of the calls is the file layout. mod_write and ice_write share the
 * helpers for the title and sample records in front and for cells and sample data at the end, and
 * differ in the order section between them. Field values are narrowed to their width but not
 * checked. mod_seed_songs builds several songs, some as altered copies of others, and runs them
 * through both writers.
 */
#include "support/mod_writer.h"

#include <cstdlib>
#include <cstring>

namespace test_support {

namespace {

constexpr size_t TITLE_SIZE = 20;
constexpr size_t NAME_SIZE = 22;
constexpr size_t ORDER_SLOTS = 128;
constexpr const char* ADPCM_MAGIC = "ADPCM";

// ProTracker's finetune-0 periods, C-1 .. B-3, as its tables print them.
constexpr uint16_t PT_PERIODS[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                     428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                     214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
// The PC trackers' octaves around them.
constexpr uint16_t OCTAVE_0[12] = {1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907};
constexpr uint16_t OCTAVE_4[12] = {107, 101, 95, 90, 85, 80, 76, 71, 67, 64, 60, 57};

// High byte first: period 856 (0x0358) is stored as 03 58.
void put16_be(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Writes exactly size bytes so that later fields keep their offsets: longer text is cut without a
// terminator, shorter text is filled with zeros.
void put_text(std::vector<uint8_t>& b, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i) b.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The stored data of a sample: ADPCM packs twice the length in words, plain data goes as given
// (padded to whole words when the length follows the data).
std::vector<uint8_t> stored_data(const ModSampleSpec& s, uint16_t words) {
  std::vector<uint8_t> out;
  if (s.adpcm) {
    std::vector<int8_t> wave = s.data;
    // Cutting or zero-filling to the recorded length ties the nibble count to the words the record
    // declares. 300 words make 600 samples, stored as 5 magic bytes, 16 table bytes and 300 packed
    // bytes.
    wave.resize(2u * words, 0);
    out.insert(out.end(), ADPCM_MAGIC, ADPCM_MAGIC + 5);
    for (int8_t d : ADPCM_PACK_TABLE) out.push_back(static_cast<uint8_t>(d));
    const std::vector<uint8_t> nibbles = adpcm_pack(wave, nullptr);
    out.insert(out.end(), nibbles.begin(), nibbles.end());
    return out;
  }
  for (int8_t v : s.data) out.push_back(static_cast<uint8_t>(v));
  // An explicit length leaves the data untouched, so the record and the data can disagree on
  // purpose. With a derived length, 5 bytes count as 3 words and need this sixth byte.
  if (s.length_words < 0 && out.size() % 2) out.push_back(0);
  return out;
}

// Any negative length_words selects the derived length, which rounds an odd byte count up to match
// the padding in stored_data.
uint16_t length_words(const ModSampleSpec& s) {
  return static_cast<uint16_t>(s.length_words >= 0 ? s.length_words : (s.data.size() + 1) / 2);
}

}  // namespace

// Entry 0 must stay 0: adpcm_pack starts each search there, as the one step that can't leave the
// signed byte range.
const int8_t ADPCM_PACK_TABLE[16] = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};

// The pattern is sized with the channel count of this moment, so channels has to be set before the
// first call.
uint16_t ModSong::add_pattern() {
  patterns.emplace_back(static_cast<size_t>(MOD_ROWS) * channels);
  return static_cast<uint16_t>(patterns.size() - 1);
}

// Cells lie row by row. An index past the pattern's end throws, but a channel that is too large
// within it lands in a later row: with 4 channels, row 0 channel 5 is row 1 channel 1.
ModCell& ModSong::at(uint16_t pattern, uint8_t row, uint8_t channel) {
  return patterns.at(pattern).at(static_cast<size_t>(row) * channels + channel);
}

// Reads fixed columns: note at 0, sample at 4, effect at 7, parameter at 8. "E-2 01 C20" gives
// period 339, sample 1, effect 12 and parameter 0x20. The whole cell is replaced, so fields the
// text leaves out become 0, and the returned song lets calls be chained.
ModSong& ModSong::cell(uint16_t pattern, uint8_t row, uint8_t channel, const char* text) {
  ModCell c;
  const size_t n = std::strlen(text);
  if (n >= 3 && text[0] != '-') {
    // mod_period accepts only strings of exactly three characters, so the note is cut out of the
    // longer text first.
    const std::string note(text, 3);
    c.period = mod_period(note.c_str());
  }
  if (n >= 6) c.sample = static_cast<uint8_t>(hex_digit(text[4]) * 16 + hex_digit(text[5]));
  if (n >= 10) {
    c.effect = static_cast<uint8_t>(hex_digit(text[7]));
    c.param = static_cast<uint8_t>(hex_digit(text[8]) * 16 + hex_digit(text[9]));
  }
  at(pattern, row, channel) = c;
  return *this;
}

uint16_t mod_period(const char* note) {
  static const char* const NAMES[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (std::strlen(note) != 3 || note[2] < '0' || note[2] > '4') return 0;
  for (int s = 0; s < 12; ++s) {
    if (std::strncmp(note, NAMES[s], 2) != 0) continue;
    const int octave = note[2] - '0';
    if (octave == 0) return OCTAVE_0[s];
    if (octave == 4) return OCTAVE_4[s];
    // Octaves 1 to 3 share one table: "C-2" is index 12, period 428, and "A#3" is index 34, period
    // 120.
    return PT_PERIODS[(octave - 1) * 12 + s];
  }
  return 0;
}

std::vector<int8_t> mod_wave(size_t n, int step) {
  std::vector<int8_t> w(n);
  // With a step of zero or more the wave starts at -128 and wraps. For step 3, sample 85 is 127
  // and sample 86 is -126.
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int8_t>(static_cast<int>(i) * step % 256 - 128);
  return w;
}

// Greedy coding: each step is picked against the value a decoder would have reached so far, not
// against the previous input sample, so errors don't add up. Inputs 100, 100 pick 64 and then 32,
// reaching 64 and then 96.
std::vector<uint8_t> adpcm_pack(const std::vector<int8_t>& wave, std::vector<int8_t>* decoded) {
  std::vector<uint8_t> packed((wave.size() + 1) / 2, 0);
  int value = 0;
  for (size_t i = 0; i < wave.size(); ++i) {
    int best = 0;
    for (int n = 1; n < 16; ++n) {
      const int candidate = value + ADPCM_PACK_TABLE[n];
      const int kept = value + ADPCM_PACK_TABLE[best];
      // Steps that would leave the signed byte range are refused, which keeps value exact in the
      // casts below. The strict comparison gives ties to the lower index: from 0 to 3, the step 2
      // wins over 4.
      if (candidate >= -128 && candidate <= 127 && std::abs(candidate - wave[i]) < std::abs(kept - wave[i])) best = n;
    }
    value += ADPCM_PACK_TABLE[best];
    // The first sample of a pair takes the low nibble, so indices 7 and 6 make 0x67. An odd last
    // sample leaves the high nibble 0, a step of nothing.
    packed[i / 2] = static_cast<uint8_t>(packed[i / 2] | (i % 2 ? best << 4 : best));
    // Appends only; whatever the caller already had in decoded stays in front.
    if (decoded) decoded->push_back(static_cast<int8_t>(value));
  }
  return packed;
}

namespace {

// Each record takes 30 bytes, so this part ends at offset 950 with 31 records and 470 with 15.
void put_title_and_records(std::vector<uint8_t>& b, const ModSong& song, size_t records) {
  put_text(b, song.title, TITLE_SIZE);
  for (size_t i = 0; i < records; ++i) {
    // Slots without a sample get the default spec: no name, length 0, volume 64, loop length 1.
    const ModSampleSpec s = i < song.samples.size() ? song.samples[i] : ModSampleSpec{};
    put_text(b, s.name, NAME_SIZE);
    put16_be(b, length_words(s));
    b.push_back(s.finetune);
    b.push_back(s.volume);
    put16_be(b, s.loop_start);
    put16_be(b, s.loop_length);
  }
}

void put_patterns_and_samples(std::vector<uint8_t>& b, const ModSong& song, size_t records) {
  for (const std::vector<ModCell>& pattern : song.patterns) {
    for (const ModCell& c : pattern) {
      // The sample number is split around the 12-bit period: its high nibble goes here, its low
      // nibble into the third byte. Period 428 (0x1AC), sample 17, effect 12, parameter 0x20
      // become 11 AC 1C 20.
      b.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
      b.push_back(static_cast<uint8_t>(c.period & 0xFF));
      b.push_back(static_cast<uint8_t>((c.sample & 0x0F) << 4 | (c.effect & 0x0F)));
      b.push_back(c.param);
    }
  }
  // Data follows in record order with no offsets stored, so the lengths in the records are what
  // locates each sample. The limit matches the records written, so a sample without a record has
  // no data either.
  for (size_t i = 0; i < song.samples.size() && i < records; ++i) {
    const std::vector<uint8_t> data = stored_data(song.samples[i], length_words(song.samples[i]));
    b.insert(b.end(), data.begin(), data.end());
  }
}

}  // namespace

std::vector<uint8_t> mod_write(const ModSong& song) {
  const bool soundtracker = song.signature.empty();
  // The layout choice moves the first pattern: it starts at offset 600 with 15 records and at 1084
  // with 31 and a plain signature.
  const size_t records = soundtracker ? 15 : 31;
  std::vector<uint8_t> b;
  put_title_and_records(b, song, records);
  b.push_back(static_cast<uint8_t>(song.song_length >= 0 ? song.song_length : static_cast<int>(song.orders.size())));
  b.push_back(song.restart);
  for (size_t i = 0; i < ORDER_SLOTS; ++i) b.push_back(i < song.orders.size() ? song.orders[i] : 0);
  if (!soundtracker) {
    put_text(b, song.signature, 4);
    // These signatures are followed by four more bytes, which shift the patterns to offset 1088.
    if (song.signature.compare(0, 3, "FA0") == 0) b.insert(b.end(), 4, 0);
  }
  put_patterns_and_samples(b, song, records);
  return b;
}

// Uses only the title, samples and patterns of tracks; its orders, restart and signature are
// ignored. A 1-channel pattern becomes a 256-byte track.
std::vector<uint8_t> ice_write(const ModSong& tracks, const std::vector<IcePosition>& positions, const char* signature,
                               int track_count) {
  std::vector<uint8_t> b;
  put_title_and_records(b, tracks, 31);
  b.push_back(static_cast<uint8_t>(positions.size()));
  b.push_back(static_cast<uint8_t>(track_count >= 0 ? track_count : static_cast<int>(tracks.patterns.size())));
  for (size_t i = 0; i < ORDER_SLOTS; ++i) {
    for (size_t c = 0; c < 4; ++c) b.push_back(i < positions.size() ? positions[i][c] : 0);
  }
  // Copied by pointer because a signature may end in a zero byte, where a string built from it
  // would stop. It must have four readable bytes.
  b.insert(b.end(), signature, signature + 4);
  put_patterns_and_samples(b, tracks, 31);
  return b;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> mod_seed_songs() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;

  ModSong effects;
  effects.title = "seed effects";
  // The loop starts at word 100 and lasts 200 words, so it ends exactly at the end of the 600
  // bytes.
  effects.samples = {{"saw", mod_wave(600, 3), 0, 64, 100, 200, -1, false},
                     {"short", mod_wave(64, 9), 0x0F, 40, 0, 1, -1, false}};
  effects.orders = {0, 1};
  effects.restart = 1;
  effects.add_pattern();
  effects.add_pattern();
  for (uint8_t e = 0; e < 16; ++e) {
    // Pattern 0 uses each effect number once, on its own row. Pattern 1 below does the same for
    // the high nibble of effect 0xE, such as 0x53 on row 5.
    effects.at(0, e, e % 4) = {PT_PERIODS[e], static_cast<uint8_t>(1 + e % 2), e, static_cast<uint8_t>(0x31 + e)};
    effects.at(1, e, e % 4) = {0, 0, 0xE, static_cast<uint8_t>(e << 4 | 3)};
  }
  seeds.emplace_back("mod_effects.mod", mod_write(effects));

  ModSong wide = effects;
  wide.signature = "8CHN";
  wide.channels = 8;
  // The copied patterns are laid out for 4 channels and can't be indexed with 8, so they are
  // rebuilt.
  wide.patterns.clear();
  wide.add_pattern();
  for (uint8_t c = 0; c < 8; ++c) wide.at(0, c, c) = {PT_PERIODS[c * 4], 1, 0x8, static_cast<uint8_t>(c * 32)};
  wide.orders = {0};
  seeds.emplace_back("mod_8chn.mod", mod_write(wide));

  ModSong startrekker = effects;
  startrekker.signature = "FLT8";
  // The two inherited 4-channel patterns serve as the halves of one 8-channel pattern, so one
  // order is enough.
  startrekker.orders = {0};
  seeds.emplace_back("mod_flt8.mod", mod_write(startrekker));

  ModSong packed = effects;
  // Only the first sample is packed, so the file mixes ADPCM and plain data.
  packed.samples[0].adpcm = true;
  seeds.emplace_back("mod_adpcm.mod", mod_write(packed));

  ModSong digital = wide;
  digital.signature = "FA08";
  seeds.emplace_back("mod_fa08.mod", mod_write(digital));

  ModSong old;
  old.signature = "";
  old.restart = 0x78;
  old.samples = {{"st", mod_wave(2000, 5), 0, 64, 0, 1, -1, false}};
  old.orders = {0};
  old.add_pattern();
  old.cell(0, 0, 0, "C-2 01 000").cell(0, 4, 1, "E-2 01 C20").cell(0, 8, 2, "G-2 01 F03");
  seeds.emplace_back("mod_soundtracker.mod", mod_write(old));

  ModSong tracks;
  // Set before add_pattern so that each pattern is a single track of 64 cells.
  tracks.channels = 1;
  tracks.title = "seed tracks";
  tracks.samples = old.samples;
  tracks.add_pattern();
  tracks.add_pattern();
  tracks.cell(0, 0, 0, "C-2 01 F36").cell(0, 20, 0, "--- 00 F04").cell(1, 2, 0, "E-2 01 E01").cell(1, 6, 0, "--- 00 512");
  seeds.emplace_back("mod_soundtracker26.mod", ice_write(tracks, {{0, 1, 1, 0}, {1, 1, 0, 0}}, "MTN\0"));
  seeds.emplace_back("mod_icetracker.mod", ice_write(tracks, {{1, 0, 0, 1}}, "IT10"));
  return seeds;
}

}  // namespace test_support
