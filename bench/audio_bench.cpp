// Cost of the audio path per emulated second: resampling the card's output at each voice count's
// exact rate (14 voices passes through), and a whole-hertz rate that needs blended phases.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host/resampler.h"

namespace {

std::vector<int16_t> one_second(uint32_t rate_hz) {
  std::vector<int16_t> v(2 * rate_hz);
  for (size_t i = 0; i < rate_hz; ++i) {
    v[2 * i] = static_cast<int16_t>(9000 * std::sin(0.01 * static_cast<double>(i)));
    v[2 * i + 1] = static_cast<int16_t>(-v[2 * i] / 2);
  }
  return v;
}

// One emulated second at that rate, in the slices the pump hands over, to that output rate;
// items = emulated seconds, and the cost per output frame as a counter.
void resample_one_second(benchmark::State& state, machine::FrameRate rate, uint32_t output_rate_hz) {
  const uint32_t frames = rate.whole_hz();
  const std::vector<int16_t> in = one_second(frames);
  const size_t slice = 1024 * frames / output_rate_hz;
  audio::Resampler r(output_rate_hz);
  std::vector<int16_t> out;
  out.reserve(2 * 2 * output_rate_hz);
  uint64_t made = 0;
  for (auto _ : state) {
    for (size_t done = 0; done < frames; done += slice) {
      r.process(in.data() + 2 * done, std::min<size_t>(slice, frames - done), rate, out);
    }
    made += out.size() / 2;
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ns_per_output_frame"] =
      benchmark::Counter(static_cast<double>(made) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The card's exact rate with range(0) voices (14 passes through), to 44100 or range(1) Hz.
void BM_ResampleOneSecond(benchmark::State& state) {
  resample_one_second(state, machine::FrameRate(617400, static_cast<uint32_t>(state.range(0))),
                      static_cast<uint32_t>(state.range(1)));
}
BENCHMARK(BM_ResampleOneSecond)
    ->ArgsProduct({benchmark::CreateDenseRange(14, 32, 1), {44100}})
    ->ArgsProduct({{14, 17, 20, 32}, {48000}})
    ->Unit(benchmark::kMicrosecond);

// A whole-hertz rate whose ratio to 44100 has more phases than rows: the filter blends two rows.
void BM_ResampleWholeHertzOneSecond(benchmark::State& state) {
  resample_one_second(state, machine::FrameRate(static_cast<uint32_t>(state.range(0))), audio::OUTPUT_RATE_HZ);
}
BENCHMARK(BM_ResampleWholeHertzOneSecond)->Arg(19293)->Unit(benchmark::kMicrosecond);

// Making the taps, which a stream does at each rate change: 617400 / range(0) Hz to range(1) Hz.
void BM_PolyphaseTable(benchmark::State& state) {
  const machine::FrameRate rate(617400, static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    audio::PolyphaseTable t = audio::polyphase_table(rate, static_cast<uint32_t>(state.range(1)));
    benchmark::DoNotOptimize(t.rows.data());
  }
}
BENCHMARK(BM_PolyphaseTable)->Args({31, 44100})->Args({32, 48000})->Unit(benchmark::kMicrosecond);

}  // namespace
