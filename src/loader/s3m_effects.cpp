#include "loader/s3m_effects.h"

#include "loader/load_report.h"
#include "loader/s3m_format.h"
#include "loader/track.h"

namespace {

constexpr uint8_t NIBBLE = 15;
constexpr uint8_t FINE = 15;          // D, K, L: a nibble of F makes the other one a tick-0 step
constexpr uint8_t LAST_BREAK_ROW = 63;
constexpr uint8_t FIRST_TEMPO = 0x20;  // ST3 ignores lower tempos; later trackers slide with them
constexpr uint8_t PAN_SURROUND = 0xA4;
constexpr uint8_t WAVE_RANDOM = 3;
constexpr uint8_t WAVE_KEEP_PHASE = 4;  // S3x/S4x bit 2; the model's is bit 3

constexpr uint8_t hi(uint8_t p) { return static_cast<uint8_t>(p >> 4); }
constexpr uint8_t lo(uint8_t p) { return static_cast<uint8_t>(p & NIBBLE); }

S3mTranslation effect(uint8_t number, uint8_t parameter) { return {true, number, parameter, false}; }
S3mTranslation extended(uint8_t command, uint8_t value) {
  return effect(EFFECT_EXTENDED, extended_param(command, value));
}
constexpr S3mTranslation NOTHING = {false, 0, 0, false};

S3mTranslation dropped(const S3mSongTraits& traits, const char* text) {
  if (traits.reporting) report_note("%s", text);
  return NOTHING;
}

// Commands that ST3 ignores or that later trackers added, by letter; null where the command maps.
const char* const UNMAPPED[s3m::COMMAND_LETTERS + 1] = {
    nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // A..I
    nullptr, nullptr, nullptr,                                                        // J..L
    nullptr, nullptr,                                                                 // M, N
    nullptr, "effect Pxy (panning slide) dropped", nullptr, nullptr, nullptr, nullptr,  // O..T
    nullptr, nullptr, nullptr,                                                        // U..W
    nullptr, nullptr, "effect Zxx (MIDI macro) dropped",
};

// S sub-commands without an equivalent, by x; null where the sub-command maps.
const char* const UNMAPPED_S[16] = {
    "effect S0x (filter) dropped",          nullptr,
    "effect S2x (finetune: its C2SPD has no room in an effect) dropped", nullptr,
    nullptr,                                "effect S5x (panbrello waveform) dropped",
    nullptr,                                "effect S7x (instrument control) dropped",
    nullptr,                                nullptr,
    nullptr,                                nullptr,
    nullptr,                                nullptr,
    nullptr,                                "effect SFx (funk repeat) dropped",
};

// D's forms (ST3.20 TECH.DOC): x0 up and 0y down on later ticks, xF up and Fy down on tick 0,
// both nibbles plain: down y. The model's effect 17 has the fine forms and the every-tick slide
// of fast-slide songs; effect 23 the later-tick slide.
S3mTranslation volume_slide(uint8_t p, const S3mSongTraits& traits) {
  const uint8_t x = hi(p), y = lo(p);
  if (x == FINE && y == FINE) return extended(EXT_FINE_VOLUME_UP, FINE);  // effect 17 would slide down
  // xF, Fy, and D0F / DF0, which slide on every tick: effect 17 has each of these forms.
  if (x == FINE || y == FINE) return effect(EFFECT_FINE_VOLUME_SLIDE, p);
  const uint8_t plain = (x != 0 && y != 0) ? y : p;
  return effect(traits.fast_slides ? EFFECT_FINE_VOLUME_SLIDE : EFFECT_COARSE_VOLUME_SLIDE, plain);
}

// The slide part of K and L: they run on later ticks only and never take D's fine forms; ST3
// reads the low nibble first.
uint8_t combined_slide(uint8_t p) {
  const uint8_t x = hi(p), y = lo(p);
  if ((x == FINE && y != 0) || (y == FINE && x != 0)) return 0;
  return y != 0 ? y : p;
}

// S3x/S4x waveform onto the model's: keep-phase moves from bit 2 to bit 3; random has no
// equivalent and plays as the sine.
uint8_t waveform(uint8_t y, const S3mSongTraits& traits) {
  uint8_t wave = y & 3;
  if (wave == WAVE_RANDOM) {
    if (traits.reporting) report_note("random vibrato or tremolo waveform played as sine");
    wave = 0;
  }
  return static_cast<uint8_t>(wave | ((y & WAVE_KEEP_PHASE) << 1));
}

// S9x: Impulse Tracker's surround switch; ST3 ignores the whole sub-command, and the rest of it
// (reverb, surround and filter modes, play direction) is OpenMPT's, for its own mixer.
S3mTranslation sound_control(uint8_t y, const S3mSongTraits& traits) {
  if (!traits.later_tracker) return dropped(traits, "effect S9x (sound control) in a song ST3 saved dropped: ST3 ignores it");
  if (y <= 1) return effect(EFFECT_SURROUND, y);
  return dropped(traits, "effect S9x past S91 (OpenMPT's reverb, filter and play direction) dropped");
}

S3mTranslation special(uint8_t p, const S3mSongTraits& traits) {
  const uint8_t x = hi(p), y = lo(p);
  if (UNMAPPED_S[x]) return dropped(traits, UNMAPPED_S[x]);
  switch (x) {
    case 9: return sound_control(y, traits);
    case 0xA:
      // Old ST3 versions' stereo control, which ST3.2 ignores; Impulse Tracker's high offset.
      if (!traits.later_tracker) return dropped(traits, "effect SAx (stereo control) in a song ST3 saved dropped: ST3 ignores it");
      return effect(EFFECT_HIGH_OFFSET, y);
    case 1: return effect(EFFECT_GLISSANDO, y);
    case 3: return extended(EXT_VIBRATO_WAVE, waveform(y, traits));
    case 6: return y ? effect(EFFECT_FINE_PATTERN_DELAY, y) : NOTHING;
    case 4: return extended(EXT_TREMOLO_WAVE, waveform(y, traits));
    case 8: return extended(EXT_COARSE_PANNING, y);
    case 0xB: return extended(EXT_PATTERN_LOOP, y);
    case 0xC: return y ? extended(EXT_NOTE_CUT, y) : NOTHING;  // SC0 does nothing in ST3
    case 0xD: return y ? extended(EXT_NOTE_DELAY, y) : S3mTranslation{false, 0, 0, true};
    default: return extended(EXT_PATTERN_DELAY, y);  // 0xE
  }
}

// H and U: one memory, each nibble kept while a later one is 0. U is the model's fine vibrato.
S3mTranslation vibrato(uint8_t p, bool fine, S3mChannelMemory& memory, const S3mSongTraits& traits) {
  if (hi(p)) memory.vibrato_speed = hi(p);
  if (lo(p)) memory.vibrato_depth = lo(p);
  uint8_t depth = memory.vibrato_depth;
  if (fine) return effect(EFFECT_FINE_VIBRATO, static_cast<uint8_t>(memory.vibrato_speed << 4 | depth));
  if (traits.st2_vibrato) {
    depth = static_cast<uint8_t>(depth * 2);
    if (depth > NIBBLE) {
      if (traits.reporting) report_note("ST2 vibrato deeper than the model's range: held at its deepest");
      depth = NIBBLE;
    }
  }
  return effect(EFFECT_VIBRATO, static_cast<uint8_t>(memory.vibrato_speed << 4 | depth));
}

// ST3's tremolo is half as deep as ProTracker's.
S3mTranslation tremolo(uint8_t p, const S3mSongTraits& traits) {
  const uint8_t y = lo(p);
  if (y == 0) return NOTHING;  // depth 0 moves nothing; the model would take a remembered depth
  if (hi(p) == 0 && traits.reporting) report_note("effect R0y (tremolo without speed) takes the last speed");
  const uint8_t depth = static_cast<uint8_t>((y + 1) >> 1);
  return effect(EFFECT_TREMOLO, static_cast<uint8_t>((p & 0xF0) | (depth ? depth : 1)));
}

bool reads_shared_memory(uint8_t command) {
  switch (s3m::command_letter(command)) {
    case 'D': case 'E': case 'F': case 'I': case 'J': case 'K': case 'L': case 'Q': case 'R': case 'S':
      return true;
    default:
      return false;
  }
}

}  // namespace

