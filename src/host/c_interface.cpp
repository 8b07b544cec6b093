// The C interface of include/tonvek/tonvek.h: an opaque handle over one offline render on the
// playback engine. Any number of songs, each with an engine of its own.
#include "tonvek/tonvek.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "host/offline_render.h"
#include "host/user_messages.h"
#include "loader/module.h"
#include "loader/pipeline.h"

// What tonvek_open_* hands out. The mark tells an open song from a closed one or from any other
// pointer, where the memory still holds what it held.
inline constexpr uint32_t SONG_OPEN_MARK = 0x534F4E47;  // "SONG"
// tonvek_get_channel hands the engine's level to the C caller without converting it. A caller
// comparing level_db with TONVEK_SILENT_DB therefore gets the right answer only while both
// constants are equal, and the build stops if they drift apart.
static_assert(host::SILENT_DB == TONVEK_SILENT_DB, "the engine and the C interface call the same level silence");

// Owns the renderer, and through it everything the entry points reach by way of engine(). Deleting
// the handle releases it all. The two numbers are copied at open because later calls need them:
// rate_hz turns frames into seconds, and max_seconds goes into the cap message and stands in for
// the length of a subsong with no end found.
struct tonvek_song {
  // Set by construction and zeroed by tonvek_close. usable() compares it before an entry point
  // touches any other field.
  uint32_t mark = SONG_OPEN_MARK;
  std::unique_ptr<SongRenderer> renderer;
  uint32_t rate_hz = 0;
  uint32_t max_seconds = 0;
  // Sized once at open to FLOAT_PIECE_FRAMES * 2 samples, so a float render allocates nothing for
  // its samples however many frames are asked for.
  std::vector<int16_t> scratch;  // int16 frames on their way to float, a piece at a time
};

