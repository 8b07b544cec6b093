// The main sequence: wires the components together, plays "testmod.uni" until a key, tears down.
// Owns: play_slot, song and the timer-slot callback. Does not own the components it calls.
// Called by: program_main.
#pragma once

#include <cstdint>

// Registers, installs, loads and plays; returns after the key and the teardown.
void main_sequence();

// The timer-slot callback: one player tick, the tempo to the timer, one driver tick.
void play_callback();
