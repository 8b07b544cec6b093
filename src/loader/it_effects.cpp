#include "loader/it_effects.h"

#include "loader/it_format.h"
#include "loader/load_report.h"
#include "loader/track.h"

namespace {

constexpr uint8_t NIBBLE = 15;
constexpr uint8_t FINE = 15;  // D, N, W: a nibble of F makes the other one a tick-0 step
constexpr uint8_t LAST_BREAK_ROW = 63;  // the model's break decodes two decimal digits
constexpr uint8_t FIRST_TEMPO = 0x20;
constexpr uint8_t WAVE_RANDOM = 3;
constexpr uint8_t PAN_SLIDE_MOST = 15;
constexpr uint8_t MODEL_VOLUME_MAX = 64;
constexpr uint8_t PITCH_COLUMN_STEP = 4;  // the column's e and f slide as E and F of 4y
// The column's tone portamento speeds, by y; 0 takes the memory.
constexpr uint8_t COLUMN_PORTA_SPEED[it::VOL_STEPS] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

constexpr uint8_t hi(uint8_t p) { return static_cast<uint8_t>(p >> 4); }
constexpr uint8_t lo(uint8_t p) { return static_cast<uint8_t>(p & NIBBLE); }

ItTranslation effect(uint8_t number, uint8_t parameter) { return {true, number, parameter}; }
ItTranslation extended(uint8_t command, uint8_t value) { return effect(EFFECT_EXTENDED, extended_param(command, value)); }
constexpr ItTranslation NOTHING = {false, 0, 0};

ItTranslation dropped(const ItSongTraits& traits, const char* text) {
  if (traits.reporting) report_note("%s", text);
  return NOTHING;
}

// p, or the memory when p is 0; a non-zero p becomes the memory.
uint8_t remembered(uint8_t p, uint8_t& memory) {
  if (p) memory = p;
  return memory;
}

// D's forms: x0 up and 0y down on later ticks, xF up and Fy down on tick 0, D0F and DF0 on every
// tick; IT ignores both nibbles set otherwise.
ItTranslation volume_slide(uint8_t p) {
  const uint8_t x = hi(p), y = lo(p);
  if (x == FINE && y == FINE) return extended(EXT_FINE_VOLUME_UP, FINE);  // effect 17 would slide down
  if (x == FINE || y == FINE) return effect(EFFECT_FINE_VOLUME_SLIDE, p);
  if (x != 0 && y != 0) return NOTHING;
  return effect(EFFECT_COARSE_VOLUME_SLIDE, p);
}

// The slide part of K and L: later ticks only, D's fine forms do nothing there.
uint8_t combined_slide(uint8_t p) {
  const uint8_t x = hi(p), y = lo(p);
  if (x == FINE || y == FINE || (x != 0 && y != 0)) return 0;
  return p;
}

// IT's vibrato depth onto the model's: half as deep in IT's own mode, ST3's with old effects.
uint8_t vibrato_depth(uint8_t depth, const ItSongTraits& traits) {
  if (traits.old_effects || depth == 0) return depth;
  const uint8_t half = static_cast<uint8_t>((depth + 1) >> 1);
  return half ? half : 1;
}

ItTranslation vibrato(uint8_t p, bool fine, ItChannelMemory& m, const ItSongTraits& traits) {
  if (hi(p)) m.vibrato_speed = hi(p);
  if (lo(p)) m.vibrato_depth = lo(p);
  if (m.vibrato_depth == 0) return NOTHING;
  const uint8_t depth = vibrato_depth(m.vibrato_depth, traits);
  return effect(fine ? EFFECT_FINE_VIBRATO : EFFECT_VIBRATO, static_cast<uint8_t>(m.vibrato_speed << 4 | depth));
}

// S5x: the panbrello plays the sine and the random waveform; the ramp and the square play as the sine.
ItTranslation panbrello_waveform(uint8_t y, const ItSongTraits& traits) {
  const uint8_t wave = y & 3;
  if (wave == WAVE_RANDOM) return effect(EFFECT_PANBRELLO_WAVE, WAVE_RANDOM);
  if (wave != 0 && traits.reporting) report_note("panbrello ramp or square waveform played as sine");
  return effect(EFFECT_PANBRELLO_WAVE, 0);
}

ItTranslation special(uint8_t p, ItChannelMemory& m, const ItSongTraits& traits) {
  p = remembered(p, m.special);
  const uint8_t x = hi(p), y = lo(p);
  switch (x) {
    case 0x1: return effect(EFFECT_GLISSANDO, y);
    // IT's waveforms are ProTracker's numbers without the keep-phase bit.
    case 0x3: return extended(EXT_VIBRATO_WAVE, y & 3);
    case 0x4: return extended(EXT_TREMOLO_WAVE, y & 3);
    case 0x5: return panbrello_waveform(y, traits);
    case 0x6: return y ? effect(EFFECT_FINE_PATTERN_DELAY, y) : NOTHING;
    case 0x7: return y <= NOTE_COMMAND_LAST ? effect(EFFECT_NOTE_ACTION, y) : NOTHING;  // S7D to S7F: no command
    case 0x8: return extended(EXT_COARSE_PANNING, y);
    case 0x9: return y <= 1 ? effect(EFFECT_SURROUND, y) : NOTHING;  // the rest is OpenMPT's, not IT's
    case 0xA: return effect(EFFECT_HIGH_OFFSET, y);
    case 0xB: return extended(EXT_PATTERN_LOOP, y);
    case 0xC: return extended(EXT_NOTE_CUT, y ? y : 1);  // IT cuts SC0 on tick 1
    case 0xD: return y ? extended(EXT_NOTE_DELAY, y) : NOTHING;
    case 0xE: return extended(EXT_PATTERN_DELAY, y);
    case 0xF: return dropped(traits, "effect SFx (MIDI macro select) dropped");
    default: return NOTHING;  // S0x, S2x: nothing in IT
  }
}

// Global volume slides move IT's 0..128 in the model's 0..64: each step halved, rounding up.
uint8_t halved_nibbles(uint8_t p) {
  const uint8_t x = hi(p), y = lo(p);
  const uint8_t hx = x == FINE ? FINE : static_cast<uint8_t>((x + 1) >> 1);
  const uint8_t hy = y == FINE ? FINE : static_cast<uint8_t>((y + 1) >> 1);
  return static_cast<uint8_t>(hx << 4 | hy);
}

// IT's pan slide: P0y right, Px0 left, on later ticks in 0..64 steps; the model's is x right,
// else y left, in 0..255 steps.
ItTranslation pan_slide(uint8_t p, const ItSongTraits& traits) {
  const uint8_t x = hi(p), y = lo(p);
  if (x == FINE || y == FINE) return dropped(traits, "effect Pxy fine panning slide dropped");
  if (x != 0 && y != 0) return NOTHING;
  const auto scaled = [](uint8_t v) { return static_cast<uint8_t>(4 * v > PAN_SLIDE_MOST ? PAN_SLIDE_MOST : 4 * v); };
  return x == 0 ? effect(EFFECT_PANNING_SLIDE, static_cast<uint8_t>(scaled(y) << 4))
                : effect(EFFECT_PANNING_SLIDE, scaled(x));
}

// IT's tremor is on x ticks and off y; the model's on x + 1 and off y + 1 (old effects: IT's too).
ItTranslation tremor(uint8_t p, const ItSongTraits& traits) {
  if (traits.old_effects) return effect(EFFECT_TREMOR, p);
  const uint8_t x = hi(p) ? static_cast<uint8_t>(hi(p) - 1) : 0;
  const uint8_t y = lo(p) ? static_cast<uint8_t>(lo(p) - 1) : 0;
  return effect(EFFECT_TREMOR, static_cast<uint8_t>(x << 4 | y));
}

uint8_t& porta_memory(ItChannelMemory& m, const ItSongTraits& traits) {
  return traits.compatible_gxx ? m.tone_porta : m.pitch_slide;
}

uint8_t porta_memory(const ItChannelMemory& m, const ItSongTraits& traits) {
  return traits.compatible_gxx ? m.tone_porta : m.pitch_slide;
}

}  // namespace

