#include "host/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "host/sample_convert.h"
#include "base/shared_library.h"

namespace audio {

struct Resampler::Library {
  bool load() {
    std::string error;
    return library.open("libsoxr.so.0", &error) && library.find(&io_spec, "soxr_io_spec", &error) &&
           library.find(&quality_spec, "soxr_quality_spec", &error) &&
           library.find(&runtime_spec, "soxr_runtime_spec", &error) && library.find(&create, "soxr_create", &error) &&
           library.find(&process, "soxr_process", &error) && library.find(&destroy, "soxr_delete", &error);
  }

  SharedLibrary library;
  decltype(&::soxr_io_spec) io_spec = nullptr;
  decltype(&::soxr_quality_spec) quality_spec = nullptr;
  decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
  decltype(&::soxr_create) create = nullptr;
  decltype(&::soxr_process) process = nullptr;
  decltype(&::soxr_delete) destroy = nullptr;
};

namespace {

inline constexpr size_t SCRATCH_FRAMES = 4096;
inline constexpr float INT16_SCALE = 32768.0f;  // soxr maps int16 input to [-1, 1)
// Lead-in lengths tried, from RESAMPLER_EDGE_FRAMES up, for the one that lands the stream's start
// closest to its exact time.
inline constexpr size_t LEAD_IN_CHOICES = 64;
// Frames next to an edge that its mirror image copies; the filter's main lobe is a few frames wide.
inline constexpr size_t REFLECT_FRAMES = 64;
inline constexpr unsigned SOXR_LOG2_DFT_SIZE = 10;

int16_t clamp16(long v) { return static_cast<int16_t>(std::clamp(v, -32768L, 32767L)); }

// length frames that go on from frame `pivot` (backwards: before it), in time order into dest:
// the signal mirrored through that frame (2 * pivot - x), farther frames than the source has
// repeating its farthest one. The edge keeps its value and slope, so the filter sees the signal
// go on smoothly.
void reflect(const int16_t* frames, size_t count, size_t pivot, bool backwards, size_t length, int16_t* dest) {
  for (size_t k = 1; k <= length; ++k) {
    const size_t far = backwards ? std::min(k, count - 1 - pivot) : std::min(k, pivot);
    const size_t from = backwards ? pivot + far : pivot - far;
    const size_t at = backwards ? length - k : k - 1;
    for (unsigned c = 0; c < OUTPUT_CHANNELS; ++c) {
      dest[at * OUTPUT_CHANNELS + c] =
          clamp16(2L * frames[pivot * OUTPUT_CHANNELS + c] - frames[from * OUTPUT_CHANNELS + c]);
    }
  }
}

}  // namespace

Resampler::Resampler(uint32_t output_rate_hz, ResampleFilter filter, PolyphaseKernel kernel)
    : output_rate_hz_(output_rate_hz),
      filter_(filter),
      kernel_(polyphase_kernel_supported(kernel) ? kernel : PolyphaseKernel::reference),
      scratch_(SCRATCH_FRAMES * OUTPUT_CHANNELS), edge_((RESAMPLER_EDGE_FRAMES + LEAD_IN_CHOICES) * OUTPUT_CHANNELS) {
  history_.reserve(2 * REFLECT_FRAMES * OUTPUT_CHANNELS);
  pending_.reserve(2 * REFLECT_FRAMES * OUTPUT_CHANNELS);
}

Resampler::~Resampler() {
  if (soxr_) library_->destroy(soxr_);
}

double Resampler::exact_output_frames(uint64_t in_frames) const {
  return static_cast<double>(in_frames) * output_rate_hz_ * rate_.divisor / rate_.clock_hz;
}

uint64_t Resampler::target_frames() const {
  return static_cast<uint64_t>(std::llround(std::max(0.0, carry_frames_ + exact_output_frames(in_frames_))));
}

bool Resampler::start_stream(const int16_t* frames, size_t count) {
  in_frames_ = 0;
  out_frames_ = 0;
  discard_frames_ = 0;
  history_.clear();
  started_ = true;
  if (rate_ == machine::FrameRate(output_rate_hz_)) return true;
  if (filter_ == ResampleFilter::polyphase_where_it_serves && polyphase_serves(rate_, output_rate_hz_)) {
    polyphase_.emplace(rate_, output_rate_hz_, kernel_);
  } else if (!start_library()) {
    started_ = false;
    return false;
  }
  start_lead_in(frames, count);
  return true;
}

bool Resampler::start_library() {
  // Single-threaded with dither off: the same input always gives the same output.
  if (!library_) {
    auto library = std::make_unique<Library>();
    if (!library->load()) return false;
    library_ = std::move(library);
  }
  const soxr_io_spec_t io = library_->io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
  // The output is 16-bit: the 16-bit recipe resamples in about half the time of the 20-bit one
  // and still keeps a tone's residual under -85 dB (the resampler tests' bound; 16-bit rounding
  // alone is about -95 dB). The 8-bit recipe (LQ) fails those tests.
  const soxr_quality_spec_t quality = library_->quality_spec(SOXR_16_BITQ, 0);
  soxr_runtime_spec_t runtime = library_->runtime_spec(1);
  // Small transforms: output comes in pieces of ~16 ms at most instead of ~45 ms, so a sound
  // device is fed evenly. Measured to cost neither speed nor quality here.
  runtime.log2_large_dft_size = SOXR_LOG2_DFT_SIZE;
  soxr_error_t err = nullptr;
  soxr_ = library_->create(rate_.hz(), output_rate_hz_, OUTPUT_CHANNELS, &err, &io, &quality, &runtime);
  if (err || !soxr_) {
    if (soxr_) library_->destroy(soxr_);
    soxr_ = nullptr;
    return false;
  }
  return true;
}

void Resampler::start_lead_in(const int16_t* frames, size_t count) {
  // The lead-in of lead_in frames comes out as lead_in * output rate / rate frames; dropping a whole
  // number of them must leave the stream starting where the previous one ended, carry_frames_ late.
  size_t lead_in = RESAMPLER_EDGE_FRAMES;
  double best = 1.0;
  for (size_t p = RESAMPLER_EDGE_FRAMES; p < RESAMPLER_EDGE_FRAMES + LEAD_IN_CHOICES; ++p) {
    const double d = exact_output_frames(p) - carry_frames_;
    const double miss = std::abs(d - std::round(d));
    if (miss < best - 1e-9) best = miss, lead_in = p;
  }
  discard_frames_ = static_cast<uint64_t>(std::llround(exact_output_frames(lead_in) - carry_frames_));
  reflect(frames, std::min(count, REFLECT_FRAMES), 0, true, lead_in, edge_.data());
  std::vector<int16_t> none;
  run(edge_.data(), lead_in, none);
}

void Resampler::emit(size_t count, std::vector<int16_t>& out) {
  const size_t base = out.size();
  out.resize(base + count * OUTPUT_CHANNELS);
  floats_to_int16(scratch_.data(), count * OUTPUT_CHANNELS, INT16_SCALE, out.data() + base);
  keep_due(base, out);
}

// Of the frames appended from base on, drops those of the lead-in still to drop and those past
// the stream's exact length (the mirrored tail is only there for the filter).
void Resampler::keep_due(size_t base, std::vector<int16_t>& out) {
  size_t count = (out.size() - base) / OUTPUT_CHANNELS;
  const size_t skip = static_cast<size_t>(std::min<uint64_t>(discard_frames_, count));
  discard_frames_ -= skip;
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(base),
            out.begin() + static_cast<std::ptrdiff_t>(base + skip * OUTPUT_CHANNELS));
  count -= skip;
  const uint64_t target = target_frames();
  const uint64_t room = target - std::min(target, out_frames_);
  count = static_cast<size_t>(std::min<uint64_t>(count, room));
  out.resize(base + count * OUTPUT_CHANNELS);
  out_frames_ += count;
}

