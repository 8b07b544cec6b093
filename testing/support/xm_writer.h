// A small XM (FastTracker 2) writer: songs from a compact description, for the loader's tests,
// its benchmark and the fuzz seeds. Writes the 0x0104 layout or the older 0x0102/0x0103 one,
// patterns packed or not, instruments with several samples, key maps and envelopes, sample data
// delta-coded as FT2 stores it. Reports where each part landed, for tests that patch bytes.
// Used by: tests/loader, bench/, tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// One cell: note 0 none, 1..96, 97 key off; instrument 1-based; the volume column byte; effect 0..35.
struct XmNote {
  uint16_t row;
  uint8_t channel;
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t volume = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct XmPattern {
  uint16_t rows = 64;
  std::vector<XmNote> cells{};
  bool packed = true;          // masks where fields are missing (FT2); false: five bytes every cell
  uint32_t header_length = 0;  // 0: the version's own (9 bytes, 8 in 0x0102)
};

struct XmEnvelope {
  std::vector<std::pair<uint16_t, uint16_t>> points{};  // tick, value (volume 0..64, pan 0..63)
  uint8_t sustain = 0;
  uint8_t loop_start = 0;
  uint8_t loop_end = 0;
  uint8_t flags = 0;  // 1 on, 2 sustain, 4 loop
};

struct XmSample {
  std::string name{};
  std::vector<int> data{};  // values at the sample's own width: -128..127, or -32768..32767
  bool sixteen_bit = false;
  uint8_t loop = 0;  // 0 none, 1 forward, 2 ping-pong
  uint32_t loop_start = 0;  // samples
  uint32_t loop_length = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
  uint8_t type_extra = 0;  // more bits of the type byte (0x20: stereo)
  uint8_t reserved = 0;    // 0xAD: ModPlug ADPCM (give the packed bytes in raw)
  std::vector<uint8_t> raw{};  // stored as they are instead of delta-coded data
  int64_t length_field = -1;  // the header's length in bytes; -1: what the data takes
};

struct XmInstrument {
  std::string name{};
  std::vector<XmSample> samples{};
  std::array<uint8_t, 96> keymap{};
  XmEnvelope volume_envelope{};
  XmEnvelope panning_envelope{};
  uint16_t fadeout = 0;
  uint8_t vibrato_type = 0;
  uint8_t vibrato_sweep = 0;
  uint8_t vibrato_depth = 0;
  uint8_t vibrato_rate = 0;
  uint32_t header_size = 0;   // bytes written; 0: 263 with samples, 33 without (as FT2)
  int64_t size_field = -1;    // the size the header states; -1: header_size
};

struct XmSong {
  std::string title = "xm test";
  std::string tracker = "FastTracker v2.00";
  uint16_t version = 0x0104;
  uint16_t channels = 4;
  bool linear = true;
  uint16_t speed = 6;
  uint16_t bpm = 125;
  uint16_t restart = 0;
  std::vector<uint8_t> orders = {0};
  int song_length = -1;         // -1: the number of orders
  uint32_t header_size = 276;   // counted from offset 60; smaller ones cut the order table
  int pattern_count = -1;       // the header's count; -1: the patterns given
  int instrument_count = -1;    // likewise
  std::vector<XmPattern> patterns{};
  std::vector<XmInstrument> instruments{};
};

// Where the writer put things (file offsets).
struct XmLayout {
  std::vector<uint32_t> patterns{};                // pattern headers
  std::vector<uint32_t> instruments{};             // instrument headers
  std::vector<std::vector<uint32_t>> sample_headers{};
  std::vector<std::vector<uint32_t>> sample_data{};
};

std::vector<uint8_t> xm_write(const XmSong& song, XmLayout* layout = nullptr);

// A key map with every note on sample 0, then sample s from note index `from[s]` upwards.
std::array<uint8_t, 96> xm_keymap_split(const std::vector<uint8_t>& from);

// A few small songs that together touch every part of the format, for the fuzz seeds.
std::vector<std::pair<std::string, std::vector<uint8_t>>> xm_seed_songs();
// Writes them into the directory; false when a file cannot be written.
bool xm_write_seeds(const std::string& directory);

}  // namespace test_support
