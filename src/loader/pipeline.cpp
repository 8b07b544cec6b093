#include "loader/pipeline.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/foreign_formats.h"
#include "loader/load_report.h"
#include "loader/sample_fit.h"
#include "loader/loader_state.h"
#include "loader/track.h"
#include "loader/unpack.h"

namespace {

constexpr uint8_t TEXT_BLANK = 32;
constexpr uint8_t TEXT_FILLER = 255;  // padding byte some formats fill text fields with
constexpr int PAN_CENTRE = 128;

// Every format's channel pans, narrowed towards the centre as the options ask.
void apply_stereo_width(Module& m) {
  const uint8_t stereo_percent = loader_state().load_options.stereo_percent;
  const int percent = stereo_percent > 100 ? 100 : stereo_percent;
  if (percent == 100) return;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) {
    const int offset = m.channel_pan[c] - PAN_CENTRE;
    m.channel_pan[c] = static_cast<uint8_t>(PAN_CENTRE + offset * percent / 100);
  }
}

// A sample the card has no room for: the song's whole need, then the card's size where the need
// is more than that, else what the driver saw.
void add_song_need(const Module& m) {
  char driver_said[ERROR_DETAIL_SIZE];
  std::snprintf(driver_said, sizeof driver_said, "%s", error_detail());
  const uint64_t need = sample_fit_need(m);
  char need_text[16];
  report_count_text(static_cast<uint32_t>((need + 1023) / 1024), need_text, sizeof need_text);
  const uint32_t card = driver_memory_size();
  if (need > card) {
    char card_text[16];
    report_count_text(card / 1024, card_text, sizeof card_text);
    error_set_with_detail(error_text[ERROR_SAMPLE_TOO_BIG], "the song's samples need %s KB of card memory; the card has %s KB",
               need_text, card_text);
    return;
  }
  error_set_with_detail(error_text[ERROR_SAMPLE_TOO_BIG], "the song's samples need %s KB of card memory%s%s", need_text,
             driver_said[0] ? "; " : "", driver_said);
}

bool refused_for_room() {
  // By the words: the same fixed text can sit at other addresses in other files.
  const char* said = error_state().last_error;
  return said && std::strcmp(said, error_text[ERROR_SAMPLE_TOO_BIG]) == 0;
}

// Every sample with data to the driver as the file holds it; 1 or 0, what was loaded still loaded.
uint16_t upload_samples() {
  LoaderState& state = loader_state();
  for (uint16_t i = 0; i < state.loader_module.instrument_count; ++i) {
    Instrument& instrument = state.loader_module.instruments[i];
    for (uint8_t j = 0; j < instrument.sample_count; ++j) {
      Sample& s = instrument.samples[j];
      if (s.length == 0) continue;
      if (s.seek_position != 0) file_seek(state.loader_file, static_cast<int32_t>(s.seek_position), FILE_SEEK_START);
      s.handle = driver_load_sample(state.loader_file, s.length, s.loop_start, s.loop_end, s.flags);
      if (s.handle < 0) {
        // Keep "not loaded" as -1 whatever negative value the driver gave.
        s.handle = -1;
        return 0;
      }
    }
  }
  return 1;
}

void unload_samples(Module& m) {
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    for (uint8_t j = 0; j < m.instruments[i].sample_count; ++j) {
      Sample& s = m.instruments[i].samples[j];
      if (s.handle >= 0) driver_unload_sample(static_cast<uint16_t>(s.handle));
      s.handle = -1;
    }
  }
}
}  // namespace

void loader_register(const ModuleLoader* loader) {
  LoaderState& s = loader_state();
  // Linked a second time, the record would point at itself and a search that finds nothing
  // would never end.
  for (const ModuleLoader* l = s.loader_list; l; l = l->next) {
    if (l->identify == loader->identify && l->load == loader->load && l->name == loader->name) return;
  }
  if (s.registered_count == MAX_LOADERS) return;
  ModuleLoader& copy = s.registered[s.registered_count++];
  copy = *loader;
  copy.next = s.loader_list;
  s.loader_list = &copy;
}

