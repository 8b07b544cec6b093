// The emulated GUS card's costs: rendering in ns per playing voice per output frame, and the port
// path the driver takes to reach it (register writes, sample uploads).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "shell/system.h"
#include "gus/gus_config.h"
#include "gus/gus_heap.h"
#include "gus/gus_io.h"
#include "gus/gus_state.h"
#include "gus/gus_voice.h"
#include "machine/gus_card.h"
#include "machine/machine.h"
#include "machine/pc.h"

namespace {

constexpr uint32_t FRAMES_PER_ITERATION = 4096;

std::vector<uint8_t> noise(uint32_t bytes) {
  std::vector<uint8_t> data(bytes);
  uint32_t seed = 12345;
  for (uint8_t& b : data) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return data;
}

// A card filled with noise, running that many voices, the driver pointed at it.
struct RunningCard {
  explicit RunningCard(uint8_t active) {
    gus_state().gus_base_port = 0x220;
    const std::vector<uint8_t> data = noise(GUS_DRAM_MAX_BYTES);
    card.load_dram(0, data.data(), static_cast<uint32_t>(data.size()));
    gus_reset(active);
    gus_output_on();
  }
  FreshSystem system;
  machine::Machine m;
  machine::MachineScope scope{m};
  machine::GusCard card{m};
};

// Renders FRAMES_PER_ITERATION frames per iteration and reports ns per playing voice and frame.
void render_and_count(benchmark::State& state, RunningCard& c, uint32_t playing) {
  std::vector<int16_t> out;
  out.reserve(4 * FRAMES_PER_ITERATION);
  uint64_t tick = c.m.now();
  uint64_t frames = 0;
  for (auto _ : state) {
    tick += static_cast<uint64_t>(FRAMES_PER_ITERATION) * machine::PIT_INPUT_HZ / c.card.output_rate_hz();
    c.card.advance_to(tick);
    out.clear();
    c.card.take_output(out);
    frames += out.size() / 2;
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds per voice and frame, shown with an SI prefix (n = ns).
  state.counters["per_voice_frame"] = benchmark::Counter(static_cast<double>(frames) * playing,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["output_rate_hz"] = c.card.output_rate_hz();
}

// Voices play looped samples at uneven steps: even voices 8-bit, odd ones 16-bit, a third of
// them with a volume ramp running back and forth so the ramp path is measured too.
void BM_GusCardRender(benchmark::State& state) {
  constexpr uint32_t SAMPLE_BYTES = 4096;
  const auto voices = static_cast<uint8_t>(state.range(0));
  RunningCard c(voices);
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
  render_and_count(state, c, voices);
}
BENCHMARK(BM_GusCardRender)->Arg(4)->Arg(14)->Arg(32);

enum VoiceMode : int64_t {
  FORWARD = 0,    // one long forward loop: the straight path, a boundary once a second or less
  LOOPING = 1,    // short forward loops, as instruments loop: a boundary every hundred frames or so
  PING_PONG = 2,  // short bidirectional loops
};

// Voices 0 .. voices-1 playing noise in the mode, without ramps.
void program_voices(uint8_t voices, bool sixteen, VoiceMode mode) {
  for (uint8_t v = 0; v < voices; ++v) {
    gus_select_voice(v);
    // Each voice in its own 32 KB, 16-bit ones in word addresses of the same bytes.
    const uint32_t base = v * 0x8000u;
    const uint32_t loop_bytes = mode == FORWARD ? 0x7F00 : 96 + 8 * v;
    uint32_t start = base, end = base + loop_bytes;
    if (sixteen) {
      start = gus_address_16bit(start);
      end = gus_address_16bit(end);
    }
    // Steps from 0.3 to 1.7 samples per frame, as notes spread over the octaves around the rate.
    gus_write_word(GUS_REG_FREQUENCY, static_cast<uint16_t>(0x0140 + 47 * v));
    gus_set_volume(static_cast<uint16_t>(0xD00 + 16 * v));
    gus_voice_set_pan(static_cast<uint8_t>(v % 16));
    const uint8_t control = GUS_VOICE_LOOP | (sixteen ? GUS_VOICE_16BIT : 0) |
                            (mode == PING_PONG ? GUS_VOICE_BIDIRECTIONAL : 0);
    gus_write_word(GUS_REG_START_HIGH, gus_address_high(start));
    gus_write_word(GUS_REG_START_LOW, gus_address_low(start));
    gus_write_word(GUS_REG_END_HIGH, gus_address_high(end));
    gus_write_word(GUS_REG_END_LOW, gus_address_low(end));
    gus_write_word(GUS_REG_POSITION_HIGH, gus_address_high(start));
    gus_write_word(GUS_REG_POSITION_LOW, gus_address_low(start));
    gus_write_byte(GUS_REG_VOICE_CONTROL, control);
  }
}

// Args: playing voices (at least 14 are active), sample width in bits, VoiceMode. No ramps run;
// the card mixes with the fastest mixer the host has.
void BM_GusCardMix(benchmark::State& state) {
  const auto voices = static_cast<uint8_t>(state.range(0));
  RunningCard c(voices < GUS_MIN_ACTIVE_VOICES ? GUS_MIN_ACTIVE_VOICES : voices);
  program_voices(voices, state.range(1) == 16, static_cast<VoiceMode>(state.range(2)));
  render_and_count(state, c, voices);
}
BENCHMARK(BM_GusCardMix)->ArgsProduct({{4, 14, 32}, {8, 16}, {FORWARD, LOOPING, PING_PONG}});

// The mixers side by side on 14 looping voices. Args: GusMixer (0 reference, 1 SSE2, 2 AVX2), bits.
void BM_GusCardMixer(benchmark::State& state) {
  RunningCard c(GUS_MIN_ACTIVE_VOICES);
  if (!c.card.set_mixer(static_cast<machine::GusMixer>(state.range(0)))) {
    state.SkipWithError("the host cannot run this mixer");
    return;
  }
  program_voices(GUS_MIN_ACTIVE_VOICES, state.range(1) == 16, LOOPING);
  render_and_count(state, c, GUS_MIN_ACTIVE_VOICES);
}
BENCHMARK(BM_GusCardMixer)->ArgsProduct({{0, 1, 2}, {8, 16}});

// RunningCard's set-up in a whole PC, whose timer and interrupts run too, without sample data.
struct CardInPc {
  FreshSystem system;
  machine::Pc pc;
  machine::GusCard card{pc.machine()};
  CardInPc() {
    gus_state().gus_base_port = 0x220;
    gus_reset(GUS_MIN_ACTIVE_VOICES);
    gus_output_on();
  }
};

// The driver's register writes on a running card with 14 silent voices, in a PC whose timer runs:
// voice select, register select and a data word, three port accesses each.
void BM_GusPortAccess(benchmark::State& state) {
  CardInPc running;
  machine::GusCard& card = running.card;
  std::vector<int16_t> out;
  uint64_t accesses = 0;
  uint16_t value = 0;
  for (auto _ : state) {
    for (uint8_t v = 0; v < GUS_MIN_ACTIVE_VOICES; ++v) {
      gus_select_voice(v);
      gus_write_word(GUS_REG_FREQUENCY, value++);
    }
    accesses += 3 * GUS_MIN_ACTIVE_VOICES;
    out.clear();
    card.take_output(out);
  }
  state.counters["accesses"] = benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsRate);
  state.counters["per_access"] =
      benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GusPortAccess);

// Sample bytes onto a running card through the driver's upload sequence (two port accesses a byte).
void BM_GusUpload(benchmark::State& state) {
  constexpr uint32_t BYTES = 64 * 1024;
  CardInPc running;
  machine::GusCard& card = running.card;
  const std::vector<uint8_t> data = noise(BYTES);
  std::vector<int16_t> out;
  uint64_t bytes = 0;
  for (auto _ : state) {
    gus_dram_write(0x10000, data.data(), BYTES);
    bytes += BYTES;
    out.clear();
    card.take_output(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["per_byte"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GusUpload)->Unit(benchmark::kMicrosecond);

}  // namespace
