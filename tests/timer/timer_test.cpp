#include "timer/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/pc.h"
#include "hw/pc_registers.h"
#include "base/services.h"

namespace {

using machine::PortAccess;
using machine::PortEvent;

// What happened at each timer interrupt, seen from outside the service.
struct Call {
  int source;          // slot number, or BIOS
  int interrupt;       // index of the interrupt it came from
  int depth;           // interrupt nesting depth at the call
  uint64_t tick;       // emulated time of the call
};
constexpr int BIOS = -1;

struct Log {
  std::vector<int32_t> charged;  // timer_interval at entry of each interrupt
  std::vector<uint64_t> entered; // emulated tick of each interrupt
  std::vector<Call> calls;
  int current = -1;
};
Log events;

void record(int source) {
  const machine::Machine& m = machine::Machine::current();
  events.calls.push_back({source, events.current, m.interrupt_depth(), m.now()});
}

// Vector 8 stand-in that logs every interrupt and runs the service's handler.
void probe_interrupt() {
  const int saved = events.current;
  events.current = static_cast<int>(events.charged.size());
  events.charged.push_back(timer_state().timer_interval);
  events.entered.push_back(machine::Machine::current().now());
  timer_interrupt();
  events.current = saved;
}

// The BIOS handler as the service finds it, logged.
void probe_bios() {
  record(BIOS);
  machine::bios_timer_handler();
}

template <int N>
void slot_probe() {
  record(N);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events = Log{};
    pc.machine().set_vector(8, probe_bios);
    timer_install();
    pc.machine().set_vector(8, probe_interrupt);
  }
  void TearDown() override {
    timer_remove();
  }

  void run_for(uint64_t ticks) { pc.machine().run_until(pc.machine().now() + ticks); }

  int16_t slot_with(TimerCallback cb, int32_t period) {
    const int16_t s = timer_slot_alloc();
    timer_slot_set_callback(s, cb);
    timer_slot_set_period(s, period);
    return s;
  }

  std::vector<Call> calls_of(int source) const {
    std::vector<Call> r;
    for (const Call& c : events.calls) {
      if (c.source == source) r.push_back(c);
    }
    return r;
  }

  // The service's own time: the sum of the intervals charged up to each interrupt.
  std::vector<int64_t> service_time() const {
    std::vector<int64_t> t;
    int64_t sum = 0;
    for (int32_t c : events.charged) t.push_back(sum += c);
    return t;
  }

  machine::Pc pc;
};

TEST_F(TimerTest, BiosClockAloneRunsEvery65536Ticks) {
  run_for(20 * 65536 + 1000);
  ASSERT_GE(events.charged.size(), 19u);
  for (size_t i = 0; i < events.charged.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events.charged[i], 65536);
    ASSERT_LT(i, events.calls.size());
    EXPECT_EQ(events.calls[i].source, BIOS);  // every interrupt chained
    EXPECT_EQ(events.calls[i].interrupt, static_cast<int>(i));
  }
  EXPECT_EQ(events.calls.size(), events.charged.size());
}