namespace {

// Packings inside packings (an MMCMP file in a zip) are unpacked up to this depth.
constexpr uint8_t MAX_PACKING_DEPTH = 3;
constexpr uint32_t READ_STEP = 32768;

// The song as the loaders see it when it came packed: its unpacked bytes, counted against the
// memory budget, behind a memory file of their own.
class SongImage {
 public:
  SongImage() = default;
  SongImage(const SongImage&) = delete;
  SongImage& operator=(const SongImage&) = delete;
  ~SongImage() {
    if (handle_ >= 0) file_close(handle_);
    mem_unreserve(reserved_);
  }

  std::vector<uint8_t>& bytes() { return bytes_; }
  // Takes the bytes in place of the ones held; false when the budget has no room for them.
  bool hold(std::vector<uint8_t>&& bytes) {
    mem_unreserve(reserved_);
    reserved_ = 0;
    bytes_ = std::move(bytes);
    if (!mem_reserve(bytes_.size())) return false;
    reserved_ = bytes_.size();
    return true;
  }
  // A memory file over the bytes, closed with the image; -1 when no handle is free.
  int16_t open() {
    handle_ = file_open_memory(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    return handle_;
  }
  int16_t handle() const { return handle_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t reserved_ = 0;
  int16_t handle_ = -1;
};

// The packing of the file at its start; the file is left at its start.
Packing packing_of(int16_t handle) {
  uint8_t head[UNPACK_MAGIC_SIZE] = {};
  if (file_seek(handle, 0, FILE_SEEK_START) != 0) return Packing::NONE;
  const uint16_t got = file_read(handle, head, sizeof head);
  file_seek(handle, 0, FILE_SEEK_START);
  return unpack_identify(head, got);
}

// A packed file larger than the memory a song may still take. Always false.
bool refuse_packed_size(uint64_t size) {
  char size_text[16];
  char left_text[16];
  report_count_text(static_cast<uint32_t>(size), size_text, sizeof size_text);
  const uint64_t left = mem_budget_left();
  report_count_text(static_cast<uint32_t>(left > UINT32_MAX ? UINT32_MAX : left), left_text, sizeof left_text);
  return loader_refuse(ERROR_ALLOCATING_STRUCTURE, "a packed file of %s bytes, past the %s bytes the memory left for a song",
                       size_text, left_text);
}

// The whole file into the image; false with a detail when memory cannot hold it.
bool read_whole(int16_t handle, SongImage* image) {
  const int32_t length = file_seek(handle, 0, FILE_SEEK_END);
  file_seek(handle, 0, FILE_SEEK_START);
  if (length < 0) return loader_refuse(ERROR_LOADING_HEADER, "a packed file too long to measure (2 GiB or more)");
  // Measured before anything is taken: a file past the budget is refused without reading it.
  if (static_cast<uint64_t>(length) > mem_budget_left()) return refuse_packed_size(static_cast<uint64_t>(length));
  std::vector<uint8_t> bytes(static_cast<uint32_t>(length));
  uint32_t at = 0;
  while (at < bytes.size()) {
    const uint32_t want = bytes.size() - at < READ_STEP ? static_cast<uint32_t>(bytes.size() - at) : READ_STEP;
    const uint16_t got = file_read(handle, bytes.data() + at, static_cast<uint16_t>(want));
    if (got == 0) break;
    at += got;
  }
  bytes.resize(at);
  if (image->hold(std::move(bytes))) return true;
  return refuse_packed_size(image->bytes().size());
}

// A zip member worth loading: one a loader knows, or one packed again.
bool is_song(const uint8_t* data, uint32_t size) {
  if (unpack_identify(data, size) != Packing::NONE) return true;
  LoaderState& s = loader_state();
  const int16_t outer = s.loader_file;
  s.loader_file = file_open_memory(data, size);
  const ModuleLoader* loader = s.loader_list;
  while (loader && loader->identify() == 0) loader = loader->next;
  file_close(s.loader_file);
  s.loader_file = outer;
  return loader != nullptr;
}

// Unpacks a packed song file into the image, packing by packing, noting each in the load report;
// the image stays empty for a file that is not packed. 1 or 0 with last_error.
uint16_t unpack_song_file(int16_t handle, SongImage* image) {
  Packing packing = packing_of(handle);
  if (packing == Packing::NONE) return 1;
  if (!read_whole(handle, image)) return 0;
  const char* member = loader_state().archive_member;
  for (uint8_t depth = 0; packing != Packing::NONE; ++depth) {
    if (depth == MAX_PACKING_DEPTH) {
      return loader_refuse(ERROR_LOADING_HEADER, "packed more than %u times over (%s inside)", MAX_PACKING_DEPTH,
                           unpack_name(packing));
    }
    std::vector<uint8_t> unpacked;
    // The packed bytes give their room back once the unpacked ones are held.
    const uint64_t limit = mem_budget_left() + image->bytes().size();
    if (!unpack_image(packing, image->bytes(), member, is_song, limit, &unpacked)) return 0;
    if (!image->hold(std::move(unpacked))) {
      return unpack_refuse_bomb(unpack_name(packing), image->bytes().size(), mem_budget_left());
    }
    char size_text[16];
    report_count_text(static_cast<uint32_t>(image->bytes().size()), size_text, sizeof size_text);
    report_note("unpacked from %s, %s bytes", unpack_name(packing), size_text);
    report_add_packing(unpack_name(packing));
    member = nullptr;  // a name picks from the outermost archive only
    packing = unpack_identify(image->bytes().data(), static_cast<uint32_t>(image->bytes().size()));
  }
  if (image->open() < 0) {
    error_state().last_error = LOADER_OPEN_FAILED_TEXT;
    return 0;
  }
  return 1;
}

// Loads from a handle just opened, and closes it; a failed open is the pipeline's open failure.
Module* load_and_close(int16_t handle) {
  if (handle < 0) {
    // Whatever an earlier failure with the same text saw says nothing about this one.
    error_clear();
    error_state().last_error = LOADER_OPEN_FAILED_TEXT;
    return nullptr;
  }
  Module* result = module_load_handle(handle);
  file_close(handle);
  return result;
}

// "ARCHIVE:NAME" where no file has the whole name: the archive, and the member's name after it.
bool split_member(const char* path, std::string* archive, std::string* member) {
  const char* colon = std::strrchr(path, ':');
  if (!colon || colon == path || colon[1] == '\0') return false;
  *archive = std::string(path, colon);
  *member = colon + 1;
  return true;
}

}  // namespace

Module* module_load_file(const char* path) {
  const int16_t handle = file_open(path, FILE_MODE_READ);
  std::string archive;
  std::string member;
  if (handle >= 0 || !split_member(path, &archive, &member)) return load_and_close(handle);
  const int16_t archive_handle = file_open(archive.c_str(), FILE_MODE_READ);
  if (archive_handle < 0 || packing_of(archive_handle) != Packing::ZIP) {
    if (archive_handle >= 0) file_close(archive_handle);
    return load_and_close(-1);
  }
  loader_state().archive_member = member.c_str();
  Module* result = load_and_close(archive_handle);
  loader_state().archive_member = nullptr;
  return result;
}

Module* module_load_memory(const uint8_t* data, uint32_t size) { return load_and_close(file_open_memory(data, size)); }

Module* module_load_handle(int16_t handle) {
  LoaderState& s = loader_state();
  s.loader_file = handle;
  error_clear();
  s.loader_module = Module{};
  report_reset();
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) s.loader_module.channel_pan[c] = default_channel_pan(c);

