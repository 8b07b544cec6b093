/*
 * Builds DSM files from song descriptions, along with the example songs for them. Each part of a
 * song is first made as a separate byte block and then appended as a named chunk, and the image
 * keeps the offset where each chunk's data begins. The outer size field is filled in last, once
 * the total is known. Events are written in the order given, so the songs built here list them by
 * rising row.
 */
#include "support/dsm_writer.h"

#include <algorithm>

#include "loader/dsm_format.h"
#include "support/byte_writer.h"
#include "support/sample_waves.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

bool save(const std::string& dir, const char* name, const DsmSong& song) {
  return write_bytes_file(dir + "/" + name, dsm_write(song).bytes);
}

// A chunk's name, size and data onto b; the offset of its data.
uint32_t add_chunk(Bytes& b, const uint8_t (&name)[4], const Bytes& data) {
  // The size field counts the data alone, not the 8 bytes of name and size before it. No padding
  // is added, so a chunk with an odd size puts the next one at an odd offset.
  b.insert(b.end(), name, name + 4);
  const size_t at = b.size();
  b.resize(at + 4);
  put32(b, at, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return static_cast<uint32_t>(at + 4);
}

// Packs events into rows that each end in a 0 byte. The events must be sorted by row: one that
// lies behind the current row would land in the current row instead.
Bytes pattern_bytes(const std::vector<DsmEvent>& events) {
  Bytes b(dsm::PATTERN_LENGTH_SIZE, 0);
  uint8_t row = 0;
  for (const DsmEvent& e : events) {
    // Closes the rows before the event: going from row 0 to row 4 writes four zeros, and a second
    // event on row 4 writes none.
    for (; row < e.row; ++row) b.push_back(0);
    // The flags tell a reader which bytes follow, in the order note, instrument, volume, command.
    // They test presence and not value, so a volume of 0 is still written. An event on channel 0
    // without any part would give a 0 byte, which reads as the end of the row.
    b.push_back(static_cast<uint8_t>((e.channel & dsm::CHANNEL_MASK) | (e.note ? dsm::HAS_NOTE : 0) |
                                     (e.instrument ? dsm::HAS_INSTRUMENT : 0) | (e.volume ? dsm::HAS_VOLUME : 0) |
                                     (e.command ? dsm::HAS_COMMAND : 0)));
    if (e.note) b.push_back(*e.note);
    if (e.instrument) b.push_back(*e.instrument);
    if (e.volume) b.push_back(*e.volume);
    if (e.command) b.insert(b.end(), e.command->begin(), e.command->end());
  }
  // Ends the last event's row and the empty ones after it, so an empty pattern is its length field
  // and ROWS zeros.
  for (; row < dsm::ROWS; ++row) b.push_back(0);
  // The length includes its own field and is known only now, so it replaces the zeros reserved at
  // the start.
  put16(b, 0, static_cast<uint16_t>(b.size()));
  return b;
}

Bytes instrument_bytes(const DsmSample& s) {
  Bytes b(dsm::INST_HEADER_SIZE, 0);
  put_text(b, dsm::INST_FILE_NAME, s.name + ".smp", dsm::INST_FILE_NAME_SIZE);
  put16(b, dsm::INST_FLAGS, s.flags);
  b[dsm::INST_VOLUME] = s.volume;
  const uint32_t per_sample = (s.flags & dsm::INST_FLAG_16BIT) ? 2 : 1;
  // The length counts samples, not bytes: 600 bytes of 16-bit data give 300. A given length is
  // written as it is.
  put32(b, dsm::INST_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size() / per_sample)));
  put32(b, dsm::INST_LOOP_START, s.loop_start);
  put32(b, dsm::INST_LOOP_END, s.loop_end);
  put32(b, dsm::INST_RATE, s.rate);
  put_text(b, dsm::INST_NAME, s.name, dsm::INST_NAME_SIZE);
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

DsmEvent cell(uint8_t row, uint8_t channel, uint8_t command, uint8_t param) {
  DsmEvent e;
  e.row = row;
  e.channel = channel;
  e.command = std::array<uint8_t, 2>{command, param};
  return e;
}

