#include "player/effects.h"

#include "loader/track.h"
#include "player/pitch.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/voices.h"

const uint8_t VIBRATO_SINE[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                  255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

// round(64 x sin(2 pi x i / 256)).
const int8_t SINE_256[256] = {
      0,   2,   3,   5,   6,   8,   9,  11,  12,  14,  16,  17,  19,  20,  22,  23,
     24,  26,  27,  29,  30,  32,  33,  34,  36,  37,  38,  39,  41,  42,  43,  44,
     45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  56,  57,  58,  59,
     59,  60,  60,  61,  61,  62,  62,  62,  63,  63,  63,  64,  64,  64,  64,  64,
     64,  64,  64,  64,  64,  64,  63,  63,  63,  62,  62,  62,  61,  61,  60,  60,
     59,  59,  58,  57,  56,  56,  55,  54,  53,  52,  51,  50,  49,  48,  47,  46,
     45,  44,  43,  42,  41,  39,  38,  37,  36,  34,  33,  32,  30,  29,  27,  26,
     24,  23,  22,  20,  19,  17,  16,  14,  12,  11,   9,   8,   6,   5,   3,   2,
      0,  -2,  -3,  -5,  -6,  -8,  -9, -11, -12, -14, -16, -17, -19, -20, -22, -23,
    -24, -26, -27, -29, -30, -32, -33, -34, -36, -37, -38, -39, -41, -42, -43, -44,
    -45, -46, -47, -48, -49, -50, -51, -52, -53, -54, -55, -56, -56, -57, -58, -59,
    -59, -60, -60, -61, -61, -62, -62, -62, -63, -63, -63, -64, -64, -64, -64, -64,
    -64, -64, -64, -64, -64, -64, -63, -63, -63, -62, -62, -62, -61, -61, -60, -60,
    -59, -59, -58, -57, -56, -56, -55, -54, -53, -52, -51, -50, -49, -48, -47, -46,
    -45, -44, -43, -42, -41, -39, -38, -37, -36, -34, -33, -32, -30, -29, -27, -26,
    -24, -23, -22, -20, -19, -17, -16, -14, -12, -11,  -9,  -8,  -6,  -5,  -3,  -2,
};

namespace {

constexpr int VOLUME_MAX = 64;
constexpr int PANNING_MAX = 255;
constexpr uint8_t PANNING_CENTRE = 128;
constexpr uint16_t BREAK_ROW_MAX = 64;
constexpr uint8_t SPEED_TEMPO_SPLIT = 32;  // set-speed parameters from here on are tempos
constexpr uint8_t WAVE_SINE = 0;
constexpr uint8_t WAVE_RAMP = 1;
constexpr uint8_t WAVE_SQUARE = 2;
constexpr uint8_t WAVE_RANDOM = 3;  // TRACKER_RANDOM_WAVEFORM; else a sine
constexpr uint8_t WAVE_FULL = 255;
constexpr uint8_t FINE_SLIDE_MARK = 15;
constexpr uint8_t EXTRA_FINE_SLIDE_MARK = 14;
constexpr uint8_t TEMPO_SLIDE_UP = 1;
constexpr int TEMPO_LOWEST = 32;
constexpr int TEMPO_HIGHEST = 255;

// Takes an int so that a sum is limited before it is narrowed: doubling volume 64 gives 128, which
// would turn negative in an int8_t.
int8_t clamp_volume(int v) { return static_cast<int8_t>(v < 0 ? 0 : (v > VOLUME_MAX ? VOLUME_MAX : v)); }

uint8_t high(uint8_t p) { return p >> 4; }
uint8_t low(uint8_t p) { return p & 15; }

// One table value of a waveform; the ramp runs down on the negative half of ramp_position's cycle
// (the waveform's own position but for FastTracker 2's tremolo).
uint8_t wave_value(uint8_t shape, int8_t position, int8_t ramp_position) {
  const uint8_t q = static_cast<uint8_t>((position >> 2) & 31);
  switch (shape) {
    case WAVE_RAMP: return ramp_position < 0 ? static_cast<uint8_t>(255 - 8 * q) : static_cast<uint8_t>(8 * q);
    case WAVE_SQUARE: return WAVE_FULL;
    case WAVE_SINE:
    default: return VIBRATO_SINE[q];  // shape 3 plays the sine
  }
}

// What every effect step of one channel's run reads.
struct EffectRun {
  SongState& song;
  ChannelState& ch;
  bool tick0;
  bool volume_command = false;  // the row writes the channel's volume: a tremor's silence ends
  bool tone_porta_ran = false;  // a tone portamento set this tick's output period
};

// Whether the song's loader switched on the tracker's way `flag` (a TRACKER_* bit).
bool tracker_way(const SongState& s, uint32_t flag) { return s.player_module && (s.player_module->tracker_flags & flag); }

// TRACKER_PORTA_SLIDES_TOGETHER: the song's tone portamento and pitch slides move one pitch.
bool slides_together(const EffectRun& r) {
  return tracker_way(r.song, TRACKER_PORTA_SLIDES_TOGETHER);
}

// The period of the nearest note at or above the pitch of period, for the glissando.
uint16_t semitone_period(const ChannelState& ch, uint16_t period) {
  for (uint8_t n = 0; n < NOTE_COUNT; ++n) {
    const uint16_t p = note_period(static_cast<uint8_t>(n + ch.transpose), ch.base_rate);
    if (p <= period) return p;
  }
  return period;
}

// FastTracker 2's arpeggio table has 16 entries (0, 1, 2, 0, ...) and the vibrato table follows it.
constexpr uint16_t ARPEGGIO_TABLE_SIZE = 16;
constexpr uint16_t NOTES_SEARCHED = 128;
constexpr int FINETUNE_CENTRE = 128;
constexpr int FINETUNE_STEP = 8;  // FT2's tables hold 16 finetunes a semitone
// FT2 holds the arpeggio's table index (16 a note, finetune steps between, from 16) at or below
// this one: note 96 a finetune step low.
constexpr int ARPEGGIO_TOP_INDEX = 1551;
constexpr uint8_t ARPEGGIO_TOP_NOTE = 96;
constexpr uint16_t ARPEGGIO_TOP_FINETUNE = FINETUNE_CENTRE - FINETUNE_STEP;

// The note (transpose included) whose period at the channel's finetune is nearest to period.
// Periods fall as notes rise in every model.
uint8_t nearest_note(const ChannelState& ch, uint16_t period) {
  uint16_t low = 0;  // the last note at or above the period found so far
  uint16_t high = NOTES_SEARCHED - 1;
  while (low < high) {
    const uint16_t mid = static_cast<uint16_t>((low + high + 1) / 2);
    if (note_period(static_cast<uint8_t>(mid), ch.base_rate) >= period) {
      low = mid;
    } else {
      high = static_cast<uint16_t>(mid - 1);
    }
  }
  if (low + 1 < NOTES_SEARCHED) {
    const int below = note_period(static_cast<uint8_t>(low), ch.base_rate) - period;
    const int above = period - note_period(static_cast<uint8_t>(low + 1), ch.base_rate);
    if (above < below) return static_cast<uint8_t>(low + 1);
  }
  return static_cast<uint8_t>(low);
}

// 0 the base, 1 the first note, 2 the second: FT2 reads its table by a count going down from the
// speed; past its 16 entries, the vibrato table's first value (0) picks the base, the rest the
// second note.
uint8_t counted_down_arpeggio_phase(const SongState& s) {
  if (s.row_tick == 0 || s.row_tick > s.speed) return 0;
  const uint16_t count = static_cast<uint16_t>(s.speed - s.row_tick);
  if (count < ARPEGGIO_TABLE_SIZE) return static_cast<uint8_t>(count % 3);
  return VIBRATO_SINE[(count - ARPEGGIO_TABLE_SIZE) & 31] == 0 ? 0 : 2;
}

// TRACKER_ARPEGGIO_FROM_PITCH's arpeggio.
void pitch_arpeggio_step(EffectRun& r, uint8_t x, uint8_t y) {
  ChannelState& ch = r.ch;
  const uint8_t phase = counted_down_arpeggio_phase(r.song);
  if (phase == 0) {
    ch.output_period = ch.period;
    return;
  }
  const int note = nearest_note(ch, ch.period) + (phase == 1 ? x : y);
  const int index = note * 16 + ((static_cast<int>(ch.base_rate) - FINETUNE_CENTRE) >> 3) + 16;
  ch.output_period = index >= ARPEGGIO_TOP_INDEX ? note_period(ARPEGGIO_TOP_NOTE, ARPEGGIO_TOP_FINETUNE)
                                                 : note_period(static_cast<uint8_t>(note), ch.base_rate);
}

void tone_portamento_step(EffectRun& r) {
  ChannelState& ch = r.ch;
  r.tone_porta_ran = true;
  // The lasting period holds what a slide beside the portamento moved since its last step.
  if (!r.tick0 && slides_together(r)) ch.output_period = ch.period;
  // The slide goes on from where it was, unrounded (while the output it sounded is the rounded
  // one); only the output moves in semitones.
  if (ch.glissando && ch.output_period == semitone_period(ch, ch.glissando_period)) ch.output_period = ch.glissando_period;
  const bool by_porta = tracker_way(r.song, TRACKER_PORTA_TARGET_BY_PORTA);
  if (by_porta && r.tick0 && ch.row_note_period) ch.target_period = ch.row_note_period;
  // Without a target yet there is nowhere to slide.
  if (!r.tick0 && !(by_porta && ch.target_period == 0)) {
    const int16_t d = static_cast<int16_t>(ch.output_period - ch.target_period);
    const uint16_t distance = static_cast<uint16_t>(d < 0 ? -d : d);
    if (d == 0 || distance < ch.porta_speed) {
      ch.output_period = ch.target_period;
    } else if (d > 0) {
      ch.output_period = static_cast<uint16_t>(ch.output_period - ch.porta_speed);
    } else {
      ch.output_period = static_cast<uint16_t>(ch.output_period + ch.porta_speed);
    }
  }
  ch.period = ch.output_period;
  if (ch.glissando) {
    ch.glissando_period = ch.period;
    ch.output_period = semitone_period(ch, ch.period);
  }
}

// Under TRACKER_PORTA_STARTS_ENDED_NOTE a row's note beside a tone portamento starts as any note
// where the channel's note has ended; the portamento then has nothing left to slide.
bool starts_stopped_note(const EffectRun& r) {
  return tracker_way(r.song, TRACKER_PORTA_STARTS_ENDED_NOTE) && r.ch.kick && voices_note_ended(r.ch);
}

// A waveform's value and its side: positive raises the period (lowers the pitch) or the volume.
struct SignedWave {
  uint8_t value;
  bool positive;
};

bool random_waveform(const EffectRun& r, uint8_t shape) {
  return shape == WAVE_RANDOM && tracker_way(r.song, TRACKER_RANDOM_WAVEFORM);
}

// The random waveform's value for this tick, -255..255 as the sine's.
SignedWave random_wave() {
  const int32_t v = player_next_random();
  return {static_cast<uint8_t>(v & WAVE_FULL), (v & (WAVE_FULL + 1)) != 0};
}

// Impulse Tracker's vibrato ramp and square at position, as its old effects play them
// (TRACKER_VIBRATO_RISES_FIRST mirrors them). The ramp falls from 255 to -249 in 64 steps of the cycle.
SignedWave impulse_tracker_wave(uint8_t shape, int8_t position) {
  const int step = static_cast<uint8_t>(position) >> 2;  // 0..63 through the cycle
  if (shape == WAVE_SQUARE) return {step < 32 ? WAVE_FULL : uint8_t{0}, true};
  const int ramp = WAVE_FULL - 8 * step;
  return {static_cast<uint8_t>(ramp < 0 ? -ramp : ramp), ramp >= 0};
}

// Under TRACKER_PORTA_SWITCHES_SAMPLE the row's note held back by a tone portamento still starts
// the sample its instrument number brought, where that is not the one sounding.
void switch_sample_under_porta(const EffectRun& r) {
  ChannelState& ch = r.ch;
  if (tracker_way(r.song, TRACKER_PORTA_SWITCHES_SAMPLE) && ch.kick && ch.sounding.sample && ch.sample != ch.sounding.sample) {
    ch.kick_sample_only = true;
  } else {
    ch.kick = 0;
  }
}

// scale: 4 for the vibrato, 1 for the fine vibrato.
void vibrato_step(EffectRun& r, uint16_t scale = 4) {
  ChannelState& ch = r.ch;
  const uint8_t shape = ch.wave_control & WAVE_VIBRATO_SHAPE;
  const uint32_t flags = r.song.player_module ? r.song.player_module->tracker_flags : 0;
  const bool advances_first = flags & TRACKER_VIBRATO_ADVANCES_FIRST;
  if (advances_first) ch.vibrato_position = static_cast<int8_t>(ch.vibrato_position + ch.vibrato_speed);
  SignedWave w{wave_value(shape, ch.vibrato_position, ch.vibrato_position), ch.vibrato_position >= 0};
  const bool it_waves = flags & (TRACKER_OLD_EFFECTS_VIBRATO_WAVES | TRACKER_VIBRATO_RISES_FIRST);
  if (it_waves && (shape == WAVE_RAMP || shape == WAVE_SQUARE)) w = impulse_tracker_wave(shape, ch.vibrato_position);
  if (flags & TRACKER_VIBRATO_RISES_FIRST) w.positive = !w.positive;
  if (random_waveform(r, shape)) w = random_wave();
  const uint16_t delta = static_cast<uint16_t>(((w.value * ch.vibrato_depth) >> 7) * scale);
  ch.output_period = static_cast<uint16_t>(w.positive ? ch.period + delta : ch.period - delta);
  if (!advances_first && !r.tick0) ch.vibrato_position = static_cast<int8_t>(ch.vibrato_position + ch.vibrato_speed);
}

void tremolo_step(EffectRun& r) {
  ChannelState& ch = r.ch;
  const uint8_t shape = (ch.wave_control >> WAVE_TREMOLO_SHIFT) & WAVE_VIBRATO_SHAPE;
  const bool by_vibrato =
      r.song.player_module && (r.song.player_module->module_flags & MODULE_TREMOLO_RAMP_BY_VIBRATO);
  const int8_t ramp_position = by_vibrato ? ch.vibrato_position : ch.tremolo_position;
  SignedWave w{wave_value(shape, ch.tremolo_position, ramp_position), ch.tremolo_position >= 0};
  if (random_waveform(r, shape)) w = random_wave();
  const int delta = (w.value * ch.tremolo_depth) >> 6;
  if (w.positive) {
    ch.output_volume = static_cast<int8_t>(ch.volume + delta > VOLUME_MAX ? VOLUME_MAX : ch.volume + delta);
  } else {
    ch.output_volume = static_cast<int8_t>(ch.volume - delta < 0 ? 0 : ch.volume - delta);
  }
  if (!r.tick0) ch.tremolo_position = static_cast<int8_t>(ch.tremolo_position + ch.tremolo_speed);
}

// One of ProTracker's moves of the channel's start by the offset; past the sample's end it
// leaves nothing to play.
void protracker_move_start(ChannelState& ch) {
  const uint32_t length = ch.sample ? ch.sample->length : 0;
  ch.protracker_start =
      ch.offset_memory < length - (ch.protracker_start < length ? ch.protracker_start : length)
          ? ch.protracker_start + ch.offset_memory
          : length;
}

// ProTracker adds the offset before it starts the note and once more afterwards; without a
// note only once. Every later note starts where the start stands.
void protracker_offset(ChannelState& ch, uint8_t p) {
  if (p) ch.offset_memory = static_cast<uint16_t>(256 * p);
  protracker_move_start(ch);
  if (!ch.kick) return;
  ch.start_position = ch.protracker_start;
  protracker_move_start(ch);
}

// A pan ends surround: where the trackers have it, surround is one more pan value.
// A panning command ends surround and overrides the note's pitch-pan separation.
void set_panning(ChannelState& ch, uint8_t panning) {
  ch.panning = panning;
  ch.surround = 0;
  ch.note_pan_offset = 0;
  ch.row_pan_command = true;
}

void plain_volume_slide(EffectRun& r, uint8_t p) {
  // Both nibbles count, so 0x52 adds 3 on each later tick. There is no memory here: parameter 0
  // changes nothing.
  if (!r.tick0) r.ch.volume = clamp_volume(r.ch.volume + high(p) - low(p));
}

void fine_volume_slide_step(EffectRun& r, uint8_t p) {
  ChannelState& ch = r.ch;
  if (p) ch.volume_slide_memory = p;
  const uint8_t a = high(ch.volume_slide_memory);
  const uint8_t b = low(ch.volume_slide_memory);
  int v = ch.volume;
  // The order of the tests decides the ambiguous parameters. 0x0F lowers by 15 and 0xF0 raises by
  // 15 on every tick, tick 0 included, because a zero nibble is tested first. 0xF3 lowers by 3 and
  // 0x3F raises by 3 on tick 0 only, and 0xFF counts as a fine slide down. Other pairs, such as
  // 0x23, leave the volume alone.
  if (a == 0) {
    v -= b;
  } else if (b == 0) {
    v += a;
  } else if (a == FINE_SLIDE_MARK) {
    if (r.tick0) v -= b;
  } else if (b == FINE_SLIDE_MARK) {
    if (r.tick0) v += a;
  }
  ch.volume = clamp_volume(v);
}

// FastTracker 2's slide up holds the period at most here (TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1).
constexpr int FT2_HIGHEST_SLID_PERIOD = 31999;

// The period slid up (lowered) by change; elsewhere than FastTracker 2 it wraps as a 16-bit value.
void slide_period_up(EffectRun& r, uint16_t change) {
  ChannelState& ch = r.ch;
  if (!tracker_way(r.song, TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1)) {
    ch.period = static_cast<uint16_t>(ch.period - change);
    return;
  }
  const int v = ch.period - change;
  ch.period = static_cast<uint16_t>(v < FT2_LOWEST_PERIOD ? FT2_LOWEST_PERIOD
                                    : v > FT2_HIGHEST_SLID_PERIOD ? FT2_HIGHEST_SLID_PERIOD : v);
}

// The period change of the fine portamento forms; 0 when it does not act on this tick.
uint16_t fine_portamento_change(EffectRun& r, uint8_t p) {
  ChannelState& ch = r.ch;
  // The plain portamentos use the same field but store four times their parameter. A zero
  // parameter here takes up whatever was written last, cut to its low 8 bits.
  if (p) ch.slide_memory = p;
  const uint8_t m = static_cast<uint8_t>(ch.slide_memory);
  const uint8_t a = high(m);
  const uint8_t b = low(m);
  // 0xF3 gives 12 once on tick 0, 0xE3 gives 3 once, and 0x23 gives 4 * 35 = 140 on each later
  // tick.
  if (a == FINE_SLIDE_MARK) return r.tick0 ? static_cast<uint16_t>(4 * b) : 0;
  if (a == EXTRA_FINE_SLIDE_MARK) return r.tick0 ? b : 0;
  return r.tick0 ? 0 : static_cast<uint16_t>(4 * m);
}

// FastTracker 2's tremor (MODULE_TREMOR_PHASES): the count runs down on the later ticks, and at
// its end the other phase begins with its length read from the parameter of that moment, so a
// new parameter takes effect at the next switch. An off phase's silence outlasts the effect until
// a volume command or an instrument ends it; an instrument also clears the count, so the next
// tick begins an on phase.
void tremor_phases_step(EffectRun& r, uint8_t p) {
  ChannelState& ch = r.ch;
  if (!r.tick0) {
    if (!(ch.tremor_count & TREMOR_RUNNING) || (ch.tremor_count & TREMOR_COUNT) == 0) {
      const bool on = !(ch.tremor_count & TREMOR_ON);
      ch.tremor_count = static_cast<uint8_t>(TREMOR_RUNNING | (on ? TREMOR_ON | high(p) : low(p)));
    } else {
      --ch.tremor_count;
    }
  }
  const bool silent = (ch.tremor_count & TREMOR_RUNNING) && !(ch.tremor_count & TREMOR_ON);
  ch.tremor_count =
      static_cast<uint8_t>(silent ? ch.tremor_count | TREMOR_SILENCE : ch.tremor_count & ~TREMOR_SILENCE);
  ch.output_volume = silent ? 0 : ch.volume;
}

void tremor_step(EffectRun& r, uint8_t p) {
  ChannelState& ch = r.ch;
  if (r.song.player_module && (r.song.player_module->module_flags & MODULE_TREMOR_PHASES)) {
    tremor_phases_step(r, p);
    return;
  }
  const uint8_t on = static_cast<uint8_t>(high(p) + 1);
  const uint8_t off = static_cast<uint8_t>(low(p) + 1);
  ch.tremor_count = static_cast<uint8_t>(ch.tremor_count % (on + off));
  ch.output_volume = ch.tremor_count < on ? ch.volume : 0;
  ch.tremor_count = static_cast<uint8_t>(ch.tremor_count + 1);
}

// Results may leave 0..64 and rely on the caller's clamp: code 14 turns 64 into 96. Divisions
// truncate, so code 6 turns 64 into 42.
int retriggered_volume(uint8_t code, int v) {
  switch (code) {
    case 1: return v - 1;
    case 2: return v - 2;
    case 3: return v - 4;
    case 4: return v - 8;
    case 5: return v - 16;
    case 6: return 2 * v / 3;
    case 7: return v / 2;
    case 9: return v + 1;
    case 10: return v + 2;
    case 11: return v + 4;
    case 12: return v + 8;
    case 13: return v + 16;
    case 14: return 3 * v / 2;
    case 15: return 2 * v;
    default: return v;  // 0 and 8
  }
}

void retrigger_step(EffectRun& r, uint8_t p) {
  ChannelState& ch = r.ch;
  const uint8_t x = high(p);
  const uint8_t y = low(p);
  if (y) {
    ch.retrigger_volume_code = x;
    ch.retrigger_interval = y;
  }
  if (x) ch.retrigger_volume_code = x;
  if (ch.retrigger_interval == 0) return;
  if (tracker_way(r.song, TRACKER_RETRIGGER_COUNTS_UP)) {
    if (r.tick0 && r.volume_command) return;
    ch.retrigger_count = static_cast<uint8_t>(ch.retrigger_count + 1);
    if (ch.retrigger_count < ch.retrigger_interval) return;
    ch.retrigger_count = 0;
    ch.kick = 1;
    ch.volume = clamp_volume(retriggered_volume(ch.retrigger_volume_code, ch.volume));
    return;
  }
  if (ch.retrigger_count) {
    --ch.retrigger_count;
    return;
  }
  if (tracker_way(r.song, TRACKER_RETRIGGER_SAMPLE_ONLY) && !ch.kick) {
    // A note starting on this tick starts whole; an ended one is not brought back.
    if (voices_note_ended(ch)) return;
    ch.kick_sample_only = true;
  }
  ch.kick = 1;
  ch.retrigger_count = ch.retrigger_interval;
  if (!r.tick0) ch.volume = clamp_volume(retriggered_volume(ch.retrigger_volume_code, ch.volume));
  --ch.retrigger_count;
}

// The global and channel volume slides: x0 up and 0y down on later ticks, xF up x and Fy down y
// on tick 0; 0 takes the channel's memory of the same slide.
int wide_slide(EffectRun& r, uint8_t& memory, uint8_t p, int volume) {
  if (p) memory = p;
  const uint8_t x = high(memory);
  const uint8_t y = low(memory);
  if (x == FINE_SLIDE_MARK && y) return r.tick0 ? volume - y : volume;
  if (y == FINE_SLIDE_MARK && x) return r.tick0 ? volume + x : volume;
  if (r.tick0) return volume;
  return x ? volume + x : volume - y;
}

void panbrello_step(EffectRun& r, uint8_t p) {
  ChannelState& ch = r.ch;
  if (high(p)) ch.panbrello_speed = high(p);
  if (low(p)) ch.panbrello_depth = low(p);
  int wave = SINE_256[ch.panbrello_position];
  if (random_waveform(r, ch.panbrello_wave)) {
    // Each value holds for as many ticks as the speed.
    if (ch.panbrello_hold == 0) {
      ch.panbrello_random = static_cast<int8_t>((player_next_random() & 127) - 64);
      ch.panbrello_hold = ch.panbrello_speed;
    }
    if (ch.panbrello_hold) --ch.panbrello_hold;
    wave = ch.panbrello_random;
  }
  ch.panning_offset = static_cast<int16_t>((wave * ch.panbrello_depth + 2) >> 3);
  ch.panbrello_position = static_cast<uint8_t>(ch.panbrello_position + ch.panbrello_speed);
}

void wide_effect(EffectRun& r, uint8_t effect, uint8_t p) {
  SongState& s = r.song;
  ChannelState& ch = r.ch;
  switch (effect) {
    case EFFECT_GLOBAL_VOLUME:
      if (r.tick0) s.global_volume = static_cast<uint8_t>(p > GLOBAL_VOLUME_FULL ? GLOBAL_VOLUME_FULL : p);
      break;
    case EFFECT_GLOBAL_VOLUME_SLIDE:
      s.global_volume = static_cast<uint8_t>(clamp_volume(wide_slide(r, ch.global_slide_memory, p, s.global_volume)));
      break;
    case EFFECT_CHANNEL_VOLUME:
      if (r.tick0) ch.channel_volume = static_cast<uint8_t>(p > CHANNEL_VOLUME_FULL ? CHANNEL_VOLUME_FULL : p);
      break;
    case EFFECT_CHANNEL_VOLUME_SLIDE:
      ch.channel_volume =
          static_cast<uint8_t>(clamp_volume(wide_slide(r, ch.channel_slide_memory, p, ch.channel_volume)));
      break;
    case EFFECT_FINE_VIBRATO:
      if (low(p)) ch.vibrato_depth = low(p);
      if (high(p)) ch.vibrato_speed = static_cast<uint8_t>(4 * high(p));
      vibrato_step(r, 1);
      ch.period_from_effect = 1;
      break;
    case EFFECT_KEY_OFF_AT:
      if (s.row_tick == p) voices_key_off(ch);
      break;
    case EFFECT_FINE_PATTERN_DELAY:
      if (r.tick0) s.row_extra_ticks = static_cast<uint16_t>(s.row_extra_ticks + p);
      break;
    case EFFECT_SET_FINETUNE:
      if (r.tick0) {
        ch.base_rate = p;
        ch.period = ch.target_period = note_period(static_cast<uint8_t>(ch.note + ch.transpose), ch.base_rate);
      }
      break;
    case EFFECT_SET_ENVELOPE_POSITION:
      if (r.tick0) ch.envelope_jump = static_cast<uint16_t>(p + 1);
      break;
    case EFFECT_GLISSANDO:
      if (r.tick0) ch.glissando = p;
      break;
    case EFFECT_PANBRELLO: panbrello_step(r, p); break;
    case EFFECT_PANBRELLO_WAVE:
      if (r.tick0) ch.panbrello_wave = p;
      break;
    case EFFECT_NOTE_ACTION:
      if (r.tick0) voices_note_command(static_cast<uint8_t>(s.current_channel), ch, p);
      break;
    case EFFECT_NOTE_FADE:
      if (r.tick0) ch.fading = 1;
      break;
    case EFFECT_ROW_FINE_VOLUME_SLIDE:
      if (r.tick0 && s.pattern_delay == 0) ch.volume = clamp_volume(ch.volume + high(p) - low(p));
      break;
    case EFFECT_SURROUND:
      // The trackers centre the pan as surround begins, so its end leaves the channel centred.
      if (r.tick0 && player_settings().panning_effects) {
        if (p) ch.panning = PANNING_CENTRE;
        ch.surround = p ? 1 : 0;
      }
      break;
    case EFFECT_HIGH_OFFSET:
      if (r.tick0) ch.high_offset = p;
      break;
    case EFFECT_TEMPO_SLIDE: {
      if (r.tick0) break;
      const int slowest = s.player_module->slowest_slide_tempo < TEMPO_LOWEST ? TEMPO_LOWEST
                                                                              : s.player_module->slowest_slide_tempo;
      const int tempo = player_settings().tempo + (high(p) == TEMPO_SLIDE_UP ? low(p) : -low(p));
      player_settings().tempo = static_cast<uint8_t>(tempo < slowest ? slowest : (tempo > TEMPO_HIGHEST ? TEMPO_HIGHEST : tempo));
      break;
    }
    default: break;
  }
}

// The note delay and the plain retrigger restart the envelopes with the sample, where an
// instrument number restarts them (TRACKER_INSTRUMENT_RESTARTS_ENVELOPES); elsewhere every start does.
void restart_envelopes_with_start(EffectRun& r) {
  if (tracker_way(r.song, TRACKER_INSTRUMENT_RESTARTS_ENVELOPES)) {
    r.ch.envelope_restart = ENVELOPE_RESTART_WITH_START;
  }
}

// A key-off at its note delay's tick (TRACKER_DELAYED_KEY_OFF): the key goes up and down again.
void delayed_key_off(ChannelState& ch) {
  ch.key_off_delayed = false;
  if (!ch.instrument || !(ch.instrument->volume_env.flags & ENV_ON)) ch.volume = 0;
  ch.envelope_restart = ENVELOPE_RESTART_NOW;
  if (ch.recall_delayed) channel_recall_delayed(ch);
}

// TRACKER_CUT_STOPS_NOTE's cut stops the sample and leaves the volume; a cut on the row's first
// tick is the pattern's own, which takes the note away from a later lone instrument number.
// Elsewhere a cut silences the volume.
void cut_note(EffectRun& r, uint8_t tick) {
  if (!tracker_way(r.song, TRACKER_CUT_STOPS_NOTE)) {
    r.ch.volume = 0;
    return;
  }
  r.ch.voice_stopped = true;
  if (tick == 0) r.ch.note_to_restart = false;
}

void extended_command(EffectRun& r, uint8_t p) {
  SongState& s = r.song;
  ChannelState& ch = r.ch;
  const uint8_t y = low(p);
  switch (high(p)) {
    case EXT_FINE_PORTA_UP:
      if (r.tick0) slide_period_up(r, static_cast<uint16_t>(4 * y));
      break;
    case EXT_FINE_PORTA_DOWN:
      if (r.tick0) ch.period = static_cast<uint16_t>(ch.period + 4 * y);
      break;
    case EXT_VIBRATO_WAVE: ch.wave_control = static_cast<uint8_t>((ch.wave_control & WAVE_TREMOLO_CONTROL) | y); break;
    case EXT_PATTERN_LOOP: {
      if (!r.tick0) break;
      // The channel's own loop where the song's tracker kept one per channel, else the song's.
      const bool own = s.player_module && (s.player_module->module_flags & MODULE_CHANNEL_LOOPS);
      uint16_t& loop_row = own ? ch.loop_row : s.loop_row;
      uint16_t& loop_count = own ? ch.loop_count : s.loop_count;
      if (y == 0) {
        loop_row = static_cast<uint16_t>(s.row - 1);
      } else {
        if (loop_count > 0) {
          --loop_count;
        } else {
          loop_count = y;
        }
        if (loop_count) s.row = loop_row;
      }
      break;
    }
    case EXT_TREMOLO_WAVE:
      ch.wave_control = static_cast<uint8_t>((ch.wave_control & WAVE_VIBRATO_CONTROL) | (y << WAVE_TREMOLO_SHIFT));
      break;
    case EXT_COARSE_PANNING:
      if (player_settings().panning_effects) set_panning(ch, static_cast<uint8_t>(16 * y));
      break;
    case EXT_RETRIGGER:
      if (y) {
        if (ch.retrigger_count == 0) {
          ch.kick = 1;
          restart_envelopes_with_start(r);
          ch.retrigger_count = y;
        }
        --ch.retrigger_count;
      }
      break;
    case EXT_FINE_VOLUME_UP:
      if (r.tick0) ch.volume = clamp_volume(ch.volume + y);
      break;
    case EXT_FINE_VOLUME_DOWN:
      if (r.tick0) ch.volume = clamp_volume(ch.volume - y);
      break;
    case EXT_NOTE_CUT:
      if (s.row_tick >= y) cut_note(r, y);
      break;
    case EXT_NOTE_DELAY: {
      // A delay of 0 restarts the note on the row's first tick alone, not on a repeat's.
      const bool due = y == 0 ? r.tick0 : s.row_tick == y;
      if (ch.key_off_delayed) {
        if (due) delayed_key_off(ch);
        break;
      }
      ch.kick = due ? 1 : 0;
      // A delayed start restarts the envelopes with the sample, with an instrument or without.
      if (due || ch.envelope_restart == ENVELOPE_RESTART_NOW) restart_envelopes_with_start(r);
      if (r.tick0 && y >= s.speed + s.row_extra_ticks && s.player_module && s.player_module->late_delays_carry) {
        // Past the row's end: the old note plays on at its pitch, the new one waits for the next row.
        ch.carried_period = ch.period;
        ch.period = ch.target_period = ch.period_before_note;
      }
      break;
    }
    case EXT_PATTERN_DELAY:
      if (r.tick0 && s.pattern_delay == 0) s.pattern_delay_request = static_cast<uint8_t>(y + 1);
      break;
    default: break;
  }
}

// The effects that write the channel's volume.
bool volume_command(uint8_t effect, uint8_t p) {
  switch (effect) {
    case EFFECT_SET_VOLUME:
    case EFFECT_VOLUME_SLIDE:
    case EFFECT_TONE_PORTA_VOLUME_SLIDE:
    case EFFECT_VIBRATO_VOLUME_SLIDE:
    case EFFECT_FINE_VOLUME_SLIDE:
    case EFFECT_COARSE_VOLUME_SLIDE:
    case EFFECT_ROW_FINE_VOLUME_SLIDE: return true;
    case EFFECT_EXTENDED: return high(p) == EXT_FINE_VOLUME_UP || high(p) == EXT_FINE_VOLUME_DOWN;
    default: return false;
  }
}

void run_effect(EffectRun& r, uint8_t opcode, uint8_t p) {
  SongState& s = r.song;
  ChannelState& ch = r.ch;
  const uint8_t x = high(p);
  const uint8_t y = low(p);
  if (volume_command(opcode_effect(opcode), p)) r.volume_command = true;
  switch (opcode_effect(opcode)) {
    case EFFECT_ARPEGGIO:
      if (p && tracker_way(s, TRACKER_ARPEGGIO_FROM_PITCH)) {
        pitch_arpeggio_step(r, x, y);
        ch.period_from_effect = 1;
      } else if (p) {
        const uint16_t phase = s.row_tick % 3;
        const uint8_t n = static_cast<uint8_t>(ch.note + (phase == 1 ? x : (phase == 2 ? y : 0)));
        ch.output_period = note_period(static_cast<uint8_t>(n + ch.transpose), ch.base_rate);
        ch.period_from_effect = 1;
      }
      break;
    // Slides of the later ticks (these two, the coarse volume slide and the panning slide) do
    // nothing on tick 0, not even take their parameter into memory.
    case EFFECT_PORTA_UP:
      if (r.tick0) break;
      if (p) ch.slide_memory = static_cast<uint16_t>(4 * p);
      slide_period_up(r, ch.slide_memory);
      break;
    case EFFECT_PORTA_DOWN:
      if (r.tick0) break;
      if (p) ch.slide_memory = static_cast<uint16_t>(4 * p);
      ch.period = static_cast<uint16_t>(ch.period + ch.slide_memory);
      break;
    case EFFECT_TONE_PORTA:
      if (p) ch.porta_speed = static_cast<uint16_t>(4 * p);
      if (starts_stopped_note(r)) break;
      switch_sample_under_porta(r);
      tone_portamento_step(r);
      ch.period_from_effect = 1;
      break;
    case EFFECT_VIBRATO:
      if (y) ch.vibrato_depth = y;
      if (x) ch.vibrato_speed = static_cast<uint8_t>(4 * x);
      vibrato_step(r);
      ch.period_from_effect = 1;
      break;
    case EFFECT_TONE_PORTA_VOLUME_SLIDE:
      plain_volume_slide(r, p);
      if (starts_stopped_note(r)) break;
      switch_sample_under_porta(r);
      tone_portamento_step(r);
      ch.period_from_effect = 1;
      break;
    case EFFECT_VIBRATO_VOLUME_SLIDE:
      vibrato_step(r);
      plain_volume_slide(r, p);
      ch.period_from_effect = 1;
      break;
    case EFFECT_TREMOLO:
      if (y) ch.tremolo_depth = y;
      if (x) ch.tremolo_speed = static_cast<uint8_t>(4 * x);
      tremolo_step(r);
      ch.volume_from_effect = 1;
      break;
    case EFFECT_SET_PANNING:
      if (player_settings().panning_effects) set_panning(ch, p);
      break;
    case EFFECT_SAMPLE_OFFSET:
      if (s.player_module && (s.player_module->module_flags & MODULE_PROTRACKER_OFFSETS)) {
        if (r.tick0) protracker_offset(ch, p);
        break;
      }
      if (p) ch.offset_memory = static_cast<uint16_t>(256 * p);
      ch.start_position = (static_cast<uint32_t>(ch.high_offset) << 16) + ch.offset_memory;
      // The row's note held back by a tone portamento restarts at the offset, at the sliding pitch.
      if (r.tick0 && ch.row_has_note && s.player_module &&
          (s.player_module->tracker_flags & TRACKER_OFFSET_BESIDE_PORTA_RESTARTS)) {
        ch.kick = 1;
      }
      if (ch.sample) {
        const Sample& s = *ch.sample;
        const uint32_t song_length = s.uncut_length ? s.uncut_length : s.length << s.rate_shift;
        if (ch.start_position > song_length) ch.start_position = song_length;
      }
      break;
    case EFFECT_VOLUME_SLIDE: plain_volume_slide(r, p); break;
    case EFFECT_POSITION_JUMP:
      if (s.pattern_delay == 0) {
        s.break_row = 0;
        s.song_position = static_cast<int16_t>(p - 1);
        s.position_step = POSITION_FORWARD;
      }
      break;
    case EFFECT_SET_VOLUME:
      // A dropped row's volume (TRACKER_LATE_DELAY_DROPS_NOTE) goes with its note.
      if (r.tick0 && !ch.row_dropped) ch.volume = static_cast<int8_t>(p > VOLUME_MAX ? VOLUME_MAX : p);
      break;
    case EFFECT_PATTERN_BREAK:
      if (s.pattern_delay == 0) {
        const uint16_t target = static_cast<uint16_t>(10 * x + y);
        s.break_row = target > BREAK_ROW_MAX ? BREAK_ROW_MAX : target;
        s.position_step = POSITION_FORWARD;
      }
      break;
    case EFFECT_EXTENDED: extended_command(r, p); break;
    case EFFECT_SET_SPEED_OR_TEMPO:
      if (r.tick0 && s.pattern_delay == 0) {
        if (player_settings().speed_sets_tempo && p >= SPEED_TEMPO_SPLIT) {
          player_settings().tempo = p;
        } else if (p) {
          s.speed = p;
        }
      }
      break;
    case EFFECT_SET_SPEED:
      if (r.tick0 && s.pattern_delay == 0 && p) s.speed = p;
      break;
    case EFFECT_FINE_VOLUME_SLIDE: fine_volume_slide_step(r, p); break;
    case EFFECT_FINE_PORTA_DOWN:
    case EFFECT_FINE_PORTA_UP: {
      const uint16_t change = fine_portamento_change(r, p);
      if (opcode_effect(opcode) == EFFECT_FINE_PORTA_DOWN) {
        ch.period = static_cast<uint16_t>(ch.period + change);
      } else {
        slide_period_up(r, change);
      }
      if (r.tone_porta_ran && slides_together(r)) ch.output_period = ch.period;
      break;
    }
    case EFFECT_TREMOR:
      tremor_step(r, p);
      ch.volume_from_effect = 1;
      break;
    case EFFECT_RETRIGGER: retrigger_step(r, p); break;
    case EFFECT_SET_TEMPO:
      if (r.tick0 && s.pattern_delay == 0 && p) player_settings().tempo = p;
      break;
    case EFFECT_COARSE_VOLUME_SLIDE: {
      if (r.tick0) break;
      if (p) ch.volume_slide_memory = p;
      const uint8_t m = ch.volume_slide_memory;
      ch.volume = clamp_volume(high(m) == 0 ? ch.volume - low(m) : ch.volume + high(m));
      break;
    }
    case EFFECT_PANNING_SLIDE: {
      if (r.tick0) break;
      if (p) ch.pan_slide_memory = p;
      const uint8_t a = high(ch.pan_slide_memory);
      const uint8_t b = a ? 0 : low(ch.pan_slide_memory);
      const int16_t v = static_cast<int16_t>(ch.panning + a - b);
      ch.panning = static_cast<uint8_t>(v < 0 ? 0 : (v > PANNING_MAX ? PANNING_MAX : v));
      break;
    }
    default: wide_effect(r, opcode_effect(opcode), p); break;
  }
}

// The song's period range holds the lasting period after slides (and the note it plays).
void keep_period_in_range(ChannelState& ch, const Module& m) {
  if (ch.period < m.lowest_period) ch.period = m.lowest_period;
  if (ch.period > m.highest_period) ch.period = m.highest_period;
}

// A row's first tick; with TRACKER_DELAY_REPEATS_LATER_TICKS the repeats of a delayed row have none.
bool row_first_tick(const SongState& s) {
  if (s.row_tick != 0) return false;
  const bool repeats_later = tracker_way(s, TRACKER_DELAY_REPEATS_LATER_TICKS);
  return !(repeats_later && s.pattern_delay != 0);
}

}  // namespace

void channel_run_effects() {
  SongState& s = player_song();
  ChannelState& ch = current_channel();
  ch.panning_offset = 0;
  if (!ch.row_entry) return;
  row_open(ch.row_entry);
  ch.period_from_effect = 0;
  ch.volume_from_effect = 0;
  EffectRun run{s, ch, row_first_tick(s)};
  const bool wide = s.player_module && (s.player_module->module_flags & MODULE_WIDE_EFFECTS);
  const uint8_t last_effect = wide ? OPCODE_LAST_WIDE_EFFECT : OPCODE_LAST_EFFECT;
  for (uint8_t opcode = row_read_byte(); opcode != 0; opcode = row_read_byte()) {
    if (opcode < OPCODE_FIRST_EFFECT || opcode > last_effect) {
      row_skip_args(opcode);
      continue;
    }
    run_effect(run, opcode, row_read_byte());
  }
  if (wide && s.player_module->highest_period) keep_period_in_range(ch, *s.player_module);
  if (!ch.period_from_effect) ch.output_period = ch.period;
  if (run.volume_command && !ch.volume_from_effect) {
    ch.tremor_count = static_cast<uint8_t>(ch.tremor_count & ~TREMOR_SILENCE);
  }
  if (!ch.volume_from_effect) ch.output_volume = (ch.tremor_count & TREMOR_SILENCE) ? 0 : ch.volume;
}
