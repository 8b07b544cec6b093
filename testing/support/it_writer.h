// A small Impulse Tracker writer: header, orders, instruments, sample headers and data, and
// packed patterns (with IT's masks and last-value memory) from a compact description, for the
// loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ItSample {
  std::string name;
  std::vector<uint8_t> data;       // exactly as stored (packed blocks included)
  std::optional<uint32_t> length;  // samples; absent: what `data` holds at the flags' width
  uint8_t flags = 1;               // 1 data, 2 16-bit, 4 stereo, 8 packed, 16 loop, 32 sustain, 64/128 ping-pong
  uint8_t convert = 1;             // 1 signed, 4 delta (with packed: 2.15)
  uint8_t volume = 64;
  uint8_t global_volume = 64;
  uint8_t pan = 0;                 // bit 7: use bits 0..6
  uint32_t c5_speed = 8363;
  uint32_t loop_start = 0, loop_end = 0;
  uint32_t sustain_start = 0, sustain_end = 0;
  uint8_t vibrato_speed = 0, vibrato_depth = 0, vibrato_sweep = 0, vibrato_type = 0;
  std::optional<uint32_t> data_offset;  // instead of where the writer puts the data
};

struct ItEnvelope {
  uint8_t flags = 0;  // 1 on, 2 loop, 4 sustain loop, 8 carry, 128 filter
  uint8_t loop_start = 0, loop_end = 0, sustain_start = 0, sustain_end = 0;
  std::vector<std::pair<int8_t, uint16_t>> nodes;  // (value, tick)
};

struct ItInstrument {
  std::string name;
  uint8_t new_note_action = 0;
  uint8_t duplicate_check = 0;   // new form: the type; old form: non-zero sets DNC
  uint8_t duplicate_action = 0;
  uint16_t fadeout = 0;
  uint8_t global_volume = 128;
  uint8_t pan = 128 | 32;  // bit 7: not used
  int8_t pitch_pan_separation = 0;
  uint8_t pitch_pan_centre = 60;
  uint8_t random_volume = 0;
  uint8_t random_pan = 0;
  uint8_t filter_cutoff = 0;
  // The keyboard: note and sample of each of the 120 keys; default every key plays itself on `sample`.
  std::array<std::pair<uint8_t, uint8_t>, 120> keyboard{};
  ItEnvelope volume, panning, pitch;
  explicit ItInstrument(uint8_t sample = 1);
};

// One pattern cell; a field at its "none" value is not written.
struct ItCell {
  uint8_t row = 0;
  uint8_t channel = 0;
  int16_t note = -1;        // -1 none; 0..119, 254 cut, 255 off, 120..252 fade
  uint8_t instrument = 0;   // 0 none
  int16_t volume = -1;      // -1 none; the volume column byte
  uint8_t command = 0;      // 1..26 = A..Z, 0 none
  uint8_t parameter = 0;
};

struct ItPattern {
  uint16_t rows = 64;
  std::vector<ItCell> cells;
  bool absent = false;  // pointer 0
  // Cells equal to the channel's last values are written with the mask's "last" bits, and a
  // mask equal to the channel's last one is not written again, as IT packs.
  bool reuse_values = true;

  ItPattern& add(const ItCell& cell);
};

struct ItSong {
  std::string title = "IT test";
  uint16_t created_with = 0x0214;
  uint16_t compatible_with = 0x0214;
  uint16_t flags = 1 | 8;  // stereo, linear slides; 4 instrument mode, 16 old effects, 32 compatible Gxx
  uint16_t special = 0;
  uint8_t global_volume = 128;
  uint8_t mix_volume = 48;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  uint8_t separation = 128;
  std::array<uint8_t, 64> pans;     // default: 32 each
  std::array<uint8_t, 64> volumes;  // default: 64 each
  std::string message;              // written with special bit 0 when not empty
  std::vector<uint8_t> orders = {0, 255};
  std::vector<ItInstrument> instruments;  // written in instrument mode and out of it
  bool old_instruments = false;           // the IT 1.x record (set compatible_with below 0x0200 too)
  std::vector<ItSample> samples;
  std::vector<ItPattern> patterns;
  ItSong();
};

struct ItImage {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> instrument_offsets;
  std::vector<uint32_t> sample_offsets;  // of each 80-byte header
  std::vector<uint32_t> pattern_offsets;
  std::vector<uint32_t> data_offsets;
};

ItImage it_write(const ItSong& song);

// A wave (signed 16-bit values) as IT stores it: 8-bit keeps the high byte, signed.
std::vector<uint8_t> it_sample_bytes(const std::vector<int16_t>& wave, bool sixteen_bit);
// A signed 8-bit (or 16-bit) sample holding the wave.
ItSample it_sample(const std::vector<int16_t>& wave, bool sixteen_bit = false);

// Writes small IT songs into dir as fuzz seeds (it-*.it); false when a file cannot be written.
bool it_write_seeds(const std::string& dir);

}  // namespace test_support
