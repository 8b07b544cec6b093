// Waves the song writers and the loader tests fill their samples with.
// Owns: nothing. Used by: the GDM, DSM and AMF writers and their loader tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

// A square wave of n signed 8-bit values, 32 to a cycle, at +-60.
inline std::vector<int8_t> square_wave(size_t n) {
  std::vector<int8_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int8_t>((i / 16) % 2 ? 60 : -60);
  return w;
}

}  // namespace test_support
