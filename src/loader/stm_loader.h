// The STM loader: reads Scream Tracker 2 songs (versions 2.00 to 2.21, and the files converters
// wrote in its format) into loader_module, with ST2's tempo rule and its memory-less effects.
// Owns: stm_loader and its work record (made by prepare, dropped by release). What ST2 never
// played is dropped and noted in the load report.
// Called by: the load pipeline through stm_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader stm_loader;  // "STM", "STM loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t stm_prepare();
// 1 when loader_file has STM's header marks: 1Ah (or 2) at 1Ch, type 1 or 2, a printable tracker
// name, and not the STX mark. The file has no true signature, so it is asked late.
uint16_t stm_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t stm_load();
// Drops the work record.
void stm_release();
