// Converts the emulated card's output (stereo int16 at its own rate, which changes with the number
// of active voices) to the output rate (the sinks' 44100 Hz unless a render asks for another).
// Upsampling, the card's case, goes through the polyphase filter made for it (host/polyphase.h);
// any other ratio through libsoxr. Owns: the filter or libsoxr stream of the current rate.
// Does not own the frames' source or sink. Called by the audio pump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/polyphase.h"
#include "host/sink.h"
#include "machine/frame_rate.h"

typedef struct soxr* soxr_t;

namespace audio {

// Input frames added, mirrored, at each end of a stream, so the filter sees the signal go on rather
// than fall to silence: no dip where one rate hands over to the next. Longer than the filter's half length.
inline constexpr size_t RESAMPLER_EDGE_FRAMES = 1024;

// Which filter converts: the polyphase one where it serves, else libsoxr (what the programs use);
// or libsoxr always (the reference the tests hold the polyphase filter to).
enum class ResampleFilter : uint8_t { polyphase_where_it_serves, library };

class Resampler {
 public:
  explicit Resampler(uint32_t output_rate_hz = OUTPUT_RATE_HZ,
                     ResampleFilter filter = ResampleFilter::polyphase_where_it_serves,
                     PolyphaseKernel kernel = polyphase_fastest_kernel());
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts count interleaved stereo frames at rate (exact: the card's 617400 / voices Hz) and
  // appends the frames at the output rate that are ready to out. A new rate ends the current
  // stream first (see flush). The output rate passes through bit for bit. False, dropping the
  // frames, for a rate of 0 or one the library refuses.
  bool process(const int16_t* frames, size_t count, machine::FrameRate rate, std::vector<int16_t>& out);
  // Ends the current stream: appends the rest. All output so far is then, to the nearest frame,
  // the sum of every stream's input frames * output rate / its rate.
  void flush(std::vector<int16_t>& out);
  // The rate of the current stream (0 before the first frames).
  machine::FrameRate rate() const { return rate_; }
  uint32_t output_rate_hz() const { return output_rate_hz_; }

 private:
  bool start_stream(const int16_t* frames, size_t count);
  bool start_library();
  void start_lead_in(const int16_t* frames, size_t count);
  bool start_pending(std::vector<int16_t>& out);
  void feed(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  void keep_history(const int16_t* frames, size_t count);
  void run(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  void emit(size_t count, std::vector<int16_t>& out);
  void run_polyphase(const int16_t* frames, size_t count, std::vector<int16_t>& out);
  void keep_due(size_t base, std::vector<int16_t>& out);
  uint64_t target_frames() const;
  double exact_output_frames(uint64_t in_frames) const;

  uint32_t output_rate_hz_;
  ResampleFilter filter_;
  PolyphaseKernel kernel_;
  std::optional<PolyphaseStream> polyphase_;
  // libsoxr, loaded the first time a stream needs it (base/shared_library.h).
  struct Library;
  std::unique_ptr<Library> library_;
  soxr_t soxr_ = nullptr;
  machine::FrameRate rate_;
  bool started_ = false;
  uint64_t in_frames_ = 0;   // real input frames of this stream
  uint64_t out_frames_ = 0;  // output frames appended for this stream
  uint64_t discard_frames_ = 0;  // output of the mirrored lead-in still to drop
  // Output frames owed by the streams before this one (exact length minus frames given), |x| <= 0.5:
  // the next stream starts and ends that much later, so rounding never adds up over rate changes.
  double carry_frames_ = 0.0;
  std::vector<int16_t> pending_;  // a new stream's first frames, until there are enough to start it
  std::vector<int16_t> history_;  // the stream's last few input frames, for its mirrored tail
  std::vector<float> scratch_;
  std::vector<int16_t> edge_;
};

}  // namespace audio
