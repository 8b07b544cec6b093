// The CPU's port accesses (IN/OUT) on the emulated PC: Machine::cpu_in8 and its kin.
// Owns nothing. Called by: the port layer (src/platform/ports.h) and the BIOS timer handler.
//
// Every access goes through the bus, except those that a sample upload, the driver's delay loop and
// its register accesses make by the million: the card's run of ports from the voice select to the
// DRAM port (selects, data low and high, DRAM). Those reach the card directly, without the bus's
// table and virtual call, while the bus holds them as the card's direct window (the card answers
// them and no recording is on); so do reads of the display status, which the timer's calibration
// polls. The device does exactly what the bus would have it do, and the access's time and the
// interrupts after it are the same.
#pragma once

#include "machine/gus_card.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace machine {

inline uint8_t Machine::cpu_in8(uint16_t port) {
  const uint32_t at = port - bus_.direct_window(PortBus::Direct::card);  // wraps past the window when there is none
  uint8_t v;
  if (at < GusCard::WINDOW_PORTS) {
    v = card_->read_window8(at);
  } else if (port == bus_.direct_window(PortBus::Direct::display)) {
    v = display_->read8(port);
  } else {
    v = bus_in8(port);
  }
  finish_access();
  return v;
}

inline void Machine::cpu_out8(uint16_t port, uint8_t value) {
  const uint32_t at = port - bus_.direct_window(PortBus::Direct::card);
  if (at == GusCard::WINDOW_DRAM) {
    card_->store_dram(value);  // sample uploads: ahead of the other ports
  } else if (at < GusCard::WINDOW_PORTS) {
    card_->write_window8(at, value);
  } else {
    bus_out8(port, value);
  }
  finish_access();
}

inline uint16_t Machine::cpu_in16(uint16_t port) {
  const uint32_t at = port - bus_.direct_window(PortBus::Direct::card);
  const uint16_t v = at == GusCard::WINDOW_DATA_LOW ? card_->read_data_word() : bus_in16(port);
  finish_access();
  return v;
}

inline void Machine::cpu_out16(uint16_t port, uint16_t value) {
  const uint32_t at = port - bus_.direct_window(PortBus::Direct::card);
  if (at == GusCard::WINDOW_DATA_LOW) {
    card_->write_data_word(value);
  } else {
    bus_out16(port, value);
  }
  finish_access();
}

}  // namespace machine
