/*
 * Turns an open song file into a heap-allocated module by asking each registered loader in turn
 * whether it knows the format. The path and memory entry points both funnel into
 * module_load_handle, which runs the chosen loader, then hands sample data to the driver, then
 * narrows the panning. Loaders and toolbox functions share loader_file and loader_module, so one
 * load runs at a time. Whatever a loader attaches to loader_module is released from there if a
 * later step fails.
 */
#include "loader/pipeline.h"

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/load_report.h"
#include "loader/track.h"

ModuleLoader* loader_list = nullptr;
int16_t loader_file = -1;
Module loader_module = {};

namespace {

constexpr uint8_t TEXT_BLANK = 32;
constexpr uint8_t TEXT_FILLER = 255;  // padding byte some formats fill text fields with
constexpr int PAN_CENTRE = 128;

// Every format's channel pans, narrowed towards the centre as the options ask.
void apply_stereo_width(Module& m) {
  // Values above 100 count as 100, so the pans are never widened and the result stays within
  // 0..255.
  const int percent = load_options.stereo_percent > 100 ? 100 : load_options.stereo_percent;
  if (percent == 100) return;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) {
    const int offset = m.channel_pan[c] - PAN_CENTRE;
    // At 50 percent, pan 255 becomes 128 + 63 = 191 and pan 0 becomes 128 - 64 = 64; the division
    // truncates towards the centre. At 0 percent every channel lands on 128.
    m.channel_pan[c] = static_cast<uint8_t>(PAN_CENTRE + offset * percent / 100);
  }
}

}  // namespace

void loader_register(ModuleLoader* loader) {
  // Linked a second time, the record would point at itself and a search that finds nothing
  // would never end.
  for (const ModuleLoader* l = loader_list; l; l = l->next) {
    if (l == loader) return;
  }
  loader->next = loader_list;
  loader_list = loader;
}

namespace {

// Loads from a handle just opened, and closes it; a failed open is the pipeline's open failure.
Module* load_and_close(int16_t handle) {
  if (handle < 0) {
    last_error = LOADER_OPEN_FAILED_TEXT;
    return nullptr;
  }
  Module* result = module_load_handle(handle);
  // The file can be closed on success too, because the samples went to the driver inside
  // module_load_handle.
  file_close(handle);
  return result;
}

}  // namespace

Module* module_load_file(const char* path) { return load_and_close(file_open(path, FILE_MODE_READ)); }

Module* module_load_memory(const uint8_t* data, uint32_t size) { return load_and_close(file_open_memory(data, size)); }

Module* module_load_handle(int16_t handle) {
  loader_file = handle;
  last_error = nullptr;
  loader_module = Module{};
  report_reset();
  // Set before the loader runs, so a format without pan data keeps these defaults and one with pan
  // data overwrites them.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) loader_module.channel_pan[c] = default_channel_pan(c);

  if (loader_run() && load_samples()) {
    apply_stereo_width(loader_module);
    // Allocated last, so running out of memory here falls through to the same cleanup as a failed
    // load.
    auto* m = static_cast<Module*>(loader_alloc_zeroed(1, sizeof(Module)));
    if (m) {
      *m = loader_module;
      // The caller owns everything now; the work record must not point at it any more.
      loader_module = Module{};
      return m;
    }
  }
  // Unloads the samples the driver already holds, too.
  module_free_contents(&loader_module);
  loader_module = Module{};
  return nullptr;
}

uint16_t loader_run() {
  ModuleLoader* loader = loader_list;
  while (loader && loader->identify() == 0) loader = loader->next;
  if (!loader) {
    last_error = LOADER_UNKNOWN_FORMAT_TEXT;
    return 0;
  }
  report_set_loader(loader->name);
  if (!track_builder_open()) return 0;
  // The result is held until release and track_builder_close have run, so a failed prepare or load
  // still gets both.
  const uint16_t result = loader->prepare() ? loader->load() : 0;
  loader->release();
  report_set_tracker(loader_module.format_name);
  track_builder_close();
  return result;
}

uint16_t load_samples() {
  for (uint16_t i = 0; i < loader_module.instrument_count; ++i) {
    Instrument& instrument = loader_module.instruments[i];
    for (uint8_t j = 0; j < instrument.sample_count; ++j) {
      Sample& s = instrument.samples[j];
      // An empty sample keeps the handle its loader gave it, -1 from loader_alloc_samples.
      if (s.length == 0) continue;
      // With seek_position 0 the read goes on from the current file position, so the samples must
      // be visited in the order their data is stored.
      if (s.seek_position != 0) file_seek(loader_file, static_cast<int32_t>(s.seek_position), FILE_SEEK_START);
      s.handle = driver_load_sample(loader_file, s.length, s.loop_start, s.loop_end, s.flags);
      if (s.handle < 0) {
        // Keep "not loaded" as -1 whatever negative value the driver gave.
        s.handle = -1;
        return 0;
      }
    }
  }
  return 1;
}

