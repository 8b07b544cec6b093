// A rate of frames as an exact fraction of whole hertz: the GF1 makes 617400 / voices frames a
// second, which is whole only for some voice counts. Owns nothing. Used by the emulated card and
// the host's audio path, which resamples by the exact ratio.
#pragma once

#include <cstdint>
#include <numeric>

namespace machine {

// clock_hz / divisor frames a second, kept in lowest terms so that equal rates compare equal.
struct FrameRate {
  uint32_t clock_hz = 0;
  uint32_t divisor = 1;

  constexpr FrameRate() = default;
  // A whole number of hertz.
  constexpr FrameRate(uint32_t hz) : clock_hz(hz) {}  // NOLINT(google-explicit-constructor): rates read as numbers
  constexpr FrameRate(uint32_t clock, uint32_t divide) {
    const uint32_t g = divide == 0 ? 1 : std::gcd(clock, divide);
    clock_hz = clock / (g == 0 ? 1 : g);
    divisor = divide / (g == 0 ? 1 : g);
  }
  constexpr bool operator==(const FrameRate&) const = default;
  // 0 for a rate with no frames (or no divisor).
  constexpr bool valid() const { return clock_hz != 0 && divisor != 0; }
  constexpr double hz() const { return static_cast<double>(clock_hz) / divisor; }
  // Whole hertz, rounded down: what the card's rate tables and screens show.
  constexpr uint32_t whole_hz() const { return divisor == 0 ? 0 : clock_hz / divisor; }
};

}  // namespace machine
