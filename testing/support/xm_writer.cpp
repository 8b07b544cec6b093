#include "support/xm_writer.h"

#include <algorithm>
#include <cstdio>

#include "loader/xm_format.h"
#include "support/byte_writer.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

void put8(Bytes& b, uint32_t at, uint8_t v) { b[at] = v; }
uint32_t grow(Bytes& b, uint32_t size) {
  const uint32_t at = static_cast<uint32_t>(b.size());
  b.resize(at + size, 0);
  return at;
}

// Cells are first laid out in a full grid, since the file stores them row by row and channel by
// channel whatever order the description lists them in.
Bytes pattern_data(const XmPattern& p, uint16_t channels) {
  std::vector<XmNote> grid(static_cast<size_t>(p.rows) * channels);
  for (XmNote c : p.cells) {
    // A cell outside the pattern is dropped, and a later cell for the same row and channel
    // replaces the earlier one whole.
    if (c.row < p.rows && c.channel < channels) grid[static_cast<size_t>(c.row) * channels + c.channel] = c;
  }
  Bytes out;
  bool any = false;
  for (const XmNote& c : grid) {
    const uint8_t fields[xm::CELL_FIELDS] = {c.note, c.instrument, c.volume, c.effect, c.param};
    uint8_t mask = 0;
    for (uint32_t i = 0; i < xm::CELL_FIELDS; ++i) {
      // Bit i stands for field i, and zero means missing. Note 49 with instrument 1 gives mask 3,
      // so the packed cell is three bytes: the marked mask, 49 and 1.
      if (fields[i]) mask |= static_cast<uint8_t>(1 << i);
    }
    any = any || mask != 0;
    // With all five fields present a mask byte would only add a sixth byte, so the cell is stored
    // plain.
    if (!p.packed || mask == (1 << xm::CELL_FIELDS) - 1) {
      out.insert(out.end(), fields, fields + xm::CELL_FIELDS);
      continue;
    }
    // An empty cell still costs this one byte, because a reader finds its place only by counting
    // cells.
    out.push_back(static_cast<uint8_t>(xm::PACK_MASK | mask));
    for (uint32_t i = 0; i < xm::CELL_FIELDS; ++i) {
      if (mask & (1 << i)) out.push_back(fields[i]);
    }
  }
  // FT2 stores a pattern without events as no data at all.
  if (p.packed && !any) out.clear();
  return out;
}

void write_pattern(Bytes& b, const XmPattern& p, const XmSong& song, XmLayout* layout) {
  const bool byte_rows = song.version == xm::VERSION_BYTE_ROWS;
  const uint32_t own = byte_rows ? xm::PAT_OLD_HEADER_SIZE : xm::PAT_HEADER_SIZE;
  // With a nine-byte header of its own, a header_length of 12 leaves three zero bytes after the
  // fields, and 5 keeps only the first five bytes. The data follows directly in both cases.
  const uint32_t length = p.header_length ? p.header_length : own;
  const Bytes data = pattern_data(p, song.channels);
  const uint32_t at = grow(b, std::max(length, own));
  b.resize(at + length);  // a header shorter than its fields loses the last ones
  Bytes header(own, 0);
  put32(header, xm::PAT_LENGTH, length);
  if (byte_rows) {
    // One byte holds the row count less one, so 64 rows are stored as 63 and 256 still fit as 255.
    put8(header, xm::PAT_ROWS, static_cast<uint8_t>(p.rows - 1));
    put16(header, xm::PAT_OLD_PACKED_SIZE, static_cast<uint16_t>(data.size()));
  } else {
    put16(header, xm::PAT_ROWS, p.rows);
    put16(header, xm::PAT_PACKED_SIZE, static_cast<uint16_t>(data.size()));
  }
  for (uint32_t i = 0; i < own && i < length; ++i) b[at + i] = header[i];
  b.insert(b.end(), data.begin(), data.end());
  if (layout) layout->patterns.push_back(at);
}

// Each value is stored as its difference from the one before, starting from 0. Differences wrap at
// the sample's width and a decoder's sum wraps back: -120 then 120 gives 0x88 and 0xF0, whose sum
// 0x178 is cut to 0x78, or 120. Non-empty raw bytes take precedence and pass through uncoded.
Bytes delta_coded(const XmSample& s) {
  if (!s.raw.empty()) return s.raw;
  Bytes out;
  int previous = 0;
  for (int v : s.data) {
    const int delta = v - previous;
    previous = v;
    out.push_back(static_cast<uint8_t>(delta));
    if (s.sixteen_bit) out.push_back(static_cast<uint8_t>(delta >> 8));
  }
  return out;
}