S3mTranslation s3m_translate_command(uint8_t command, uint8_t info, S3mChannelMemory& memory,
                                     const S3mSongTraits& traits) {
  // Every command with a non-zero info byte feeds the shared memory, an empty command too.
  uint8_t p = info;
  if (command >= 1 && command <= s3m::COMMAND_LETTERS && reads_shared_memory(command) && p == 0) p = memory.last_info;
  if (info != 0) memory.last_info = info;
  if (command == 0) return NOTHING;
  if (command > s3m::COMMAND_LETTERS) return dropped(traits, "effect with a command number above Z dropped");
  if (UNMAPPED[command]) return dropped(traits, UNMAPPED[command]);
  if (!traits.later_tracker) {
    // Impulse Tracker's additions; Scream Tracker 3 itself ignores them.
    switch (s3m::command_letter(command)) {
      case 'M': return dropped(traits, "effect Mxx (channel volume) in a song ST3 saved dropped: ST3 ignores it");
      case 'N': return dropped(traits, "effect Nxy (channel volume slide) in a song ST3 saved dropped: ST3 ignores it");
      case 'W': return dropped(traits, "effect Wxy (global volume slide) in a song ST3 saved dropped: ST3 ignores it");
      case 'Y': return dropped(traits, "effect Yxy (panbrello) in a song ST3 saved dropped: ST3 ignores it");
      default: break;
    }
  }
  if (reads_shared_memory(command) && p == 0) return NOTHING;  // nothing remembered yet: nothing to do

  switch (s3m::command_letter(command)) {
    case 'A': return p ? effect(EFFECT_SET_SPEED, p) : NOTHING;
    case 'B': return effect(EFFECT_POSITION_JUMP, traits.jumps[p]);
    case 'C':
      if (hi(p) > 9 || lo(p) > 9) return dropped(traits, "effect Cxx with a digit above 9 dropped");
      if (hi(p) * 10 + lo(p) > LAST_BREAK_ROW) return dropped(traits, "effect Cxx past row 63 dropped");
      return effect(EFFECT_PATTERN_BREAK, p);
    case 'D': return volume_slide(p, traits);
    case 'E': return effect(EFFECT_FINE_PORTA_DOWN, p);
    case 'F': return effect(EFFECT_FINE_PORTA_UP, p);
    case 'G': return effect(EFFECT_TONE_PORTA, p);
    case 'H': return vibrato(p, false, memory, traits);
    case 'I': return effect(EFFECT_TREMOR, p);
    case 'J': return effect(EFFECT_ARPEGGIO, p);
    case 'K': return effect(EFFECT_VIBRATO_VOLUME_SLIDE, combined_slide(p));
    case 'L': return effect(EFFECT_TONE_PORTA_VOLUME_SLIDE, combined_slide(p));
    case 'O': return (p || traits.offset_memory) ? effect(EFFECT_SAMPLE_OFFSET, p) : NOTHING;
    case 'Q': return effect(EFFECT_RETRIGGER, p);
    case 'R': return tremolo(p, traits);
    case 'S': return special(p, traits);
    case 'T':
      if (p < FIRST_TEMPO) {
        if (!traits.later_tracker) return dropped(traits, "effect Txx below T20 in a song ST3 saved dropped: ST3 ignores it");
        return effect(EFFECT_TEMPO_SLIDE, p);  // T0y down, T1y up: the model's form
      }
      return effect(EFFECT_SET_TEMPO, p);
    case 'U': return vibrato(p, true, memory, traits);
    case 'M': return effect(EFFECT_CHANNEL_VOLUME, p > s3m::VOLUME_MAX ? s3m::VOLUME_MAX : p);
    case 'N': return effect(EFFECT_CHANNEL_VOLUME_SLIDE, p);
    case 'V': return effect(EFFECT_GLOBAL_VOLUME, p > s3m::VOLUME_MAX ? s3m::VOLUME_MAX : p);
    case 'W': return effect(EFFECT_GLOBAL_VOLUME_SLIDE, p);
    case 'Y': return effect(EFFECT_PANBRELLO, p);
    default:  // 'X'
      if (p == PAN_SURROUND) return effect(EFFECT_SURROUND, 1);
      return effect(EFFECT_SET_PANNING, p >= 0x80 ? 255 : static_cast<uint8_t>(2 * p));
  }
}

S3mTranslation s3m_translate_volume(uint8_t volume, const S3mSongTraits& traits) {
  if (volume < s3m::VOLUME_FIRST_PAN) {
    return effect(EFFECT_SET_VOLUME, volume > s3m::VOLUME_MAX ? s3m::VOLUME_MAX : volume);
  }
  if (volume <= s3m::VOLUME_LAST_PAN) {
    const uint32_t pan = 4u * (volume - s3m::VOLUME_FIRST_PAN);
    return effect(EFFECT_SET_PANNING, static_cast<uint8_t>(pan > 255 ? 255 : pan));
  }
  return dropped(traits, "volume column byte above 192 dropped");
}
