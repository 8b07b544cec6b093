#include "host/offline_render.h"

#include <cstdio>
#include <cstdlib>

#include "host/audio_output.h"
#include "host/card_source.h"
#include "machine/gus_card.h"
#include "machine/pacing.h"
#include "machine/pc.h"
#include "player/player.h"
#include "shell/program.h"
#include "shell/playback.h"

namespace {

// Passes frames on up to a limit, so the output ends exactly where it should.
class LimitedSink : public audio::AudioSink {
 public:
  explicit LimitedSink(audio::AudioSink& inner) : inner_(inner) {}
  void set_limit(uint64_t frames) { limit_ = frames; }
  uint64_t written() const { return written_; }
  bool full() const { return written_ >= limit_; }
  bool write(const int16_t* frames, size_t count) override {
    const uint64_t room = limit_ > written_ ? limit_ - written_ : 0;
    const size_t n = static_cast<size_t>(count < room ? count : room);
    written_ += n;
    return n == 0 || inner_.write(frames, n);
  }
  bool finish() override { return inner_.finish(); }

 private:
  audio::AudioSink& inner_;
  uint64_t limit_ = RENDER_LONGEST_FRAMES;
  uint64_t written_ = 0;
};

// The song's end as the timer interrupt sees it: the emulated tick of the first player tick that
// finds the order list played through. The foreground only learns of it after a whole slice.
struct SongEndWatch {
  void (*tick_observer)() = nullptr;  // the caller's, run first
  bool ended = false;
  uint64_t end_tick = 0;
};
SongEndWatch song_end;

void watch_for_song_end() {
  if (song_end.tick_observer) song_end.tick_observer();
  if (!song_end.ended && player_at_end()) {
    song_end.ended = true;
    song_end.end_tick = machine::Machine::current().now();
  }
}

}  // namespace

std::string render_song(const RenderOptions& options, const SinkOpener& open_sink) {
  // The card answers where its jumpers say; tell the driver the same, unless the user did.
  char ultrasnd[32];
  std::snprintf(ultrasnd, sizeof ultrasnd, "%X,1,1,5,5", options.gus_base_port);
  setenv("ULTRASND", ultrasnd, 0);

  machine::Pc pc;
  machine::MachineScope scope(pc.machine());
  machine::GusCard card(pc.machine(), options.gus_base_port, options.gus_dram_kb);

  PlaybackOptions playback;
  playback.song_path = options.song_path.c_str();
  playback.announce = false;
  playback.loop_song = options.frames ? 1 : 0;
  const PlaybackStage stage = playback_begin(playback);
  if (stage != PlaybackStage::PLAYING) {
    playback_end(stage);
    return last_error ? last_error : "the song did not start";
  }
  std::string error;
  std::unique_ptr<audio::AudioSink> output = open_sink(&error);
  if (!output) {
    playback_end(stage);
    return error;
  }

  audio::CardSource source(card);
  LimitedSink sink(*output);
  sink.set_limit(options.frames ? options.frames : RENDER_LONGEST_FRAMES);
  audio::AudioPump pump(source, sink);
  audio::AudioPacer pacer(pump, audio::Pacing::offline);
  song_end = SongEndWatch{};
  song_end.tick_observer = options.tick_observer;
  play_tick_observer = watch_for_song_end;
  bool end_seen = false;
  while (!sink.full() && !pump.failed()) {
    pacer.run_slice(pc.machine());
    if (!options.frames && !end_seen && song_end.ended) {
      end_seen = true;
      // The tail counts from the end itself, not from the end of the slice that saw it.
      const uint64_t since_end_ticks = pc.machine().now() - song_end.end_tick;
      const uint64_t since_end = since_end_ticks * audio::OUTPUT_RATE_HZ / machine::PIT_INPUT_HZ;
      const uint64_t end_frame = sink.written() > since_end ? sink.written() - since_end : 0;
      sink.set_limit(end_frame + RENDER_TAIL_FRAMES);
    }
    if (options.progress) options.progress(sink.written());
  }
  play_tick_observer = nullptr;
  playback_end(stage);
  if (!pump.finish()) return "the output could not be written";
  return "";
}
