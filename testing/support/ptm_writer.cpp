/*
 * Lays out PolyTracker modules in memory and saves a few of them as fuzz seeds. ptm_write reserves
 * the header and all sample records first, then appends the patterns and the sample data, and goes
 * back to fill in pointers as each place becomes known. The small cell builders and
 * ptm_sample_bytes prepare its input, while the songs at the end combine them. Offsets of what was
 * appended are returned beside the bytes, so a caller can find a pattern or sample again.
 */
#include "support/ptm_writer.h"

#include "loader/ptm_format.h"
#include "support/byte_writer.h"
#include "support/sample_waves.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

// Each event is a byte holding the channel and the flags of its parts, then note, command and
// volume in that order. Channel 3 with only command 0xF, 0x04 becomes (EVENT_COMMAND | 3), 0x0F,
// 0x04.
void put_pattern(Bytes& b, const PtmPattern& p) {
  // Raw bytes go in as they are: no row ends are added, so they must bring their own.
  if (p.bytes) {
    b.insert(b.end(), p.bytes->begin(), p.bytes->end());
    return;
  }
  for (const auto& row : p.rows) {
    for (uint8_t c = 0; c < row.size(); ++c) {
      const PtmCell& cell = row[c];
      uint8_t what = c;
      if (cell.note) what |= ptm::EVENT_NOTE;
      if (cell.command) what |= ptm::EVENT_COMMAND;
      if (cell.volume) what |= ptm::EVENT_VOLUME;
      // An event without parts must be skipped: on channel 0 it would be a zero byte, which ends
      // the row.
      if (what == c) continue;
      b.push_back(what);
      if (cell.note) b.insert(b.end(), {cell.note->first, cell.note->second});
      if (cell.command) b.insert(b.end(), {cell.command->first, cell.command->second});
      if (cell.volume) b.push_back(*cell.volume);
    }
    b.push_back(0);
  }
}

// Pattern pointers count paragraphs, so a pattern can only begin on a multiple of one. An aligned
// buffer gets nothing.
void pad_to_paragraph(Bytes& b) {
  while (b.size() % ptm::PARAGRAPH) b.push_back(0);
}

bool save(const std::string& dir, const char* name, const PtmSong& song) {
  return write_bytes_file(dir + "/" + name, ptm_write(song).bytes);
}

}  // namespace

PtmCell ptm_note(uint8_t note, uint8_t instrument) {
  PtmCell c;
  c.note = std::pair<uint8_t, uint8_t>{note, instrument};
  return c;
}

PtmCell ptm_command(uint8_t command, uint8_t param) {
  PtmCell c;
  c.command = std::pair<uint8_t, uint8_t>{command, param};
  return c;
}

// The difference runs over bytes, not samples, so in 16-bit data a low byte is taken against the
// high byte before it. Samples 0x0102, 0x0304 are the bytes 02 01 04 03 and are stored as 02 FF 03
// FF.
std::vector<uint8_t> ptm_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit) {
  Bytes plain;
  for (int16_t v : wave) {
    const auto u = static_cast<uint16_t>(v);
    if (sixteen_bit) plain.push_back(static_cast<uint8_t>(u & 0xFF));
    plain.push_back(static_cast<uint8_t>(u >> 8));
  }
  Bytes out;
  uint8_t previous = 0;
  for (uint8_t byte : plain) {
    out.push_back(static_cast<uint8_t>(byte - previous));
    previous = byte;
  }
  return out;
}

PtmImage ptm_write(const PtmSong& song) {
  PtmImage image;
  Bytes& b = image.bytes;
  b.assign(ptm::HEADER_SIZE, 0);
  put_text(b, ptm::HDR_TITLE, song.title, ptm::HDR_TITLE_SIZE);
  b[ptm::HDR_MARK] = ptm::MARK;
  put16(b, ptm::HDR_VERSION, song.version);
  // A given order_count replaces the true one, so a test can make the header disagree with the
  // list.
  put16(b, ptm::HDR_ORDER_COUNT, song.order_count.value_or(static_cast<uint16_t>(song.orders.size())));
  put16(b, ptm::HDR_SAMPLE_COUNT, static_cast<uint16_t>(song.samples.size()));
  put16(b, ptm::HDR_PATTERN_COUNT, static_cast<uint16_t>(song.patterns.size()));
  put16(b, ptm::HDR_CHANNEL_COUNT, song.channels);
  for (uint32_t i = 0; i < 4; ++i) b[ptm::HDR_MAGIC + i] = ptm::MAGIC[i];
  for (uint32_t c = 0; c < ptm::CHANNEL_SLOTS; ++c) b[ptm::HDR_PANS + c] = song.pans[c];
  for (uint32_t i = 0; i < ptm::ORDER_SLOTS; ++i) b[ptm::HDR_ORDERS + i] = i < song.orders.size() ? song.orders[i] : ptm::ORDER_END;
  // Kept as an offset, not a pointer, because the buffer may move as it grows.
  const size_t records = b.size();
  // All records are reserved now, since the sample loop below appends data while filling them in.
  b.resize(records + song.samples.size() * ptm::SAMPLE_RECORD_SIZE, 0);
  for (size_t p = 0; p < song.patterns.size() && p < ptm::PATTERN_SLOTS; ++p) {
    pad_to_paragraph(b);
    image.patterns.push_back(static_cast<uint32_t>(b.size()));
    // The division is exact only because of the padding just before it.
    put16(b, ptm::HDR_PATTERN_POINTERS + 2 * p, static_cast<uint16_t>(b.size() / ptm::PARAGRAPH));
    put_pattern(b, song.patterns[p]);
  }
  for (size_t i = 0; i < song.samples.size(); ++i) {
    const PtmSample& s = song.samples[i];
    const size_t at = records + i * ptm::SAMPLE_RECORD_SIZE;
    b[at + ptm::SMP_TYPE] = s.type;
    b[at + ptm::SMP_VOLUME] = s.volume;
    put16(b, at + ptm::SMP_C4_SPEED, s.c4_speed);
    // Taken before the data is appended, so the current size is where the data will begin. This
    // offset is in bytes and needs no padding.
    put32(b, at + ptm::SMP_DATA_OFFSET, static_cast<uint32_t>(b.size()));
    put32(b, at + ptm::SMP_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size())));
    put32(b, at + ptm::SMP_LOOP_START, s.loop_start);
    put32(b, at + ptm::SMP_LOOP_END, s.loop_end);
    put_text(b, at + ptm::SMP_NAME, s.name, ptm::SMP_NAME_SIZE);
    for (uint32_t k = 0; k < 4; ++k) b[at + ptm::SMP_MAGIC + k] = ptm::SAMPLE_MAGIC[k];
    image.data_offsets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return image;
}