  SongImage image;
  const bool unpacked = unpack_song_file(handle, &image) != 0;
  if (unpacked && image.handle() >= 0) s.loader_file = image.handle();
  Module* m = nullptr;
  if (unpacked && loader_run() && load_samples()) {
    apply_stereo_width(s.loader_module);
    m = static_cast<Module*>(loader_alloc_zeroed(1, sizeof(Module)));
    if (m) {
      *m = s.loader_module;
      // The caller owns everything now; the work record must not point at it any more.
      s.loader_module = Module{};
    }
  }
  if (!m) {
    // Unloads the samples the driver already holds, too.
    module_free_contents(&s.loader_module);
    s.loader_module = Module{};
  }
  s.loader_file = handle;
  return m;
}

uint16_t loader_run() {
  ModuleLoader* loader = loader_state().loader_list;
  while (loader && loader->identify() == 0) loader = loader->next;
  if (!loader) {
    // The system's own program says only the fixed text; the others name a format we know of.
    const char* foreign = foreign_format_name();
    error_state().last_error = LOADER_UNKNOWN_FORMAT_TEXT;
    if (foreign) error_set_in_words(LOADER_UNKNOWN_FORMAT_TEXT, "not a format Tonvek plays (%s)", foreign);
    return 0;
  }
  report_set_loader(loader->name);
  if (!track_builder_open()) return 0;
  const uint16_t result = loader->prepare() ? loader->load() : 0;
  loader->release();
  report_set_tracker(loader_state().loader_module.format_name);
  track_builder_close();
  return result;
}

uint16_t load_samples() {
  LoaderState& state = loader_state();
  Module& m = state.loader_module;
  const bool may_reduce = state.load_options.reduce_to_fit;
  const int32_t first_sample_at = file_seek(state.loader_file, 0, FILE_SEEK_CURRENT);
  // A song that fits goes to the driver as the file holds it, byte for byte.
  if (may_reduce && sample_fit_need(m) > driver_memory_free()) return sample_fit_load(first_sample_at);
  if (upload_samples()) return 1;
  if (!refused_for_room()) return 0;
  if (!may_reduce) {
    add_song_need(m);
    return 0;
  }
  // The sizes allowed it, the driver's layout did not.
  unload_samples(m);
  return sample_fit_load(first_sample_at);
}

void* loader_alloc(uint32_t size) {
  void* block = mem_alloc(size);
  if (!block) error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
  return block;
}

void* loader_alloc_zeroed(uint32_t count, uint32_t size) {
  void* block = mem_alloc_zeroed(count, size);
  if (!block) error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
  return block;
}

uint16_t loader_read_comment(uint16_t length) {
  if (length == 0) return 1;
  auto* text = static_cast<uint8_t*>(loader_alloc(static_cast<uint32_t>(length) + 1));
  if (!text) return 0;
  loader_state().loader_module.comment = reinterpret_cast<char*>(text);
  // A short read leaves zero bytes, which become spaces like any other control byte.
  mem_fill(text, 0, length);
  file_read(loader_state().loader_file, text, length);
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
  Module& m = loader_state().loader_module;
  const uint32_t slots = static_cast<uint32_t>(m.pattern_count) * m.channel_count;
  m.pattern_tracks = static_cast<uint16_t*>(loader_alloc_zeroed(slots, sizeof(uint16_t)));
  if (!m.pattern_tracks) return 0;
  m.pattern_rows = static_cast<uint16_t*>(loader_alloc_zeroed(m.pattern_count, sizeof(uint16_t)));
  if (!m.pattern_rows) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    m.pattern_rows[p] = DEFAULT_PATTERN_ROWS;
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const uint32_t slot = static_cast<uint32_t>(p) * m.channel_count + c;
      m.pattern_tracks[slot] = static_cast<uint16_t>(slot);
    }
  }
  return 1;
}

uint16_t loader_alloc_tracks() {
  Module& m = loader_state().loader_module;
  m.tracks = static_cast<Track*>(loader_alloc_zeroed(m.track_count, sizeof(Track)));
  return m.tracks ? 1 : 0;
}

uint16_t loader_alloc_instruments() {
  Module& m = loader_state().loader_module;
  m.instruments = static_cast<Instrument*>(loader_alloc_zeroed(m.instrument_count, sizeof(Instrument)));
  return m.instruments ? 1 : 0;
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
