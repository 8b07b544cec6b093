// A small Scream Tracker 2 writer: header, 31 sample records, order list, patterns and sample data
// from a compact description, for the loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tools/tonvek-fuzz-seeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct StmSample {
  std::string name;
  std::vector<uint8_t> data;  // 8-bit signed, as stored
  std::optional<uint16_t> length;
  uint16_t loop_start = 0;
  uint16_t loop_end = 0xFFFF;  // FFFFh: no loop
  uint8_t volume = 64;
  uint16_t rate = 8363;
  std::optional<uint16_t> pointer;  // parapointer instead of where the writer puts the data
};

struct StmCell {
  uint8_t row = 0;
  uint8_t channel = 0;
  uint8_t note = 0xFF;  // FFh none, FEh cut, octave << 4 | semitone
  uint8_t instrument = 0;
  uint8_t volume = 65;  // 65 none
  uint8_t command = 0;  // 1..15 = A..O
  uint8_t param = 0;
  std::optional<uint8_t> one_byte;  // FBh, FCh or FDh: written alone
};

struct StmPattern {
  std::vector<StmCell> cells;
  bool compact = false;  // empty cells as the one byte FBh
  StmPattern& at(uint8_t row, uint8_t channel, uint8_t note, uint8_t instrument, uint8_t volume = 65,
                 uint8_t command = 0, uint8_t param = 0);
};

struct StmSong {
  std::string title = "STM test";
  std::string tracker = "!Scream!";
  uint8_t eof_mark = 0x1A;
  uint8_t type = 2;
  uint8_t major = 2;
  uint8_t minor = 21;
  uint8_t tempo = 0x60;
  uint8_t global_volume = 64;
  std::vector<uint8_t> orders = {0};  // the rest of the list is 99
  std::vector<StmSample> samples;     // up to 31
  std::vector<StmPattern> patterns;
};

struct StmImage {
  std::vector<uint8_t> bytes;
  uint32_t patterns = 0;               // offset of the first pattern
  std::vector<uint32_t> data_offsets;  // of each sample's data
};

StmImage stm_write(const StmSong& song);

// A note value from octave and semitone.
inline constexpr uint8_t stm_note(uint8_t octave, uint8_t semitone) { return static_cast<uint8_t>(octave << 4 | semitone); }

// Writes small STM songs into dir as fuzz seeds (stm-*.stm); false when a file cannot be written.
bool stm_write_seeds(const std::string& dir);

}  // namespace test_support
