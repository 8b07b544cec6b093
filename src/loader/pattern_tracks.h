// The pattern layout of formats that store whole patterns: every pattern gets a track of its own
// on each channel, built row by row from the format's cells.
// Owns: nothing global. Called by: the loaders of such formats (GDM, DSM, ASYLUM AMF), once
// loader_module's channel and pattern counts are set.
#pragma once

#include <cstdint>

// Allocates the pattern tables and the tracks: pattern p plays track p x channels + c on
// channel c, and every pattern is rows long. 1, or 0 with "Error allocating structure".
uint16_t loader_alloc_pattern_tracks(uint16_t rows);
// Builds pattern p's tracks: put_row(row, channel) writes one row's opcodes and ends it with
// track_end_row. 1, or 0 with last_error from put_row or the track's allocation.
uint16_t loader_build_pattern_tracks(uint16_t pattern, uint16_t rows, uint16_t (*put_row)(uint16_t row, uint8_t channel));
