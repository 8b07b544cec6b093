/*
 * Serialises a MultiTracker song description into one byte image and notes where each section
 * begins, so a caller can find and alter a field afterwards. mtm_write fills a zeroed header
 * through the offsets in the mtm namespace, then appends sample records, orders, tracks, pattern
 * lists, comment and sample data in that order. Sample data must already be in stored form, which
 * mtm_sample_bytes produces from signed waves. mtm_write_seeds uses both to write two songs to
 * disk.
 */
#include "support/mtm_writer.h"

#include <cstdio>

#include "loader/mtm_format.h"
#include "support/byte_writer.h"

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

bool save(const std::string& dir, const char* name, const MtmSong& song) {
  const Bytes bytes = mtm_write(song).bytes;
  return write_bytes_file(dir + "/" + name, bytes);
}

// Sixteen samples low, then sixteen high, which makes a period of 32 samples.
std::vector<int16_t> square(size_t n) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((i / 16) % 2 ? 12000 : -12000);
  return w;
}

}  // namespace

MtmTrack& MtmTrack::at(uint8_t row, uint8_t note, uint8_t instrument, uint8_t effect, uint8_t param) {
  // The checked access throws for a row above 63. Returning the track allows chained calls.
  rows.at(row) = MtmCell{note, instrument, effect, param};
  return *this;
}

MtmSong::MtmSong(uint8_t channel_count) : channels(channel_count) {
  for (uint32_t c = 0; c < pans.size(); ++c) pans[c] = (c & 1) ? 12 : 3;
}

