#include "host/offline_render.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "machine/machine.h"

namespace {

constexpr uint64_t NO_LIMIT = std::numeric_limits<uint64_t>::max();
// The output is written in pieces of 256 KB, straight from the render's buffer: each write's cost
// in the kernel is paid a sixteenth as often as with 16 KB (128 KB still cost 4 % of a 2-channel
// render's CPU time more), and the frames are copied once less.
constexpr size_t RENDER_PIECE_FRAMES = 65536;

uint64_t seconds_to_frames(uint64_t seconds, uint32_t rate_hz) { return seconds * rate_hz; }

uint64_t pit_ticks_to_frames(uint64_t ticks, uint32_t rate_hz) {
  return ticks / machine::PIT_INPUT_HZ * rate_hz + ticks % machine::PIT_INPUT_HZ * rate_hz / machine::PIT_INPUT_HZ;
}

}  // namespace

// Takes the engine's output up to a limit, so a render ends exactly where it should, and keeps
// it until the caller asks for it.
class SongRenderer::Buffer : public audio::AudioSink {
 public:
  void set_limit(uint64_t frames) { limit_ = frames; }
  uint64_t limit() const { return limit_; }
  uint64_t taken() const { return taken_; }
  bool full() const { return taken_ >= limit_; }
  size_t available() const { return (frames_.size() - read_) / audio::OUTPUT_CHANNELS; }

  bool write(const int16_t* frames, size_t count) override {
    // set_limit accepts a value below taken_, where a plain unsigned subtraction would wrap to a
    // huge room.
    const uint64_t room = limit_ > taken_ ? limit_ - taken_ : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, room));
    taken_ += n;
    // What was handed out goes before more comes in, so the buffer holds only what waits (a few
    // slices), however long the render.
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
    frames_.insert(frames_.end(), frames, frames + n * audio::OUTPUT_CHANNELS);
    // Frames past the limit are dropped but still reported as written, so the engine does not take
    // the end of the render for a failed sink.
    return true;
  }
  bool finish() override { return true; }

  // What was taken in but not handed out is dropped, as if never taken.
  void drop_waiting() {
    taken_ -= available();
    frames_.clear();
    read_ = 0;
  }

  // Hands out up to max_frames where they lie, good until the next write.
  const int16_t* take(size_t max_frames, size_t* count) {
    *count = std::min(max_frames, available());
    const int16_t* at = frames_.data() + read_;
    read_ += *count * audio::OUTPUT_CHANNELS;
    return at;
  }

 private:
  uint64_t limit_ = NO_LIMIT;
  uint64_t taken_ = 0;
  std::vector<int16_t> frames_;
  size_t read_ = 0;  // samples of frames_ already handed out
};

// The engine keeps writing to *buffer_, so buffer_ is declared before engine_: built first,
// destroyed last.
SongRenderer::SongRenderer(const RenderOptions& options)
    : options_(options),
      buffer_(std::make_unique<Buffer>()),
      engine_(options.card, *buffer_, audio::Pacing::offline, options.output_rate_hz) {}

SongRenderer::~SongRenderer() {
  engine_.close_song();
  engine_.finish_output();
}

bool SongRenderer::open(std::string* error) {
  host::SongOptions song = options_.song;
  if (options_.frames) song.loop = true;
  song.output_from_first_tick = true;
  // Once through, the dry run tells a song that ends (played to its end) from one without an end
  // found (stopped at max_seconds); it looks at least as far as the cap. It also finds the
  // subsongs, looping or not.
  song.measure = true;
  song.measure_limit_ticks =
      std::max<uint64_t>(host::SONG_END_SEARCH_TICKS, uint64_t{options_.max_seconds} * machine::PIT_INPUT_HZ);
  options_.song.loop = song.loop;
  // Before the open: the song's first tick already runs inside it.
  engine_.set_tick_callback(options_.tick_callback, options_.tick_context);
  const bool opened = options_.song_data
                          ? engine_.open_song_memory(options_.song_data, options_.song_size, song, error)
                          : engine_.open_song(options_.song_path, song, error);
  if (!opened) return false;
  note_length();
  set_loop(song.loop);
  if (options_.subsong != 0 && !select_subsong(options_.subsong)) {
    *error = "there is no subsong " + std::to_string(options_.subsong) + " (the song has " +
             std::to_string(engine_.subsongs().size()) + ")";
    engine_.close_song();
    return false;
  }
  if (options_.seek_song_ticks != 0) {
    const DryRun* length = engine_.song_length();
    if (!options_.song.loop && length && length->end != SongEnd::CAPPED &&
        options_.seek_song_ticks >= dry_run_song_ticks(*length)) {
      char text[160];
      std::snprintf(text, sizeof text, "the seek point, %.3f s, is past the end of subsong %u (%.3f s once through)",
                    static_cast<double>(options_.seek_song_ticks) / machine::PIT_INPUT_HZ,
                    static_cast<unsigned>(engine_.subsong()),
                    static_cast<double>(dry_run_song_ticks(*length)) / machine::PIT_INPUT_HZ);
      *error = text;
      engine_.close_song();
      return false;
    }
    seek(options_.seek_song_ticks);
  }
  if (options_.gain_db != 0) engine_.set_gain_db(options_.gain_db);
  return true;
}

