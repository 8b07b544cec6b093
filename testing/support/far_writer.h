// A small Farandole Composer writer: header, message, orders, pattern sizes, stored patterns and
// the sample map with its records and data, from a compact description, for the loader tests
// and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct FarSample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: signed, 16-bit little-endian with sixteen_bit
  std::optional<uint32_t> length;  // bytes; absent: what `data` holds
  uint8_t volume = 15;             // 0..15
  uint32_t loop_start = 0;         // bytes
  uint32_t loop_end = 0;           // bytes
  bool loop = false;
  bool sixteen_bit = false;
};

struct FarCell {
  uint8_t note = 0;  // 0 none, 1..72
  uint8_t instrument = 0;  // 0-based
  uint8_t volume = 0;      // 0 none, 1..16
  uint8_t effect = 0;      // command << 4 | value
};

struct FarPattern {
  std::vector<std::array<FarCell, 16>> rows = std::vector<std::array<FarCell, 16>>(64);
  uint8_t break_row = 0;
  FarPattern& at(uint8_t row, uint8_t channel, FarCell cell) {
    rows[row][channel] = cell;
    return *this;
  }
};

struct FarSong {
  std::string title = "FAR test";
  std::string message;
  std::array<uint8_t, 16> channels_on{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t tempo = 4;
  std::array<uint8_t, 16> pans{};
  std::vector<uint8_t> orders = {0};
  std::optional<uint8_t> song_length;  // absent: orders.size()
  std::vector<std::optional<FarPattern>> patterns;  // absent: not stored (size 0)
  std::vector<std::optional<FarSample>> samples;    // absent: its map bit clear
  uint8_t version = 0x10;
};

struct FarImage {
  std::vector<uint8_t> bytes;
  uint32_t tables = 0;     // the order list
  uint32_t patterns = 0;   // the first stored pattern (the header length)
  uint32_t sample_map = 0;
  std::vector<uint32_t> data_offsets;  // of each stored sample's data
};

FarImage far_write(const FarSong& song);


// A song of a minute or so for comparing lengths and note onsets with other players.
FarSong far_long_song();

// Writes small FAR songs into dir as fuzz seeds (far-*.far); false when a file cannot be written.
bool far_write_seeds(const std::string& dir);

}  // namespace test_support
