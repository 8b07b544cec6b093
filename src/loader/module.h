// The in-memory song: module, instruments, samples, envelopes, pattern tables and tracks.
// Owns: the record layouts and module_free. Loaders build modules; the player only reads them.
// Called by: loaders, the load pipeline, the player, the main sequence.
#pragma once

#include <cstdint>

// module_flags: the period model, and the effect vocabulary.
inline constexpr uint8_t MODULE_FINETUNE_PERIODS = 1 << 0;
inline constexpr uint8_t MODULE_LINEAR_PERIODS = 1 << 1;
// Opcodes past 27 are the wide effects (track.h). Set by the loaders of the trackers' formats; a
// UNI file never has it (its loader clears the bit), so its opcodes keep their meaning.
inline constexpr uint8_t MODULE_WIDE_EFFECTS = 1 << 2;
// Every channel keeps a pattern loop of its own, as ProTracker and FastTracker 2 do; without it
// all channels share one (Scream Tracker 3, and every UNI file: its loader clears the bit).
inline constexpr uint8_t MODULE_CHANNEL_LOOPS = 1 << 3;
// FastTracker 2's tremor: each phase counts down from the parameter it reads when it begins and
// the count rests on a row's first tick, which keeps the phase it had. Without it the count
// runs on every tick through on + off (every UNI file: its loader clears the bit).
inline constexpr uint8_t MODULE_TREMOR_PHASES = 1 << 4;
// FastTracker 2's tremolo ramp turns by the vibrato's phase, not its own: which half of its cycle
// the vibrato is in picks whether the ramp runs up or down (a UNI file: its loader clears it).
inline constexpr uint8_t MODULE_TREMOLO_RAMP_BY_VIBRATO = 1 << 5;
// FastTracker 2's pattern delay: only a row's very first tick is its first; the ticks of its
// repeats all run as later ticks (a UNI file: its loader clears it).
inline constexpr uint8_t MODULE_DELAY_REPEATS_LATER_TICKS = 1 << 6;
// FastTracker 2 stops a voice whose sample offset lies at or past the sample's end: the channel
// stays silent until its next note starts (a UNI file: its loader clears it). Without it the
// voice plays on.
inline constexpr uint8_t MODULE_OFFSET_PAST_END_STOPS = 1 << 7;
// FastTracker 2's note: a voice start (a note, a retrigger) restarts only the sample; the volume
// and panning envelopes, the fade-out and the key restart with an instrument number that is not
// beside a key-off, when the row's note starts (or at once without one). Without it every voice
// start restarts them all (a UNI file: its loader clears it).
inline constexpr uint16_t MODULE_INSTRUMENT_RESTARTS_ENVELOPES = 1 << 8;
// FastTracker 2's multi retrigger: its count goes up on every tick, the row's first included (but
// for one beside a volume command), and the note restarts when the count reaches the interval, so
// the first restart comes an interval after the note; each restart changes the volume. Without
// it the restarts begin with the row's first tick (a UNI file: its loader clears it).
inline constexpr uint16_t MODULE_RETRIGGER_COUNTS_UP = 1 << 9;
// FastTracker 2's delayed key-off: a key-off beside a note delay waits for the delay's tick, and
// there the key goes up and straight down again: the envelopes restart, the sample plays on, and
// an instrument without a volume envelope falls silent. Without it the key-off acts on the row's
// first tick and the delay restarts the sample (a UNI file: its loader clears it).
inline constexpr uint16_t MODULE_DELAYED_KEY_OFF = 1 << 10;
// FastTracker 2's arpeggio: its notes count from the sounding pitch rounded to the nearest note
// (a slide's pitch included), the first tick plays that pitch unrounded, the later ticks take
// their order from a count going down from the speed (past 16 ticks from the vibrato table that
// follows FT2's), and no note goes past note 96 a finetune step low. Without it the notes count
// from the row's note, in the order of the ticks (a UNI file: its loader clears it).
inline constexpr uint16_t MODULE_ARPEGGIO_FROM_PITCH = 1 << 11;
// FastTracker 2's instrument number without a note: the playing sample, its pitch and its
// instrument stay; only its own volume and panning come back. Without it the channel takes the
// new instrument's sample settings at once (a UNI file: its loader clears it).
inline constexpr uint16_t MODULE_LONE_INSTRUMENT_KEEPS_SAMPLE = 1 << 12;
// FastTracker 2 fades a released note out only where its instrument's volume envelope is on;
// without one the key-off silences the volume at once, and whatever sets it again sounds. Without
// the flag every released note fades (a UNI file: its loader clears it).
inline constexpr uint16_t MODULE_FADE_NEEDS_VOLUME_ENVELOPE = 1 << 13;
// FastTracker 2's tone portamento target: only a note beside a tone portamento sets it, and a
// portamento before any such note has none to slide to. Without it every note sets the target (a
// UNI file: its loader clears it).
inline constexpr uint16_t MODULE_PORTA_TARGET_BY_PORTA = 1 << 14;
// The flags only the trackers' formats set; a UNI file never keeps them.
inline constexpr uint16_t MODULE_WIDE_FLAGS = MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS | MODULE_TREMOR_PHASES |
                                              MODULE_TREMOLO_RAMP_BY_VIBRATO | MODULE_DELAY_REPEATS_LATER_TICKS |
                                              MODULE_OFFSET_PAST_END_STOPS | MODULE_INSTRUMENT_RESTARTS_ENVELOPES |
                                              MODULE_RETRIGGER_COUNTS_UP | MODULE_DELAYED_KEY_OFF |
                                              MODULE_ARPEGGIO_FROM_PITCH | MODULE_LONE_INSTRUMENT_KEEPS_SAMPLE |
                                              MODULE_FADE_NEEDS_VOLUME_ENVELOPE | MODULE_PORTA_TARGET_BY_PORTA;

