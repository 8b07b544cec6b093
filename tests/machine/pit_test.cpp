#include "machine/pit.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "hw/pc_registers.h"

namespace {

using namespace pc;

class EdgeRecorder : public machine::IrqSink {
 public:
  explicit EdgeRecorder(const machine::Machine& m) : m_(m) {}
  void raise_irq(uint8_t line) override {
    if (line == IRQ_TIMER) ticks.push_back(m_.now());
  }
  std::vector<uint64_t> ticks;

 private:
  const machine::Machine& m_;
};

// A PIT on a bare machine, driven through its ports directly; each access takes one tick.
class PitTest : public ::testing::Test {
 protected:
  PitTest() : edges(m), pit(m, &edges), port61(m, pit) { m.add_timed_device(&pit); }

  void out(uint16_t port, uint8_t value) {
    if (port == SYSTEM_CONTROL_PORT) {
      port61.write8(port, value);
    } else {
      pit.write8(port, value);
    }
    m.elapse(1);
  }
  uint8_t in(uint16_t port) {
    const uint8_t v = port == SYSTEM_CONTROL_PORT ? port61.read8(port) : pit.read8(port);
    m.elapse(1);
    return v;
  }
  // Writes a control word and a two-byte count; returns the tick of the high byte.
  uint64_t program(uint8_t control, uint16_t count) {
    const uint16_t port = PIT_CHANNEL0_PORT + (control >> PIT_CW_CHANNEL_SHIFT);
    out(PIT_CONTROL_PORT, control);
    out(port, static_cast<uint8_t>(count & 0xFF));
    const uint64_t t = m.now();
    out(port, static_cast<uint8_t>(count >> 8));
    return t;
  }
  uint16_t read_count(uint16_t port) {
    const uint8_t low = in(port);
    const uint8_t high = in(port);
    return static_cast<uint16_t>(low | (high << 8));
  }
  uint16_t latch0() {
    out(PIT_CONTROL_PORT, PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LATCH);
    return read_count(PIT_CHANNEL0_PORT);
  }

  machine::Machine m;
  EdgeRecorder edges;
  machine::Pit pit;
  machine::SystemControlPort port61;
};

constexpr uint8_t CH0_MODE0 = PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE0;
constexpr uint8_t CH0_MODE2 = PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE2;
constexpr uint8_t CH0_MODE3 = PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE3;
constexpr uint8_t CH2_MODE0 = PIT_CW_CHANNEL2 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE0;
constexpr uint8_t CH2_MODE2 = PIT_CW_CHANNEL2 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE2;

struct PeriodCase {
  uint8_t control;
  uint16_t written;
  uint32_t ticks;  // the count the chip runs with
  int edges;       // rising edges expected in 5 periods
};

TEST_F(PitTest, OutputEdgesFollowModeAndCount) {
  const PeriodCase cases[] = {
      {CH0_MODE0, 100, 100, 1},      // one-shot: one edge, N + 1 clocks after the write
      {CH0_MODE0, 23863, 23863, 1},
      {CH0_MODE0, 0, 65536, 1},      // 0 means 65536
      {CH0_MODE2, 1000, 1000, 5},    // rate generator: an edge every N
      {CH0_MODE2, 0, 65536, 5},
      {CH0_MODE2, 1, 2, 5},          // 1 is no valid rate; the chip runs as for 2
      {CH0_MODE3, 0, 65536, 5},      // the BIOS square wave
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "control " << int(c.control) << " count " << c.written);
    edges.ticks.clear();
    const uint64_t t = program(c.control, c.written);
    m.run_until(t + 1 + 5ull * c.ticks + c.ticks / 2);
    ASSERT_EQ(edges.ticks.size(), static_cast<size_t>(c.edges));
    for (int k = 0; k < c.edges; ++k) EXPECT_EQ(edges.ticks[k], t + 1 + (k + 1) * uint64_t{c.ticks});
  }
}

TEST_F(PitTest, LatchHoldsTheCountUntilBothBytesAreRead) {
  const uint64_t t = program(CH0_MODE0, 0);
  m.run_until(t + 1 + 1000);
  out(PIT_CONTROL_PORT, PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LATCH);  // counter is 65536 - 1000
  m.run_until(m.now() + 500);
  out(PIT_CONTROL_PORT, PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LATCH);  // ignored: the first is unread
  EXPECT_EQ(read_count(PIT_CHANNEL0_PORT), static_cast<uint16_t>(65536 - 1000));
  // The next latch takes the running count again, 1504 clocks after the load.
  EXPECT_EQ(latch0(), static_cast<uint16_t>(65536 - 1504));
}

TEST_F(PitTest, OneShotCountsOnPastZero) {
  const uint64_t t = program(CH0_MODE0, 10);
  m.run_until(t + 1 + 12);
  EXPECT_EQ(latch0(), 0xFFFE);  // two clocks past terminal count
  EXPECT_EQ(edges.ticks.size(), 1u);
}

