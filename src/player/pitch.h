// Pitch: the three period models (their tables in base/), period-to-frequency conversion and interpolate.
// Owns: the period arithmetic over base/period_tables.h. Reads the period model of player_module.
// Called by: row decoding and the effects (note_period), the output stage (period_to_frequency),
// the envelopes (interpolate).
#pragma once

#include <cstdint>

#include "base/period_tables.h"

// Amiga model with a base rate of 0.
inline constexpr uint16_t ZERO_RATE_PERIOD = 4242;
// Linear model: period of note 0 at finetune 0; note 0 at the centre finetune is 7680.
inline constexpr uint16_t LINEAR_PERIOD_BASE = 7744;
inline constexpr int32_t LINEAR_PERIOD_OCTAVE0 = 7680;

// The point at x on the line through (x1, y1) and (x2, y2); y1 when x1 = x2. Differences are
// 16-bit, the product is formed in full 32 bits, the quotient truncates toward zero.
int16_t interpolate(int16_t x, int16_t x1, int16_t x2, int16_t y1, int16_t y2);

// The period of a note (transpose already added) in the playing module's period model.
uint16_t note_period(uint8_t note, uint16_t fine);
// Frequency in Hz of a period in the playing module's model; period 0 gives 0.
uint32_t period_to_frequency(uint16_t period);

// The models themselves; fine is the sample's base rate (Amiga) or finetune (0..255, 128 centre).
uint16_t amiga_period(uint8_t note, uint16_t fine);
uint16_t log_period(uint8_t note, uint16_t fine);
uint16_t linear_period(uint8_t note, uint16_t fine);
uint32_t linear_frequency(uint16_t period);