std::vector<uint8_t> mtm_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit) {
  Bytes out;
  for (int16_t v : wave) {
    // Shifts the signed range to unsigned: 12000 becomes 0xAEE0, stored as E0 AE in 16 bits or as
    // AE alone in 8.
    const uint16_t u = static_cast<uint16_t>(v + 0x8000);
    if (sixteen_bit) out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

MtmImage mtm_write(const MtmSong& song) {
  MtmImage image;
  Bytes& b = image.bytes;
  b.assign(mtm::HEADER_SIZE, 0);
  for (uint32_t i = 0; i < sizeof mtm::MAGIC; ++i) b[mtm::HDR_MAGIC + i] = mtm::MAGIC[i];
  b[mtm::HDR_VERSION] = song.version;
  put_text(b, mtm::HDR_TITLE, song.title, mtm::HDR_TITLE_SIZE);
  put16(b, mtm::HDR_TRACK_COUNT, static_cast<uint16_t>(song.tracks.size()));
  // The header holds the last index, not a count, so an empty list and a list of one both give 0.
  // The order field below works the same way.
  b[mtm::HDR_LAST_PATTERN] = static_cast<uint8_t>(song.patterns.empty() ? 0 : song.patterns.size() - 1);
  b[mtm::HDR_LAST_ORDER] = static_cast<uint8_t>(song.orders.empty() ? 0 : song.orders.size() - 1);
  put16(b, mtm::HDR_COMMENT_LENGTH, static_cast<uint16_t>(song.comment.size()));
  b[mtm::HDR_SAMPLE_COUNT] = static_cast<uint8_t>(song.samples.size());
  b[mtm::HDR_ROWS] = song.rows;
  b[mtm::HDR_CHANNELS] = song.channels;
  for (uint32_t c = 0; c < mtm::CHANNEL_SLOTS; ++c) b[mtm::HDR_PANS + c] = song.pans[c];

  image.sample_records = static_cast<uint32_t>(b.size());
  for (const MtmSample& s : song.samples) {
    // Kept as an offset, not a pointer, because the resize may move the buffer.
    const uint32_t at = static_cast<uint32_t>(b.size());
    b.resize(at + mtm::SAMPLE_RECORD_SIZE, 0);
    put_text(b, at + mtm::SMP_NAME, s.name, mtm::SMP_NAME_SIZE);
    // An explicit length changes only this field; the data is still written whole, so the two can
    // disagree.
    put32(b, at + mtm::SMP_LENGTH, s.length.value_or(static_cast<uint32_t>(s.data.size())));
    put32(b, at + mtm::SMP_LOOP_START, s.loop_start);
    put32(b, at + mtm::SMP_LOOP_END, s.loop_end);
    b[at + mtm::SMP_FINETUNE] = static_cast<uint8_t>(s.finetune);
    b[at + mtm::SMP_VOLUME] = s.volume;
    b[at + mtm::SMP_ATTRIBUTE] = s.sixteen_bit ? mtm::SAMPLE_16BIT : 0;
  }
  image.orders = static_cast<uint32_t>(b.size());
  b.resize(b.size() + mtm::ORDER_SLOTS, 0);
  // The table has a fixed size: unused slots stay 0 and orders beyond it are dropped, though the
  // header's last order still counts them.
  for (uint32_t i = 0; i < song.orders.size() && i < mtm::ORDER_SLOTS; ++i) b[image.orders + i] = song.orders[i];
  image.tracks = static_cast<uint32_t>(b.size());
  for (const MtmTrack& t : song.tracks) {
    for (const MtmCell& c : t.rows) {
      // Six bits of note, six of instrument, four of effect and eight of parameter fill three
      // bytes. Note 25, instrument 1, effect 15, parameter 5 become 64 1F 05.
      b.push_back(static_cast<uint8_t>(c.note << 2 | (c.instrument >> 4 & 3)));
      b.push_back(static_cast<uint8_t>((c.instrument & 15) << 4 | (c.effect & 15)));
      b.push_back(c.param);
    }
  }
  image.pattern_lists = static_cast<uint32_t>(b.size());
  for (const auto& list : song.patterns) {
    const uint32_t at = static_cast<uint32_t>(b.size());
    b.resize(at + mtm::PATTERN_LIST_SIZE, 0);
    // Number 0 means an empty channel, so track n is song.tracks[n - 1]. Numbers are not checked
    // against the tracks present.
    for (uint32_t c = 0; c < mtm::CHANNEL_SLOTS; ++c) put16(b, at + 2 * c, list[c]);
  }
  image.comment = static_cast<uint32_t>(b.size());
  b.insert(b.end(), song.comment.begin(), song.comment.end());
  // A second pass, because all records come before any data. data_offsets gets one entry per
  // sample, in the same order, even for empty data.
  for (const MtmSample& s : song.samples) {
    image.data_offsets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  return image;
}

bool mtm_write_seeds(const std::string& dir) {
  MtmSong smallest(1);
  // One pattern with every channel on track 0, so the file needs no stored track.
  smallest.patterns = {{}};

  MtmSong effects(4);
  MtmSample looped{"square", mtm_sample_bytes(square(512)), {}, 0, 512, 3, 48, false};
  MtmSample wide{"wide", mtm_sample_bytes(square(256), true), {}, 64, 400, -2, 64, true};
  effects.samples = {looped, wide};
  MtmTrack a;
  a.at(0, 25, 1, 0xF, 0x05).at(4, 27, 2, 0x3, 0x10).at(8, 0, 0, 0xA, 0x0F).at(12, 30, 1, 0xE, 0x85);
  a.at(16, 0, 0, 0x4, 0x46).at(20, 29, 1, 0xD, 0x1A);
  MtmTrack b;
  b.at(0, 20, 2, 0xF, 0x90).at(2, 0, 0, 0x8, 0x40).at(6, 22, 1, 0xE, 0xC3).at(10, 24, 1, 0xB, 0x01);
  effects.tracks = {a, b};
  // Track 9 here and pattern 7 in the orders below don't exist, so the seed also covers references
  // that lead nowhere.
  effects.patterns = {{1, 2, 0, 9}, {2, 1, 1, 0}};
  effects.orders = {0, 1, 7};
  effects.comment = "Seed song for the MTM loader's fuzzing.  ";
  // The second song is not written if the first can't be saved.
  return save(dir, "mtm-smallest.mtm", smallest) && save(dir, "mtm-effects.mtm", effects);
}

}  // namespace test_support
