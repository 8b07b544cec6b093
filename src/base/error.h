// The one error channel of the whole system and its table of load and sample messages.
// Owns: last_error, the fixed texts that loaders, the track builder and drivers store in it, and
// the detail a refusal adds to its fixed text (what it saw) for the programs to print.
// Called by: every component that fails, and the front ends that report the failure.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/system.h"

inline constexpr uint16_t ERROR_DETAIL_SIZE = 160;
// Room for a fixed text, ": " and its detail.
inline constexpr uint16_t ERROR_DESCRIPTION_SIZE = ERROR_DETAIL_SIZE + 64;

struct ErrorState {
  // The current failure: a fixed text in static storage, or null. Never copied or freed.
  const char* last_error = nullptr;
  // What the failure saw ("version 0x0105 (this reader takes 0x0102 to 0x0104)"). It belongs to
  // the text in detail_of and says nothing once last_error holds another text or none.
  const char* detail_of = nullptr;
  char detail[ERROR_DETAIL_SIZE] = {};
  // The detail says all there is to say ("not a format Tonvek plays (OctaMED)"): the programs
  // print it in the fixed text's place.
  bool detail_says_all = false;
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

// Sets last_error to fixed_text with a detail, vprintf-style; the system's own program prints
// only the fixed text, the other programs both.
void error_set_detailed(const char* fixed_text, const char* format, va_list arguments);
// The same, printf-style.
void error_set_with_detail(const char* fixed_text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same, with a detail the other programs print in the fixed text's place.
void error_set_in_words(const char* fixed_text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// No failure, and no detail.
void error_clear();
// The detail of the current failure, or "" when it has none.
const char* error_detail();
// The failure as the programs print it: "fixed text: detail", the fixed text alone, a detail that
// says all, or "" (none).
// Writes at most size bytes, NUL included.
void error_describe(char* out, uint32_t size);
