#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "machine/pc.h"
#include "hw/pc_registers.h"
#include "timer/timer.h"

namespace {

using machine::PortAccess;
using machine::PortEvent;

constexpr uint8_t SYNC = pc::VGA_STATUS_VERTICAL_RETRACE;

// First tick of a line of the first frame.
uint64_t line_start(uint64_t line) {
  return (line * machine::PIT_INPUT_HZ + machine::VGA_LINE_RATE_HZ - 1) / machine::VGA_LINE_RATE_HZ;
}

// A display on a bare machine: no timer interrupts to disturb the polling.
struct BareDisplay {
  BareDisplay() : vga(m), scope(m) { m.bus().attach(&vga, pc::VGA_INPUT_STATUS_PORT, 1); }
  machine::Machine m;
  machine::Vga vga;
  machine::MachineScope scope;
};

TEST(Retrace, CountToRetraceSeesTwoChangesPerVisibleLineLeft) {
  const struct {
    uint64_t line;
    uint16_t changes;
  } cases[] = {
      {0, 800}, {200, 400}, {399, 2},
      {405, 1},  // vertical blank: only the retrace bit still changes
      {412, 0},  // the retrace has begun
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    BareDisplay d;
    d.m.run_until(line_start(c.line) + 1);
    EXPECT_EQ(count_to_retrace(), c.changes);
    EXPECT_NE(d.vga.status_at(d.m.now()) & SYNC, 0);
  }
}

TEST(Retrace, WaitRetraceReturnsAtTheStartOfTheNextRetrace) {
  for (uint64_t line : {uint64_t{10}, uint64_t{413}}) {
    SCOPED_TRACE(line);
    BareDisplay d;
    d.m.run_until(line_start(line));
    wait_retrace();
    const uint64_t frame_start = line < 412 ? 0 : 1;
    const uint64_t retrace =
        ((frame_start * machine::VGA_LINES_PER_FRAME + 412) * machine::PIT_INPUT_HZ + machine::VGA_LINE_RATE_HZ - 1) /
        machine::VGA_LINE_RATE_HZ;
    EXPECT_GE(d.m.now(), retrace);
    EXPECT_LE(d.m.now(), retrace + 2);  // one read of 3DAh costs one tick
  }
}

TEST(Retrace, MeasureFrameTicksTimesOneFrameWithChannel2) {
  machine::Pc pc;
  pc.machine().bus().start_recording();
  const uint16_t ticks = measure_frame_ticks();
  pc.machine().bus().stop_recording();
  // 17024.25 ticks a frame, less the few accesses between seeing the retrace and loading the count.
  EXPECT_GE(ticks, 17015);
  EXPECT_LE(ticks, 17025);
  EXPECT_TRUE(pc.machine().interrupts_enabled());
  EXPECT_NE(port_in8(pc::SYSTEM_CONTROL_PORT) & pc::SYSTEM_CONTROL_PIT2_GATE, 0);  // the gate stays open

  std::vector<PortEvent> pit;  // the PIT and port 61h accesses, in order
  for (const PortEvent& e : pc.machine().bus().traffic()) {
    if (e.port != pc::VGA_INPUT_STATUS_PORT) pit.push_back(e);
  }
  ASSERT_EQ(pit.size(), 8u);
  EXPECT_EQ(pit[0].access, PortAccess::Read8);
  EXPECT_EQ(pit[0].port, pc::SYSTEM_CONTROL_PORT);
  EXPECT_EQ(pit[1], (PortEvent{PortAccess::Write8, pc::SYSTEM_CONTROL_PORT, uint16_t(pit[0].value | 1)}));
  EXPECT_EQ(pit[2], (PortEvent{PortAccess::Write8, pc::PIT_CONTROL_PORT, 0xB4}));
  EXPECT_EQ(pit[3], (PortEvent{PortAccess::Write8, pc::PIT_CHANNEL2_PORT, 0x00}));
  EXPECT_EQ(pit[4], (PortEvent{PortAccess::Write8, pc::PIT_CHANNEL2_PORT, 0x00}));
  EXPECT_EQ(pit[5], (PortEvent{PortAccess::Write8, pc::PIT_CONTROL_PORT, 0xB0}));
  EXPECT_EQ(pit[6].port, pc::PIT_CHANNEL2_PORT);
  EXPECT_EQ(pit[7].port, pc::PIT_CHANNEL2_PORT);
}

// A display status register that answers each read with the next value of a script.
class ScriptedStatus : public machine::PortDevice {
 public:
  explicit ScriptedStatus(std::vector<uint8_t> script) : script_(std::move(script)) {}
  uint8_t read8(uint16_t) override { return reads_ < script_.size() ? script_[reads_++] : SYNC; }
  void write8(uint16_t, uint8_t) override {}
  size_t reads() const { return reads_; }

 private:
  std::vector<uint8_t> script_;
  size_t reads_ = 0;
};

TEST(Retrace, CountToRetraceTestsTheRetraceThenNotesTheStatusAfreshForEachChange) {
  constexpr uint8_t BLANK = pc::VGA_STATUS_DISPLAY_DISABLED;
  machine::Machine m;
  machine::MachineScope scope(m);
  ScriptedStatus status({
      0, 0, 0, BLANK,      // no retrace; noted 0; a change to blank
      BLANK, BLANK, 0,     // no retrace; noted blank; a change back
      SYNC,                // the retrace has begun
  });
  m.bus().attach(&status, pc::VGA_INPUT_STATUS_PORT, 1);
  EXPECT_EQ(count_to_retrace(), 2);
  EXPECT_EQ(status.reads(), 8u);
}

// A display status register stuck at one value.
class StuckStatus : public machine::PortDevice {
 public:
  explicit StuckStatus(uint8_t v) : v_(v) {}
  uint8_t read8(uint16_t) override { return v_; }
  void write8(uint16_t, uint8_t) override {}

