// The XM loader: FastTracker 2 songs (versions 0x0104, 0x0103 and 0x0102) into loader_module.
// Owns: xm_loader, its reading state and its work blocks (one decoded pattern, track digests)
// between prepare and release. Mends what FT2 and its peers play anyway, noting it in the load
// report; refuses what cannot make sense. Called by: the load pipeline through the record.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader xm_loader;  // "XM", "XM loader v1.0"

// Takes the work blocks; 1, or 0 with "Error allocating structure".
uint16_t xm_prepare();
// 1 when loader_file begins with "Extended Module: ".
uint16_t xm_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error.
uint16_t xm_load();
// Gives the work blocks back.
void xm_release();
