/*
 * Turns a FarSong into the bytes of a FAR file, and describes the songs used as seeds and for
 * comparison. far_write appends the sections to one growing byte vector, notes where they begin,
 * and goes back by index to fill in sizes, the header length and the sample map once the later
 * bytes are there. far_write_seeds describes two songs, takes the third from far_long_song and
 * sends them through save, which runs far_write and puts the result on disk.
 */
#include "support/far_writer.h"

#include "loader/far_format.h"
#include "support/byte_writer.h"
#include "support/sample_waves.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

bool save(const std::string& dir, const char* name, const FarSong& song) {
  return write_bytes_file(dir + "/" + name, far_write(song).bytes);
}

}  // namespace

FarImage far_write(const FarSong& song) {
  FarImage image;
  Bytes& b = image.bytes;
  b.assign(far::HEADER_SIZE, 0);
  for (uint32_t i = 0; i < 4; ++i) b[far::HDR_MAGIC + i] = far::MAGIC[i];
  put_text(b, far::HDR_TITLE, song.title, far::HDR_TITLE_SIZE);
  for (uint32_t i = 0; i < 3; ++i) b[far::HDR_MARK + i] = far::MARK[i];
  b[far::HDR_VERSION] = song.version;
  for (uint32_t c = 0; c < far::CHANNELS; ++c) {
    b[far::HDR_CHANNELS_ON + c] = song.channels_on[c];
    b[far::HDR_PANS + c] = song.pans[c];
  }
  b[far::HDR_TEMPO] = song.tempo;
  put16(b, far::HDR_MESSAGE_LENGTH, static_cast<uint16_t>(song.message.size()));
  b.insert(b.end(), song.message.begin(), song.message.end());
  image.tables = static_cast<uint32_t>(b.size());
  // The zeros carry meaning: an absent pattern is skipped below, so its size entry stays 0.
  b.resize(b.size() + far::TABLES_SIZE, 0);
  // The list has a fixed size: orders {0, 2} fill two slots and the rest get ORDER_END.
  for (uint32_t i = 0; i < far::ORDER_SLOTS; ++i) {
    b[image.tables + far::TAB_ORDERS + i] = i < song.orders.size() ? song.orders[i] : far::ORDER_END;
  }
  b[image.tables + far::TAB_PATTERN_COUNT] = static_cast<uint8_t>(song.patterns.size());
  b[image.tables + far::TAB_SONG_LENGTH] = song.song_length.value_or(static_cast<uint8_t>(song.orders.size()));
  image.patterns = static_cast<uint32_t>(b.size());
  put16(b, far::HDR_HEADER_LENGTH, static_cast<uint16_t>(image.patterns));
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    if (!song.patterns[p]) continue;
    const FarPattern& pattern = *song.patterns[p];
    // Size entries take two bytes, hence 2 * p, and follow the rows present: 32 rows give
    // PATTERN_HEAD + 32 * ROW_SIZE.
    put16(b, image.tables + far::TAB_PATTERN_SIZES + 2 * p,
          static_cast<uint16_t>(far::PATTERN_HEAD + pattern.rows.size() * far::ROW_SIZE));
    b.push_back(pattern.break_row);
    b.push_back(0);
    for (const auto& row : pattern.rows) {
      for (const FarCell& c : row) b.insert(b.end(), {c.note, c.instrument, c.volume, c.effect});
    }
  }
  image.sample_map = static_cast<uint32_t>(b.size());
  b.resize(b.size() + far::SAMPLE_MAP_SIZE, 0);
  for (size_t i = 0; i < song.samples.size(); ++i) {
    if (!song.samples[i]) continue;
    const FarSample& s = *song.samples[i];
    // Bit i % 8 of byte i / 8 marks sample i as stored: sample 10 sets bit 2 of byte 1. The
    // records carry no number, so this map alone tells which sample each belongs to.
    b[image.sample_map + i / 8] = static_cast<uint8_t>(b[image.sample_map + i / 8] | 1 << (i % 8));
    const size_t at = b.size();
    b.resize(at + far::SAMPLE_RECORD_SIZE, 0);
    put_text(b, at + far::SMP_NAME, s.name, far::SMP_NAME_SIZE);
    put32(b, at + far::SMP_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size())));
    b[at + far::SMP_VOLUME] = s.volume;
    put32(b, at + far::SMP_LOOP_START, s.loop_start);
    put32(b, at + far::SMP_LOOP_END, s.loop_end);
    b[at + far::SMP_TYPE] = s.sixteen_bit ? far::TYPE_16BIT : 0;
    b[at + far::SMP_LOOP_MODE] = s.loop ? far::LOOP_ON : 0;
    // Indexed by stored samples, not sample numbers: with sample 1 absent, data_offsets[1] belongs
    // to sample 2.
    image.data_offsets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return image;
}

