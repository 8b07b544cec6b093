// The MOD loaders: 31-sample ProTracker-family files by their signature, 15-sample Soundtracker
// files, which have none, by plausibility checks, and SoundTracker 2.6 / IceTracker files, whose
// patterns are made of tracks.
// Owns: mod_loader, soundtracker_loader and their reading state. Mends what peers play (samples cut
// short, loops past the end, pattern counts the orders contradict) and notes it in the load report.
// Called by: the load pipeline through the records' entry points; formats.cpp registers them.
#pragma once

#include <cstdint>

#include "loader/pipeline.h"

extern const ModuleLoader mod_loader;           // "MOD": signatures M.K., 8CHN, FLT8, TDZ4, FA08, ...
extern const ModuleLoader soundtracker_loader;  // "Soundtracker": register before every other loader
extern const ModuleLoader ice_loader;           // "ICE": SoundTracker 2.6 (MTN) and IceTracker (IT10)

// Always 1: nothing to prepare.
uint16_t mod_prepare();
// 1 when loader_file carries a known signature at offset 1080 (PowerPacker data is unpacked before).
uint16_t mod_identify();
// 1 when loader_file passes every plausibility check of a 15-sample Soundtracker file.
uint16_t soundtracker_identify();
// 1 when loader_file carries SoundTracker 2.6's or IceTracker's signature at offset 1464.
uint16_t ice_identify();
// Fill loader_module from loader_file; 1, or 0 with last_error.
uint16_t mod_load();
uint16_t soundtracker_load();
uint16_t ice_load();
// Nothing to undo.
void mod_release();
