// The Gravis UltraSound driver: its SoundDriver record and entry points.
// Owns: the sample handle table and, through its layers, the card's ports, memory heap and voices.
// Called by: the driver framework (registered by the main sequence); the tick from the timer interrupt.
#pragma once

#include <cstdint>

#include "driver/driver.h"

// The record to register with driver_register.
extern const SoundDriver gus_driver;

// 1 when the environment holds "ULTRASND"; the card itself is tested by gus_open.
uint16_t gus_detect();
// Configures from "ULTRASND" and opens the card for 14 voices with a fresh heap; 0 with last_error.
uint16_t gus_open();
// Resets the card for 14 voices.
void gus_close();
// Resets the card for voice_count voices (14 to 32), keeping the samples, and turns the output on;
// with DriverState::clean_restarts a voice the song leaves spare runs silently as a frame clock.
void gus_start();
// Turns the output off.
void gus_stop();
// Transfers the voice table to the card: kicked voices restart, the others get frequency, volume, pan.
// With DriverState::clean_restarts a kicked voice that sounds slides down first: the tick then
// waits about 3 ms for the slides before it restarts those voices. The tick's starts, and the
// playing voices' pitches, volumes and pans, each go out in one burst at a card frame's start.
void gus_tick();
// Uploads one sample from the open file; its handle 0..127, or -1 with last_error.
int16_t gus_load_sample(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags);
// Frees a sample's block; a free or unknown handle is ignored.
void gus_unload_sample(uint16_t handle);
// The card's sound memory in bytes, as the heap was laid over it.
uint32_t gus_memory_size();
// The heap's bytes not held by a loaded sample, counted without a port access.
uint32_t gus_memory_free();
