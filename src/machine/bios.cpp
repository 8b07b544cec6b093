/*
 * Serves timer ticks against whichever machine is current, keeping no state here.
 */
#include "machine/bios.h"

#include "machine/cpu_ports.h"
#include "hw/pc_registers.h"

namespace machine {

void bios_timer_handler() {
  Machine& m = Machine::current();
  BiosData& bios = m.bios_data();
  if (++bios.tick_count >= BIOS_TICKS_PER_DAY) {
    bios.tick_count = 0;
    bios.midnight_flag = 1;
  }
  m.call_handler(m.vector(BIOS_USER_TIMER_VECTOR));
  // Acknowledged only after the hook returns, so the controller holds back further IRQ 0s
  // meanwhile.
  m.cpu_out8(pc::PIC_COMMAND_PORT, pc::PIC_EOI);
}

BiosData& bios_data() { return Machine::current().bios_data(); }

}  // namespace machine
