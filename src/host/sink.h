// Where the emulated card's line output goes: a sound device, a WAV file or nowhere.
// Owns: the sink interface, the null sink and the choice of sink from TONVEK_AUDIO.
// Does not own resampling or pacing (audio_output.h). Called by the front ends and the audio pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace audio {

inline constexpr uint32_t OUTPUT_RATE_HZ = 44100;
inline constexpr unsigned OUTPUT_CHANNELS = 2;  // interleaved left, right
inline constexpr const char* AUDIO_ENV_NAME = "TONVEK_AUDIO";

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Takes count interleaved stereo frames at OUTPUT_RATE_HZ (an offline render may choose another
  // rate for its own sink). False once the output has failed.
  virtual bool write(const int16_t* frames, size_t count) = 0;
  // Completes the output (drains a device, closes a file); later writes are refused.
  virtual bool finish() = 0;
  // True when write blocks in step with real time, as a sound device does.
  virtual bool paces_real_time() const { return false; }
};

// Discards everything, counting the frames.
class NullSink : public AudioSink {
 public:
  bool write(const int16_t* frames, size_t count) override;
  bool finish() override { return true; }
  uint64_t frames_written() const { return frames_written_; }

 private:
  uint64_t frames_written_ = 0;
};

enum class SinkKind { alsa, wav, null };

// A parsed TONVEK_AUDIO value. target: the ALSA device name or the WAV path.
struct SinkSpec {
  SinkKind kind = SinkKind::alsa;
  std::string target = "default";
  bool chosen = false;  // false when the variable was unset and the default applies
};


// Parses a TONVEK_AUDIO value (null: unset). False, with the reason in *error, for a bad value.
bool parse_sink_spec(const char* value, SinkSpec* spec, std::string* error);

// How the factory opens real sinks; tests replace them. An opener returns null and sets *error on failure.
struct SinkOpeners {
  std::function<std::unique_ptr<AudioSink>(const std::string& device, std::string* error)> open_alsa;
  std::function<std::unique_ptr<AudioSink>(const std::string& path, std::string* error)> open_wav;
};
// The openers of AlsaSink and the WAV output (a file or a stream, wav_sink.h).
SinkOpeners default_sink_openers();

// The sink TONVEK_AUDIO's value names (null: unset, the ALSA default device or else a NullSink
// with a message saying so, host/messages.h). Null, with a message, when the value is bad
// or the named sink does not open: the caller refuses to run.
std::unique_ptr<AudioSink> make_sink(const char* value, const SinkOpeners& openers = default_sink_openers());
// make_sink over the environment's TONVEK_AUDIO.
std::unique_ptr<AudioSink> make_sink_from_environment();

}  // namespace audio
