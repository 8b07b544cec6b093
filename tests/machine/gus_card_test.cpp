// Listening tests of the emulated card: voices programmed through the port layer, output measured.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gus/gus_config.h"
#include "gus/gus_fixture.h"
#include "gus/gus_io.h"
#include "gus/gus_voice.h"
#include "gus/listening.h"
#include "platform/ports.h"
#include "support/frame_rate_print.h"

namespace gus_test {
namespace {

constexpr double PI = 3.14159265358979323846;
constexpr uint32_t WAVE_8 = 0x1000;         // an 8-bit single-cycle wave
constexpr uint32_t WAVE_16 = 0x42000;       // a 16-bit one, in the second 256 KB bank
constexpr uint32_t CYCLE = 64;              // samples per cycle
constexpr uint16_t FC_ONE = 0x0400;         // one sample per frame
constexpr uint16_t LOUD = 0xF00;            // 12-bit volume: gain 1/2

struct Stereo {
  std::vector<double> left, right;
};

class GusCardSound : public GusFixture {
 protected:
  void SetUp() override {
    GusFixture::SetUp();
    fit_card();
  }

  // The synthesizer running that many voices, its output on.
  void run_card(uint8_t voices) {
    gus_reset(voices);
    gus_output_on();
  }

  // Voice 0 of 14 loops a steady 0x40 panned left; returns what the card has put out so far.
  std::vector<int16_t> play_steady_left() {
    run_card(14);
    std::vector<uint8_t> dc(CYCLE + 1, 0x40);
    card_->load_dram(WAVE_8, dc.data(), static_cast<uint32_t>(dc.size()));
    play(0, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, FC_ONE, LOUD, 0);
    card_->advance_to(m_.now());
    std::vector<int16_t> out;
    card_->take_output(out);
    return out;
  }

  void load_sine8(uint32_t at, double amplitude) {
    std::vector<uint8_t> b(CYCLE + 1);
    for (uint32_t i = 0; i <= CYCLE; ++i) {
      b[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(amplitude * std::sin(2 * PI * i / CYCLE))));
    }
    card_->load_dram(at, b.data(), static_cast<uint32_t>(b.size()));
  }

  void load_words(uint32_t at, const std::vector<int16_t>& w) {
    std::vector<uint8_t> b;
    for (int16_t s : w) {
      b.push_back(static_cast<uint8_t>(s & 0xFF));
      b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    card_->load_dram(at, b.data(), static_cast<uint32_t>(b.size()));
  }

  void load_sine16(uint32_t at, double amplitude) {
    std::vector<int16_t> w(CYCLE + 1);
    for (uint32_t i = 0; i <= CYCLE; ++i) w[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * PI * i / CYCLE)));
    load_words(at, w);
  }

  // Programs voice v and lets it run.
  void play(uint8_t v, uint32_t start, uint32_t loop_start, uint32_t end, uint8_t mode, uint16_t fc,
            uint16_t volume, uint8_t pan) {
    gus_select_voice(v);
    gus_write_word(GUS_REG_FREQUENCY, fc);
    gus_set_volume(volume);
    gus_voice_set_pan(pan);
    gus_voice_start(start, loop_start, end, mode);
  }

  // Everything rendered so far is thrown away.
  void drain() {
    card_->advance_to(m_.now());
    std::vector<int16_t> out;
    while (card_->take_output(out), !out.empty()) out.clear();
  }

  // About that many frames more, as the machine's time passes.
  Stereo listen(uint32_t frames) {
    const uint64_t ticks = (static_cast<uint64_t>(frames) * machine::PIT_INPUT_HZ) / card_->output_rate_hz();
    m_.run_until(m_.now() + ticks);
    card_->advance_to(m_.now());
    std::vector<int16_t> out;
    card_->take_output(out);
    Stereo s;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      s.left.push_back(out[i]);
      s.right.push_back(out[i + 1]);
    }
    return s;
  }
};