void Resampler::run_polyphase(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  // The filter writes straight into out.
  const size_t base = out.size();
  if (frames) {
    polyphase_->process(frames, count, out);
  } else {
    polyphase_->drain(out);
  }
  keep_due(base, out);
}

void Resampler::run(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  if (polyphase_) {
    run_polyphase(frames, count, out);
    return;
  }
  size_t used = 0;
  for (;;) {
    size_t idone = 0;
    size_t odone = 0;
    const int16_t* in = frames ? frames + used * OUTPUT_CHANNELS : nullptr;
    library_->process(soxr_, in, frames ? count - used : 0, &idone, scratch_.data(), SCRATCH_FRAMES, &odone);
    used += idone;
    emit(odone, out);
    if (frames ? (used == count && odone < SCRATCH_FRAMES) : odone == 0) break;
  }
}

void Resampler::keep_history(const int16_t* frames, size_t count) {
  const size_t keep = std::min(count, REFLECT_FRAMES);
  history_.insert(history_.end(), frames + (count - keep) * OUTPUT_CHANNELS, frames + count * OUTPUT_CHANNELS);
  const size_t frames_kept = history_.size() / OUTPUT_CHANNELS;
  if (frames_kept > REFLECT_FRAMES) {
    history_.erase(history_.begin(),
                   history_.begin() + static_cast<std::ptrdiff_t>((frames_kept - REFLECT_FRAMES) * OUTPUT_CHANNELS));
  }
}

