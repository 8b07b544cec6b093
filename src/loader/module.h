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
// Scream Tracker 3 plays every pass of a delayed row before a jump or break beside it moves on,
// to the row it names. Without it the move comes after the first pass, the other passes play at
// the new place and the row after the named one comes next, as ProTracker and every UNI file go.
inline constexpr uint8_t MODULE_DELAY_HOLDS_MOVES = 1 << 6;
// ProTracker's sample offsets: each channel keeps a start that an instrument number resets; an
// offset beside a note plays the note there and moves the start on twice, one without a note
// moves it once, and the notes after it start where it stands; an offset past the sample's end
// leaves nothing to play. Without it an offset starts only the note beside it.
inline constexpr uint8_t MODULE_PROTRACKER_OFFSETS = 1 << 7;
// The flags only the trackers' formats set; a UNI file never keeps them.
inline constexpr uint8_t MODULE_WIDE_FLAGS = MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS | MODULE_TREMOR_PHASES |
                                             MODULE_TREMOLO_RAMP_BY_VIBRATO | MODULE_DELAY_HOLDS_MOVES |
                                             MODULE_PROTRACKER_OFFSETS;

// tracker_flags: more behaviours only the trackers' formats set (the module_flags byte is full; a
// UNI file has none).
// A released note fades only where its volume envelope would not end it (none, or one that loops),
// and a volume envelope that comes to its end starts the fade, key down or not (one that ends at
// 0 ends the note at once); without it every released note fades.
inline constexpr uint32_t TRACKER_SELECTIVE_FADE = 1 << 0;
// FastTracker 2's pattern delay: only a row's very first tick is its first; the ticks of its
// repeats all run as later ticks.
inline constexpr uint32_t TRACKER_DELAY_REPEATS_LATER_TICKS = 1 << 1;
// FastTracker 2 stops a voice whose sample offset lies at or past the sample's end: the channel
// stays silent until its next note starts. Without it the voice plays on.
inline constexpr uint32_t TRACKER_OFFSET_PAST_END_STOPS = 1 << 2;
// FastTracker 2's note: a voice start (a note, a retrigger) restarts only the sample; the volume
// and panning envelopes, the fade-out and the key restart with an instrument number that is not
// beside a key-off, when the row's note starts (or at once without one). Without it every voice
// start restarts them all.
inline constexpr uint32_t TRACKER_INSTRUMENT_RESTARTS_ENVELOPES = 1 << 3;
// FastTracker 2's multi retrigger: its count goes up on every tick, the row's first included (but
// for one beside a volume command), and the note restarts when the count reaches the interval, so
// the first restart comes an interval after the note; each restart changes the volume. Without
// it the restarts begin with the row's first tick.
inline constexpr uint32_t TRACKER_RETRIGGER_COUNTS_UP = 1 << 4;
// FastTracker 2's delayed key-off: a key-off beside a note delay waits for the delay's tick, and
// there the key goes up and straight down again: the envelopes restart, the sample plays on, and
// an instrument without a volume envelope falls silent. Without it the key-off acts on the row's
// first tick and the delay restarts the sample.
inline constexpr uint32_t TRACKER_DELAYED_KEY_OFF = 1 << 5;
// FastTracker 2's arpeggio: its notes count from the sounding pitch rounded to the nearest note
// (a slide's pitch included), the first tick plays that pitch unrounded, the later ticks take
// their order from a count going down from the speed (past 16 ticks from the vibrato table that
// follows FT2's), and no note goes past note 96 a finetune step low. Without it the notes count
// from the row's note, in the order of the ticks.
inline constexpr uint32_t TRACKER_ARPEGGIO_FROM_PITCH = 1 << 6;
// FastTracker 2's instrument number without a note: the playing sample, its pitch and its
// instrument stay; only its own volume and panning come back. Without it the channel takes the
// new instrument's sample settings at once.
inline constexpr uint32_t TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE = 1 << 7;
// FastTracker 2 fades a released note out only where its instrument's volume envelope is on;
// without one the key-off silences the volume at once, and whatever sets it again sounds. Without
// the flag every released note fades.
inline constexpr uint32_t TRACKER_FADE_NEEDS_VOLUME_ENVELOPE = 1 << 8;
// FastTracker 2's tone portamento target: only a note beside a tone portamento sets it, and a
// portamento before any such note has none to slide to. Without it every note sets the target.
inline constexpr uint32_t TRACKER_PORTA_TARGET_BY_PORTA = 1 << 9;
// Impulse Tracker's own panning of a sample comes back with every note, an instrument number or
// not, and an instrument number without a note leaves the panning alone (but for the channel's
// first, which sets it). Without it the instrument number brings the panning back, with a note or
// without, as it does the volume.
inline constexpr uint32_t TRACKER_PANNING_WITH_NOTE = 1 << 10;
// Impulse Tracker's tone portamento onto a note that has ended (played through, faded out, or
// stopped by an offset past its end) is ignored: the row's note starts as a note of its own.
// Without it the portamento slides the silent channel's pitch and nothing starts.
inline constexpr uint32_t TRACKER_PORTA_STARTS_ENDED_NOTE = 1 << 11;
// Impulse Tracker's sample offset beside a tone portamento and a note: the sample restarts there,
// at the pitch the portamento slides. Without it the offset waits for the next note's start.
inline constexpr uint32_t TRACKER_OFFSET_BESIDE_PORTA_RESTARTS = 1 << 12;
// Impulse Tracker's note cut stops the sample: the channel keeps its volume, a volume command
// cannot bring the note back, and only a new start (a note, with an instrument number or
// without) sounds again. Without it a cut sets the volume to 0, and a volume command after it
// sounds the note again.
inline constexpr uint32_t TRACKER_CUT_STOPS_NOTE = 1 << 13;
// Impulse Tracker's instrument number without a note, on a channel whose note has ended (played
// through, faded out or cut), starts the channel's last note again, as a fresh note with that
// instrument. A cut on its row's first tick (the pattern's note cut, not a timed cut) leaves no
// note to start. Without it the number only brings back the sample's settings.
inline constexpr uint32_t TRACKER_LONE_INSTRUMENT_RESTARTS = 1 << 14;
// Impulse Tracker's note delay at or past its row's last tick (the speed with the row's tick
// delays, not its row delays): the note never plays, nor the volume set beside it, and the
// instrument number waits for the channel's next note without one, which then plays that
// instrument's sample at the channel's volume. Without it such a row's note, instrument number and
// volume take effect on its first tick; only the start never comes.
inline constexpr uint32_t TRACKER_LATE_DELAY_DROPS_NOTE = 1 << 15;
// Impulse Tracker's retrigger restarts only the sample, on the voice it plays on: the envelopes,
// the fade-out and the key run on, and a note that has ended (played through, faded out) stays
// silent. Without it every retrigger starts the note anew.
inline constexpr uint32_t TRACKER_RETRIGGER_SAMPLE_ONLY = 1 << 19;
// Impulse Tracker's tone portamento beside a note whose instrument number brings another sample
// (without Compatible Gxx): the new sample starts from its beginning on the note's voice, at the
// pitch the portamento slides on from; the note goes on (its envelopes, no new-note action).
// Without it the voice plays the old sample on.
inline constexpr uint32_t TRACKER_PORTA_SWITCHES_SAMPLE = 1 << 20;
// Impulse Tracker's tone portamento and a pitch slide of the same cell move one pitch: the
// portamento slides on from where the slide left it, and a slide after it moves the pitch the
// portamento reached. Without it the portamento's pitch stands and the slide beside it is lost.
inline constexpr uint32_t TRACKER_PORTA_SLIDES_TOGETHER = 1 << 21;
// Impulse Tracker's vibrato waveforms under its old effects: the ramp climbs in pitch through the
// cycle from full depth below to full depth above, and the square lies full depth below the pitch
// for the first half of the cycle and on it for the second. Without it both swing the other way,
// the square to either side (the sine is the same either way).
inline constexpr uint32_t TRACKER_OLD_EFFECTS_VIBRATO_WAVES = 1 << 22;
// Impulse Tracker's random waveform, shape 3 of the vibrato, the tremolo and the panbrello: the
// vibrato and the tremolo take a new value on every tick, the panbrello holds each one for as many
// ticks as its speed. The values come from the song's own generator, so a song plays the same every
// time. Without it shape 3 plays the sine.
inline constexpr uint32_t TRACKER_RANDOM_WAVEFORM = 1 << 23;
// Impulse Tracker's pitch-pan separation and duplicate check by note read the note as the pattern
// wrote it, before the instrument's keyboard sent it to another (EFFECT_KEYBOARD_SHIFT says how far).
// Without it both read the note played.
inline constexpr uint32_t TRACKER_PATTERN_NOTE_PANS = 1 << 24;
// A tempo set on a tick gives that very tick its length, as FastTracker 2 and Impulse Tracker time
// the ticks they mix. Without it the tick keeps the length the timer slot was re-armed with before
// the player ran, the tempo before it, as a UNI file plays and as a tracker paced by a running
// hardware timer (ProTracker's CIA takes a new count at its next underflow) hears it.
inline constexpr uint32_t TRACKER_TEMPO_TIMES_ITS_TICK = 1 << 25;
// FastTracker 2's instrument number without a note (beside TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE):
// the channel's next note takes its sample from that instrument's key map, while the playing
// instrument's envelopes, fade-out and vibrato stay. Without it the next note plays the playing
// sample again.
inline constexpr uint32_t TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE = 1 << 26;
// FastTracker 2's period range: a slide up holds the period within 1 to 31999, and a linear
// period sounds down to 1 (some 535 kHz at 8363 Hz a C-4). Without it a slide up wraps the 16-bit
// period and the output stops at the model's period 40.
inline constexpr uint32_t TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1 = 1 << 27;
// Impulse Tracker's instrument number without a note or a tone portamento, on a channel whose
// note has ended (faded out, or its volume envelope ended at nothing): the envelopes and the fade
// start again with the key down, and the sample sounds on where it is. Without it the number
// leaves the ended note so.
inline constexpr uint32_t TRACKER_INSTRUMENT_WAKES_ENDED_NOTE = 1 << 16;
// Impulse Tracker's instrument mode: where TRACKER_PORTA_SWITCHES_SAMPLE's switch comes with another instrument's
// number, the key then goes down again and the fade starts over from full (the sample switched kept the
// key's old state). Without it the key stays as it was.
inline constexpr uint32_t TRACKER_PORTA_INSTRUMENT_KEY_DOWN = 1 << 18;
// Impulse Tracker's own vibrato (without its old effects): the waveforms of
// TRACKER_OLD_EFFECTS_VIBRATO_WAVES mirrored about the pitch, so the sine rises in pitch first, the ramp
// falls from full depth above, and the square lies full depth above the pitch for the first half of the
// cycle and on it for the second. Without it the sine falls in pitch first.
inline constexpr uint32_t TRACKER_VIBRATO_RISES_FIRST = 1 << 17;
// Impulse Tracker's own vibrato moves its position on before it takes each tick's value, on the row's
// first tick too, so no value repeats at a row's start. Without it the first tick of every row plays the
// position the last tick left.
inline constexpr uint32_t TRACKER_VIBRATO_ADVANCES_FIRST = 1 << 28;
// FastTracker 2's global volume: a change on a row's first tick reaches that tick's volume only in
// the channels right of the one that sets it; that one and those left of it hear it from the
// second tick on. Without it every channel hears it at once.
inline constexpr uint32_t TRACKER_GLOBAL_VOLUME_BY_CHANNEL = 1 << 29;