TEST_F(TimerTest, PlaybackStartOverrunIsCarriedIntoTheNextInterval) {
  const int16_t s = slot_with(slot_probe<0>, 0);
  timer_slot_set_bpm(s, 125);
  EXPECT_EQ(timer_state().slots[s].countdown, 23863);
  pc.machine().bus().start_recording();
  timer_slot_enable(s);
  run_for(65536 + 47726 + 23863 + 1000);

  ASSERT_GE(events.charged.size(), 3u);
  EXPECT_EQ(events.charged[0], 65536);
  EXPECT_EQ(events.charged[1], -17810);  // 23863 - 65536 + 23863
  EXPECT_EQ(events.charged[2], 23863);
  // First interrupt: the clock (chained before any callback), then the slot;
  // second: the slot again, 47726 ticks later.
  ASSERT_GE(events.calls.size(), 3u);
  EXPECT_EQ(events.calls[0].source, BIOS);
  EXPECT_EQ(events.calls[0].interrupt, 0);
  EXPECT_EQ(events.calls[1].source, 0);
  EXPECT_EQ(events.calls[1].interrupt, 0);
  EXPECT_EQ(events.calls[2].source, 0);
  EXPECT_EQ(events.calls[2].interrupt, 1);
  EXPECT_NEAR(static_cast<double>(events.entered[1] - events.entered[0]), 47726, 8);
  EXPECT_EQ(timer_state().clock_countdown, 83346 - 23863);
  EXPECT_EQ(timer_state().slots[s].countdown, 23863);

  // Channel 0 got 47726 = low 16 bits of -17810, then 23863.
  std::vector<uint16_t> counts;
  const auto& traffic = pc.machine().bus().traffic();
  for (size_t i = 0; i + 2 < traffic.size(); ++i) {
    if (traffic[i] == PortEvent{PortAccess::Write8, pc::PIT_CONTROL_PORT, 0x30} &&
        traffic[i + 1].port == pc::PIT_CHANNEL0_PORT && traffic[i + 2].port == pc::PIT_CHANNEL0_PORT) {
      counts.push_back(static_cast<uint16_t>(traffic[i + 1].value | (traffic[i + 2].value << 8)));
    }
  }
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts[0], 47726);
  EXPECT_EQ(counts[1], 23863);
}

TEST_F(TimerTest, SteadyStateSplitsTheIntervalAtTheBiosCall) {
  const int16_t s = slot_with(slot_probe<0>, 0);
  timer_slot_set_bpm(s, 125);
  timer_slot_enable(s);
  pc.machine().bus().start_recording();
  run_for(3 * uint64_t{TIMER_PIT_HZ});

  // Each interrupt is acknowledged once: by the BIOS handler when chained, else by the service.
  const auto& traffic = pc.machine().bus().traffic();
  const auto eois = std::count(traffic.begin(), traffic.end(),
                               PortEvent{PortAccess::Write8, pc::PIC_COMMAND_PORT, pc::PIC_EOI});
  EXPECT_EQ(static_cast<size_t>(eois), events.charged.size());

  const std::vector<int64_t> t = service_time();
  const std::vector<Call> slot = calls_of(0);
  const std::vector<Call> bios = calls_of(BIOS);
  ASSERT_GT(slot.size(), 100u);
  ASSERT_GT(bios.size(), 20u);
  // From the second slot call on, exactly 23863 ticks of service time apart...
  for (size_t i = 2; i < slot.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[slot[i].interrupt] - t[slot[i - 1].interrupt], 23863);
    // ...and in emulated time too, but for the few ticks each interrupt takes to reload the PIT.
    const uint64_t gap = slot[i].tick - slot[i - 1].tick;
    EXPECT_GE(gap, 23863u);
    EXPECT_LE(gap, 23863u + 16);
  }
  // The clock, after the start-up overrun, exactly 65536 apart.
  for (size_t i = 2; i < bios.size(); ++i) EXPECT_EQ(t[bios[i].interrupt] - t[bios[i - 1].interrupt], 65536);
  // Every interrupt serves one of the two; a clock call between two slot calls splits the interval.
  std::vector<bool> served(events.charged.size(), false);
  for (const Call& c : events.calls) served[c.interrupt] = true;
  for (size_t i = 0; i + 1 < served.size(); ++i) EXPECT_TRUE(served[i]) << i;
  bool split_seen = false;
  for (size_t i = 1; i < events.charged.size(); ++i) {
    if (events.charged[i - 1] == 11757 && events.charged[i] == 12106) split_seen = true;
  }
  EXPECT_TRUE(split_seen);
}

TEST_F(TimerTest, SlotsExpiringTogetherAreCalledInSlotOrder) {
  for (int i = 0; i < TIMER_SLOTS; ++i) timer_slot_alloc();
  timer_slot_set_callback(3, slot_probe<3>);
  timer_slot_set_callback(1, slot_probe<1>);
  timer_slot_set_period(3, 10000);
  timer_slot_set_period(1, 10000);
  timer_slot_enable(3);
  timer_slot_enable(1);
  run_for(65536 + 5 * 10000 + 500);
  std::vector<int> order;
  for (const Call& c : events.calls) {
    if (c.source != BIOS) order.push_back(c.source);
  }
  ASSERT_GE(order.size(), 8u);
  for (size_t i = 0; i + 1 < order.size(); i += 2) {
    EXPECT_EQ(order[i], 1);
    EXPECT_EQ(order[i + 1], 3);
  }
}