// Plays instrument 1. The cut fills the event's one command, so other effects on the same row need
// another channel.
DsmEvent played(uint8_t row, uint8_t channel, uint8_t note) {
  DsmEvent e = cell(row, channel, 0xE, 0xC2);  // cut on tick 2: every onset stands alone
  e.note = note;
  e.instrument = 1;
  return e;
}

}  // namespace

DsmSong::DsmSong() {
  // Bit 1 of c + 1 is set for the second and third channel of each group of four, which go right;
  // the outer two go left.
  for (uint32_t c = 0; c < pans.size(); ++c) pans[c] = ((c + 1) & 2) ? dsm::PAN_FULL_RIGHT : 0;
}

std::vector<uint8_t> dsm_sample_bytes(const std::vector<int8_t>& wave) {
  Bytes out;
  // Moves the zero line from 0 to 128: -128 becomes 0 and 127 becomes 255.
  for (int8_t v : wave) out.push_back(static_cast<uint8_t>(v + 128));
  return out;
}

DsmImage dsm_write(const DsmSong& song) {
  DsmImage image;
  Bytes& b = image.bytes;
  const uint8_t* first = song.riff ? dsm::RIFF_MAGIC : dsm::FORM_MAGIC;
  // Four bytes for the magic and four for the size. The RIFF form then adds the form name, so its
  // first chunk starts at 12, while the bare form's starts at 8.
  b.assign(8, 0);
  std::copy(first, first + 4, b.begin());
  if (song.riff) b.insert(b.end(), dsm::FORM_MAGIC, dsm::FORM_MAGIC + 4);

  Bytes s(dsm::SONG_SIZE, 0);
  put_text(s, dsm::SONG_NAME, song.title, dsm::SONG_NAME_SIZE);
  put16(s, dsm::SONG_VERSION, song.version);
  put16(s, dsm::SONG_RESTART, song.restart);
  put16(s, dsm::SONG_ORDER_COUNT, static_cast<uint16_t>(song.orders.size()));
  put16(s, dsm::SONG_SAMPLE_COUNT, song.sample_count.value_or(static_cast<uint16_t>(song.samples.size())));
  put16(s, dsm::SONG_PATTERN_COUNT, static_cast<uint16_t>(song.patterns.size()));
  put16(s, dsm::SONG_CHANNELS, song.channels);
  s[dsm::SONG_GLOBAL_VOLUME] = song.global_volume;
  s[dsm::SONG_MASTER_VOLUME] = 0x80;
  s[dsm::SONG_SPEED] = song.speed;
  s[dsm::SONG_TEMPO] = song.tempo;
  // song.pans has 16 entries, so CHANNEL_SLOTS must not exceed that.
  for (uint32_t c = 0; c < dsm::CHANNEL_SLOTS; ++c) s[dsm::SONG_PANS + c] = song.pans[c];
  for (uint32_t i = 0; i < dsm::ORDER_SLOTS; ++i) {
    // The table has a fixed size: free slots get the end mark, and orders past the last slot are
    // left out although the count above includes them.
    s[dsm::SONG_ORDERS + i] = i < song.orders.size() ? song.orders[i] : dsm::ORDER_END;
  }
  image.song = add_chunk(b, dsm::SONG_CHUNK, s);
  // Runs exactly once, before or after the instruments, so image.patterns is in pattern order
  // either way.
  auto add_patterns = [&] {
    for (const auto& p : song.patterns) image.patterns.push_back(add_chunk(b, dsm::PATT_CHUNK, pattern_bytes(p)));
  };
  if (song.patterns_first) add_patterns();
  for (const DsmSample& sample : song.samples) {
    image.instruments.push_back(add_chunk(b, dsm::INST_CHUNK, instrument_bytes(sample)));
  }
  if (!song.patterns_first) add_patterns();
  // The size leaves out the 8 bytes up to and including itself, so it has to wait until the last
  // chunk is in place.
  put32(b, 4, static_cast<uint32_t>(b.size() - 8));
  return image;
}

