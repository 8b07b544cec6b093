/*
 * Turns a described Scream Tracker 3 song into file bytes, and builds songs that serve as fuzz
 * seeds. Cells arrive as tracker-style text or as structs, are collected unsorted in a pattern,
 * and are sorted and packed only when the song is written. s3m_write puts down the header, orders
 * and empty pointer tables, then instrument headers, patterns and sample data, filling in the
 * pointers as each position is settled. Lengths and offsets can be overridden by the description,
 * so a file may contradict its own contents.
 */
#include "support/s3m_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "loader/s3m_format.h"
#include "support/byte_writer.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

void pad_to_paragraph(Bytes& b) {
  while (b.size() % s3m::PARAGRAPH) b.push_back(0);
}

// Takes a two-character name and an octave digit: "C#5" is octave 5, semitone 1. Text that matches
// no form throws, so a typing error in a test does not turn into an empty cell.
uint8_t parse_note(const std::string& t) {
  static const char* const names[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  if (t == "..." || t == "---") return s3m::NOTE_EMPTY;
  if (t == "^^" || t == "^^^" || t == "^^.") return s3m::NOTE_CUT;
  if (t.size() == 3 && t[2] >= '0' && t[2] <= '9') {
    for (uint8_t s = 0; s < s3m::SEMITONES; ++s) {
      if (t.compare(0, 2, names[s]) == 0) return s3m_note(static_cast<uint8_t>(t[2] - '0'), s);
    }
  }
  throw std::invalid_argument("S3M cell: bad note " + t);
}

bool is_empty_field(const std::string& t) { return t.find_first_not_of('.') == std::string::npos; }

// The cells are sorted by row and channel because the loop below walks them once, row by row. The
// sort is stable: two cells for the same row and channel are both written, in the order they were
// added.
Bytes pack_pattern(const S3mPattern& pattern) {
  std::vector<S3mCell> cells = pattern.cells;
  std::stable_sort(cells.begin(), cells.end(), [](const S3mCell& a, const S3mCell& b) {
    return a.row != b.row ? a.row < b.row : a.channel < b.channel;
  });
  // Room for the length word, which is filled in at the end, when the size is known.
  Bytes b(s3m::PATTERN_LENGTH_SIZE, 0);
  size_t next = 0;
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    // A cell whose row is PATTERN_ROWS or more is never reached, so it is left out of the file.
    for (; next < cells.size() && cells[next].row == row; ++next) {
      const S3mCell& c = cells[next];
      // Note and instrument share one flag and are written as a pair, so an instrument alone still
      // carries the empty note byte.
      const bool note = c.note != s3m::NOTE_EMPTY || c.instrument != 0;
      // Zero is a real volume; a negative value means there is none.
      const bool volume = c.volume >= 0;
      // has_command lets command 0 be written with its info byte, which the command number alone
      // could not ask for.
      const bool command = c.has_command || c.command != 0;
      uint8_t what = static_cast<uint8_t>(c.channel & s3m::WHAT_CHANNEL_MASK);
      if (note) what |= s3m::WHAT_NOTE;
      if (volume) what |= s3m::WHAT_VOLUME;
      if (command) what |= s3m::WHAT_COMMAND;
      if (what == s3m::WHAT_END_OF_ROW) continue;  // an empty cell on channel 0 cannot be written
      b.push_back(what);
      if (note) {
        b.push_back(c.note);
        b.push_back(c.instrument);
      }
      if (volume) b.push_back(static_cast<uint8_t>(c.volume));
      if (command) {
        b.push_back(c.command);
        b.push_back(c.info);
      }
    }
    b.push_back(s3m::WHAT_END_OF_ROW);
  }
  // The length counts its own word too, unless packed_length sets another value. A pattern without
  // cells is that word and one end mark per row.
  put16(b, 0, pattern.packed_length.value_or(static_cast<uint16_t>(b.size())));
  return b;
}

uint32_t bytes_per_sample(const S3mInstrument& ins) { return (ins.flags & s3m::SAMPLE_FLAG_16BIT) ? 2 : 1; }

// Length in samples per channel, where the data is held in bytes. 800 bytes of 16-bit stereo give
// 800 / 2 / 2 = 200. ADPCM4 data starts with a table and then holds two samples a byte, so 100
// bytes after the table give 200, and data no longer than the table gives 0.
uint32_t stored_length(const S3mInstrument& ins) {
  if (ins.length) return *ins.length;
  if (ins.pack == s3m::PACK_ADPCM4) {
    return ins.data.size() > s3m::ADPCM4_TABLE_SIZE ? static_cast<uint32_t>(ins.data.size() - s3m::ADPCM4_TABLE_SIZE) * 2 : 0;
  }
  const uint32_t halves = (ins.flags & s3m::SAMPLE_FLAG_STEREO) ? 2 : 1;
  return static_cast<uint32_t>(ins.data.size()) / bytes_per_sample(ins) / halves;
}

}  // namespace

