/*
 * Wraps song bytes in the containers and packers a loader may have to undo. Gzip, bzip2, xz and
 * zip go through their libraries into a buffer sized up front and then trimmed, while MMCMP,
 * PowerPacker and the IFF form are encoded here. For MMCMP, mmcmp_pack lays out headers and
 * block_data produces each block through ValueWriter and LsbBits; for PowerPacker, Pp20Encoder
 * makes a list of bits that powerpacker_pack turns into a stream read backwards. Library failures
 * are thrown as runtime_error. packed_seed_songs runs one song through all of them.
 */
#include "support/packer_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <stdexcept>

#include "support/byte_writer.h"

namespace test_support {

PackedBytes gzip_pack(const PackedBytes& data) {
  z_stream z = {};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  PackedBytes out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // All input goes in with one call, so anything but the stream end means the output did not fit
  // or the call failed.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

PackedBytes bzip2_pack(const PackedBytes& data) {
  // The library asks for room of the input plus one percent plus 600 bytes. size holds the
  // capacity going in and the compressed length coming out.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  PackedBytes out(size);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

PackedBytes xz_pack(const PackedBytes& data) {
  PackedBytes out(lzma_stream_buffer_bound(data.size()));
  size_t written = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &written,
                              out.size()) != LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(written);
  return out;
}

PackedBytes zip_pack(const std::vector<ZipMember>& members) {
  size_t room = 1024;
  // The memory writer can't grow its buffer, so the estimate must cover everything. Names count
  // twice because zip stores each in the member's header and again in the central directory.
  for (const ZipMember& m : members) room += m.data.size() + m.data.size() / 10 + 256 + 2 * m.name.size();
  PackedBytes out(room);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) throw std::runtime_error("zip");
  for (const ZipMember& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_mtime(entry, 0, 0);  // the same bytes on every run
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error("zip member");
    if (!m.data.empty() && archive_write_data(a, m.data.data(), m.data.size()) < 0) throw std::runtime_error("zip data");
    archive_entry_free(entry);
  }
  // Closing writes the central directory, so used is final only after this.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

namespace {

// ---- MMCMP ----

class LsbBits {
 public:
  // Sends the lowest bit first and fills each byte from its lowest bit. put(5, 3) followed by
  // put(1, 2) gives 0x0D.
  void put(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      if (filled_ == 0) bytes_.push_back(0);
      bytes_.back() = static_cast<uint8_t>(bytes_.back() | ((value >> i) & 1u) << filled_);
      filled_ = (filled_ + 1) % 8;
    }
  }
  const PackedBytes& bytes() const { return bytes_; }

 private:
  PackedBytes bytes_;
  // Bits used in the last byte; 0 means the next bit opens a new one.
  uint32_t filled_ = 0;
};

// A value below below[w] is sent as itself in w + 1 bits; a code at or above it switches the width
// (extra[w] bits more) or, naming the width in force, escapes to the top values.
struct Code {
  uint32_t below[16];
  // At width w, the codes from below[w] up, each widened by extra[w] bits, must number exactly as
  // many as there are widths. In EIGHT, width 4 has codes 30 and 31 with 2 extra bits, which name
  // 8 widths.
  uint32_t extra[16];
  uint32_t escape_bits;
  uint32_t top;  // the highest value; the last escape carries a bit that says end or top
};

// Eight widths are in use, so the remaining entries stay zero and an initial width must be below
// 8. SIXTEEN uses all sixteen.
const Code EIGHT = {{1, 3, 7, 15, 30, 60, 120, 248}, {3, 3, 3, 3, 2, 1, 0, 0}, 3, 255};
const Code SIXTEEN = {{1, 3, 7, 15, 30, 60, 120, 240, 496, 1008, 2032, 4080, 8176, 16368, 32752, 65520},
                      {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      4,
                      65535};

class ValueWriter {
 public:
  ValueWriter(const Code& code, uint32_t width) : code_(code), width_(width) {}
  // Picks the shortest form the current width allows. With EIGHT at width 0, value 5 needs width
  // 2: a 1-bit switch code, 3 bits naming the width, then 5 in 3 bits.
  void value(uint32_t v) {
    const uint32_t escapes = (1u << code_.escape_bits) - 1;
    const uint32_t first_escaped = code_.top - escapes;
    if (v < code_.below[width_]) {
      bits_.put(v, width_ + 1);
    } else if (v >= first_escaped) {
      // Naming the width already in force would be a pointless switch, which is why it can serve
      // as the escape mark.
      name_width(width_);
      bits_.put(v - first_escaped, code_.escape_bits);
      // The top value has the same all-ones escape as the end mark, so one more bit tells them
      // apart: 0 here, 1 in end().
      if (v == code_.top) bits_.put(0, 1);
    } else {
      uint32_t t = 0;
      while (v >= code_.below[t]) ++t;
      // The switch has to be coded in the old width, so this comes before width_ changes. The
      // value did not fit the old width, so t is always larger: the width only grows and can't be
      // mistaken for the escape.
      name_width(t);
      width_ = t;
      bits_.put(v, width_ + 1);
    }
  }
  void end() {
    name_width(width_);
    bits_.put((1u << code_.escape_bits) - 1, code_.escape_bits);
    bits_.put(1, 1);
  }
  const PackedBytes& bytes() const { return bits_.bytes(); }

 private:
  void name_width(uint32_t t) {
    const uint32_t e = code_.extra[width_];
    // The upper part of t picks the code and its low bits follow. With EIGHT at width 4, naming
    // width 6 sends 31 in 5 bits, then 2 in 2 bits.
    bits_.put(code_.below[width_] + (t >> e), width_ + 1);
    bits_.put(t & ((1u << e) - 1), e);
  }
  const Code& code_;
  uint32_t width_;
  LsbBits bits_;
};

// One value per signed step: 0, -1, 1, -2, ... as 0, 1, 2, 3, ...
uint32_t folded(int32_t step) { return step >= 0 ? 2u * static_cast<uint32_t>(step) : 2u * static_cast<uint32_t>(-step) - 1; }

PackedBytes block_data(const PackedBytes& data, const MmcmpBlock& block) {
  PackedBytes in;
  // Sub-blocks are joined in list order and coded as one run, so a delta carries over from one to
  // the next. Their ranges must lie inside data.
  for (const MmcmpSubBlock& s : block.sub_blocks) in.insert(in.end(), data.begin() + s.position, data.begin() + s.position + s.size);
  if (block.kind == MmcmpKind::STORED) return in;
  if (block.kind == MmcmpKind::PACKED_8BIT) {
    PackedBytes out(256);
    for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(i);  // the translation table: each value itself
    ValueWriter w(EIGHT, block.initial_width);
    uint8_t previous = 0;
    for (uint32_t i = 0; i < in.size(); ++i) {
      // end_after places the end mark after that many values. If it equals the value count, the
      // mark comes after the last one; if it is larger, none is written.
      if (i == block.end_after) break;
      // The difference wraps in a byte: 3 after 250 is sent as 9.
      w.value(block.delta ? static_cast<uint8_t>(in[i] - previous) : in[i]);
      previous = in[i];
    }
    if (block.end_after <= in.size()) w.end();
    out.insert(out.end(), w.bytes().begin(), w.bytes().end());
    return out;
  }
  ValueWriter w(SIXTEEN, block.initial_width);
  uint16_t previous = 0;
  // Takes whole little-endian samples, so an odd last byte is not coded.
  for (uint32_t i = 0; i + 1 < in.size(); i += 2) {
    if (i / 2 == block.end_after) break;
    const uint16_t sample = static_cast<uint16_t>(in[i] | in[i + 1] << 8);
    // The cast keeps steps within 16 bits, so the folded result is at most 65535, the top of
    // SIXTEEN: -32768 gives 65535 and 32767 gives 65534. Without delta, the sign bit is flipped
    // before folding.
    w.value(block.delta ? folded(static_cast<int16_t>(sample - previous)) : folded(static_cast<int16_t>(sample ^ 0x8000)));
    previous = sample;
  }
  // Here end_after counts samples, not bytes.
  if (block.end_after <= in.size() / 2) w.end();
  return w.bytes();
}

// ---- PowerPacker ----

struct Match {
  // A count of 0 means no match was found.
  uint32_t count = 0;
  uint32_t offset = 0;
};

class Pp20Encoder {
 public:
  Pp20Encoder(const PackedBytes& data, const uint8_t (&efficiency)[4]) : data_(data), eff_(efficiency) {}

  // The bits in the order the decoder reads them.
  std::vector<uint8_t> encode() {
    // Works from the end of the data to its start, as the decoder writes. Bytes at pos and above
    // are already known to it and can be copied from.
    uint32_t pos = static_cast<uint32_t>(data_.size());
    while (pos > 0) {
      Match m = best(pos);
      if (m.count >= 2) {
        // A 1 bit announces a match straight away; a 0 bit announces literals first.
        put(1, 1);
        put_match(m);
        pos -= m.count;
        continue;
      }
      put(0, 1);
      uint32_t run = 1;
      while (pos - run > 0 && best(pos - run).count < 2) ++run;
      // The run length less one goes out in 2-bit groups, where 3 means that another group
      // follows. A run of 7 is sent as 3, 3, 0.
      uint32_t rest = run - 1;
      while (rest >= 3) {
        put(3, 2);
        rest -= 3;
      }
      put(rest, 2);
      for (uint32_t i = 0; i < run; ++i) put(data_[pos - 1 - i], 8);
      pos -= run;
      if (pos == 0) break;
      // The run ended because a match starts here, so the decoder expects one after literals and
      // no flag bit is sent.
      m = best(pos);
      put_match(m);
      pos -= m.count;
    }
    return bits_;
  }

 private:
  void put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) bits_.push_back(static_cast<uint8_t>((value >> i) & 1u));
  }
  bool fits(uint32_t count, uint32_t offset) const {
    // Lengths 2, 3 and 4 each have their own offset width; 5 and longer share the last.
    if (count >= 5) return offset < (1u << eff_[3]);
    return count >= 2 && offset < (1u << eff_[count - 2]);
  }
  // The longest match that writes down from pos (count bytes, each from offset + 1 above).
  Match best(uint32_t pos) const {
    Match found;
    const uint32_t size = static_cast<uint32_t>(data_.size());
    // At the very end of the data nothing lies above pos, so the first item is always a literal
    // run. The source may overlap the bytes being written, so offset 0 repeats one byte for as
    // long as it recurs.
    for (uint32_t offset = 0; pos + offset < size && offset < (1u << eff_[3]); ++offset) {
      uint32_t count = 0;
      while (count < pos && count < 200 && data_[pos - 1 - count] == data_[pos - count + offset]) ++count;
      while (count >= 2 && !fits(count, offset)) --count;
      // The count was already lowered until its offset width fits. The strict comparison keeps the
      // smallest offset among equal lengths.
      if (count >= 2 && count > found.count) found = Match{count, offset};
    }
    return found;
  }
  void put_match(const Match& m) {
    // best() returns short matches only with an offset that fits, so whatever passes this test has
    // a count of at least 5 and the subtraction below can't wrap.
    if (m.count <= 4 && m.offset < (1u << eff_[m.count - 2])) {
      put(m.count - 2, 2);
      put(m.offset, eff_[m.count - 2]);
      return;
    }
    put(3, 2);
    // Long matches have a short form with a 7-bit offset, chosen by one bit.
    if (m.offset < 128) {
      put(0, 1);
      put(m.offset, 7);
    } else {
      put(1, 1);
      put(m.offset, eff_[3]);
    }
    // The count above 5 goes out in 3-bit groups, with 7 meaning more follows: a count of 12 is
    // sent as 7, 0.
    uint32_t rest = m.count - 5;
    while (rest >= 7) {
      put(7, 3);
      rest -= 7;
    }
    put(rest, 3);
  }

  const PackedBytes& data_;
  const uint8_t (&eff_)[4];
  std::vector<uint8_t> bits_;
};

}  // namespace

