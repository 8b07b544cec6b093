#include "host/alsa_sink.h"

#include <alsa/asoundlib.h>

#include <cstdio>

#include "host/messages.h"

namespace audio {

namespace {

// alsa-lib prints its own diagnostics to standard error; the sinks report failures themselves
// in one line, so the library's lines (several per failed probe of the default device) are dropped.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

std::unique_ptr<AlsaSink> AlsaSink::open(const std::string& device, std::string* error) {
  snd_lib_error_set_handler(quiet_alsa_errors);
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (err < 0) {
    *error = "cannot open ALSA device \"" + device + "\": " + snd_strerror(err);
    return nullptr;
  }
  err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, OUTPUT_CHANNELS,
                           OUTPUT_RATE_HZ, 1 /* let alsa-lib resample if the device must */, ALSA_LATENCY_US);
  if (err < 0) {
    *error = "cannot set up ALSA device \"" + device + "\" for 44100 Hz 16-bit stereo: " + snd_strerror(err);
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::unique_ptr<AlsaSink>(new AlsaSink(pcm));
}

AlsaSink::~AlsaSink() {
  if (pcm_) snd_pcm_close(pcm_);
}

bool AlsaSink::write(const int16_t* frames, size_t count) {
  if (!pcm_ || failed_) return false;
  while (count > 0) {
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, frames, count);
    if (n < 0) {
      // An underrun (-EPIPE) or a suspend: prepare again and go on; anything else is fatal.
      const int err = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (err < 0) {
        host_message("ALSA playback failed: %s", snd_strerror(err));
        failed_ = true;
        return false;
      }
      continue;
    }
    frames += static_cast<size_t>(n) * OUTPUT_CHANNELS;
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool AlsaSink::finish() {
  if (!pcm_) return !failed_;
  if (!failed_) snd_pcm_drain(pcm_);
  snd_pcm_close(pcm_);
  pcm_ = nullptr;
  return !failed_;
}

}  // namespace audio