S3mPattern& S3mPattern::at(uint8_t row, uint8_t channel, const char* text) {
  std::istringstream in(text);
  // Fields missing from the end of the text keep these empty values, so "C-5" alone is a note
  // without instrument, volume or command.
  std::string note = "...", instrument = "..", volume = "..", command = "...";
  in >> note >> instrument >> volume >> command;
  S3mCell c;
  c.row = row;
  c.channel = channel;
  c.note = parse_note(note);
  if (!is_empty_field(instrument)) c.instrument = static_cast<uint8_t>(std::stoi(instrument));
  // Instrument and volume are decimal and not checked against a range; std::stoi throws when the
  // text does not start with a number.
  if (!is_empty_field(volume)) c.volume = static_cast<int16_t>(std::stoi(volume));
  if (!is_empty_field(command)) {
    if (command.size() != 3 || command[0] < '@' || command[0] > 'Z') {
      throw std::invalid_argument("S3M cell: bad command " + command);
    }
    // '@' is command 0: no effect, but an info byte.
    c.command = static_cast<uint8_t>(command[0] - '@');
    // The parameter is hexadecimal, unlike the other numbers: "H44" is command 8 with info 0x44.
    c.info = static_cast<uint8_t>(std::stoi(command.substr(1), nullptr, 16));
    c.has_command = true;
  }
  return add(c);
}

S3mPattern& S3mPattern::add(const S3mCell& cell) {
  cells.push_back(cell);
  return *this;
}

S3mSong::S3mSong(uint8_t channels) {
  channel_settings.fill(s3m::CHANNEL_UNUSED);
  // ST3's own layout: left 1, right 1, left 2, right 2, ...
  for (uint8_t c = 0; c < channels && c < s3m::CHANNELS; ++c) {
    // Four channels get the settings 0, CHANNEL_FIRST_RIGHT, 1 and CHANNEL_FIRST_RIGHT + 1.
    channel_settings[c] = static_cast<uint8_t>((c & 1) ? s3m::CHANNEL_FIRST_RIGHT + c / 2 : c / 2);
  }
}

