// The emulated card's line output as the audio pump's frame source.
// Owns: nothing. Called by the front ends.
#pragma once

#include "host/audio_output.h"
#include "machine/gus_card.h"

namespace audio {

class CardSource : public FrameSource {
 public:
  explicit CardSource(machine::GusCard& card) : card_(card) {}
  void advance_to(uint64_t tick) override { card_.advance_to(tick); }
  uint32_t take_output(std::vector<int16_t>& dest) override { return card_.take_output(dest); }
  // Renders up to the tick and throws that output away. Safe inside the timer interrupt: each take
  // swaps the card's buffer with the empty scratch one, so nothing allocates.
  void drop_output_to(uint64_t tick) {
    card_.advance_to(tick);
    for (;;) {
      scratch_.clear();
      card_.take_output(scratch_);
      if (scratch_.empty()) return;
    }
  }

 private:
  machine::GusCard& card_;
  std::vector<int16_t> scratch_;
};

}  // namespace audio
