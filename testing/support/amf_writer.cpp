/*
 * Turns in-memory song descriptions into the bytes of two module formats and builds the example
 * songs that go through those writers. Both writers append to one byte vector and note in the
 * returned image where sections begin, so a caller can find a field and alter it. The DSMI layout
 * depends on the version number, which decides the header fields, the order size and the record
 * layout, while the ASYLUM layout has fixed offsets up to its patterns. The seed writer varies the
 * long example songs, adds small hand-made ones and saves them all through the same two writers.
 */
#include "support/amf_writer.h"

#include "loader/amf_format.h"
#include "support/byte_writer.h"
#include "support/sample_waves.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

// The directory must already exist: fopen does not create it, so a missing one comes back as
// false.
bool save(const std::string& dir, const char* name, const AmfSong& song) {
  return write_bytes_file(dir + "/" + name, amf_write(song).bytes);
}

// A given length wins even when it is 0 or disagrees with data, so a record can claim more or
// fewer bytes than the file holds.
uint32_t length_of(const AmfSample& s) { return s.length.value_or(static_cast<uint32_t>(s.data.size())); }

// Grows b by one zeroed record and fills it by offsets from its start. A name shorter than its
// field therefore ends in zeros, because put_text leaves the rest of the field alone.
void put_record(Bytes& b, const AmfSample& s, uint32_t index, bool old) {
  const size_t at = b.size();
  b.resize(at + (old ? amf::OLD_SAMPLE_RECORD_SIZE : amf::SAMPLE_RECORD_SIZE), 0);
  b[at + amf::SMP_TYPE] = s.type;
  put_text(b, at + amf::SMP_NAME, s.name, amf::SMP_NAME_SIZE);
  put_text(b, at + amf::SMP_FILE_NAME, s.name + ".smp", amf::SMP_FILE_NAME_SIZE);
  put32(b, at + amf::SMP_INDEX, index);
  if (old) {
    // The old layout has 16-bit lengths and loop points, so only the low half of a larger value is
    // kept: 65537 is stored as 1.
    put16(b, at + amf::OLD_SMP_LENGTH, static_cast<uint16_t>(length_of(s)));
    put16(b, at + amf::OLD_SMP_RATE, s.rate);
    b[at + amf::OLD_SMP_VOLUME] = s.volume;
    put16(b, at + amf::OLD_SMP_LOOP_START, static_cast<uint16_t>(s.loop_start));
    // A loop end of 0 means no loop in the description, but the old layout marks that with its own
    // value. The new layout below stores the 0 itself.
    put16(b, at + amf::OLD_SMP_LOOP_END, s.loop_end ? static_cast<uint16_t>(s.loop_end) : amf::OLD_NO_LOOP);
  } else {
    put32(b, at + amf::SMP_LENGTH, length_of(s));
    put16(b, at + amf::SMP_RATE, s.rate);
    b[at + amf::SMP_VOLUME] = s.volume;
    put32(b, at + amf::SMP_LOOP_START, s.loop_start);
    put32(b, at + amf::SMP_LOOP_END, s.loop_end);
  }
}

}  // namespace

AmfSong::AmfSong() {
  // Bit 1 of c + 1 is clear for channels 0 and 3 and set for 1 and 2, and the pattern repeats
  // every four channels.
  for (uint32_t c = 0; c < pans.size(); ++c) pans[c] = ((c + 1) & 2) ? 64 : -64;
}

std::vector<uint8_t> amf_sample_bytes(const std::vector<int8_t>& wave) {
  Bytes out;
  // The sum is made in int, so nothing overflows before the cast: -128 becomes 0, 0 becomes 128
  // and 127 becomes 255.
  for (int8_t v : wave) out.push_back(static_cast<uint8_t>(v + 128));
  return out;
}

