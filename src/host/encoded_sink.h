// Audio files in the encodings a render can write: WAV, FLAC, Ogg Vorbis, Opus and MP3, through
// libsndfile; a WAV stream (to a pipe or a device) through our own writer, since libsndfile writes
// WAV only where it can seek.
// Owns: the table of encodings and the libsndfile handle of an open file. Does not own the
// descriptor it writes to. Called by tonvek-render and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/sink.h"

namespace audio {

enum class Encoding : uint8_t { wav, flac, ogg, opus, mp3 };

struct EncodedFormat {
  Encoding encoding = Encoding::wav;
  uint32_t rate_hz = OUTPUT_RATE_HZ;
  bool float_samples = false;  // 32-bit float instead of 16-bit integer samples
};

// The encodings by name, as --format takes them: "wav, flac, ogg, opus, mp3".
extern const char* const ENCODING_NAMES;
// The encoding a name stands for (as --format takes it, or a file extension without its dot).
bool encoding_from_name(const std::string& name, Encoding* encoding);
const char* encoding_name(Encoding encoding);
// The rate an encoding is written at unless the caller chooses one: 44100 Hz, but 48000 for Opus.
uint32_t encoding_default_rate(Encoding encoding);
// Why the format cannot be written, or empty when it can: a rate the encoding does not take
// (Opus), float samples in a container without them, and as a stream an encoding that needs
// to seek back into its file (FLAC, MP3).
std::string encoding_rate_problem(const EncodedFormat& format);
std::string encoding_float_problem(const EncodedFormat& format);
std::string encoding_stream_problem(const EncodedFormat& format);

// A sink writing the frames (stereo, at format.rate_hz) to fd in the format; stream: the
// descriptor cannot seek (a pipe, a device). Finishing it completes the file; fd stays open.
// Null, with the reason in *error, when the encoder refuses.
std::unique_ptr<AudioSink> open_encoded_sink(int fd, bool stream, const EncodedFormat& format, std::string* error);

}  // namespace audio
