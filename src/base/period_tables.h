// The period tables that loaders and the player both read: the three period models' tables and
// ProTracker's note periods.
// Owns: the tables and the period range the output stage keeps. Computes nothing.
// Called by: the player's pitch (models), loaders (note checks, MOD-like periods into notes).
#pragma once

#include <cstdint>

// Periods of notes 0..11 at a base rate of 8363 Hz, in 1/14318184 s (16 x the classic values).
extern const uint16_t note_periods[12];
// Logarithmic model: 8 finetune steps per semitone over 13 semitones from the B below C, then one
// extra entry (the next C, 13696) that semitone B with fine >= 240 interpolates towards.
inline constexpr uint16_t FINETUNE_PERIOD_ENTRIES = 105;
extern const uint16_t finetune_periods[FINETUNE_PERIOD_ENTRIES];
// One octave of frequencies in 768 steps: floor(16726 x 2^(i/768)), entries 188 and 703 rounded up.
inline constexpr uint16_t LINEAR_STEPS_PER_OCTAVE = 768;
extern const uint16_t linear_frequencies[LINEAR_STEPS_PER_OCTAVE];

// Amiga and logarithmic periods count 1/14318184 s.
inline constexpr uint32_t PERIOD_CLOCK_HZ = 14318184;
// The output stage holds every period within these before it becomes a frequency.
inline constexpr uint16_t OUTPUT_PERIOD_MIN = 40;
inline constexpr uint16_t OUTPUT_PERIOD_MAX = 8000;
// FastTracker 2's lowest period: its slides up stop there, and its linear periods sound down to it.
inline constexpr uint16_t FT2_LOWEST_PERIOD = 1;

// ProTracker's finetune-0 periods over the PC trackers' five octaves, C-0 (model note 24) to B-4.
inline constexpr uint8_t PROTRACKER_PERIOD_COUNT = 60;
inline constexpr uint8_t PROTRACKER_FIRST_NOTE = 24;
// ProTracker's own three octaves: entries 12..47.
inline constexpr uint8_t PROTRACKER_OWN_FIRST = 12;
inline constexpr uint8_t PROTRACKER_OWN_LAST = 47;
extern const uint16_t protracker_periods[PROTRACKER_PERIOD_COUNT];
