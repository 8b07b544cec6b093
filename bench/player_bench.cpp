// player_tick on 32 channels with effects and envelopes running.
// The tick runs in the timer interrupt and must allocate nothing: the global operator new is
// counted while the timed loop runs, and the benchmark fails if it or the block count moves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "shell/system.h"
#include "driver/driver.h"
#include "loader/module.h"
#include "loader/song_builder.h"
#include "player/effects.h"
#include "player/player.h"
#include "player/player_state.h"
#include "base/services.h"

// The counting operator new below forwards to malloc; GCC cannot see that the pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

bool counting = false;
uint64_t allocations = 0;

uint8_t fx(uint8_t opcode) { return static_cast<uint8_t>(opcode - 3); }

void set_envelope(Envelope& e, std::vector<EnvelopePoint> points, uint8_t flags) {
  e.flags = flags;
  e.point_count = static_cast<uint8_t>(points.size());
  e.sustain_point = 1;
  e.loop_start_point = 1;
  e.loop_end_point = static_cast<uint8_t>(points.size() - 1);
  for (size_t i = 0; i < points.size(); ++i) e.points[i] = points[i];
}

// Channels (32: one a card voice; 64: sharing the voices), each row a note with one of the sliding
// or modulating effects; two rows in three keep the previous note sounding so the slides run.
Module* busy_song(uint8_t channels) {
  SongBuilder b(channels);
  b.speed(6).orders({0, 1});
  const uint16_t ins = b.add_instrument();
  SampleSpec spec;
  spec.flags = SAMPLE_SIGNED | SAMPLE_LOOP | SAMPLE_OWN_PANNING;
  spec.loop_end = 4000;
  b.add_sample(ins, spec, std::vector<int16_t>(4000, 0));
  set_envelope(b.instrument(ins).volume_env, {{0, 256}, {8, 128}, {20, 200}, {40, 64}}, ENV_ON | ENV_LOOP);
  set_envelope(b.instrument(ins).panning_env, {{0, 0}, {16, 255}, {32, 128}}, ENV_ON | ENV_LOOP);
  b.instrument(ins).fadeout = 256;
  const struct {
    uint8_t opcode, p;
  } effects[] = {{EFFECT_VIBRATO, 0x48},       {EFFECT_PORTA_UP, 0x02},      {EFFECT_PORTA_DOWN, 0x02},
                 {EFFECT_VOLUME_SLIDE, 0x0F},  {EFFECT_ARPEGGIO, 0x37},      {EFFECT_TONE_PORTA, 0x08},
                 {EFFECT_TREMOLO, 0x64},       {EFFECT_VIBRATO_VOLUME_SLIDE, 0x10}, {EFFECT_FINE_VOLUME_SLIDE, 0x02},
                 {EFFECT_PANNING_SLIDE, 0x20}, {EFFECT_RETRIGGER, 0x93},     {EFFECT_TREMOR, 0x21}};
  for (uint16_t p = 0; p < 2; ++p) {
    b.add_pattern(64);
    for (uint16_t r = 0; r < 64; ++r) {
      for (uint8_t c = 0; c < channels; ++c) {
        RowCell& cell = b.cell(p, r, c);
        if (r % 3 == 0) cell.note(static_cast<uint8_t>(36 + (c + r) % 24)).instrument(0);
        if (r % 16 == 15) cell.key_off();
        const auto& e = effects[(c + r / 8) % (sizeof(effects) / sizeof(effects[0]))];
        cell.effect(fx(e.opcode), e.p);
      }
    }
  }
  Module* m = b.build();
  if (m) m->instruments[0].samples[0].handle = 0;
  return m;
}

// A tick of the busy song: every channel's effects and output, and with 64 channels the voices
// changing hands at every row of notes; no allocation either way (it runs in the timer interrupt).
void BM_PlayerTick(benchmark::State& state) {
  FreshSystem system;
  Module* m = busy_song(static_cast<uint8_t>(state.range(0)));
  if (!m) {
    state.SkipWithError("out of memory");
    return;
  }
  player_settings().loop_song = 1;
  player_start(m);
  for (int i = 0; i < 1000; ++i) player_tick();  // past the start-up, every effect running
  const uint32_t blocks = mem_blocks_in_use();
  allocations = 0;
  counting = true;
  for (auto _ : state) {
    player_tick();
    benchmark::ClobberMemory();
  }
  counting = false;
  if (allocations != 0 || mem_blocks_in_use() != blocks) state.SkipWithError("player_tick allocated");
  state.counters["allocations"] = static_cast<double>(allocations);
  m->instruments[0].samples[0].handle = -1;
  module_free(m);
}
BENCHMARK(BM_PlayerTick)->Arg(MAX_VOICES)->Arg(MAX_CHANNELS)->Unit(benchmark::kNanosecond);

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