TEST_F(GusCardSound, LoopedCycleSoundsAtThePitchOfItsFrequencyControl) {
  const struct {
    uint8_t voices;
    uint16_t fc;
    double hz;  // rate * (fc >> 1) / 512 / 64
  } cases[] = {
      {14, FC_ONE, 44100.0 / 64},
      {14, 0x0333, 44100.0 * 409 / 512 / 64},  // the fraction's low bit is not part of the step
      {32, 0x0733, 19293.0 * 921 / 512 / 64},
      {20, 0x1E00, 30870.0 * 7.5 / 64},
      {14, 0x0021, 44100.0 * 16 / 512 / 64},   // far below one sample per frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fc);
    run_card(c.voices);
    load_sine8(WAVE_8, 100);
    play(0, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, c.fc, LOUD, 0);
    drain();
    const Stereo s = listen(c.voices == 14 && c.fc < 0x100 ? 200000 : 44100);
    EXPECT_EQ(card_->output_rate_hz(), 617400u / c.voices);
    EXPECT_NEAR(crossing_frequency(s.left, card_->output_rate_hz()), c.hz, c.hz * 1e-4);
  }
}

TEST_F(GusCardSound, RampReachesItsBoundAtTheTimeItsRateGives) {
  const struct {
    uint16_t from, to;
    uint8_t rate;
    double frames;  // until the output stands at the final volume
  } cases[] = {
      {0xB00, 0xF00, 0x20, 32},                  // range 0: 32 per frame
      {0xB00, 0xF00, 0x48, 1024},                // range 1: 8 every 8 frames
      {0xB00, 0xF00, 0xA0, 2048},                // range 2: 32 every 64 frames
      {0xEF0, 0xF00, 0xC1, 8192},                // range 3: 1 every 512 frames
      // Down, the output stands at the bound once the volume is below the step above it.
      {0xF00, 0xEF0, 0xC1, (16 - 1023 / 1024.0) * 512},
      {0xF00, 0xB00, 0xFF, (1024 - 1023 / 1024.0) * 512 / 63},
  };
  std::vector<uint8_t> dc(CYCLE + 1, 0x40);
  card_->load_dram(WAVE_8, dc.data(), static_cast<uint32_t>(dc.size()));
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.rate));
    run_card(14);
    play(0, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, FC_ONE, c.from, 0);
    drain();
    gus_ramp(c.from, c.to, c.rate, 0);
    const Stereo s = listen(static_cast<uint32_t>(c.frames) + 2000);
    const double final_level = s.left.back();
    size_t reached = s.left.size();
    while (reached > 0 && s.left[reached - 1] == final_level) --reached;
    EXPECT_NEAR(static_cast<double>(reached), c.frames, 2.0);
    EXPECT_EQ(gus_ramp_stopped(), GUS_RAMP_STOPPED);
    EXPECT_EQ(gus_get_volume(), c.to);
  }
}

TEST_F(GusCardSound, BidirectionalLoopTurnsWithoutAJump) {
  run_card(14);
  std::vector<int16_t> ramp(101);
  for (int i = 0; i <= 100; ++i) ramp[i] = static_cast<int16_t>(-20000 + 400 * i);
  load_words(WAVE_16, ramp);
  play(0, WAVE_16, WAVE_16, WAVE_16 + 200, GUS_VOICE_16BIT | GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL, 0x0300, LOUD,
       0);
  drain();
  const Stereo s = listen(20000);
  // 0.75 samples per frame of a slope of 400 at a quarter gain: steps of 75.
  double biggest_up = 0, biggest_down = 0;
  for (size_t i = 1; i < s.left.size(); ++i) {
    const double d = s.left[i] - s.left[i - 1];
    biggest_up = std::max(biggest_up, d);
    biggest_down = std::min(biggest_down, d);
  }
  EXPECT_NEAR(biggest_up, 75, 2);
  EXPECT_NEAR(biggest_down, -75, 2);
  // It runs the whole span both ways: a triangle at 44100 / (2 * 100 / 0.75) Hz.
  EXPECT_LT(*std::min_element(s.left.begin(), s.left.end()), -4900);
  EXPECT_GT(*std::max_element(s.left.begin(), s.left.end()), 4900);
  std::vector<double> centred = s.left;
  for (double& v : centred) v -= 0.5;
  EXPECT_NEAR(crossing_frequency(centred, 44100), 44100 * 0.75 / 200, 0.05);
}

