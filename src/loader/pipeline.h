// The loader registry and the load pipeline, with the toolbox that loaders build modules with.
// Owns: loader_list, loader_file, loader_module (the work record; all in the system's LoaderState)
// and the pipeline's messages.
// Called by: the main sequence (register, load), loaders (toolbox, on loader_file and loader_module).
#pragma once

#include <cstdint>

#include "loader/module.h"

// A format's record: data, then entry points that act on loader_file and loader_module.
struct ModuleLoader {
  ModuleLoader* next;
  const char* name;
  const char* version;
  uint16_t (*prepare)();   // non-zero when ready; release follows whatever it returns
  uint16_t (*identify)();  // non-zero when loader_file is in this format
  uint16_t (*load)();      // fills loader_module; 0 with last_error on failure
  void (*release)();
};

inline constexpr const char* LOADER_UNKNOWN_FORMAT_TEXT = "Unknown module format.";
inline constexpr const char* LOADER_OPEN_FAILED_TEXT = "Error opening file";

// ---- For the program ----
// Links a copy of a loader at the head of the list: the newest is asked first. A record already
// linked (the same name and entry points) stays where it is; past MAX_LOADERS nothing is linked.
void loader_register(const ModuleLoader* loader);
// Opens, loads and closes a song file; the module (free with module_free), or null with last_error.
Module* module_load_file(const char* path);
// Loads a song image held in memory (the caller keeps it); result as for module_load_file.
Module* module_load_memory(const uint8_t* data, uint32_t size);
// Loads from an open file positioned anywhere; the file stays open. Result as for module_load_file.
Module* module_load_handle(int16_t handle);

// ---- Pipeline stages: the steps of module_load_handle ----
// Finds the loader and runs prepare, load and release inside an open track builder; 1 or 0.
uint16_t loader_run();
// Hands every sample with data to the driver, in instrument and sample order; 1 or 0.
uint16_t load_samples();

// ---- Toolbox for loaders ----
// mem_alloc, with "Error allocating structure" on failure.
void* loader_alloc(uint32_t size);
// mem_alloc_zeroed, with "Error allocating structure" on failure.
void* loader_alloc_zeroed(uint32_t count, uint32_t size);
// Reads length bytes of comment into loader_module.comment, control and high bytes as spaces; 1 or 0.
uint16_t loader_read_comment(uint16_t length);
// A NUL-terminated copy of a fixed-width field, trailing blanks trimmed; null when empty or out of memory.
char* loader_dup_text(const char* text, uint16_t length);
// pattern_tracks and pattern_rows with their defaults (own tracks in order, 64 rows); 1 or 0.
uint16_t loader_alloc_patterns();
// tracks: track_count null references; 1 or 0.
uint16_t loader_alloc_tracks();
// instruments: instrument_count zero-filled records; 1 or 0.
uint16_t loader_alloc_instruments();
// The instrument's samples with panning 128 and handle -1 (none for sample_count 0); 1 or 0.
uint16_t loader_alloc_samples(Instrument* instrument);
