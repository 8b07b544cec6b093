// Envelope walkers: volume and panning envelopes with sustain, loop and hold at the end.
// Owns: the EnvelopeState layout and the walker steps; the envelope descriptions belong to the module.
// Called by: the output stage of the player's tick, once per channel and tick.
#pragma once

#include <cstdint>

#include "loader/module.h"

struct EnvelopeState {
  uint8_t flags = 0;  // ENV_ON, ENV_SUSTAIN, ENV_LOOP, copied from the description
  uint8_t point_count = 0;
  uint8_t sustain_point = 0;
  uint8_t loop_start_point = 0;
  uint8_t loop_end_point = 0;
  uint8_t sustain_loop = 0;
  uint8_t sustain_start_point = 0;
  uint16_t position = 0;       // ticks since the start, moved back by loops
  uint16_t current_point = 0;  // segment start, 0..255 (8-bit index arithmetic)
  uint16_t next_point = 0;     // segment end, 0..255
  const EnvelopePoint* points = nullptr;  // the description's 12 slots, not copied
  // The last point's value has been returned: the envelope has sounded its end, not just come to it.
  bool end_sounded = false;
  // It has held at the sustain point with the key down (ENV_SUSTAIN_OUTLASTS_RELEASE keeps it there).
  bool sustain_reached = false;
};

// Values returned while an envelope is off: full volume, centre panning.
inline constexpr int16_t ENVELOPE_VOLUME_OFF = 256;
inline constexpr int16_t ENVELOPE_PANNING_OFF = 128;
inline constexpr int16_t ENVELOPE_PITCH_OFF = 0;

// Points the walker at a description and rewinds it to position 0.
void envelope_start(EnvelopeState* state, const Envelope* envelope);
// Moves the walker to tick position of its envelope, as if it had run there (past the last point:
// held on it). Loops are not followed.
void envelope_set_position(EnvelopeState* state, uint16_t position);
// The walker's value at its position, without moving it.
int16_t envelope_interpolate(const EnvelopeState* state);
// This tick's value (off_value while the envelope is off); then advances one tick.
int16_t envelope_step(EnvelopeState* state, uint16_t off_value, uint8_t key_on);
// Voice volume 0..63 from fade level (0..32767), envelope value (0..256) and volume (0..64).
int16_t volume_product(int32_t fade, int16_t envelope_value, int16_t volume);
// Panning swung by the envelope (128 = centre) at most to the nearer side.
int16_t panning_mix(int16_t envelope_value, int16_t panning);
// A frequency moved by a pitch envelope's value, in 1/256 half-semitones (0 leaves it).
uint32_t envelope_pitch_frequency(uint32_t frequency, int16_t envelope_value);
