// The system's table of load and sample message texts, indexed by error number.
// Owns: the fixed texts that loaders, the track builder and drivers store in last_error.
// Called by: the track builder, the load pipeline, loaders, the GUS driver.
#pragma once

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
