// The ASYLUM loader: reads the ASYLUM Music Format of the Crusader games (the other .amf) into
// loader_module: 8 channels of ProTracker's effects, 64 sample slots with finetune and transpose.
// Owns: asylum_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through asylum_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader asylum_loader;  // "ASYLUM", "ASYLUM AMF loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t asylum_prepare();
// 1 when loader_file starts with "ASYLUM Music Format V1.0" and its NUL.
uint16_t asylum_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t asylum_load();
// Drops the work record.
void asylum_release();
