// Cost of the audio path per emulated second: resampling the card's output and pumping it
// through to a sink, at the card's lowest rate (32 voices) and passed through (14 voices).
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

// One emulated second, in the slices the pump hands over; items = emulated seconds.
void BM_ResampleOneSecond(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const std::vector<int16_t> in = one_second(rate);
  const size_t slice = 1024 * rate / audio::OUTPUT_RATE_HZ;
  audio::Resampler r;
  std::vector<int16_t> out;
  out.reserve(2 * 2 * audio::OUTPUT_RATE_HZ);
  for (auto _ : state) {
    for (size_t done = 0; done < rate; done += slice) {
      r.process(in.data() + 2 * done, std::min(slice, rate - done), rate, out);
    }
    benchmark::DoNotOptimize(out.data());
    out.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResampleOneSecond)->Arg(19293)->Arg(30870)->Arg(44100)->Unit(benchmark::kMicrosecond);

}  // namespace
