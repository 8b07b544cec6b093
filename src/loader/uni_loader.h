// The UNI loader: reads the system's own song format, a direct image of the module, into loader_module.
// Owns: uni_loader and its reading state. Mends what the player and driver play safely once mended
// (saying so in the load report); refuses files cut short in their structure or beyond the block limit.
// Called by: the load pipeline through uni_loader's entry points; the main sequence registers it.
#pragma once

#include <cstdint>

#include "loader/module.h"
#include "loader/pipeline.h"

extern const ModuleLoader uni_loader;  // "UNI", "UNI loader v0.2"

// Always 1: nothing to prepare.
uint16_t uni_prepare();
// 1 when loader_file begins with "UN04".
uint16_t uni_identify();
// Fills loader_module from loader_file, checking every count, table, envelope and track; 1 or 0 with last_error.
uint16_t uni_load();
// Nothing to undo.
void uni_release();

// One length-prefixed text at the file position into *text (null when absent); 1, or 0 with last_error.
uint16_t uni_read_text(char** text);
// One length-prefixed track into *track, a block of exactly its length, checked for well-formedness; 1 or 0.
uint16_t uni_read_track(Track* track);
