// A small Composer 669 writer: header, sample records, patterns and sample data from a compact
// description, for the loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tests/tools, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Six69Sample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: 8-bit unsigned
  std::optional<uint32_t> length;  // bytes; absent: what `data` holds
  uint32_t loop_start = 0;
  uint32_t loop_end = 0xFFFFF;     // 669's "no loop"
};

// One cell as stored; the defaults are the empty cell.
struct Six69Cell {
  uint8_t a = 0xFF;
  uint8_t b = 0;
  uint8_t c = 0xFF;
};

// A note n (0..63) of sample s (0-based) at volume v (0..15); command: 0xFF none, else the
// command's letter index (a = 0) in the high nibble and its value in the low.
Six69Cell six69_note(uint8_t n, uint8_t s, uint8_t v, uint8_t command = 0xFF);
// A volume-only cell, with an optional command.
Six69Cell six69_volume(uint8_t v, uint8_t command = 0xFF);
// A cell with only a command.
Six69Cell six69_command(uint8_t command);

struct Six69Pattern {
  std::array<std::array<Six69Cell, 8>, 64> rows{};  // [row][channel]
  uint8_t speed = 4;
  uint8_t last_row = 63;
};

struct Six69Song {
  bool unis = false;                            // "JN" instead of "if"
  std::string message = "669 test song";        // 108 characters at most, lines of 36
  uint8_t restart = 0;
  std::vector<uint8_t> orders = {0};            // written as given, then FFh
  std::vector<Six69Sample> samples;
  std::vector<Six69Pattern> patterns;
};

struct Six69Image {
  std::vector<uint8_t> bytes;
  uint32_t sample_records = 0;
  uint32_t patterns = 0;
  std::vector<uint32_t> data_offsets;  // of each sample's data
};

Six69Image six69_write(const Six69Song& song);

// A wave (signed 8-bit values) as 669 stores it: unsigned.
std::vector<uint8_t> six69_sample_bytes(const std::vector<int8_t>& wave);

// Writes small 669 songs into dir as fuzz seeds (six69-*.669); false when a file cannot be written.
bool six69_write_seeds(const std::string& dir);

}  // namespace test_support
