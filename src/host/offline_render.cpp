#include "host/offline_render.h"

#include "machine/machine.h"

namespace {

// Passes frames on up to a limit, so the output ends exactly where it should; the real sink is
// opened only once the song plays.
class LimitedSink : public audio::AudioSink {
 public:
  void attach(std::unique_ptr<audio::AudioSink> inner) { inner_ = std::move(inner); }
  void set_limit(uint64_t frames) { limit_ = frames; }
  uint64_t written() const { return written_; }
  bool full() const { return written_ >= limit_; }
  bool write(const int16_t* frames, size_t count) override {
    if (!inner_) return false;
    const uint64_t room = limit_ > written_ ? limit_ - written_ : 0;
    const size_t n = static_cast<size_t>(count < room ? count : room);
    written_ += n;
    return n == 0 || inner_->write(frames, n);
  }
  bool finish() override { return !inner_ || inner_->finish(); }

 private:
  std::unique_ptr<audio::AudioSink> inner_;
  uint64_t limit_ = RENDER_LONGEST_FRAMES;
  uint64_t written_ = 0;
};

}  // namespace

RenderResult render_song(const RenderOptions& options, const SinkOpener& open_sink) {
  RenderResult result;
  LimitedSink sink;
  host::Engine engine(options.card, sink, audio::Pacing::offline);
  host::SongOptions song = options.song;
  song.loop = options.frames != 0;
  if (!engine.open_song(options.song_path, song, &result.error)) return result;
  std::unique_ptr<audio::AudioSink> output = open_sink(&result.error);
  if (!output) return result;
  sink.attach(std::move(output));
  sink.set_limit(options.frames ? options.frames : RENDER_LONGEST_FRAMES);
  engine.set_tick_callback(options.tick_callback, options.tick_context);

  bool end_seen = false;
  while (!sink.full() && !engine.output_failed()) {
    engine.run_slice();
    uint64_t end_tick = 0;
    if (!options.frames && !end_seen && engine.end_seen(&end_tick)) {
      end_seen = true;
      // The tail counts from the end itself, not from the end of the slice that saw it.
      const uint64_t since_end = (engine.now_tick() - end_tick) * audio::OUTPUT_RATE_HZ / machine::PIT_INPUT_HZ;
      const uint64_t end_frame = sink.written() > since_end ? sink.written() - since_end : 0;
      sink.set_limit(end_frame + RENDER_TAIL_FRAMES);
    }
    if (options.progress) options.progress(sink.written());
  }
  result.capped = !options.frames && !end_seen;
  result.frames = sink.written();
  engine.close_song();
  if (!engine.finish_output()) result.error = "the output could not be written";
  return result;
}
