// Player internals: the channel record, the song state and the accessors the player's files share.
// Owns: nothing beyond the declarations; the records are the system's.
// Called by: the player's own files and its tests.
#pragma once

#include <cstdint>

#include "base/system.h"
#include "driver/driver.h"
#include "loader/module.h"
#include "player/player.h"
#include "player/envelope.h"

// The channel volume at which it changes nothing.
inline constexpr uint8_t CHANNEL_VOLUME_FULL = 64;

// What a channel's voice sounds as the last output stage left it. By a new note's output stage
// its row has replaced the channel's own fields, so a note handed to another voice takes these.
struct Sounding {
  const Instrument* instrument = nullptr;
  const Sample* sample = nullptr;
  uint8_t note = 0;
  int8_t volume = 0;    // output_volume
  uint16_t period = 0;  // output_period before the instrument vibrato
  uint8_t panning = 0;
  uint8_t level = 0;    // the voice volume set
  uint8_t action = NOTE_ACTION_CUT;  // the note's new-note action: its instrument's, or a command's
  uint64_t played_256ths = 0;  // where the sample is, in 1/256 samples: one without a loop ends
};

struct ChannelState {
  const Instrument* instrument = nullptr;  // empty until the first instrument opcode
  const Sample* sample = nullptr;          // the sample the instrument maps the note to
  int16_t fade_volume = 0;                 // 0..32767; 32767 at every voice start
  EnvelopeState volume_envelope;
  EnvelopeState panning_envelope;
  EnvelopeState pitch_envelope;
  uint8_t key_on = 0;
  uint8_t kick = 0;  // the output stage of this tick starts the voice
  uint16_t handle = 0;
  uint32_t start_position = 0;  // samples
  // The voice's last start lay at or past its sample's end (TRACKER_OFFSET_PAST_END_STOPS): it
  // sounds nothing until a start inside the sample.
  bool voice_stopped = false;
  // TRACKER_PORTA_SWITCHES_SAMPLE: the output stage plays the channel's new sample under the
  // portamento, without a note start.
  bool sample_switch = false;
  // TRACKER_INSTRUMENT_RESTARTS_ENVELOPES: an instrument number's restart of the envelopes, the
  // fade-out and the key, waiting for the output stage (ENVELOPE_RESTART_*).
  uint8_t envelope_restart = 0;
  // TRACKER_DELAYED_KEY_OFF: the row's key-off waits for its note delay.
  bool key_off_delayed = false;
  // TRACKER_PORTA_TARGET_BY_PORTA: the period of the row's note, for a tone portamento beside it; 0 none.
  uint16_t row_note_period = 0;
  bool row_has_note = false;  // the row plays a note (a key-off is none)
  bool row_pan_command = false;  // the row sets the panning: its note takes no pitch-pan separation
  uint8_t panning = 0;          // 0 left .. 255 right
  uint8_t pan_slide_memory = 0;
  int8_t output_volume = 0;     // 0..64, this tick
  uint16_t output_period = 0;   // this tick, clamped to 40..8000 by the output stage
  uint8_t transpose = 0;
  uint8_t note = 0;
  uint16_t period_from_effect = 0;
  uint16_t volume_from_effect = 0;
  const uint8_t* row_entry = nullptr;  // entry for the current row, or null
  uint8_t retrigger_count = 0;
  uint16_t base_rate = 0;
  int8_t volume = 0;  // lasting channel volume 0..64
  uint16_t period = 0;  // lasting period after slides
  uint16_t target_period = 0;  // period of the last note
  uint16_t slide_memory = 0;
  uint16_t porta_speed = 0;
  uint8_t tremor_count = 0;  // ticks so far; with MODULE_TREMOR_PHASES the TREMOR_* bits
  uint8_t volume_slide_memory = 0;
  uint8_t retrigger_interval = 0;
  uint8_t retrigger_volume_code = 0;
  uint8_t wave_control = 0;  // vibrato control low nibble, tremolo control high nibble
  int8_t vibrato_position = 0;
  uint8_t vibrato_speed = 0;  // phase step per tick, 4 x parameter
  uint8_t vibrato_depth = 0;
  int8_t tremolo_position = 0;
  uint8_t tremolo_speed = 0;
  uint8_t tremolo_depth = 0;
  uint16_t offset_memory = 0;  // samples, 256 x parameter
  // This channel's own pattern loop (MODULE_CHANNEL_LOOPS); else the song's one serves them all.
  uint16_t loop_row = 0;  // loop start row minus one
  uint16_t loop_count = 0;
  // The wide effects' state (modules with MODULE_WIDE_EFFECTS); at rest it changes nothing.
  uint8_t channel_volume = CHANNEL_VOLUME_FULL;  // 0..64, scales the channel's output
  uint8_t channel_slide_memory = 0;
  uint8_t global_slide_memory = 0;
  uint8_t glissando = 0;              // non-zero: tone portamento sounds in whole semitones
  uint16_t glissando_period = 0;      // the slide's unrounded period while the glissando rounds it
  uint16_t envelope_jump = 0;         // volume envelope position + 1 for the output stage; 0 none
  uint8_t panbrello_position = 0;     // 256 a cycle
  uint8_t panbrello_speed = 0;
  uint8_t panbrello_depth = 0;
  int16_t panning_offset = 0;         // this tick's panbrello swing
  uint8_t surround = 0;               // non-zero: played centred, the card having no surround
  uint8_t high_offset = 0;            // sample offsets start high_offset x 65536 samples further
  uint32_t protracker_start = 0;      // MODULE_PROTRACKER_OFFSETS: where the channel's notes start
  uint16_t period_before_note = 0;    // the lasting period the row's note replaced
  uint16_t carried_period = 0;        // a late delayed note's, for the next row (late_delays_carry); 0 none
  uint8_t auto_vibrato_position = 0;  // 256 a cycle, from the note's start
  uint16_t auto_vibrato_amplitude = 0;   // depth x 256 once the sweep is done
  uint16_t auto_vibrato_sweep_step = 0;  // amplitude added per tick while the key is down; 0 swept
  // Voices (player/voices.h): the card voice the channel's note sounds on (PLAYER_NO_VOICE while
  // channels share the voices and nothing of this one sounds), and what it sounds.
  uint8_t voice = 0;
  uint8_t fading = 0;  // non-zero: the note fades whatever its key (a new-note or duplicate fade)
  uint8_t pending_note_command = 0;  // EFFECT_NOTE_ACTION's parameter + 1 for the note starting this tick
  int16_t note_pan_offset = 0;  // the note's pitch-pan separation and random pan; a pan command ends it
  Sounding sounding;
};

