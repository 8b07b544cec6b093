#include "support/stm_writer.h"

#include <cstdio>

#include "loader/stm_format.h"
#include "support/byte_writer.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

void put_cell(Bytes& b, const StmCell& c) {
  if (c.one_byte) {
    b.push_back(*c.one_byte);
    return;
  }
  b.push_back(c.note);
  b.push_back(static_cast<uint8_t>(c.instrument << 3 | (c.volume & 7)));
  b.push_back(static_cast<uint8_t>((c.volume >> 3) << 4 | (c.command & 15)));
  b.push_back(c.param);
}

bool save(const std::string& dir, const char* name, const StmSong& song) {
  const Bytes bytes = stm_write(song).bytes;
  return write_bytes_file(dir + "/" + name, bytes);
}

}  // namespace

StmPattern& StmPattern::at(uint8_t row, uint8_t channel, uint8_t note, uint8_t instrument, uint8_t volume,
                           uint8_t command, uint8_t param) {
  cells.push_back(StmCell{row, channel, note, instrument, volume, command, param, {}});
  return *this;
}

StmImage stm_write(const StmSong& song) {
  StmImage image;
  Bytes& b = image.bytes;
  b.assign(stm::ORDERS_OFFSET, 0);
  put_text(b, stm::HDR_TITLE, song.title, stm::HDR_TITLE_SIZE);
  put_text(b, stm::HDR_TRACKER, song.tracker, stm::HDR_TRACKER_SIZE);
  b[stm::HDR_EOF_MARK] = song.eof_mark;
  b[stm::HDR_TYPE] = song.type;
  b[stm::HDR_MAJOR] = song.major;
  b[stm::HDR_MINOR] = song.minor;
  b[stm::HDR_TEMPO] = song.tempo;
  b[stm::HDR_PATTERNS] = static_cast<uint8_t>(song.patterns.size());
  b[stm::HDR_GLOBAL_VOLUME] = song.global_volume;
  const uint32_t slots = song.minor == 0 ? stm::ORDER_SLOTS_200 : stm::ORDER_SLOTS;
  for (uint32_t i = 0; i < slots; ++i) b.push_back(i < song.orders.size() ? song.orders[i] : stm::ORDER_END);
  image.patterns = static_cast<uint32_t>(b.size());
  for (const StmPattern& p : song.patterns) {
    std::vector<const StmCell*> grid(stm::ROWS * stm::CHANNELS, nullptr);
    for (const StmCell& c : p.cells) grid.at(c.row * stm::CHANNELS + c.channel) = &c;
    for (const StmCell* c : grid) {
      if (c) {
        put_cell(b, *c);
      } else if (p.compact) {
        b.push_back(stm::CELL_EMPTY);
      } else {
        put_cell(b, StmCell{});
      }
    }
  }
  for (size_t i = 0; i < song.samples.size() && i < stm::SAMPLE_COUNT; ++i) {
    const StmSample& s = song.samples[i];
    while (b.size() % stm::PARAGRAPH) b.push_back(0);
    image.data_offsets.push_back(static_cast<uint32_t>(b.size()));
    const uint32_t r = stm::SAMPLES_OFFSET + static_cast<uint32_t>(i) * stm::SAMPLE_RECORD_SIZE;
    put_text(b, r + stm::SMP_NAME, s.name, stm::SMP_NAME_SIZE);
    put16(b, r + stm::SMP_POINTER, s.pointer.value_or(static_cast<uint16_t>(b.size() / stm::PARAGRAPH)));
    put16(b, r + stm::SMP_LENGTH, s.length.value_or(static_cast<uint16_t>(s.data.size())));
    put16(b, r + stm::SMP_LOOP_START, s.loop_start);
    put16(b, r + stm::SMP_LOOP_END, s.loop_end);
    b[r + stm::SMP_VOLUME] = s.volume;
    put16(b, r + stm::SMP_RATE, s.rate);
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return image;
}

bool stm_write_seeds(const std::string& dir) {
  StmSong smallest;
  smallest.patterns = {StmPattern{}};

  StmSong effects;
  Bytes wave;
  for (int i = 0; i < 512; ++i) wave.push_back(static_cast<uint8_t>((i / 16) % 2 ? 60 : -60));
  effects.samples = {StmSample{"square.smp", wave, {}, 0, 512, 64, 8363, {}},
                     StmSample{"quiet.smp", wave, {}, 0, 0xFFFF, 30, 16726, {}}};
  StmPattern a;
  a.compact = true;
  a.at(0, 0, stm_note(2, 0), 1, 65, 1, 0x50).at(0, 1, stm_note(3, 4), 2, 40, 8, 0x46);
  a.at(4, 2, stm_note(1, 7), 1, 65, 7, 0x20).at(8, 0, 0xFF, 0, 65, 4, 0x0F).at(12, 3, 0xFE, 0, 65);
  a.at(16, 1, stm_note(2, 2), 1, 65, 10, 0x37).at(20, 2, 0xFF, 0, 65, 9, 0x23).at(24, 3, 0xFF, 0, 65, 2, 1);
  a.at(30, 0, 0xFF, 0, 65, 3, 0);
  StmPattern b;
  b.at(0, 0, stm_note(2, 0), 1, 20, 5, 0x04).at(1, 0, 0xFF, 0, 65, 6, 0x04).at(2, 3, 0xFF, 0, 65, 12, 0x11);
  effects.patterns = {a, b};
  effects.orders = {0, 1, 5, 0};
  return save(dir, "stm-smallest.stm", smallest) && save(dir, "stm-effects.stm", effects);
}

}  // namespace test_support
