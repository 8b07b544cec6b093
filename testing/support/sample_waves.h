// Waves for the song writers' samples, and signed waves as the formats that store them signed
// keep them: the high bytes, or 16-bit little-endian.
// Owns: nothing. Used by: the song writers of the PC formats and their loader tests.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// A rising saw of period 32 over nearly the whole 16-bit range.
inline std::vector<int16_t> saw_wave(size_t n) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((i % 32) * 2000 - 31000);
  return w;
}

// A square of period 32 at about a third of full scale.
inline std::vector<int16_t> square_wave(size_t n) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>((i / 16) % 2 ? 12000 : -12000);
  return w;
}

// A square of n signed 8-bit values, 32 to a cycle, at +-60.
inline std::vector<int8_t> square_wave_8bit(size_t n) {
  std::vector<int8_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int8_t>((i / 16) % 2 ? 60 : -60);
  return w;
}

// Signed values as stored: each value's high byte, or with sixteen_bit both bytes, low first.
inline std::vector<uint8_t> signed_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit = false) {
  std::vector<uint8_t> out;
  for (int16_t v : wave) {
    const auto u = static_cast<uint16_t>(v);
    if (sixteen_bit) out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace test_support