S3mImage s3m_write(const S3mSong& song) {
  S3mImage image;
  Bytes& b = image.bytes;
  b.assign(s3m::HEADER_SIZE, 0);
  // One byte less than the field, so that its last byte stays zero and ends the text.
  put_text(b, s3m::HDR_TITLE, song.title, s3m::HDR_TITLE_SIZE - 1);
  b[s3m::HDR_EOF_MARK] = s3m::EOF_MARK;
  b[s3m::HDR_TYPE] = song.type;
  put16(b, s3m::HDR_ORDER_COUNT, static_cast<uint16_t>(song.orders.size()));
  put16(b, s3m::HDR_INSTRUMENT_COUNT, static_cast<uint16_t>(song.instruments.size()));
  put16(b, s3m::HDR_PATTERN_COUNT, static_cast<uint16_t>(song.patterns.size()));
  put16(b, s3m::HDR_FLAGS, song.flags);
  put16(b, s3m::HDR_TRACKER, song.tracker);
  put16(b, s3m::HDR_SAMPLE_FORMAT, song.sample_format);
  std::memcpy(&b[s3m::HDR_MAGIC], s3m::MAGIC, sizeof s3m::MAGIC);
  b[s3m::HDR_GLOBAL_VOLUME] = song.global_volume;
  b[s3m::HDR_SPEED] = song.speed;
  b[s3m::HDR_TEMPO] = song.tempo;
  b[s3m::HDR_MASTER_VOLUME] = song.master_volume;
  b[s3m::HDR_ULTRA_CLICK] = song.ultra_click;
  b[s3m::HDR_PAN_FLAG] = song.pans ? s3m::PAN_TABLE_PRESENT : 0;
  std::copy(song.channel_settings.begin(), song.channel_settings.end(), b.begin() + s3m::HDR_CHANNEL_SETTINGS);

  b.insert(b.end(), song.orders.begin(), song.orders.end());
  // Both tables are reserved as zeros here and filled in below, so their places are remembered as
  // offsets.
  const uint32_t instrument_pointers = static_cast<uint32_t>(b.size());
  b.resize(b.size() + 2 * song.instruments.size(), 0);
  const uint32_t pattern_pointers = static_cast<uint32_t>(b.size());
  b.resize(b.size() + 2 * song.patterns.size(), 0);
  // The panning table follows the pattern pointers directly, before any padding; the header's pan
  // flag tells that it is there.
  if (song.pans) b.insert(b.end(), song.pans->begin(), song.pans->end());
  pad_to_paragraph(b);

  // Only room for the headers is made in this pass, as the sample data they point to comes after
  // the patterns. Nothing is padded between them, so INSTRUMENT_SIZE must be a whole number of
  // paragraphs for the pointers to be exact.
  for (size_t i = 0; i < song.instruments.size(); ++i) {
    image.instrument_offsets.push_back(static_cast<uint32_t>(b.size()));
    put16(b, static_cast<uint32_t>(instrument_pointers + 2 * i), static_cast<uint16_t>(b.size() / s3m::PARAGRAPH));
    b.resize(b.size() + s3m::INSTRUMENT_SIZE, 0);
  }
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    // The pointer stays zero and no bytes are written. The zero offset keeps pattern_offsets in
    // step with the pattern numbers.
    if (song.patterns[p].absent) {
      image.pattern_offsets.push_back(0);
      continue;
    }
    image.pattern_offsets.push_back(static_cast<uint32_t>(b.size()));
    put16(b, static_cast<uint32_t>(pattern_pointers + 2 * p), static_cast<uint16_t>(b.size() / s3m::PARAGRAPH));
    const Bytes packed = pack_pattern(song.patterns[p]);
    b.insert(b.end(), packed.begin(), packed.end());
    pad_to_paragraph(b);
  }
  for (size_t i = 0; i < song.instruments.size(); ++i) {
    const S3mInstrument& ins = song.instruments[i];
    const uint32_t at = image.instrument_offsets[i];
    uint32_t data_at = 0;
    if (!ins.data.empty()) {
      data_at = static_cast<uint32_t>(b.size());
      b.insert(b.end(), ins.data.begin(), ins.data.end());
      pad_to_paragraph(b);
    }
    // A given offset changes only where the header points; any data has already been appended at
    // its usual place.
    if (ins.data_offset) data_at = *ins.data_offset;
    image.data_offsets.push_back(data_at);
    const uint32_t pointer = data_at / s3m::PARAGRAPH;
    b[at + s3m::INS_TYPE] = ins.type;
    put_text(b, at + s3m::INS_FILE_NAME, ins.file_name, s3m::INS_FILE_NAME_SIZE);
    // The paragraph number has 24 bits with the highest byte first, then the lower 16 as a word:
    // data at 0x123450 is paragraph 0x12345, stored as 0x01 and the word 0x2345.
    b[at + s3m::INS_DATA_POINTER] = static_cast<uint8_t>(pointer >> 16);
    put16(b, at + s3m::INS_DATA_POINTER + 1, static_cast<uint16_t>(pointer & 0xFFFF));
    put32(b, at + s3m::INS_LENGTH, stored_length(ins));
    put32(b, at + s3m::INS_LOOP_START, ins.loop_start);
    put32(b, at + s3m::INS_LOOP_END, ins.loop_end);
    b[at + s3m::INS_VOLUME] = ins.volume;
    b[at + s3m::INS_PACK] = ins.pack;
    b[at + s3m::INS_FLAGS] = ins.flags;
    put32(b, at + s3m::INS_C2SPD, ins.c2spd);
    put16(b, at + s3m::INS_GUS_ADDRESS, ins.gus_address);
    put_text(b, at + s3m::INS_NAME, ins.name, s3m::INS_NAME_SIZE - 1);
    // Every type above the sample type gets the AdLib magic; an empty instrument gets the sample
    // one.
    const bool adlib = ins.type > s3m::INSTRUMENT_SAMPLE;
    std::memcpy(&b[at + s3m::INS_MAGIC], adlib ? s3m::MAGIC_ADLIB : s3m::MAGIC_SAMPLE, 4);
  }
  return image;
}

