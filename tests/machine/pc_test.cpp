#include "machine/pc.h"

#include <gtest/gtest.h>

#include "hw/pc_registers.h"
#include "platform/ports.h"

namespace {

int user_hook_calls = 0;
void user_timer_hook() { ++user_hook_calls; }

TEST(Pc, BiosClockTicksEvery65536PitTicks) {
  machine::Pc pc;
  user_hook_calls = 0;
  pc.machine().set_vector(machine::BIOS_USER_TIMER_VECTOR, user_timer_hook);
  pc.machine().run_until(10 * uint64_t{machine::PIT_INPUT_HZ});
  // The BIOS loaded 65536 at tick 0; it counts from tick 1 on: 182.06 ticks in 10 s.
  EXPECT_EQ(machine::bios_data().tick_count, 182u);
  EXPECT_EQ(user_hook_calls, 182);
  EXPECT_EQ(pc.pic().in_service_register(), 0);  // every tick acknowledged
  EXPECT_EQ(pc.pit().irq0_edges(), 182u);
}

TEST(Pc, BiosClockWrapsAtMidnight) {
  machine::Pc pc;
  machine::bios_data().tick_count = machine::BIOS_TICKS_PER_DAY - 2;
  pc.machine().run_until(1 + 65536);
  EXPECT_EQ(machine::bios_data().tick_count, machine::BIOS_TICKS_PER_DAY - 1);
  EXPECT_EQ(machine::bios_data().midnight_flag, 0);
  pc.machine().run_until(1 + 2 * 65536);
  EXPECT_EQ(machine::bios_data().tick_count, 0u);
  EXPECT_EQ(machine::bios_data().midnight_flag, 1);
}

TEST(Pc, IsTheCurrentMachineWhileItLives) {
  machine::Machine& before = machine::Machine::current();
  {
    machine::Pc pc;
    EXPECT_EQ(&machine::Machine::current(), &pc.machine());
    EXPECT_EQ(port_in8(pc::VGA_INPUT_STATUS_PORT) & ~0x09, 0);  // the display answers
    EXPECT_EQ(port_in8(0x300), 0xFF);                          // nothing at a free port
    // Busy polling moves time on by one tick per access.
    const uint64_t t = pc.machine().now();
    for (int i = 0; i < 100; ++i) port_in8(pc::VGA_INPUT_STATUS_PORT);
    EXPECT_EQ(pc.machine().now(), t + 100);
  }
  EXPECT_EQ(&machine::Machine::current(), &before);
}

TEST(Pc, InterruptsWaitWhileDisabled) {
  machine::Pc pc;
  cpu_disable_interrupts();
  pc.machine().run_until(5 * 65536 - 1000);  // four edges pass
  EXPECT_EQ(machine::bios_data().tick_count, 0u);
  cpu_enable_interrupts();  // one latched request, taken at once
  EXPECT_EQ(machine::bios_data().tick_count, 1u);
}

}  // namespace
