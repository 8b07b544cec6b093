// The channel effects' table; the effect vocabulary itself is the track format's (loader/track.h).
// Owns: VIBRATO_SINE, SINE_256. The behaviour is in effects.cpp.
// Called by: the player's effects and its tests.
#pragma once

#include <cstdint>

#include "loader/track.h"

// Positive half wave of vibrato and tremolo: floor(255 x sin(pi x i / 32)).
extern const uint8_t VIBRATO_SINE[32];
// A whole sine wave of 256 steps, -64..64: round(64 x sin(2 pi x i / 256)); the panbrello and
// the instruments' auto-vibrato run on it.
extern const int8_t SINE_256[256];
