// The sound device sink: plays through ALSA at 44100 Hz, S16_LE stereo, with blocking writes.
// Owns: the open PCM handle. Does not own resampling or pacing; its blocking writes are what paces
// real time when it is the sink. Called by the sink factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/sink.h"

typedef struct _snd_pcm snd_pcm_t;

namespace audio {

// How much audio the device buffers ahead, in microseconds.
inline constexpr unsigned ALSA_LATENCY_US = 100000;

class AlsaSink : public AudioSink {
 public:
  // Opens and configures the device ("default" or an ALSA name); null, with the reason in *error.
  static std::unique_ptr<AlsaSink> open(const std::string& device, std::string* error);
  ~AlsaSink() override;
  AlsaSink(const AlsaSink&) = delete;
  AlsaSink& operator=(const AlsaSink&) = delete;

  // Blocks until the device has taken every frame; recovers from underruns.
  bool write(const int16_t* frames, size_t count) override;
  bool finish() override;  // drains and closes
  bool paces_real_time() const override { return true; }

 private:
  explicit AlsaSink(snd_pcm_t* pcm) : pcm_(pcm) {}
  snd_pcm_t* pcm_ = nullptr;
  bool failed_ = false;
};

}  // namespace audio
