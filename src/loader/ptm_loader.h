// The PTM loader: reads PolyTracker songs (versions up to 2.x) into loader_module: its packed
// row-major patterns become one track per pattern and channel, its MOD effects go through
// ProTracker's mapping, its own commands past 0Fh onto the wide effects.
// Owns: ptm_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through ptm_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader ptm_loader;  // "PTM", "PTM loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t ptm_prepare();
// 1 when loader_file has "PTMF" at offset 44 and 1Ah at 28.
uint16_t ptm_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t ptm_load();
// Drops the work record.
void ptm_release();