ItTranslation it_translate_command(uint8_t command, uint8_t p, ItChannelMemory& m, const ItSongTraits& traits) {
  if (command == 0) return NOTHING;
  if (command > it::COMMAND_LETTERS) return dropped(traits, "effect with a command number above Z dropped");
  switch (it::command_letter(command)) {
    case 'A': return p ? effect(EFFECT_SET_SPEED, p) : NOTHING;
    case 'B': return effect(EFFECT_POSITION_JUMP, traits.jumps[p]);
    case 'C':
      if (p > LAST_BREAK_ROW) return dropped(traits, "effect Cxx past row 63 played as a break to row 0");
      return effect(EFFECT_PATTERN_BREAK, static_cast<uint8_t>((p / 10) << 4 | (p % 10)));
    case 'D': p = remembered(p, m.volume_slide); return p ? volume_slide(p) : NOTHING;
    case 'E': p = remembered(p, m.pitch_slide); return p ? effect(EFFECT_FINE_PORTA_DOWN, p) : NOTHING;
    case 'F': p = remembered(p, m.pitch_slide); return p ? effect(EFFECT_FINE_PORTA_UP, p) : NOTHING;
    case 'G': p = remembered(p, porta_memory(m, traits)); return p ? effect(EFFECT_TONE_PORTA, p) : NOTHING;
    case 'H': return vibrato(p, false, m, traits);
    case 'I': p = remembered(p, m.tremor); return p ? tremor(p, traits) : NOTHING;
    case 'J': p = remembered(p, m.arpeggio); return p ? effect(EFFECT_ARPEGGIO, p) : NOTHING;
    case 'K': return effect(EFFECT_VIBRATO_VOLUME_SLIDE, combined_slide(remembered(p, m.volume_slide)));
    case 'L': return effect(EFFECT_TONE_PORTA_VOLUME_SLIDE, combined_slide(remembered(p, m.volume_slide)));
    case 'M': return p <= MODEL_VOLUME_MAX ? effect(EFFECT_CHANNEL_VOLUME, p) : NOTHING;  // IT ignores above 64
    case 'N': p = remembered(p, m.channel_slide); return p ? effect(EFFECT_CHANNEL_VOLUME_SLIDE, p) : NOTHING;
    case 'O': p = remembered(p, m.offset); return p ? effect(EFFECT_SAMPLE_OFFSET, p) : NOTHING;
    case 'P': p = remembered(p, m.pan_slide); return p ? pan_slide(p, traits) : NOTHING;
    case 'Q': p = remembered(p, m.retrigger); return p ? effect(EFFECT_RETRIGGER, p) : NOTHING;
    case 'R': {
      if (hi(p)) m.tremolo = static_cast<uint8_t>((m.tremolo & NIBBLE) | (p & 0xF0));
      if (lo(p)) m.tremolo = static_cast<uint8_t>((m.tremolo & 0xF0) | lo(p));
      if (lo(m.tremolo) == 0) return NOTHING;
      const uint8_t depth = static_cast<uint8_t>((lo(m.tremolo) + 1) >> 1);  // ST3's half depth
      return effect(EFFECT_TREMOLO, static_cast<uint8_t>((m.tremolo & 0xF0) | (depth ? depth : 1)));
    }
    case 'S': return special(p, m, traits);
    case 'T':
      p = remembered(p, m.tempo);
      if (p == 0) return NOTHING;
      if (p < FIRST_TEMPO) return hi(p) <= 1 ? effect(EFFECT_TEMPO_SLIDE, p) : NOTHING;  // T2x is no command
      return effect(EFFECT_SET_TEMPO, p);
    case 'U': return vibrato(p, true, m, traits);
    case 'V':
      if (p > it::GLOBAL_VOLUME_MAX) return NOTHING;  // IT ignores V81 and up
      return effect(EFFECT_GLOBAL_VOLUME, static_cast<uint8_t>(p / 2));
    case 'W': p = remembered(p, m.global_slide); return p ? effect(EFFECT_GLOBAL_VOLUME_SLIDE, halved_nibbles(p)) : NOTHING;
    case 'X': return effect(EFFECT_SET_PANNING, p);
    case 'Y': p = remembered(p, m.panbrello); return p ? effect(EFFECT_PANBRELLO, p) : NOTHING;
    default: return dropped(traits, "effect Zxx (MIDI macro, resonant filter) dropped");  // 'Z'
  }
}

