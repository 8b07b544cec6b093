// The module loading state of one system: the registry, the work record and file of the load in
// progress, the load report and options, the track reader and builder, and the format's own work.
// Owns: the records; the pipeline, the report, the track stream and the loaders keep them.
// Called by: the loader floor's own files, and the system that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/error.h"
#include "base/system.h"
#include "loader/load_report.h"
#include "loader/pipeline.h"

// A format's work record for the load in progress: its prepare makes one, its release drops it.
struct LoaderWork {
  virtual ~LoaderWork() = default;
};

struct TrackReader {
  const uint8_t* cursor = nullptr;
  const uint8_t* end = nullptr;
  uint8_t module_flags = 0;  // the vocabulary of the tracks read
};

struct TrackBuilder {
  uint8_t* buffer = nullptr;
  uint16_t capacity = 0;
  uint16_t previous_entry = 0;
  uint16_t current_entry = 0;
  uint16_t write_pos = 0;
  // The buffer could not make room for the next row's header: the rest of the track is dropped.
  bool full = false;
};

// Loaders one system can have registered at once.
inline constexpr uint8_t MAX_LOADERS = 32;

struct LoaderState {
  ModuleLoader* loader_list = nullptr;  // newest first
  int16_t loader_file = -1;             // the file being loaded
  // For a load of "ARCHIVE:NAME": the member to take from the zip (else null: the first song).
  const char* archive_member = nullptr;
  Module loader_module = {};            // the work record, zero-filled at the start of every load
  // The system's own copies of the registered records, which the list links.
  ModuleLoader registered[MAX_LOADERS] = {};
  uint8_t registered_count = 0;

  LoadOptions load_options;
  LoadReport report = {};
  TrackReader track_reader;
  TrackBuilder track_builder;
  std::unique_ptr<LoaderWork> format_work;
  // While a song is converted to UNI: handle n holds the data of the n-th sample loaded.
  std::vector<std::vector<uint8_t>> captured_samples;
};

// The current system's loading state.
inline LoaderState& loader_state() { return *current_system.parts.loader; }

// Makes a fresh work record for the format's load; false with last_error when memory ran out.
template <class Work>
bool loader_start_work() {
  loader_state().format_work.reset(new (std::nothrow) Work());
  if (loader_state().format_work) return true;
  error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
  return false;
}
// The work record loader_start_work made.
template <class Work>
Work& loader_work() {
  return static_cast<Work&>(*loader_state().format_work);
}
inline bool loader_has_work() { return loader_state().format_work != nullptr; }
// Drops the work record (none: nothing).
inline void loader_end_work() { loader_state().format_work.reset(); }