TEST_F(GusCardSound, EightAndSixteenBitDataOfTheSameWaveAreEquallyLoud) {
  run_card(14);
  load_sine8(WAVE_8, 100);
  load_sine16(WAVE_16, 100 * 256);
  play(0, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, 0x0333, LOUD, 0);
  play(1, WAVE_16, WAVE_16, WAVE_16 + 2 * CYCLE, GUS_VOICE_16BIT | GUS_VOICE_LOOP, 0x0333, LOUD, 15);
  drain();
  const Stereo s = listen(44100);
  const double l = rms(s.left), r = rms(s.right);
  EXPECT_GT(l, 2000);
  EXPECT_NEAR(r / l, 1.0, 0.002);
  EXPECT_NEAR(crossing_frequency(s.right, 44100), crossing_frequency(s.left, 44100), 0.01);
}

TEST_F(GusCardSound, PanPositionsPutAVoiceOnItsSide) {
  load_sine8(WAVE_8, 100);
  const struct {
    uint8_t pan;
    double right_over_left;  // sqrt(p / (15 - p))
  } cases[] = {{0, 0.0}, {7, std::sqrt(7.0 / 8.0)}, {15, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pan));
    run_card(14);
    play(0, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, FC_ONE, LOUD, c.pan);
    drain();
    const Stereo s = listen(4410);
    const double l = rms(s.left), r = rms(s.right);
    if (c.right_over_left < 0) {
      EXPECT_EQ(l, 0);
      EXPECT_GT(r, 2000);
    } else if (c.right_over_left == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_GT(l, 2000);
    } else {
      EXPECT_NEAR(r / l, c.right_over_left, 0.005);
    }
  }
}

TEST_F(GusCardSound, AVoiceWithoutLoopFallsSilentAtItsEnd) {
  run_card(14);
  std::vector<uint8_t> data(1008, 0);
  for (int i = 0; i < 1000; ++i) data[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(90 * std::sin(i * 0.3))));
  data[999] = 90;  // no zero sample just before the end
  card_->load_dram(WAVE_8, data.data(), 1008);
  play(0, WAVE_8, WAVE_8, WAVE_8 + 1002, 0, FC_ONE, LOUD, 0);
  drain();
  const Stereo s = listen(3000);
  double early = 0;
  for (size_t i = 0; i < 990; ++i) early = std::max(early, std::abs(s.left[i]));
  EXPECT_GT(early, 1000);
  for (size_t i = 1000; i < s.left.size(); ++i) ASSERT_EQ(s.left[i], 0) << i;
  EXPECT_EQ(card_->voice(0).control & GUS_VOICE_STOPPED, GUS_VOICE_STOPPED);
  EXPECT_EQ(card_->voice(0).position, static_cast<int32_t>((WAVE_8 + 1002) << 9));
  // A stopped voice stays silent wherever its position is put.
  gus_select_voice(0);
  gus_voice_set_position(WAVE_8 + 500);
  const Stereo later = listen(1000);
  EXPECT_EQ(rms(later.left), 0);
}

// The largest magnitude on either side of what was heard.
double loudest(const Stereo& s) {
  double most = 0;
  for (double v : s.left) most = std::max(most, std::abs(v));
  for (double v : s.right) most = std::max(most, std::abs(v));
  return most;
}

