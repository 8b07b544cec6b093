// The CPU's port accesses (IN/OUT) on the emulated PC: Machine::cpu_in8 and its kin.
// Owns nothing. Called by: the port layer (src/platform/ports.h) and the BIOS timer handler.
//
// Every access goes through the bus, except those that a sample upload, the driver's delay loop and
// its register accesses make by the million: a byte to and from the card's DRAM port, the low DRAM
// address word, and a byte to either of the card's selects (voice, register).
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
  const uint32_t select = port - bus_.direct_select_port();  // wraps past 1 when there is none
  if (port == bus_.direct_byte_port()) {
    card_->write_dram(value);
  } else if (select < 2) {
    card_->write_select(static_cast<uint8_t>(select), value);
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