TEST_F(TimerTest, SetPeriodOnAnEnabledSlotKeepsTheRunningCountdown) {
  timer_set_mode(0);  // slots only
  const int16_t s = slot_with(slot_probe<0>, 20000);
  timer_slot_enable(s);
  // Enabled during the first 65536-tick interval, the slot overruns by 25536 ticks,
  // which the next interval (40000) gives back: calls at 65536 and 105536.
  run_for(65536 + 40000 + 100);
  ASSERT_EQ(calls_of(0).size(), 2u);
  timer_slot_set_period(s, 30000);
  EXPECT_EQ(timer_state().slots[s].period, 30000);
  run_for(20000 + 30000 + 100);
  const std::vector<int64_t> t = service_time();
  const std::vector<Call> c = calls_of(0);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(t[c[2].interrupt] - t[c[1].interrupt], 20000);  // already running
  EXPECT_EQ(t[c[3].interrupt] - t[c[2].interrupt], 30000);  // from the reload on
}

TEST_F(TimerTest, AllocTakesTheLowestFreeSlot) {
  EXPECT_EQ(timer_slot_alloc(), 0);
  EXPECT_EQ(timer_slot_alloc(), 1);
  EXPECT_EQ(timer_slot_alloc(), 2);
  EXPECT_EQ(timer_slot_alloc(), 3);
  EXPECT_EQ(timer_slot_alloc(), -1);
  timer_state().slots[2].countdown = 777;
  timer_slot_free(2);
  EXPECT_EQ(timer_state().slots[2].period, 0);
  EXPECT_EQ(timer_slot_alloc(), 2);
  const TimerSlot& slot = timer_state().slots[2];
  EXPECT_EQ(slot.enabled, 0);
  EXPECT_EQ(slot.period, 65536);
  EXPECT_EQ(slot.countdown, 777);  // kept
  ASSERT_NE(slot.callback, nullptr);
  slot.callback();  // the placeholder returns at once
}

TEST_F(TimerTest, InstallFreesEverySlotAndIsOnlyDoneOnce) {
  timer_slot_alloc();
  timer_slot_alloc();
  timer_remove();
  timer_install();
  EXPECT_EQ(timer_slot_alloc(), 0);
  const InterruptHandler ours = vector_get(8);
  EXPECT_EQ(ours, timer_interrupt);
  timer_install();  // already installed: the handler found first is still the one kept
  EXPECT_EQ(timer_state().old_timer_vector, probe_bios);
}

