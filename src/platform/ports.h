// The port layer: the only way the system reaches hardware.
// Owns: nothing; each access goes to the installed emulated machine and costs bus time.
// Called by: the timer service and the GUS driver.
#pragma once

#include <cstdint>

#include "machine/cpu_ports.h"

using InterruptHandler = machine::InterruptHandler;

// Byte and word port input and output (IN/OUT). Inline: sample uploads make two a byte.
inline uint8_t port_in8(uint16_t port) { return machine::Machine::current().cpu_in8(port); }
inline void port_out8(uint16_t port, uint8_t value) { machine::Machine::current().cpu_out8(port, value); }
inline uint16_t port_in16(uint16_t port) { return machine::Machine::current().cpu_in16(port); }
inline void port_out16(uint16_t port, uint16_t value) { machine::Machine::current().cpu_out16(port, value); }

// The CPU's interrupt flag (CLI/STI).
void cpu_disable_interrupts();
void cpu_enable_interrupts();
// The interrupt flag as PUSHF shows it: true while interrupts are taken.
bool cpu_interrupts_enabled();
// Interrupt vectors (DOS services 35h and 25h); each call is a point where interrupts are taken.
InterruptHandler vector_get(uint8_t number);
void vector_set(uint8_t number, InterruptHandler handler);

// Calls a handler the way an interrupt calls it (flags pushed, far call).
void cpu_call_interrupt_handler(InterruptHandler handler);
