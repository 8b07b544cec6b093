// The vector mixers against the frame-by-frame reference: the same random voices on two cards must
// give the same frames and leave every voice in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "hw/gf1_registers.h"
#include "machine/gus_card.h"
#include "machine/machine.h"

namespace {

using machine::GusMixer;

constexpr uint16_t BASE = 0x220;

// One register write; both cards get the same list.
struct Write {
  uint8_t reg;
  uint16_t value;
  bool word;
};

// A card on a machine of its own, programmed straight through the bus (no time passes there).
struct Rig {
  explicit Rig(GusMixer mixer) : mixer_set(card.set_mixer(mixer)) {}
  void apply(uint8_t voice, const std::vector<Write>& writes) {
    m.bus().write8(BASE + GUS_VOICE_SELECT_PORT, voice);
    for (const Write& w : writes) {
      m.bus().write8(BASE + GUS_REGISTER_SELECT_PORT, w.reg);
      if (w.word) {
        m.bus().write16(BASE + GUS_DATA_LOW_PORT, w.value);
      } else {
        m.bus().write8(BASE + GUS_DATA_HIGH_PORT, static_cast<uint8_t>(w.value));
      }
    }
  }
  machine::Machine m;
  machine::GusCard card{m, BASE};
  bool mixer_set;
};

// Random card memory with stretches of full-scale values, so sums clip.
std::vector<uint8_t> random_memory(std::mt19937& rng) {
  std::vector<uint8_t> memory(GUS_DRAM_MAX_BYTES);
  for (uint32_t i = 0; i < memory.size(); ++i) {
    if (i % 4096 == 0 && rng() % 4 == 0) {
      const uint8_t level = rng() % 2 ? 0x7F : 0x80;
      for (uint32_t j = i; j < i + 4096; ++j) memory[j] = level;
      i += 4095;
    } else {
      memory[i] = static_cast<uint8_t>(rng());
    }
  }
  return memory;
}

// Address registers for a 20.9 fixed-point accumulator.
void address_pair(std::vector<Write>& w, uint8_t high_reg, int32_t accumulator) {
  w.push_back({high_reg, static_cast<uint16_t>((accumulator >> 16) & 0x1FFF), true});
  w.push_back({static_cast<uint8_t>(high_reg + 1), static_cast<uint16_t>(accumulator & 0xFFFF), true});
}

// A voice: either width, any direction, loops of every length (ping-pong too), positions inside,
// on and beyond the bounds, 16-bit data around a bank's last word, ramps of every kind. With a
// span, the voice starts within that many bytes from address 0.
std::vector<Write> random_voice(std::mt19937& rng, uint32_t span = 0) {
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::vector<Write> w;
  const bool sixteen = pick(2) == 0;
  // Near the last word of a bank for some 16-bit voices, at either end of memory for some others,
  // anywhere for the rest.
  const uint32_t bank_end = 0x40000 * pick(4) + 0x1FFFF;
  uint32_t base = pick(0xF0000);
  if (sixteen && pick(3) == 0) base = bank_end - pick(600);
  if (pick(8) == 0) base = pick(2) ? 0xFFFFF - pick(600) : pick(600);
  if (span != 0) base = pick(span);
  static constexpr uint32_t LOOPS[] = {0, 1, 2, 3, 17, 100, 333, 1000, 5000, 40000};
  const uint32_t length = LOOPS[pick(10)];
  const int32_t start = static_cast<int32_t>((base << 9) | pick(512));
  int32_t end = static_cast<int32_t>(((base + length) << 9) | pick(512));
  if (pick(10) == 0) end = start - static_cast<int32_t>(pick(5000));  // a bound below the start
  end &= 0x1FFFFFFF;
  int32_t position = start + static_cast<int32_t>(pick(static_cast<uint32_t>(length + 1) << 9));
  switch (pick(6)) {
    case 0: position = start; break;
    case 1: position = end; break;
    case 2: position = end + static_cast<int32_t>(pick(3000)); break;
    default: break;
  }
  address_pair(w, GUS_REG_START_HIGH, start);
  address_pair(w, GUS_REG_END_HIGH, end);
  address_pair(w, GUS_REG_POSITION_HIGH, position & 0x1FFFFFFF);
  static constexpr uint16_t STEPS[] = {0, 2, 0x0021, 0x0150, 0x0333, 0x0400, 0x0401, 0x0800, 0x1E00, 0xFFFF};
  const uint16_t fc = pick(3) == 0 ? static_cast<uint16_t>(rng()) : STEPS[pick(10)];
  w.push_back({GUS_REG_FREQUENCY, fc, true});
  w.push_back({GUS_REG_VOLUME, static_cast<uint16_t>(rng() & 0xFFF0), true});
  w.push_back({GUS_REG_PAN, static_cast<uint16_t>(pick(16)), false});
  w.push_back({GUS_REG_RAMP_RATE, static_cast<uint16_t>(pick(256)), false});
  uint8_t low = static_cast<uint8_t>(pick(256)), high = static_cast<uint8_t>(pick(256));
  if (pick(4) != 0 && low > high) std::swap(low, high);
  w.push_back({GUS_REG_RAMP_START, low, false});
  w.push_back({GUS_REG_RAMP_END, high, false});
  uint8_t ramp = static_cast<uint8_t>(pick(256) & (GUS_RAMP_LOOP | GUS_RAMP_BIDIRECTIONAL | GUS_RAMP_IRQ |
                                                   GUS_RAMP_DOWNWARDS | GUS_RAMP_ROLLOVER));
  if (pick(3) == 0) ramp |= GUS_RAMP_STOPPED;
  w.push_back({GUS_REG_RAMP_CONTROL, ramp, false});
  uint8_t control = static_cast<uint8_t>(pick(256) & (GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL | GUS_VOICE_IRQ |
                                                      GUS_VOICE_BACKWARD));
  if (sixteen) control |= GUS_VOICE_16BIT;
  if (pick(12) == 0) control |= GUS_VOICE_STOPPED;
  w.push_back({GUS_REG_VOICE_CONTROL, control, false});
  return w;
}

void expect_same_voices(const machine::GusCard& got, const machine::GusCard& want) {
  for (uint8_t v = 0; v < GUS_MAX_ACTIVE_VOICES; ++v) {
    SCOPED_TRACE(int(v));
    const machine::Gf1Voice& a = got.voice(v);
    const machine::Gf1Voice& b = want.voice(v);
    ASSERT_EQ(a.position, b.position);
    ASSERT_EQ(a.control, b.control);
    ASSERT_EQ(a.volume, b.volume);
    ASSERT_EQ(a.ramp_control, b.ramp_control);
    ASSERT_EQ(a.wave_irq_pending, b.wave_irq_pending);
    ASSERT_EQ(a.ramp_irq_pending, b.ramp_irq_pending);
  }
}

TEST(GusCardMixer, VectorMixersGiveTheReferenceBytes) {
  EXPECT_TRUE(machine::gus_mixer_supported(GusMixer::reference));
  for (GusMixer mixer : {GusMixer::sse2, GusMixer::avx2}) {
    SCOPED_TRACE(static_cast<int>(mixer));
    if (!machine::gus_mixer_supported(mixer)) continue;  // the host lacks the instructions
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      Rig reference(GusMixer::reference), vectors(mixer);
      ASSERT_TRUE(reference.mixer_set && vectors.mixer_set);
      const std::vector<uint8_t> memory = random_memory(rng);
      const uint8_t voices = static_cast<uint8_t>(GUS_MIN_ACTIVE_VOICES + rng() % 19);
      for (Rig* r : {&reference, &vectors}) {
        r->card.load_dram(0, memory.data(), static_cast<uint32_t>(memory.size()));
        r->m.bus().write8(BASE + GUS_MIX_CONTROL_PORT, GUS_MIX_LATCHES_ON);  // line out on
        r->apply(0, {{GUS_REG_RESET, GUS_RESET_RUN | GUS_RESET_DAC, false},
                     {GUS_REG_ACTIVE_VOICES, static_cast<uint16_t>(GUS_ACTIVE_VOICES_FLAGS | (voices - 1)), false}});
      }
      for (uint8_t v = 0; v < voices; ++v) {
        const std::vector<Write> setup = random_voice(rng);
        reference.apply(v, setup);
        vectors.apply(v, setup);
      }
      // Uneven steps of time, a voice reprogrammed now and then.
      uint64_t tick = 0;
      std::vector<int16_t> want, got;
      for (int step = 0; step < 60; ++step) {
        tick += 1 + rng() % 20000;
        reference.card.advance_to(tick);
        vectors.card.advance_to(tick);
        want.clear();
        got.clear();
        reference.card.take_output(want);
        vectors.card.take_output(got);
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(expect_same_voices(vectors.card, reference.card));
        if (rng() % 4 == 0) {
          const uint8_t v = static_cast<uint8_t>(rng() % voices);
          const std::vector<Write> setup = random_voice(rng);
          reference.apply(v, setup);
          vectors.apply(v, setup);
        }
      }
    }
  }
}