AmfImage amf_write(const AmfSong& song) {
  AmfImage image;
  Bytes& b = image.bytes;
  b.assign(amf::FIXED_HEADER_SIZE, 0);
  for (uint32_t i = 0; i < sizeof amf::MAGIC; ++i) b[i] = amf::MAGIC[i];
  b[amf::HDR_VERSION] = song.version;
  put_text(b, amf::HDR_TITLE, song.title, amf::HDR_TITLE_SIZE);
  // Sample and order counts are single bytes, so a list should stay within 255 entries for its
  // count to match what is written below.
  b[amf::HDR_SAMPLES] = static_cast<uint8_t>(song.samples.size());
  b[amf::HDR_ORDERS] = static_cast<uint8_t>(song.orders.size());
  // Without a map each stored track gets one reference. With a map its own size counts, which may
  // differ from the number of tracks when tracks are shared.
  const size_t references = song.track_map.empty() ? song.tracks.size() : song.track_map.size();
  put16(b, amf::HDR_TRACKS, static_cast<uint16_t>(references));
  // This count sets the size of each order entry below, so it must be the one a reader of that
  // version assumes: older versions store no channel count and song.channels is ignored.
  const uint8_t channels = song.version >= amf::FIRST_CHANNELS_VERSION ? song.channels : amf::OLD_CHANNELS;
  if (song.version >= amf::FIRST_CHANNELS_VERSION) {
    b.push_back(song.channels);
    const uint32_t pans = song.version >= amf::FIRST_WIDE_PANS_VERSION ? amf::WIDE_PAN_TABLE_SIZE : amf::PAN_TABLE_SIZE;
    // song.pans has 32 entries, so neither table size may exceed that. The cast keeps the two's
    // complement bits: -64 is stored as C0h.
    for (uint32_t c = 0; c < pans; ++c) b.push_back(static_cast<uint8_t>(song.pans[c]));
    if (song.version >= amf::FIRST_TEMPO_VERSION) {
      b.push_back(song.tempo);
      b.push_back(song.speed);
    }
  }
  image.orders = static_cast<uint32_t>(b.size());
  for (const AmfOrder& o : song.orders) {
    const size_t at = b.size();
    const bool rows = song.version >= amf::FIRST_ROWS_VERSION;
    // With four channels an entry takes 10 bytes when it has a row count and 8 when not. The zero
    // fill leaves channels without a reference empty, and references past the channel count are
    // dropped.
    b.resize(at + (rows ? 2 : 0) + 2u * channels, 0);
    if (rows) put16(b, at, o.rows);
    for (size_t c = 0; c < o.references.size() && c < channels; ++c) put16(b, at + (rows ? 2 : 0) + 2 * c, o.references[c]);
  }
  image.sample_records = static_cast<uint32_t>(b.size());
  // One choice for the whole file: the flag forces the old layout on a version that would
  // otherwise get the new one, and versions before the change get it regardless.
  const bool old = song.old_records || song.version < amf::FIRST_NEW_SAMPLES_VERSION;
  for (size_t i = 0; i < song.samples.size(); ++i) {
    put_record(b, song.samples[i], song.samples[i].index.value_or(static_cast<uint32_t>(i + 1)), old);
  }
  image.track_map = static_cast<uint32_t>(b.size());
  for (size_t r = 0; r < references; ++r) {
    b.resize(b.size() + 2);
    // References and tracks count from 1, so the default map is 1, 2, 3 and so on, each reference
    // naming the track in the same place.
    put16(b, b.size() - 2, song.track_map.empty() ? static_cast<uint16_t>(r + 1) : song.track_map[r]);
  }
  image.tracks = static_cast<uint32_t>(b.size());
  for (const auto& track : song.tracks) {
    const size_t at = b.size();
    b.resize(at + amf::TRACK_HEADER_SIZE, 0);
    // The count is in events of three bytes each and leaves out the extra bytes that version 1
    // puts between header and events. An empty track is written as its header alone.
    put16(b, at, static_cast<uint16_t>(track.size()));
    if (song.version == amf::FIRST_VERSION) b.resize(b.size() + amf::VERSION_1_TRACK_EXTRA, 0);
    for (const AmfEvent& e : track) b.insert(b.end(), {e.row, e.command, e.value});
  }
  // Each index's block in the order of the indexes, from the first sample with that index.
  image.sample_data = static_cast<uint32_t>(b.size());
  for (uint32_t index = 1; index <= song.samples.size(); ++index) {
    for (size_t i = 0; i < song.samples.size(); ++i) {
      const AmfSample& s = song.samples[i];
      // Samples of type 0 have a record but no data, and a later sample with the same index may
      // then supply the block. Indexes 1, 3, 2 write the first, third and second sample's data in
      // that order. An index of 0 or above the sample count gets no block.
      if (s.type == 0 || s.index.value_or(static_cast<uint32_t>(i + 1)) != index) continue;
      b.insert(b.end(), s.data.begin(), s.data.end());
      break;
    }
  }
  return image;
}