// What becomes of a note still sounding when its channel plays the next one (Instrument's
// new_note_action). Only a module with voices beyond its channels (voice_count) keeps one.
inline constexpr uint8_t NOTE_ACTION_CUT = 0;
inline constexpr uint8_t NOTE_ACTION_CONTINUE = 1;
inline constexpr uint8_t NOTE_ACTION_OFF = 2;
inline constexpr uint8_t NOTE_ACTION_FADE = 3;
// Which of the channel's kept notes a new note of the same instrument counts as its duplicate
// (duplicate_check), and what becomes of those (duplicate_action).
inline constexpr uint8_t DUPLICATE_CHECK_NONE = 0;
inline constexpr uint8_t DUPLICATE_CHECK_NOTE = 1;
inline constexpr uint8_t DUPLICATE_CHECK_SAMPLE = 2;
inline constexpr uint8_t DUPLICATE_CHECK_INSTRUMENT = 3;
inline constexpr uint8_t DUPLICATE_ACTION_CUT = 0;
inline constexpr uint8_t DUPLICATE_ACTION_OFF = 1;
inline constexpr uint8_t DUPLICATE_ACTION_FADE = 2;

// Envelope flags.
inline constexpr uint8_t ENV_ON = 1 << 0;
inline constexpr uint8_t ENV_SUSTAIN = 1 << 1;
inline constexpr uint8_t ENV_LOOP = 1 << 2;
// FastTracker 2's panning envelope: once it has held at its sustain point with the key down it stays
// there, the key's release notwithstanding; a release on the tick it comes to the point lets it go on.
inline constexpr uint8_t ENV_SUSTAIN_OUTLASTS_RELEASE = 1 << 3;