namespace {

// open_song's refusal spells this range out as literal text, so a change to either bound needs the
// same change in that message.
constexpr uint32_t LOWEST_RATE_HZ = 8000;
constexpr uint32_t HIGHEST_RATE_HZ = 192000;
constexpr uint8_t MOST_STEREO_PERCENT = 100;
// Takes the place of the path at the front of error messages when a song was opened from memory.
constexpr const char* MEMORY_NAME = "song in memory";
// Comes to 604800 seconds, a figure the refusal in tonvek_seek_seconds repeats as text.
constexpr double MOST_SEEK_SECONDS = 7 * 24 * 60 * 60;

// Float renders convert this many frames at a time, whatever the caller asks for.
constexpr size_t FLOAT_PIECE_FRAMES = 4096;
// Longer messages are cut to 1023 characters and the terminating NUL, which can happen when a very
// long path is part of the text.
constexpr size_t ERROR_MESSAGE_SIZE = 1024;

// The message of the calling thread's last call, as errno is kept: songs on other threads never
// overwrite it. Fixed room, so that reporting a failure (running out of memory among them) can
// never fail itself.
thread_local char error_message[ERROR_MESSAGE_SIZE] = "";

// Returns the result it was given, so a caller can record the message and leave in a single return
// statement. The text goes through "%s" because it may hold a path or a loader message, where a
// percent sign must not be read as a format.
tonvek_result fail(tonvek_result result, const char* message) noexcept {
  std::snprintf(error_message, sizeof error_message, "%s", message);
  return result;
}

// The string is built before this function is entered. If memory runs out while an entry point's
// body is building it, the exception leaves that body and guarded() reports it with a fixed text
// instead.
tonvek_result fail(tonvek_result result, const std::string& message) noexcept { return fail(result, message.c_str()); }

// Clears the message, so after a successful call the thread no longer sees the text of an earlier
// failure.
tonvek_result succeed() noexcept {
  error_message[0] = '\0';
  return TONVEK_OK;
}

// Runs an entry point's body so that no C++ exception reaches the C caller.
template <typename Body>
tonvek_result guarded(Body&& body) noexcept {
  // std::bad_alloc derives from std::exception, so its handler has to come first or running out of
  // memory would be reported as a bad argument.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // A literal picks the const char* overload, which needs no allocation at a moment when memory
    // has just run out.
    return fail(TONVEK_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(TONVEK_ERROR_ARGUMENT, std::string("the call could not be carried out: ") + e.what());
  } catch (...) {
    return fail(TONVEK_ERROR_ARGUMENT, "the call could not be carried out");
  }
}

// Null, closed, or never a song: a message naming which, as a failure to return.
bool usable(const tonvek_song* song, tonvek_result* refusal) {
  // Null has to be ruled out before the mark is read through the pointer.
  if (!song) {
    *refusal = fail(TONVEK_ERROR_ARGUMENT, "song is null");
    return false;
  }
  if (song->mark != SONG_OPEN_MARK) {
    *refusal = fail(TONVEK_ERROR_ARGUMENT, "song is not an open song (closed already, or not from tonvek_open_*)");
    return false;
  }
  return true;
}

// A number as a person writes it: "30", "2.5", "-6".
std::string number_text(double value) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros: 604800 stays "604800", while 1234567
  // becomes "1.23457e+06". Either form fits well within the 32 characters.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Cuts the text to size - 1 characters and always ends it with a NUL; a null text becomes an empty
// string.
void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Shared by both open calls: a non-null path selects the file, otherwise data and size describe
// the song. Settings are checked first, then the source, and only then is anything loaded. The new
// handle stays in a unique_ptr until the last check has passed, so each failure on the way frees
// it and leaves *song null.
tonvek_result open_song(const char* path, const void* data, size_t size, const tonvek_settings* settings,
                        tonvek_song** song) {
  if (!song) return fail(TONVEK_ERROR_ARGUMENT, "no place for the song given (song is null)");
  *song = nullptr;
  tonvek_settings s;
  // Defaults go in first so that null settings mean the defaults. Settings that are given replace
  // the whole struct rather than merging field by field, so a caller who wants defaults for some
  // fields starts from tonvek_default_settings.
  tonvek_default_settings(&s);
  if (settings) s = *settings;
  if (s.rate_hz < LOWEST_RATE_HZ || s.rate_hz > HIGHEST_RATE_HZ) {
    return fail(TONVEK_ERROR_ARGUMENT, "rate " + std::to_string(s.rate_hz) + " Hz is outside 8000 to 192000 Hz");
  }
  if (s.stereo_percent > MOST_STEREO_PERCENT) {
    return fail(TONVEK_ERROR_ARGUMENT, "stereo_percent " + std::to_string(s.stereo_percent) + " is above 100");
  }
  const std::string name = path ? path : MEMORY_NAME;
  // The file is checked before a renderer is built, so a problem found here gets TONVEK_ERROR_FILE
  // and its own wording rather than a load error.
  if (path) {
    const std::string problem = host::song_file_problem(path);
    if (!problem.empty()) return fail(TONVEK_ERROR_FILE, name + ": " + problem);
  } else if (!data || size > UINT32_MAX) {
    // The size is narrowed to 32 bits for the renderer below. Without this limit a size of
    // 4294967296 would arrive there as 0.
    return fail(TONVEK_ERROR_ARGUMENT, data ? "the song in memory is larger than 4 GB" : "no song data given (data is null)");
  }

  RenderOptions options;
  if (path) options.song_path = path;
  options.song_data = static_cast<const uint8_t*>(data);
  options.song_size = static_cast<uint32_t>(size);
  options.output_rate_hz = s.rate_hz;
  // Zero selects the default cap; it does not mean rendering without one.
  options.max_seconds = s.max_seconds ? s.max_seconds : RENDER_DEFAULT_MAX_SECONDS;
  options.song.loop = s.loop != 0;
  options.song.start_position = s.start_position;
  options.song.load.stereo_percent = s.stereo_percent;
  options.song.load.amiga_pitch = s.amiga_pitch != 0;
  options.song.card_exact = s.card_exact != 0;
  // The C setting is phrased as a negative so that a zeroed struct keeps reduction on; the value
  // is inverted here.
  options.song.load.reduce_to_fit = s.no_reduce == 0;
  auto opened = std::make_unique<tonvek_song>();
  opened->rate_hz = s.rate_hz;
  // Two samples a frame, so 4096 frames need 8192 entries.
  opened->scratch.resize(FLOAT_PIECE_FRAMES * 2);
  opened->max_seconds = options.max_seconds;
  opened->renderer = std::make_unique<SongRenderer>(options);
  std::string error;
  if (!opened->renderer->open(&error)) {
    // A device failure is looked for first and wins over whatever the error text says. After that,
    // only an exact match with the loader's own text counts as a file error, so the comparison
    // must use the bare error, before the song's name is put in front of it. Everything else is a
    // load error.
    const bool device = opened->renderer->engine().device_failed();
    const bool file = !device && error == LOADER_OPEN_FAILED_TEXT;
    return fail(device ? TONVEK_ERROR_DEVICE : file ? TONVEK_ERROR_FILE : TONVEK_ERROR_LOAD, name + ": " + error);
  }
  // Known only once the song is loaded; refused as tonvek_set_position refuses it.
  const uint16_t orders = opened->renderer->engine().status().order_count;
  // Positions count from 0, so with 20 orders the last one accepted is 19. The handle is still
  // owned by the unique_ptr here, and this refusal closes the loaded song again.
  if (s.start_position >= orders) {
    return fail(TONVEK_ERROR_ARGUMENT, "start_position " + std::to_string(s.start_position) +
                                           " is past the order list (" + std::to_string(orders) + " positions)");
  }
  *song = opened.release();
  return succeed();
}

// Serves both sample types: int16 goes straight into the caller's buffer, while float passes
// through the scratch buffer. Fewer frames than asked for is still a success, so callers must go
// by *frames_written and not by the result alone.
template <typename Sample>
tonvek_result render(tonvek_song* song, Sample* buffer, size_t frame_count, size_t* frames_written) {
  // Zeroed before the checks, so a refused call or one cut short by an exception reports no frames
  // instead of leaving the caller's old value.
  if (frames_written) *frames_written = 0;
  tonvek_result refusal;
  if (!usable(song, &refusal)) return refusal;
  if (!buffer || !frames_written) return fail(TONVEK_ERROR_ARGUMENT, "buffer or frames_written is null");
  // Two samples a frame: a count whose buffer could not be in memory is a mistake, not a request.
  if (frame_count > static_cast<size_t>(PTRDIFF_MAX) / (2 * sizeof(Sample))) {
    return fail(TONVEK_ERROR_ARGUMENT, "frame_count " + std::to_string(frame_count) +
                                           " is more frames than any buffer in memory holds");
  }
  if constexpr (std::is_same_v<Sample, int16_t>) {
    *frames_written = song->renderer->render(buffer, frame_count);
  } else {
    size_t done = 0;
    while (done < frame_count) {
      // A request for 10000 frames is rendered as pieces of 4096, 4096 and 1808, so the scratch
      // buffer is never overrun.
      const size_t want = std::min(frame_count - done, FLOAT_PIECE_FRAMES);
      const size_t got = song->renderer->render(song->scratch.data(), want);
      // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0. The offset is
      // in samples: with 4096 frames done, the next piece starts at buffer[8192].
      for (size_t i = 0; i < got * 2; ++i) buffer[done * 2 + i] = static_cast<float>(song->scratch[i]) / 32768.0f;
      done += got;
      // A short piece means the renderer has stopped, so asking again would gain nothing; if it
      // returned 0 each time, the loop would not end.
      if (got < want) break;
    }
    *frames_written = done;
  }
  // The cap is reported only by a call that delivered nothing. If the cap falls 1000 frames into a
  // 4096-frame request, that call succeeds with 1000 frames and the next one returns
  // TONVEK_STOPPED_AT_CAP, so no audio is hidden behind a non-success result.
  if (*frames_written == 0 && song->renderer->capped()) {
    return fail(TONVEK_STOPPED_AT_CAP, "no end found; rendering stopped after " +
                                           std::to_string(song->max_seconds) + " seconds (max_seconds)");
  }
  return succeed();
}

// ---- Names, the message and the channels ----

// text (size bytes with the NUL) and *length as tonvek_get_message describes them.
tonvek_result give_text(const char* value, char* text, size_t size, size_t* length) {
  const std::string whole = value ? value : "";
  // This is the full length without the NUL, even when the copy below is cut. A caller can pass
  // size 0 to learn it, then call again with length + 1 bytes.
  if (length) *length = whole.size();
  if (size > 0) {
    if (!text) return fail(TONVEK_ERROR_ARGUMENT, "text is null, but size is not 0");
    std::snprintf(text, size, "%s", whole.c_str());
  }
  return succeed();
}

// The open song's module, or a refusal.
const Module* song_module(const tonvek_song* song, tonvek_result* refusal) {
  // On a null return *refusal has been filled in on both paths, so callers test only the pointer
  // and return the refusal as it is.
  if (!usable(song, refusal)) return nullptr;
  const Module* m = song->renderer->engine().module();
  if (!m) *refusal = fail(TONVEK_ERROR_ARGUMENT, "the song has no module");
  return m;
}

// Instruments are numbered from 0 here. The pointer returned leads into the module's own array, so
// it must not be used once the song is closed.
const Instrument* song_instrument(const tonvek_song* song, uint16_t instrument, tonvek_result* refusal) {
  const Module* m = song_module(song, refusal);
  if (!m) return nullptr;
  if (instrument >= m->instrument_count) {
    *refusal = fail(TONVEK_ERROR_ARGUMENT, "instrument " + std::to_string(instrument) + " is past the song's " +
                                               std::to_string(m->instrument_count) + " instruments");
    return nullptr;
  }
  return &m->instruments[instrument];
}

// A channel the song has, or a refusal.
bool song_channel(const tonvek_song* song, uint16_t channel, tonvek_result* refusal) {
  if (!usable(song, refusal)) return false;
  // The count is a uint8_t, so a channel that passes is at most 254. The entry points rely on this
  // when they narrow the channel number to uint8_t.
  const uint8_t count = song->renderer->engine().status().channel_count;
  if (channel < count) return true;
  *refusal = fail(TONVEK_ERROR_ARGUMENT,
                  "channel " + std::to_string(channel) + " is past the song's " + std::to_string(count) + " channels");
  return false;
}

}  // namespace