ItTranslation it_translate_volume(uint8_t b, ItChannelMemory& m, const ItSongTraits& traits) {
  if (b <= it::VOL_SET_LAST) return effect(EFFECT_SET_VOLUME, b);
  if (b >= it::VOL_PAN && b <= it::VOL_PAN_LAST) {
    const uint32_t pan = 4u * (b - it::VOL_PAN);
    return effect(EFFECT_SET_PANNING, static_cast<uint8_t>(pan > 255 ? 255 : pan));
  }
  if (b < it::VOL_PORTA_DOWN || (b >= it::VOL_TONE_PORTA && b <= it::VOL_LAST_USED)) {
    // The ranged commands: ten steps each.
    const uint8_t base = b < it::VOL_FINE_DOWN     ? it::VOL_FINE_UP
                         : b < it::VOL_SLIDE_UP    ? it::VOL_FINE_DOWN
                         : b < it::VOL_SLIDE_DOWN  ? it::VOL_SLIDE_UP
                         : b < it::VOL_PORTA_DOWN  ? it::VOL_SLIDE_DOWN
                         : b < it::VOL_VIBRATO     ? it::VOL_TONE_PORTA
                                                   : it::VOL_VIBRATO;
    const uint8_t y = static_cast<uint8_t>(b - base);
    if (base == it::VOL_TONE_PORTA) {
      const uint8_t speed = remembered(COLUMN_PORTA_SPEED[y], porta_memory(m, traits));
      return speed ? effect(EFFECT_TONE_PORTA, speed) : NOTHING;
    }
    if (base == it::VOL_VIBRATO) {
      if (y) m.vibrato_depth = y;
      if (m.vibrato_depth == 0) return NOTHING;
      return effect(EFFECT_VIBRATO, static_cast<uint8_t>(m.vibrato_speed << 4 | vibrato_depth(m.vibrato_depth, traits)));
    }
    const uint8_t step = remembered(y, m.column_volume_slide);
    if (step == 0) return NOTHING;
    // The column's fine slides act once a row, where a pattern delay repeats the effect column's.
    if (base == it::VOL_FINE_UP) return effect(EFFECT_ROW_FINE_VOLUME_SLIDE, static_cast<uint8_t>(step << 4));
    if (base == it::VOL_FINE_DOWN) return effect(EFFECT_ROW_FINE_VOLUME_SLIDE, step);
    return effect(EFFECT_VOLUME_SLIDE, base == it::VOL_SLIDE_UP ? static_cast<uint8_t>(step << 4) : step);
  }
  if (b < it::VOL_UNUSED) {
    const uint8_t y = static_cast<uint8_t>(b < it::VOL_PORTA_UP ? b - it::VOL_PORTA_DOWN : b - it::VOL_PORTA_UP);
    const uint8_t p = remembered(static_cast<uint8_t>(PITCH_COLUMN_STEP * y), m.pitch_slide);
    if (p == 0) return NOTHING;
    return effect(b < it::VOL_PORTA_UP ? EFFECT_FINE_PORTA_DOWN : EFFECT_FINE_PORTA_UP, p);
  }
  return dropped(traits, "volume column bytes IT does not use dropped");
}

uint8_t it_parameter_at_row_end(uint8_t effect, uint8_t parameter, const ItChannelMemory& memory,
                                const ItSongTraits& traits) {
  switch (effect) {
    case EFFECT_TONE_PORTA: return porta_memory(memory, traits);
    case EFFECT_FINE_PORTA_DOWN:
    case EFFECT_FINE_PORTA_UP: return memory.pitch_slide;
    default: return parameter;
  }
}
