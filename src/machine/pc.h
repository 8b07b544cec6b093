// The emulated PC: a Machine with PIT, port 61h, PIC, BIOS timer handler and VGA status, wired.
// Owns: the Machine and those devices. Does not own cards (the GUS attaches itself to bus()).
// Called by: the front ends and tests, which create one Pc per run.
#pragma once

#include "machine/bios.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/vga.h"

namespace machine {

// As after the BIOS start-up: channel 0 in mode 3 at 65536 (18.2 Hz), channel 2
// set for the beep with its gate closed, vector 8 holding bios_timer_handler,
// the BIOS tick count at midnight. A Pc is the current system's machine while it lives
// (the previous one is restored when it ends).
class Pc {
 public:
  Pc();
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  Machine& machine() { return machine_; }
  Pit& pit() { return pit_; }
  Pic& pic() { return pic_; }
  Vga& vga() { return vga_; }

 private:
  Machine machine_;
  Pic pic_;
  Pit pit_;
  SystemControlPort system_control_;
  Vga vga_;
  Machine* previous_;
};

}  // namespace machine
