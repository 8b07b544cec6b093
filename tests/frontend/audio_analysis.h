// Measurements on rendered audio: the WAV file, levels, onsets, pitch, side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Wav {
  uint32_t rate_hz = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<int16_t> left;
  std::vector<int16_t> right;
  double seconds() const { return rate_hz ? static_cast<double>(left.size()) / rate_hz : 0; }
};

// Reads a 16-bit PCM WAV; the header's sizes must agree with the file. Empty rate on failure.
Wav read_wav(const std::string& path, std::string* problem = nullptr);

// Root mean square of one channel over [from, to) seconds.
double rms(const std::vector<int16_t>& channel, uint32_t rate_hz, double from, double to);

// Times (seconds) at which the level of left + right rises above threshold after being below
// quiet for at least min_gap seconds; the level is taken over 1 ms windows.
std::vector<double> onsets(const Wav& wav, double threshold, double quiet, double min_gap = 0.02);

// Fundamental frequency over [from, to) seconds from the interpolated zero crossings of left + right.
double pitch_hz(const Wav& wav, double from, double to);

// The last time at which the 1 ms level exceeds threshold (0 if never).
double last_sound(const Wav& wav, double threshold);
