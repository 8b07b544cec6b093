/*
 * Forwards the interrupt flag, handler calls and vector access to whichever machine is current at
 * the call, keeping no state of its own.
 */
#include "platform/ports.h"

void cpu_disable_interrupts() { machine::Machine::current().disable_interrupts(); }

void cpu_enable_interrupts() { machine::Machine::current().enable_interrupts(); }

bool cpu_interrupts_enabled() { return machine::Machine::current().interrupts_enabled(); }

void cpu_call_interrupt_handler(InterruptHandler handler) { machine::Machine::current().call_handler(handler); }

InterruptHandler vector_get(uint8_t number) {
  machine::Machine& m = machine::Machine::current();
  m.service_point();
  return m.vector(number);
}

void vector_set(uint8_t number, InterruptHandler handler) {
  machine::Machine& m = machine::Machine::current();
  // Comes before the store, so an interrupt taken here still goes through the old vector.
  m.service_point();
  m.set_vector(number, handler);
}