PackedBytes mmcmp_pack(const PackedBytes& data, std::vector<MmcmpBlock> blocks) {
  if (blocks.empty()) {
    MmcmpBlock whole;
    whole.kind = MmcmpKind::PACKED_8BIT;
    // Without blocks from the caller, one 8-bit block covers all the data.
    whole.sub_blocks = {{0, static_cast<uint32_t>(data.size())}};
    blocks.push_back(whole);
  }
  constexpr size_t HEADER = 24;
  PackedBytes out(HEADER + 4 * blocks.size());
  put_text(out, 0, "ziRCONia", 8);
  put16(out, 8, 14);
  put16(out, 10, 0x1310);
  put16(out, 12, static_cast<uint16_t>(blocks.size()));
  put32(out, 14, static_cast<uint32_t>(data.size()));
  put32(out, 18, HEADER);
  for (size_t b = 0; b < blocks.size(); ++b) {
    const MmcmpBlock& block = blocks[b];
    // The block starts at the current end of the file, so its offset is noted before anything is
    // appended. With two blocks the table fills bytes 24 to 31 and the first block starts at 32.
    put32(out, HEADER + 4 * b, static_cast<uint32_t>(out.size()));
    const PackedBytes packed = block_data(data, block);
    const size_t at = out.size();
    // A block is a 20-byte header, 8 bytes per sub-block, then the packed data. Fields not set
    // below stay 0.
    out.resize(at + 20 + 8 * block.sub_blocks.size());
    uint32_t unpacked = 0;
    for (size_t i = 0; i < block.sub_blocks.size(); ++i) {
      put32(out, at + 20 + 8 * i, block.sub_blocks[i].position);
      put32(out, at + 24 + 8 * i, block.sub_blocks[i].size);
      unpacked += block.sub_blocks[i].size;
    }
    uint16_t flags = 0;
    if (block.kind != MmcmpKind::STORED) flags |= 0x0001;
    if (block.delta) flags |= 0x0002;
    if (block.kind == MmcmpKind::PACKED_16BIT) flags |= 0x0004;
    put32(out, at, unpacked);
    put32(out, at + 4, static_cast<uint32_t>(packed.size()));
    put16(out, at + 12, static_cast<uint16_t>(block.sub_blocks.size()));
    put16(out, at + 14, flags);
    // The size of the table that block_data puts in front of the 8-bit codes; the packed size
    // above includes it.
    put16(out, at + 16, block.kind == MmcmpKind::PACKED_8BIT ? 256 : 0);
    put16(out, at + 18, block.initial_width);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

PackedBytes powerpacker_pack(const PackedBytes& data, const uint8_t (&efficiency)[4]) {
  const std::vector<uint8_t> bits = Pp20Encoder(data, efficiency).encode();
  // Filler bits bring the stream to whole bytes, such as 3 for 21 bits. They are read first, and
  // the file's last byte says how many to skip.
  const uint32_t skip = static_cast<uint32_t>((8 - bits.size() % 8) % 8);
  std::vector<uint8_t> sequence(skip, 0);
  sequence.insert(sequence.end(), bits.begin(), bits.end());
  // The decoder reads the last stream byte first, its lowest bit first.
  const size_t stream_size = sequence.size() / 8;
  PackedBytes stream(stream_size);
  // The first bit lands in the lowest bit of the last byte, the ninth in the lowest bit of the
  // byte before it.
  for (size_t i = 0; i < sequence.size(); ++i) stream[stream_size - 1 - i / 8] |= static_cast<uint8_t>(sequence[i] << (i % 8));
  PackedBytes out = {'P', 'P', '2', '0', efficiency[0], efficiency[1], efficiency[2], efficiency[3]};
  // The filler goes in front of the stream because reading runs from the end and needs nothing
  // there.
  if (stream_size % 2 != 0) out.push_back(0);  // PP20 files are even in length
  out.insert(out.end(), stream.begin(), stream.end());
  const uint32_t size = static_cast<uint32_t>(data.size());
  // The unpacked size has only 24 bits, high byte first.
  out.push_back(static_cast<uint8_t>(size >> 16));
  out.push_back(static_cast<uint8_t>(size >> 8));
  out.push_back(static_cast<uint8_t>(size));
  out.push_back(static_cast<uint8_t>(skip));
  return out;
}

namespace {

void put_chunk(PackedBytes& out, const char* id, const PackedBytes& body) {
  out.insert(out.end(), id, id + 4);
  // The size is big-endian and leaves out the padding byte: a 3-byte body says 3 but takes 4.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(body.size() >> shift));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2) out.push_back(0);  // chunks start on even offsets
}

}  // namespace

PackedBytes protracker_iff_pack(const PackedBytes& data, bool with_song) {
  // openmpt123 takes this layout; it refused the version and information chunks we tried, so
  // they are left out.
  PackedBytes chunks = {'M', 'O', 'D', 'L'};
  // Without the song, the result is a well-formed container that holds only the comment chunk.
  if (with_song) put_chunk(chunks, "PTDT", data);
  put_chunk(chunks, "CMNT", {'c'});
  PackedBytes out = {'F', 'O', 'R', 'M'};
  // The outer size counts the form type and the chunks but not these first 8 bytes; without a song
  // it is 14.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(chunks.size() >> shift));
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

std::vector<std::pair<std::string, PackedBytes>> packed_seed_songs(const PackedBytes& song) {
  MmcmpBlock stored;
  stored.sub_blocks = {{0, static_cast<uint32_t>(song.size())}};
  MmcmpBlock delta;
  delta.kind = MmcmpKind::PACKED_8BIT;
  delta.delta = true;
  delta.sub_blocks = stored.sub_blocks;
  MmcmpBlock wide;
  wide.kind = MmcmpKind::PACKED_16BIT;
  wide.delta = true;
  // The widest setting from the start, so no switch is ever needed and values below 65520 take 16
  // bits each.
  wide.initial_width = 15;
  // Rounded down to whole 16-bit samples; the last byte of an odd-sized song is left out of the
  // block.
  wide.sub_blocks = {{0, static_cast<uint32_t>(song.size() & ~size_t{1})}};
  return {
      {"song.mod.gz", gzip_pack(song)},
      {"song.mod.bz2", bzip2_pack(song)},
      {"song.mod.xz", xz_pack(song)},
      {"song.zip", zip_pack({{"readme.txt", {'h', 'i'}}, {"song.mod", song}})},
      {"song-stored.mmcmp", mmcmp_pack(song, {stored})},
      {"song-8bit.mmcmp", mmcmp_pack(song)},
      {"song-delta.mmcmp", mmcmp_pack(song, {delta})},
      {"song-16bit.mmcmp", mmcmp_pack(song, {wide})},
      {"song.pp20", powerpacker_pack(song)},
      {"song-pt36.mod", protracker_iff_pack(song)},
  };
}

}  // namespace test_support
