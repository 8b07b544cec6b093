// A small UltraTracker writer: header, message, sample records, orders, pans, packed channel-major
// events and sample data from a compact description, for the loader tests and the fuzz seeds.
// Owns: nothing global. Writes what it is told, odd values included, so tests can break files.
// Used by: tests/loader, tools/tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct UltSample {
  std::string name;
  std::vector<uint8_t> data;        // as stored: signed, 16-bit little-endian with sixteen_bit
  std::optional<uint32_t> length;   // samples (end - start of the record); absent: what `data` holds
  uint32_t loop_start = 0;          // bytes
  uint32_t loop_end = 0;            // bytes
  uint8_t volume = 255;
  uint8_t flags = 0;                // 4 16-bit, 8 loop, 16 ping-pong
  uint16_t c_speed = 8363;          // version 4 only
  int16_t finetune = 0;
};

struct UltEvent {
  uint8_t note = 0;  // 0 none, 1..96
  uint8_t instrument = 0;
  uint8_t effect1 = 0, param1 = 0;
  uint8_t effect2 = 0, param2 = 0;
  bool operator==(const UltEvent&) const = default;
};

// 64 rows of one channel; runs of equal events are packed when written.
struct UltTrack {
  std::array<UltEvent, 64> rows{};
  UltTrack& at(uint8_t row, UltEvent e) {
    rows[row] = e;
    return *this;
  }
};

struct UltSong {
  uint8_t version = 4;  // 1..4
  std::string title = "ULT test";
  std::vector<std::string> message;  // lines of 32
  std::vector<UltSample> samples;
  std::vector<uint8_t> orders = {0};  // written as given, then FFh
  uint8_t channels = 4;
  std::array<uint8_t, 32> pans{};     // 0..15, written from version 3 on
  std::vector<std::vector<UltTrack>> patterns;  // [pattern][channel]; absent channels are empty
  // Raw bytes in place of the packed events, when set.
  std::optional<std::vector<uint8_t>> event_bytes;
};

struct UltImage {
  std::vector<uint8_t> bytes;
  uint32_t sample_records = 0;  // offset of the first record
  uint32_t orders = 0;
  uint32_t counts = 0;          // the channel and pattern bytes
  uint32_t events = 0;
  std::vector<uint32_t> data_offsets;  // of each sample's data
};

UltImage ult_write(const UltSong& song);


// A song of a minute or so for listening and for comparing lengths and note onsets with other
// players: four channels, speed and tempo changes, breaks, tick delays, both sample widths.
UltSong ult_long_song();

// Writes small ULT songs into dir as fuzz seeds (ult-*.ult); false when a file cannot be written.
bool ult_write_seeds(const std::string& dir);

}  // namespace test_support
