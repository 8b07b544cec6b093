// A small General Digital Music writer: header, order list, packed patterns, sample records,
// sample data and message from a compact description, for the loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tests/tools, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct GdmSample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: unsigned, 16-bit little-endian with flag 2
  std::optional<uint32_t> length;  // bytes; absent: what `data` holds
  uint32_t loop_begin = 0;         // bytes
  uint32_t loop_end = 0;           // bytes, as stored (one past the loop, plus one)
  uint8_t flags = 0;               // gdm::SAMPLE_FLAG_*
  uint16_t rate = 8363;            // Hz of C-4
  uint8_t volume = 0xFF;
  uint8_t pan = 0xFF;
};

// One channel's event on a row: note as octave << 4 | semitone (0xFF none), instrument (0 none),
// effect pairs (effect 1..31, parameter).
struct GdmEvent {
  uint8_t row = 0;
  uint8_t channel = 0;
  uint8_t note = 0xFF;
  uint8_t instrument = 0;
  std::vector<std::pair<uint8_t, uint8_t>> effects;
};

struct GdmPattern {
  std::vector<GdmEvent> events;  // written in row order as given
  std::optional<uint16_t> length;  // the stored length; absent: the true one
};

struct GdmSong {
  std::string title = "GDM test";
  uint8_t version_major = 1, version_minor = 0;
  uint16_t tracker_id = 0;
  uint8_t tracker_major = 1, tracker_minor = 7;
  uint16_t original_format = 3;  // S3M
  std::array<uint8_t, 32> pans{};  // default: 4 channels, 3 12 12 3, the rest absent
  uint8_t master_volume = 64;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  std::vector<uint8_t> orders = {0};  // written as given
  std::vector<GdmPattern> patterns = {GdmPattern{}};
  std::vector<GdmSample> samples;     // at least one record is written
  std::string message;

  GdmSong();
};

struct GdmImage {
  std::vector<uint8_t> bytes;
  uint32_t orders = 0;
  uint32_t patterns = 0;
  uint32_t sample_records = 0;
  uint32_t sample_data = 0;
  uint32_t message = 0;
};

GdmImage gdm_write(const GdmSong& song);

// A wave (signed 8-bit values) as GDM stores it: unsigned.
std::vector<uint8_t> gdm_sample_bytes(const std::vector<int8_t>& wave);

// A song of four patterns with notes every few rows, speed and tempo changes, a pattern loop, a
// row delay, a break and a jump over a skip entry: for lengths and onsets against other players.
GdmSong gdm_long_song();

// Writes small GDM songs into dir as fuzz seeds (gdm-*.gdm); false when a file cannot be written.
bool gdm_write_seeds(const std::string& dir);

}  // namespace test_support