TEST_F(PitTest, SingleByteAccessModes) {
  out(PIT_CONTROL_PORT, PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LOW | PIT_CW_MODE2);
  uint64_t t = m.now();
  out(PIT_CHANNEL0_PORT, 0x50);
  m.run_until(t + 1 + 0x50);
  ASSERT_EQ(edges.ticks.size(), 1u);
  EXPECT_EQ(edges.ticks[0], t + 1 + 0x50);

  edges.ticks.clear();
  out(PIT_CONTROL_PORT, PIT_CW_CHANNEL0 | PIT_CW_ACCESS_HIGH | PIT_CW_MODE0);
  t = m.now();
  out(PIT_CHANNEL0_PORT, 0x01);  // MSB only: 256
  m.run_until(t + 1 + 300);
  ASSERT_EQ(edges.ticks.size(), 1u);
  EXPECT_EQ(edges.ticks[0], t + 1 + 256);
}

TEST_F(PitTest, FirstByteOfAModeZeroCountStopsTheCounter) {
  const uint64_t t = program(CH0_MODE0, 1000);
  m.run_until(t + 500);
  out(PIT_CHANNEL0_PORT, 0x00);  // low byte of a new count: counting stops
  m.run_until(t + 3000);
  EXPECT_TRUE(edges.ticks.empty());
  const uint64_t high = m.now();
  out(PIT_CHANNEL0_PORT, 0x08);  // 0800h = 2048
  m.run_until(high + 3000);
  ASSERT_EQ(edges.ticks.size(), 1u);
  EXPECT_EQ(edges.ticks[0], high + 1 + 2048);
}

TEST_F(PitTest, NewRateTakesEffectAtTheNextReload) {
  const uint64_t t = program(CH0_MODE2, 1000);
  m.run_until(t + 1 + 1500);
  out(PIT_CHANNEL0_PORT, 0xF4);  // 500 = 01F4h, without a control word
  out(PIT_CHANNEL0_PORT, 0x01);
  m.run_until(t + 1 + 3100);
  const std::vector<uint64_t> expected = {t + 1 + 1000, t + 1 + 2000, t + 1 + 2500, t + 1 + 3000};
  EXPECT_EQ(edges.ticks, expected);
}

TEST_F(PitTest, ControlWordFreezesTheCounterForReading) {
  // Channel 2 from 65536 in mode 2; writing B0h stops it, the two reads give its value then.
  out(SYSTEM_CONTROL_PORT, SYSTEM_CONTROL_PIT2_GATE);
  const uint64_t t = program(CH2_MODE2, 0);
  m.run_until(t + 1 + 1234);
  out(PIT_CONTROL_PORT, CH2_MODE0);
  m.run_until(m.now() + 5000);
  EXPECT_EQ(static_cast<uint16_t>(0 - read_count(PIT_CHANNEL2_PORT)), 1234);
}

TEST_F(PitTest, Channel2GateAndOutputThroughPort61) {
  out(SYSTEM_CONTROL_PORT, 0);  // gate closed
  const uint64_t t = program(CH2_MODE0, 100);
  m.run_until(t + 500);
  EXPECT_EQ(in(SYSTEM_CONTROL_PORT) & SYSTEM_CONTROL_PIT2_OUT, 0);  // never counted
  EXPECT_EQ(pit.counter(2), 100);
  const uint64_t open = m.now();
  out(SYSTEM_CONTROL_PORT, SYSTEM_CONTROL_PIT2_GATE);
  m.run_until(open + 1 + 50);
  EXPECT_EQ(pit.counter(2), 50);
  out(SYSTEM_CONTROL_PORT, 0);  // closing the gate holds the count
  m.run_until(m.now() + 1000);
  EXPECT_EQ(pit.counter(2), 50);
  EXPECT_EQ(in(SYSTEM_CONTROL_PORT) & SYSTEM_CONTROL_PIT2_OUT, 0);
  out(SYSTEM_CONTROL_PORT, SYSTEM_CONTROL_PIT2_GATE);
  m.run_until(m.now() + 100);
  EXPECT_NE(in(SYSTEM_CONTROL_PORT) & SYSTEM_CONTROL_PIT2_OUT, 0);  // terminal count reached
  EXPECT_TRUE(edges.ticks.empty());  // channel 2 raises no interrupt
}

TEST_F(PitTest, ReadBackStatus) {
  out(PIT_CONTROL_PORT, CH0_MODE0);
  out(PIT_CONTROL_PORT, PIT_CW_READ_BACK | PIT_READ_BACK_NO_COUNT | PIT_READ_BACK_CHANNEL0);
  EXPECT_EQ(in(PIT_CHANNEL0_PORT), PIT_STATUS_NULL_COUNT | CH0_MODE0);  // OUT low, no count yet
  const uint64_t t = program(CH0_MODE0, 10);
  m.run_until(t + 1 + 10);
  out(PIT_CONTROL_PORT, PIT_CW_READ_BACK | PIT_READ_BACK_CHANNEL0);  // status and count
  EXPECT_EQ(in(PIT_CHANNEL0_PORT), PIT_STATUS_OUT | CH0_MODE0);
  EXPECT_EQ(read_count(PIT_CHANNEL0_PORT), 0);  // latched at terminal count
}

}  // namespace
