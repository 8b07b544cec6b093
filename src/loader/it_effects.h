// IT commands and volume-column bytes onto the model's effects, with Impulse Tracker's effect
// memories resolved at load time.
// Internal to the IT loader: it_loader.cpp walks the song in order-list order and asks here what
// each cell's command and volume byte become.
#pragma once

#include <cstdint>

// What holds for every command of one song.
struct ItSongTraits {
  bool old_effects;     // flag 16: vibrato at ST3's depth, tremor one tick longer each way
  bool compatible_gxx;  // flag 32: G keeps a memory of its own; else E, F and G share one
  const uint8_t* jumps;  // 256 entries: file order index -> kept position for Bxx
  bool reporting;        // drops go into the load report (off while a pattern is walked again)
};

// One channel's IT memories as the walk has left them (0 = nothing remembered yet).
struct ItChannelMemory {
  uint8_t volume_slide;         // D, K and L
  uint8_t column_volume_slide;  // the volume column's a, b, c and d: not shared with D
  uint8_t pitch_slide;          // E and F (and G without compatible Gxx), in E's units
  uint8_t tone_porta;           // G with compatible Gxx
  uint8_t vibrato_speed;        // H and U, and the column's h for the depth
  uint8_t vibrato_depth;
  uint8_t tremor;
  uint8_t arpeggio;
  uint8_t channel_slide;
  uint8_t offset;
  uint8_t pan_slide;
  uint8_t retrigger;
  uint8_t tremolo;
  uint8_t tempo;
  uint8_t global_slide;
  uint8_t panbrello;
  uint8_t special;  // S00 repeats the last Sxx
};

struct ItTranslation {
  bool written;  // effect and parameter hold the model's effect
  uint8_t effect;
  uint8_t parameter;
};

// The model's form of command (1..26 = A..Z, 0 none) with its parameter; feeds and reads memory.
ItTranslation it_translate_command(uint8_t command, uint8_t parameter, ItChannelMemory& memory,
                                   const ItSongTraits& traits);
// The volume column byte (0..212) as an effect; feeds and reads memory as IT does.
ItTranslation it_translate_volume(uint8_t volume, ItChannelMemory& memory, const ItSongTraits& traits);
// The parameter a cell's pitch slide or tone portamento runs with: IT fills the memories once a
// row and its slides read them as they run, so both columns slide by the memory the cell left.
// Other effects keep their own.
uint8_t it_parameter_at_row_end(uint8_t effect, uint8_t parameter, const ItChannelMemory& memory,
                                const ItSongTraits& traits);
