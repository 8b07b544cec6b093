// A small PolyTracker writer: header, sample records, packed patterns at their parapointers and
// delta-coded sample data from a compact description, for the loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct PtmSample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: byte deltas (ptm_sample_bytes)
  std::optional<uint32_t> length;  // bytes; absent: what `data` holds
  uint8_t type = 1;                // 1 sampled sound; 4 loop, 8 ping-pong, 16 16-bit
  uint8_t volume = 64;
  uint16_t c4_speed = 8363;
  uint32_t loop_start = 0;         // bytes
  uint32_t loop_end = 0;           // bytes, one past the loop's end plus one, as PolyTracker writes it
};

// One event; a part is written when it is set.
struct PtmCell {
  std::optional<std::pair<uint8_t, uint8_t>> note;     // note 1..120 (254 cut), instrument 1-based
  std::optional<std::pair<uint8_t, uint8_t>> command;  // command, parameter
  std::optional<uint8_t> volume;
};

struct PtmPattern {
  std::array<std::array<PtmCell, 32>, 64> rows{};  // [row][channel]
  std::optional<std::vector<uint8_t>> bytes;       // raw packed rows in place of `rows`, when set
  PtmPattern& at(uint8_t row, uint8_t channel, PtmCell cell) {
    rows[row][channel] = cell;
    return *this;
  }
};

struct PtmSong {
  std::string title = "PTM test";
  uint16_t version = 0x0203;
  uint16_t channels = 4;
  std::array<uint8_t, 32> pans{};  // 0..15
  std::vector<uint8_t> orders = {0};
  std::optional<uint16_t> order_count;  // absent: orders.size()
  std::vector<PtmSample> samples;
  std::vector<PtmPattern> patterns;
};

struct PtmImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> patterns;      // offset of each pattern
  std::vector<uint32_t> data_offsets;  // of each sample's data
};

PtmImage ptm_write(const PtmSong& song);

// A note (1..120) of instrument i (1-based), with an optional command.
PtmCell ptm_note(uint8_t note, uint8_t instrument);
PtmCell ptm_command(uint8_t command, uint8_t param);

// Signed values as PolyTracker stores them: 8-bit (the high bytes) or 16-bit little-endian, each
// byte as its difference from the byte before.
std::vector<uint8_t> ptm_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit = false);

// A song of a minute or so for comparing lengths and note onsets with other players.
PtmSong ptm_long_song();

// Writes small PTM songs into dir as fuzz seeds (ptm-*.ptm); false when a file cannot be written.
bool ptm_write_seeds(const std::string& dir);

}  // namespace test_support
