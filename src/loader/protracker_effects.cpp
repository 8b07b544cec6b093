/*
 * Turns one ProTracker effect, a command digit with its parameter, into the model's effect number
 * and parameter, or into nothing. pt_translate switches on the digit and hands E commands, split
 * into two nibbles, to pt_translate_extended. What differs between trackers comes from the
 * caller's ProTrackerDialect. No state is kept between calls here; some dropped commands leave a
 * note in the load report.
 */
#include "loader/protracker_effects.h"

#include "loader/load_report.h"
#include "loader/module.h"
#include "loader/track.h"

namespace {

constexpr uint8_t FIRST_TEMPO_PARAMETER = 32;
constexpr uint8_t MAX_BREAK_ROW = 63;

// ProTracker's letters.
constexpr uint8_t PT_ARPEGGIO = 0x0;
constexpr uint8_t PT_PORTA_UP = 0x1;
constexpr uint8_t PT_PORTA_DOWN = 0x2;
constexpr uint8_t PT_TONE_PORTA = 0x3;
constexpr uint8_t PT_VIBRATO = 0x4;
constexpr uint8_t PT_TONE_PORTA_SLIDE = 0x5;
constexpr uint8_t PT_VIBRATO_SLIDE = 0x6;
constexpr uint8_t PT_TREMOLO = 0x7;
constexpr uint8_t PT_PANNING = 0x8;
constexpr uint8_t PT_OFFSET = 0x9;
constexpr uint8_t PT_VOLUME_SLIDE = 0xA;
constexpr uint8_t PT_JUMP = 0xB;
constexpr uint8_t PT_VOLUME = 0xC;
constexpr uint8_t PT_BREAK = 0xD;
constexpr uint8_t PT_EXTENDED = 0xE;
// Sub-commands the model has no number for.
constexpr uint8_t PT_FILTER = 0x0;
constexpr uint8_t PT_GLISSANDO = 0x3;
constexpr uint8_t PT_SET_FINETUNE = 0x5;
constexpr uint8_t PT_INVERT_LOOP = 0xF;

constexpr ModelEffect NOTHING = {false, 0, 0};

ModelEffect effect(uint8_t number, uint8_t param) { return ModelEffect{true, number, param}; }
ModelEffect extended(uint8_t command, uint8_t value) { return effect(EFFECT_EXTENDED, extended_param(command, value)); }
// A non-zero value, or nothing: ProTracker's fine commands with 0 do nothing.
ModelEffect extended_if_set(uint8_t command, uint8_t value) { return value ? extended(command, value) : NOTHING; }

// For losses worth reporting; commands that do nothing anyway return NOTHING without a note.
ModelEffect dropped(const char* effect_name, const char* what) {
  report_note("effect %s (%s) dropped", effect_name, what);
  return NOTHING;
}

// The mask comes first, so a parameter whose remaining bits are all zero counts as F00. Without
// vblank_speed, 31 still sets the speed and 32 the tempo.
ModelEffect speed(uint8_t p, const ProTrackerDialect& d) {
  p &= d.speed_mask;
  if (p == 0) {
    report_note("effect F00 (%s) dropped", d.speed_zero);
    return NOTHING;
  }
  if (d.vblank_speed) return effect(EFFECT_SET_SPEED, p > d.highest_speed ? d.highest_speed : p);
  return effect(p < FIRST_TEMPO_PARAMETER ? EFFECT_SET_SPEED : EFFECT_SET_TEMPO, p);
}

// The parameter is read as two decimal digits: 0x25 means row 25. The row is worked out only for
// the range check, and p itself is passed on still in that form; 0x64 gives 64, past the last row,
// so it becomes 0.
ModelEffect pattern_break(uint8_t p, const ProTrackerDialect& d) {
  const uint8_t row = static_cast<uint8_t>(10 * (p >> 4) + (p & 15));
  return effect(EFFECT_PATTERN_BREAK, d.break_to_row_0 || row > MAX_BREAK_ROW ? 0 : p);
}

// Ultimate Soundtracker's 2xy bends the pitch up by y, or when y is 0 down by x.
ModelEffect pitch_bend(uint8_t p) {
  if (p & 0x0F) return effect(EFFECT_PORTA_UP, p & 0x0F);
  if (p) return effect(EFFECT_PORTA_DOWN, static_cast<uint8_t>(p >> 4));
  return NOTHING;
}

}  // namespace

// Waveform 3 becomes 2, and bit 2 moves up to bit 3: 5 gives 9, and 7 gives 10.
uint8_t pt_waveform(uint8_t y) {
  uint8_t wave = y & 3;
  if (wave == 3) wave = 2;
  return static_cast<uint8_t>(wave | (y & 4) << 1);
}

