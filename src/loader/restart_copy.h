// A restart position past 0, which the player cannot keep (it wraps to position 0): the last
// order position plays a private copy of its pattern whose last row jumps back to it.
// Owns: nothing global; the plan is the caller's. Called by: format loaders with a restart
// position, once their order list is mended and their pattern count known.
#pragma once

#include <cstdint>

struct RestartCopy {
  uint16_t copy = 0xFFFF;  // the copy's pattern number; 0xFFFF: none
  uint16_t source = 0;     // the pattern it copies
  uint8_t position = 0;    // where the song restarts
};

// Plans the copy for a restart at position (0 plans none): loader_module's last order entry
// names the copy, one pattern more. None when no pattern number is left, noted in the report.
RestartCopy loader_plan_restart(uint8_t position);
// The stored pattern whose cells the model's pattern plays.
inline uint16_t restart_source_of(const RestartCopy& plan, uint16_t pattern) {
  return pattern == plan.copy ? plan.source : pattern;
}
// On the copy's last row (rows long) of channel 0: writes the jump back into the open row.
void loader_put_restart_jump(const RestartCopy& plan, uint16_t pattern, uint16_t row, uint8_t channel, uint16_t rows);