std::vector<uint8_t> s3m_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit, bool is_signed) {
  Bytes out;
  for (int16_t v : wave) {
    // Flipping the top bit moves signed values to unsigned ones centred on 0x8000: -12000 is
    // 0xD120 and becomes 0x5120, or 0x51 when only the high byte is kept for 8 bits.
    const uint16_t u = static_cast<uint16_t>(static_cast<uint16_t>(v) ^ (is_signed ? 0 : 0x8000));
    if (sixteen_bit) {
      out.push_back(static_cast<uint8_t>(u & 0xFF));
      out.push_back(static_cast<uint8_t>(u >> 8));
    } else {
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return out;
}

S3mInstrument s3m_sample(const std::vector<int16_t>& wave, bool sixteen_bit) {
  S3mInstrument ins;
  ins.data = s3m_sample_bytes(wave, sixteen_bit, false);
  if (sixteen_bit) ins.flags = s3m::SAMPLE_FLAG_16BIT;
  return ins;
}

namespace {

// Starts with the low half: a period of 32 gives 16 values of -12000, then 16 of 12000. The period
// must be at least 2, or the division is by zero.
std::vector<int16_t> square(size_t n, size_t period) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((i / (period / 2)) % 2 ? 12000 : -12000);
  return w;
}

bool save(const std::string& dir, const char* name, const S3mSong& song) {
  const Bytes bytes = s3m_write(song).bytes;
  return write_bytes_file(dir + "/" + name, bytes);
}

// Every command letter with a few parameters, on two channels, with notes, volumes and cuts.
S3mSong effects_seed() {
  S3mSong song(4);
  song.flags = s3m::FLAG_FAST_SLIDES;
  // The orders hold a skip mark in the middle and one more entry after the end mark.
  song.orders = {0, s3m::ORDER_SKIP, 1, s3m::ORDER_END, 0};
  S3mInstrument looped = s3m_sample(square(256, 32));
  looped.flags |= s3m::SAMPLE_FLAG_LOOP;
  looped.loop_start = 64;
  looped.loop_end = 256;
  song.instruments = {looped, s3m_sample(square(300, 20), true)};
  S3mPattern a, b;
  for (uint8_t cmd = 1; cmd <= s3m::COMMAND_LETTERS; ++cmd) {
    const uint8_t infos[] = {0x00, 0x0F, 0xF3, 0x42};
    for (uint8_t k = 0; k < 4; ++k) {
      S3mCell c;
      // Each command takes two rows with two channels each, one cell per parameter. Odd commands
      // go to pattern a and even ones to b, so command 3 fills rows 4 and 5 of a.
      c.row = static_cast<uint8_t>((cmd - 1) * 2 + k / 2);
      c.channel = k % 2;
      c.command = cmd;
      c.info = infos[k];
      c.has_command = true;
      // Only the first of the four cells has a note: command 5 plays octave 2, semitone 5, with
      // instrument 2 at volume 10.
      if (k == 0) {
        c.note = s3m_note(static_cast<uint8_t>(2 + cmd % 5), static_cast<uint8_t>(cmd % 12));
        c.instrument = static_cast<uint8_t>(1 + cmd % 2);
        c.volume = static_cast<int16_t>(cmd * 2);
      }
      (cmd % 2 ? a : b).add(c);
    }
  }
  // Volume 130 lies above the usual top of 64 and passes through the text parser unchanged.
  a.at(60, 2, "^^ .. .. ...").at(61, 3, "C-4 02 130 X40");
  song.patterns = {a, b};
  return song;
}

// Panning table, an AdLib instrument and channel, a stereo sample, a disabled channel.
S3mSong channels_seed() {
  S3mSong song(6);
  song.tracker = 0x1300;
  song.sample_format = 1;
  // Channel 2 already had setting 1, so it keeps its place on the left and gains only the disabled
  // mark.
  song.channel_settings[2] = s3m::CHANNEL_DISABLED | 1;
  song.channel_settings[3] = s3m::CHANNEL_FIRST_ADLIB;
  std::array<uint8_t, 32> pans{};
  // The positions step by 3 and wrap at 16: channel 5 gets 15 and channel 6 gets 2.
  for (uint8_t c = 0; c < 32; ++c) pans[c] = static_cast<uint8_t>(s3m::PAN_GIVEN | (c * 3 % 16));
  song.pans = pans;
  S3mInstrument stereo;
  stereo.flags = s3m::SAMPLE_FLAG_STEREO | s3m::SAMPLE_FLAG_16BIT;
  // Signed data, to agree with the sample format of 1 set above.
  stereo.data = s3m_sample_bytes(square(400, 50), true, true);
  S3mInstrument adlib;
  adlib.type = 2;
  S3mInstrument empty;
  empty.type = s3m::INSTRUMENT_EMPTY;
  song.instruments = {stereo, adlib, empty};
  S3mPattern p;
  // One note per channel, four rows apart, from row 0 on channel 0 to row 20 on channel 5.
  for (uint8_t c = 0; c < 6; ++c) p.at(static_cast<uint8_t>(c * 4), c, "C-5 01 40 H44");
  p.at(30, 0, "G-3 02 .. S80").at(31, 1, "A-3 03 .. SB2").at(32, 4, "... .. .. SE3");
  song.patterns = {p};
  return song;
}

}  // namespace

// The smallest song has one channel, no instruments and a pattern without cells. A failed save
// returns false at once, and the seeds after it are not written.
bool s3m_write_fuzz_seeds(const std::string& dir) {
  S3mSong smallest(1);
  smallest.patterns = {S3mPattern{}};
  return save(dir, "s3m-smallest.s3m", smallest) && save(dir, "s3m-effects.s3m", effects_seed()) &&
         save(dir, "s3m-channels.s3m", channels_seed());
}

}  // namespace test_support
