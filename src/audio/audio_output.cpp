/*
 * Carries sound from a source through the resampler into a sink, and steps the emulated machine in
 * slices that set how far each pump goes. For a slice the pacer runs the machine to a tick, then
 * the pump brings the source up to the machine's time, resamples what it yields and writes it. In
 * real time a sleep on the monotonic clock follows, unless the sink's own writes hold the pace.
 * Finishing drains the resampler's tail, and pumping does nothing after it.
 */
#include "audio/audio_output.h"

#include <time.h>

#include <cerrno>
#include <cstdio>

namespace audio {

namespace {

inline constexpr uint64_t NS_PER_S = 1000000000;

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * NS_PER_S + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_until_ns(uint64_t deadline) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline / NS_PER_S);
  ts.tv_nsec = static_cast<long>(deadline % NS_PER_S);
  // The deadline is absolute, so a signal only restarts the wait and never lengthens it; one
  // already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

AudioPump::AudioPump(FrameSource& source, AudioSink& sink) : source_(source), sink_(sink) {
  in_.reserve(8 * AUDIO_SLICE_FRAMES * OUTPUT_CHANNELS);
  out_.reserve(8 * AUDIO_SLICE_FRAMES * OUTPUT_CHANNELS);
}

// One failed write stops all later ones, yet the buffer is emptied regardless, so it cannot grow
// while the machine runs on.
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
  in_.clear();
  const uint32_t rate_hz = source_.take_output(in_);
  const size_t frames = in_.size() / OUTPUT_CHANNELS;
  if (!resampler_.process(in_.data(), frames, rate_hz, out_) && !reported_rate_) {
    std::fprintf(stderr, "tonvek: cannot resample the card's output at %u Hz; it is dropped\n", rate_hz);
    reported_rate_ = true;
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

void AudioPacer::wait_for_wall_clock(uint64_t tick) {
  if (!wall_started_) {
    wall_started_ = true;
    wall_start_ns_ = monotonic_ns();
    wall_start_tick_ = tick;
    return;
  }
  // Whole seconds and the remainder are converted separately: ticks * NS_PER_S as one product
  // would overflow 64 bits beyond about 18.4 billion ticks.
  const uint64_t ticks = tick - wall_start_tick_;
  const uint64_t ns = ticks / machine::PIT_INPUT_HZ * NS_PER_S + ticks % machine::PIT_INPUT_HZ * NS_PER_S / machine::PIT_INPUT_HZ;
  sleep_until_ns(wall_start_ns_ + ns);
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
  // A sound device's blocking write has paced this slice; without one (or once it has failed)
  // the wall clock does.
  if (pacing_ == Pacing::real_time && (!pump_.sink_paces_real_time() || pump_.failed())) wait_for_wall_clock(target);
}

}  // namespace audio
