// Loading a 1 MB XM through the pipeline: header, patterns (every cell resolved and built into
// tracks), instruments, and every sample read through the sample stream by a stand-in driver.
#include <benchmark/benchmark.h>

#include <vector>

#include "song_load.h"
#include "support/xm_writer.h"

namespace {

using test_support::XmInstrument;
using test_support::XmNote;
using test_support::XmPattern;
using test_support::XmSample;
using test_support::XmSong;

// 16 channels, 40 busy patterns of 64 rows, 16 instruments of two samples (8- and 16-bit).
std::vector<uint8_t> megabyte_song() {
  XmSong song;
  song.channels = 16;
  for (uint8_t p = 0; p < 40; ++p) {
    XmPattern pattern{.rows = 64};
    for (uint16_t r = 0; r < 64; ++r) {
      for (uint8_t c = 0; c < 16; ++c) {
        const uint8_t k = static_cast<uint8_t>(p + r + c);
        pattern.cells.push_back(XmNote{r, c, static_cast<uint8_t>(k % 3 ? 25 + k % 60 : 0),
                                       static_cast<uint8_t>(k % 4 ? 1 + k % 16 : 0), static_cast<uint8_t>(0x10 + k % 64),
                                       static_cast<uint8_t>(k % 16), static_cast<uint8_t>(k * 7)});
      }
    }
    song.patterns.push_back(pattern);
    song.orders.push_back(p);
  }
  for (int i = 0; i < 16; ++i) {
    XmInstrument ins{.name = "bench"};
    XmSample narrow{.name = "8", .loop = 1, .loop_start = 100, .loop_length = 20000};
    XmSample wide{.name = "16", .sixteen_bit = true, .loop = 2, .loop_start = 0, .loop_length = 10000};
    for (int n = 0; n < 30000; ++n) narrow.data.push_back((n * 7 + i) % 256 - 128);
    for (int n = 0; n < 12000; ++n) wide.data.push_back((n * 301 + i) % 65536 - 32768);
    ins.samples = {narrow, wide};
    ins.keymap = test_support::xm_keymap_split({0, 48});
    ins.volume_envelope = {{{0, 64}, {10, 32}, {40, 0}}, 1, 0, 1, 7};
    song.instruments.push_back(ins);
  }
  return test_support::xm_write(song);
}

void BM_LoadMegabyteXm(benchmark::State& state) { benchmark_song_load(state, megabyte_song(), "the XM did not load"); }
BENCHMARK(BM_LoadMegabyteXm)->Unit(benchmark::kMillisecond);

}  // namespace
