// Loading a 1 MB MOD through the pipeline: header, 64 dense 8-channel patterns into tracks, and
// 31 samples of 28 KB streamed to a stand-in driver, then freeing it all.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "song_load.h"
#include "support/mod_writer.h"

namespace {

constexpr uint16_t PATTERNS = 64;
constexpr uint8_t CHANNELS = 8;
constexpr size_t SAMPLE_BYTES = 28000;

std::vector<uint8_t> megabyte_mod() {
  test_support::ModSong song;
  song.signature = "8CHN";
  song.channels = CHANNELS;
  for (uint8_t i = 0; i < 31; ++i) {
    song.samples.push_back({"", test_support::mod_wave(SAMPLE_BYTES, 3 + i), static_cast<uint8_t>(i & 15), 64,
                            0, 1, -1, false});
  }
  const uint16_t periods[] = {856, 678, 570, 428, 339, 285, 214, 170};
  for (uint16_t p = 0; p < PATTERNS; ++p) {
    song.add_pattern();
    song.orders.push_back(static_cast<uint8_t>(p));
    for (uint8_t row = 0; row < test_support::MOD_ROWS; ++row) {
      for (uint8_t c = 0; c < CHANNELS; ++c) {
        const uint8_t effect = static_cast<uint8_t>((row + c) % 15);  // every effect but Fxx
        song.at(p, row, c) = {periods[(row + c) % 8], static_cast<uint8_t>(1 + (row + p) % 31), effect,
                              static_cast<uint8_t>(row * 7 + c)};
      }
    }
  }
  return test_support::mod_write(song);
}

void BM_LoadOneMegabyteMod(benchmark::State& state) { benchmark_song_load(state, megabyte_mod(), "the MOD did not load"); }

}  // namespace

BENCHMARK(BM_LoadOneMegabyteMod)->Unit(benchmark::kMillisecond);