// A voice's peak is the loudest it was heard since the last take, never less and at most the
// interpolation's and the rounding's worth more; after a loud start its quiet tail, after its end
// nothing, and of a voice moved elsewhere only where it plays.
TEST_F(GusCardSound, AVoicesPeakIsTheLoudestItWasHeardSinceTheLastTake) {
  constexpr uint32_t ONE_SHOT = 0x8000;
  std::vector<uint8_t> decay(3008, 0);
  for (int i = 0; i < 3000; ++i) {
    // A loud attack, a quiet tail with a loud burst late in it.
    const double amplitude = i < 500 || (i >= 2200 && i < 2300) ? 120 : 12;
    decay[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(amplitude * std::sin(i * 0.2))));
  }
  const struct {
    const char* what;
    bool sixteen;
    uint16_t fc;
    uint8_t pan;
  } cases[] = {
      {"8-bit at one sample a frame, left", false, FC_ONE, 0},
      {"8-bit between samples, near the centre", false, 0x0333, 7},
      {"16-bit, right", true, 0x0555, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_card(14);
    load_sine8(WAVE_8, 100);
    load_sine16(WAVE_16, 100 * 256);
    card_->load_dram(ONE_SHOT, decay.data(), static_cast<uint32_t>(decay.size()));
    const uint32_t wave = c.sixteen ? WAVE_16 : WAVE_8;
    const uint32_t cycle_end = wave + (c.sixteen ? 2 : 1) * CYCLE;
    play(0, wave, wave, cycle_end, GUS_VOICE_LOOP | (c.sixteen ? GUS_VOICE_16BIT : 0), c.fc, LOUD, c.pan);
    drain();
    card_->take_voice_peak(0);
    for (int take = 0; take < 3; ++take) {
      const double heard = loudest(listen(2205));
      const int32_t peak = card_->take_voice_peak(0);
      EXPECT_GT(heard, 2000);
      EXPECT_GE(peak, heard);
      EXPECT_LE(peak, heard * 1.05 + 2);
    }
    // A voice no longer mixed adds nothing to the next take.
    gus_select_voice(0);
    gus_voice_stop();
    listen(100);
    card_->take_voice_peak(0);
    listen(2205);
    EXPECT_EQ(card_->take_voice_peak(0), 0);

    // A one-shot: the attack is loud, the tail a tenth of it (until its burst), then it ends.
    if (c.sixteen) continue;
    play(0, ONE_SHOT, ONE_SHOT, ONE_SHOT + 3000, 0, FC_ONE, LOUD, c.pan);
    const double attack = loudest(listen(400));
    const int32_t attack_peak = card_->take_voice_peak(0);
    EXPECT_GE(attack_peak, attack);
    listen(200);
    card_->take_voice_peak(0);
    const double tail = loudest(listen(1400));
    const int32_t tail_peak = card_->take_voice_peak(0);
    EXPECT_GE(tail_peak, tail);
    EXPECT_LE(tail_peak, tail * 1.05 + 2);
    EXPECT_LT(tail_peak, attack_peak / 5);
    listen(3000);  // past its end
    card_->take_voice_peak(0);
    listen(2205);
    EXPECT_EQ(card_->take_voice_peak(0), 0);
    // Moved by the driver past the burst: the memory it jumped over is not counted.
    play(0, ONE_SHOT + 1000, ONE_SHOT, ONE_SHOT + 3000, 0, FC_ONE, LOUD, c.pan);
    listen(20);
    gus_select_voice(0);
    gus_voice_set_position(ONE_SHOT + 2400);
    const double moved = loudest(listen(400));
    EXPECT_GT(moved, 0);
    EXPECT_LE(card_->take_voice_peak(0), moved * 1.05 + 2);
  }
}

TEST_F(GusCardSound, RolloverRunsPastTheEnd) {
  run_card(14);
  gus_select_voice(0);
  gus_write_word(GUS_REG_FREQUENCY, FC_ONE);
  gus_voice_set_addresses(WAVE_8, WAVE_8, WAVE_8 + 10, 0);
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_ROLLOVER | GUS_HALT_BITS);
  gus_voice_go(0);
  listen(100);
  EXPECT_EQ(card_->voice(0).control & GUS_HALT_BITS, 0);
  EXPECT_GT(card_->voice(0).position, static_cast<int32_t>((WAVE_8 + 50) << 9));
}

TEST_F(GusCardSound, SilentWhileOutputOffConverterOffOrVoiceInactive) {
  load_sine8(WAVE_8, 100);
  enum Mute { NONE, LINE_OUT_OFF, CONVERTER_OFF, IN_RESET, BEYOND_ACTIVE };
  for (Mute mute : {NONE, LINE_OUT_OFF, CONVERTER_OFF, IN_RESET, BEYOND_ACTIVE}) {
    SCOPED_TRACE(int(mute));
    run_card(14);
    const uint8_t v = mute == BEYOND_ACTIVE ? 20 : 0;
    play(v, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, 0x0333, LOUD, 7);
    if (mute == LINE_OUT_OFF) gus_output_off();
    if (mute == CONVERTER_OFF) gus_write_byte(GUS_REG_RESET, GUS_RESET_RUN);
    const int32_t position = card_->voice(v).position;
    if (mute == IN_RESET) {
      // The reset register only: the voices keep their programming.
      port_out8(0x323, GUS_REG_RESET);
      port_out8(0x325, 0);
    }
    drain();
    const Stereo s = listen(4410);
    const double level = rms(s.left) + rms(s.right);
    if (mute == NONE) {
      EXPECT_GT(level, 1000);
    } else {
      EXPECT_EQ(level, 0);
    }
    if (mute == BEYOND_ACTIVE) {
      EXPECT_EQ(card_->voice(v).position, position);  // not processed at all
    }
    if (mute == LINE_OUT_OFF) {
      EXPECT_NE(card_->voice(v).position, position);  // runs on, unheard
    }
  }
  // Voice 20 sounds once 21 or more voices are active.
  run_card(21);
  play(20, WAVE_8, WAVE_8, WAVE_8 + CYCLE, GUS_VOICE_LOOP, 0x0333, LOUD, 7);
  drain();
  EXPECT_GT(rms(listen(4410).left), 1000);
}

