#include "platform/ports.h"

uint8_t port_in8(uint16_t port) { return machine::Machine::current().cpu_in8(port); }

void port_out8(uint16_t port, uint8_t value) { machine::Machine::current().cpu_out8(port, value); }

uint16_t port_in16(uint16_t port) { return machine::Machine::current().cpu_in16(port); }

void port_out16(uint16_t port, uint16_t value) { machine::Machine::current().cpu_out16(port, value); }

void cpu_disable_interrupts() { machine::Machine::current().disable_interrupts(); }

void cpu_enable_interrupts() { machine::Machine::current().enable_interrupts(); }

void cpu_call_interrupt_handler(InterruptHandler handler) { machine::Machine::current().call_handler(handler); }

InterruptHandler vector_get(uint8_t number) {
  machine::Machine& m = machine::Machine::current();
  m.service_point();
  return m.vector(number);
}

void vector_set(uint8_t number, InterruptHandler handler) {
  machine::Machine& m = machine::Machine::current();
  m.service_point();
  m.set_vector(number, handler);
}
