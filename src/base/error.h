// The one error channel of the whole system and its table of load and sample messages.
// Owns: last_error and the fixed texts that loaders, the track builder and drivers store in it.
// Called by: every component that fails, and the front ends that report the failure.
#pragma once

#include "base/system.h"

struct ErrorState {
  // The current failure: a fixed text in static storage, or null. Never copied or freed.
  const char* last_error = nullptr;
};

// The current system's error channel.
inline ErrorState& error_state() { return *current_system.parts.errors; }

enum ErrorNumber {
  ERROR_ALLOCATING_STRUCTURE = 0,
  ERROR_LOADING_PATTERN = 1,
  ERROR_LOADING_TRACK = 2,
  ERROR_LOADING_HEADER = 3,
  ERROR_UNKNOWN_FORMAT = 4,
  ERROR_LOADING_SAMPLEINFO = 5,
  ERROR_OUT_OF_HANDLES = 6,
  ERROR_SAMPLE_TOO_BIG = 7,
};

inline constexpr const char* error_text[] = {
    "Error allocating structure",   "Error loading pattern", "Error loading track",
    "Error loading header",         "Unknown module format", "Error loading sampleinfo",
    "Out of sample-handles",        "Sample too big, out of memory",
};
