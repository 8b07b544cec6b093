#include "support/six69_writer.h"

#include <cstdio>

#include "loader/six69_format.h"
#include "support/byte_writer.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

bool save(const std::string& dir, const char* name, const Six69Song& song) {
  const Bytes bytes = six69_write(song).bytes;
  return write_bytes_file(dir + "/" + name, bytes);
}

std::vector<int8_t> square(size_t n) {
  std::vector<int8_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int8_t>((i / 16) % 2 ? 90 : -90);
  return w;
}

}  // namespace

Six69Cell six69_note(uint8_t n, uint8_t s, uint8_t v, uint8_t command) {
  return {static_cast<uint8_t>(n << 2 | (s >> 4 & 3)), static_cast<uint8_t>((s & 15) << 4 | (v & 15)), command};
}

Six69Cell six69_volume(uint8_t v, uint8_t command) { return {six69::CELL_VOLUME_ONLY, static_cast<uint8_t>(v & 15), command}; }

Six69Cell six69_command(uint8_t command) { return {six69::CELL_EMPTY, 0, command}; }

std::vector<uint8_t> six69_sample_bytes(const std::vector<int8_t>& wave) {
  Bytes out;
  for (int8_t v : wave) out.push_back(static_cast<uint8_t>(v + 0x80));
  return out;
}

Six69Image six69_write(const Six69Song& song) {
  Six69Image image;
  Bytes& b = image.bytes;
  b.assign(six69::HEADER_SIZE, 0);
  const uint8_t* magic = song.unis ? six69::MAGIC_UNIS : six69::MAGIC_COMPOSER;
  b[six69::HDR_MAGIC] = magic[0];
  b[six69::HDR_MAGIC + 1] = magic[1];
  for (uint32_t i = 0; i < song.message.size() && i < six69::HDR_MESSAGE_SIZE; ++i) {
    b[six69::HDR_MESSAGE + i] = static_cast<uint8_t>(song.message[i]);
  }
  b[six69::HDR_SAMPLE_COUNT] = static_cast<uint8_t>(song.samples.size());
  b[six69::HDR_PATTERN_COUNT] = static_cast<uint8_t>(song.patterns.size());
  b[six69::HDR_RESTART] = song.restart;
  for (uint32_t i = 0; i < six69::SLOTS; ++i) {
    b[six69::HDR_ORDERS + i] = i < song.orders.size() ? song.orders[i] : six69::ORDER_END;
  }
  // Slots past the patterns get the defaults: openmpt123 refuses a file with speed 0 in a slot
  // whose order entry names a pattern.
  const Six69Pattern unused;
  for (uint32_t p = 0; p < six69::SLOTS; ++p) {
    const Six69Pattern& pattern = p < song.patterns.size() ? song.patterns[p] : unused;
    b[six69::HDR_SPEEDS + p] = pattern.speed;
    b[six69::HDR_LAST_ROWS + p] = pattern.last_row;
  }
  image.sample_records = static_cast<uint32_t>(b.size());
  for (const Six69Sample& s : song.samples) {
    const uint32_t at = static_cast<uint32_t>(b.size());
    b.resize(at + six69::SAMPLE_RECORD_SIZE, 0);
    for (uint32_t i = 0; i < s.name.size() && i + 1 < six69::SMP_NAME_SIZE; ++i) b[at + i] = static_cast<uint8_t>(s.name[i]);
    put32(b, at + six69::SMP_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size())));
    put32(b, at + six69::SMP_LOOP_START, s.loop_start);
    put32(b, at + six69::SMP_LOOP_END, s.loop_end);
  }
  image.patterns = static_cast<uint32_t>(b.size());
  for (const Six69Pattern& p : song.patterns) {
    for (const auto& row : p.rows) {
      for (const Six69Cell& c : row) {
        b.push_back(c.a);
        b.push_back(c.b);
        b.push_back(c.c);
      }
    }
  }
  for (const Six69Sample& s : song.samples) {
    image.data_offsets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return image;
}

bool six69_write_seeds(const std::string& dir) {
  Six69Song smallest;
  smallest.patterns.emplace_back();

  Six69Song effects;
  effects.unis = true;
  effects.message = "Seed song for the 669 loader's fuzzing";
  effects.samples = {{"square.smp", six69_sample_bytes(square(512)), {}, 32, 480},
                     {"plain.smp", six69_sample_bytes(square(200)), {}, 0, 0xFFFFF}};
  Six69Pattern a;
  a.speed = 5;
  a.last_row = 31;
  a.rows[0][0] = six69_note(24, 0, 15, 0x02);
  a.rows[0][1] = six69_note(30, 1, 10, 0x53);
  a.rows[4][0] = six69_note(27, 0, 12, 0x24);
  a.rows[8][2] = six69_note(20, 1, 8, 0x43);
  a.rows[9][2] = six69_volume(4, 0x12);
  a.rows[12][3] = six69_note(36, 0, 15, 0x73);
  a.rows[16][4] = six69_command(0x61);
  a.rows[20][5] = six69_note(10, 1, 15, 0x30);
  Six69Pattern b;
  b.speed = 3;
  b.rows[0][7] = six69_note(40, 0, 15);
  b.rows[2][7] = six69_command(0x00);
  effects.patterns = {a, b};
  effects.orders = {0, 0xFE, 1, 0, 9};
  effects.restart = 2;
  return save(dir, "six69-smallest.669", smallest) && save(dir, "six69-effects.669", effects);
}

}  // namespace test_support
