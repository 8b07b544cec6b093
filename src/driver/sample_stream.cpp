#include "driver/sample_stream.h"

#include <cstring>

#include "driver/driver.h"
#include "base/services.h"

namespace {

constexpr uint8_t NIBBLE_MASK = 0x0F;

// Little-endian regardless of the host.
uint16_t load_le16(const uint16_t& slot) {
  const auto* b = reinterpret_cast<const uint8_t*>(&slot);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

constexpr uint16_t WIDEN_BLOCK = 16;

// The n bytes at the start of values as 8-bit samples b x 256 in place. From the end, so that no
// byte is overwritten before it is read: a block of bytes is copied out before its values are
// written, and those values lie at or past the bytes still to read (2i - 2 x 16 >= i - 16 for i >= 32).
void widen_in_place(uint16_t* values, uint16_t n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(values);
  uint16_t i = n;
  for (; i >= 2 * WIDEN_BLOCK; i = static_cast<uint16_t>(i - WIDEN_BLOCK)) {
    uint8_t block[WIDEN_BLOCK];
    std::memcpy(block, bytes + i - WIDEN_BLOCK, WIDEN_BLOCK);
    for (uint16_t k = 0; k < WIDEN_BLOCK; ++k) values[i - WIDEN_BLOCK + k] = static_cast<uint16_t>(block[k] << 8);
  }
  while (i-- > 0) values[i] = static_cast<uint16_t>(bytes[i] << 8);
}

// Reads count bytes, zero-filling what the file no longer holds so that a cut file decodes the same
// every time.
void read_or_zero(void* buffer, uint16_t count) {
  SampleStreamState& stream = sample_stream_state();
  const uint16_t got = file_read(stream.handle, buffer, count);
  if (got < count) mem_fill(static_cast<uint8_t*>(buffer) + got, 0, static_cast<uint16_t>(count - got));
}

uint16_t adpcm_step(AdpcmState& a, uint8_t nibble) {
  a.value = static_cast<uint8_t>(a.value + a.table[nibble & NIBBLE_MASK]);
  return static_cast<uint16_t>(a.value << 8);
}

// n samples of ADPCM into values, each as an 8-bit sample b x 256.
void decode_adpcm(uint16_t* values, uint16_t n) {
  SampleStreamState& stream = sample_stream_state();
  AdpcmState& a = stream.adpcm;
  if (!a.table_read) {
    read_or_zero(a.table, ADPCM_TABLE_SIZE);
    a.table_read = true;
  }
  uint16_t i = 0;
  if (n > 0 && a.high_nibble_pending) {
    values[i++] = adpcm_step(a, static_cast<uint8_t>(a.pending_byte >> 4));
    a.high_nibble_pending = false;
  }
  const uint16_t bytes = static_cast<uint16_t>((n - i + 1) / 2);
  read_or_zero(a.packed, bytes);
  for (uint16_t k = 0; k < bytes; ++k) {
    const uint8_t b = a.packed[k];
    values[i++] = adpcm_step(a, b);
    if (i == n) {
      a.high_nibble_pending = true;
      a.pending_byte = b;
      break;
    }
    values[i++] = adpcm_step(a, static_cast<uint8_t>(b >> 4));
  }
}

}  // namespace

void sample_stream_open(int16_t handle, uint16_t source_flags, uint16_t target_flags) {
  SampleStreamState& stream = sample_stream_state();
  stream.handle = handle;
  stream.source_flags = source_flags;
  stream.target_flags = target_flags;
  stream.delta_sum = 0;
  stream.byte_delta_sum = 0;
  stream.adpcm.table_read = false;
  stream.adpcm.value = 0;
  stream.adpcm.high_nibble_pending = false;
  stream.it.samples_left = 0;
  stream.it.bytes_left = 0;
  stream.it.read_at = 0;
  stream.it.read_have = 0;
}

void sample_stream_read(void* dest, uint32_t count) {
  SampleStreamState& stream = sample_stream_state();
  const bool wide_target = stream.target_flags & SAMPLE_16BIT;
  const bool wide_source = stream.source_flags & SAMPLE_16BIT;
  if (wide_target) count /= 2;
  auto* out = static_cast<uint8_t*>(dest);
  uint16_t* values = stream.staging;
  while (count > 0) {
    const uint16_t n = static_cast<uint16_t>(count < SAMPLE_STREAM_CHUNK ? count : SAMPLE_STREAM_CHUNK);
    if (stream.source_flags & SAMPLE_ADPCM4) {
      decode_adpcm(values, n);
    } else if (stream.source_flags & SAMPLE_IT_PACKED) {
      sample_stream_unpack_it(values, n);
    } else if (wide_source) {
      file_read(stream.handle, values, static_cast<uint16_t>(2 * n));
      if (stream.source_flags & SAMPLE_BYTE_DELTA) {
        auto* bytes = reinterpret_cast<uint8_t*>(values);
        for (uint32_t i = 0; i < 2u * n; ++i) bytes[i] = stream.byte_delta_sum = static_cast<uint8_t>(bytes[i] + stream.byte_delta_sum);
      }
      for (uint16_t i = 0; i < n; ++i) values[i] = load_le16(values[i]);
    } else {
      auto* bytes = reinterpret_cast<uint8_t*>(values);
      file_read(stream.handle, bytes, n);
      widen_in_place(values, n);
    }
    if (stream.source_flags & SAMPLE_DELTA) {
      for (uint16_t i = 0; i < n; ++i) {
        values[i] = static_cast<uint16_t>(values[i] + stream.delta_sum);
        stream.delta_sum = values[i];
      }
    }
    if ((stream.source_flags ^ stream.target_flags) & SAMPLE_SIGNED) {
      for (uint16_t i = 0; i < n; ++i) values[i] ^= 0x8000;
    }
    for (uint16_t i = 0; i < n; ++i) {
      if (wide_target) {
        *out++ = static_cast<uint8_t>(values[i] & 0xFF);
        *out++ = static_cast<uint8_t>(values[i] >> 8);
      } else {
        *out++ = static_cast<uint8_t>(values[i] >> 8);
      }
    }
    count -= n;
  }
}
