// What every song writer writes its files with: little-endian fields at an offset, fixed-width
// texts, and the finished bytes to a file.
// Owns: nothing. Used by: the song writers in testing/support.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The text into a field of size bytes, cut to fit; the rest of the field stays as it was.
inline void put_text(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t size) {
  for (size_t i = 0; i < size && i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

// The bytes as the file at path; false when it could not be written whole.
inline bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace test_support
