// A small MultiTracker writer: header, sample records, tracks, pattern track lists, comment and
// sample data from a compact description, for the loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct MtmSample {
  std::string name;
  std::vector<uint8_t> data;        // as stored: unsigned, 16-bit little-endian with sixteen_bit
  std::optional<uint32_t> length;   // bytes; absent: what `data` holds
  uint32_t loop_start = 0;          // bytes
  uint32_t loop_end = 0;            // bytes, one past the loop; 0 none
  int8_t finetune = 0;
  uint8_t volume = 64;
  bool sixteen_bit = false;
};

struct MtmCell {
  uint8_t note = 0;  // 0 none, 1..63
  uint8_t instrument = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct MtmTrack {
  std::array<MtmCell, 64> rows{};
  MtmTrack& at(uint8_t row, uint8_t note, uint8_t instrument, uint8_t effect = 0, uint8_t param = 0);
};

struct MtmSong {
  explicit MtmSong(uint8_t channels = 4);

  std::string title = "MTM test";
  uint8_t version = 0x10;
  uint8_t channels;
  uint8_t rows = 64;
  std::array<uint8_t, 32> pans{};  // 0..15; default 3, 12, 3, 12, ...
  std::vector<uint8_t> orders = {0};
  std::vector<MtmSample> samples;
  std::vector<MtmTrack> tracks;                      // stored tracks 1..T
  std::vector<std::array<uint16_t, 32>> patterns;    // track number per channel, 0 empty
  std::string comment;                               // written as given (lines of 40)
};

struct MtmImage {
  std::vector<uint8_t> bytes;
  uint32_t sample_records = 0;  // offset of the first 37-byte record
  uint32_t orders = 0;
  uint32_t tracks = 0;
  uint32_t pattern_lists = 0;
  uint32_t comment = 0;
  std::vector<uint32_t> data_offsets;  // of each sample's data
};

MtmImage mtm_write(const MtmSong& song);

// A wave (signed 16-bit values) as MTM stores it: unsigned, the high byte unless sixteen_bit.
std::vector<uint8_t> mtm_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit = false);

// Writes small MTM songs into dir as fuzz seeds (mtm-*.mtm); false when a file cannot be written.
bool mtm_write_seeds(const std::string& dir);

}  // namespace test_support