bool Resampler::process(const int16_t* frames, size_t count, machine::FrameRate rate, std::vector<int16_t>& out) {
  if (count == 0) return true;
  if (!rate.valid()) return false;
  if (rate != rate_) {
    flush(out);
    rate_ = rate;
  }
  if (!started_) {
    // The lead-in mirrors the stream's first frames: wait for enough of them, so the output does
    // not depend on how the input is cut into calls.
    pending_.insert(pending_.end(), frames, frames + count * OUTPUT_CHANNELS);
    if (pending_.size() < REFLECT_FRAMES * OUTPUT_CHANNELS) return true;
    return start_pending(out);
  }
  feed(frames, count, out);
  return true;
}

bool Resampler::start_pending(std::vector<int16_t>& out) {
  const size_t count = pending_.size() / OUTPUT_CHANNELS;
  const bool ok = start_stream(pending_.data(), count);
  if (ok) feed(pending_.data(), count, out);
  pending_.clear();
  return ok;
}

void Resampler::feed(const int16_t* frames, size_t count, std::vector<int16_t>& out) {
  in_frames_ += count;
  keep_history(frames, count);
  if (!soxr_ && !polyphase_) {
    out.insert(out.end(), frames, frames + count * OUTPUT_CHANNELS);
    out_frames_ += count;
    return;
  }
  run(frames, count, out);
}

void Resampler::flush(std::vector<int16_t>& out) {
  if (!started_ && !pending_.empty()) start_pending(out);
  if (!started_) return;
  const size_t kept = history_.size() / OUTPUT_CHANNELS;
  if (soxr_ || polyphase_) {
    reflect(history_.data(), kept, kept - 1, false, RESAMPLER_EDGE_FRAMES, edge_.data());
    run(edge_.data(), RESAMPLER_EDGE_FRAMES, out);
    run(nullptr, 0, out);
    if (soxr_) library_->destroy(soxr_);
    soxr_ = nullptr;
    polyphase_.reset();
  }
  // Should the library fall short, the last frame fills in: the length stays exact.
  for (; out_frames_ < target_frames(); ++out_frames_) {
    out.push_back(history_[(kept - 1) * OUTPUT_CHANNELS]);
    out.push_back(history_[(kept - 1) * OUTPUT_CHANNELS + 1]);
  }
  carry_frames_ += exact_output_frames(in_frames_) - static_cast<double>(out_frames_);
  started_ = false;
  in_frames_ = 0;
  out_frames_ = 0;
}

}  // namespace audio
