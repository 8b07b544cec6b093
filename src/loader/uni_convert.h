// Conversion of a song in any registered format into a UNI file image that plays the same.
// Owns: a capturing stand-in driver that keeps each sample's data as a driver would receive it.
// Called by: tonvek-convert and tests that compare a song with its conversion.
#pragma once

#include <cstdint>
#include <vector>

// Loads the open file through the pipeline (every registered loader), with the samples captured
// instead of uploaded, and encodes the module as UNI. The sample data is stored signed at its own
// width, so a delta-coded or packed source becomes plain. True, or false with last_error.
// The driver framework's current driver is restored afterwards.
bool uni_convert_handle(int16_t handle, std::vector<uint8_t>* image);