TEST_F(GusCardSound, TheMixClipsInsteadOfWrapping) {
  run_card(14);
  load_words(WAVE_16, std::vector<int16_t>(CYCLE + 1, 32767));
  load_words(WAVE_16 + 0x1000, std::vector<int16_t>(CYCLE + 1, -32768));
  for (uint8_t v = 0; v < 3; ++v) {
    play(v, WAVE_16, WAVE_16, WAVE_16 + 2 * CYCLE, GUS_VOICE_16BIT | GUS_VOICE_LOOP, FC_ONE, 0xFFF, 0);
  }
  for (uint8_t v = 3; v < 6; ++v) {
    play(v, WAVE_16 + 0x1000, WAVE_16 + 0x1000, WAVE_16 + 0x1000 + 2 * CYCLE, GUS_VOICE_16BIT | GUS_VOICE_LOOP,
         FC_ONE, 0xFFF, 15);
  }
  drain();
  const Stereo s = listen(1000);
  for (size_t i = 0; i < s.left.size(); ++i) {
    ASSERT_EQ(s.left[i], 32767) << i;
    ASSERT_EQ(s.right[i], -32768) << i;
  }
  // Headroom: one full-scale voice at full volume stands at half of full scale.
  for (uint8_t v = 1; v < 6; ++v) {
    gus_select_voice(v);
    gus_voice_stop();
  }
  drain();
  EXPECT_NEAR(listen(100).left[50], 32767 * 0.998 / 2, 20);
}

TEST_F(GusCardSound, AWriteIsHeardFromTheFrameItsTickFallsIn) {
  std::vector<int16_t> all = play_steady_left();
  m_.run_until(123457);
  // The pan write reaches the card one port access after the register select.
  const uint64_t write_tick = m_.now() + machine::PORT_ACCESS_TICKS;
  gus_voice_set_pan(15);
  m_.run_until(m_.now() + 1000);
  card_->advance_to(m_.now());
  card_->take_output(all);
  const size_t switch_frame = static_cast<size_t>(write_tick * 44100 / machine::PIT_INPUT_HZ);
  ASSERT_GT(all.size(), 2 * switch_frame + 4);
  EXPECT_GT(all[2 * (switch_frame - 1)], 0);       // left, before
  EXPECT_EQ(all[2 * (switch_frame - 1) + 1], 0);
  EXPECT_EQ(all[2 * switch_frame], 0);             // right, from then on
  EXPECT_GT(all[2 * switch_frame + 1], 0);
}

// A byte written to memory while a voice plays it is heard from the write on: the frames due
// before it, not yet rendered, come from the memory as it was.
TEST_F(GusCardSound, AMemoryWriteIsHeardFromTheFrameItsTickFallsIn) {
  std::vector<int16_t> all = play_steady_left();
  // As an upload does: the high address and the low word's selection first (each brings the card
  // up to then), then only the low word and the byte for each byte.
  gus_write_byte(GUS_REG_DRAM_ADDRESS_HIGH, static_cast<uint8_t>(WAVE_8 >> 16));
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), GUS_REG_DRAM_ADDRESS_LOW);
  m_.run_until(123457);
  const uint64_t first_write = m_.now() + machine::PORT_ACCESS_TICKS;
  for (uint32_t i = 0; i <= CYCLE; ++i) {
    port_out16(gus_port(GUS_DATA_LOW_PORT), static_cast<uint16_t>(WAVE_8 + i));
    port_out8(gus_port(GUS_DRAM_PORT), 0xC0);
  }
  const uint64_t last_write = m_.now();
  m_.run_until(m_.now() + 20000);
  card_->advance_to(m_.now());
  card_->take_output(all);
  const auto frame_of = [](uint64_t tick) { return static_cast<size_t>(tick * 44100 / machine::PIT_INPUT_HZ); };
  ASSERT_GT(all.size(), 2 * (frame_of(last_write) + 200));
  for (size_t f = frame_of(first_write) - 200; f < frame_of(first_write); ++f) ASSERT_GT(all[2 * f], 0) << f;
  for (size_t f = frame_of(last_write) + 2; f < frame_of(last_write) + 200; ++f) ASSERT_LT(all[2 * f], 0) << f;
}

