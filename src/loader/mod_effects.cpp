#include "loader/mod_effects.h"

#include <algorithm>
#include <functional>

#include "base/period_tables.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/module.h"
#include "loader/track.h"

namespace {

constexpr uint8_t MOD_PANNING = 0x8;
constexpr uint8_t MOD_EXTENDED = 0xE;
constexpr uint8_t MOD_SET_FINETUNE = 0x5;  // E5x

void put_pan(uint16_t event, const ModEffectChoices& choices) {
  uint8_t effect = 0;
  uint8_t param = 0;
  if (mod_pan_effect(event, choices, &effect, &param)) {
    track_put_effect(effect, param);
  } else if (choices.panning_are_sync_marks) {
    report_note("effect %s (sync mark) dropped", event & MOD_PAN_COARSE ? "E8x" : "8xx");
  } else {
    track_put_effect(EFFECT_SURROUND, 1);  // 8A4
  }
}

}  // namespace

uint16_t mod_pan_event(uint8_t effect, uint8_t param) {
  if (effect == MOD_PANNING) return static_cast<uint16_t>(MOD_PAN_SET | param);
  if (effect == MOD_EXTENDED && (param >> 4) == EXT_COARSE_PANNING) {
    return static_cast<uint16_t>(MOD_PAN_COARSE | (param & 15));
  }
  return MOD_PAN_NONE;
}

bool mod_pan_effect(uint16_t event, const ModEffectChoices& choices, uint8_t* effect, uint8_t* param) {
  if (event == MOD_PAN_NONE || choices.panning_are_sync_marks) return false;
  const uint8_t value = static_cast<uint8_t>(event & MOD_PAN_VALUE_MASK);
  if (event & MOD_PAN_COARSE) {
    *effect = EFFECT_EXTENDED;
    *param = extended_param(EXT_COARSE_PANNING, value);
    return true;
  }
  if (choices.seven_bit_panning && value == MOD_SURROUND_PAN) return false;
  *effect = EFFECT_SET_PANNING;
  *param = !choices.seven_bit_panning ? value : (value >= 0x80 ? 0xFF : static_cast<uint8_t>(2 * value));
  return true;
}

void mod_put_effect(uint8_t effect, uint8_t param, bool has_note, const ModEffectChoices& choices) {
  // Panning is MOD's own: which 8xx are panning at all is a choice for the whole file.
  const bool coarse_pan = effect == MOD_EXTENDED && (param >> 4) == EXT_COARSE_PANNING;
  if (effect == MOD_PANNING || (coarse_pan && !choices.dialect.extended_are_macros)) {
    put_pan(mod_pan_event(effect, param), choices);
    return;
  }
  // E5x retunes only the note beside it; a PAL base rate (--amiga-pitch) has no room in an effect.
  if (effect == MOD_EXTENDED && (param >> 4) == MOD_SET_FINETUNE && !choices.dialect.extended_are_macros) {
    const uint8_t y = param & 0x0F;
    if (loader_state().load_options.amiga_pitch) {
      report_note("effect E5x (set finetune, with Amiga pitch) dropped");
    } else if (has_note) {
      track_put_effect(EFFECT_SET_FINETUNE, static_cast<uint8_t>((LOG_CENTRE_FINETUNE + LOG_FINETUNE_STEP * y) & 0xFF));
    }
    return;
  }
  const ModelEffect e = pt_translate(effect, param, has_note, choices.dialect);
  if (e.written) track_put_effect(e.effect, e.param);
}

uint8_t mod_period_note(uint16_t period) {
  // The table falls strictly, so the nearest period is the last one at or above this one or the
  // first below it; on a tie the lower note, the one a scan from the start would meet first.
  const uint16_t* table_end = protracker_periods + PROTRACKER_PERIOD_COUNT;
  const uint16_t* below = std::upper_bound(protracker_periods, table_end, period, std::greater<>());
  const uint16_t* nearest = below;
  if (below == table_end || (below != protracker_periods && *(below - 1) - period <= period - *below)) {
    nearest = below - 1;
  }
  if (period > protracker_periods[0] || period < protracker_periods[PROTRACKER_PERIOD_COUNT - 1]) {
    report_note("note period %u beyond C-0..B-4 played as the nearest note", period);
  }
  return static_cast<uint8_t>(PROTRACKER_FIRST_NOTE + (nearest - protracker_periods));
}
