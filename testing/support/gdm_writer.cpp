/*
 * Lays out a General Digital Music file from a GdmSong, section after section in one byte vector.
 * gdm_write appends each section, keeps its start in the returned GdmImage and patches the same
 * offset into the header. pattern_bytes packs one pattern's events into a stream of rows and
 * relies on them being sorted by row. The long song and the seed songs are plain descriptions, and
 * save runs the seeds through gdm_write on their way to disk.
 */
#include "support/gdm_writer.h"

#include "loader/gdm_format.h"
#include "support/byte_writer.h"
#include "support/sample_waves.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

bool save(const std::string& dir, const char* name, const GdmSong& song) {
  return write_bytes_file(dir + "/" + name, gdm_write(song).bytes);
}

// Keeps a running row counter: a 0 byte closes a row, and an event goes into the row that is open.
// The counter never goes back, so an event listed after one on a later row lands in that later
// row. A pattern without events is the length field and ROWS zeros.
Bytes pattern_bytes(const GdmPattern& p) {
  Bytes b(gdm::PATTERN_LENGTH_SIZE, 0);
  uint8_t row = 0;
  for (const GdmEvent& e : p.events) {
    for (; row < e.row; ++row) b.push_back(0);
    // An instrument without a note still needs the note part; its note byte is then 0.
    const bool note = e.note != 0xFF || e.instrument != 0;
    b.push_back(static_cast<uint8_t>((e.channel & gdm::CHANNEL_MASK) | (note ? gdm::HAS_NOTE : 0) |
                                     (e.effects.empty() ? 0 : gdm::HAS_EFFECTS)));
    if (note) {
      // Notes are stored one higher to keep 0 free for none: 0x40 is written as 0x41.
      b.push_back(e.note == 0xFF ? 0 : static_cast<uint8_t>(e.note + 1));
      b.push_back(e.instrument);
    }
    for (size_t k = 0; k < e.effects.size(); ++k) {
      // The flag tells a reader that another pair follows, so with two effects the first carries
      // it and the second does not.
      const bool more = k + 1 < e.effects.size();
      b.push_back(static_cast<uint8_t>((e.effects[k].first & gdm::EFFECT_MASK) | (more ? gdm::MORE_EFFECTS : 0)));
      b.push_back(e.effects[k].second);
    }
  }
  // Closes the last event's row and the empty ones after it: an event on row 8 has eight zeros
  // before it and ROWS - 8 after it.
  for (; row < gdm::ROWS; ++row) b.push_back(0);
  // Filled in last, because the true length counts the whole pattern including this field.
  put16(b, 0, p.length.value_or(static_cast<uint16_t>(b.size())));
  return b;
}

}  // namespace

GdmSong::GdmSong() {
  pans.fill(gdm::CHANNEL_ABSENT);
  pans[0] = 3;
  pans[1] = 12;
  pans[2] = 12;
  pans[3] = 3;
}

std::vector<uint8_t> gdm_sample_bytes(const std::vector<int8_t>& wave) {
  Bytes out;
  // Maps -128, 0 and 127 to 0, 128 and 255. The sum is done in int, so it cannot overflow.
  for (int8_t v : wave) out.push_back(static_cast<uint8_t>(v + 128));
  return out;
}

