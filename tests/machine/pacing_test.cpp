/*
 * Checks how emulated time advances under different pacers while a timer slot runs. The fixture
 * installs the timer on a fresh machine and notes the tick; each test then sets a pacer, runs idle
 * slices and compares elapsed ticks, and in two tests the callback count too. That count is a
 * global shared by the tests, so setup clears it.
 */
#include "machine/pacing.h"

#include <gtest/gtest.h>

#include <chrono>

#include "machine/pc.h"
#include "timer/timer.h"

namespace {

int slot_calls = 0;
void count_call() { ++slot_calls; }

// The timer service with one slot at 125 bpm (50 calls a second).
class PacedSlot : public ::testing::Test {
 protected:
  void SetUp() override {
    slot_calls = 0;
    timer_install();
    const int16_t s = timer_slot_alloc();
    timer_slot_set_callback(s, count_call);
    timer_slot_set_bpm(s, 125);
    timer_slot_enable(s);
    start = pc.machine().now();
  }
  void TearDown() override {
    timer_remove();
    // The pacer was a local of the test body and is gone by now, so the machine must not keep its
    // address.
    machine::Machine::current().set_time_pacer(nullptr);
  }
  // Calls expected in `ticks` from the enable: at 65536, 47726 later, then every 23863.
  static int expected_calls(uint64_t ticks) {
    if (ticks < 65536) return 0;
    if (ticks < 65536 + 47726) return 1;
    // For 200 slices of 11931 ticks, 2386200 in all, this gives 2 + 2272938 / 23863 = 97.
    return 2 + static_cast<int>((ticks - 65536 - 47726) / 23863);
  }
  machine::Pc pc;
  uint64_t start = 0;
};

TEST_F(PacedSlot, OfflinePacerRunsTheSlotInEmulatedTime) {
  machine::OfflinePacer pacer;
  machine::Machine::current().set_time_pacer(&pacer);
  EXPECT_EQ(pc.machine().time_pacer(), &pacer);
  for (int i = 0; i < 200; ++i) machine::run_idle_slice(pc.machine());  // 2 s
  const uint64_t ran = pc.machine().now() - start;
  EXPECT_EQ(ran, 200 * uint64_t{machine::PIT_INPUT_HZ / 100});
  EXPECT_NEAR(slot_calls, expected_calls(ran), 1);
}

TEST_F(PacedSlot, DefaultPacerIsOffline) {
  machine::Machine::current().set_time_pacer(nullptr);
  const uint64_t t = pc.machine().now();
  machine::run_idle_slice(pc.machine());
  EXPECT_EQ(pc.machine().now() - t, uint64_t{machine::PIT_INPUT_HZ / 100});
}

TEST_F(PacedSlot, WallClockPacerKeepsStepWithRealTime) {
  machine::WallClockPacer pacer;
  machine::Machine::current().set_time_pacer(&pacer);
  const auto wall_start = std::chrono::steady_clock::now();
  double wall_s = 0;
  while (wall_s < 0.3) {
    machine::run_idle_slice(pc.machine());
    wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  const double emulated_s = static_cast<double>(pc.machine().now() - start) / machine::PIT_INPUT_HZ;
  // Never ahead of the wall clock by more than a slice; behind only when the host stalls.
  EXPECT_LE(emulated_s, wall_s + 0.011);
  EXPECT_GE(emulated_s, wall_s * 0.5);
  // Expected calls come from emulated ticks, so a host stall does not upset this check.
  EXPECT_NEAR(slot_calls, expected_calls(pc.machine().now() - start), 1);
}

}  // namespace