void SongRenderer::note_length() {
  end_found_frames_ = 0;
  const DryRun* length = engine_.song_length();
  if (length && length->end != SongEnd::CAPPED) {
    end_found_frames_ = std::max<uint64_t>(1, pit_ticks_to_frames(length->pit_ticks, options_.output_rate_hz));
  }
}

bool SongRenderer::select_subsong(uint16_t n) {
  if (!engine_.select_subsong(n)) return false;
  moved();
  return true;
}

void SongRenderer::seek(uint64_t song_ticks) {
  engine_.seek(song_ticks);
  moved();
}

// The render goes on from the engine's new point: what waits in the buffer is from before it.
void SongRenderer::moved() {
  buffer_->drop_waiting();
  moved_song_ticks_ = engine_.moved_to_ticks();
  handed_out_at_move_ = handed_out_;
  capped_ = false;
  note_length();
  set_loop(options_.song.loop);
}

void SongRenderer::set_loop(bool loop) {
  engine_.set_loop(loop);
  options_.song.loop = loop;
  end_seen_ = false;
  if (options_.frames) {
    buffer_->set_limit(options_.frames);
  } else if (loop) {
    buffer_->set_limit(NO_LIMIT);
  } else {
    // The engine's end watch stops a song that ends; the limit only guards against one it misses.
    buffer_->set_limit(buffer_->taken() + end_found_frames_ +
                       seconds_to_frames(options_.max_seconds, options_.output_rate_hz));
  }
}

double SongRenderer::song_seconds() const {
  return static_cast<double>(moved_song_ticks_) / machine::PIT_INPUT_HZ +
         static_cast<double>(handed_out_ - handed_out_at_move_) / options_.output_rate_hz;
}

bool SongRenderer::finished() const { return buffer_->full() && buffer_->available() == 0; }

void SongRenderer::produce() {
  engine_.run_slice();
  uint64_t end_tick = 0;
  if (!options_.frames && !options_.song.loop && !end_seen_ && engine_.end_seen(&end_tick)) {
    end_seen_ = true;
    // The tail counts from the end itself, not from the end of the slice that saw it.
    const uint64_t since_end =
        (engine_.now_tick() - end_tick) * options_.output_rate_hz / machine::PIT_INPUT_HZ;
    const uint64_t taken = buffer_->taken();
    const uint64_t end_frame = taken > since_end ? taken - since_end : 0;
    buffer_->set_limit(end_frame + seconds_to_frames(RENDER_TAIL_SECONDS, options_.output_rate_hz));
  }
  if (buffer_->full() && !end_seen_ && !options_.frames && !options_.song.loop) capped_ = end_found_frames_ == 0;
}

const int16_t* SongRenderer::render_in_place(size_t max_frames, size_t* count) {
  *count = 0;
  if (!engine_.song_open()) return nullptr;
  while (buffer_->available() < max_frames && !buffer_->full()) produce();
  const int16_t* frames = buffer_->take(max_frames, count);
  handed_out_ += *count;
  return frames;
}

size_t SongRenderer::render(int16_t* out, size_t max_frames) {
  size_t n = 0;
  const int16_t* frames = render_in_place(max_frames, &n);
  std::copy_n(frames, n * audio::OUTPUT_CHANNELS, out);
  return n;
}

RenderResult render_song(const RenderOptions& options, const SinkOpener& open_sink) {
  RenderResult result;
  RenderOptions once = options;
  once.song.loop = options.frames != 0;
  SongRenderer renderer(once);
  if (!renderer.open(&result.error)) return result;
  std::unique_ptr<audio::AudioSink> output = open_sink(&result.error);
  if (!output) return result;
  bool written = true;
  while (written) {
    if (options.stop_requested && options.stop_requested()) {
      result.stopped = true;
      break;
    }
    size_t n = 0;
    const int16_t* piece = renderer.render_in_place(RENDER_PIECE_FRAMES, &n);
    if (n == 0) break;
    written = output->write(piece, n);
    if (written) result.frames += n;
    if (options.progress) options.progress(result.frames);
  }
  result.capped = renderer.capped();
  if (!output->finish() || !written) result.error = "the output could not be written";
  return result;
}
