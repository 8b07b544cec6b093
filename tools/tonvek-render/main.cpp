// tonvek-render: renders a UNI song offline, through the same loader, player, timer slot, GUS
// driver and emulated card as tonvek, to a 16-bit stereo WAV file at 44100 Hz.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/card_settings.h"
#include "host/messages.h"
#include "host/wav_sink.h"
#include "driver/driver.h"
#include "player/tick_trace.h"
#include "host/offline_render.h"

namespace {

constexpr const char* USAGE = "usage: tonvek-render [--seconds S] [--trace FILE] SONG OUT.wav\n";
constexpr const char* VERSION = "tonvek-render 2.03\n";
constexpr const char* HELP =
    "Renders SONG (a UNI file) offline on the emulated Gravis UltraSound to OUT.wav\n"
    "(16-bit stereo PCM, 44100 Hz).\n"
    "  --seconds S   exactly S seconds, the song looping; without it the order list plays\n"
    "                once and one second follows its end (at most 30 minutes)\n"
    "  --trace FILE  the voice table after every player tick, as CSV:\n"
    "                tick,voice,kick,handle,start,frequency,volume,panning\n"
    "  --help, --version\n"
    "Environment: TONVEK_GUS_PORT and TONVEK_GUS_DRAM set the emulated card's jumpers;\n"
    "ULTRASND is set to match the card when it is absent.\n";

struct Options {
  uint64_t frames = 0;
  std::string trace_path;
  std::string song_path;
  std::string out_path;
};

enum class ParseResult { RUN, DONE, BAD };

bool parse_seconds(const char* text, uint64_t* frames) {
  char* end = nullptr;
  errno = 0;
  const double s = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(s > 0) || s * audio::OUTPUT_RATE_HZ > RENDER_LONGEST_FRAMES) {
    return false;
  }
  *frames = static_cast<uint64_t>(std::llround(s * audio::OUTPUT_RATE_HZ));
  return *frames > 0;
}

ParseResult parse_arguments(int argc, char** argv, Options* options) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "--version") {
      std::fputs(arg == "--help" ? USAGE : VERSION, stdout);
      if (arg == "--help") std::fputs(HELP, stdout);
      return ParseResult::DONE;
    }
    if (arg == "--seconds" || arg == "--trace") {
      if (i + 1 >= argc) return ParseResult::BAD;
      const char* value = argv[++i];
      if (arg == "--trace") {
        options->trace_path = value;
      } else if (!parse_seconds(value, &options->frames)) {
        return ParseResult::BAD;
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') return ParseResult::BAD;
    if (positional == 0) options->song_path = arg;
    if (positional == 1) options->out_path = arg;
    ++positional;
  }
  return positional == 2 ? ParseResult::RUN : ParseResult::BAD;
}

// The trace is taken inside the timer interrupt into a buffer reserved up front and written
// out by the foreground between slices.
constexpr uint32_t TRACE_BUFFER_TICKS = 4096;

struct TraceState {
  std::FILE* file = nullptr;
  std::unique_ptr<VoiceState[]> buffer;
  uint32_t buffered_ticks = 0;
  uint64_t next_tick = 0;
  uint8_t voice_count = 0;
  bool overflow = false;
};
TraceState trace;

void record_trace_tick(void* context, const VoiceState* voices, uint8_t voice_count) {
  auto& t = *static_cast<TraceState*>(context);
  if (t.buffered_ticks == TRACE_BUFFER_TICKS) {
    t.overflow = true;
    return;
  }
  VoiceState* row = t.buffer.get() + static_cast<size_t>(t.buffered_ticks) * MAX_VOICES;
  for (uint8_t v = 0; v < voice_count; ++v) row[v] = voices[v];
  t.voice_count = voice_count;
  ++t.buffered_ticks;
}

void flush_trace() {
  for (uint32_t t = 0; t < trace.buffered_ticks; ++t, ++trace.next_tick) {
    const VoiceState* row = trace.buffer.get() + static_cast<size_t>(t) * MAX_VOICES;
    for (uint8_t v = 0; v < trace.voice_count; ++v) {
      std::fputs(tick_trace_csv_line(trace.next_tick, v, row[v]).c_str(), trace.file);
    }
  }
  trace.buffered_ticks = 0;
}

void show_progress(uint64_t frames, uint64_t total, bool done) {
  const double seconds = static_cast<double>(frames) / audio::OUTPUT_RATE_HZ;
  if (total > 0) {
    constexpr int WIDTH = 30;
    const int filled = static_cast<int>(WIDTH * std::min(frames, total) / total);
    std::fprintf(stderr, "\r[%.*s%*s] %7.1f s", filled, "##############################", WIDTH - filled, "",
                 seconds);
  } else {
    std::fprintf(stderr, "\r%7.1f s rendered", seconds);
  }
  if (done) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  audio::print_messages_to_stderr("tonvek-render");
  audio::wav_finalize_on_terminating_signals();
  Options options;
  switch (parse_arguments(argc, argv, &options)) {
    case ParseResult::DONE: return 0;
    case ParseResult::BAD: std::fputs(USAGE, stderr); return 2;
    case ParseResult::RUN: break;
  }
  audio::CardSettings card;
  if (!audio::card_settings_from_environment(&card)) return 1;

  RenderOptions render;
  render.song_path = options.song_path;
  render.frames = options.frames;
  render.card = card;
  const bool progress = isatty(STDERR_FILENO);
  uint64_t shown = 0;
  uint64_t rendered = 0;
  render.progress = [&](uint64_t frames) {
    rendered = frames;
    if (trace.file) flush_trace();
    if (progress && frames - shown >= audio::OUTPUT_RATE_HZ / 2) {
      shown = frames;
      show_progress(frames, options.frames, false);
    }
  };
  if (!options.trace_path.empty()) {
    trace.buffer.reset(new VoiceState[static_cast<size_t>(TRACE_BUFFER_TICKS) * MAX_VOICES]);
    render.tick_callback = record_trace_tick;
    render.tick_context = &trace;
  }
  // Both files are created only once the song plays, and neither is left behind when the other
  // cannot be.
  const RenderResult result = render_song(render, [&](std::string* error) -> std::unique_ptr<audio::AudioSink> {
    if (!options.trace_path.empty()) {
      trace.file = std::fopen(options.trace_path.c_str(), "w");
      if (!trace.file) {
        *error = "cannot write " + options.trace_path + ": " + std::strerror(errno);
        return nullptr;
      }
    }
    std::unique_ptr<audio::WavSink> wav = audio::WavSink::open(options.out_path, error);
    if (trace.file && !wav) {
      std::fclose(trace.file);
      trace.file = nullptr;
      std::remove(options.trace_path.c_str());
    } else if (trace.file) {
      std::fputs(TICK_TRACE_CSV_HEADER, trace.file);
    }
    return wav;
  });
  const std::string& failure = result.error;
  if (trace.file) {
    flush_trace();
    if (std::fclose(trace.file) != 0 && failure.empty()) {
      std::fprintf(stderr, "tonvek-render: cannot write %s\n", options.trace_path.c_str());
      return 1;
    }
  }
  if (progress && failure.empty()) show_progress(rendered, options.frames, true);
  if (!failure.empty()) {
    std::fprintf(stderr, "tonvek-render: %s\n", failure.c_str());
    return 1;
  }
  if (trace.overflow) {
    std::fputs("tonvek-render: the trace buffer overflowed\n", stderr);
    return 1;
  }
  return 0;
}
