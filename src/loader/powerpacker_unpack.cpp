// PowerPacker's PP20, the Amiga packer many MODs travelled in.
//
// File:
//   0      "PP20"
//   4      efficiency: the offset widths of match modes 0..3, 4 bytes
//   8      the packed stream, read backwards from its end, bits LSB first from each byte
//   n - 4  unpacked length, 24 bits big-endian
//   n - 1  bits of the stream's last byte to drop before the first code
// The output is filled from its end to its start: a literal run, then a match, and so on.
#include <cstring>

#include "loader/unpack_internal.h"

namespace {

constexpr const char* MAGIC = "PP20";
constexpr uint32_t MAGIC_SIZE = 4;
constexpr uint32_t EFFICIENCY_AT = 4;
constexpr uint32_t MODES = 4;
constexpr uint32_t STREAM_AT = EFFICIENCY_AT + MODES;
constexpr uint32_t TRAILER_SIZE = 4;
constexpr uint8_t NARROWEST_OFFSET = 9;
constexpr uint8_t WIDEST_OFFSET = 15;
constexpr uint32_t SHORT_FAR_OFFSET_BITS = 7;  // mode 3's offset width when its first bit is 0

class BackwardBits {
 public:
  BackwardBits(const uint8_t* start, const uint8_t* end) : start_(start), at_(end) {}
  // count bits, the first read the highest.
  uint32_t read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (have_ == 0) {
        if (at_ == start_) {
          past_start_ = true;
          return 0;
        }
        byte_ = *--at_;
        have_ = 8;
      }
      value = value << 1 | (byte_ & 1u);
      byte_ >>= 1;
      --have_;
    }
    return value;
  }
  bool past_start() const { return past_start_; }

 private:
  const uint8_t* start_;
  const uint8_t* at_;
  uint32_t byte_ = 0;
  uint32_t have_ = 0;
  bool past_start_ = false;
};

// A count that goes on while each part read is all ones.
uint32_t read_count(BackwardBits& in, uint32_t first, uint32_t part_bits) {
  const uint32_t all_ones = (1u << part_bits) - 1;
  uint32_t count = first;
  uint32_t part = 0;
  do {
    part = in.read(part_bits);
    count += part;
  } while (part == all_ones && !in.past_start());
  return count;
}

bool ends_early(uint32_t left) {
  return unpack_refuse_damaged("PowerPacker", "the stream ends with %u bytes still to unpack", left);
}

}  // namespace

bool unpack_powerpacker(const std::vector<uint8_t>& packed, uint64_t limit, std::vector<uint8_t>* out) {
  const size_t size = packed.size();
  if (size < STREAM_AT + TRAILER_SIZE || std::memcmp(packed.data(), MAGIC, MAGIC_SIZE) != 0) {
    return unpack_refuse_damaged("PowerPacker", "file of %zu bytes (at least 12 with 'PP20')", size);
  }
  if (size % 2 != 0) return unpack_refuse_damaged("PowerPacker", "file of %zu bytes (PP20 files are even)", size);
  const uint8_t* efficiency = packed.data() + EFFICIENCY_AT;
  for (uint32_t mode = 0; mode < MODES; ++mode) {
    if (efficiency[mode] < NARROWEST_OFFSET || efficiency[mode] > WIDEST_OFFSET) {
      return unpack_refuse_damaged("PowerPacker", "mode %u offset width %u (9 to 15)", mode, efficiency[mode]);
    }
  }
  const uint8_t* trailer = packed.data() + size - TRAILER_SIZE;
  const uint32_t unpacked = static_cast<uint32_t>(trailer[0] << 16 | trailer[1] << 8 | trailer[2]);
  if (unpacked > limit) return unpack_refuse_bomb("PowerPacker", unpacked, limit);
  out->assign(unpacked, 0);
  BackwardBits in(packed.data() + STREAM_AT, trailer);
  in.read(trailer[3]);
  uint32_t left = unpacked;  // the output is written below this index
  while (left > 0) {
    if (in.read(1) == 0) {
      const uint32_t run = read_count(in, 1, 2);
      if (in.past_start()) return ends_early(left);
      if (run > left) return unpack_refuse_damaged("PowerPacker", "a literal run of %u with %u bytes left", run, left);
      for (uint32_t i = 0; i < run; ++i) (*out)[--left] = static_cast<uint8_t>(in.read(8));
      if (in.past_start()) return ends_early(left);
      if (left == 0) break;
    }
    const uint32_t mode = in.read(2);
    uint32_t offset = 0;
    uint32_t count = mode + 2;
    if (mode == MODES - 1) {
      offset = in.read(in.read(1) ? efficiency[mode] : SHORT_FAR_OFFSET_BITS);
      count = read_count(in, count, 3);
    } else {
      offset = in.read(efficiency[mode]);
    }
    if (in.past_start()) return ends_early(left);
    if (count > left) return unpack_refuse_damaged("PowerPacker", "a match of %u with %u bytes left", count, left);
    for (uint32_t i = 0; i < count; ++i) {
      --left;
      const uint64_t from = uint64_t{left} + offset + 1;
      // A match reaching past the output's end copies zeros.
      (*out)[left] = from < unpacked ? (*out)[from] : 0;
    }
  }
  return true;
}
