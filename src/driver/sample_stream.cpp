#include "driver/sample_stream.h"

#include "driver/driver.h"
#include "base/services.h"

namespace {

struct SampleStream {
  int16_t handle = -1;
  uint16_t source_flags = 0;
  uint16_t target_flags = 0;
  uint16_t delta_sum = 0;
  // Every sample is held as 16 bits; an 8-bit sample b as b x 256.
  uint16_t staging[SAMPLE_STREAM_CHUNK] = {};
};

SampleStream stream;

// Little-endian regardless of the host.
uint16_t load_le16(const uint16_t& slot) {
  const auto* b = reinterpret_cast<const uint8_t*>(&slot);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace

void sample_stream_open(int16_t handle, uint16_t source_flags, uint16_t target_flags) {
  stream.handle = handle;
  stream.source_flags = source_flags;
  stream.target_flags = target_flags;
  stream.delta_sum = 0;
}

void sample_stream_read(void* dest, uint32_t count) {
  const bool wide_target = stream.target_flags & SAMPLE_16BIT;
  const bool wide_source = stream.source_flags & SAMPLE_16BIT;
  if (wide_target) count /= 2;
  auto* out = static_cast<uint8_t*>(dest);
  uint16_t* values = stream.staging;
  while (count > 0) {
    const uint16_t n = static_cast<uint16_t>(count < SAMPLE_STREAM_CHUNK ? count : SAMPLE_STREAM_CHUNK);
    if (wide_source) {
      file_read(stream.handle, values, static_cast<uint16_t>(2 * n));
      for (uint16_t i = 0; i < n; ++i) values[i] = load_le16(values[i]);
    } else {
      auto* bytes = reinterpret_cast<uint8_t*>(values);
      file_read(stream.handle, bytes, n);
      // Backwards, so that no byte is overwritten before it is read.
      for (uint16_t i = n; i-- > 0;) values[i] = static_cast<uint16_t>(bytes[i] << 8);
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