AmfSong amf_long_song() {
  AmfSong song;
  song.title = "AMF long";
  song.samples = {{"square", amf_sample_bytes(square_wave_8bit(2048)), {}, 8363, 64, 0, 2048, 1, {}}};
  // A note with its instrument, cut on tick 2 so that every onset stands alone.
  auto played = [](std::vector<AmfEvent>& t, uint8_t row, uint8_t note) {
    t.push_back({row, note, 0xFF});
    t.push_back({row, amf::COMMAND_INSTRUMENT, 0});
    t.push_back({row, 0x80 | 0x14, 2});
  };
  const uint8_t scale[8] = {60, 62, 64, 65, 67, 69, 71, 72};
  std::vector<AmfEvent> first, timing, shorter, jumping, last;
  // Rows 0, 8 to 56 take scale[0] to scale[7], so each note of the pattern has its own pitch and a
  // misplaced onset can be told by ear or by frequency.
  for (uint8_t row = 0; row < 64; row += 8) played(first, row, scale[row / 8]);
  timing = {{16, 0x81, 4}, {32, 0x80 | 0x15, 150}};
  for (uint8_t row = 0; row < 32; row += 4) played(shorter, row, scale[(row / 4) % 8]);
  // The notes fall on rows 10, 16 to 46. The first one is on the row that the break in the order
  // before leads to.
  for (uint8_t row = 10; row <= 50; row += 6) played(jumping, row, scale[(row / 6) % 8]);
  for (uint8_t row = 0; row < 64; row += 8) played(last, row, scale[7 - row / 8]);
  // One effect a row and track: other players keep no more.
  const std::vector<AmfEvent> breaking = {{20, 0x80 | 0x0C, 10}};
  const std::vector<AmfEvent> speed_and_jump = {{28, 0x81, 3}, {46, 0x80 | 0x0D, 4}};
  // Orders name these tracks from 1: first is 1, timing 2, shorter 3, jumping 4, last 5, breaking
  // 6 and speed_and_jump 7. Inserting a track in the middle shifts the numbers used below.
  song.tracks = {first, timing, shorter, jumping, last, breaking, speed_and_jump};
  AmfOrder o0{64, {1, 2}};
  AmfOrder o1{32, {3, 0, 6}};
  AmfOrder o2{64, {4, 7}};
  // Order 3 is never reached in normal play: the jump on row 46 of order 2 goes straight to order
  // 4. A player that ignores the jump is given away by the extra pattern.
  AmfOrder skipped{64, {1}};
  AmfOrder o4{64, {0, 0, 0, 5}};
  song.orders = {o0, o1, o2, skipped, o4};
  return song;
}

