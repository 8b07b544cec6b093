// The emulated GUS card's rendering cost, in ns per playing voice per output frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gus/gus_config.h"
#include "gus/gus_io.h"
#include "gus/gus_state.h"
#include "gus/gus_voice.h"
#include "machine/gus_card.h"
#include "machine/machine.h"

namespace {

constexpr uint32_t FRAMES_PER_ITERATION = 4096;
constexpr uint32_t SAMPLE_BYTES = 4096;

// Voices play looped samples at uneven steps: even voices 8-bit, odd ones 16-bit, a third of
// them with a volume ramp running back and forth so the ramp path is measured too.
void BM_GusCardRender(benchmark::State& state) {
  const auto voices = static_cast<uint8_t>(state.range(0));
  machine::Machine m;
  machine::MachineScope scope(m);
  machine::GusCard card(m);
  gus_reset_state();
  gus_state().gus_base_port = 0x220;
  std::vector<uint8_t> noise(GUS_DRAM_MAX_BYTES);
  uint32_t seed = 12345;
  for (uint8_t& b : noise) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  card.load_dram(0, noise.data(), static_cast<uint32_t>(noise.size()));
  gus_reset(voices);
  gus_output_on();
  for (uint8_t v = 0; v < voices; ++v) {
    gus_select_voice(v);
    const uint32_t base = v * 0x8000u;
    const bool sixteen = v % 2 == 1;
    gus_write_word(GUS_REG_FREQUENCY, static_cast<uint16_t>(0x0300 + 37 * v));
    gus_set_volume(0xE00);
    gus_voice_set_pan(static_cast<uint8_t>(v % 16));
    const uint8_t mode = GUS_VOICE_LOOP | (sixteen ? GUS_VOICE_16BIT : 0) | (v % 4 == 3 ? GUS_VOICE_BIDIRECTIONAL : 0);
    gus_voice_start(base, base, base + SAMPLE_BYTES, mode);
    if (v % 3 == 0) gus_ramp(0x800, 0xF00, 0x10, GUS_RAMP_LOOP | GUS_RAMP_BIDIRECTIONAL);
  }
  std::vector<int16_t> out;
  out.reserve(4 * FRAMES_PER_ITERATION);
  uint64_t tick = m.now();
  uint64_t frames = 0;
  for (auto _ : state) {
    tick += static_cast<uint64_t>(FRAMES_PER_ITERATION) * machine::PIT_INPUT_HZ / card.output_rate_hz();
    card.advance_to(tick);
    out.clear();
    card.take_output(out);
    frames += out.size() / 2;
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds per voice and frame, shown with an SI prefix (n = ns).
  state.counters["per_voice_frame"] =
      benchmark::Counter(static_cast<double>(frames) * voices,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["output_rate_hz"] = card.output_rate_hz();
}
BENCHMARK(BM_GusCardRender)->Arg(4)->Arg(14)->Arg(32);

}  // namespace