extern "C" {

// Fields not set below stay zero: no looping, start at position 0, and reduction left on, since
// no_reduce is 0.
void tonvek_default_settings(tonvek_settings* settings) {
  if (!settings) return;
  *settings = tonvek_settings{};
  settings->rate_hz = audio::OUTPUT_RATE_HZ;
  settings->stereo_percent = 100;
  settings->max_seconds = RENDER_DEFAULT_MAX_SECONDS;
}

tonvek_result tonvek_open_file(const char* path, const tonvek_settings* settings, tonvek_song** song) {
  return guarded([&] {
    // open_song reads a null path as a song in memory, so null must be caught here or the caller
    // would be told about missing data. *song is cleared by hand because open_song, which
    // otherwise does it, is not reached.
    if (!path) {
      if (song) *song = nullptr;
      return fail(TONVEK_ERROR_ARGUMENT, "no path given (path is null)");
    }
    return open_song(path, nullptr, 0, settings, song);
  });
}

tonvek_result tonvek_open_memory(const void* data, size_t size, const tonvek_settings* settings, tonvek_song** song) {
  return guarded([&] { return open_song(nullptr, data, size, settings, song); });
}

tonvek_result tonvek_get_info(const tonvek_song* song, tonvek_info* info) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!info) return fail(TONVEK_ERROR_ARGUMENT, "info is null");
    host::Engine& engine = song->renderer->engine();
    *info = tonvek_info{};
    copy_text(info->title, sizeof info->title, engine.status().title);
    report_format_text(engine.report(), info->format, sizeof info->format);
    // Without a module the four counts keep the zeros written above, and the call still succeeds.
    if (const Module* m = engine.module()) {
      info->channel_count = m->channel_count;
      info->order_count = m->order_count;
      info->pattern_count = m->pattern_count;
      info->instrument_count = m->instrument_count;
    }
    info->rate_hz = song->rate_hz;
    info->report_count = engine.report().entry_count;
    return succeed();
  });
}

