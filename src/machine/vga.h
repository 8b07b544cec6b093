// The emulated VGA input status register 1 at port 3DAh, in a 70 Hz mode.
// Owns: nothing but the timing; the beam position is computed from the machine's clock.
// Called by: the port bus (the timer service polls it for the vertical retrace).
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "machine/port_bus.h"

namespace machine {

// 70 Hz timing of the standard BIOS modes: 31469 lines per second, 449 lines a
// frame (about 17024 PIT ticks), 100 character clocks a line of which 80 are shown.
inline constexpr uint32_t VGA_LINE_RATE_HZ = 31469;
inline constexpr uint32_t VGA_LINES_PER_FRAME = 449;
inline constexpr uint32_t VGA_VISIBLE_LINES = 400;
inline constexpr uint32_t VGA_RETRACE_FIRST_LINE = 412;
inline constexpr uint32_t VGA_RETRACE_LINES = 2;
inline constexpr uint32_t VGA_CHARS_PER_LINE = 100;
inline constexpr uint32_t VGA_VISIBLE_CHARS = 80;

// Duties: bit 0 while the display is blanked (the right part of every line and
// every line from the display end on), bit 3 during vertical sync. The frame
// starts at tick 0.
class Vga final : public PortDevice {
 public:
  explicit Vga(const Machine& clock) : clock_(clock) {}
  // The status now. Inline: the timer's calibration polls it tens of thousands of times, and the
  // status holds for a stretch of ticks (part of a line), worked out once for all of them.
  uint8_t read8(uint16_t) override {
    const uint64_t tick = clock_.now();
    if (tick - held_from_ >= held_ticks_) hold_status_at(tick);
    return held_status_;
  }
  void write8(uint16_t, uint8_t) override {}  // feature control: nothing to emulate

  uint8_t status_at(uint64_t tick) const;

 private:
  void hold_status_at(uint64_t tick);

  const Machine& clock_;
  // The status from held_from_ for held_ticks_ ticks (none held at first).
  uint64_t held_from_ = 0;
  uint64_t held_ticks_ = 0;
  uint8_t held_status_ = 0;
};

}  // namespace machine