// Envelope flags.
inline constexpr uint8_t ENV_ON = 1 << 0;
inline constexpr uint8_t ENV_SUSTAIN = 1 << 1;
inline constexpr uint8_t ENV_LOOP = 1 << 2;

inline constexpr uint8_t ENVELOPE_POINTS = 12;
inline constexpr uint8_t INSTRUMENT_NOTES = 96;
inline constexpr uint8_t MAX_CHANNELS = 32;
inline constexpr uint16_t MAX_ORDERS = 256;
inline constexpr uint16_t DEFAULT_PATTERN_ROWS = 64;
inline constexpr uint8_t SAMPLE_DEFAULT_PANNING = 128;
inline constexpr uint8_t GLOBAL_VOLUME_FULL = 64;

struct EnvelopePoint {
  uint16_t position;  // ticks from the start of the note, rising
  int16_t value;      // volume 0..256, panning 0..255 around 128
};

struct Envelope {
  uint8_t flags;
  uint8_t point_count;  // 2..12 when on
  uint8_t sustain_point;
  uint8_t loop_start_point;
  uint8_t loop_end_point;
  EnvelopePoint points[ENVELOPE_POINTS];
};

struct Sample {
  uint16_t base_rate;  // Amiga model: Hz of note 48; finetune models: finetune, 128 = none
  uint8_t transpose;   // semitones added modulo 256
  uint8_t volume;      // 0..64
  uint8_t panning;     // applies with SAMPLE_OWN_PANNING
  uint32_t length;     // samples; 0 = no data
  uint32_t loop_start;
  uint32_t loop_end;
  uint16_t flags;          // SAMPLE_* bits
  uint32_t seek_position;  // file offset of the data; 0 = follows the previous sample's data
  char* name;
  int16_t handle;  // driver handle; -1 = not loaded
};

// FastTracker 2's instrument vibrato, run on every tick of every note the instrument plays.
struct AutoVibrato {
  uint8_t type;   // 0 sine, 1 square, 2 ramp up, 3 ramp down
  uint8_t sweep;  // ticks until the full depth; 0 = full at once
  uint8_t depth;  // 0 = none; 1/64 of the period step of the effect vibrato's depth 1
  uint8_t rate;   // phase step per tick, 256 a cycle
};

struct Instrument {
  uint8_t sample_count;
  uint8_t note_sample[INSTRUMENT_NOTES];
  Envelope volume_env;
  Envelope panning_env;
  uint16_t fadeout;
  AutoVibrato auto_vibrato;  // read with MODULE_WIDE_EFFECTS; a UNI file has none
  char* name;
  Sample* samples;  // null when sample_count is 0
};

// An encoded track: a byte stream of row entries ended by 0.
using Track = uint8_t*;

struct Module {
  uint8_t channel_count;
  uint16_t order_count;
  uint16_t pattern_count;
  uint16_t track_count;
  uint16_t instrument_count;
  uint8_t initial_speed;
  uint8_t initial_tempo;
  uint8_t order_list[MAX_ORDERS];
  uint8_t channel_pan[MAX_CHANNELS];
  uint16_t module_flags;  // MODULE_* bits; a UNI file holds the low byte
  uint8_t initial_global_volume;  // 0..GLOBAL_VOLUME_FULL, read with MODULE_WIDE_EFFECTS (else full)
  // How far below full (64) each channel's volume starts, read with MODULE_WIDE_EFFECTS: zero, as
  // every format but IT leaves it, starts the channel at full.
  uint8_t channel_volume_below_full[MAX_CHANNELS];
  char* title;
  char* format_name;
  char* comment;
  Instrument* instruments;
  uint16_t* pattern_tracks;  // [pattern * channel_count + channel]
  uint16_t* pattern_rows;
  Track* tracks;
};

// A channel's panning before a loader sets one: left, right, right, left, repeating.
inline constexpr uint8_t default_channel_pan(uint8_t channel) { return ((channel + 1) & 2) ? 255 : 0; }

// Releases what the module owns (driver samples included), then the record; null is accepted.
void module_free(Module* module);
// Releases what the record owns, not the record.
void module_free_contents(Module* module);
// Releases what one instrument owns.
void instrument_free(Instrument* instrument);
