#include "support/ult_writer.h"

#include "loader/ult_format.h"
#include "support/byte_writer.h"
#include "support/sample_waves.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

void put_event(Bytes& b, const UltEvent& e, uint8_t repeat) {
  if (repeat > 1) {
    b.push_back(ult::REPEAT_MARK);
    b.push_back(repeat);
  }
  b.insert(b.end(), {e.note, e.instrument, static_cast<uint8_t>((e.effect2 & 15) << 4 | (e.effect1 & 15)), e.param1,
                     e.param2});
}

void put_track(Bytes& b, const UltTrack& t) {
  for (size_t row = 0; row < t.rows.size();) {
    size_t run = 1;
    while (row + run < t.rows.size() && run < 255 && t.rows[row + run] == t.rows[row]) ++run;
    put_event(b, t.rows[row], static_cast<uint8_t>(run));
    row += run;
  }
}

bool save(const std::string& dir, const char* name, const UltSong& song) {
  return write_bytes_file(dir + "/" + name, ult_write(song).bytes);
}

}  // namespace

UltImage ult_write(const UltSong& song) {
  UltImage image;
  Bytes& b = image.bytes;
  b.assign(ult::HEADER_SIZE, ' ');
  for (uint32_t i = 0; i < ult::MAGIC_SIZE; ++i) b[i] = ult::MAGIC[i];
  b[ult::HDR_VERSION] = static_cast<uint8_t>('0' + song.version);
  put_text(b, ult::HDR_TITLE, song.title, ult::HDR_TITLE_SIZE);
  b[ult::HDR_MESSAGE_LINES] = static_cast<uint8_t>(song.message.size());
  for (const std::string& line : song.message) {
    const size_t at = b.size();
    b.resize(at + ult::MESSAGE_LINE, ' ');
    put_text(b, at, line, ult::MESSAGE_LINE);
  }
  b.push_back(static_cast<uint8_t>(song.samples.size()));
  image.sample_records = static_cast<uint32_t>(b.size());
  const bool c_speed = song.version >= ult::VERSION_C_SPEED;
  const uint32_t record = c_speed ? ult::SAMPLE_RECORD_SIZE : ult::SAMPLE_RECORD_SIZE_OLD;
  uint32_t address = 0;
  for (const UltSample& s : song.samples) {
    const size_t at = b.size();
    b.resize(at + record, 0);
    put_text(b, at + ult::SMP_NAME, s.name, ult::SMP_NAME_SIZE);
    put32(b, at + ult::SMP_LOOP_START, s.loop_start);
    put32(b, at + ult::SMP_LOOP_END, s.loop_end);
    const uint32_t bytes_per_sample = (s.flags & ult::SAMPLE_16BIT) ? 2 : 1;
    const uint32_t length = s.length.value_or(static_cast<uint32_t>(s.data.size() / bytes_per_sample));
    put32(b, at + ult::SMP_SIZE_START, address);
    put32(b, at + ult::SMP_SIZE_END, address + length);
    address += length;
    b[at + ult::SMP_VOLUME] = s.volume;
    b[at + ult::SMP_FLAGS] = s.flags;
    if (c_speed) {
      put16(b, at + ult::SMP_C_SPEED, s.c_speed);
      put16(b, at + ult::SMP_FINETUNE, static_cast<uint16_t>(s.finetune));
    } else {
      put16(b, at + ult::SMP_FINETUNE_OLD, static_cast<uint16_t>(s.finetune));
    }
  }
  image.orders = static_cast<uint32_t>(b.size());
  for (uint32_t i = 0; i < ult::ORDER_SLOTS; ++i) b.push_back(i < song.orders.size() ? song.orders[i] : ult::ORDER_END);
  image.counts = static_cast<uint32_t>(b.size());
  b.push_back(static_cast<uint8_t>(song.channels - 1));
  b.push_back(static_cast<uint8_t>(song.patterns.empty() ? 0 : song.patterns.size() - 1));
  if (song.version >= ult::VERSION_PANS) {
    for (uint8_t c = 0; c < song.channels; ++c) b.push_back(song.pans[c]);
  }
  image.events = static_cast<uint32_t>(b.size());
  if (song.event_bytes) {
    b.insert(b.end(), song.event_bytes->begin(), song.event_bytes->end());
  } else {
    const UltTrack empty;
    const size_t patterns = song.patterns.empty() ? 1 : song.patterns.size();
    for (uint8_t c = 0; c < song.channels; ++c) {
      for (size_t p = 0; p < patterns; ++p) {
        const bool stored = p < song.patterns.size() && c < song.patterns[p].size();
        put_track(b, stored ? song.patterns[p][c] : empty);
      }
    }
  }
  for (const UltSample& s : song.samples) {
    image.data_offsets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return image;
}

UltSong ult_long_song() {
  UltSong song;
  song.title = "ULT long song";
  song.message = {"Four patterns, every timing effect"};
  song.pans = {2, 13, 5, 10};
  UltSample lead{"lead", signed_sample_bytes(saw_wave(2048)), {}, 0, 2048, 220, ult::SAMPLE_LOOP, 8363, 0};
  UltSample bass{"bass", signed_sample_bytes(saw_wave(1024), true), {}, 0, 2048, 255, ult::SAMPLE_16BIT | ult::SAMPLE_LOOP, 11025, 0};
  song.samples = {lead, bass};
  // Every note is cut after three ticks (ECx in the second column), so that each onset stands alone.
  std::vector<UltTrack> melody(4), low(4), beat(4);
  for (uint8_t row = 0; row < 64; row += 4) {
    melody[0].at(row, {static_cast<uint8_t>(37 + row / 4 % 12), 1, 0x0, 0, 0xE, 0xC3});
    melody[1].at(row, {static_cast<uint8_t>(49 - row / 8), 1, 0x4, 0x34, 0xE, 0xC3});
    melody[2].at(row, {static_cast<uint8_t>(44 + row / 16), 1, 0xA, 0x02, 0xE, 0xC3});
    melody[3].at(row, {static_cast<uint8_t>(40 + row / 4 % 5), 1, 0xC, 0xA0, 0xE, 0xC3});
  }
  for (uint8_t row = 0; row < 64; row += 8) {
    for (UltTrack& t : low) t.at(static_cast<uint8_t>(row + 2), {25, 2, 0xC, 0xC0, 0xE, 0xC3});
    for (UltTrack& t : beat) t.at(static_cast<uint8_t>(row + 6), {61, 1, 0xE, 0xC2});
  }
  // The timing effects on a channel of their own, one to an event: other players fit at most one
  // effect beside a volume per event, and would lose the cuts or the second of two.
  std::vector<UltTrack> timing(4);
  timing[0].at(0, {0, 0, 0xF, 0x05}).at(60, {52, 1, 0xE, 0xC3});
  timing[1].at(0, {0, 0, 0xF, 0x90}).at(32, {0, 0, 0xF, 0x04});
  timing[2].at(0, {0, 0, 0xF, 0x00}).at(16, {0, 0, 0xE, 0x83}).at(48, {0, 0, 0xD, 0x08});
  timing[3].at(0, {0, 0, 0xF, 0x03}).at(40, {0, 0, 0xE, 0x86});
  low[3].at(0, {0, 0, 0xF, 0x70});
  for (size_t p = 0; p < 4; ++p) song.patterns.push_back({melody[p], low[p], beat[p], timing[p]});
  song.orders = {0, 1, 2, 3, 1, 2, 0};
  return song;
}

bool ult_write_seeds(const std::string& dir) {
  UltSong smallest;
  smallest.channels = 1;
  smallest.version = 1;

  UltSong effects;
  effects.message = {"Seed song for the ULT loader", "second line"};
  effects.pans = {0, 15, 7, 3};
  effects.samples = {{"saw", signed_sample_bytes(saw_wave(512)), {}, 64, 480, 200, 8, 8363, 0},
                     {"wide", signed_sample_bytes(saw_wave(300), true), {}, 100, 500, 255, 4 | 8 | 16, 22050, -4000}};
  UltTrack a;
  a.at(0, {37, 1, 0xF, 0x04, 0x3, 0x10}).at(4, {40, 2, 0x9, 0x02, 0x9, 0x01}).at(8, {0, 0, 0xA, 0x0F, 0xC, 0x80});
  a.at(12, {44, 1, 0xE, 0x85, 0x5, 0x0C}).at(16, {30, 1, 0x0, 0x37, 0x7, 0x44}).at(20, {0, 0, 0xD, 0x16, 0xF, 0x90});
  UltTrack b;
  b.at(0, {49, 2, 0xB, 0x0F, 0x4, 0x46}).at(6, {50, 1, 0xE, 0xC3, 0x1, 0x02}).at(10, {0, 0, 0x5, 0x20, 0xE, 0x92});
  effects.patterns = {{a, b}, {b, UltTrack{}, a}};
  effects.orders = {0, 1, 0xFE, 0, 7};
  return save(dir, "ult-smallest.ult", smallest) && save(dir, "ult-effects.ult", effects) &&
         save(dir, "ult-long.ult", ult_long_song());
}

}  // namespace test_support
