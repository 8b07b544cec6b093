// A small Scream Tracker 3 writer: header, order list, instruments and packed patterns from a
// compact description, for the loader tests, the benchmarks and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, bench, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// One instrument as the file stores it.
struct S3mInstrument {
  uint8_t type = 1;  // 0 empty, 1 sample, 2..7 AdLib
  std::string name;
  std::string file_name;
  std::vector<uint8_t> data;        // exactly as stored: both halves of a stereo sample, ADPCM table and nibbles
  std::optional<uint32_t> length;   // samples; absent: what `data` holds at the flags' width (one half if stereo)
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint8_t volume = 64;
  uint8_t pack = 0;
  uint8_t flags = 0;  // 1 loop, 2 stereo, 4 16-bit
  uint32_t c2spd = 8363;
  uint16_t gus_address = 0;
  std::optional<uint32_t> data_offset;  // instead of where the writer puts the data (0: none)
};

// One pattern cell; a field at its "none" value is not written.
struct S3mCell {
  uint8_t row = 0;
  uint8_t channel = 0;
  uint8_t note = 255;        // 255 none, 254 "^^", octave << 4 | semitone
  uint8_t instrument = 0;    // written with the note (ST3 always writes both)
  int16_t volume = -1;       // -1 none
  uint8_t command = 0;       // 1..26 = A..Z
  uint8_t info = 0;
  bool has_command = false;  // also writes command 0 with its info
};

struct S3mPattern {
  std::vector<S3mCell> cells;
  bool absent = false;                    // parapointer 0
  std::optional<uint16_t> packed_length;  // instead of the true length

  // A cell as ST3 shows it, fields separated by blanks, trailing ones optional:
  //   note "C-4", "C#4", "^^" (cut) or "..." | instrument decimal or ".." |
  //   volume decimal or ".." | command letter and two hex digits ("D0F") or "...".
  S3mPattern& at(uint8_t row, uint8_t channel, const char* text);
  S3mPattern& add(const S3mCell& cell);
};

struct S3mSong {
  explicit S3mSong(uint8_t channels = 4);

  std::string title = "S3M test";
  uint8_t type = 16;
  uint16_t tracker = 0x1320;      // Cwt/v
  uint16_t sample_format = 2;     // Ffi: 1 signed, 2 unsigned
  uint16_t flags = 0;
  uint8_t global_volume = 64;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  uint8_t master_volume = 0xB0;   // bit 7 stereo
  uint8_t ultra_click = 16;
  std::array<uint8_t, 32> channel_settings{};  // default: 0, 8, 1, 9, ... for the channels, 255 after
  std::optional<std::array<uint8_t, 32>> pans;  // the default-pan table and its flag
  std::vector<uint8_t> orders = {0};
  std::vector<S3mInstrument> instruments;
  std::vector<S3mPattern> patterns;
};

// The file, and where the writer put each part.
struct S3mImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> instrument_offsets;  // of each 80-byte record
  std::vector<uint32_t> pattern_offsets;     // 0 for absent patterns
  std::vector<uint32_t> data_offsets;        // of each instrument's data (0 without)
};

S3mImage s3m_write(const S3mSong& song);

// A note value from octave and semitone.
inline constexpr uint8_t s3m_note(uint8_t octave, uint8_t semitone) {
  return static_cast<uint8_t>(octave << 4 | semitone);
}
// A wave (signed 16-bit values) as S3M stores it: 8-bit keeps the high byte; unsigned adds half the range.
std::vector<uint8_t> s3m_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit, bool is_signed);
// A sample instrument holding the wave, unsigned as ST3 stores it.
S3mInstrument s3m_sample(const std::vector<int16_t>& wave, bool sixteen_bit = false);

// Writes small S3M songs into dir as fuzz seeds (s3m-*.s3m); false when a file cannot be written.
bool s3m_write_fuzz_seeds(const std::string& dir);

}  // namespace test_support
