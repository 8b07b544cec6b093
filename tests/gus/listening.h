// Measurements of rendered audio for listening tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace gus_test {

inline double rms(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return x.empty() ? 0 : std::sqrt(s / static_cast<double>(x.size()));
}

// Frequency from the rising zero crossings, their times interpolated between frames.
inline double crossing_frequency(const std::vector<double>& x, double rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = static_cast<double>(i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  }
  return count < 2 ? 0 : (count - 1) * rate / (last - first);
}

// One channel of interleaved stereo frames.
inline std::vector<double> channel(const std::vector<int16_t>& frames, size_t side) {
  std::vector<double> x;
  for (size_t i = side; i < frames.size(); i += 2) x.push_back(frames[i]);
  return x;
}

}  // namespace gus_test
