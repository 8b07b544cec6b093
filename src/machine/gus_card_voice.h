// The GF1 address engine: sample fetch with interpolation and the per-frame step through memory.
// Owns: nothing; inline helpers the mixer's inner loop runs on a voice's local copy.
// Called by: the card's mixer only. Choices where GF1 sources disagree:
// - boundary forwards when position >= end, backwards when position <= start;
// - the overshoot past a loop boundary is carried (reduced modulo the loop length, so a loop shorter
//   than one step cannot run away); a loop of length 0 restarts on its bound;
// - rollover (ramp control bit 2) acts only without loop, and keeps going with the address wrapping
//   in its 29 bits;
// - a voice without loop stops on its bound and stays there;
// - linear interpolation on the 9-bit fraction at every step size, towards the next sample in memory.
#pragma once

#include <cstdint>

#include "machine/gf1_registers.h"

namespace machine::gus_engine {

inline constexpr int POSITION_FRACTION_BITS = 9;
inline constexpr int32_t POSITION_FRACTION_MASK = (1 << POSITION_FRACTION_BITS) - 1;
inline constexpr uint32_t ADDRESS_MASK = 0xFFFFF;
inline constexpr int32_t POSITION_MASK = 0x1FFFFFFF;
inline constexpr uint32_t BANK_MASK = 0xC0000;
inline constexpr uint32_t WORD_IN_BANK_MASK = 0x1FFFF;

// A voice's address state while it renders.
struct AddressEngine {
  int32_t position;  // 20.9 fixed point
  int32_t start;
  int32_t end;
  int32_t step;      // FC >> 1: samples per frame in 20.9 fixed point
  uint8_t control;   // voice control bits
  bool rollover;
  bool irq;          // set at a boundary while the interrupt bit is on
};

inline int32_t interpolate(int32_t s0, int32_t s1, int32_t position) {
  return s0 + (((s1 - s0) * (position & POSITION_FRACTION_MASK)) >> POSITION_FRACTION_BITS);
}

// 8-bit signed data, scaled to 16 bits.
inline int32_t fetch8(const uint8_t* dram, int32_t position) {
  const uint32_t a = static_cast<uint32_t>(position >> POSITION_FRACTION_BITS) & ADDRESS_MASK;
  const int32_t s0 = static_cast<int8_t>(dram[a]) * 256;
  const int32_t s1 = static_cast<int8_t>(dram[a + 1]) * 256;
  return interpolate(s0, s1, position);
}

// The byte address of a 16-bit voice's word address: the word offset within its 256 KB bank doubled.
inline uint32_t word_byte_address(uint32_t word_address) {
  return (word_address & BANK_MASK) | ((word_address & WORD_IN_BANK_MASK) << 1);
}

inline int32_t read_word(const uint8_t* dram, uint32_t byte_address) {
  return static_cast<int16_t>(static_cast<uint16_t>(dram[byte_address] | (dram[byte_address + 1] << 8)));
}

// 16-bit signed little-endian data through the bank translation.
inline int32_t fetch16(const uint8_t* dram, int32_t position) {
  const uint32_t a = static_cast<uint32_t>(position >> POSITION_FRACTION_BITS) & ADDRESS_MASK;
  const int32_t s0 = read_word(dram, word_byte_address(a));
  const int32_t s1 = read_word(dram, word_byte_address((a & BANK_MASK) | ((a + 1) & WORD_IN_BANK_MASK)));
  return interpolate(s0, s1, position);
}

// What happens at the loop start or end; rare, so kept out of the inner loop's straight path.
inline void cross_boundary(AddressEngine& e, int32_t over) {
  if (e.control & GUS_VOICE_IRQ) e.irq = true;
  if (e.control & GUS_VOICE_LOOP) {
    const int32_t length = e.end - e.start;
    over = length > 0 ? over % length : 0;
    if (e.control & GUS_VOICE_BIDIRECTIONAL) e.control ^= GUS_VOICE_BACKWARD;
    e.position = (e.control & GUS_VOICE_BACKWARD) ? e.end - over : e.start + over;
  } else if (e.rollover) {
    e.position &= POSITION_MASK;
  } else {
    e.control |= GUS_VOICE_STOPPED;
    e.position = (e.control & GUS_VOICE_BACKWARD) ? e.start : e.end;
  }
}

// One frame's step; true when the voice stopped.
inline bool step_address(AddressEngine& e) {
  if (!(e.control & GUS_VOICE_BACKWARD)) {
    e.position += e.step;
    if (e.position < e.end) return false;
    cross_boundary(e, e.position - e.end);
  } else {
    e.position -= e.step;
    if (e.position > e.start) return false;
    cross_boundary(e, e.start - e.position);
  }
  return (e.control & GUS_VOICE_STOPPED) != 0;
}

}  // namespace machine::gus_engine