// Reads of a voice's registers see it where mixing would have left it, though the card puts the
// mix off until a write or the output: the driver polls positions and ramps frame after frame.
TEST_F(GusCardSound, ReadsSeeTheVoiceAsItsMixLeavesIt) {
  constexpr uint8_t RAMP_TURNS = GUS_RAMP_LOOP | GUS_RAMP_BIDIRECTIONAL;
  const struct {
    const char* what;
    uint8_t mode;
    uint16_t fc;
    uint32_t end;        // from WAVE_8
    uint8_t ramp_rate;   // 0: no ramp
    uint8_t ramp_mode;
    bool stop_voice;     // only the ramp runs
    bool rollover;
  } cases[] = {
      {"a short loop, crossed every few frames", GUS_VOICE_LOOP | GUS_VOICE_IRQ, 0x0E00, 10, 0, 0, false, false},
      {"a bidirectional loop", GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL, 0x0A00, 9, 0, 0, false, false},
      {"backwards round a loop", GUS_VOICE_LOOP | GUS_VOICE_BACKWARD, 0x0600, 12, 0, 0, false, false},
      {"no loop: it stops on its end", 0, 0x0800, 40, 0, 0, false, false},
      {"a ramp turning at its bounds", GUS_VOICE_LOOP, 0x0400, 30, 0x3F, RAMP_TURNS | GUS_RAMP_IRQ, false, false},
      {"a ramp alone, the voice stopped", GUS_VOICE_LOOP, 0x0400, 30, 0x1F, 0, true, false},
      {"rollover past the end", 0, 0x0C00, 20, 0, 0, false, true},
  };
  std::vector<uint8_t> dc(CYCLE + 1, 0x40);
  card_->load_dram(WAVE_8, dc.data(), static_cast<uint32_t>(dc.size()));
  const auto read_register = [&](uint8_t reg) {
    // Straight to the card: the machine's time stands still, so the mix below lands on the same frame.
    card_->write8(0x323, reg | GUS_REG_READ);
    return card_->read16(0x324);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_card(14);
    gus_select_voice(5);
    gus_write_word(GUS_REG_FREQUENCY, c.fc);
    gus_set_volume(0xA00);
    if (c.rollover) gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_ROLLOVER | GUS_HALT_BITS);
    gus_voice_start(WAVE_8 + (c.mode & GUS_VOICE_BACKWARD ? c.end : 0), WAVE_8, WAVE_8 + c.end, c.mode);
    if (c.ramp_rate) gus_ramp(0xA00, 0xC00, c.ramp_rate, c.ramp_mode);
    if (c.stop_voice) gus_voice_stop();
    drain();
    const machine::Gf1Voice before = card_->voice(5);
    bool moved = false;
    const uint32_t frame_ticks = machine::PIT_INPUT_HZ / 44100;
    for (uint32_t step = 0; step < 300; ++step) {
      // Uneven steps of no frame up to three frames.
      m_.run_until(m_.now() + (step * 7 % 4) * frame_ticks + step % 3);
      const uint16_t high = read_register(GUS_REG_POSITION_HIGH);
      const uint16_t low = read_register(GUS_REG_POSITION_LOW);
      const uint16_t volume = read_register(GUS_REG_VOLUME);
      const uint16_t control = read_register(GUS_REG_VOICE_CONTROL);
      const uint16_t ramp = read_register(GUS_REG_RAMP_CONTROL);
      if (step == 151) {
        // A write in the frame of the reads before it: the reads after it go on from the voice as written.
        card_->write8(0x323, GUS_REG_FREQUENCY);
        card_->write16(0x324, static_cast<uint16_t>(c.fc + 0x0200));
      }
      if (step % 3 != 2) continue;  // the others carry on from the last read
      card_->advance_to(m_.now());
      const machine::Gf1Voice& v = card_->voice(5);
      moved |= v.position != before.position || v.volume != before.volume;
      ASSERT_EQ(high, (v.position >> 16) & 0x1FFF) << "step " << step;
      ASSERT_EQ(low, v.position & 0xFFFF) << "step " << step;
      ASSERT_EQ(volume, (v.volume >> 10) << 4) << "step " << step;
      ASSERT_EQ(control >> 8, v.control | (v.wave_irq_pending ? GUS_VOICE_IRQ_PENDING : 0)) << "step " << step;
      ASSERT_EQ(ramp >> 8, v.ramp_control | (v.ramp_irq_pending ? GUS_RAMP_IRQ_PENDING : 0)) << "step " << step;
    }
    // The voice moved, so the reads above were not of one standing still.
    EXPECT_TRUE(moved);
  }
}