inline constexpr uint8_t ENVELOPE_POINTS = 12;
inline constexpr uint8_t INSTRUMENT_NOTES = 96;
// Channels a module holds: IT's 64. A song with more channels than the card has voices plays them
// on the voices as they sound (player/voices.h).
inline constexpr uint8_t MAX_CHANNELS = 64;
// The most channels the other formats (and UNI) hold: one card voice each.
inline constexpr uint8_t NARROW_FORMAT_CHANNELS = 32;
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
  // Non-zero with ENV_SUSTAIN: while the key is down the envelope loops from sustain_point back
  // to sustain_start_point (IT's sustain loop); zero holds it at sustain_point, as every other
  // format does.
  uint8_t sustain_loop;
  uint8_t sustain_start_point;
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
  // Times the data was halved in rate to fit the card: lengths and loop points are of the data
  // kept, while periods, pitches and sample offsets stay those of the song's own sample.
  uint8_t rate_shift;
  // The song's own length in samples (at its own rate) when the data kept was cut short at its
  // loop's end; 0 when nothing was cut.
  uint32_t uncut_length;
  // A loop the sample plays while the key is down, in place of the loop above; on key-off the
  // voice goes on into that loop (or to the end) from where it is. sustain_end 0: none.
  uint32_t sustain_start;
  uint32_t sustain_end;
  uint16_t sustain_flags;  // SAMPLE_PINGPONG for a ping-pong sustain loop
};