AsylumImage asylum_write(const AsylumSong& song) {
  AsylumImage image;
  Bytes& b = image.bytes;
  // Header, order table and all sample records are reserved at once, so unused slots read as zeros
  // and the patterns start at the same offset however many samples there are.
  b.assign(amf::ASY_PATTERNS_OFFSET, 0);
  for (uint32_t i = 0; i < sizeof amf::ASYLUM_MAGIC; ++i) b[i] = amf::ASYLUM_MAGIC[i];
  b[amf::ASY_SPEED] = song.speed;
  b[amf::ASY_TEMPO] = song.tempo;
  b[amf::ASY_SAMPLES] = song.sample_count.value_or(static_cast<uint8_t>(song.samples.size()));
  b[amf::ASY_PATTERNS] = static_cast<uint8_t>(song.patterns.size());
  b[amf::ASY_ORDER_COUNT] = static_cast<uint8_t>(song.orders.size());
  b[amf::ASY_RESTART] = song.restart;
  for (size_t i = 0; i < song.orders.size() && i < amf::ASY_ORDER_SLOTS; ++i) b[amf::ASY_ORDERS + i] = song.orders[i];
  for (size_t i = 0; i < song.samples.size() && i < amf::ASY_SAMPLE_SLOTS; ++i) {
    const AsylumSample& s = song.samples[i];
    const size_t at = amf::ASY_SAMPLE_RECORDS + i * amf::ASY_SAMPLE_RECORD_SIZE;
    put_text(b, at + amf::ASY_SMP_NAME, s.name, amf::ASY_SMP_NAME_SIZE);
    b[at + amf::ASY_SMP_FINETUNE] = s.finetune;
    b[at + amf::ASY_SMP_VOLUME] = s.volume;
    b[at + amf::ASY_SMP_TRANSPOSE] = static_cast<uint8_t>(s.transpose);
    put32(b, at + amf::ASY_SMP_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size())));
    put32(b, at + amf::ASY_SMP_LOOP_START, s.loop_start);
    put32(b, at + amf::ASY_SMP_LOOP_LENGTH, s.loop_length);
  }
  for (const AsylumPattern& p : song.patterns) {
    for (const auto& row : p.rows) {
      // Cells go out row by row with the channels inside, four bytes each: 64 rows of 8 channels
      // make 2048 bytes per pattern.
      for (const AsylumCell& c : row) b.insert(b.end(), {c.note, c.sample, c.effect, c.param});
    }
  }
  image.sample_data = static_cast<uint32_t>(b.size());
  // The bytes follow each other without gaps, as many as data holds. A length override changes the
  // record only.
  for (const AsylumSample& s : song.samples) b.insert(b.end(), s.data.begin(), s.data.end());
  return image;
}

AsylumSong asylum_long_song() {
  AsylumSong song;
  Bytes wave;
  // The cast keeps the bits, so -1 becomes FFh. This format stores signed samples, so the shift by
  // 128 done for DSMI must not be applied.
  for (int8_t v : square_wave_8bit(2048)) wave.push_back(static_cast<uint8_t>(v));
  song.samples = {{"square", wave, {}, 0, 64, 0, 0, 2048}};
  const uint8_t scale[8] = {48, 50, 52, 53, 55, 57, 59, 60};
  // A note cut on tick 2, so that every onset stands alone.
  auto played = [&](AsylumPattern& p, uint8_t row, uint8_t channel, uint8_t note) {
    // The cut takes the cell's only effect, which is why tempo, loop and jump effects are put on
    // other channels.
    p.rows[row][channel] = AsylumCell{note, 1, 0xE, 0xC2};
  };
  AsylumPattern first, looped, last;
  for (uint8_t row = 0; row < 64; row += 8) played(first, row, 0, scale[row / 8]);
  first.rows[16][1] = AsylumCell{0, 0, 0xF, 4};
  first.rows[32][2] = AsylumCell{0, 0, 0xF, 150};
  for (uint8_t row = 0; row <= 40; row += 4) played(looped, row, 0, scale[(row / 4) % 8]);
  // The loop starts on row 0 and row 12 sends play back twice, so rows 0 to 12 are heard three
  // times. Row 20 is then held for two extra row times, and the break on row 40 leads to row 10 of
  // the next pattern, its parameter being read as decimal digits.
  looped.rows[0][1] = AsylumCell{0, 0, 0xE, 0x60};
  looped.rows[12][1] = AsylumCell{0, 0, 0xE, 0x62};
  looped.rows[20][1] = AsylumCell{0, 0, 0xE, 0xE2};
  looped.rows[40][1] = AsylumCell{0, 0, 0xD, 0x10};
  for (uint8_t row = 10; row < 64; row += 6) played(last, row, 3, scale[7 - (row / 6) % 8]);
  last.rows[28][1] = AsylumCell{0, 0, 0xF, 3};
  last.rows[46][1] = AsylumCell{0, 0, 0xB, 3};
  song.patterns = {first, looped, last};
  // The last pattern is used twice. From order 2 its jump goes forward to order 3, cutting off
  // rows 47 to 63; from order 4 the same jump goes back to order 3, so the song repeats from
  // there.
  song.orders = {0, 1, 2, 0, 2};
  return song;
}

