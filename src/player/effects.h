// Effect opcodes as they stand in a row entry (effect number + 3) and the extended commands.
// Owns: the opcode names and VIBRATO_SINE. The behaviour is in effects.cpp.
// Called by: the player's effects and its tests.
#pragma once

#include <cstdint>

inline constexpr uint8_t OP_ARPEGGIO = 3;
inline constexpr uint8_t OP_PORTA_UP = 4;
inline constexpr uint8_t OP_PORTA_DOWN = 5;
inline constexpr uint8_t OP_TONE_PORTA = 6;
inline constexpr uint8_t OP_VIBRATO = 7;
inline constexpr uint8_t OP_TONE_PORTA_VOLUME_SLIDE = 8;
inline constexpr uint8_t OP_VIBRATO_VOLUME_SLIDE = 9;
inline constexpr uint8_t OP_TREMOLO = 10;
inline constexpr uint8_t OP_SET_PANNING = 11;
inline constexpr uint8_t OP_SAMPLE_OFFSET = 12;
inline constexpr uint8_t OP_VOLUME_SLIDE = 13;
inline constexpr uint8_t OP_POSITION_JUMP = 14;
inline constexpr uint8_t OP_SET_VOLUME = 15;
inline constexpr uint8_t OP_PATTERN_BREAK = 16;
inline constexpr uint8_t OP_EXTENDED = 17;
inline constexpr uint8_t OP_SET_SPEED_OR_TEMPO = 18;
inline constexpr uint8_t OP_SET_SPEED = 19;
inline constexpr uint8_t OP_FINE_VOLUME_SLIDE = 20;
inline constexpr uint8_t OP_FINE_PORTA_DOWN = 21;
inline constexpr uint8_t OP_FINE_PORTA_UP = 22;
inline constexpr uint8_t OP_TREMOR = 23;
inline constexpr uint8_t OP_RETRIGGER = 24;
inline constexpr uint8_t OP_SET_TEMPO = 25;
inline constexpr uint8_t OP_COARSE_VOLUME_SLIDE = 26;
inline constexpr uint8_t OP_PANNING_SLIDE = 27;

// Extended commands: the high nibble of the parameter of OP_EXTENDED.
inline constexpr uint8_t EXT_FINE_PORTA_UP = 1;
inline constexpr uint8_t EXT_FINE_PORTA_DOWN = 2;
inline constexpr uint8_t EXT_VIBRATO_WAVE = 4;
inline constexpr uint8_t EXT_PATTERN_LOOP = 6;
inline constexpr uint8_t EXT_TREMOLO_WAVE = 7;
inline constexpr uint8_t EXT_COARSE_PANNING = 8;
inline constexpr uint8_t EXT_RETRIGGER = 9;
inline constexpr uint8_t EXT_FINE_VOLUME_UP = 10;
inline constexpr uint8_t EXT_FINE_VOLUME_DOWN = 11;
inline constexpr uint8_t EXT_NOTE_CUT = 12;
inline constexpr uint8_t EXT_NOTE_DELAY = 13;
inline constexpr uint8_t EXT_PATTERN_DELAY = 14;

// Positive half wave of vibrato and tremolo: floor(255 x sin(pi x i / 32)).
extern const uint8_t VIBRATO_SINE[32];
