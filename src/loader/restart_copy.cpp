/*
 * Reserves the pattern number for the copy first and writes its closing jump later, so a loader
 * keeps the plan while it builds patterns.
 */
#include "loader/restart_copy.h"

#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/track.h"

RestartCopy loader_plan_restart(uint8_t position) {
  RestartCopy plan;
  if (position == 0) return plan;
  Module& m = loader_state().loader_module;
  if (m.pattern_count >= MAX_ORDERS) {
    report_note("restart position %u played as 0: no pattern number left for its copy", position);
    return plan;
  }
  plan.position = position;
  plan.source = m.order_list[m.order_count - 1];
  // The number is the count before the increment: with 12 patterns the copy is 12.
  plan.copy = m.pattern_count++;
  m.order_list[m.order_count - 1] = static_cast<uint8_t>(plan.copy);
  return plan;
}

void loader_put_restart_jump(const RestartCopy& plan, uint16_t pattern, uint16_t row, uint8_t channel, uint16_t rows) {
  if (pattern == plan.copy && channel == 0 && row + 1 == rows) track_put_effect(EFFECT_POSITION_JUMP, plan.position);
}