TEST_F(GusCardSound, FramesFollowEmulatedTimeExactly) {
  // Made at tick 0 and stepped in uneven pieces, the card owes exactly rate * seconds frames.
  constexpr uint64_t TEN_SECONDS = 10ull * machine::PIT_INPUT_HZ;
  std::vector<int16_t> out;
  uint64_t tick = 0, frames = 0;
  for (uint64_t step = 1; tick < TEN_SECONDS; step = step * 7 % 10007 + 1) {
    tick = std::min<uint64_t>(tick + step, TEN_SECONDS);
    card_->advance_to(tick);
    out.clear();
    card_->take_output(out);
    frames += out.size() / 2;
  }
  EXPECT_EQ(frames, 441000u);
  // A rate change splits the output: the old rate's frames come first, the new ones with the next call.
  card_->advance_to(2 * TEN_SECONDS);
  gus_reset(17);  // the card has rendered ahead of the machine: this lands at 20 s
  card_->advance_to(3 * TEN_SECONDS);
  out.clear();
  EXPECT_EQ(card_->take_output(out), machine::FrameRate(44100));
  EXPECT_EQ(out.size(), 2u * 441000);
  // 17 voices: 617400 / 17 = 36317.647... Hz, not the 36317 Hz the tables give.
  const machine::FrameRate seventeen(617400, 17);
  EXPECT_EQ(card_->output_rate_hz(), 36317u);
  out.clear();
  EXPECT_EQ(card_->take_output(out), seventeen);
  EXPECT_EQ(out.size(), 2u * (617400 * 10 / 17));
  out.clear();
  EXPECT_EQ(card_->take_output(out), seventeen);
  EXPECT_TRUE(out.empty());
}

TEST_F(GusCardSound, ByteAccessesToTheDataPortsBuildAWord) {
  run_card(14);
  gus_select_voice(2);
  port_out8(0x323, GUS_REG_FREQUENCY);
  port_out8(0x324, 0x34);  // only latched
  EXPECT_EQ(card_->voice(2).frequency, 0x0400);
  port_out8(0x325, 0x12);
  EXPECT_EQ(card_->voice(2).frequency, 0x1234);
  port_out8(0x323, GUS_REG_FREQUENCY | GUS_REG_READ);
  EXPECT_EQ(port_in8(0x324), 0x34);
  EXPECT_EQ(port_in8(0x325), 0x12);
  EXPECT_EQ(port_in16(0x324), 0x1234);
  EXPECT_EQ(gus_read_byte(GUS_REG_ACTIVE_VOICES | GUS_REG_READ), 0xCD);
}

TEST_F(GusCardSound, WaveInterruptIsFlaggedAndReportedOnce) {
  run_card(14);
  play(3, WAVE_8, WAVE_8, WAVE_8 + 10, GUS_VOICE_LOOP | GUS_VOICE_IRQ, FC_ONE, 0, 7);
  listen(100);
  EXPECT_EQ(port_in8(0x226) & GUS_IRQ_STATUS_WAVE, GUS_IRQ_STATUS_WAVE);
  EXPECT_EQ(gus_read_byte(GUS_REG_IRQ_SOURCE), GUS_IRQ_SOURCE_ONE | GUS_IRQ_SOURCE_NO_RAMP | 3);
  gus_select_voice(3);
  gus_voice_stop();
  gus_read_byte(GUS_REG_IRQ_SOURCE);
  EXPECT_EQ(gus_read_byte(GUS_REG_IRQ_SOURCE), 0xE0);
}

}  // namespace
}  // namespace gus_test
