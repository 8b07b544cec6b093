// The emulated card's line output as the audio pump's frame source.
// Owns: nothing. Called by the front ends.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/audio_output.h"
#include "machine/gus_card.h"

namespace audio {

class CardSource : public FrameSource {
 public:
  explicit CardSource(machine::GusCard& card) : card_(card) {}
  void advance_to(uint64_t tick) override { card_.advance_to(tick); }
  machine::FrameRate take_output(std::vector<int16_t>& dest) override {
    const size_t before = dest.size();
    const machine::FrameRate rate = card_.take_output(dest);
    if (mono_) fold_to_mono(dest, before);
    if (gain_q16_ != UNITY_GAIN_Q16) apply_gain(dest, before);
    return rate;
  }
  // Mono: both sides carry their mean. The GF1's 16 pan positions have no centre (position 8 is
  // 0.58 dB louder on the right), so an exactly mono output is made here, after the card.
  void set_mono(bool mono) { mono_ = mono; }
  // A gain in dB on the card's output, before the resampler and the sink. A sample it takes past
  // the 16-bit range is held at the range's end (hard clipping); 0 dB leaves the output as it is.
  void set_gain_db(double db) { gain_q16_ = static_cast<int64_t>(std::lround(std::pow(10.0, db / 20.0) * UNITY_GAIN_Q16)); }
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
  static void fold_to_mono(std::vector<int16_t>& frames, size_t from) {
    for (size_t i = from; i + 1 < frames.size(); i += 2) {
      const int16_t mean = static_cast<int16_t>((frames[i] + frames[i + 1]) >> 1);
      frames[i] = frames[i + 1] = mean;
    }
  }

  static constexpr int64_t UNITY_GAIN_Q16 = 1 << 16;  // 16.16 fixed point

  void apply_gain(std::vector<int16_t>& samples, size_t from) const {
    for (size_t i = from; i < samples.size(); ++i) {
      const int64_t scaled = (samples[i] * gain_q16_ + UNITY_GAIN_Q16 / 2) >> 16;
      samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, INT16_MIN, INT16_MAX));
    }
  }

  machine::GusCard& card_;
  std::vector<int16_t> scratch_;
  bool mono_ = false;
  int64_t gain_q16_ = UNITY_GAIN_Q16;
};

}  // namespace audio