tonvek_result tonvek_get_report_line(const tonvek_song* song, uint16_t index, char* text, size_t size) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!text || size == 0) return fail(TONVEK_ERROR_ARGUMENT, "text is null, or size is 0");
    const LoadReport& report = song->renderer->engine().report();
    if (index >= report.entry_count) {
      // The buffer is already known to hold at least one byte, so a caller who prints it despite
      // the failure gets an empty line rather than old contents.
      text[0] = '\0';
      return fail(TONVEK_ERROR_ARGUMENT, "the load report has " + std::to_string(report.entry_count) + " lines");
    }
    // The line writer takes a 32-bit size. Clamping matters because a plain cast would turn a size
    // of 4294967296 into 0.
    report_entry_line(report.entries[index], text, static_cast<uint32_t>(size > UINT32_MAX ? UINT32_MAX : size));
    return succeed();
  });
}

tonvek_result tonvek_render_int16(tonvek_song* song, int16_t* buffer, size_t frame_count, size_t* frames_written) {
  return guarded([&] { return render(song, buffer, frame_count, frames_written); });
}

tonvek_result tonvek_render_float(tonvek_song* song, float* buffer, size_t frame_count, size_t* frames_written) {
  return guarded([&] { return render(song, buffer, frame_count, frames_written); });
}

