// Sound synthesis for the bundled song: a seeded noise source, plain-arithmetic maths, and one
// function per sound. Owns: nothing beyond the waves it returns. Knows nothing of songs or files.
// Called by: the song's instrument set (instruments.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace synth {

// Same numbers on every host: the maths below uses only + - * / on doubles (no libm), and the
// noise is a fixed-seed xorshift, so the generator writes the same bytes every run.
double sine_turns(double turns);  // sin(2 pi turns)
double exp_of(double x);          // e^x

class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
  double next();  // uniform in [-1, 1)

 private:
  uint32_t state_;
};

// Rates: 64 samples per cycle at TONE_RATE_HZ is C4 (261.63 Hz), 512 per cycle at BASS_RATE_HZ is C2.
inline constexpr uint32_t TONE_RATE_HZ = 16744;
inline constexpr uint32_t BASS_RATE_HZ = 33488;
inline constexpr uint32_t HAT_RATE_HZ = 22050;

// A wave of signed 16-bit values at rate_hz; loop points in samples (loop_end == 0: no loop).
struct Wave {
  std::vector<int16_t> data;
  uint32_t rate_hz = TONE_RATE_HZ;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
};

Wave kick();
Wave snare();
Wave tom();
Wave closed_hat();
Wave open_hat();
// Saw-like bass, one cycle = cycle_samples at BASS_RATE_HZ; a bright attack settling into a
// looped steady tone. Many samples per cycle keep the card's playback rate up on the lowest
// notes, where its frequency steps are coarsest.
Wave bass(uint32_t cycle_samples, uint32_t attack_cycles);
// Two saw oscillators 1/300 either side of the note, looped over the 300 cycles in which they
// meet again.
Wave lead();
// Cosine partials with slowly moving weights, made for a back-and-forth loop.
Wave pad();
// Pulse wave, 50% duty for the attack then a looped 25% duty.
Wave chip();
// Bell-like tone: upper partials die away, the rest loops back and forth.
Wave bell();

}  // namespace synth
