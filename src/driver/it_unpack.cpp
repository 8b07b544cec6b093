// Impulse Tracker 2.14 / 2.15 sample unpacking, one value at a time, with the block state kept in
// the stream so that any read size gives the same values.
#include "base/services.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"

namespace {

// A width code names the width of the next values; which codes are switches depends on the
// width in force (three methods, by width range).
constexpr uint8_t NARROW_WIDTH_LAST = 6;     // method 1: one code, then 3 (8-bit) or 4 bits of width
constexpr uint8_t NARROW_BITS_8 = 3;
constexpr uint8_t NARROW_BITS_16 = 4;
constexpr uint8_t WIDEST_8 = 9;               // method 3: a set top bit switches width
constexpr uint8_t WIDEST_16 = 17;
constexpr uint8_t WIDTH_CODE_MASK = 0xFF;

uint8_t next_byte(ItUnpackState& it) {
  if (it.bytes_left == 0) return 0;  // never past the block: a short block reads zeros
  if (it.read_at == it.read_have) {
    const uint16_t want = it.bytes_left < IT_READ_AHEAD ? it.bytes_left : IT_READ_AHEAD;
    const uint16_t got = file_read(sample_stream_state().handle, it.read_ahead, want);
    if (got < want) mem_fill(it.read_ahead + got, 0, static_cast<uint16_t>(want - got));
    it.read_at = 0;
    it.read_have = want;
  }
  --it.bytes_left;
  return it.read_ahead[it.read_at++];
}

uint32_t next_bits(ItUnpackState& it, uint8_t count) {
  while (it.bits_held < count) {
    it.bit_buffer |= static_cast<uint32_t>(next_byte(it)) << it.bits_held;
    it.bits_held = static_cast<uint8_t>(it.bits_held + 8);
  }
  const uint32_t value = it.bit_buffer & ((1u << count) - 1);
  it.bit_buffer >>= count;
  it.bits_held = static_cast<uint8_t>(it.bits_held - count);
  return value;
}

// Skips what the last block left unread, then reads the next block's byte count.
void open_block(ItUnpackState& it, bool wide) {
  while (it.bytes_left > 0) {
    it.read_at = it.read_have;
    next_byte(it);
  }
  it.read_at = it.read_have = 0;
  uint8_t count[2] = {};
  const uint16_t got = file_read(sample_stream_state().handle, count, sizeof count);
  it.bytes_left = got == sizeof count ? static_cast<uint16_t>(count[0] | count[1] << 8) : 0;
  it.samples_left = wide ? IT_BLOCK_BYTES / 2 : IT_BLOCK_BYTES;
  it.bit_buffer = 0;
  it.bits_held = 0;
  it.width = wide ? WIDEST_16 : WIDEST_8;
  it.broken = false;
  it.sum = 0;
  it.sum_of_sums = 0;
}

// A new width from a switch code: widths below the one in force count from 1, the rest skip it.
uint8_t switched_width(uint32_t code, uint8_t width) {
  return static_cast<uint8_t>(code < width ? code : code + 1);
}

// The next delta of the block (the width switches it meets applied), sign-extended to 16 bits;
// false once the block is broken.
bool next_delta(ItUnpackState& it, bool wide, uint16_t* delta) {
  const uint8_t widest = wide ? WIDEST_16 : WIDEST_8;
  const uint8_t full = static_cast<uint8_t>(widest - 1);
  while (!it.broken) {
    const uint8_t w = it.width;
    if (w == 0 || w > widest) {
      it.broken = true;
      break;
    }
    const uint32_t v = next_bits(it, w);
    if (w <= NARROW_WIDTH_LAST) {
      if (v == 1u << (w - 1)) {
        it.width = switched_width(next_bits(it, wide ? NARROW_BITS_16 : NARROW_BITS_8) + 1, w);
        continue;
      }
    } else if (w < widest) {
      const uint32_t high = ((wide ? 0xFFFFu : 0xFFu) >> (widest - w)) + (wide ? 8 : 4);
      const uint32_t low = high - (wide ? 16 : 8);
      if (v > low && v <= high) {
        it.width = switched_width(v - low, w);
        continue;
      }
    } else if (v & (1u << full)) {
      it.width = static_cast<uint8_t>((v + 1) & WIDTH_CODE_MASK);
      continue;
    }
    // A value of w bits, signed, as a delta of the sample's width.
    const uint8_t bits = w < full ? w : full;
    const uint32_t sign = 1u << (bits - 1);
    const uint32_t masked = v & ((1u << bits) - 1);
    *delta = static_cast<uint16_t>((masked ^ sign) - sign);
    return true;
  }
  return false;
}

}  // namespace

void sample_stream_unpack_it(uint16_t* values, uint16_t n) {
  SampleStreamState& stream = sample_stream_state();
  ItUnpackState& it = stream.it;
  const bool wide = stream.source_flags & SAMPLE_16BIT;
  const bool double_delta = stream.source_flags & SAMPLE_IT_DOUBLE_DELTA;
  for (uint16_t i = 0; i < n; ++i) {
    if (it.samples_left == 0) open_block(it, wide);
    --it.samples_left;
    uint16_t delta = 0;
    if (!next_delta(it, wide, &delta)) {
      values[i] = 0;
      continue;
    }
    // The sums wrap at the sample's width.
    const uint16_t mask = wide ? 0xFFFF : 0xFF;
    it.sum = static_cast<uint16_t>((it.sum + delta) & mask);
    it.sum_of_sums = static_cast<uint16_t>((it.sum_of_sums + it.sum) & mask);
    const uint16_t value = double_delta ? it.sum_of_sums : it.sum;
    values[i] = wide ? value : static_cast<uint16_t>(value << 8);
  }
}