uint32_t sample_bytes_per_sample(const XmSample& s) { return s.sixteen_bit ? 2 : 1; }

// The four numbers are offsets into h, not values. The loop start and end must sit in the two
// bytes right after the sustain point.
void put_envelope(Bytes& h, uint32_t points, uint32_t count, uint32_t sustain, uint32_t flags, const XmEnvelope& e) {
  for (size_t i = 0; i < e.points.size() && i < xm::ENV_POINT_SLOTS; ++i) {
    put16(h, static_cast<uint32_t>(points + i * xm::ENV_POINT_SIZE), e.points[i].first);
    put16(h, static_cast<uint32_t>(points + i * xm::ENV_POINT_SIZE + 2), e.points[i].second);
  }
  // Counts the points given, including those beyond the slots that were not stored.
  h[count] = static_cast<uint8_t>(e.points.size());
  h[sustain] = e.sustain;
  h[sustain + 1] = e.loop_start;
  h[sustain + 2] = e.loop_end;
  h[flags] = e.flags;
}

// The instrument header and its sample headers; the data is written by the caller.
void write_instrument_headers(Bytes& b, const XmInstrument& ins, XmLayout* layout) {
  const uint32_t size = ins.header_size ? ins.header_size
                                        : (ins.samples.empty() ? xm::INS_EMPTY_HEADER_SIZE : xm::INS_HEADER_SIZE);
  // The scratch header has room for all the fields even when fewer bytes are wanted, so they can
  // be set without checks; only the first size bytes are copied out below.
  Bytes h(std::max<uint32_t>(size, xm::INS_HEADER_SIZE), 0);
  put32(h, xm::INS_SIZE, ins.size_field >= 0 ? static_cast<uint32_t>(ins.size_field) : size);
  put_text(h, xm::INS_NAME, ins.name, xm::INS_NAME_SIZE);
  put16(h, xm::INS_SAMPLE_COUNT, static_cast<uint16_t>(ins.samples.size()));
  put32(h, xm::INS_SAMPLE_HEADER_SIZE, xm::SMP_HEADER_SIZE);
  for (uint32_t n = 0; n < xm::INS_KEYMAP_SIZE; ++n) h[xm::INS_KEYMAP + n] = ins.keymap[n];
  put_envelope(h, xm::INS_VOLUME_POINTS, xm::INS_VOLUME_COUNT, xm::INS_VOLUME_SUSTAIN, xm::INS_VOLUME_FLAGS,
               ins.volume_envelope);
  put_envelope(h, xm::INS_PANNING_POINTS, xm::INS_PANNING_COUNT, xm::INS_PANNING_SUSTAIN, xm::INS_PANNING_FLAGS,
               ins.panning_envelope);
  h[xm::INS_VIBRATO_TYPE] = ins.vibrato_type;
  h[xm::INS_VIBRATO_SWEEP] = ins.vibrato_sweep;
  h[xm::INS_VIBRATO_DEPTH] = ins.vibrato_depth;
  h[xm::INS_VIBRATO_RATE] = ins.vibrato_rate;
  put16(h, xm::INS_FADEOUT, ins.fadeout);
  const uint32_t at = grow(b, size);
  std::copy(h.begin(), h.begin() + size, b.begin() + at);
  if (layout) {
    layout->instruments.push_back(at);
    // Added even for an instrument without samples, so the outer index stays the instrument's
    // index.
    layout->sample_headers.emplace_back();
  }

  for (const XmSample& s : ins.samples) {
    const uint32_t unit = sample_bytes_per_sample(s);
    // Measured on the coded bytes, the same ones write_sample_data later appends, so the default
    // length matches the data.
    const uint32_t data_bytes = static_cast<uint32_t>(delta_coded(s).size());
    const uint32_t sh = grow(b, xm::SMP_HEADER_SIZE);
    put32(b, sh + xm::SMP_LENGTH, s.length_field >= 0 ? static_cast<uint32_t>(s.length_field) : data_bytes);
    // Loop points are given in samples but stored in bytes: a start of 10 becomes 20 in a 16-bit
    // sample.
    put32(b, sh + xm::SMP_LOOP_START, s.loop_start * unit);
    put32(b, sh + xm::SMP_LOOP_LENGTH, s.loop_length * unit);
    put8(b, sh + xm::SMP_VOLUME, s.volume);
    put8(b, sh + xm::SMP_FINETUNE, static_cast<uint8_t>(s.finetune));
    put8(b, sh + xm::SMP_TYPE, static_cast<uint8_t>(s.loop | (s.sixteen_bit ? xm::SMP_16BIT : 0) | s.type_extra));
    put8(b, sh + xm::SMP_PANNING, s.panning);
    put8(b, sh + xm::SMP_RELATIVE_NOTE, static_cast<uint8_t>(s.relative_note));
    put8(b, sh + xm::SMP_RESERVED, s.reserved);
    put_text(b, sh + xm::SMP_NAME, s.name, xm::SMP_NAME_SIZE);
    if (layout) layout->sample_headers.back().push_back(sh);
  }
}

