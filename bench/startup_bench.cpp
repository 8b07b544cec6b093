// Start-up to the first audio, as tonvek-render goes through it: a fresh PC and card, the driver
// opened, the song loaded with its samples uploaded through the driver's port sequence, the song
// started and its first slice rendered.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/system.h"
#include "loader/module.h"
#include "loader/song_builder.h"
#include "loader/uni_writer.h"
#include "machine/gus_card.h"
#include "machine/pc.h"
#include "shell/playback.h"

namespace {

// A hundredth of a second of emulated time, in timer input ticks.
constexpr uint32_t FIRST_SLICE_TICKS = machine::PIT_INPUT_HZ / 100;

// Four one-shot 8-bit samples of 250,000 bytes each, played by one note per channel.
const std::string& megabyte_song() {
  // Built on the first call and kept for the process, so repeated benchmark runs reuse the file. A
  // failed build or write yields an empty path, which start_up reports as an error.
  static const std::string path = [] {
    constexpr uint32_t SAMPLES = 4;
    constexpr uint32_t SAMPLE_LENGTH = 250000;
    SongBuilder b(SAMPLES);
    b.orders({0});
    b.add_pattern(64);
    for (uint8_t s = 0; s < SAMPLES; ++s) {
      const uint16_t ins = b.add_instrument();
      std::vector<int16_t> wave(SAMPLE_LENGTH);
      // A sawtooth from -32768 to 32640. For s = 0, i = 1 gives 40 * 128 - 32768 = -27648, and i =
      // 13 wraps to 8 and gives -31744. The unsigned subtraction wraps, and the cast restores the
      // sign.
      for (uint32_t i = 0; i < SAMPLE_LENGTH; ++i) wave[i] = static_cast<int16_t>((i * (40 + s) % 512) * 128 - 32768);
      b.add_sample(ins, SampleSpec{}, wave);
      b.cell(0, 0, s).note(48).instrument(static_cast<uint8_t>(ins));
    }
    const std::string file = (std::filesystem::temp_directory_path() / "tonvek_bench_megabyte.uni").string();
    Module* m = b.build();
    const bool written = m && uni_write_file(file, *m, b.sample_data());
    if (m) module_free(m);
    return written ? file : std::string();
  }();
  return path;
}

void start_up(benchmark::State& state, const std::string& song_path) {
  if (song_path.empty()) {
    state.SkipWithError("the song could not be written");
    return;
  }
  setenv("ULTRASND", "220,1,1,5,5", 0);
  uint64_t first_frames = 0;
  // One system for every start-up, as a player that plays one song after another has.
  FreshSystem system;
  for (auto _ : state) {
    machine::Pc pc;
    machine::MachineScope scope(pc.machine());
    machine::GusCard card(pc.machine());
    PlaybackOptions options;
    options.song_path = song_path.c_str();
    options.announce = false;
    const PlaybackStage stage = playback_begin(options);
    if (stage != PlaybackStage::PLAYING) {
      playback_end(stage);
      state.SkipWithError("the song did not start");
      return;
    }
    pc.machine().run_until(pc.machine().now() + FIRST_SLICE_TICKS);
    card.advance_to(pc.machine().now());
    std::vector<int16_t> out;
    card.take_output(out);
    first_frames = out.size() / 2;
    benchmark::DoNotOptimize(out.data());
    playback_end(stage);
  }
  state.counters["frames_at_first_take"] = static_cast<double>(first_frames);
}

void BM_StartUpSmallSong(benchmark::State& state) {
  start_up(state, std::string(TONVEK_SOURCE_DIR) + "/data/testmod.uni");
}
BENCHMARK(BM_StartUpSmallSong)->Unit(benchmark::kMillisecond)->UseRealTime();

// The song is written while the argument is evaluated, before the timed loop begins.
void BM_StartUpMegabyteOfSamples(benchmark::State& state) { start_up(state, megabyte_song()); }
BENCHMARK(BM_StartUpMegabyteOfSamples)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
