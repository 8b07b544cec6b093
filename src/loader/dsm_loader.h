// The DSM loader: reads the songs of the Digital Sound Interface Kit (DSIK's RIFF "DSMF" files)
// into loader_module: up to 16 channels of ProTracker's effects, samples in their own chunks.
// Owns: dsm_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through dsm_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader dsm_loader;  // "DSM", "DSM loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t dsm_prepare();
// 1 when loader_file starts with "RIFF" and has "DSMF" at 8, or starts with "DSMF".
uint16_t dsm_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t dsm_load();
// Drops the work record.
void dsm_release();