void* loader_alloc(uint32_t size) {
  void* block = mem_alloc(size);
  if (!block) last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
  return block;
}

void* loader_alloc_zeroed(uint32_t count, uint32_t size) {
  void* block = mem_alloc_zeroed(count, size);
  if (!block) last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
  return block;
}

uint16_t loader_read_comment(uint16_t length) {
  if (length == 0) return 1;
  // Widened before adding the terminator, since 65535 + 1 would not fit in 16 bits.
  auto* text = static_cast<uint8_t*>(loader_alloc(static_cast<uint32_t>(length) + 1));
  if (!text) return 0;
  // Attached before the read, so the module's cleanup owns the buffer from here on.
  loader_module.comment = reinterpret_cast<char*>(text);
  // A short read leaves zero bytes, which become spaces like any other control byte.
  mem_fill(text, 0, length);
  file_read(loader_file, text, length);
  text[length] = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (text[i] < TEXT_BLANK || text[i] >= 128) text[i] = TEXT_BLANK;
  }
  return 1;
}

char* loader_dup_text(const char* text, uint16_t length) {
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  while (length > 0 && (in[length - 1] <= TEXT_BLANK || in[length - 1] == TEXT_FILLER)) --length;
  if (length == 0) return nullptr;
  // Uses mem_alloc directly, so a failed copy leaves last_error alone: a missing name need not
  // fail the load.
  auto* copy = static_cast<uint8_t*>(mem_alloc(static_cast<uint32_t>(length) + 1));
  if (!copy) return nullptr;
  // A NUL inside the field becomes a space, so text after it survives. Bytes from 128 up are kept,
  // unlike in loader_read_comment.
  for (uint16_t i = 0; i < length; ++i) copy[i] = in[i] < TEXT_BLANK ? TEXT_BLANK : in[i];
  copy[length] = 0;
  return reinterpret_cast<char*>(copy);
}

uint16_t loader_alloc_patterns() {
  Module& m = loader_module;
  // pattern_count and channel_count must be set before this call.
  const uint32_t slots = static_cast<uint32_t>(m.pattern_count) * m.channel_count;
  m.pattern_tracks = static_cast<uint16_t*>(loader_alloc_zeroed(slots, sizeof(uint16_t)));
  if (!m.pattern_tracks) return 0;
  m.pattern_rows = static_cast<uint16_t*>(loader_alloc_zeroed(m.pattern_count, sizeof(uint16_t)));
  if (!m.pattern_rows) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    m.pattern_rows[p] = DEFAULT_PATTERN_ROWS;
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const uint32_t slot = static_cast<uint32_t>(p) * m.channel_count + c;
      // With 4 channels, pattern 2 channel 1 gets track 2 * 4 + 1 = 9. A loader that shares tracks
      // between patterns overwrites these numbers.
      m.pattern_tracks[slot] = static_cast<uint16_t>(slot);
    }
  }
  return 1;
}

uint16_t loader_alloc_tracks() {
  loader_module.tracks = static_cast<Track*>(loader_alloc_zeroed(loader_module.track_count, sizeof(Track)));
  return loader_module.tracks ? 1 : 0;
}

uint16_t loader_alloc_instruments() {
  loader_module.instruments =
      static_cast<Instrument*>(loader_alloc_zeroed(loader_module.instrument_count, sizeof(Instrument)));
  return loader_module.instruments ? 1 : 0;
}

uint16_t loader_alloc_samples(Instrument* instrument) {
  if (instrument->sample_count == 0) return 1;
  instrument->samples = static_cast<Sample*>(loader_alloc_zeroed(instrument->sample_count, sizeof(Sample)));
  if (!instrument->samples) return 0;
  for (uint8_t j = 0; j < instrument->sample_count; ++j) {
    instrument->samples[j].panning = SAMPLE_DEFAULT_PANNING;
    // A zeroed handle would not read as "not loaded", so -1 is set before any later step can fail
    // and trigger cleanup.
    instrument->samples[j].handle = -1;
  }
  return 1;
}

void loader_reset_state() {
  // Records keep their old next pointers, which does no harm: loader_register overwrites next when
  // it links one again.
  loader_list = nullptr;
  loader_file = -1;
  loader_module = Module{};
}
