/*
 * Turns interleaved 16-bit stereo at a changing input rate into the fixed output rate through
 * soxr, or copies it when the rates match. A stream lasts as long as its rate does: the first
 * frames processed open it, and a new rate or a flush closes it. Each soxr stream is padded at
 * both ends with a held frame, and the frame counters cut the padding away again, so a stream's
 * length follows from its input count and rate alone.
 */
#include "audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "audio/sink.h"

namespace audio {

namespace {

inline constexpr size_t SCRATCH_FRAMES = 4096;
inline constexpr float INT16_SCALE = 32768.0f;  // soxr maps int16 input to [-1, 1)

// Positive full scale is one step too large: 1.0 scales to 32768 and is clamped to 32767, while
// -1.0 fits exactly as -32768.
int16_t to_int16(float v) {
  const long s = std::lrint(v * INT16_SCALE);
  return static_cast<int16_t>(std::clamp(s, -32768L, 32767L));
}

// Output frames for in_frames at rate_hz, rounded to nearest.
uint64_t output_frames_for(uint64_t in_frames, uint32_t rate_hz) {
  return (in_frames * OUTPUT_RATE_HZ + rate_hz / 2) / rate_hz;
}

}  // namespace

Resampler::Resampler() : scratch_(SCRATCH_FRAMES * OUTPUT_CHANNELS), edge_(RESAMPLER_EDGE_FRAMES * OUTPUT_CHANNELS) {}

Resampler::~Resampler() {
  if (soxr_) soxr_delete(soxr_);
}

uint64_t Resampler::target_frames() const { return output_frames_for(in_frames_, rate_hz_); }

bool Resampler::start_stream(const int16_t* first_frame) {
  in_frames_ = 0;
  out_frames_ = 0;
  discard_frames_ = 0;
  started_ = true;
  if (rate_hz_ == OUTPUT_RATE_HZ) return true;
  // Single-threaded with dither off: the same input always gives the same output.
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_ = soxr_create(rate_hz_, OUTPUT_RATE_HZ, OUTPUT_CHANNELS, &err, &io, &quality, &runtime);
  if (err || !soxr_) {
    if (soxr_) soxr_delete(soxr_);
    soxr_ = nullptr;
    started_ = false;
    return false;
  }
  // The filter starts on the first frame held still instead of a jump up from silence. These
  // frames are not counted in in_frames_, so the target is still 0 and emit passes nothing on.
  for (size_t i = 0; i < RESAMPLER_EDGE_FRAMES; ++i) {
    edge_[2 * i] = first_frame[0];
    edge_[2 * i + 1] = first_frame[1];
  }
  discard_frames_ = output_frames_for(RESAMPLER_EDGE_FRAMES, rate_hz_);
  std::vector<int16_t> none;
  run(edge_.data(), RESAMPLER_EDGE_FRAMES, none);
  return true;
}

void Resampler::emit(size_t count, std::vector<int16_t>& out) {
  const float* p = scratch_.data();
  const size_t skip = static_cast<size_t>(std::min<uint64_t>(discard_frames_, count));
  discard_frames_ -= skip;
  p += skip * OUTPUT_CHANNELS;
  count -= skip;
  // Never past the stream's exact length; the held tail is only there for the filter.
  const uint64_t room = target_frames() - std::min(target_frames(), out_frames_);
  count = static_cast<size_t>(std::min<uint64_t>(count, room));
  for (size_t i = 0; i < count * OUTPUT_CHANNELS; ++i) out.push_back(to_int16(p[i]));
  out_frames_ += count;
}

void Resampler::run(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  size_t used = 0;
  for (;;) {
    size_t idone = 0;
    size_t odone = 0;
    const int16_t* in = frames ? frames + used * OUTPUT_CHANNELS : nullptr;
    soxr_process(soxr_, in, frames ? count - used : 0, &idone, scratch_.data(), SCRATCH_FRAMES, &odone);
    used += idone;
    emit(odone, out);
    // With input, a scratch buffer left partly empty means soxr has no more ready for now; with
    // null, which tells it the input has ended, only an empty result does.
    if (frames ? (used == count && odone < SCRATCH_FRAMES) : odone == 0) break;
  }
}

bool Resampler::process(const int16_t* frames, size_t count, uint32_t rate_hz, std::vector<int16_t>& out) {
  if (count == 0) return true;
  if (rate_hz == 0) return false;
  if (rate_hz != rate_hz_) {
    // Must come before rate_hz_ changes, since the old stream's target length is computed from it.
    flush(out);
    rate_hz_ = rate_hz;
  }
  if (!started_ && !start_stream(frames)) return false;
  in_frames_ += count;
  last_frame_[0] = frames[2 * (count - 1)];
  last_frame_[1] = frames[2 * (count - 1) + 1];
  if (!soxr_) {
    out.insert(out.end(), frames, frames + count * OUTPUT_CHANNELS);
    out_frames_ += count;
    return true;
  }
  run(frames, count, out);
  return true;
}

void Resampler::flush(std::vector<int16_t>& out) {
  if (!started_) return;
  if (soxr_) {
    // The held last frame pushes the real ones through the filter's delay; it stays out of
    // in_frames_, so emit cuts it off.
    for (size_t i = 0; i < RESAMPLER_EDGE_FRAMES; ++i) {
      edge_[2 * i] = last_frame_[0];
      edge_[2 * i + 1] = last_frame_[1];
    }
    run(edge_.data(), RESAMPLER_EDGE_FRAMES, out);
    run(nullptr, 0, out);
    soxr_delete(soxr_);
    soxr_ = nullptr;
  }
  // Should the library fall short, the held last frame fills in: the length stays exact.
  for (; out_frames_ < target_frames(); ++out_frames_) {
    out.push_back(last_frame_[0]);
    out.push_back(last_frame_[1]);
  }
  started_ = false;
  in_frames_ = 0;
  out_frames_ = 0;
}

}  // namespace audio
