// How emulated time passes while the foreground waits: offline, as fast as the host allows,
// or in real time, paced by the wall clock or by the audio output.
// Owns: nothing; a machine holds the pacer its idle waits use. Called by: the key wait (and any other idle foreground), the front ends.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace machine {

// The host's monotonic clock set against emulated time: a tick is due at its distance from the
// tick the clock started at. When the two drift further apart than a quarter of a second (a
// stalled host, a long busy foreground) they are re-aligned instead of racing to catch up.
class WallClock {
 public:
  // lead_ns: how far emulated time may run ahead of the host's before the clock holds it back.
  explicit WallClock(uint64_t lead_ns = 0) : lead_ns_(lead_ns) {}
  // Sleeps until tick is due (returns at once when it is). The first call starts the clock,
  // with start_tick standing for the host's present moment.
  void sleep_until(uint64_t tick, uint64_t start_tick);

 private:
  uint64_t lead_ns_;
  bool started_ = false;
  uint64_t start_ns_ = 0;
  uint64_t start_tick_ = 0;
};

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
  void run_slice(Machine& m) override;

 private:
  WallClock clock_;
};

// One slice of an idle wait on m, by the pacer the machine has (Machine::set_time_pacer), or offline.
void run_idle_slice(Machine& m);

}  // namespace machine