// A voice's accesses mix only that voice up to the access; the other voices catch up later. Spread
// over time among reads and card-wide accesses (memory writes where the voices play), that must give
// what a card gives that is brought fully up to date, its output taken, before each access.
TEST(GusCardMixer, VoicesMixedWhenTouchedGiveTheFramesOfVoicesInStep) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Rig lazy(machine::gus_fastest_mixer()), in_step(machine::gus_fastest_mixer());
    const std::vector<uint8_t> memory = random_memory(rng);
    const uint8_t voices = static_cast<uint8_t>(GUS_MIN_ACTIVE_VOICES + rng() % 19);
    for (Rig* r : {&lazy, &in_step}) {
      r->card.load_dram(0, memory.data(), static_cast<uint32_t>(memory.size()));
      r->m.bus().write8(BASE + GUS_MIX_CONTROL_PORT, GUS_MIX_LATCHES_ON);
      r->apply(0, {{GUS_REG_RESET, GUS_RESET_RUN | GUS_RESET_DAC, false},
                   {GUS_REG_ACTIVE_VOICES, static_cast<uint16_t>(GUS_ACTIVE_VOICES_FLAGS | (voices - 1)), false}});
    }
    std::vector<int16_t> want, got;
    for (int step = 0; step < 600; ++step) {
      // Mostly a few accesses' time, sometimes more than the frames voices can be mixed ahead.
      uint64_t ticks = rng() % 3 == 0 ? rng() % 5000 : rng() % 40;
      if (rng() % 60 == 0) ticks = 150000 + rng() % 100000;
      const uint8_t v = static_cast<uint8_t>(rng() % voices);
      const uint32_t kind = rng() % 10;
      constexpr uint32_t PLAYED = 0x200;
      std::vector<Write> writes = random_voice(rng, PLAYED);
      std::shuffle(writes.begin(), writes.end(), rng);
      writes.resize(1 + rng() % writes.size());
      const auto byte = static_cast<uint8_t>(rng());
      const uint8_t mix_control = rng() % 4 ? GUS_MIX_LATCHES_ON : GUS_MIX_LINE_OUT_OFF;
      for (Rig* r : {&lazy, &in_step}) r->m.elapse(ticks);
      in_step.card.advance_to(in_step.m.now());
      in_step.card.take_output(want);
      // Memory writes go where voice v reads now, when that is in the first 64 KB.
      const machine::Gf1Voice& playing = in_step.card.voice(v);
      uint32_t address = static_cast<uint32_t>(playing.position >> 9) & 0xFFFFF;
      if (playing.control & GUS_VOICE_16BIT) address = (address & 0xC0000) | ((address & 0x1FFFF) << 1);
      address = address > 16 && address < 0xFF00 ? address - 16 : rng() % (2 * PLAYED);
      uint16_t read_lazy = 0, read_in_step = 0;
      for (Rig* r : {&lazy, &in_step}) {
        machine::PortBus& bus = r->m.bus();
        uint16_t read = 0;
        switch (kind) {
          case 0:  // where the voice is
            bus.write8(BASE + GUS_VOICE_SELECT_PORT, v);
            bus.write8(BASE + GUS_REGISTER_SELECT_PORT, GUS_REG_POSITION_LOW | GUS_REG_READ);
            read = bus.read16(BASE + GUS_DATA_LOW_PORT);
            break;
          case 1:
            read = bus.read8(BASE + GUS_IRQ_STATUS_PORT);
            break;
          case 2:  // memory under a voice's feet, as uploads write it (the high address stays 0)
            bus.write8(BASE + GUS_REGISTER_SELECT_PORT, GUS_REG_DRAM_ADDRESS_LOW);
            for (uint32_t i = 0; i < 64; ++i) {
              bus.write16(BASE + GUS_DATA_LOW_PORT, static_cast<uint16_t>(address + i));
              bus.write8(BASE + GUS_DRAM_PORT, static_cast<uint8_t>(byte + 37 * i));
            }
            break;
          case 3:
            bus.write8(BASE + GUS_MIX_CONTROL_PORT, mix_control);
            break;
          default:
            r->apply(v, writes);
        }
        (r == &lazy ? read_lazy : read_in_step) = read;
      }
      ASSERT_EQ(read_lazy, read_in_step) << "step " << step;
    }
    lazy.card.advance_to(lazy.m.now());
    in_step.card.advance_to(in_step.m.now());
    lazy.card.take_output(got);
    in_step.card.take_output(want);
    ASSERT_GT(got.size(), 10000u);  // some thousands of frames
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got, want);
    ASSERT_NO_FATAL_FAILURE(expect_same_voices(lazy.card, in_step.card));
  }
}

TEST(GusCardMixer, ACardStartsWithTheFastestMixerTheHostHas) {
  machine::Machine m;
  machine::GusCard card(m, BASE);
  EXPECT_EQ(card.mixer(), machine::gus_fastest_mixer());
  EXPECT_TRUE(machine::gus_mixer_supported(card.mixer()));
#if defined(__x86_64__)
  EXPECT_TRUE(machine::gus_mixer_supported(GusMixer::sse2));
  EXPECT_EQ(machine::gus_mixer_supported(GusMixer::avx2), __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
