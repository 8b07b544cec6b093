// The ULT loader: reads UltraTracker songs (every version, 1.0 to 1.6) into loader_module: its
// channel-major packed events become one track per pattern and channel, both effect columns kept.
// Owns: ult_loader and its work record (made by prepare, dropped by release). What UltraTracker
// played that the model cannot is dropped and noted in the load report.
// Called by: the load pipeline through ult_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader ult_loader;  // "ULT", "ULT loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t ult_prepare();
// 1 when loader_file starts with "MAS_UTrack_V00".
uint16_t ult_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t ult_load();
// Drops the work record.
void ult_release();
