#include "machine/pacing.h"

#include <time.h>

#include <cerrno>

namespace machine {

namespace {

constexpr uint64_t NS_PER_SECOND = 1000000000;
// One slice of real-time pacing: short enough for a prompt key, long enough to sleep.
constexpr uint64_t WALL_SLICE_TICKS = PIT_INPUT_HZ / 100;
// Further apart than this (a stalled host, a long busy foreground), the two clocks are re-aligned
// instead of racing to catch up or sleeping for long.
constexpr uint64_t WALL_MAX_DRIFT_NS = NS_PER_SECOND / 4;

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * NS_PER_SECOND + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ticks_to_ns(uint64_t ticks) {
  return ticks / PIT_INPUT_HZ * NS_PER_SECOND + ticks % PIT_INPUT_HZ * NS_PER_SECOND / PIT_INPUT_HZ;
}

void sleep_until_ns(uint64_t deadline_ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_ns / NS_PER_SECOND);
  ts.tv_nsec = static_cast<long>(deadline_ns % NS_PER_SECOND);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

void OfflinePacer::run_slice(Machine& m) { m.run_until(m.now() + slice_ticks_); }

void WallClock::sleep_until(uint64_t tick, uint64_t start_tick) {
  const uint64_t wall = monotonic_ns();
  if (!started_) {
    started_ = true;
    start_ns_ = wall;
    start_tick_ = start_tick;
  }
  uint64_t due_ns = start_ns_ + ticks_to_ns(tick - start_tick_);
  if (due_ns > wall + lead_ns_ + WALL_MAX_DRIFT_NS || wall > due_ns + WALL_MAX_DRIFT_NS) {
    start_ns_ = wall;
    start_tick_ = start_tick;
    due_ns = wall + ticks_to_ns(tick - start_tick);
  }
  if (due_ns > wall + lead_ns_) sleep_until_ns(due_ns - lead_ns_);
}

void WallClockPacer::run_slice(Machine& m) {
  const uint64_t target = m.now() + WALL_SLICE_TICKS;
  clock_.sleep_until(target, m.now());
  m.run_until(target);
}

void run_idle_slice(Machine& m) {
  if (TimePacer* pacer = m.time_pacer()) {
    pacer->run_slice(m);
  } else {
    OfflinePacer().run_slice(m);
  }
}

}  // namespace machine
