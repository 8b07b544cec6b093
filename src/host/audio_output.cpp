#include "host/audio_output.h"

#include <cstdio>

#include "host/messages.h"

namespace audio {

AudioPump::AudioPump(FrameSource& source, AudioSink& sink, uint32_t output_rate_hz)
    : source_(source), sink_(sink), resampler_(output_rate_hz) {
  in_.reserve(8 * AUDIO_SLICE_FRAMES * OUTPUT_CHANNELS);
  out_.reserve(8 * AUDIO_SLICE_FRAMES * OUTPUT_CHANNELS);
}

bool AudioPump::write_out() {
  const size_t frames = out_.size() / OUTPUT_CHANNELS;
  if (frames > 0 && !failed_) {
    if (sink_.write(out_.data(), frames)) {
      frames_written_ += frames;
    } else {
      failed_ = true;
    }
  }
  out_.clear();
  return !failed_;
}

bool AudioPump::pump_to(uint64_t tick) {
  if (finished_) return false;
  source_.advance_to(tick);
  // One stretch per rate: take them all, or a rate change would hold the newer ones back.
  for (;;) {
    in_.clear();
    const machine::FrameRate rate = source_.take_output(in_);
    const size_t frames = in_.size() / OUTPUT_CHANNELS;
    if (frames == 0) break;
    if (!resampler_.process(in_.data(), frames, rate, out_) && !reported_rate_) {
      host_message("cannot resample the card's output at %.3f Hz; it is dropped", rate.hz());
      reported_rate_ = true;
    }
  }
  return write_out();
}

bool AudioPump::finish() {
  if (finished_) return !failed_;
  resampler_.flush(out_);
  write_out();
  finished_ = true;
  const bool ok = sink_.finish();
  return ok && !failed_;
}

AudioPacer::AudioPacer(AudioPump& pump, Pacing pacing, uint32_t slice_frames)
    : pump_(pump), pacing_(pacing), slice_frames_(slice_frames ? slice_frames : AUDIO_SLICE_FRAMES) {}

uint64_t AudioPacer::slice_tick(uint64_t slice) const {
  // From the start each time, so the rounding of one slice never adds up over many.
  return start_tick_ + slice * slice_frames_ * machine::PIT_INPUT_HZ / OUTPUT_RATE_HZ;
}

void AudioPacer::run_slice(machine::Machine& m) {
  if (!started_) {
    started_ = true;
    start_tick_ = m.now();
  }
  ++slices_;
  const uint64_t target = slice_tick(slices_);
  m.run_until(target);
  pump_.pump_to(m.now());
  if (pacing_ != Pacing::real_time) return;
  // A sound device's blocking write paces the slice; without one (or once it has failed) the wall
  // clock does. A device that takes frames faster than it plays them (ALSA's null device) is
  // held back too, once it is further ahead than any device buffers.
  const bool device_paces = pump_.sink_paces_real_time() && !pump_.failed();
  (device_paces ? device_limit_ : wall_clock_).sleep_until(target, slice_tick(slices_ - 1));
}

}  // namespace audio