FarSong far_long_song() {
  FarSong song;
  song.title = "FAR long song";
  song.message = "Four patterns: tempos, break rows, volumes";
  song.pans = {2, 13, 5, 10};
  FarSample lead{"lead", signed_sample_bytes(saw_wave(2048)), {}, 13, 0, 2048, true, false};
  // Loop ends are in bytes, so 1024 values of two bytes each end at 2048.
  FarSample bass{"bass", signed_sample_bytes(saw_wave(1024), true), {}, 15, 0, 2048, true, true};
  song.samples = {lead, bass};
  // Each note is followed two rows later by a volume of 0 on its channel, so that each onset
  // stands alone; tempo commands on a channel of their own.
  for (int p = 0; p < 4; ++p) {
    FarPattern pattern;
    // The bound leaves room for the cell two rows after the note: the last pair is on rows 60 and
    // 62. at() does not check its row.
    for (uint8_t row = 0; row + 2 < 64; row += 4) {
      // The note rises by one each time, wraps after twelve and starts one higher per pattern:
      // pattern 3, row 60 gives 25 + (15 + 3) % 12 = 31.
      pattern.at(row, 0, {static_cast<uint8_t>(25 + (row / 4 + p) % 12), 0, 16, 0});
      pattern.at(static_cast<uint8_t>(row + 2), 0, {0, 0, 1, 0});
      if (row % 8 == 4) {
        pattern.at(row, 1, {13, 1, 12, 0});
        pattern.at(static_cast<uint8_t>(row + 2), 1, {0, 0, 1, 0});
      }
    }
    song.patterns.push_back(pattern);
  }
  song.patterns[0]->at(32, 3, {0, 0, 0, 0xF3});
  song.patterns[1]->at(0, 3, {0, 0, 0, 0xF6});
  song.patterns[1]->break_row = 40;
  song.patterns[2]->at(0, 3, {0, 0, 0, 0xF2});
  song.patterns[3]->at(0, 3, {0, 0, 0, 0xF4});
  // Shortened after the cells are set, because at() needs the row to exist; the notes from row 32
  // on go with the cut rows.
  song.patterns[3]->rows.resize(32);
  song.orders = {0, 1, 2, 3, 1, 2, 0};
  return song;
}

bool far_write_seeds(const std::string& dir) {
  FarSong smallest;
  smallest.patterns = {FarPattern{}};

  FarSong effects;
  effects.message = "Seed song for the FAR loader's fuzzing";
  effects.pans = {0, 15, 7, 3};
  effects.channels_on[5] = 0;
  // The gap gives the first map byte the value 5, bits 0 and 2.
  effects.samples = {FarSample{"saw", signed_sample_bytes(saw_wave(512)), {}, 12, 64, 480, true, false}, std::nullopt,
                     FarSample{"wide", signed_sample_bytes(saw_wave(300), true), {}, 15, 100, 500, true, true}};
  FarPattern a;
  a.break_row = 30;
  a.at(0, 0, {25, 0, 16, 0xF2}).at(4, 1, {30, 2, 8, 0x34}).at(8, 2, {37, 0, 0, 0x46}).at(12, 3, {0, 0, 0, 0x03});
  a.at(16, 4, {40, 0, 12, 0x5A}).at(20, 5, {41, 2, 4, 0x73}).at(24, 6, {42, 0, 0, 0xB3}).at(28, 7, {43, 0, 0, 0xC2});
  FarPattern b;
  b.rows.resize(20);
  b.at(0, 0, {49, 2, 16, 0x12}).at(2, 0, {0, 0, 0, 0x87}).at(4, 15, {50, 0, 9, 0xA5}).at(8, 8, {0, 0, 0, 0xD1});
  effects.patterns = {a, std::nullopt, b};
  // Entry 1 names the pattern that is not stored, and 7 lies past the three described.
  effects.orders = {0, 2, 1, 0, 7};
  // The chain stops at the first file that fails; files written before it stay in dir.
  return save(dir, "far-smallest.far", smallest) && save(dir, "far-effects.far", effects) &&
         save(dir, "far-long.far", far_long_song());
}

}  // namespace test_support
