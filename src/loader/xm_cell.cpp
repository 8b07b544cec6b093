#include "loader/xm_cell.h"

#include <cmath>

#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/protracker_effects.h"
#include "loader/track.h"
#include "loader/xm_format.h"

namespace {

constexpr uint8_t NONE = 0xFF;  // no note or instrument opcode
constexpr uint8_t HIGHEST_FT2_NOTE = 118;  // FT2 ignores notes whose pitch lies above
// The player clamps Amiga and logarithmic periods to this range.
constexpr double LOWEST_PERIOD = 40;
constexpr double HIGHEST_PERIOD = 8000;
constexpr double PERIOD_OF_NOTE_0 = 27392;  // centre finetune
constexpr uint8_t MAX_VOLUME = 64;

// Volume column ranges, by high nibble.
constexpr uint8_t VOL_SET_FIRST = 0x10;
constexpr uint8_t VOL_SET_LAST = 0x50;
constexpr uint8_t VOL_SLIDE_DOWN = 0x6;
constexpr uint8_t VOL_SLIDE_UP = 0x7;
constexpr uint8_t VOL_FINE_DOWN = 0x8;
constexpr uint8_t VOL_FINE_UP = 0x9;
constexpr uint8_t VOL_VIBRATO_SPEED = 0xA;
constexpr uint8_t VOL_VIBRATO = 0xB;
constexpr uint8_t VOL_PANNING = 0xC;
constexpr uint8_t VOL_PAN_LEFT = 0xD;
constexpr uint8_t VOL_PAN_RIGHT = 0xE;
constexpr uint8_t VOL_TONE_PORTA = 0xF;
// One step of the column's Fx speed, in 3xx units.
constexpr uint8_t VOL_PORTA_STEP = 16;

// How FT2 reads ProTracker's letters, once its effect memory is resolved.
constexpr ProTrackerDialect FT2_DIALECT = [] {
  ProTrackerDialect d;
  d.speed_zero = "speed 0, playback stalls";
  d.highest_volume = MAX_VOLUME;
  d.ft2_volume_slide = true;
  d.amiga_extended_noted = false;  // FT2 does nothing with E0x, E8x and EFx
  d.coarse_panning = false;
  d.retrigger_zero_restarts = true;
  d.note_delay_needs_note = false;
  return d;
}();

// FT2's extended sub-commands that the player has no equal for.
constexpr uint8_t FT2_GLISSANDO = 0x3;
constexpr uint8_t FT2_SET_FINETUNE = 0x5;
// Xxy: X1y up, X2y down.
constexpr uint8_t EXTRA_FINE_UP = 1;
constexpr uint8_t EXTRA_FINE_DOWN = 2;
constexpr uint8_t EXTRA_FINE_FORM = 0xE0;  // the model's fine porta form "Ey": y on tick 0

struct Put {
  uint8_t effect;
  uint8_t param;
};

// The effects of one cell, in the order they are written: the volume column's, the effect column's.
struct RowEffects {
  Put puts[3];
  uint8_t count = 0;
  void add(uint8_t effect, uint8_t param) { puts[count++] = Put{effect, param}; }
  void add(const ModelEffect& e) {
    if (e.written) add(e.effect, e.param);
  }
};

char effect_letter(uint8_t effect) {
  return static_cast<char>(effect < 10 ? '0' + effect : 'A' + (effect - 10));
}

// Stores a non-zero parameter and gives what the memory holds.
uint8_t remember(uint8_t& memory, uint8_t value) {
  if (value != 0) memory = value;
  return memory;
}

const Instrument* instrument_at(int16_t index) {
  if (index < 0 || index >= loader_state().loader_module.instrument_count) return nullptr;
  return &loader_state().loader_module.instruments[index];
}

// Notes FT2 plays that the player's period models cannot: Amiga-table periods are held within
// 40..8000. Linear periods reach every note FT2 plays (its octaves 8 and 9 included).
void check_pitch_range(int note, uint16_t finetune) {
  if (loader_state().loader_module.module_flags & MODULE_LINEAR_PERIODS) return;
  const double semitones = note + (static_cast<int>(finetune) - 128) / 128.0;
  const double period = PERIOD_OF_NOTE_0 * std::exp2(-semitones / 12);
  if (period < LOWEST_PERIOD || period > HIGHEST_PERIOD) {
    report_note("notes past the player's pitch range: periods beyond 40..8000 (held there)");
  }
}

// FT2's memory first, then ProTracker's mapping in FT2's dialect.
void put_extended(const XmCell& cell, XmChannel& ch, RowEffects& out) {
  const uint8_t x = cell.param >> 4;
  uint8_t y = cell.param & 15;
  switch (x) {
    case EXT_FINE_PORTA_UP:
      y = remember(ch.fine_porta_up, y);
      break;
    case EXT_FINE_PORTA_DOWN:
      y = remember(ch.fine_porta_down, y);
      break;
    case FT2_GLISSANDO:
      out.add(EFFECT_GLISSANDO, y);
      return;
    case FT2_SET_FINETUNE:
      // Only with a note; the finetune y * 16 - 128 is, as a base rate, y * 16.
      if (cell.note != 0) out.add(EFFECT_SET_FINETUNE, static_cast<uint8_t>(y << 4));
      return;
    case EXT_FINE_VOLUME_UP:
      y = remember(ch.fine_volume_up, y);
      break;
    case EXT_FINE_VOLUME_DOWN:
      y = remember(ch.fine_volume_down, y);
      break;
    default:
      break;
  }
  out.add(pt_translate_extended(x, y, cell.note != 0, FT2_DIALECT));
}

// A note delay (EDx, x above 0): FT2 skips the row's first tick, its tick-0 effects with it.
bool delays_note(const XmCell& cell) {
  return cell.effect == xm::FX_EXTENDED && (cell.param >> 4) == EXT_NOTE_DELAY && (cell.param & 15) != 0;
}

// The volume column, which FT2 evaluates before the effect column.
void put_volume_column(const XmCell& cell, XmChannel& ch, RowEffects& out) {
  const uint8_t v = cell.volume;
  const uint8_t x = v >> 4;
  const uint8_t y = v & 15;
  // The fine slides act on the first tick alone, which a note delay skips.
  if ((x == VOL_FINE_DOWN || x == VOL_FINE_UP) && delays_note(cell)) return;
  if (v >= VOL_SET_FIRST && v <= VOL_SET_LAST) {
    out.add(EFFECT_SET_VOLUME, static_cast<uint8_t>(v - VOL_SET_FIRST));
    return;
  }
  switch (x) {
    case VOL_SLIDE_DOWN:
      if (y) out.add(EFFECT_VOLUME_SLIDE, y);
      break;
    case VOL_SLIDE_UP:
      if (y) out.add(EFFECT_VOLUME_SLIDE, static_cast<uint8_t>(y << 4));
      break;
    case VOL_FINE_DOWN:
      if (y) out.add(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, y));
      break;
    case VOL_FINE_UP:
      if (y) out.add(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_UP, y));
      break;
    case VOL_VIBRATO_SPEED:
      // Only sets FT2's speed memory; the next vibrato written carries it.
      ch.vibrato_speed = y;
      break;
    case VOL_VIBRATO:
      // Beside a 4xy both run, and FT2 steps the vibrato twice a tick.
      out.add(EFFECT_VIBRATO, static_cast<uint8_t>(ch.vibrato_speed << 4 | y));
      if (ch.vibrato_speed) ch.written_vibrato_speed = ch.vibrato_speed;
      break;
    case VOL_PANNING:
      out.add(EFFECT_SET_PANNING, static_cast<uint8_t>(y << 4));
      break;
    case VOL_PAN_LEFT:
      if (y) {
        out.add(EFFECT_PANNING_SLIDE, y);
      } else {
        // FT2 sets the pan to 0 on every tick but the first.
        report_note("volume column D0 (pan slide by 0) written as panning 0");
        out.add(EFFECT_SET_PANNING, 0);
      }
      break;
    case VOL_PAN_RIGHT:
      if (y) out.add(EFFECT_PANNING_SLIDE, static_cast<uint8_t>(y << 4));
      break;
    case VOL_TONE_PORTA: {
      const uint8_t speed = remember(ch.tone_porta, static_cast<uint8_t>(y * VOL_PORTA_STEP));
      out.add(EFFECT_TONE_PORTA, speed);
      // FT2 then ignores the 3xx and slides twice per tick at the column's speed.
      if (cell.effect == xm::FX_TONE_PORTA) out.add(EFFECT_TONE_PORTA, speed);
      break;
    }
    default:  // 0x00..0x0F, 0x51..0x5F: nothing
      break;
  }
}

