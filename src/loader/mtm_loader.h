// The MTM loader: reads MultiTracker 1.x songs into loader_module: its stored tracks become the
// model's tracks one for one, its MOD effects go through ProTracker's mapping.
// Owns: mtm_loader and its work record (made by prepare, dropped by release). What MultiTracker
// itself never played is dropped and noted in the load report.
// Called by: the load pipeline through mtm_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader mtm_loader;  // "MTM", "MTM loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t mtm_prepare();
// 1 when loader_file starts with "MTM".
uint16_t mtm_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t mtm_load();
// Drops the work record.
void mtm_release();
