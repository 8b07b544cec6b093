// The player: turns a loaded module into voice-table settings, one timer tick at a time.
// Owns: the player settings, the song state and the 32 channel records. Does not own the module or
// the voice table (the driver framework's). Called by: the main sequence and its play callback.
#pragma once

#include <cstdint>

#include "loader/module.h"

// Settings, plain variables the foreground may change between ticks.
extern uint16_t loop_song;         // non-zero: the order list starts again at its end (initially 0)
extern uint8_t master_volume;      // percent applied to every voice volume (initially 100)
extern uint16_t speed_sets_tempo;  // non-zero: set-speed parameters of 32 and more set the tempo (1)
extern uint16_t panning_effects;   // zero: the set-panning effects are ignored (1)
extern uint8_t player_channels;    // channels played, at most 32; player_start sets it from the module
// Beats per minute for the timer; read after every tick; never 0.
extern uint8_t tempo;

// Points the player at a module and rewinds the song; run before the timer slot is enabled.
void player_start(Module* module);
// Before the module the player is on is freed: the player forgets it and its channels start afresh,
// so nothing points into freed memory (for any other module nothing happens). The player then
// stands at the end until player_start.
void player_release_module(const Module* module);
// One tick: rows at row boundaries, effects on every tick, then the voice table.
void player_tick();
// 1 when the song position is at or past the end of the order list, else 0.
uint16_t player_at_end();
// Moves to the next order position at the next tick, row 0.
void player_next_position();
// Moves to the previous order position at the next tick (from position 0: the last one).
void player_prev_position();
// Moves to the given order position at the next tick, row 0 (a position past the order list ends
// the song there, as running off its end does).
void player_set_position(uint16_t position);