bool amf_write_seeds(const std::string& dir) {
  AmfSong smallest;
  smallest.version = 8;
  smallest.samples = {{"empty", {}, {}, 8363, 64, 0, 0, 0, {}}};
  smallest.tracks = {{}};
  smallest.orders = {AmfOrder{64, {1}}};

  AmfSong effects;
  effects.version = 12;
  effects.channels = 3;
  effects.samples = {{"square", amf_sample_bytes(square_wave_8bit(512)), {}, 8363, 48, 0, 512, 1, {}},
                     {"second", Bytes(300, 0x90), {}, 16726, 64, 10, 290, 1, 3},
                     {"third", Bytes(200, 0x70), {}, 22050, 30, 0, 0, 1, 2u}};
  effects.tracks = {{{0, 60, 40}, {0, 0x80, 0}, {0, 0x82, 0xFC}, {4, 0x84, 0xF8}, {8, 0x97, 0xE0}, {12, 0, 0}},
                    {{0, 72, 0xFF}, {0, 0x80, 1}, {2, 0x86, 0x10}, {6, 0x91, 3}, {10, 0x92, 0xFE}, {14, 0x8C, 12}},
                    {{0, 48, 64}, {0, 0x80, 2}, {5, 0x89, 0x46}, {9, 0x8B, 4}, {30, 0x8D, 0}}};
  // Four references share three tracks: 2 and 3 are swapped and reference 4 uses track 2 again.
  // The second order also names reference 9, beyond the map, to exercise a loader's range
  // handling.
  effects.track_map = {1, 3, 2, 2};
  effects.orders = {AmfOrder{64, {1, 2, 3}}, AmfOrder{64, {4, 0, 9}}};

  AmfSong old = amf_long_song();
  old.version = 10;
  old.old_records = true;
  AmfSong first = amf_long_song();
  first.version = 1;
  AsylumSong asylum = asylum_long_song();
  // Sample numbers in cells count from 1, so the cells below that play sample 2 use this one. Its
  // loop runs from 100 to 250, inside the 300 bytes.
  asylum.samples.push_back({"tuned", Bytes(300, 0x20), {}, 0xD, 40, -12, 100, 150});
  asylum.patterns[0].rows[1][5] = AsylumCell{60, 2, 0x8, 0x40};
  asylum.patterns[0].rows[2][6] = AsylumCell{36, 2, 0x3, 0x20};
  asylum.restart = 1;
  // The chain stops at the first failure, so later files are not attempted and those already
  // written stay in dir.
  const bool asylum_saved = write_bytes_file(dir + "/asylum-long.amf", asylum_write(asylum_long_song()).bytes) &&
                            write_bytes_file(dir + "/asylum-restart.amf", asylum_write(asylum).bytes);
  return asylum_saved && save(dir, "amf-smallest.amf", smallest) && save(dir, "amf-effects.amf", effects) &&
         save(dir, "amf-long.amf", amf_long_song()) && save(dir, "amf-old-records.amf", old) &&
         save(dir, "amf-version-1.amf", first);
}

}  // namespace test_support
