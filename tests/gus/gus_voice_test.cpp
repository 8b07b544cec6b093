/*
 * Checks the driver's volume, rate and frame time tables, then drives its voice and ramp calls
 * against an emulated card. A test calls run_voices first where the card has to be running, since
 * playback rate and frame time follow from the voice count, and voice calls act on the voice last
 * selected. Results are checked in two ways: from the card's own view of voice 0, or from the
 * recorded port traffic, which also fixes the order of register accesses. State carries over from
 * one call to the next inside a test, so the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <bit>

#include "gus/gus_config.h"
#include "gus/gus_io.h"
#include "gus/gus_voice.h"
#include "gus_fixture.h"

namespace gus_test {
namespace {

class GusVoice : public GusFixture {
 protected:
  void SetUp() override {
    GusFixture::SetUp();
    // The default base 0x220 is also the one Trace adds to its offsets, so the expected traffic
    // matches only while the two agree.
    fit_card();
  }
  // The card and the driver both running that many voices, voice 0 selected.
  void run_voices(uint8_t n) {
    gus_reset(n);
    gus_select_voice(0);
  }
};

TEST(GusTables, VolumeTableFollowsItsRule) {
  // Starts at 1 because entry 0 has no leading bit: bit_width(0) is 0 and k would wrap. The rows
  // below cover entry 0.
  for (uint32_t v = 1; v < GUS_VOLUME_TABLE_SIZE; ++v) {
    // Exponent from the bit width, mantissa as the bits after the leading one, scaled to 8 bits.
    const uint32_t k = static_cast<uint32_t>(std::bit_width(v)) - 1;
    const uint32_t m = k >= 8 ? (v >> (k - 8)) & 0xFF : (v << (8 - k)) & 0xFF;
    // For v = 384, k is 8 and m is 128, giving 15 * 256 + 128 = 0xF80. Powers of two from 2 up
    // have m = 0 and sit one lower: 4 gives 9 * 256 - 1 = 0x8FF, while 1 stays at 0x700.
    const uint32_t want = (7 + k) * 256 + m - ((m == 0 && v >= 2) ? 1 : 0);
    ASSERT_EQ(GUS_VOLUME_TABLE[v], want) << v;
    EXPECT_GT(GUS_VOLUME_TABLE[v], GUS_VOLUME_TABLE[v - 1]) << v;
  }
  const struct {
    uint16_t v, entry;
  } rows[] = {{0, 0x000},   {1, 0x700},   {2, 0x7FF},   {3, 0x880},   {4, 0x8FF},
              {5, 0x940},   {6, 0x980},   {8, 0x9FF},   {16, 0xAFF},  {64, 0xCFF},
              {96, 0xD80},  {128, 0xDFF}, {256, 0xEFF}, {384, 0xF80}, {448, 0xFC0}, {511, 0xFFF}};
  for (const auto& r : rows) EXPECT_EQ(GUS_VOLUME_TABLE[r.v], r.entry) << r.v;
}

// The rates are 44100 * 14 / n cut to whole hertz: 617400 / 16 = 38587.5 is stored as 38587. Frame
// times are microseconds per frame, rounded to nearest: 1000000 / 38587 = 25.9 becomes 26.
TEST(GusTables, PlaybackRateAndFrameTime) {
  const uint16_t rate[] = {44100, 41160, 38587, 36317, 34300, 32494, 30870, 29400, 28063, 26843,
                           25725, 24696, 23746, 22866, 22050, 21289, 20580, 19916, 19293};
  const uint16_t frame_us[] = {23, 24, 26, 28, 29, 31, 32, 34, 36, 37, 39, 40, 42, 44, 45, 47, 49, 50, 52};
  for (uint8_t n = 14; n <= 32; ++n) {
    EXPECT_EQ(GUS_PLAYBACK_RATE[n], rate[n - 14]) << int(n);
    EXPECT_EQ(GUS_FRAME_TIME[n], frame_us[n - 14]) << int(n);
  }
}

// The expected values are hz * 512 / rate rounded to nearest, then doubled. With 14 voices 8363 Hz
// gives 97.09, so 97 * 2 = 0xC2; with 32 voices it gives 221.9, so 222 * 2 = 0x1BC.
TEST_F(GusVoice, FrequencyControlRoundsToTheOutputRate) {
  const struct {
    uint8_t voices;
    uint32_t hz;
    uint16_t fc;
  } cases[] = {{14, 44100, 0x0400}, {14, 22050, 0x0200}, {14, 8363, 0x00C2}, {14, 10000, 0x00E8},
               {32, 8363, 0x01BC},  {32, 10000, 0x0212}, {14, 0, 0x0000},     {14, 2822300, 0xFFFE},
               // 32768 steps: only the low 16 bits of fc * 2 reach the register.
               {14, 2822400, 0x0000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hz);
    run_voices(c.voices);
    gus_voice_set_frequency(c.hz);
    EXPECT_EQ(card_->voice(0).frequency, c.fc);
  }
}

// The low six bits of a rate are the increment, the top two its range, with slower steps for
// higher ranges: 0x4B is increment 11 in range 1. The capped cases must stop at 63, or the
// increment would spill into the range bits.
TEST_F(GusVoice, RampRateByDistanceAndTime) {
  const struct {
    uint8_t voices;
    uint16_t from, to;
    uint32_t ms;
    uint8_t rate;
  } cases[] = {
      {14, 0, 0xFFF, 10, 0x11},    {14, 0, 0xFFF, 100, 0x4B},  {14, 0, 0xFFF, 1000, 0x89},
      {14, 0, 0xFFF, 10000, 0xC1}, {32, 0xFFF, 0, 1000, 0x42},
      {14, 0x800, 0x800, 100, 0x3F},  // no distance: the fastest ramp
      {14, 0, 0xFFF, 1, 0x3F},        // q = 0: the fastest ramp
      {32, 0, 1000, 1, 0x3F},         // q = 1 gives increment 78, capped at 63
      {27, 0, 1000, 1, 0x3F},         // 66, capped
      {26, 0, 1000, 1, 0x3F},         // exactly 63
      {14, 0, 1000, 1, 0x22},         // 34 fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " in " << c.ms);
    // The calculation takes the voice count from the driver's state, so the card needs no reset
    // here.
    gus_state().gus_active_voices = c.voices;
    EXPECT_EQ(gus_ramp_rate(c.from, c.to, c.ms), c.rate);
  }
}

TEST_F(GusVoice, RampTraffic) {
  run_voices(14);
  const auto down = traffic_of([] { gus_ramp(0xC00, 0, 63, 0); });
  // The volume goes out shifted left by 4, while start and end are 8-bit bounds. The 0x8D write
  // only selects the register for reading; writes_only drops the read itself and the delay between
  // the two control writes.
  const auto ramp_writes = [](uint8_t start, uint8_t end, uint16_t volume, uint8_t control) {
    Trace t;
    t.out8(0x103, 0x06).out8(0x105, 63).out8(0x103, 0x07).out8(0x105, start).out8(0x103, 0x08).out8(0x105, end);
    t.out8(0x103, 0x09).out16(0x104, volume);
    t.out8(0x103, 0x8D);
    t.out8(0x103, 0x0D).out8(0x105, control);
    t.out8(0x103, 0x0D).out8(0x105, control);
    return t.events;
  };
  // A downward ramp still has its lower bound in start: 0 is raised to 4, and 0xC00 becomes 0xC0
  // in end. The current volume is written as 0xC000.
  EXPECT_EQ(writes_only(down), ramp_writes(4, 0xC0, 0xC000, 0x40));
  EXPECT_EQ(card_->voice(0).ramp_control, 0x40);
  // With the rollover bit standing, it stays in the new ramp mode.
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_ROLLOVER | GUS_HALT_BITS);
  const auto up = traffic_of([] { gus_ramp(0x20, 0xFFF, 63, 0); });
  // The bounds are limited to 4 and 252: 0x20 would give 2 and 0xFFF would give 255. The volume
  // itself is not limited and goes out as 0x0200.
  EXPECT_EQ(writes_only(up), ramp_writes(4, 252, 0x0200, 0x04));
  EXPECT_TRUE(traffic_of([] { gus_ramp(0x800, 0x800, 1, 0); }).empty());
  // The ramp mode keeps only bits 3 to 6.
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_HALT_BITS);
  gus_ramp(0x100, 0x200, 1, 0xFF);
  EXPECT_EQ(card_->voice(0).ramp_control, 0x78);
}

// The lower address always goes to the start register, so 300 and 200 change places and the
// backward bit 0x40 joins the loop bit 0x08 in the returned mode.
TEST_F(GusVoice, LoopStartAboveEndPlaysBackwards) {
  run_voices(14);
  EXPECT_EQ(gus_voice_set_addresses(100, 300, 200, GUS_VOICE_LOOP), 0x48);
  const machine::Gf1Voice& v = card_->voice(0);
  EXPECT_EQ(v.position, 100 << 9);
  EXPECT_EQ(v.start, 200 << 9);
  EXPECT_EQ(v.end, 300 << 9);
  // The halt bits passed in must be stripped, otherwise the voice would not run.
  gus_voice_go(0x48 | GUS_HALT_BITS);
  EXPECT_EQ(v.control, 0x48);
}

// Register access as the driver makes it, for the expected traffic of the voice operations.
struct VoiceTrace : Trace {
  // These return VoiceTrace because the base builders return Trace, on which twice could not be
  // chained. The 0 given for a read is a filler that expect_same_traffic ignores.
  VoiceTrace& read8(uint8_t reg) {
    out8(0x103, reg).in8(0x105, 0);
    return *this;
  }
  VoiceTrace& read16(uint8_t reg) {
    out8(0x103, reg).in16(0x104, 0);
    return *this;
  }
  VoiceTrace& write8(uint8_t reg, uint8_t v) {
    out8(0x103, reg).out8(0x105, v);
    return *this;
  }
  VoiceTrace& write16(uint8_t reg, uint16_t v) {
    out8(0x103, reg).out16(0x104, v);
    return *this;
  }
  // A control change: the value, a delay, the value again.
  VoiceTrace& twice(uint8_t reg, uint8_t v) {
    write8(reg, v);
    for (int i = 0; i < 7; ++i) in8(0x107, 0);
    return write8(reg, v);
  }
};

TEST_F(GusVoice, VoiceOperationTraffic) {
  run_voices(14);
  // The converter off freezes the voice, so every control byte read back is the one written last.
  gus_write_byte(GUS_REG_RESET, GUS_RESET_RUN);
  // Leaves a rollover bit for the first case to clear, which is why it expects 0x03 and not 0x07.
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_ROLLOVER | GUS_HALT_BITS);
  // The cases run in order on one voice, each starting from the control byte the last one left:
  // 0x48, 0x78, 0x5B, 0x58, and finally 0x08. Set mode takes only bits 0x38 from 0x7C and keeps
  // the voice's own 0x40, hence 0x78. Reordering or removing a case changes what later ones must
  // expect, including the position read back. Addresses split at bit 7: 0x1234 is 0x24 high and
  // 0x34 low.
  const struct {
    const char* name;
    void (*op)();
    VoiceTrace want;
  } cases[] = {
      {"start, loop start above the end",
       [] { gus_voice_start(100, 300, 200, GUS_VOICE_LOOP); },
       VoiceTrace{}
           .read8(0x8D).twice(0x0D, 0x03)                  // rollover cleared
           .write16(0x0B, 100 << 9).write16(0x0A, 0)       // position 100: low, then high
           .write16(0x02, 1).write16(0x03, 72 << 9)        // loop start 200 = 1 << 7 | 72
           .write16(0x04, 2).write16(0x05, 44 << 9)        // end 300 = 2 << 7 | 44
           .twice(0x00, 0x48)},                            // runs backwards
      {"set mode: loop, bidirectional and interrupt from the mode",
       [] { gus_voice_set_mode(0x7C); },
       VoiceTrace{}.read8(0x8D).twice(0x0D, 0x03).read8(0x80).twice(0x00, 0x78)},
      {"stop: interrupt off, both halt bits",
       [] { gus_voice_stop(); },
       VoiceTrace{}.read8(0x8D).twice(0x0D, 0x03).read8(0x80).twice(0x00, 0x5B)},
      {"set end: low, then high; runs on",
       [] { gus_voice_set_end(0x1234); },
       VoiceTrace{}.read8(0x80).write16(0x05, 0x34 << 9).write16(0x04, 0x24).twice(0x00, 0x58)},
      {"set position: high, then low",
       [] { gus_voice_set_position(0x2345); },
       VoiceTrace{}.read8(0x80).write16(0x0A, 0x46).write16(0x0B, 0x45 << 9)},
      {"position", [] { EXPECT_EQ(gus_voice_position(), 0x2345u); },
       VoiceTrace{}.read16(0x8A).read16(0x8B).read8(0x80)},
      {"set loop: both addresses high, then low, then the mode; forwards without bidirectional",
       [] { gus_voice_set_loop(0x1000, 0x2081, GUS_VOICE_LOOP); },
       VoiceTrace{}
           .read8(0x80)
           .write16(0x02, 0x20).write16(0x03, 0)
           .write16(0x04, 0x41).write16(0x05, 1 << 9)
           .read8(0x8D).twice(0x0D, 0x03)
           .twice(0x00, 0x08)},  // set end left it 0x58: backward and bidirectional cleared
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_traffic(traffic_of(c.op), c.want.events);
  }
}

// A 16-bit voice counts in words inside its 256 KB bank: the bank bits stay and the offset below
// them is halved. So 0x40102 becomes 0x40081, not 0x20081, and reading the position doubles the
// offset again.
TEST_F(GusVoice, SixteenBitAddressesAreTranslated) {
  run_voices(14);
  gus_write_word(GUS_REG_FREQUENCY, 0);  // the voice stands still while it runs
  gus_voice_start(0x40002, 0x40002, 0x40102, GUS_VOICE_16BIT);
  const machine::Gf1Voice& v = card_->voice(0);
  EXPECT_EQ(v.position, 0x40001 << 9);
  EXPECT_EQ(v.end, 0x40081 << 9);
  EXPECT_EQ(gus_voice_stopped(), 0);
  gus_voice_stop();
  EXPECT_EQ(gus_voice_stopped(), 3);
  EXPECT_EQ(gus_voice_position(), 0x40002u);
  // No mode is passed here: the driver finds the width in the control byte it reads back from the
  // voice.
  gus_voice_set_position(0x40010);
  EXPECT_EQ(v.position, 0x40008 << 9);
  EXPECT_EQ(gus_voice_position(), 0x40010u);
}

TEST_F(GusVoice, StopClearsTheInterruptAndRolloverBits) {
  run_voices(14);
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_ROLLOVER);
  gus_voice_start(1000, 1000, 2000, GUS_VOICE_IRQ | GUS_VOICE_LOOP);
  // Set again because gus_voice_start has cleared it; otherwise the stop would have nothing to
  // clear.
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_ROLLOVER);
  gus_voice_stop();
  EXPECT_EQ(card_->voice(0).control, GUS_VOICE_LOOP | GUS_HALT_BITS);
  EXPECT_EQ(card_->voice(0).ramp_control, 0);
}

TEST_F(GusVoice, SetEndRunsTheVoiceOnAndSetModeKeepsTheOtherBits) {
  run_voices(14);
  gus_voice_start(1000, 1000, 1002, GUS_VOICE_16BIT);
  gus_voice_stop();
  gus_voice_set_end(0x40100);
  const machine::Gf1Voice& v = card_->voice(0);
  EXPECT_EQ(v.end, 0x40080 << 9);
  // Setting the end drops both halt bits left by the stop but keeps the data width.
  EXPECT_EQ(v.control, GUS_VOICE_16BIT);
  // The backward bit is not taken from the mode, so it must be missing from the result.
  gus_voice_set_mode(GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL | GUS_VOICE_BACKWARD);
  EXPECT_EQ(v.control, GUS_VOICE_16BIT | GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL);
}

TEST_F(GusVoice, VolumeAndTableVolumes) {
  run_voices(14);
  gus_set_volume(0xABC);
  EXPECT_EQ(gus_get_volume(), 0xABC);
  gus_set_table_volume(384);
  EXPECT_EQ(gus_get_volume(), 0xF80);
  gus_set_table_volume(5000);  // beyond the table: its top entry
  EXPECT_EQ(gus_get_volume(), 0xFFF);
  gus_ramp_table(64, 64, 100, 0);
  EXPECT_EQ(card_->voice(0).ramp_control, GUS_HALT_BITS);  // equal volumes: nothing written
  gus_ramp_stop();
  gus_ramp_table(0, 384, 1000, 0);
  EXPECT_EQ(card_->voice(0).ramp_rate, gus_ramp_rate(0, 0xF80, 1000));
  EXPECT_EQ(card_->voice(0).ramp_end, 0xF8);
  EXPECT_EQ(gus_ramp_stopped(), 0);
  // Halted before the volume is set, since a running ramp would go on moving the volume that the
  // next ramp starts from.
  gus_ramp_stop();
  gus_set_volume(0xA00);
  // Only the target is passed; the start is the current volume 0xA00. As the ramp goes down, 0xA0
  // lands in the end register and the target's 0x50 in the start register.
  gus_ramp_to(0x500, 7, 0);
  EXPECT_EQ(card_->voice(0).ramp_end, 0xA0);
  EXPECT_EQ(card_->voice(0).ramp_start, 0x50);
  EXPECT_EQ(card_->voice(0).ramp_control & GUS_RAMP_DOWNWARDS, GUS_RAMP_DOWNWARDS);
}

}  // namespace
}  // namespace gus_test