// ProTracker's mapping of the letters 0..F in FT2's dialect, with the parameter FT2 plays.
void put_protracker(const XmCell& cell, uint8_t param, RowEffects& out) {
  out.add(pt_translate(cell.effect, param, cell.note != 0, FT2_DIALECT));
}

void put_effect_column(const XmCell& cell, uint8_t speed, XmChannel& ch, RowEffects& out) {
  const uint8_t p = cell.param;
  const uint8_t x = p >> 4;
  const uint8_t y = p & 15;
  uint8_t value = 0;
  switch (cell.effect) {
    case xm::FX_ARPEGGIO:
      put_protracker(cell, p, out);
      break;
    case xm::FX_PORTA_UP:
      put_protracker(cell, remember(ch.porta_up, p), out);
      break;
    case xm::FX_PORTA_DOWN:
      put_protracker(cell, remember(ch.porta_down, p), out);
      break;
    case xm::FX_TONE_PORTA:
      if ((cell.volume >> 4) == VOL_TONE_PORTA) break;  // the column's portamento took its place
      put_protracker(cell, remember(ch.tone_porta, p), out);
      break;
    case xm::FX_VIBRATO: {
      remember(ch.vibrato_speed, x);
      uint8_t depth = y;
      if (depth == 0 && (cell.volume >> 4) == VOL_VIBRATO) depth = cell.volume & 15;
      put_protracker(cell, static_cast<uint8_t>(ch.vibrato_speed << 4 | depth), out);
      if (ch.vibrato_speed) ch.written_vibrato_speed = ch.vibrato_speed;
      break;
    }
    case xm::FX_TONE_PORTA_SLIDE:
      put_protracker(cell, remember(ch.volume_slide, p), out);
      break;
    case xm::FX_VIBRATO_SLIDE:
      if (ch.vibrato_speed != ch.written_vibrato_speed) {
        report_note("volume column Ax (vibrato speed) not carried into 6xy");
      }
      put_protracker(cell, remember(ch.volume_slide, p), out);
      break;
    case xm::FX_TREMOLO:
    case xm::FX_PANNING:
    case xm::FX_OFFSET:
    case xm::FX_JUMP:
    case xm::FX_VOLUME:
    case xm::FX_BREAK:
    case xm::FX_SPEED:
      put_protracker(cell, p, out);
      break;
    case xm::FX_VOLUME_SLIDE:
      put_protracker(cell, remember(ch.volume_slide, p), out);
      break;
    case xm::FX_EXTENDED:
      put_extended(cell, ch, out);
      break;
    case xm::FX_GLOBAL_VOLUME:
      out.add(EFFECT_GLOBAL_VOLUME, p > MAX_VOLUME ? MAX_VOLUME : p);
      break;
    case xm::FX_GLOBAL_VOLUME_SLIDE:
      // FT2's slide: the up nibble wins, on later ticks only; the player keeps the memory.
      out.add(EFFECT_GLOBAL_VOLUME_SLIDE, pt_one_way_slide(p));
      break;
    case xm::FX_KEY_OFF:
      // K00 became the row's key-off; one past the row never comes.
      if (p != 0 && p < speed) out.add(EFFECT_KEY_OFF_AT, p);
      break;
    case xm::FX_ENVELOPE_POSITION:
      out.add(EFFECT_SET_ENVELOPE_POSITION, p);
      break;
    case xm::FX_PANNING_SLIDE:
      if ((value = remember(ch.pan_slide, p))) out.add(EFFECT_PANNING_SLIDE, value);
      break;
    case xm::FX_MULTI_RETRIG:
      remember(ch.retrig_code, x);
      remember(ch.retrig_interval, y);
      out.add(EFFECT_RETRIGGER, static_cast<uint8_t>(ch.retrig_code << 4 | ch.retrig_interval));
      break;
    case xm::FX_TREMOR:
      out.add(EFFECT_TREMOR, remember(ch.tremor, p));
      break;
    case xm::FX_EXTRA_FINE_PORTA:
      if (x == EXTRA_FINE_UP) {
        if ((value = remember(ch.extra_fine_up, y))) out.add(EFFECT_FINE_PORTA_UP, EXTRA_FINE_FORM | value);
      } else if (x == EXTRA_FINE_DOWN) {
        if ((value = remember(ch.extra_fine_down, y))) out.add(EFFECT_FINE_PORTA_DOWN, EXTRA_FINE_FORM | value);
      } else if (p != 0) {
        report_note("effect X%Xx (not an extra fine portamento) dropped", x);
      }
      break;
    default:
      if (cell.effect < xm::FX_LETTER_COUNT) {
        report_note("effect %cxx (no FT2 effect) dropped", effect_letter(cell.effect));
      } else {
        report_note("effect number %u (no FT2 effect) dropped", cell.effect);
      }
      break;
  }
}

