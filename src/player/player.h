// The player: turns a loaded module into voice-table settings, one timer tick at a time.
// Owns: the player settings, the song state and the 64 channel records (the system's records).
// Does not own the module or the voice table (the driver framework's). Called by: the main sequence and its play callback.
#pragma once

#include <cstdint>

#include "base/system.h"
#include "loader/module.h"

inline constexpr uint8_t PLAYER_DEFAULT_TEMPO = 125;

// Settings, plain fields the foreground may change between ticks.
struct PlayerSettings {
  uint16_t loop_song = 0;         // non-zero: the order list starts again at its end
  uint8_t master_volume = 100;    // percent applied to every voice volume
  uint16_t speed_sets_tempo = 1;  // non-zero: set-speed parameters of 32 and more set the tempo
  uint16_t panning_effects = 1;   // zero: the set-panning effects are ignored
  uint8_t player_channels = 0;    // channels played, at most 64; player_start sets it from the module
  // Card voices the player drives, from player_channels (at most 32) to 32: the module's
  // voice_count where it asks for more than its channels. player_start sets it. Fewer voices than
  // channels: the channels share them (player/voices.h).
  uint8_t player_voices = 0;
  // Beats per minute for the timer; read after every tick; never 0.
  uint8_t tempo = PLAYER_DEFAULT_TEMPO;
};

// The current system's player settings.
inline PlayerSettings& player_settings() { return *current_system.parts.player_settings; }

// Points the player at a module and rewinds the song; run before the timer slot is enabled.
void player_start(Module* module);
// Before the module the player is on is freed: the player forgets it and its channels start afresh,
// so nothing points into freed memory (for any other module nothing happens). The player then
// stands at the end until player_start.
void player_release_module(const Module* module);
// One tick: rows at row boundaries, effects on every tick, then the voice table.
void player_tick();
// The channel a voice sounds for: the one playing on it, or the one whose earlier note a new-note
// action keeps there; PLAYER_NO_CHANNEL when neither. With a voice for each channel and none to
// spare, voice c is channel c.
inline constexpr uint8_t PLAYER_NO_CHANNEL = 0xFF;
uint8_t player_voice_channel(uint8_t voice);
// 1 when the song position is at or past the end of the order list, else 0.
uint16_t player_at_end();
// Moves to the next order position at the next tick, row 0.
void player_next_position();
// Moves to the previous order position at the next tick (from position 0: the last one).
void player_prev_position();
// Moves to the given order position at the next tick, row 0 (a position past the order list ends
// the song there, as running off its end does).
void player_set_position(uint16_t position);