// When both nibbles are set the high one wins: 0x35 becomes 0x30, while 0x05 stays.
uint8_t pt_one_way_slide(uint8_t p) { return (p >> 4) ? static_cast<uint8_t>(p & 0xF0) : static_cast<uint8_t>(p & 0x0F); }

ModelEffect pt_translate_extended(uint8_t x, uint8_t y, bool has_note, const ProTrackerDialect& d) {
  if (d.extended_are_macros) return dropped("Exy", "Startrekker macro");
  // Most cases pass x on as the model's sub-command, so the EXT_ constants must equal the file's
  // nibbles.
  switch (x) {
    case PT_FILTER: return d.amiga_extended_noted ? dropped("E0x", "Amiga filter") : NOTHING;
    case EXT_FINE_PORTA_UP:
    case EXT_FINE_PORTA_DOWN:
    case EXT_FINE_VOLUME_UP:
    case EXT_FINE_VOLUME_DOWN:
      return extended_if_set(x, y);
    case PT_GLISSANDO: return effect(EFFECT_GLISSANDO, y);
    case EXT_VIBRATO_WAVE:
    case EXT_TREMOLO_WAVE:
      return extended(x, pt_waveform(y));
    case PT_SET_FINETUNE: return dropped("E5x", "set finetune");
    case EXT_PATTERN_LOOP:
    case EXT_NOTE_CUT:
    case EXT_PATTERN_DELAY:
      return extended(x, y);
    case EXT_COARSE_PANNING: return d.coarse_panning ? extended(x, y) : NOTHING;
    case EXT_RETRIGGER:
      // E90 retriggers once, on tick 0: a note delay of 0 restarts the sample there.
      if (y == 0 && d.retrigger_zero_restarts) return extended(EXT_NOTE_DELAY, 0);
      return extended_if_set(x, y);
    case EXT_NOTE_DELAY:
      // ProTracker delays only notes; the model would restart the sound without one.
      if (d.note_delay_needs_note) return has_note ? extended(x, y) : NOTHING;
      return extended_if_set(x, y);
    case PT_INVERT_LOOP:
    default:
      return d.amiga_extended_noted ? dropped("EFx", "invert loop") : NOTHING;
  }
}

ModelEffect pt_translate(uint8_t number, uint8_t p, bool has_note, const ProTrackerDialect& d) {
  switch (number) {
    case PT_ARPEGGIO: return p ? effect(EFFECT_ARPEGGIO, p) : NOTHING;
    case PT_PORTA_UP:
      if (d.ultimate_effects) return p ? effect(EFFECT_ARPEGGIO, p) : NOTHING;
      return p ? effect(EFFECT_PORTA_UP, p) : NOTHING;
    case PT_PORTA_DOWN:
      if (d.ultimate_effects) return pitch_bend(p);
      return p ? effect(EFFECT_PORTA_DOWN, p) : NOTHING;
    // Zero passes through here, unlike the plain slides above: in ProTracker, 300 and 400 carry on
    // with the earlier values.
    case PT_TONE_PORTA: return effect(EFFECT_TONE_PORTA, p);
    case PT_VIBRATO: return effect(EFFECT_VIBRATO, p);
    case PT_TONE_PORTA_SLIDE: return effect(EFFECT_TONE_PORTA_VOLUME_SLIDE, pt_one_way_slide(p));
    case PT_VIBRATO_SLIDE: return effect(EFFECT_VIBRATO_VOLUME_SLIDE, pt_one_way_slide(p));
    case PT_TREMOLO: return effect(EFFECT_TREMOLO, p);
    case PT_PANNING: return effect(EFFECT_SET_PANNING, p);
    case PT_OFFSET: return effect(EFFECT_SAMPLE_OFFSET, p);
    case PT_VOLUME_SLIDE:
      if (p == 0) return NOTHING;
      // The FT2 form keeps both nibbles; the other reduces them to one direction.
      return d.ft2_volume_slide ? effect(EFFECT_COARSE_VOLUME_SLIDE, p) : effect(EFFECT_VOLUME_SLIDE, pt_one_way_slide(p));
    case PT_JUMP: return effect(EFFECT_POSITION_JUMP, p);
    case PT_VOLUME: {
      const uint8_t volume = p & d.volume_mask;
      // Masking precedes the cap, so bits outside volume_mask cannot push a volume to the maximum.
      return effect(EFFECT_SET_VOLUME, volume > d.highest_volume ? d.highest_volume : volume);
    }
    case PT_BREAK: return pattern_break(p, d);
    case PT_EXTENDED: return pt_translate_extended(static_cast<uint8_t>(p >> 4), p & 15, has_note, d);
    // Digit 0xF lands here, as would a number above 15, so callers must pass a single hex digit.
    default: return speed(p, d);
  }
}
