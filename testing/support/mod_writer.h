// A MOD writer for tests, benchmarks and fuzz seeds: 31-sample files of any signature, 15-sample
// Soundtracker files and SoundTracker 2.6 / IceTracker files, from a compact description. It
// writes what it is told, broken fields included.
// Owns: nothing global. Used by: the MOD loader tests, the load benchmark and tonvek-fuzz-seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

inline constexpr uint8_t MOD_ROWS = 64;

struct ModSampleSpec {
  std::string name;
  std::vector<int8_t> data;  // the sample; packed when adpcm is set
  uint8_t finetune = 0;      // the whole byte; the low nibble is the finetune
  uint8_t volume = 64;
  uint16_t loop_start = 0;   // as stored: words (bytes in Soundtracker files)
  uint16_t loop_length = 1;  // words; 1 = no loop
  int32_t length_words = -1;  // as stored; -1 = the data's length
  bool adpcm = false;         // stored as ModPlug 4-bit ADPCM with the table adpcm_pack uses
};

struct ModCell {
  uint16_t period = 0;  // 0 = no note
  uint8_t sample = 0;   // 0 = none, 1..31
  uint8_t effect = 0;   // 0..15
  uint8_t param = 0;
};

struct ModSong {
  std::string title;
  std::string signature = "M.K.";  // empty: the 15-sample Soundtracker layout
  uint8_t channels = 4;            // cells per stored row (4 for FLT8: it stores halves)
  std::vector<ModSampleSpec> samples;  // the rest of the 31 (15) records stay empty
  std::vector<uint8_t> orders;         // the rest of the 128 entries are 0
  int song_length = -1;                // -1 = the number of orders
  uint8_t restart = 127;               // byte 951 (471 in Soundtracker files: the tempo byte)
  std::vector<std::vector<ModCell>> patterns;  // stored patterns, MOD_ROWS x channels cells each

  // A new empty stored pattern; its number.
  uint16_t add_pattern();
  ModCell& at(uint16_t pattern, uint8_t row, uint8_t channel);
  // Sets a cell from its tracker display form: "C-2 01 A0F" = note, sample (hex), effect and
  // parameter (hex); "---" no note, "00" no sample, "000" no effect. Shorter forms leave the rest 0.
  ModSong& cell(uint16_t pattern, uint8_t row, uint8_t channel, const char* text);
};

// The file's bytes.
std::vector<uint8_t> mod_write(const ModSong& song);

// The four tracks an order position of a SoundTracker 2.6 file plays, channel by channel.
using IcePosition = std::array<uint8_t, 4>;
// A SoundTracker 2.6 ("MTN\0") or IceTracker ("IT10") file: the title and samples of tracks, whose
// 1-channel patterns are its tracks, and its order positions; track_count -1 writes the number of tracks.
std::vector<uint8_t> ice_write(const ModSong& tracks, const std::vector<IcePosition>& positions,
                               const char* signature, int track_count = -1);
// ProTracker's finetune-0 period of a note "C-0" .. "B-4" ("C#2" for sharps); 0 for anything else.
uint16_t mod_period(const char* note);
// A saw wave of n bytes rising by step, for sample data.
std::vector<int8_t> mod_wave(size_t n, int step);

// The 16 deltas the writer stores in front of ADPCM data.
extern const int8_t ADPCM_PACK_TABLE[16];
// The nibbles (low first) that follow the table best, and through *decoded what they decode to.
std::vector<uint8_t> adpcm_pack(const std::vector<int8_t>& wave, std::vector<int8_t>* decoded);

// Small MOD files that exercise different parts of the loader, by file name: the fuzz seeds.
std::vector<std::pair<std::string, std::vector<uint8_t>>> mod_seed_songs();

}  // namespace test_support
