// XM cells into the one effect vocabulary: a pattern cell of FastTracker 2 becomes a row's
// opcodes, with FT2's effect memory resolved where the player's own memory differs.
// Owns: nothing global; the caller keeps one XmChannel per channel, carried in song order.
// Called by: the XM loader only, while it builds a track (the track builder must be open).
#pragma once

#include <cstdint>

// One cell as the file stores it: note 0 none, 1..96, 97 key off; instrument 0 none, 1..128.
struct XmCell {
  uint8_t note;
  uint8_t instrument;
  uint8_t volume;  // the volume column byte
  uint8_t effect;  // 0..35
  uint8_t param;
};

// What FT2 remembers on a channel where the player remembers differently (or not at all), and
// what the channel plays, for the key map and pitch checks.
struct XmChannel {
  // Parameter memories, as FT2 keeps them (0 = nothing remembered yet).
  uint8_t porta_up;
  uint8_t porta_down;
  uint8_t fine_porta_up;
  uint8_t fine_porta_down;
  uint8_t extra_fine_up;
  uint8_t extra_fine_down;
  uint8_t fine_volume_up;
  uint8_t fine_volume_down;
  uint8_t volume_slide;  // Axy, 5xy and 6xy share it
  uint8_t pan_slide;
  uint8_t retrig_code;
  uint8_t retrig_interval;
  uint8_t tremor;
  uint8_t tone_porta;     // 3xx and the column's Fx share it, in 3xx units
  uint8_t vibrato_speed;  // 4xy's x and the column's Ax share it
  uint8_t written_vibrato_speed;  // what the player's vibrato memory holds
  // The instrument (index, -1 none), its sample and the note, as the player's channel holds them.
  int16_t instrument;
  uint8_t sample;
  uint8_t note;
};

inline constexpr XmChannel XM_CHANNEL_START = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0};

// No position jump to add.
inline constexpr int16_t XM_NO_JUMP = -1;

// Puts the cell's opcodes into the track being built (note, instrument, the position jump
// `jump` when it is not XM_NO_JUMP, the volume column, the effect column) and notes in the load
// report what it drops or mends. speed: ticks per row on this row, for Kxx. Does not end the row.
// Reads the instruments of loader_module.
void xm_put_cell(const XmCell& cell, uint8_t speed, int16_t jump, XmChannel& channel);
