// The BIOS timer handler that interrupt 8 holds until a program takes the timer over.
// Owns: nothing; the BIOS data (tick count, midnight flag) is in the machine. Does not own the PIT.
// Called by: the CPU model through vector 8 (IRQ 0), and by programs that chain to it.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace machine {

// Ticks in 24 hours at 65536 PIT ticks each: the count wraps to 0 here.
inline constexpr uint32_t BIOS_TICKS_PER_DAY = 0x1800B0;
inline constexpr uint8_t BIOS_USER_TIMER_VECTOR = 0x1C;

// Interrupt 8 as the BIOS serves it: counts the tick, wraps at midnight,
// calls the user timer hook (interrupt 1Ch) and acknowledges the controller.
void bios_timer_handler();

// The current machine's BIOS data.
BiosData& bios_data();

}  // namespace machine
