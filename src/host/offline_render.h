// Offline rendering: a song played on the playback engine as fast as the host allows, the card's
// line output at 44100 Hz handed to a sink.
// Owns: nothing beyond one render's sink wrapper. Called by tonvek-render, the benchmarks and
// programs that embed the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/card_settings.h"
#include "host/engine.h"
#include "host/sink.h"

struct RenderOptions {
  std::string song_path;
  // 0: the order list plays once (until its end, or until the song comes back to a row it has
  // played) and one second follows; otherwise exactly this many frames, the song looping.
  uint64_t frames = 0;
  audio::CardSettings card;
  host::SongOptions song;  // its loop is set from frames
  // Called after every player tick with the voice table as the driver is about to read it
  // (inside the timer interrupt: it must not block).
  host::TickCallback tick_callback = nullptr;
  void* tick_context = nullptr;
  // Called from the foreground between slices.
  std::function<void(uint64_t frames_written)> progress;
};

inline constexpr uint64_t RENDER_TAIL_FRAMES = audio::OUTPUT_RATE_HZ;
inline constexpr uint64_t RENDER_LONGEST_FRAMES = 30ull * 60 * audio::OUTPUT_RATE_HZ;

struct RenderResult {
  std::string error;    // empty on success, else the reason (the system's message where it has one)
  bool capped = false;  // a once-through render that found no end within RENDER_LONGEST_FRAMES
  uint64_t frames = 0;  // written to the sink
};

// Opens the sink once the song plays (so a failed load leaves no output behind).
using SinkOpener = std::function<std::unique_ptr<audio::AudioSink>(std::string* error)>;

RenderResult render_song(const RenderOptions& options, const SinkOpener& open_sink);
