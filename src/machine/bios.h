// The BIOS timer handler that interrupt 8 holds until a program takes the timer over.
// Owns: the BIOS data record with the tick count and the midnight flag. Does not own the PIT.
// Called by: the CPU model through vector 8 (IRQ 0), and by programs that chain to it.
#pragma once

#include <cstdint>

namespace machine {

// Ticks in 24 hours at 65536 PIT ticks each: the count wraps to 0 here.
inline constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;
inline constexpr uint8_t BIOS_USER_TIMER_VECTOR = 0x1C;

// The part of the BIOS data area (segment 0040h) that the timer handler keeps.
struct BiosData {
  uint32_t tick_count = 0;    // 0040:006C, ticks since midnight (about 18.2 per second)
  uint8_t midnight_flag = 0;  // 0040:0070, set when the count passes midnight
};

// Interrupt 8 as the BIOS serves it: counts the tick, wraps at midnight,
// calls the user timer hook (interrupt 1Ch) and acknowledges the controller.
void bios_timer_handler();

BiosData& bios_data();
void bios_reset();  // a freshly booted machine: midnight, no ticks yet

}  // namespace machine
