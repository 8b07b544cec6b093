// tonvek-peer-songs: writes MOD songs of 2 to 32 channels (PEER_CHANNELS), about three minutes
// each, for timing Tonvek against other players on the same files (bench/peers.sh). The counts
// gather around 14 and 15 channels, where the card's rate drops below 44100 Hz.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/mod_writer.h"

namespace {

constexpr int PEER_CHANNELS[] = {2, 4, 8, 12, 14, 15, 16, 20, 24, 28, 32};
constexpr int POSITIONS = 24;  // 64 rows at speed 6 and 125 bpm: 7.68 s each, about 3 minutes
const char* const NOTES[] = {"C-2", "D#2", "F-2", "G-2", "A#2", "C-3", "D#3", "G-1"};
const char* const EFFECTS[] = {"000", "000", "443", "A02", "000", "304", "C30", "000"};

// The result is four characters long for every count used here: 8 gives 8CHN and 16 gives 16CH,
// the shorter suffix making room for the second digit.
std::string signature_for(int channels) {
  if (channels == 4) return "M.K.";
  if (channels < 10) return std::to_string(channels) + "CHN";
  return std::to_string(channels) + "CH";
}

test_support::ModSong song_of(int channels) {
  test_support::ModSong song;
  song.title = std::to_string(channels) + " channels";
  song.signature = signature_for(channels);
  song.channels = static_cast<uint8_t>(channels);
  for (int s = 0; s < 8; ++s) {
    test_support::ModSampleSpec spec;
    spec.name = "wave " + std::to_string(s + 1);
    spec.data = test_support::mod_wave(static_cast<size_t>(4000 + 1500 * s), 3 + s);
    spec.volume = static_cast<uint8_t>(40 + 3 * s);
    // The loop has to end inside the data for each s, even when counted in two-byte words: s = 0
    // ends at 1500 words, 3000 of 4000 bytes, and s = 7 at 5000 words, 10000 of 14500 bytes.
    spec.loop_start = static_cast<uint16_t>(500 + 200 * s);
    spec.loop_length = static_cast<uint16_t>(1000 + 300 * s);
    song.samples.push_back(spec);
  }
  for (int p = 0; p < 4; ++p) {
    const uint16_t pattern = song.add_pattern();
    for (int row = 0; row < test_support::MOD_ROWS; ++row) {
      for (int c = 0; c < channels; ++c) {
        // Every channel busy: a note every two to eight rows, effects in between.
        const int step = 2 + (c + p) % 4 * 2;
        // Both formats below give ten characters, so the text and its terminator fit.
        char text[16];
        // For c = 3 and p = 2 the step is 4, so notes fall on rows 0, 4, 8 and so on, with
        // instrument 6. Row 0 starts a note on every channel.
        if (row % step == 0) {
          std::snprintf(text, sizeof text, "%s %02X %s", NOTES[(row / step + c + p) % 8], 1 + (c + p) % 8,
                        EFFECTS[(row + c) % 8]);
        } else {
          // Stepping by 3 through eight entries reaches each of them before repeating, so the
          // effects vary between notes.
          std::snprintf(text, sizeof text, "--- 00 %s", EFFECTS[(row * 3 + c) % 8]);
        }
        song.cell(pattern, static_cast<uint8_t>(row), static_cast<uint8_t>(c), text);
      }
    }
  }
  // The orders repeat the four patterns six times, which gives the length without more pattern
  // data.
  for (int i = 0; i < POSITIONS; ++i) song.orders.push_back(static_cast<uint8_t>(i % 4));
  return song;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tonvek-peer-songs FOLDER\n", stderr);
    return 2;
  }
  for (int channels : PEER_CHANNELS) {
    const std::string path = std::string(argv[1]) + "/peer" + std::to_string(channels) + ".mod";
    const std::vector<uint8_t> bytes = test_support::mod_write(song_of(channels));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "tonvek-peer-songs: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