// A note a new-note action keeps sounding on a voice of its own after its channel moved on: the
// channel's record as it was, its row gone, so only its envelopes and fade still move it.
struct BackgroundVoice {
  bool active = false;
  uint8_t channel = 0;  // the channel that played it
  ChannelState note;
};


struct SongState {
  Module* player_module = nullptr;
  uint16_t speed = 0;     // ticks per row
  uint16_t row_tick = 0;  // 0 = the row's first tick
  uint16_t row = 0;
  uint16_t decoded_row = 0;  // the row whose entries play: row may already name a loop's target
  int16_t song_position = 0;
  int16_t decoded_position = 0;  // the position of decoded_row: a jump moves song_position at once
  uint16_t row_count = 0;
  uint16_t position_step = 2;  // 0 none; else song_position moves by position_step - 2
  uint16_t break_row = 0;
  uint8_t pattern_delay = 0;
  uint8_t pattern_delay_request = 0;
  uint16_t loop_row = 0;  // pattern loop start row minus one
  uint16_t loop_count = 0;
  uint16_t startup_delay = 2;
  uint16_t row_extra_ticks = 0;  // the fine pattern delay's ticks added to this row
  uint8_t global_volume = GLOBAL_VOLUME_FULL;  // 0..64, scales every channel
  uint32_t random_state = 1;  // the instruments' random variation; player_start seeds it the same every time
  uint16_t current_channel = 0;
  ChannelState* channel = nullptr;  // channel_table[current_channel]
};

inline constexpr uint16_t STARTUP_DELAY_TICKS = 2;
// position_step values.
inline constexpr uint16_t POSITION_NONE = 0;
inline constexpr uint16_t POSITION_BACK = 1;
inline constexpr uint16_t POSITION_SAME = 2;
inline constexpr uint16_t POSITION_FORWARD = 3;

// envelope_restart values: none, on this tick, or with the voice's next start (a delayed note).
inline constexpr uint8_t ENVELOPE_RESTART_NONE = 0;
inline constexpr uint8_t ENVELOPE_RESTART_NOW = 1;
inline constexpr uint8_t ENVELOPE_RESTART_WITH_START = 2;

// wave_control bits.
inline constexpr uint8_t WAVE_VIBRATO_SHAPE = 0x03;     // 0 sine, 1 ramp, 2 square, 3 sine
inline constexpr uint8_t WAVE_KEEP_VIBRATO_PHASE = 0x08;
inline constexpr uint8_t WAVE_TREMOLO_SHIFT = 4;
inline constexpr uint8_t WAVE_KEEP_TREMOLO_PHASE = 0x80;
inline constexpr uint8_t WAVE_VIBRATO_CONTROL = 0x0F;
inline constexpr uint8_t WAVE_TREMOLO_CONTROL = 0xF0;

// tremor_count bits with MODULE_TREMOR_PHASES: a phase runs, which one, its ticks left, and
// whether an off phase's silence still holds.
inline constexpr uint8_t TREMOR_SILENCE = 0x20;
inline constexpr uint8_t TREMOR_RUNNING = 0x40;
inline constexpr uint8_t TREMOR_ON = 0x80;
inline constexpr uint8_t TREMOR_COUNT = 0x0F;

struct PlayerState {
  SongState song;
  ChannelState channel_table[MAX_CHANNELS];
  BackgroundVoice background[MAX_VOICES];  // by card voice
};

// ChannelState::voice of a channel that holds no card voice.
inline constexpr uint8_t PLAYER_NO_VOICE = 0xFF;

// The current system's player state.
inline PlayerState& player_state() { return *current_system.parts.player; }

inline SongState& player_song() { return player_state().song; }
inline ChannelState& player_channel(uint8_t c) { return player_state().channel_table[c]; }
inline ChannelState& current_channel() { return *player_state().song.channel; }

// Row decoding: reads the current channel's note and instrument opcodes.
void channel_decode_row();
// Effects of the current channel's row on this tick; settles output_period and output_volume.
void channel_run_effects();
