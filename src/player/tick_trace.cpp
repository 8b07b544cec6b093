/*
 * Runs the player tick by tick, copies the voice table into one flat vector after each tick, and
 * prints that vector as CSV in the same tick-then-voice order.
 */
#include "player/tick_trace.h"

#include "player/player.h"

TickTrace tick_trace_run(uint32_t ticks, void (*after_tick)()) {
  TickTrace trace;
  const uint8_t voices = player_settings().player_voices;
  trace.channels = voices < MAX_VOICES ? voices : MAX_VOICES;
  trace.entries.reserve(static_cast<size_t>(ticks) * trace.channels);
  for (uint32_t t = 0; t < ticks; ++t) {
    player_tick();
    // Copied before the kick flags are cleared below, or no note start would show in the trace.
    for (uint8_t v = 0; v < trace.channels; ++v) trace.entries.push_back(driver_state().voices[v]);
    if (after_tick) {
      after_tick();
    } else {
      for (uint8_t v = 0; v < trace.channels; ++v) driver_state().voices[v].kick = 0;
    }
  }
  return trace;
}

std::string tick_trace_csv_line(uint64_t tick, uint8_t voice, const VoiceState& s) {
  // The uint8_t voice promotes to int here, so voice 3 prints as a digit.
  return std::to_string(tick) + ',' + std::to_string(voice) + ',' + std::to_string(s.kick) + ',' +
         std::to_string(s.handle) + ',' + std::to_string(s.start_position) + ',' + std::to_string(s.frequency) + ',' +
         std::to_string(s.volume) + ',' + std::to_string(s.panning) + '\n';
}

std::string tick_trace_csv(const TickTrace& trace) {
  std::string out = TICK_TRACE_CSV_HEADER;
  // A trace without voices counts 0 ticks, leaving just the header.
  for (uint32_t t = 0; t < trace.ticks(); ++t) {
    for (uint8_t v = 0; v < trace.channels; ++v) out += tick_trace_csv_line(t, v, trace.at(t, v));
  }
  return out;
}
