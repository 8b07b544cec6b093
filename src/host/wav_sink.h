// Our own WAV writer, for the two jobs libsndfile does not do: the real-time sink's file (16-bit
// stereo PCM at 44100 Hz, its header correct however the program ends) and a WAV stream to a pipe
// or a device (libsndfile writes WAV only where it can seek back to the header). The real-time
// sink opens its output through host/output_file.h, as every program's output is opened.
// Owns: the open file and the table of files that the signal-time finalizer covers.
// Does not own signal handling. Called by the sink factory, the encoded outputs and signal handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/sink.h"

namespace audio {

inline constexpr uint32_t WAV_HEADER_BYTES = 44;
inline constexpr uint32_t WAV_FRAME_BYTES = 4;  // two 16-bit samples
// The largest data chunk whose RIFF size still fits 32 bits, in whole frames.
inline constexpr uint32_t WAV_MAX_DATA_BYTES = (0xFFFFFFFFu - (WAV_HEADER_BYTES - 8)) / WAV_FRAME_BYTES * WAV_FRAME_BYTES;
// The header's sizes are brought up to date once this much more data is written: one second.
inline constexpr uint32_t WAV_PATCH_BYTES = OUTPUT_RATE_HZ * WAV_FRAME_BYTES;
// The most WAV sinks open at once that the signal-time finalizer covers.
inline constexpr int WAV_SIGNAL_SLOTS = 8;
// The data size a stream's header claims, as sox writes it: readers take what comes until the end.
inline constexpr uint32_t WAV_STREAM_DATA_BYTES = 0x7FFFF000;

// What a header describes: stereo at rate_hz, 16-bit PCM or 32-bit float samples.
struct WavFormat {
  uint32_t rate_hz = OUTPUT_RATE_HZ;
  bool float_samples = false;
};
// A float file's header: the fmt chunk's extension size and a fact chunk, as non-PCM data has.
inline constexpr uint32_t WAV_FLOAT_HEADER_BYTES = WAV_HEADER_BYTES + 2 + 12;
// The header of a file holding data_bytes of sample data (44 bytes for PCM,
// WAV_FLOAT_HEADER_BYTES for float) into out; its length.
uint32_t wav_header_bytes(const WavFormat& format, uint32_t data_bytes, uint8_t out[WAV_FLOAT_HEADER_BYTES]);

class WavSink : public AudioSink {
 public:
  // Creates (empties) the regular file and writes its header; null, with "PATH: reason" in
  // *error, on failure or when the path names no regular file.
  static std::unique_ptr<WavSink> open(const std::string& path, std::string* error);
  // The same on a regular file that OutputFile has opened in place.
  static std::unique_ptr<WavSink> start(std::unique_ptr<host::OutputFile> file, std::string* error);
  ~WavSink() override;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // Appends the frames; the header's sizes follow once a second of audio has been added since they
  // were last written (and at finish or a terminating signal), so a crash loses at most a second.
  bool write(const int16_t* frames, size_t count) override;
  bool finish() override;  // closes the file
  uint64_t frames_written() const { return data_bytes_ / WAV_FRAME_BYTES; }

 private:
  explicit WavSink(std::unique_ptr<host::OutputFile> file);
  bool patch_sizes();

  std::unique_ptr<host::OutputFile> file_;
  int fd_ = -1;
  int signal_slot_ = -1;
  uint32_t data_bytes_ = 0;
  uint32_t patched_bytes_ = 0;  // what the header's sizes say
  bool failed_ = false;
};

// A WAV stream on a descriptor the caller owns (a pipe, a FIFO, a device, standard output): the
// header first, with the sizes of a stream, then the frames as they come. Never seeks.
// On a 16-bit PCM file that can seek back (sizes_at_finish), finish puts the real sizes in the
// header: the bytes libsndfile writes, without loading it.
class WavStreamSink : public AudioSink {
 public:
  // Writes the header; null, with the reason in *error, when that fails.
  static std::unique_ptr<WavStreamSink> open(int fd, const WavFormat& format, std::string* error,
                                             bool sizes_at_finish = false);
  bool write(const int16_t* frames, size_t count) override;
  bool finish() override;  // the descriptor stays open

 private:
  WavStreamSink(int fd, const WavFormat& format, bool sizes_at_finish)
      : fd_(fd), format_(format), sizes_at_finish_(sizes_at_finish) {}
  int fd_;
  WavFormat format_;
  bool sizes_at_finish_;
  uint32_t data_bytes_ = 0;  // counted for sizes_at_finish_, which stops at WAV_MAX_DATA_BYTES
  std::vector<float> floats_;
  std::vector<uint8_t> bytes_;  // a big-endian host's samples in WAV's order
  bool failed_ = false;
};

// The real-time sink's output at path: a regular file is a WavSink, written in place as the audio
// comes; "-", /dev/stdout, a FIFO or a device gets a WAV stream, written directly and never
// replaced. A path that names one of protected_files (the songs) is refused. Null, with
// "PATH: reason" in *error, when the output cannot be opened.
std::unique_ptr<AudioSink> open_wav_output(const std::string& path,
                                           const std::vector<host::FileIdentity>& protected_files, std::string* error);

// Async-signal-safe: brings every open WAV file's header in line with the data on disk (a torn
// last frame is cut off). For a signal handler that then ends the process; no sink is usable after it.
void wav_finalize_for_signal();

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that finalize every open WAV file and
// then end the process as the signal would; a signal that is ignored stays ignored. Handlers
// installed later (the key wait's) chain to them.
void wav_finalize_on_terminating_signals();

// Writes every byte to fd, going on after interrupted or partial writes; async-signal-safe.
bool write_all(int fd, const uint8_t* bytes, size_t count);

}  // namespace audio
