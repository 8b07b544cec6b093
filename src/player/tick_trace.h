// Tick trace: the voice table as the driver is about to read it, taken after every player tick.
// Owns: nothing global; a trace is a plain value. Allocates, so it is for tests and tools, not for
// the timer interrupt. Called by: tests and tonvek-render (the CSV form).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver.h"

struct TickTrace {
  uint8_t channels = 0;             // voices per tick
  std::vector<VoiceState> entries;  // tick-major: entries[tick * channels + voice]

  uint32_t ticks() const { return channels ? static_cast<uint32_t>(entries.size() / channels) : 0; }
  const VoiceState& at(uint32_t tick, uint8_t voice) const { return entries[tick * channels + voice]; }
};

// Runs `ticks` player ticks, appending the voice table after each. Then after_tick runs (the
// driver's tick in a full system); without one the kick flags are cleared as a driver's tick would.
TickTrace tick_trace_run(uint32_t ticks, void (*after_tick)() = nullptr);
// The CSV form: this header line, then one line per voice and tick.
inline constexpr const char* TICK_TRACE_CSV_HEADER = "tick,voice,kick,handle,start,frequency,volume,panning\n";
// One voice's line, its line end included.
std::string tick_trace_csv_line(uint64_t tick, uint8_t voice, const VoiceState& state);
// The whole trace as CSV, header first.
std::string tick_trace_csv(const TickTrace& trace);