void write_sample_data(Bytes& b, const XmInstrument& ins, XmLayout* layout, size_t index) {
  // Sized by index before the loop, so an instrument without samples still gets its empty list.
  if (layout && layout->sample_data.size() <= index) layout->sample_data.resize(index + 1);
  for (const XmSample& s : ins.samples) {
    const Bytes data = delta_coded(s);
    if (layout) layout->sample_data[index].push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
}

}  // namespace

std::vector<uint8_t> xm_write(const XmSong& song, XmLayout* layout) {
  // A layout used for an earlier song is emptied first, as the helpers only append to it.
  if (layout) *layout = XmLayout{};
  Bytes b(xm::HEADER_SIZE, 0);
  put_text(b, 0, xm::ID, xm::ID_SIZE);
  put_text(b, xm::SONG_NAME, song.title, xm::SONG_NAME_SIZE);
  b[xm::EOF_MARK] = xm::EOF_MARK_VALUE;
  put_text(b, xm::TRACKER_NAME, song.tracker, xm::TRACKER_NAME_SIZE);
  put16(b, xm::VERSION, song.version);

  // The same scheme as the instrument header: fill a block of full size, then insert only
  // header_size bytes of it. The size field at offset 0 is part of that count.
  Bytes block(std::max<uint32_t>(song.header_size, xm::HDR_BLOCK_SIZE), 0);
  put32(block, 0, song.header_size);
  put16(block, xm::HDR_SONG_LENGTH,
        static_cast<uint16_t>(song.song_length >= 0 ? song.song_length : static_cast<int>(song.orders.size())));
  put16(block, xm::HDR_RESTART, song.restart);
  put16(block, xm::HDR_CHANNELS, song.channels);
  put16(block, xm::HDR_PATTERNS,
        static_cast<uint16_t>(song.pattern_count >= 0 ? song.pattern_count : static_cast<int>(song.patterns.size())));
  put16(block, xm::HDR_INSTRUMENTS,
        static_cast<uint16_t>(song.instrument_count >= 0 ? song.instrument_count
                                                         : static_cast<int>(song.instruments.size())));
  put16(block, xm::HDR_FLAGS, song.linear ? xm::FLAG_LINEAR : 0);
  put16(block, xm::HDR_SPEED, song.speed);
  put16(block, xm::HDR_BPM, song.bpm);
  for (size_t i = 0; i < song.orders.size() && i < xm::HDR_ORDERS_SIZE; ++i) {
    block[xm::HDR_ORDERS + i] = song.orders[i];
  }
  b.insert(b.end(), block.begin(), block.begin() + song.header_size);

  // The file holds no offsets to its parts, so a reader depends on this sequence. The current
  // version puts all patterns first, then each instrument's headers directly followed by its data;
  // the older layout has all instrument headers, then the patterns, then all sample data.
  if (song.version == xm::VERSION_CURRENT) {
    for (const XmPattern& p : song.patterns) write_pattern(b, p, song, layout);
    for (size_t i = 0; i < song.instruments.size(); ++i) {
      write_instrument_headers(b, song.instruments[i], layout);
      write_sample_data(b, song.instruments[i], layout, i);
    }
  } else {
    for (const XmInstrument& ins : song.instruments) write_instrument_headers(b, ins, layout);
    for (const XmPattern& p : song.patterns) write_pattern(b, p, song, layout);
    for (size_t i = 0; i < song.instruments.size(); ++i) write_sample_data(b, song.instruments[i], layout, i);
  }
  return b;
}

std::array<uint8_t, 96> xm_keymap_split(const std::vector<uint8_t>& from) {
  std::array<uint8_t, 96> map{};
  for (size_t s = 0; s < from.size(); ++s) {
    // Each sample claims every note from its start to the end, and the next one overwrites the
    // upper part, so starts should ascend. {0, 60} gives notes 0..59 to sample 0 and 60..95 to
    // sample 1.
    for (uint32_t n = from[s]; n < map.size(); ++n) map[n] = static_cast<uint8_t>(s);
  }
  return map;
}

