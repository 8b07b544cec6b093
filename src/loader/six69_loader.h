// The 669 loader: reads Composer 669 songs ("if") and UNIS 669's extended ones ("JN") into
// loader_module: eight channels, a speed and a last row per pattern, slides that run on.
// Owns: six69_loader and its work record (made by prepare, dropped by release). What the model
// cannot play is dropped and noted in the load report.
// Called by: the load pipeline through six69_loader's entry points; formats.cpp registers it.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader six69_loader;  // "669", "669 loader v1.0"

// Makes the work record; 0 with last_error when memory ran out.
uint16_t six69_prepare();
// 1 when loader_file starts with "if" or "JN", its message reads as text and every order entry
// names a pattern slot (0..127) or is FEh or FFh. The signature is short, so it is asked late.
uint16_t six69_identify();
// Fills loader_module from loader_file; 1, or 0 with last_error and a detail saying what was wrong.
uint16_t six69_load();
// Drops the work record.
void six69_release();