PtmSong ptm_long_song() {
  PtmSong song;
  song.title = "PTM long song";
  song.pans = {3, 12, 5, 10};
  PtmSample lead{"lead", ptm_sample_bytes(saw_wave(2048)), {}, 1 | 4, 50, 8363, 0, 2049};
  // 1024 samples of 16 bits are 2048 bytes, and the loop end is one more, as for the 8-bit lead.
  PtmSample bass{"bass", ptm_sample_bytes(saw_wave(1024), true), {}, 1 | 4 | 16, 64, 16726, 0, 2049};
  song.samples = {lead, bass};
  // Every note is cut after three ticks, so that each onset stands alone; the timing commands
  // are on a channel of their own.
  for (int p = 0; p < 4; ++p) {
    PtmPattern pattern;
    for (uint8_t row = 0; row < 64; row += 4) {
      // Each pattern starts a semitone above the one before and wraps after twelve: pattern 1
      // plays 50 at row 0 and is back at 49 by row 44.
      PtmCell a = ptm_note(static_cast<uint8_t>(49 + (row / 4 + p) % 12), 1);
      a.command = std::pair<uint8_t, uint8_t>{0xE, 0xC3};
      pattern.at(row, 0, a);
      // The bass plays at rows 4, 12, 20 and so on to 60, together with every second lead note.
      if (row % 8 == 4) {
        PtmCell low = ptm_note(37, 2);
        low.command = std::pair<uint8_t, uint8_t>{0xE, 0xC3};
        low.volume = 40;
        pattern.at(row, 1, low);
      }
    }
    song.patterns.push_back(pattern);
  }
  song.patterns[0].at(0, 3, ptm_command(0xF, 0x04)).at(32, 3, ptm_command(0xF, 0x90));
  song.patterns[1].at(0, 3, ptm_command(0xF, 0x03)).at(20, 3, ptm_command(0xE, 0xE2)).at(48, 3, ptm_command(0xD, 0x08));
  song.patterns[2].at(0, 3, ptm_command(0xF, 0x70)).at(16, 3, ptm_command(0xE, 0x60)).at(24, 3, ptm_command(0xE, 0x62));
  song.patterns[3].at(0, 3, ptm_command(0xF, 0x06)).at(8, 3, ptm_command(0x10, 0x30));
  song.orders = {0, 1, 2, 3, 1, 2, 0};
  return song;
}

bool ptm_write_seeds(const std::string& dir) {
  PtmSong smallest;
  smallest.channels = 1;
  smallest.patterns.emplace_back();

  PtmSong effects;
  effects.pans = {0, 15, 7, 3};
  effects.samples = {{"saw", ptm_sample_bytes(saw_wave(512)), {}, 1 | 4, 48, 8363, 64, 481},
                     {"wide", ptm_sample_bytes(saw_wave(300), true), {}, 1 | 4 | 8 | 16, 64, 22050, 100, 501}};
  PtmPattern a;
  PtmCell full = ptm_note(61, 1);
  full.command = std::pair<uint8_t, uint8_t>{0x11, 0x43};
  full.volume = 50;
  a.at(0, 0, full).at(4, 1, ptm_note(49, 2)).at(4, 2, ptm_command(0x12, 0x44)).at(8, 0, ptm_command(0x10, 0x20));
  a.at(12, 3, ptm_note(254, 0)).at(16, 0, ptm_command(0x13, 0x12)).at(20, 1, ptm_command(0xA, 0x0F));
  a.at(24, 2, ptm_command(0xF, 0x90)).at(28, 0, ptm_command(0xD, 0x10));
  PtmPattern b;
  b.at(0, 2, ptm_note(72, 1)).at(2, 2, ptm_command(0x3, 0x08)).at(10, 1, ptm_command(0xE, 0x85));
  effects.patterns = {a, b};
  // Order 5 names a pattern the song does not have; only 0 and 1 exist.
  effects.orders = {0, 1, 0, 5};
  // The chain stops at the first file that fails, leaving the later ones unwritten.
  return save(dir, "ptm-smallest.ptm", smallest) && save(dir, "ptm-effects.ptm", effects) &&
         save(dir, "ptm-long.ptm", ptm_long_song());
}

}  // namespace test_support
