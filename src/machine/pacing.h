// How emulated time passes while the foreground waits: offline, as fast as the host allows,
// or in real time, paced by the wall clock or by the audio output.
// Owns: the installed pacer. Called by: the key wait (and any other idle foreground), the front ends.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace machine {

class TimePacer {
 public:
  virtual ~TimePacer() = default;
  // Lets the machine run for one slice of emulated time (serving interrupts) and returns.
  // Real-time pacers block so that emulated time keeps step with the real one.
  virtual void run_slice(Machine& m) = 0;
};

// Runs slices back to back without waiting.
class OfflinePacer : public TimePacer {
 public:
  explicit OfflinePacer(uint64_t slice_ticks = PIT_INPUT_HZ / 100) : slice_ticks_(slice_ticks) {}
  void run_slice(Machine& m) override;

 private:
  uint64_t slice_ticks_;
};

// Keeps emulated time in step with the host's monotonic clock.
class WallClockPacer : public TimePacer {
 public:
  WallClockPacer();
  void run_slice(Machine& m) override;

 private:
  bool started_ = false;
  uint64_t start_ns_ = 0;
  uint64_t start_tick_ = 0;
};

// The pacer used by idle waits; an OfflinePacer until another is installed.
TimePacer& time_pacer();
void set_time_pacer(TimePacer* pacer);  // null restores the default

}  // namespace machine