tonvek_result tonvek_get_status(tonvek_song* song, tonvek_status* status) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!status) return fail(TONVEK_ERROR_ARGUMENT, "status is null");
    const host::EngineStatus& s = song->renderer->engine().status();
    *status = tonvek_status{};
    status->position = s.position;
    status->order_count = s.order_count;
    status->pattern = s.pattern;
    status->row = s.row;
    status->row_count = s.row_count;
    status->speed = s.speed;
    status->tempo = s.tempo;
    status->looping = s.looping;
    status->ended = s.ended;
    status->frames = song->renderer->frames_rendered();
    // Counts audio delivered, not the place in the song: at 48000 Hz, 72000 frames give 1.5
    // seconds. tonvek_get_position_seconds answers the other question. The divisor cannot be zero,
    // as open_song refuses rates below 8000.
    status->seconds = static_cast<double>(status->frames) / song->rate_hz;
    status->active_voices = s.active_voices;
    status->card_rate_hz = s.output_rate_hz;
    // While rendering can still go on, stopped keeps its zero value; the cap and the song's end
    // are told apart only once the renderer has finished.
    if (song->renderer->finished()) {
      status->stopped = song->renderer->capped() ? TONVEK_STOPPED_CAP : TONVEK_STOPPED_END;
    }
    return succeed();
  });
}

tonvek_result tonvek_set_position(tonvek_song* song, uint16_t position) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    const uint16_t orders = song->renderer->engine().status().order_count;
    // Checked against the order list at each call; with 0 orders every position is refused.
    if (position >= orders) {
      return fail(TONVEK_ERROR_ARGUMENT, "position " + std::to_string(position) + " is past the order list (" +
                                             std::to_string(orders) + " positions)");
    }
    song->renderer->engine().set_position(position);
    return succeed();
  });
}

tonvek_result tonvek_set_looping(tonvek_song* song, int loop) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    song->renderer->set_loop(loop != 0);
    return succeed();
  });
}

// ---- Subsongs, seeking by time and gain

tonvek_result tonvek_get_subsong_count(const tonvek_song* song, uint16_t* count) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!count) return fail(TONVEK_ERROR_ARGUMENT, "count is null");
    *count = static_cast<uint16_t>(song->renderer->engine().subsongs().size());
    return succeed();
  });
}

tonvek_result tonvek_get_subsong(const tonvek_song* song, uint16_t index, double* seconds, uint16_t* start_position,
                                 int* end_found) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    // The outputs below are optional, and a null one is skipped, so a caller can ask for the
    // length alone.
    const std::vector<Subsong>& subsongs = song->renderer->engine().subsongs();
    if (index >= subsongs.size()) {
      return fail(TONVEK_ERROR_ARGUMENT, "subsong " + std::to_string(index) + " is past the last (the song has " +
                                             std::to_string(subsongs.size()) + ")");
    }
    const Subsong& subsong = subsongs[index];
    const bool found = subsong.length.end != SongEnd::CAPPED;
    if (seconds) {
      *seconds = found ? static_cast<double>(dry_run_song_ticks(subsong.length)) / machine::PIT_INPUT_HZ
                       : static_cast<double>(song->max_seconds);
    }
    if (start_position) *start_position = subsong.start_position;
    if (end_found) *end_found = found ? 1 : 0;
    return succeed();
  });
}

