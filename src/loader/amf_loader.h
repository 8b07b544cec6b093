// The AMF loader: reads DSMI's Advanced Music Format (versions 1 and 8 to 14, the files of the
// DSMI library and its converters) into loader_module: up to 32 channels, each order a pattern of
// tracks shared through a track map, DSMI's signed effect values.
// Owns: amf_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through amf_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader amf_loader;  // "AMF", "DSMI AMF loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t amf_prepare();
// 1 when loader_file starts with "AMF" (any version byte: the load refuses those it cannot read).
uint16_t amf_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t amf_load();
// Drops the work record.
void amf_release();
