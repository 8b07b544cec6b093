// The audio pump: carries the emulated card's output through the resampler into a sink, and the
// pacer that lets the emulated PC run in step with that output. Owns: the pump's buffers and the
// pacer's clock. Does not own the card, the sink or the machine. Called by the front ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/resampler.h"
#include "host/sink.h"
#include "machine/pacing.h"

namespace audio {

// Output frames per pacer slice: about 23 ms at 44100 Hz.
inline constexpr uint32_t AUDIO_SLICE_FRAMES = 1024;

// What the pump draws from: the emulated card, or a fake in tests.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Renders the output up to the given tick (PIT ticks).
  virtual void advance_to(uint64_t tick) = 0;
  // Appends the interleaved stereo frames rendered since the last call (all at one rate) and
  // returns that rate; frames at a later rate wait for the next call, which takes them.
  virtual machine::FrameRate take_output(std::vector<int16_t>& dest) = 0;
};

class AudioPump {
 public:
  // The sink takes frames at output_rate_hz (OUTPUT_RATE_HZ for every sink but an offline render's).
  AudioPump(FrameSource& source, AudioSink& sink, uint32_t output_rate_hz = OUTPUT_RATE_HZ);
  // Renders the source up to the tick and writes what it produced, at the output rate, to the sink.
  // False once the sink has failed (later output is dropped).
  bool pump_to(uint64_t tick);
  // Writes the resampler's rest and finishes the sink. False when the sink failed at any point.
  bool finish();
  uint64_t frames_written() const { return frames_written_; }
  uint32_t output_rate_hz() const { return resampler_.output_rate_hz(); }
  bool failed() const { return failed_; }
  bool sink_paces_real_time() const { return sink_.paces_real_time(); }

 private:
  bool write_out();

  FrameSource& source_;
  AudioSink& sink_;
  Resampler resampler_;
  std::vector<int16_t> in_;
  std::vector<int16_t> out_;
  uint64_t frames_written_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  bool reported_rate_ = false;
};

// How far ahead of the wall clock a sink that paces real time may run: well beyond what a sound
// device buffers, so a real device's own clock governs and only one that does not block is held back.
inline constexpr uint64_t AUDIO_DEVICE_LEAD_NS = 1000000000;

enum class Pacing {
  offline,    // slices back to back, as fast as the host allows
  real_time,  // the sink's blocking writes keep step, or the wall clock where the sink does not
};

// Paces the machine by the audio: every slice advances emulated time by AUDIO_SLICE_FRAMES output
// frames' worth of PIT ticks (kept exact, no drift) and pumps the card's output to the sink.
class AudioPacer : public machine::TimePacer {
 public:
  AudioPacer(AudioPump& pump, Pacing pacing, uint32_t slice_frames = AUDIO_SLICE_FRAMES);
  void run_slice(machine::Machine& m) override;

 private:
  uint64_t slice_tick(uint64_t slice) const;

  AudioPump& pump_;
  Pacing pacing_;
  uint32_t slice_frames_;
  bool started_ = false;
  uint64_t start_tick_ = 0;
  uint64_t slices_ = 0;
  machine::WallClock wall_clock_;
  machine::WallClock device_limit_{AUDIO_DEVICE_LEAD_NS};
};

}  // namespace audio
