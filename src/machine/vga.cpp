#include "machine/vga.h"

#include "hw/pc_registers.h"

namespace machine {

uint8_t Vga::status_at(uint64_t tick) const {
  // Position in lines: tick x lines-per-second / ticks-per-second, the remainder
  // being the fraction of the current line.
  const uint64_t scaled = tick * VGA_LINE_RATE_HZ;
  const uint64_t line = (scaled / PIT_INPUT_HZ) % VGA_LINES_PER_FRAME;
  const uint64_t character = (scaled % PIT_INPUT_HZ) * VGA_CHARS_PER_LINE / PIT_INPUT_HZ;
  uint8_t status = 0;
  if (line >= VGA_VISIBLE_LINES || character >= VGA_VISIBLE_CHARS) status |= pc::VGA_STATUS_DISPLAY_DISABLED;
  if (line >= VGA_RETRACE_FIRST_LINE && line < VGA_RETRACE_FIRST_LINE + VGA_RETRACE_LINES) {
    status |= pc::VGA_STATUS_VERTICAL_RETRACE;
  }
  return status;
}

uint8_t Vga::read8(uint16_t) { return status_at(clock_.now()); }

}  // namespace machine
