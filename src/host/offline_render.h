// Offline rendering: plays a song on the emulated PC and GUS as fast as the host allows and
// hands the card's line output, at 44100 Hz, to a sink.
// Owns: the emulated PC and card of one render. Does not own the sink. Called by tonvek-render,
// the benchmarks and programs that embed the library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/sink.h"

struct RenderOptions {
  std::string song_path;
  // 0: the order list plays once and one second follows its end (at most 30 minutes);
  // otherwise exactly this many frames, the song looping.
  uint64_t frames = 0;
  uint16_t gus_base_port = 0x220;
  uint32_t gus_dram_kb = 1024;
  // Called after every player tick with the voice table as the driver is about to read it
  // (inside the timer interrupt: it must not block).
  void (*tick_observer)() = nullptr;
  // Called from the foreground between slices.
  std::function<void(uint64_t frames_written)> progress;
};

inline constexpr uint64_t RENDER_TAIL_FRAMES = audio::OUTPUT_RATE_HZ;
inline constexpr uint64_t RENDER_LONGEST_FRAMES = 30ull * 60 * audio::OUTPUT_RATE_HZ;

// Opens the sink once the song plays (so a failed load leaves no output behind).
using SinkOpener = std::function<std::unique_ptr<audio::AudioSink>(std::string* error)>;

// Renders; an empty string on success, else the reason (the system's message where it has one).
std::string render_song(const RenderOptions& options, const SinkOpener& open_sink);
