// The FAR loader: reads Farandole Composer 1.0 songs into loader_module: 16 channels, each stored
// pattern's rows and break row, FAR's coarse tempo as ticks per row and BPM, its effect nibbles
// onto the model's effects.
// Owns: far_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through far_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader far_loader;  // "FAR", "FAR loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t far_prepare();
// 1 when loader_file starts with "FAR" FEh and has 0Dh 0Ah 1Ah after the song name.
uint16_t far_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t far_load();
// Drops the work record.
void far_release();