tonvek_result tonvek_get_current_subsong(const tonvek_song* song, uint16_t* index) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!index) return fail(TONVEK_ERROR_ARGUMENT, "index is null");
    *index = song->renderer->engine().subsong();
    return succeed();
  });
}

tonvek_result tonvek_select_subsong(tonvek_song* song, uint16_t index) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    // Needed only for the message; the renderer itself decides whether the index is valid.
    const size_t count = song->renderer->engine().subsongs().size();
    if (!song->renderer->select_subsong(index)) {
      return fail(TONVEK_ERROR_ARGUMENT, "subsong " + std::to_string(index) + " is past the last (the song has " +
                                             std::to_string(count) + ")");
    }
    return succeed();
  });
}

tonvek_result tonvek_seek_seconds(tonvek_song* song, double seconds) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    // Written as a negated comparison so that NaN is refused too: every comparison with NaN is
    // false, and a plain seconds < 0 would let it through.
    if (!(seconds >= 0) || seconds > MOST_SEEK_SECONDS) {
      return fail(TONVEK_ERROR_ARGUMENT, "seconds " + number_text(seconds) + " is outside 0 to 604800");
    }
    host::Engine& engine = song->renderer->engine();
    const DryRun* length = engine.song_length();
    const uint64_t ticks = host::song_ticks_of_seconds(seconds);
    // The end only limits a song that is not looping and whose length is known; with looping on,
    // or no end found, the only limit is the week checked above. Seeking exactly to the end is
    // refused as well, since no audio is left there.
    if (!engine.status().looping && length && length->end != SongEnd::CAPPED && ticks >= dry_run_song_ticks(*length)) {
      return fail(TONVEK_ERROR_ARGUMENT,
                  "seconds " + number_text(seconds) + " is past the end of the subsong (" +
                      number_text(static_cast<double>(dry_run_song_ticks(*length)) / machine::PIT_INPUT_HZ) +
                      " seconds once through; loop it to seek further)");
    }
    song->renderer->seek(ticks);
    return succeed();
  });
}

tonvek_result tonvek_get_position_seconds(const tonvek_song* song, double* seconds) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!seconds) return fail(TONVEK_ERROR_ARGUMENT, "seconds is null");
    *seconds = song->renderer->song_seconds();
    return succeed();
  });
}

tonvek_result tonvek_set_gain(tonvek_song* song, double db) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    // As with seeking, the negated range test also refuses NaN. The message repeats the limits as
    // text and must follow the host constants.
    if (!(db >= host::GAIN_LOWEST_DB && db <= host::GAIN_HIGHEST_DB)) {
      return fail(TONVEK_ERROR_ARGUMENT, "gain " + number_text(db) + " dB is outside -60 to +20 dB");
    }
    song->renderer->engine().set_gain_db(db);
    return succeed();
  });
}

tonvek_result tonvek_get_gain(const tonvek_song* song, double* db) {
  return guarded([&] {
    tonvek_result refusal;
    if (!usable(song, &refusal)) return refusal;
    if (!db) return fail(TONVEK_ERROR_ARGUMENT, "db is null");
    *db = song->renderer->engine().gain_db();
    return succeed();
  });
}

void tonvek_close(tonvek_song* song) {
  if (!song) return;
  tonvek_result refusal;
  if (!usable(song, &refusal)) return;  // closed already, or never a song: the message says so
  // The mark is cleared before the memory is released, and the delete then takes the renderer with
  // it. Closing an open song leaves the thread's last message as it was.
  song->mark = 0;
  delete song;
}

// ---- Names, the message and the channels ----

