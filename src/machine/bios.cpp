/*
 * Advances one process-wide tick record, then passes each tick to the current machine's user hook.
 */
#include "machine/bios.h"

#include "machine/machine.h"
#include "hw/pc_registers.h"

namespace machine {

namespace {
BiosData bios;
}  // namespace

void bios_timer_handler() {
  // The highest count kept is 0x1800AF; the next tick stores 0.
  if (++bios.tick_count >= BIOS_TICKS_PER_DAY) {
    bios.tick_count = 0;
    bios.midnight_flag = 1;
  }
  Machine& m = Machine::current();
  m.call_handler(m.vector(BIOS_USER_TIMER_VECTOR));
  // Sent last, so IRQ 0 stays in service while the hook runs.
  m.cpu_out8(pc::PIC_COMMAND_PORT, pc::PIC_EOI);
}

BiosData& bios_data() { return bios; }

void bios_reset() { bios = BiosData{}; }

}  // namespace machine
