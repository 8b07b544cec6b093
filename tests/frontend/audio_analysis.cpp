/*
 * Loads a rendered stereo WAV and measures level, note starts, pitch and the end of sound in it.
 * onsets and last_sound work on the per-window levels of window_levels, while rms and pitch_hz go
 * through the samples of a time range directly. Times in seconds become sample indexes by
 * multiplying with the rate and cutting the fraction.
 */
#include "frontend/audio_analysis.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Averages both sides before squaring, so opposite signals cancel. window must be at least 1, or
// start would never advance; a remainder shorter than a window is dropped.
std::vector<double> window_levels(const Wav& wav, size_t window) {
  std::vector<double> levels;
  for (size_t start = 0; start + window <= wav.left.size(); start += window) {
    double sum = 0;
    for (size_t i = start; i < start + window; ++i) {
      const double m = (static_cast<double>(wav.left[i]) + wav.right[i]) / 2;
      sum += m * m;
    }
    levels.push_back(std::sqrt(sum / window));
  }
  return levels;
}

}  // namespace

Wav read_wav(const std::string& path, std::string* problem) {
  auto fail = [&](const char* why) {
    if (problem) *problem = why;
    return Wav{};
  };
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return fail("shorter than a header");
  // The fixed offsets accept only a file whose data chunk directly follows a 16-byte format chunk.
  if (std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) ||
      std::memcmp(bytes.data() + 36, "data", 4))
    return fail("not a canonical WAV");
  if (le32(bytes.data() + 4) != bytes.size() - 8) return fail("RIFF size disagrees with the file");
  const uint32_t data = le32(bytes.data() + 40);
  if (data != bytes.size() - 44) return fail("data size disagrees with the file");
  Wav wav;
  wav.channels = le16(bytes.data() + 22);
  wav.rate_hz = le32(bytes.data() + 24);
  wav.bits = le16(bytes.data() + 34);
  if (le16(bytes.data() + 20) != 1 || wav.channels != 2 || wav.bits != 16) return fail("not 16-bit stereo PCM");
  const size_t frames = data / 4;
  wav.left.resize(frames);
  wav.right.resize(frames);
  for (size_t i = 0; i < frames; ++i) {
    wav.left[i] = static_cast<int16_t>(le16(bytes.data() + 44 + 4 * i));
    wav.right[i] = static_cast<int16_t>(le16(bytes.data() + 46 + 4 * i));
  }
  return wav;
}

double rms(const std::vector<int16_t>& channel, uint32_t rate_hz, double from, double to) {
  const size_t a = static_cast<size_t>(from * rate_hz);
  const size_t b = std::min(channel.size(), static_cast<size_t>(to * rate_hz));
  if (b <= a) return 0;
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += static_cast<double>(channel[i]) * channel[i];
  return std::sqrt(sum / static_cast<double>(b - a));
}

std::vector<double> onsets(const Wav& wav, double threshold, double quiet, double min_gap) {
  // 44100 / 1000 gives 44 samples, a little under 1 ms, so times come from the sample index and
  // not from counting windows as milliseconds.
  const size_t window = wav.rate_hz / 1000;
  const std::vector<double> levels = window_levels(wav, window);
  std::vector<double> found;
  double quiet_since = 0;
  bool was_quiet = true;
  for (size_t w = 0; w < levels.size(); ++w) {
    const double t = static_cast<double>(w * window) / wav.rate_hz;
    // A level between quiet and threshold changes nothing, so a wavering note is counted once.
    if (levels[w] < quiet) {
      if (!was_quiet) quiet_since = t;
      was_quiet = true;
    } else if (levels[w] > threshold && was_quiet) {
      if (found.empty() || t - quiet_since >= min_gap) found.push_back(t);
      // Cleared even when the pause was too short to count, so the same sound is not reported
      // later.
      was_quiet = false;
    }
  }
  return found;
}

double pitch_hz(const Wav& wav, double from, double to) {
  const size_t a = static_cast<size_t>(from * wav.rate_hz);
  const size_t b = std::min(wav.left.size(), static_cast<size_t>(to * wav.rate_hz));
  double first = -1, last = -1;
  int rising = 0;
  for (size_t i = a + 1; i < b; ++i) {
    const double p = static_cast<double>(wav.left[i - 1]) + wav.right[i - 1];
    const double q = static_cast<double>(wav.left[i]) + wav.right[i];
    if (p < 0 && q >= 0) {
      // Linear interpolation between the two samples: p = -100 and q = 300 put the crossing a
      // quarter of a sample after i - 1.
      const double t = (static_cast<double>(i - 1) + (-p) / (q - p)) / wav.rate_hz;
      if (first < 0) first = t;
      last = t;
      ++rising;
    }
  }
  // n rising crossings span n - 1 cycles, so fewer than two give no pitch.
  return rising > 1 ? (rising - 1) / (last - first) : 0;
}

double last_sound(const Wav& wav, double threshold) {
  const size_t window = wav.rate_hz / 1000;
  const std::vector<double> levels = window_levels(wav, window);
  for (size_t w = levels.size(); w-- > 0;) {
    // w + 1 gives the end of the window, not its start.
    if (levels[w] > threshold) return static_cast<double>((w + 1) * window) / wav.rate_hz;
  }
  return 0;
}