bool tone_porta_row(const XmCell& cell) {
  return cell.effect == xm::FX_TONE_PORTA || cell.effect == xm::FX_TONE_PORTA_SLIDE ||
         (cell.volume >> 4) == VOL_TONE_PORTA;
}

}  // namespace

void xm_put_cell(const XmCell& cell, uint8_t speed, int16_t jump, XmChannel& ch) {
  uint8_t note = NONE;
  uint8_t instrument = NONE;
  // K00 is a key-off that takes the row's note and instrument away (FT2).
  const bool key_off_effect = cell.effect == xm::FX_KEY_OFF && cell.param == 0;
  if (key_off_effect || cell.note == xm::NOTE_KEY_OFF) {
    note = KEY_OFF;
  } else if (cell.note > xm::NOTE_KEY_OFF) {
    report_note("note numbers above 97 (no note) dropped");
  } else if (cell.note != 0) {
    note = static_cast<uint8_t>(cell.note - 1);
  }
  if (cell.instrument != 0 && !key_off_effect) {
    if (cell.instrument <= loader_state().loader_module.instrument_count) {
      instrument = static_cast<uint8_t>(cell.instrument - 1);
    } else {
      report_note("instrument numbers past the instruments ignored");
    }
  }

  if (note < NOTE_COUNT) {
    const int16_t playing = instrument != NONE ? instrument : ch.instrument;
    if (const Instrument* ins = instrument_at(playing)) {
      const Sample& s = ins->samples[ins->note_sample[note]];
      const int pitch = note + static_cast<int8_t>(s.transpose);
      if (pitch < 0 || pitch > HIGHEST_FT2_NOTE) {
        // FT2 ignores such a note; the player would wrap it round.
        report_note("notes outside FT2's range after the relative note dropped");
        note = NONE;
      } else {
        check_pitch_range(pitch, s.base_rate);
      }
    }
  }
  // FT2 picks the sample anew from the key map for a note without instrument; the player keeps
  // the channel's sample, so the instrument goes in where the key map picks another one.
  if (note < NOTE_COUNT && instrument == NONE && !tone_porta_row(cell)) {
    const Instrument* ins = instrument_at(ch.instrument);
    if (ins && ins->note_sample[note] != ch.sample) {
      report_note("notes without instrument that the key map gives another sample: instrument added (volume reset)");
      instrument = static_cast<uint8_t>(ch.instrument);
    }
  }
  if (note < NOTE_COUNT) ch.note = note;
  if (instrument != NONE) {
    ch.instrument = instrument;
    ch.sample = loader_state().loader_module.instruments[instrument].note_sample[ch.note];
  }

  RowEffects effects;
  put_volume_column(cell, ch, effects);
  if (!key_off_effect) put_effect_column(cell, speed, ch, effects);

  if (note != NONE) track_put_note(note);
  if (instrument != NONE) track_put_instrument(instrument);
  // Before the row's effects, so that a pattern break on the row still picks the row.
  if (jump != XM_NO_JUMP) track_put_effect(EFFECT_POSITION_JUMP, static_cast<uint8_t>(jump));
  for (uint8_t i = 0; i < effects.count; ++i) track_put_effect(effects.puts[i].effect, effects.puts[i].param);
}