TEST_F(TimerTest, SlotArgumentsOutsideTheServedRangeAreRefused) {
  const int16_t s = slot_with(slot_probe<0>, 5000);
  struct Case {
    const char* what;
    void (*call)(int16_t);
  } cases[] = {
      {"bpm 0", [](int16_t n) { timer_slot_set_bpm(n, 0); }},
      {"period 0", [](int16_t n) { timer_slot_set_period(n, 0); }},
      {"negative period", [](int16_t n) { timer_slot_set_period(n, -23863); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.call(s);
    EXPECT_EQ(timer_state().slots[s].period, 5000);
    EXPECT_EQ(timer_state().slots[s].countdown, 5000);
  }
  // Slot numbers outside 0 to 3 touch nothing (the sanitizers watch the table's bounds).
  const TimerState before = timer_state();
  for (int16_t bad : {int16_t{-1}, int16_t{4}, int16_t{1000}}) {
    timer_slot_enable(bad);
    timer_slot_set_period(bad, 1);
    timer_slot_set_bpm(bad, 125);
    timer_slot_set_callback(bad, slot_probe<0>);
    timer_slot_disable(bad);
    timer_slot_free(bad);
  }
  for (int i = 0; i < TIMER_SLOTS; ++i) {
    EXPECT_EQ(timer_state().slots[i].period, before.slots[i].period);
    EXPECT_EQ(timer_state().slots[i].enabled, before.slots[i].enabled);
    EXPECT_EQ(timer_state().slots[i].callback, before.slots[i].callback);
  }
}

TEST(TimerBpm, PeriodIsTicksPerTwoFifthsOfABeat) {
  const struct {
    uint8_t bpm;
    int32_t ticks;
  } cases[] = {{125, 23863}, {32, 93217}, {255, 11697}, {1, 2982952}, {50, 59659}};
  for (const auto& c : cases) {
    timer_slot_set_bpm(0, c.bpm);
    EXPECT_EQ(timer_state().slots[0].period, c.ticks) << int(c.bpm);
    EXPECT_EQ(timer_state().slots[0].countdown, c.ticks) << int(c.bpm);
  }
}

TEST_F(TimerTest, RemoveRestoresTheBiosRateAndVector) {
  const int16_t s = slot_with(slot_probe<0>, 0);
  timer_slot_set_bpm(s, 125);
  timer_slot_enable(s);
  run_for(200000);
  pc.machine().bus().start_recording();
  timer_remove();
  pc.machine().bus().stop_recording();
  EXPECT_EQ(vector_get(8), probe_bios);
  EXPECT_EQ(timer_state().timer_installed, 0);
  const std::vector<PortEvent> expected = {
      {PortAccess::Write8, pc::PIT_CONTROL_PORT, 0x34},
      {PortAccess::Write8, pc::PIT_CHANNEL0_PORT, 0x00},
      {PortAccess::Write8, pc::PIT_CHANNEL0_PORT, 0x00},
  };
  EXPECT_EQ(pc.machine().bus().traffic(), expected);
  EXPECT_EQ(pc.pit().mode(0), 2);
  // The slot keeps its contents but is never called again; the BIOS runs at 18.2 Hz.
  EXPECT_EQ(timer_state().slots[s].enabled, 1);
  events.calls.clear();
  run_for(10 * 65536 + 100);
  EXPECT_TRUE(calls_of(0).empty());
  const std::vector<Call> bios = calls_of(BIOS);
  ASSERT_EQ(bios.size(), 10u);
  for (size_t i = 1; i < bios.size(); ++i) EXPECT_EQ(bios[i].tick - bios[i - 1].tick, 65536u);
  timer_remove();  // not installed: nothing happens
  EXPECT_EQ(vector_get(8), probe_bios);
}

TEST_F(TimerTest, BiosClockKeepsTimeWhileASlotRuns) {
  const int16_t s = slot_with(slot_probe<0>, 0);
  timer_slot_set_bpm(s, 125);
  timer_slot_enable(s);
  const uint32_t ticks_before = machine::bios_data().tick_count;
  const uint64_t seconds = 20;
  run_for(seconds * TIMER_PIT_HZ);
  const double bios_hz = static_cast<double>(machine::bios_data().tick_count - ticks_before) / seconds;
  EXPECT_NEAR(bios_hz, 18.2065, 0.1);  // the start-up overrun costs one tick
  EXPECT_NEAR(static_cast<double>(calls_of(0).size()) / seconds, 50.0, 0.2);
}

// A slot callback that gives its own run a new length on one of its calls, as the play callback
// does for a tick that sets a tempo.
struct RetimePlan {
  int16_t slot = -1;
  size_t on_call = 0;  // the call, counted from 1, whose run is retimed
  int32_t ticks = 0;
};
RetimePlan retime_plan;

void retiming_probe() {
  record(0);
  size_t calls = 0;
  for (const Call& c : events.calls) calls += c.source == 0;
  if (calls == retime_plan.on_call) timer_slot_retime(retime_plan.slot, retime_plan.ticks);
}

TEST_F(TimerTest, RetimeGivesTheRunningRunItsNewLengthAndTheClockKeepsTime) {
  struct Case {
    const char* name;
    int32_t period;
    int32_t retimed;
  };
  const Case cases[] = {
      {"shorter: channel 0 is cut short", 20000, 8000},
      {"longer: the run outlasts channel 0's count", 20000, 30000},
      {"longer than a BIOS clock period", 30000, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events = Log{};
    const int16_t s = slot_with(retiming_probe, c.period);
    retime_plan = RetimePlan{s, 4, c.retimed};
    timer_slot_enable(s);
    // Long enough for a few BIOS clock calls, which the cut channel 0 must not move.
    run_for(65536 + std::max<uint64_t>(6 * static_cast<uint64_t>(c.period) + 3 * static_cast<uint64_t>(c.retimed),
                                       4 * TIMER_CLOCK_PERIOD));
    timer_slot_free(s);
    const std::vector<Call> slot = calls_of(0);
    ASSERT_GE(slot.size(), 7u);
    // Calls 2 to 4 (the first carries the start-up overrun) at the old period, then the new.
    for (size_t k = 1; k + 1 < slot.size(); ++k) {
      const int32_t expected = k + 1 < retime_plan.on_call ? c.period : c.retimed;
      EXPECT_NEAR(static_cast<double>(slot[k + 1].tick - slot[k].tick), expected, 16) << "after call " << k + 1;
    }
    const std::vector<Call> clock = calls_of(BIOS);
    ASSERT_GE(clock.size(), 3u);
    for (size_t k = 1; k + 1 < clock.size(); ++k) {
      // Each interrupt between two clock calls adds a few ticks of bus time; a cut channel 0
      // charged whole would move the call by thousands.
      EXPECT_NEAR(static_cast<double>(clock[k + 1].tick - clock[k].tick), TIMER_CLOCK_PERIOD, 64)
          << "clock call " << k + 1;
    }
  }
}

TEST_F(TimerTest, RetimeOnADisabledSlotSetsItsPeriodAndCountdown) {
  const int16_t s = slot_with(slot_probe<0>, 20000);
  timer_slot_retime(s, 5000);
  EXPECT_EQ(timer_state().slots[s].period, 5000);
  EXPECT_EQ(timer_state().slots[s].countdown, 5000);
  timer_slot_retime(s, 0);
  EXPECT_EQ(timer_state().slots[s].period, 5000);
}

// ---- Nesting: a slot callback that outlasts another slot's period ----

void long_callback() {
  record(0);
  machine::Machine& m = machine::Machine::current();
  const uint64_t until = m.now() + 7000;
  while (m.now() < until) port_in8(0x300);  // busy, with interrupts enabled
}

TEST_F(TimerTest, CallbackInterruptedByTheNextTimerInterrupt) {
  timer_set_mode(0);
  const int16_t a = slot_with(long_callback, 20000);
  const int16_t b = slot_with(slot_probe<1>, 5000);
  const int16_t c = slot_with(slot_probe<2>, 20000);
  timer_slot_enable(a);
  timer_slot_enable(b);
  timer_slot_enable(c);
  // The start-up overrun lines the slots up: 0 and 2 come due together with 1
  // 40000 ticks after the first interrupt; slot 1's next interrupt falls inside slot 0's callback.
  run_for(65536 + 42000);
  size_t k = 1;
  while (k < events.calls.size() && events.calls[k].source != 0) ++k;
  ASSERT_LE(k + 4, events.calls.size());

  const Call& outer0 = events.calls[k];
  const Call& nested1 = events.calls[k + 1];
  EXPECT_EQ(outer0.depth, 1);
  EXPECT_EQ(nested1.source, 1);
  EXPECT_EQ(nested1.depth, 2);  // inside slot 0's callback
  EXPECT_EQ(nested1.interrupt, outer0.interrupt + 1);
  EXPECT_NEAR(static_cast<double>(nested1.tick - outer0.tick), 5000, 20);
  // The outer interrupt still calls what expired in it, in slot order.
  EXPECT_EQ(events.calls[k + 2].source, 1);
  EXPECT_EQ(events.calls[k + 2].interrupt, outer0.interrupt);
  EXPECT_EQ(events.calls[k + 2].depth, 1);
  EXPECT_EQ(events.calls[k + 3].source, 2);
  EXPECT_EQ(events.calls[k + 3].interrupt, outer0.interrupt);
  EXPECT_EQ(events.calls[k + 3].depth, 1);
}

}  // namespace
