// The CPU's port accesses (IN/OUT) on the emulated PC: Machine::cpu_in8 and its kin.
// Owns nothing. Called by: the port layer (src/platform/ports.h) and the BIOS timer handler.
//
// Every access goes through the bus, except the three that a sample upload and the driver's delay
// loop make by the million: a byte to and from the card's DRAM port, and the low DRAM address word.
// Those reach the card directly, without the bus's table and virtual call, while the bus holds
// them as the card's direct ports (the card answers them and no recording is on); the card does
// exactly what the bus would have it do, and the access's time and the interrupts after it are
// the same.
#pragma once

#include "machine/gus_card.h"
#include "machine/machine.h"

namespace machine {

inline uint8_t Machine::cpu_in8(uint16_t port) {
  uint8_t v;
  if (port == bus_.direct_byte_port()) {
    v = card_->read_dram();
  } else {
    v = bus_.read8(port);
  }
  finish_access();
  return v;
}

inline void Machine::cpu_out8(uint16_t port, uint8_t value) {
  if (port == bus_.direct_byte_port()) {
    card_->write_dram(value);
  } else {
    bus_.write8(port, value);
  }
  finish_access();
}

inline uint16_t Machine::cpu_in16(uint16_t port) {
  const uint16_t v = bus_.read16(port);
  finish_access();
  return v;
}

inline void Machine::cpu_out16(uint16_t port, uint16_t value) {
  if (port == bus_.direct_word_port() && card_->selects_dram_address_low()) {
    card_->write_dram_address_low(value);
  } else {
    bus_.write16(port, value);
  }
  finish_access();
}

}  // namespace machine
