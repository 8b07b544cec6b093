// The IT loader: Impulse Tracker 1.x and 2.x songs (and the IT files later trackers save) into
// loader_module, in sample mode and instrument mode, with IT's effect memories resolved.
// Owns: it_loader and its work record between prepare and release. What the model cannot play
// yet (new-note actions, pitch envelopes, filters, ...) is dropped and noted in the load report.
// Called by: the load pipeline through the record; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader it_loader;  // "IT", "IT loader v1.0"

// Makes the work record; 1, or 0 when memory ran out.
uint16_t it_prepare();
// 1 when loader_file starts with "IMPM".
uint16_t it_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail.
uint16_t it_load();
// Drops the work record.
void it_release();
