// The ProTracker effect letters 0..F and the E sub-commands onto the model's effects: the one
// mapping that MOD, XM and the MOD-like formats share. What the trackers of a format do
// differently is data in a dialect record, never a format name.
// Owns: the mapping and its drop notes in the load report ("effect E3x (glissando) dropped").
// Called by: the MOD and XM translations (and those to come), with effect memory already
// resolved: the parameter given is the one the tracker plays.
#pragma once

#include <cstdint>

// How one tracker family reads the letters. The defaults are ProTracker's on a PC tracker.
struct ProTrackerDialect {
  bool vblank_speed = false;        // Fxx always sets the speed, never the tempo
  uint8_t speed_mask = 0xFF;        // Fxx bits read (Soundtracker: the low nibble)
  uint8_t highest_speed = 0xFF;     // with vblank_speed: speeds above are held here (Startrekker: 31)
  const char* speed_zero = "stop";  // what F00 means to the tracker, for its drop note
  bool break_to_row_0 = false;      // Dxx's parameter is ignored
  uint8_t volume_mask = 0xFF;       // Cxx bits read (Soundtracker: 7)
  uint8_t highest_volume = 0xFF;    // Cxx above is held here (FT2: 64)
  bool ultimate_effects = false;    // Ultimate Soundtracker: 1xy arpeggio, 2xy pitch bend
  bool ft2_volume_slide = false;    // Axy as FT2 slides: both nibbles kept, the model's coarse slide
  bool extended_are_macros = false;  // Startrekker: Exy are assembly macros (dropped)
  bool amiga_extended_noted = true;  // E0x (filter) and EFx (invert loop) noted as dropped, not ignored
  bool coarse_panning = true;        // E8x sets a coarse panning (FT2 ignores it)
  bool retrigger_zero_restarts = false;  // E90 restarts the note on tick 0 (FT2)
  bool note_delay_needs_note = true;     // EDx delays only a note (ProTracker); else ED0 is ignored (FT2)
};

// A model effect, or nothing (written false) for an effect that is dropped or does nothing.
struct ModelEffect {
  bool written;
  uint8_t effect;
  uint8_t param;
};

// The ProTracker waveform number y (E4y, E7y) as the model's: the phase kept with bit 3 where the
// trackers use bit 2, and waveform 3, which ProTracker and FT2 play as a square, made square.
uint8_t pt_waveform(uint8_t y);
// ProTracker's volume slide rule: x when set, else y (the model's slide with one nibble).
uint8_t pt_one_way_slide(uint8_t param);
// ProTracker effect (0..15) with its parameter; has_note: the row has a note (EDx).
ModelEffect pt_translate(uint8_t effect, uint8_t param, bool has_note, const ProTrackerDialect& dialect);
// The E sub-command x with value y, as pt_translate maps effect E.
ModelEffect pt_translate_extended(uint8_t x, uint8_t y, bool has_note, const ProTrackerDialect& dialect);
