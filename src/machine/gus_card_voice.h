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

#include <bit>
#include <cstdint>
#include <cstring>

#include "hw/gf1_registers.h"

namespace machine::gus_engine {

static_assert(std::endian::native == std::endian::little, "the fetches read card memory as little-endian words");

inline constexpr int POSITION_FRACTION_BITS = 9;
inline constexpr int32_t POSITION_FRACTION_MASK = (1 << POSITION_FRACTION_BITS) - 1;
inline constexpr uint32_t ADDRESS_MASK = 0xFFFFF;
inline constexpr int32_t POSITION_MASK = 0x1FFFFFFF;
inline constexpr uint32_t BANK_MASK = 0xC0000;
inline constexpr uint32_t WORD_IN_BANK_MASK = 0x1FFFF;
// Bytes the card's memory has beyond its 1 MB: the interpolation reads one byte or word past any
// address, the vector kernels a 16-byte window from it.
inline constexpr uint32_t DRAM_PADDING = 16;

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

// 8-bit signed data, scaled to 16 bits. Both bytes come in one load; the memory has padding, so the
// byte after any address exists.
inline int32_t fetch8(const uint8_t* dram, int32_t position) {
  const uint32_t a = static_cast<uint32_t>(position >> POSITION_FRACTION_BITS) & ADDRESS_MASK;
  uint16_t pair;
  std::memcpy(&pair, dram + a, sizeof pair);  // little-endian host: the first byte is the low one
  const int32_t s0 = static_cast<int16_t>(static_cast<uint16_t>(pair << 8));
  const int32_t s1 = static_cast<int16_t>(static_cast<uint16_t>(pair & 0xFF00));
  return interpolate(s0, s1, position);
}

// The byte address of a 16-bit voice's word address: the word offset within its 256 KB bank doubled.
inline uint32_t word_byte_address(uint32_t word_address) {
  return (word_address & BANK_MASK) | ((word_address & WORD_IN_BANK_MASK) << 1);
}

inline int32_t read_word(const uint8_t* dram, uint32_t byte_address) {
  return static_cast<int16_t>(static_cast<uint16_t>(dram[byte_address] | (dram[byte_address + 1] << 8)));
}

// 16-bit signed little-endian data through the bank translation. The next word is the following
// one in memory except after the last word of a bank, where the bank's first word follows.
inline int32_t fetch16(const uint8_t* dram, int32_t position) {
  const uint32_t a = static_cast<uint32_t>(position >> POSITION_FRACTION_BITS) & ADDRESS_MASK;
  const uint32_t b0 = word_byte_address(a);
  if ((a & WORD_IN_BANK_MASK) == WORD_IN_BANK_MASK) {
    return interpolate(read_word(dram, b0), read_word(dram, a & BANK_MASK), position);
  }
  uint32_t words;
  std::memcpy(&words, dram + b0, sizeof words);  // little-endian host: the first word is the low one
  const int32_t s0 = static_cast<int16_t>(static_cast<uint16_t>(words & 0xFFFF));
  const int32_t s1 = static_cast<int16_t>(static_cast<uint16_t>(words >> 16));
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

// One frame's step in a known direction; true at a boundary, after which the direction or the
// run state may have changed.
template <bool Backward>
inline bool step_address(AddressEngine& e) {
  if constexpr (!Backward) {
    e.position += e.step;
    if (e.position < e.end) return false;
    cross_boundary(e, e.position - e.end);
  } else {
    e.position -= e.step;
    if (e.position > e.start) return false;
    cross_boundary(e, e.start - e.position);
  }
  return true;
}

}  // namespace machine::gus_engine