GdmImage gdm_write(const GdmSong& song) {
  GdmImage image;
  Bytes& b = image.bytes;
  b.assign(gdm::HEADER_SIZE, 0);
  for (uint32_t i = 0; i < sizeof gdm::MAGIC; ++i) b[gdm::HDR_MAGIC + i] = gdm::MAGIC[i];
  put_text(b, gdm::HDR_TITLE, song.title, gdm::HDR_TITLE_SIZE);
  put_text(b, gdm::HDR_MUSICIAN, "Unknown", gdm::HDR_MUSICIAN_SIZE);
  for (uint32_t i = 0; i < sizeof gdm::EOF_MARKS; ++i) b[gdm::HDR_EOF_MARKS + i] = gdm::EOF_MARKS[i];
  for (uint32_t i = 0; i < sizeof gdm::FORMAT_MAGIC; ++i) b[gdm::HDR_FORMAT_MAGIC + i] = gdm::FORMAT_MAGIC[i];
  b[gdm::HDR_VERSION_MAJOR] = song.version_major;
  b[gdm::HDR_VERSION_MINOR] = song.version_minor;
  put16(b, gdm::HDR_TRACKER_ID, song.tracker_id);
  b[gdm::HDR_TRACKER_MAJOR] = song.tracker_major;
  b[gdm::HDR_TRACKER_MINOR] = song.tracker_minor;
  for (uint32_t c = 0; c < gdm::CHANNEL_SLOTS; ++c) b[gdm::HDR_PAN_MAP + c] = song.pans[c];
  b[gdm::HDR_MASTER_VOLUME] = song.master_volume;
  b[gdm::HDR_SPEED] = song.speed;
  b[gdm::HDR_TEMPO] = song.tempo;
  put16(b, gdm::HDR_ORIGINAL_FORMAT, song.original_format);

  image.orders = static_cast<uint32_t>(b.size());
  b.insert(b.end(), song.orders.begin(), song.orders.end());
  put32(b, gdm::HDR_ORDERS_OFFSET, image.orders);
  // The field holds the last index, not a count: five orders store 4, and an empty list stores 0
  // just as a single entry does.
  b[gdm::HDR_LAST_ORDER] = static_cast<uint8_t>(song.orders.empty() ? 0 : song.orders.size() - 1);

  image.patterns = static_cast<uint32_t>(b.size());
  for (const GdmPattern& p : song.patterns) {
    // Patterns lie back to back and the header gets only the first one's offset, so a reader must
    // step by the stored lengths; a false length misplaces the patterns after it.
    const Bytes packed = pattern_bytes(p);
    b.insert(b.end(), packed.begin(), packed.end());
  }
  put32(b, gdm::HDR_PATTERNS_OFFSET, image.patterns);
  b[gdm::HDR_LAST_PATTERN] = static_cast<uint8_t>(song.patterns.empty() ? 0 : song.patterns.size() - 1);

  image.sample_records = static_cast<uint32_t>(b.size());
  // A last index cannot express zero samples, so an empty list gets one zeroed record for index 0
  // to refer to.
  const size_t records = song.samples.empty() ? 1 : song.samples.size();
  b.resize(b.size() + records * gdm::SAMPLE_RECORD_SIZE, 0);
  for (size_t i = 0; i < song.samples.size(); ++i) {
    const GdmSample& s = song.samples[i];
    const size_t at = image.sample_records + i * gdm::SAMPLE_RECORD_SIZE;
    put_text(b, at + gdm::SMP_NAME, s.name, gdm::SMP_NAME_SIZE);
    // A length given by hand changes this field alone; the data section still receives all of
    // s.data.
    put32(b, at + gdm::SMP_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size())));
    put32(b, at + gdm::SMP_LOOP_BEGIN, s.loop_begin);
    put32(b, at + gdm::SMP_LOOP_END, s.loop_end);
    b[at + gdm::SMP_FLAGS] = s.flags;
    put16(b, at + gdm::SMP_RATE, s.rate);
    b[at + gdm::SMP_VOLUME] = s.volume;
    b[at + gdm::SMP_PAN] = s.pan;
  }
  put32(b, gdm::HDR_SAMPLES_OFFSET, image.sample_records);
  b[gdm::HDR_LAST_SAMPLE] = static_cast<uint8_t>(records - 1);

  image.sample_data = static_cast<uint32_t>(b.size());
  // Same order as the records and no gaps: the records hold no data offset, so a sample starts
  // where the ones before it end.
  for (const GdmSample& s : song.samples) b.insert(b.end(), s.data.begin(), s.data.end());
  put32(b, gdm::HDR_DATA_OFFSET, image.sample_data);

  image.message = static_cast<uint32_t>(b.size());
  b.insert(b.end(), song.message.begin(), song.message.end());
  put32(b, gdm::HDR_MESSAGE_OFFSET, image.message);
  put32(b, gdm::HDR_MESSAGE_LENGTH, static_cast<uint32_t>(song.message.size()));
  return image;
}

