// Small writers for the two .amf formats: DSMI's Advanced Music Format (header, orders, sample
// records, track map, tracks and sample data) and ASYLUM's, from compact descriptions, for the
// loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tests/tools, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// ---- DSMI ----

struct AmfSample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: unsigned 8-bit
  std::optional<uint32_t> length;  // absent: what `data` holds
  uint16_t rate = 8363;
  uint8_t volume = 64;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;           // 0 none (FFFFh in the old records)
  uint8_t type = 1;
  std::optional<uint32_t> index;   // absent: its place, from 1
};

// A track event: row, command (note < 7Fh, 80h instrument, 81h on effects), value.
struct AmfEvent {
  uint8_t row;
  uint8_t command;
  uint8_t value;
};

struct AmfOrder {
  uint16_t rows = 64;                // written from version 14
  std::vector<uint16_t> references;  // per channel, 0 empty; missing channels 0
};

struct AmfSong {
  uint8_t version = 14;
  std::string title = "AMF test";
  uint8_t channels = 4;
  std::array<int8_t, 32> pans{};  // default: -64, 64, 64, -64, ...
  uint8_t tempo = 125;
  uint8_t speed = 6;
  std::vector<AmfOrder> orders = {AmfOrder{}};
  std::vector<AmfSample> samples;
  std::vector<uint16_t> track_map;  // empty: reference r is stored track r
  std::vector<std::vector<AmfEvent>> tracks;  // stored tracks 1..T
  bool old_records = false;  // 59-byte sample records in a version 10 file

  AmfSong();
};

struct AmfImage {
  std::vector<uint8_t> bytes;
  uint32_t orders = 0;
  uint32_t sample_records = 0;
  uint32_t track_map = 0;
  uint32_t tracks = 0;
  uint32_t sample_data = 0;
};

AmfImage amf_write(const AmfSong& song);

// A wave (signed 8-bit values) as DSMI stores it: unsigned.
std::vector<uint8_t> amf_sample_bytes(const std::vector<int8_t>& wave);

// A song of four orders with notes every few rows, speed and tempo changes, a shorter pattern,
// a break and a jump: for lengths and onsets against other players.
AmfSong amf_long_song();

// ---- ASYLUM ----

struct AsylumSample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: signed 8-bit
  std::optional<uint32_t> length;  // absent: what `data` holds
  uint8_t finetune = 0;            // ProTracker's nibble
  uint8_t volume = 64;
  int8_t transpose = 0;
  uint32_t loop_start = 0;
  uint32_t loop_length = 0;
};

// One cell: note (0 none; 48 plays the sample at its rate), sample (0 none), MOD effect, parameter.
struct AsylumCell {
  uint8_t note = 0;
  uint8_t sample = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct AsylumPattern {
  std::array<std::array<AsylumCell, 8>, 64> rows{};  // [row][channel]
};

struct AsylumSong {
  uint8_t speed = 6;
  uint8_t tempo = 125;
  uint8_t restart = 0;
  std::vector<uint8_t> orders = {0};
  std::vector<AsylumSample> samples;  // up to 64 records written, the rest empty
  std::vector<AsylumPattern> patterns = {AsylumPattern{}};
  std::optional<uint8_t> sample_count;  // absent: the samples given
};

struct AsylumImage {
  std::vector<uint8_t> bytes;
  uint32_t sample_data = 0;
};

AsylumImage asylum_write(const AsylumSong& song);

// A song of three patterns with notes every few rows, speed and tempo changes, a loop, a row
// delay, a break and a jump: for lengths and onsets against other players.
AsylumSong asylum_long_song();

// Writes small DSMI and ASYLUM songs into dir as fuzz seeds (amf-*.amf, asylum-*.amf); false when
// a file cannot be written.
bool amf_write_seeds(const std::string& dir);

}  // namespace test_support
