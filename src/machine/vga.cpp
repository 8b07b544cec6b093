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

// The status changes only where a line starts and where its shown part ends: it holds from tick
// up to the first tick past the next of those.
void Vga::hold_status_at(uint64_t tick) {
  // The remainder below in status_at at which the character reaches the first blanked one.
  constexpr uint64_t BLANK_REMAINDER = (uint64_t{VGA_VISIBLE_CHARS} * PIT_INPUT_HZ + VGA_CHARS_PER_LINE - 1) / VGA_CHARS_PER_LINE;
  const uint64_t scaled = tick * VGA_LINE_RATE_HZ;
  const uint64_t remainder = scaled % PIT_INPUT_HZ;
  const uint64_t change = scaled - remainder + (remainder < BLANK_REMAINDER ? BLANK_REMAINDER : PIT_INPUT_HZ);
  const uint64_t first_changed = (change + VGA_LINE_RATE_HZ - 1) / VGA_LINE_RATE_HZ;
  held_from_ = tick;
  held_ticks_ = first_changed - tick;
  held_status_ = status_at(tick);
}

}  // namespace machine
