// Offline rendering speed of the bundled song, in multiples of real time on one core.
#include <benchmark/benchmark.h>

#include <string>

#include "host/sink.h"
#include "host/offline_render.h"

namespace {

// Counts what reaches it, like a sound device that takes everything at once.
class CountingSink : public audio::AudioSink {
 public:
  explicit CountingSink(uint64_t* frames) : frames_(frames) {}
  bool write(const int16_t*, size_t count) override {
    *frames_ += count;
    return true;
  }
  bool finish() override { return true; }

 private:
  uint64_t* frames_;
};

void BM_RenderBundledSong(benchmark::State& state) {
  uint64_t frames = 0;
  for (auto _ : state) {
    RenderOptions options;
    options.song_path = std::string(TONVEK_SOURCE_DIR) + "/data/testmod.uni";
    const std::string failure = render_song(
        options, [&](std::string*) { return std::unique_ptr<audio::AudioSink>(new CountingSink(&frames)); }).error;
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  // Seconds of audio per second of host time.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(frames) / audio::OUTPUT_RATE_HZ, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderBundledSong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