 private:
  uint8_t v_;
};

TEST(Retrace, WaitsOnADeadDisplayAreBounded) {
  // 0xFF is what a port without a display reads; 0x00 a status that never shows a retrace.
  for (uint8_t stuck : {uint8_t{0xFF}, uint8_t{0x00}}) {
    SCOPED_TRACE(int(stuck));
    machine::Pc pc;
    StuckStatus dead(stuck);
    pc.machine().bus().attach(&dead, pc::VGA_INPUT_STATUS_PORT, 1);
    uint64_t t = pc.machine().now();
    EXPECT_EQ(measure_frame_ticks(), FALLBACK_FRAME_TICKS);
    EXPECT_LE(pc.machine().now() - t, 2 * uint64_t{RETRACE_WAIT_READS} + 16);
    t = pc.machine().now();
    wait_retrace();
    EXPECT_LE(pc.machine().now() - t, 2 * uint64_t{RETRACE_WAIT_READS} + 16);
    t = pc.machine().now();
    EXPECT_EQ(count_to_retrace(), 0);
    EXPECT_LE(pc.machine().now() - t, uint64_t{RETRACE_WAIT_READS} + 16);
  }
}

// ---- The retrace lock inside the timer interrupt ----

struct RetraceLog {
  std::vector<uint64_t> pre;
  std::vector<uint64_t> at;
  std::vector<int32_t> period;
  int slot_calls = 0;
};
RetraceLog rlog;

void pre_probe() { rlog.pre.push_back(machine::Machine::current().now()); }
void retrace_probe() {
  const machine::Machine& m = machine::Machine::current();
  rlog.at.push_back(m.now());
  rlog.period.push_back(timer_state().retrace_period);
}
void slot_count() { ++rlog.slot_calls; }

class RetraceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rlog = RetraceLog{};
  }
  void TearDown() override {
    timer_remove();
  }
  void start(uint8_t mode) {
    timer_install();
    timer_set_mode(mode);
    retrace_set_pre_callback(pre_probe);
    retrace_set_callback(retrace_probe);
    const int16_t s = timer_slot_alloc();
    timer_slot_set_callback(s, slot_count);
    timer_slot_set_bpm(s, 125);
    timer_slot_enable(s);
  }
  machine::Pc pc;
};

TEST_F(RetraceLockTest, LocksOntoTheStartOfEachFrame) {
  start(TIMER_MODE_RETRACE | TIMER_MODE_BIOS_CLOCK);
  const uint32_t bios_before = machine::bios_data().tick_count;
  const uint64_t seconds = 4;
  pc.machine().run_until(pc.machine().now() + seconds * TIMER_PIT_HZ);

  ASSERT_EQ(rlog.pre.size(), rlog.at.size());
  ASSERT_GT(rlog.at.size(), 200u);
  for (size_t i = 0; i < rlog.at.size(); ++i) {
    EXPECT_LT(rlog.pre[i], rlog.at[i]);
    // Called as the retrace begins: the read just before the call saw it, the one before not.
    EXPECT_NE(pc.vga().status_at(rlog.at[i] - 1) & SYNC, 0) << i;
    EXPECT_EQ(pc.vga().status_at(rlog.at[i] - 3) & SYNC, 0) << i;
  }
  // Once per frame after it has settled: the last second has 70 calls, a frame apart.
  const size_t last_second = rlog.at.size() - 70;
  for (size_t i = last_second + 1; i < rlog.at.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(rlog.at[i] - rlog.at[i - 1]), 17024.25, 2) << i;
  }
  int32_t lo = rlog.period[last_second], hi = lo;
  for (size_t i = last_second; i < rlog.period.size(); ++i) {
    lo = std::min(lo, rlog.period[i]);
    hi = std::max(hi, rlog.period[i]);
  }
  EXPECT_LE(hi - lo, 3 * RETRACE_CORRECTION);  // hovering around the 5-change point
  EXPECT_NEAR(static_cast<double>(rlog.slot_calls) / seconds, 50, 1);
  // The clock is not charged for the waits, so it runs a little slow; it runs.
  EXPECT_GT(machine::bios_data().tick_count - bios_before, 17u * seconds);
}

TEST_F(RetraceLockTest, PeriodStopsShrinkingWithoutADisplay) {
  pc.machine().bus().detach(&pc.vga());
  start(TIMER_MODE_RETRACE | TIMER_MODE_BIOS_CLOCK);
  EXPECT_EQ(timer_state().retrace_period, FALLBACK_FRAME_TICKS - RETRACE_LEAD);
  const uint32_t bios_before = machine::bios_data().tick_count;
  const uint64_t seconds = 30;
  pc.machine().run_until(pc.machine().now() + seconds * TIMER_PIT_HZ);
  // No display: every wait sees 0 changes, so the period shrinks to its floor and stays.
  EXPECT_LT(timer_state().retrace_period, RETRACE_MIN_PERIOD + RETRACE_CORRECTION);
  ASSERT_FALSE(rlog.period.empty());
  EXPECT_GE(*std::min_element(rlog.period.begin(), rlog.period.end()), RETRACE_MIN_PERIOD);
  EXPECT_NEAR(static_cast<double>(rlog.slot_calls) / seconds, 50, 1);
  EXPECT_NEAR(static_cast<double>(machine::bios_data().tick_count - bios_before) / seconds, 18.2, 0.5);
}

}  // namespace
