// The load report: which loader read the song, and each thing it dropped or mended, counted.
// Owns: the report of the last load (kept beside the module until the next load) and the load
// options that loaders read, both in the system's LoaderState. No allocation: fixed room, and what does not fit is counted.
// Called by: loaders (notes, while loading), the load pipeline (reset, stereo), front ends (reading).
#pragma once

#include <cstdint>

inline constexpr uint16_t REPORT_MAX_ENTRIES = 64;
inline constexpr uint16_t REPORT_TEXT_SIZE = 160;

struct LoadReportEntry {
  char text[REPORT_TEXT_SIZE];  // e.g. "effect Gxx (global volume) dropped"
  uint32_t count;               // how often it happened
};

struct LoadReport {
  const char* loader_name;  // the record's name ("UNI", "MOD", ...); null before a load
  char tracker[REPORT_TEXT_SIZE];  // what the file says made it (the module's format_name), or ""
  char packing[REPORT_TEXT_SIZE];  // what the song came packed in, outermost last ("MMCMP in zip"), or ""
  uint16_t entry_count;
  uint32_t entries_lost;  // distinct notes beyond REPORT_MAX_ENTRIES
  LoadReportEntry entries[REPORT_MAX_ENTRIES];
};

// What the caller asks of the next loads.
struct LoadOptions {
  // Channel pans scaled around the centre: 100 keeps the file's own, 0 makes every channel centred.
  uint8_t stereo_percent = 100;
  // MOD pitch from the PAL Amiga clock instead of C-2 = 8363 Hz.
  bool amiga_pitch = false;
  // A song whose samples exceed the driver's memory has them reduced until they fit, and the
  // report says how; off, it is refused, as the system's own program refuses it.
  bool reduce_to_fit = false;
};

// The report of the last load (also after a refusal: what was noted before it).
const LoadReport& load_report();
// Empties the report; the pipeline calls it when a load starts.
void report_reset();
void report_set_loader(const char* loader_name);
void report_set_tracker(const char* format_name);
// Notes a packing the song came out of: inside the ones noted before it.
void report_add_packing(const char* packing);
// The format as the programs name it: the loader's name, with the packing ("MOD in gzip").
// Writes at most size bytes, NUL included; "" before a load.
void report_format_text(const LoadReport& report, char* out, uint32_t size);
// Notes one occurrence, printf-style; the same text again counts up instead of adding a line.
void report_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A count as a person reads it, thousands apart: "1,281". Writes at most size bytes, NUL included.
void report_count_text(uint32_t value, char* out, uint32_t size);
// One entry as a person reads it: the text, with " 24x" appended when it happened more than once.
// Writes at most size bytes, NUL included.
void report_entry_line(const LoadReportEntry& entry, char* out, uint32_t size);
