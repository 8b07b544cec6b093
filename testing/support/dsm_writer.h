// A small DSIK DSM writer: the RIFF form with its SONG, INST and PATT chunks from a compact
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

struct DsmSample {
  std::string name;
  std::vector<uint8_t> data;       // as stored: unsigned 8-bit unless flags say otherwise
  std::optional<uint32_t> length;  // samples; absent: what `data` holds
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint16_t flags = 0;              // dsm::INST_FLAG_*
  uint8_t volume = 64;
  uint32_t rate = 8363;
};

// One channel's event on a row; absent parts are not written.
struct DsmEvent {
  uint8_t row = 0;
  uint8_t channel = 0;
  std::optional<uint8_t> note;  // 1..108
  std::optional<uint8_t> instrument;
  std::optional<uint8_t> volume;
  std::optional<std::array<uint8_t, 2>> command;  // ProTracker's command and parameter
};

struct DsmSong {
  std::string title = "DSM test";
  bool riff = true;  // "RIFF" size "DSMF"; else a bare "DSMF" and 4 bytes
  uint16_t version = 1;
  uint16_t restart = 0;
  uint16_t channels = 4;
  uint8_t global_volume = 64;
  uint8_t speed = 6;
  uint8_t tempo = 125;
  std::array<uint8_t, 16> pans{};     // default: 0, 80h, 80h, 0, ...
  std::vector<uint8_t> orders = {0};  // written as given
  std::optional<uint16_t> sample_count;  // in SONG; absent: the samples given
  std::vector<DsmSample> samples;
  std::vector<std::vector<DsmEvent>> patterns = {{}};
  bool patterns_first = false;  // PATT chunks before the INST chunks

  DsmSong();
};

struct DsmImage {
  std::vector<uint8_t> bytes;
  uint32_t song = 0;                 // offset of the SONG chunk's data
  std::vector<uint32_t> instruments;  // of each INST chunk's data
  std::vector<uint32_t> patterns;     // of each PATT chunk's data
};

DsmImage dsm_write(const DsmSong& song);

// A wave (signed 8-bit values) as DSM stores it by default: unsigned.
std::vector<uint8_t> dsm_sample_bytes(const std::vector<int8_t>& wave);

// A song of four patterns with notes every few rows, speed and tempo changes, a pattern loop, a
// row delay, a break and a jump: for lengths and onsets against other players.
DsmSong dsm_long_song();

// Writes small DSM songs into dir as fuzz seeds (dsm-*.dsm); false when a file cannot be written.
bool dsm_write_seeds(const std::string& dir);

}  // namespace test_support