tonvek_result tonvek_get_message(const tonvek_song* song, char* text, size_t size, size_t* length) {
  return guarded([&] {
    tonvek_result refusal;
    const Module* m = song_module(song, &refusal);
    // A song without a comment gives an empty text and a length of 0, not a failure.
    return m ? give_text(m->comment, text, size, length) : refusal;
  });
}

tonvek_result tonvek_get_instrument_name(const tonvek_song* song, uint16_t instrument, char* text, size_t size,
                                         size_t* length) {
  return guarded([&] {
    tonvek_result refusal;
    const Instrument* ins = song_instrument(song, instrument, &refusal);
    return ins ? give_text(ins->name, text, size, length) : refusal;
  });
}

tonvek_result tonvek_get_sample_count(const tonvek_song* song, uint16_t instrument, uint16_t* count) {
  return guarded([&] {
    tonvek_result refusal;
    if (!count) return fail(TONVEK_ERROR_ARGUMENT, "count is null");
    const Instrument* ins = song_instrument(song, instrument, &refusal);
    if (!ins) return refusal;
    *count = ins->samples ? ins->sample_count : 0;
    return succeed();
  });
}

tonvek_result tonvek_get_sample_name(const tonvek_song* song, uint16_t instrument, uint16_t sample, char* text,
                                     size_t size, size_t* length) {
  return guarded([&] {
    tonvek_result refusal;
    const Instrument* ins = song_instrument(song, instrument, &refusal);
    if (!ins) return refusal;
    // The same count as tonvek_get_sample_count gives. With no sample array it is 0, so every
    // index is refused before the array is used.
    const uint16_t count = ins->samples ? ins->sample_count : 0;
    if (sample >= count) {
      return fail(TONVEK_ERROR_ARGUMENT, "sample " + std::to_string(sample) + " is past instrument " +
                                             std::to_string(instrument) + "'s " + std::to_string(count) + " samples");
    }
    return give_text(ins->samples[sample].name, text, size, length);
  });
}

tonvek_result tonvek_get_channel(tonvek_song* song, uint16_t channel, tonvek_channel* state) {
  return guarded([&] {
    tonvek_result refusal;
    if (!song_channel(song, channel, &refusal)) return refusal;
    if (!state) return fail(TONVEK_ERROR_ARGUMENT, "state is null");
    host::Engine& engine = song->renderer->engine();
    const host::ChannelStatus& c = engine.status().channels[channel];
    *state = tonvek_channel{};
    // The engine's marker for no note is translated to the C one, so the two constants need not be
    // equal, unlike the silence level.
    state->note = c.note == host::NO_NOTE ? TONVEK_NO_NOTE : c.note;
    state->instrument = c.instrument;
    state->volume = c.volume;
    state->muted = c.muted;
    state->level_db = host::peak_db(engine.take_channel_peak(static_cast<uint8_t>(channel)));
    return succeed();
  });
}

tonvek_result tonvek_set_channel_muted(tonvek_song* song, uint16_t channel, int muted) {
  return guarded([&] {
    tonvek_result refusal;
    if (!song_channel(song, channel, &refusal)) return refusal;
    song->renderer->engine().set_channel_muted(static_cast<uint8_t>(channel), muted != 0);
    return succeed();
  });
}

// Points into the calling thread's own buffer, so the text changes with that thread's next call
// that sets or clears it; copy it to keep it. Reading it does not clear it.
const char* tonvek_error_message(void) { return error_message; }

const char* tonvek_result_text(tonvek_result result) {
  switch (result) {
    case TONVEK_OK: return "success";
    case TONVEK_ERROR_ARGUMENT: return "bad argument";
    case TONVEK_ERROR_BUSY: return "a song is already open";
    case TONVEK_ERROR_FILE: return "file cannot be read";
    case TONVEK_ERROR_LOAD: return "song cannot be loaded";
    case TONVEK_ERROR_DEVICE: return "the emulated card did not start";
    case TONVEK_STOPPED_AT_CAP: return "no end found; stopped after max_seconds";
    case TONVEK_ERROR_MEMORY: return "out of memory";
  }
  // Reached by a value that matches no case, which a C caller can pass freely. A new result code
  // needs its own case above or it ends up here.
  return "unknown result";
}

}  // extern "C"
