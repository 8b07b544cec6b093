// The GDM loader: reads General Digital Music songs (2GDM's conversions of MOD, MTM, S3M, 669,
// FAR, ULT, STM, MED and PSM files) into loader_module, with Scream Tracker 3's effect memory.
// Owns: gdm_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through gdm_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader gdm_loader;  // "GDM", "GDM loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t gdm_prepare();
// 1 when loader_file starts with "GDM" FEh and has "GMFS" at 47h.
uint16_t gdm_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t gdm_load();
// Drops the work record.
void gdm_release();