DsmSong dsm_long_song() {
  DsmSong song;
  song.title = "DSM long";
  song.samples = {{"square", dsm_sample_bytes(square_wave_8bit(2048)), {}, 0, 2048, dsm::INST_FLAG_LOOP, 64, 8363}};
  const uint8_t scale[8] = {49, 51, 53, 54, 56, 58, 60, 61};
  std::vector<DsmEvent> first;
  // Effects are added inside the loop, right after the note of their row, because pattern_bytes
  // needs rising rows. Appending them after the loop would put them on the wrong rows.
  for (uint8_t row = 0; row < 64; row += 8) {
    first.push_back(played(row, 0, scale[row / 8]));
    if (row == 16) first.push_back(cell(row, 1, 0xF, 4));
    if (row == 32) first.push_back(cell(row, 2, 0xF, 150));
  }
  std::vector<DsmEvent> looped;
  for (uint8_t row = 0; row <= 40; row += 4) {
    looped.push_back(played(row, 0, scale[(row / 4) % 8]));
    // Marks row 0 as the loop start; row 12 returns to it twice, so 13 rows play three times. The
    // break on row 40 then enters the next pattern at row 10, where its first note is.
    if (row == 0) looped.push_back(cell(row, 1, 0xE, 0x60));
    if (row == 12) looped.push_back(cell(row, 1, 0xE, 0x62));
    if (row == 20) looped.push_back(cell(row, 1, 0xE, 0xE2));
    if (row == 40) looped.push_back(cell(row, 1, 0xD, 0x10));
  }
  std::vector<DsmEvent> jumping;
  for (uint8_t row = 10; row <= 50; row += 6) {
    jumping.push_back(played(row, 0, scale[(row / 6) % 8]));
    if (row == 28) jumping.push_back(cell(row, 1, 0xF, 3));
    // This pattern plays at order 2, so the jump to order 3 goes where play would go anyway, but
    // leaves out rows 47 to 63.
    if (row == 46) jumping.push_back(cell(row, 1, 0xB, 3));
  }
  std::vector<DsmEvent> last;
  for (uint8_t row = 0; row < 64; row += 8) last.push_back(played(row, 3, scale[7 - row / 8]));
  song.patterns = {first, looped, jumping, last};
  song.orders = {0, 1, 2, 3};
  return song;
}

bool dsm_write_seeds(const std::string& dir) {
  DsmSong smallest;
  // The least the writer can produce: the bare form, no instruments and the default single pattern
  // without events.
  smallest.riff = false;
  smallest.channels = 1;

  DsmSong effects;
  effects.samples = {{"square", dsm_sample_bytes(square_wave_8bit(512)), {}, 0, 512, dsm::INST_FLAG_LOOP, 48, 8363},
                     {"signed", Bytes(300, 5), {}, 10, 290, dsm::INST_FLAG_LOOP | dsm::INST_FLAG_SIGNED, 64, 16726},
                     {"delta", Bytes(200, 1), {}, 0, 0, dsm::INST_FLAG_DELTA, 30, 22050}};
  DsmEvent a = played(0, 0, 49);
  a.volume = 40;
  DsmEvent pan = cell(4, 1, 0x8, 0x40);
  DsmEvent surround = cell(6, 2, 0x8, dsm::PAN_SURROUND);
  DsmEvent retrigger = cell(8, 3, 0xE, 0x93);
  DsmEvent slide = played(12, 1, 60);
  // Replaces the cut that played() put there, so this note slides and is not stopped on tick 2.
  slide.command = std::array<uint8_t, 2>{0x3, 0x20};
  effects.patterns = {{a, pan, surround, retrigger, slide, cell(20, 0, 0xD, 0x08)}, {played(0, 2, 37)}};
  // Besides the skip mark, the list ends with pattern 7 while only two exist, so a loader has to
  // cope with an order that points nowhere.
  effects.orders = {0, 1, dsm::ORDER_SKIP, 0, 7};
  effects.restart = 1;
  effects.patterns_first = true;
  return save(dir, "dsm-smallest.dsm", smallest) && save(dir, "dsm-effects.dsm", effects) &&
         save(dir, "dsm-long.dsm", dsm_long_song());
}

}  // namespace test_support
