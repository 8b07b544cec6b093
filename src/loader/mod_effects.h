// MOD effects onto the model's: ProTracker's mapping in the dialect of the tracker that wrote the
// file, with MOD's own reading of 8xx and E8x panning (sync marks, 7-bit panning, surround).
// Owns: nothing global; the MOD loader keeps the choices it made for the whole file.
// Called by: the MOD loaders only, while it builds a track (the track builder must be open).
#pragma once

#include <cstdint>

#include "loader/protracker_effects.h"

// A finetune as a base rate of the log model: 128 + 16 x the signed finetune, wrapped to a byte.
inline constexpr uint16_t LOG_CENTRE_FINETUNE = 128;
inline constexpr uint16_t LOG_FINETUNE_STEP = 16;

// What the whole file decides about its effects before a track is written.
struct ModEffectChoices {
  ProTrackerDialect dialect;
  bool panning_are_sync_marks = false;  // ProTracker files use small 8xx as sync marks
  bool seven_bit_panning = false;       // 8xx is panning 0..80h, doubled
};

// A panning command as the file has it: MOD_PAN_SET | 8xx parameter, MOD_PAN_COARSE | E8x value,
// or none.
inline constexpr uint16_t MOD_PAN_NONE = 0;
inline constexpr uint16_t MOD_PAN_SET = 0x100;
inline constexpr uint16_t MOD_PAN_COARSE = 0x200;
inline constexpr uint16_t MOD_PAN_VALUE_MASK = 0xFF;
// 8A4 is surround in files whose 8xx are 7-bit.
inline constexpr uint8_t MOD_SURROUND_PAN = 0xA4;

// The panning command of a cell's effect, or MOD_PAN_NONE.
uint16_t mod_pan_event(uint8_t effect, uint8_t param);
// The model effect a panning command becomes; false when it is dropped (sync marks, surround).
bool mod_pan_effect(uint16_t event, const ModEffectChoices& choices, uint8_t* effect, uint8_t* param);
// The PC trackers' reading of a period: the model note of the nearest one of ProTracker's table,
// octaves 0 to 4, with a report note for a period beyond it.
uint8_t mod_period_note(uint16_t period);
// Puts a cell's effect into the track being built, noting in the load report what it drops.
// has_note: the cell has a note (EDx delays only notes).
void mod_put_effect(uint8_t effect, uint8_t param, bool has_note, const ModEffectChoices& choices);
