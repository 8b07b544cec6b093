#include "platform/ports.h"

namespace {
// The access happens, its bus time passes, then pending interrupts are taken.
void finish_access(machine::Machine& m) {
  m.elapse(machine::PORT_ACCESS_TICKS);
  m.service_point();
}
}  // namespace

uint8_t port_in8(uint16_t port) {
  machine::Machine& m = machine::Machine::current();
  const uint8_t v = m.bus().read8(port);
  finish_access(m);
  return v;
}

void port_out8(uint16_t port, uint8_t value) {
  machine::Machine& m = machine::Machine::current();
  m.bus().write8(port, value);
  finish_access(m);
}

uint16_t port_in16(uint16_t port) {
  machine::Machine& m = machine::Machine::current();
  const uint16_t v = m.bus().read16(port);
  finish_access(m);
  return v;
}

void port_out16(uint16_t port, uint16_t value) {
  machine::Machine& m = machine::Machine::current();
  m.bus().write16(port, value);
  finish_access(m);
}

void cpu_disable_interrupts() { machine::Machine::current().disable_interrupts(); }

void cpu_enable_interrupts() { machine::Machine::current().enable_interrupts(); }

void cpu_call_interrupt_handler(InterruptHandler handler) { machine::Machine::current().call_handler(handler); }