namespace {

// A sawtooth from -range up to at most range - 1. With step 9 and range 120 it runs -120, -111 and
// so on to 114, then wraps to -117.
std::vector<int> wave(int n, int step, int range) {
  std::vector<int> w;
  for (int i = 0; i < n; ++i) w.push_back((i * step) % (2 * range) - range);
  return w;
}

XmSong effects_song(uint16_t version, bool linear) {
  XmSong song;
  song.version = version;
  song.linear = linear;
  song.channels = 4;
  song.restart = 1;
  song.orders = {0, 1, 0};
  XmInstrument lead{.name = "lead"};
  lead.samples.push_back(XmSample{.name = "lo", .data = wave(300, 9, 120), .loop = 1, .loop_start = 10,
                                  .loop_length = 200, .finetune = -20, .relative_note = 12});
  lead.samples.push_back(XmSample{.name = "hi", .data = wave(500, 700, 30000), .sixteen_bit = true, .loop = 2,
                                  .loop_start = 0, .loop_length = 400, .panning = 40});
  lead.keymap = xm_keymap_split({0, 60});
  lead.volume_envelope = {{{0, 64}, {10, 40}, {30, 20}, {60, 0}}, 1, 1, 2, 7};
  lead.panning_envelope = {{{0, 32}, {20, 63}, {40, 0}}, 0, 0, 0, 1};
  lead.fadeout = 800;
  lead.vibrato_depth = 4;
  lead.vibrato_rate = 10;
  song.instruments.push_back(lead);
  song.instruments.push_back(XmInstrument{.name = "empty"});
  XmPattern a{.rows = 32};
  for (uint8_t e = 0; e < 36; ++e) {
    // Every third note and every fifth instrument is left out, so the packed cells carry different
    // masks. The parameter wraps in its byte: 7 * 37 = 259 is stored as 3.
    a.cells.push_back(XmNote{static_cast<uint16_t>(e % 32), static_cast<uint8_t>(e % 4),
                             static_cast<uint8_t>(e % 3 ? 49 + e : 0), static_cast<uint8_t>(e % 5 ? 1 : 0),
                             static_cast<uint8_t>(0x10 + e * 7), e, static_cast<uint8_t>(e * 37)});
  }
  a.cells.push_back(XmNote{31, 0, 97});
  XmPattern b{.rows = 16, .packed = false};
  for (uint8_t v = 0; v < 16; ++v) {
    // The parameter's high nibble runs through 0..15, giving effect 0xE each of its sub-commands
    // with the value 2. The volume byte goes from 0x63 to 0xF3 and wraps to 0x03 at v = 10.
    b.cells.push_back(XmNote{v, 1, 61, 1, static_cast<uint8_t>(0x60 + v * 16 + 3), 0xE,
                             static_cast<uint8_t>(v * 16 + 2)});
  }
  song.patterns = {a, b};
  return song;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> xm_seed_songs() {
  XmSong smallest;
  smallest.channels = 1;
  smallest.patterns = {XmPattern{.rows = 1}};
  XmSong adpcm;
  adpcm.channels = 2;
  // Note 49 is key map index 48 and note 37 is index 36, so with the split at 40 the first cell
  // plays the stereo sample and the second the packed one.
  adpcm.patterns = {XmPattern{.rows = 4, .cells = {{0, 0, 49, 1}, {2, 1, 37, 1, 0x40}}}};
  // The length is stated explicitly because the default would be the size of the packed bytes, not
  // the 64 samples they unpack to.
  XmSample packed{.name = "adpcm", .reserved = xm::SMP_ADPCM_MARK, .length_field = 64};
  packed.raw.assign(xm::adpcm_bytes(64), 0);
  for (uint32_t i = 0; i < xm::ADPCM_TABLE_SIZE; ++i) packed.raw[i] = static_cast<uint8_t>(i * 3 - 24);
  for (uint32_t i = xm::ADPCM_TABLE_SIZE; i < packed.raw.size(); ++i) packed.raw[i] = static_cast<uint8_t>(i * 29);
  XmSample stereo{.name = "stereo", .data = wave(200, 5, 100), .loop = 1, .loop_length = 100, .type_extra = 0x20};
  adpcm.instruments = {XmInstrument{.name = "packed", .samples = {packed, stereo}}};
  adpcm.instruments[0].keymap = xm_keymap_split({0, 40});
  return {
      {"smallest.xm", xm_write(smallest)},
      {"effects.xm", xm_write(effects_song(0x0104, true))},
      {"effects-amiga-0103.xm", xm_write(effects_song(0x0103, false))},
      {"effects-0102.xm", xm_write(effects_song(0x0102, true))},
      {"adpcm-stereo.xm", xm_write(adpcm)},
  };
}

bool xm_write_seeds(const std::string& directory) {
  for (const auto& [name, bytes] : xm_seed_songs()) {
    if (!write_bytes_file(directory + "/" + name, bytes)) return false;
  }
  return true;
}

}  // namespace test_support