// The sample has a sustain loop to play while the key is down.
inline bool sample_sustains(const Sample& s) { return s.sustain_end > s.sustain_start; }

// FastTracker 2's instrument vibrato, run on every tick of every note the instrument plays.
struct AutoVibrato {
  uint8_t type;   // 0 sine, 1 square, 2 ramp up, 3 ramp down
  uint8_t sweep;  // ticks until the full depth; 0 = full at once
  uint8_t depth;  // 0 = none; 1/64 of the period step of the effect vibrato's depth 1
  uint8_t rate;   // phase step per tick, 256 a cycle
};

// Instrument::envelope_carry bits: a new note of the instrument on a channel whose note of it
// still sounds goes on with that envelope where the old note had it, instead of from its start.
inline constexpr uint8_t CARRY_VOLUME = 1 << 0;
inline constexpr uint8_t CARRY_PANNING = 1 << 1;
inline constexpr uint8_t CARRY_PITCH = 1 << 2;

struct Instrument {
  uint8_t sample_count;
  uint8_t note_sample[INSTRUMENT_NOTES];
  Envelope volume_env;
  Envelope panning_env;
  // Values in 1/256 half-semitones, -8192..8192 (16 semitones either way); off in every format
  // but IT.
  Envelope pitch_env;
  uint8_t envelope_carry;  // CARRY_* bits
  // Pitch-pan separation: a note pans (note - pitch_pan_centre) x separation / 2 away from its
  // panning (0..255), separation -32..32; zero in every format but IT.
  int8_t pitch_pan_separation;
  uint8_t pitch_pan_centre;  // a note 0..95
  // Random variation at every note's start: volume by up to this percent either way, panning by
  // up to this many panning steps (0..255) either way; zero in every format but IT.
  uint8_t random_volume;
  uint8_t random_pan;
  uint16_t fadeout;
  AutoVibrato auto_vibrato;  // read with MODULE_WIDE_EFFECTS; a UNI file has none
  uint8_t new_note_action;   // NOTE_ACTION_*; zero (cut) in every format but IT
  uint8_t duplicate_check;   // DUPLICATE_CHECK_*
  uint8_t duplicate_action;  // DUPLICATE_ACTION_*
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
  uint8_t module_flags;
  uint8_t initial_global_volume;  // 0..GLOBAL_VOLUME_FULL, read with MODULE_WIDE_EFFECTS (else full)
  // How far below full (64) each channel's volume starts, read with MODULE_WIDE_EFFECTS: zero, as
  // every format but IT leaves it, starts the channel at full.
  uint8_t channel_volume_below_full[MAX_CHANNELS];
  // Card voices the song plays on, at most the card's 32: up to the channel count (0 included)
  // one a channel, as every format but IT has it; the voices beyond the channels sound the notes
  // a new-note action keeps going. With more channels than voices, channels share them.
  uint8_t voice_count;
  uint8_t slowest_slide_tempo;  // where a tempo slide stops (ST3's 33); below 32, as left, it is 32
  // The channel period's range after slides (ST3's Amiga limits), read with MODULE_WIDE_EFFECTS;
  // 0 and 0, as every loader but S3M leaves them: no range.
  uint16_t lowest_period;
  uint16_t highest_period;
  // Non-zero (ProTracker's files), read with MODULE_WIDE_EFFECTS: a note delayed past its row's
  // last tick sounds on the next row's first, as a change of pitch without a restart, unless that
  // row has a note of its own. Zero: it never sounds.
  uint8_t late_delays_carry;
  uint32_t tracker_flags;  // TRACKER_*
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
// Keeps the first count channels of every pattern (the tracks of the rest stay in the module,
// unplayed); nothing changes for a module of count channels or fewer.
void module_keep_channels(Module& module, uint8_t count);
