// Offline rendering: a song played on the playback engine as fast as the host allows, from its
// first tick on, the card's line output resampled to the chosen rate.
// Owns: one render's engine and the frames it has produced but not yet handed out. Called by
// tonvek-render, the library's C interface, the benchmarks and tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/card_settings.h"
#include "host/engine.h"
#include "host/sink.h"

inline constexpr uint32_t RENDER_TAIL_SECONDS = 1;
inline constexpr uint32_t RENDER_DEFAULT_MAX_SECONDS = 30 * 60;

struct RenderOptions {
  std::string song_path;
  // When set: the song's image in memory (kept by the caller for the render), instead of the path.
  const uint8_t* song_data = nullptr;
  uint32_t song_size = 0;
  // Frames at output_rate_hz. 0: the order list plays once (until its end, or until the song
  // comes back to a row it has played) and one second follows, or without end when song.loop is
  // set; otherwise exactly this many frames, the song looping.
  uint64_t frames = 0;
  uint32_t output_rate_hz = audio::OUTPUT_RATE_HZ;
  // Once through, where no end is found: the render stops after this many seconds. A song whose
  // end the dry run finds is played to it, however long it is.
  uint32_t max_seconds = RENDER_DEFAULT_MAX_SECONDS;
  audio::CardSettings card;
  host::SongOptions song;  // render_song sets its loop from frames
  // Applied in this order once the song is open, as an embedder's calls would be.
  uint16_t subsong = 0;
  uint64_t seek_song_ticks = 0;
  double gain_db = 0;
  // Called after every player tick with the voice table as the driver is about to read it
  // (inside the timer interrupt: it must not block).
  host::TickCallback tick_callback = nullptr;
  void* tick_context = nullptr;
  // Called from the foreground between pieces of the render.
  std::function<void(uint64_t frames_written)> progress;
  // Asked between pieces: true ends the render where it stands, its output finished as usual.
  std::function<bool()> stop_requested;
};

// A render that hands out its frames as the caller asks for them.
class SongRenderer {
 public:
  explicit SongRenderer(const RenderOptions& options);
  ~SongRenderer();
  SongRenderer(const SongRenderer&) = delete;
  SongRenderer& operator=(const SongRenderer&) = delete;

  // Loads the song and starts it. False with the reason (the system's own message) in *error.
  bool open(std::string* error);
  // Writes up to max_frames interleaved stereo frames to out; fewer only where the render ends
  // (0 from then on).
  size_t render(int16_t* out, size_t max_frames);
  // The same without the copy: the frames where the render keeps them, *count of them, good
  // until the next call.
  const int16_t* render_in_place(size_t max_frames, size_t* count);
  bool finished() const;
  // A once-through render of a song with no end found, stopped after max_seconds.
  bool capped() const { return capped_; }
  uint64_t frames_rendered() const { return handed_out_; }
  // Song time of the next frame to hand out, in seconds from the playing subsong's first tick.
  double song_seconds() const;
  // Loop on: the song plays without end (or to the frame count it was given); off: once through
  // from here on, followed for as long as the dry run found the song to last from its start, plus
  // max_seconds.
  void set_loop(bool loop);
  // Subsong n from its first tick; false past the last one. The frames rendered but not handed
  // out yet are dropped, and the render goes on from the new point: once through, to that
  // subsong's end and a second after it; with a frame count, to that count handed out in all.
  bool select_subsong(uint16_t n);
  // The same for a point of the playing subsong's time (Engine::seek).
  void seek(uint64_t song_ticks);
  host::Engine& engine() { return engine_; }

 private:
  class Buffer;
  void produce();
  void moved();
  void note_length();

  RenderOptions options_;
  std::unique_ptr<Buffer> buffer_;
  host::Engine engine_;
  bool end_seen_ = false;
  bool capped_ = false;
  uint64_t end_found_frames_ = 0;  // once through: the dry run's length, 0 when it found no end
  uint64_t handed_out_ = 0;
  uint64_t moved_song_ticks_ = 0;  // where the last subsong selection or seek went
  uint64_t handed_out_at_move_ = 0;
};

struct RenderResult {
  std::string error;    // empty on success, else the reason (the system's message where it has one)
  bool capped = false;  // a once-through render of a song with no end found, stopped after max_seconds
  bool stopped = false;  // stop_requested ended it early
  uint64_t frames = 0;  // written to the sink
};

// Opens the sink once the song plays (so a failed load leaves no output behind).
using SinkOpener = std::function<std::unique_ptr<audio::AudioSink>(std::string* error)>;

// The whole render into one sink, which it finishes.
RenderResult render_song(const RenderOptions& options, const SinkOpener& open_sink);