GdmSong gdm_long_song() {
  GdmSong song;
  song.title = "GDM long";
  // The stored loop end is one past the loop plus one, so looping all 2048 bytes takes 2049.
  song.samples = {{"square", gdm_sample_bytes(square_wave_8bit(2048)), {}, 0, 2049, gdm::SAMPLE_FLAG_LOOP | gdm::SAMPLE_FLAG_VOLUME, 8363, 64, 0xFF}};
  constexpr uint8_t CUT = 0x0E, CUT_AT_2 = 0xC2;
  // A major scale as octave << 4 | semitone: semitones 0, 2, 4, 5, 7, 9 and 11 of octave 4, then 0
  // of octave 5.
  const uint8_t scale[8] = {0x40, 0x42, 0x44, 0x45, 0x47, 0x49, 0x4B, 0x50};
  GdmPattern first;
  for (uint8_t row = 0; row < 64; row += 8) {
    first.events.push_back({row, 0, scale[row / 8], 1, {{CUT, CUT_AT_2}}});
    // Effects without a note go on other channels, pushed right after the note of the same row so
    // that the list stays in row order.
    if (row == 16) first.events.push_back({row, 1, 0xFF, 0, {{0x0F, 4}}});
    if (row == 32) first.events.push_back({row, 2, 0xFF, 0, {{0x1F, 150}}});
  }
  GdmPattern looped;
  for (uint8_t row = 0; row <= 40; row += 4) {
    // Eleven notes share eight scale steps, so the index wraps: row 32 is back at scale[0] and row
    // 40 takes scale[2].
    GdmEvent e{row, 0, scale[(row / 4) % 8], 1, {{CUT, CUT_AT_2}}};
    looped.events.push_back(e);
    if (row == 0) looped.events.push_back({row, 1, 0xFF, 0, {{0x0E, 0x60}}});
    if (row == 12) looped.events.push_back({row, 1, 0xFF, 0, {{0x0E, 0x62}}});
    if (row == 20) looped.events.push_back({row, 1, 0xFF, 0, {{0x0E, 0xE2}}});
    if (row == 40) looped.events.push_back({row, 1, 0xFF, 0, {{0x0D, 0x10}}});
  }
  GdmPattern jumping;
  // Notes fall on rows 10, 16, 22, 28, 34, 40 and 46. The checks for 28 and 46 work only while
  // those rows stay on this grid.
  for (uint8_t row = 10; row <= 50; row += 6) {
    jumping.events.push_back({row, 0, scale[(row / 6) % 8], 1, {{CUT, CUT_AT_2}}});
    if (row == 28) jumping.events.push_back({row, 1, 0xFF, 0, {{0x0F, 3}}});
    // Parameter 3 is the index of ORDER_SKIP in song.orders, which puts the skip entry in the way
    // of the jump.
    if (row == 46) jumping.events.push_back({row, 1, 0xFF, 0, {{0x0B, 3}}});
  }
  GdmPattern last;
  for (uint8_t row = 0; row < 64; row += 8) last.events.push_back({row, 3, scale[7 - row / 8], 1, {{CUT, CUT_AT_2}}});
  song.patterns = {first, looped, jumping, last};
  song.orders = {0, 1, 2, gdm::ORDER_SKIP, 3};
  return song;
}

bool gdm_write_seeds(const std::string& dir) {
  GdmSong smallest;
  smallest.pans[1] = gdm::CHANNEL_ABSENT;

  GdmSong effects;
  // The samples take opposite cases: the first flags its volume and not its pan, the second its
  // pan and not its volume. The second is also 16-bit, so its 512 bytes are 256 values.
  effects.samples = {
      {"square", gdm_sample_bytes(square_wave_8bit(512)), {}, 0, 513, gdm::SAMPLE_FLAG_LOOP | gdm::SAMPLE_FLAG_VOLUME, 8363, 48, 0xFF},
      {"wide", Bytes(512, 0x80), {}, 0, 0, gdm::SAMPLE_FLAG_16BIT | gdm::SAMPLE_FLAG_PAN, 16726, 0xFF, 4},
  };
  GdmPattern a;
  a.events = {{0, 0, 0x40, 1, {{0x0F, 3}, {0x1F, 0x90}}},
              {4, 1, 0x42, 2, {{0x03, 0x10}}},
              {8, 0, 0xFF, 0, {{0x0A, 0x0F}, {0x0E, 0x85}}},
              {12, 2, 0x37, 1, {{0x12, 0x43}, {0x13, 0x20}}},
              {16, 3, 0xFF, 0, {{0x1E, 0x8A}, {0x0D, 0x10}}}};
  GdmPattern b;
  b.events = {{0, 0, 0x30, 1, {{0x04, 0x46}}}, {2, 1, 0xFF, 0, {{0x0B, 0x02}}}};
  effects.patterns = {a, b};
  // Entry 9 lies past the two patterns, and the 0x0B event in b has parameter 2, the index of the
  // skip entry.
  effects.orders = {0, 1, gdm::ORDER_SKIP, 0, 9, gdm::ORDER_END};
  effects.message = "Seed song for the GDM loader's fuzzing.";
  return save(dir, "gdm-smallest.gdm", smallest) && save(dir, "gdm-effects.gdm", effects) &&
         save(dir, "gdm-long.gdm", gdm_long_song());
}

}  // namespace test_support
