// ziRCONia's MMCMP, the packer of the PC trackers' songs.
//
// File (all numbers little-endian):
//   0   "ziRCONia"                 8
//   8   header size (14)           u16
//   10  version                    u16
//   12  block count n (>= 1)       u16
//   14  unpacked size              u32
//   18  block table offset         u32   n u32 offsets, one per block
//   22  global, format compression u8 u8
// Block: unpacked size u32, packed size u32, xor check u32, sub-block count s u16, flags u16,
// table size t u16, initial width u16; then s sub-blocks (output position u32, size u32), filled
// one after another; then, packed, a t-byte translation table and the bit stream (LSB first).
#include <cstring>

#include "loader/file_reader.h"
#include "loader/unpack_internal.h"

namespace {

constexpr const char* MAGIC = "ziRCONia";
constexpr uint32_t MAGIC_SIZE = 8;
constexpr uint32_t AT_HEADER_SIZE = 8;
constexpr uint32_t AT_BLOCK_COUNT = 12;
constexpr uint32_t AT_UNPACKED_SIZE = 14;
constexpr uint32_t AT_BLOCK_TABLE = 18;
constexpr uint32_t FILE_HEADER_SIZE = 24;
constexpr uint16_t HEADER_SIZE_FIELD = 14;
static_assert(AT_BLOCK_TABLE + 4 + 2 == FILE_HEADER_SIZE);

constexpr uint32_t BLOCK_AT_SUB_BLOCKS = 12;
constexpr uint32_t BLOCK_AT_FLAGS = 14;
constexpr uint32_t BLOCK_AT_TABLE_SIZE = 16;
constexpr uint32_t BLOCK_AT_INITIAL_WIDTH = 18;
constexpr uint32_t BLOCK_HEADER_SIZE = 20;
constexpr uint32_t SUB_BLOCK_SIZE = 8;
static_assert(BLOCK_AT_INITIAL_WIDTH + 2 == BLOCK_HEADER_SIZE);

constexpr uint16_t FLAG_PACKED = 0x0001;
constexpr uint16_t FLAG_DELTA = 0x0002;
constexpr uint16_t FLAG_16BIT = 0x0004;
constexpr uint16_t FLAG_ABSOLUTE_16BIT = 0x0200;
constexpr uint16_t FLAG_BIG_ENDIAN = 0x0400;

constexpr uint32_t MAX_UNPACKED_SIZE = 0x7FFFFFFF;
constexpr uint32_t MAX_TABLE_SIZE = 256;

// A value code: a value below threshold[w] is itself, in w + 1 bits; one at or above it either
// changes the width (extra[w] more bits give the new one) or, naming the width in force, escapes
// to the values at the top of the range, the last of which can also end the block.
struct ValueCode {
  uint32_t threshold[16];
  uint8_t extra[16];
  uint32_t widest;       // the largest width number
  uint32_t escape_bits;  // bits of an escape
  uint32_t top_value;    // the highest value; the escape that names it is followed by an end bit
};

constexpr ValueCode CODE_8BIT = {{0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF8}, {3, 3, 3, 3, 2, 1, 0, 0}, 7, 3, 0xFF};
constexpr ValueCode CODE_16BIT = {{0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0x1F0, 0x3F0, 0x7F0, 0xFF0, 0x1FF0,
                                   0x3FF0, 0x7FF0, 0xFFF0},
                                  {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                  15,
                                  4,
                                  0xFFFF};

class BitReader {
 public:
  BitReader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}
  uint32_t read(uint32_t count) {
    while (have_ < count) {
      if (at_ == end_) {
        past_end_ = true;
        return 0;
      }
      buffer_ |= static_cast<uint32_t>(*at_++) << have_;
      have_ += 8;
    }
    const uint32_t value = buffer_ & ((1u << count) - 1);
    buffer_ >>= count;
    have_ -= count;
    return value;
  }
  bool past_end() const { return past_end_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  uint32_t buffer_ = 0;
  uint32_t have_ = 0;
  bool past_end_ = false;
};

enum class Read : uint8_t { VALUE, BLOCK_END, PAST_END };

Read next_value(BitReader& in, const ValueCode& code, uint32_t& width, uint32_t* value) {
  for (;;) {
    const uint32_t d = in.read(width + 1);
    if (in.past_end()) return Read::PAST_END;
    if (d < code.threshold[width]) {
      *value = d;
      return Read::VALUE;
    }
    const uint32_t named = in.read(code.extra[width]) + ((d - code.threshold[width]) << code.extra[width]);
    if (named != width) {
      width = named & code.widest;
      continue;
    }
    const uint32_t escape = in.read(code.escape_bits);
    const uint32_t last_escape = (1u << code.escape_bits) - 1;
    if (escape == last_escape && in.read(1)) return in.past_end() ? Read::PAST_END : Read::BLOCK_END;
    if (in.past_end()) return Read::PAST_END;
    *value = code.top_value - last_escape + escape;
    return Read::VALUE;
  }
}

struct SubBlock {
  uint32_t position;
  uint32_t size;
};

// Writes a block's values into its sub-blocks in turn.
class BlockOutput {
 public:
  BlockOutput(std::vector<uint8_t>* out, const uint8_t* sub_blocks, uint16_t count, bool even)
      : out_(out), table_(sub_blocks), count_(count), even_(even) {
    start_next();
  }
  bool full() const { return index_ >= count_; }
  void put(uint8_t byte) {
    (*out_)[position_++] = byte;
    if (--left_ > 0) return;
    ++index_;
    start_next();
  }

 private:
  void start_next() {
    while (index_ < count_) {
      const uint8_t* s = table_ + SUB_BLOCK_SIZE * index_;
      position_ = le32(s);
      left_ = even_ ? le32(s + 4) & ~1u : le32(s + 4);
      if (left_ > 0) return;
      ++index_;
    }
  }
  std::vector<uint8_t>* out_;
  const uint8_t* table_;
  uint16_t count_;
  bool even_;
  uint16_t index_ = 0;
  uint32_t position_ = 0;
  uint32_t left_ = 0;

};

bool unpack_block(const std::vector<uint8_t>& in, uint32_t block, uint32_t offset, std::vector<uint8_t>* out) {
  const uint64_t size = in.size();
  if (offset + uint64_t{BLOCK_HEADER_SIZE} > size) {
    return unpack_refuse_damaged("MMCMP", "block %u header at %u lies past the end", block, offset);
  }
  const uint8_t* header = in.data() + offset;
  const uint16_t sub_blocks = le16(header + BLOCK_AT_SUB_BLOCKS);
  const uint16_t flags = le16(header + BLOCK_AT_FLAGS);
  const uint16_t table_size = le16(header + BLOCK_AT_TABLE_SIZE);
  uint32_t width = le16(header + BLOCK_AT_INITIAL_WIDTH);
  const uint64_t table_at = offset + uint64_t{BLOCK_HEADER_SIZE};
  const uint64_t data_at = table_at + uint64_t{SUB_BLOCK_SIZE} * sub_blocks;
  if (data_at > size) {
    return unpack_refuse_damaged("MMCMP", "block %u: %u sub-blocks run past the end", block, sub_blocks);
  }
  const uint8_t* table = in.data() + table_at;
  for (uint16_t i = 0; i < sub_blocks; ++i) {
    const uint64_t end = uint64_t{le32(table + SUB_BLOCK_SIZE * i)} + le32(table + SUB_BLOCK_SIZE * i + 4);
    if (end > out->size()) {
      return unpack_refuse_damaged("MMCMP", "block %u: sub-block %u ends past the unpacked size", block, i);
    }
  }
  const bool sixteen = (flags & FLAG_16BIT) != 0;
  BlockOutput output(out, table, sub_blocks, sixteen && (flags & FLAG_PACKED));
  const uint8_t* data = in.data() + data_at;
  const uint8_t* end = in.data() + size;

  if (!(flags & FLAG_PACKED)) {
    while (!output.full()) {
      if (data == end) {
        return unpack_refuse_damaged("MMCMP", "block %u: stored data ends at %u", block, static_cast<uint32_t>(size));
      }
      output.put(*data++);
    }
    return true;
  }
  const ValueCode& code = sixteen ? CODE_16BIT : CODE_8BIT;
  if (width > code.widest) return unpack_refuse_damaged("MMCMP", "block %u: initial width %u", block, width);
  if (!sixteen && table_size > MAX_TABLE_SIZE) {
    return unpack_refuse_damaged("MMCMP", "block %u: translation table of %u bytes", block, table_size);
  }
  if (table_size > end - data) {
    return unpack_refuse_damaged("MMCMP", "block %u: translation table of %u bytes past the end", block, table_size);
  }
  const uint8_t* translation = data;
  BitReader bits(data + table_size, end);
  uint32_t previous = 0;
  while (!output.full()) {
    uint32_t value = 0;
    const Read read = next_value(bits, code, width, &value);
    if (read == Read::BLOCK_END) break;
    if (read == Read::PAST_END) {
      return unpack_refuse_damaged("MMCMP", "block %u: the bit stream ends at %u", block, static_cast<uint32_t>(size));
    }
    if (!sixteen) {
      if (value >= table_size) {
        return unpack_refuse_damaged("MMCMP", "block %u: value %u beyond the translation table", block, value);
      }
      uint8_t byte = translation[value];
      if (flags & FLAG_DELTA) byte = static_cast<uint8_t>(byte + previous);
      previous = byte;
      output.put(byte);
      continue;
    }
    // Odd values are negative: 1 is -1, 2 is 1, 3 is -2, ...
    uint32_t sample = (value & 1) ? static_cast<uint32_t>(-static_cast<int32_t>((value + 1) >> 1)) : value >> 1;
    if (flags & FLAG_DELTA) {
      sample += previous;
      previous = sample;
    } else if (!(flags & FLAG_ABSOLUTE_16BIT)) {
      sample ^= 0x8000;
    }
    const uint8_t low = static_cast<uint8_t>(sample);
    const uint8_t high = static_cast<uint8_t>(sample >> 8);
    output.put((flags & FLAG_BIG_ENDIAN) ? high : low);
    if (output.full()) break;
    output.put((flags & FLAG_BIG_ENDIAN) ? low : high);
  }
  return true;
}

}  // namespace

bool unpack_mmcmp(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out) {
  if (packed.size() < FILE_HEADER_SIZE || std::memcmp(packed.data(), MAGIC, MAGIC_SIZE) != 0) {
    return unpack_refuse_damaged("MMCMP", "header of %u bytes (24 with 'ziRCONia')", static_cast<uint32_t>(packed.size()));
  }
  const uint8_t* header = packed.data();
  const uint16_t header_size = le16(header + AT_HEADER_SIZE);
  const uint16_t blocks = le16(header + AT_BLOCK_COUNT);
  const uint32_t unpacked = le32(header + AT_UNPACKED_SIZE);
  const uint32_t table = le32(header + AT_BLOCK_TABLE);
  if (header_size != HEADER_SIZE_FIELD) return unpack_refuse_damaged("MMCMP", "header size %u (14)", header_size);
  if (blocks == 0) return unpack_refuse_damaged("MMCMP", "%u blocks (at least 1)", blocks);
  if (unpacked > MAX_UNPACKED_SIZE) return unpack_refuse_damaged("MMCMP", "unpacked size %u", unpacked);
  if (unpacked > limit) return unpack_refuse_bomb("MMCMP", unpacked, limit);
  if (table < FILE_HEADER_SIZE || table + uint64_t{4} * blocks > packed.size()) {
    return unpack_refuse_damaged("MMCMP", "block table at %u for %u blocks lies past the end", table, blocks);
  }
  out->assign(unpacked, 0);
  for (uint16_t b = 0; b < blocks; ++b) {
    if (!unpack_block(packed, b, le32(header + table + 4u * b), out)) return false;
  }
  return true;
}
