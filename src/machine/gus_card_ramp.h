// The GF1 volume ramp: the 12-bit volume slides by its rate towards a bound and stops or turns there.
// Owns: nothing; inline helpers the mixer's inner loop runs on a voice's local copy.
// Called by: the card's mixer only. Choices: the increment is spread over the frames of its range
// (I / 8^range per frame, 10 fraction bits); bounds compare at >= the upper and <= the lower bound;
// a looping ramp carries its overshoot, a plain one stops on the bound; the volume stays in 0..4095.
#pragma once

#include <cstdint>

#include "hw/gf1_registers.h"

namespace machine::gus_engine {

inline constexpr int VOLUME_FRACTION_BITS = 10;
inline constexpr int32_t VOLUME_MAX = (4096 << VOLUME_FRACTION_BITS) - 1;
inline constexpr int BOUND_SHIFT = 4 + VOLUME_FRACTION_BITS;  // bound registers hold bits 11..4
inline constexpr uint8_t RAMP_INCREMENT_MASK = 0x3F;
inline constexpr int RAMP_RANGE_SHIFT = 6;

// A voice's ramp state while it renders.
struct RampEngine {
  int32_t volume;  // 12.10 fixed point
  int32_t step;    // per frame, 12.10 fixed point
  int32_t low;     // lower bound, 12.10 fixed point
  int32_t high;    // upper bound
  uint8_t control;
  bool irq;
};

// Range r applies the increment once every 8^r frames: per frame it is I << (10 - 3r).
inline int32_t ramp_step(uint8_t rate) {
  const int32_t increment = rate & RAMP_INCREMENT_MASK;
  const int range = rate >> RAMP_RANGE_SHIFT;
  return increment << (VOLUME_FRACTION_BITS - 3 * range);
}

inline RampEngine make_ramp(int32_t volume, uint8_t rate, uint8_t start, uint8_t end, uint8_t control) {
  return RampEngine{volume, ramp_step(rate), static_cast<int32_t>(start) << BOUND_SHIFT,
                    static_cast<int32_t>(end) << BOUND_SHIFT, control, false};
}

inline int32_t clamp_volume(int32_t v) { return v < 0 ? 0 : (v > VOLUME_MAX ? VOLUME_MAX : v); }

inline void reach_bound(RampEngine& r, int32_t over) {
  if (r.control & GUS_RAMP_IRQ) r.irq = true;
  if (r.control & GUS_RAMP_LOOP) {
    const int32_t span = r.high - r.low;
    over = span > 0 ? over % span : 0;
    if (r.control & GUS_RAMP_BIDIRECTIONAL) r.control ^= GUS_RAMP_DOWNWARDS;
    r.volume = clamp_volume((r.control & GUS_RAMP_DOWNWARDS) ? r.high - over : r.low + over);
  } else {
    r.control |= GUS_RAMP_STOPPED;
    r.volume = (r.control & GUS_RAMP_DOWNWARDS) ? r.low : r.high;
  }
}

// One frame's update; true when the ramp stopped.
inline bool step_ramp(RampEngine& r) {
  if (!(r.control & GUS_RAMP_DOWNWARDS)) {
    r.volume += r.step;
    if (r.volume < r.high) return false;
    reach_bound(r, r.volume - r.high);
  } else {
    r.volume -= r.step;
    if (r.volume > r.low) return false;
    reach_bound(r, r.low - r.volume);
  }
  return (r.control & GUS_RAMP_STOPPED) != 0;
}

}  // namespace machine::gus_engine
