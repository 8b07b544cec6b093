// Encoded tracks: the row-entry byte stream, its reader and its builder.
// Owns: the track reader (row_cursor, row_end) and the track builder (the system's LoaderState).
// Called by: the player (reader, inside the timer interrupt) and loaders (builder, while loading).
#pragma once

#include <cstdint>

#include "loader/module.h"

// A row entry:
//   byte 0      header: bits 0-4 length in bytes (header included, 1..31),
//               bits 5-7 repeat count r: the entry covers r + 1 rows
//   bytes 1..   opcodes, each followed by its argument bytes; never 0
// The track ends with a byte 0 where the next header would be.
inline constexpr uint8_t ROW_LENGTH_MASK = 31;
inline constexpr uint8_t ROW_REPEAT_SHIFT = 5;
inline constexpr uint8_t ROW_MAX_REPEAT = 7;
inline constexpr uint8_t ROW_MAX_CONTENT = 30;

// ---- The effect vocabulary: what every loader writes and the player reads ----
inline constexpr uint8_t OPCODE_NOTE = 1;        // argument: note 0..95, or KEY_OFF
inline constexpr uint8_t OPCODE_INSTRUMENT = 2;  // argument: instrument index
inline constexpr uint8_t OPCODE_FIRST_EFFECT = 3;
inline constexpr uint8_t OPCODE_LAST_EFFECT = 27;  // the last effect a UNI file can hold
// Opcodes past OPCODE_LAST_EFFECT are argument-free and mean nothing in a UNI file; in a module
// with MODULE_WIDE_EFFECTS they are the wide effects below, each with one argument byte.
inline constexpr uint8_t OPCODE_LAST_WIDE_EFFECT = 46;

// Notes 0..95 (note 48 is C-4, played at a sample's base rate); KEY_OFF releases the note.
inline constexpr uint8_t NOTE_COUNT = 96;
inline constexpr uint8_t KEY_OFF = 96;

// Effect numbers as the track builder takes them; opcode = effect number + OPCODE_FIRST_EFFECT.
enum Effect : uint8_t {
  EFFECT_ARPEGGIO,
  EFFECT_PORTA_UP,
  EFFECT_PORTA_DOWN,
  EFFECT_TONE_PORTA,
  EFFECT_VIBRATO,
  EFFECT_TONE_PORTA_VOLUME_SLIDE,
  EFFECT_VIBRATO_VOLUME_SLIDE,
  EFFECT_TREMOLO,
  EFFECT_SET_PANNING,
  EFFECT_SAMPLE_OFFSET,
  EFFECT_VOLUME_SLIDE,
  EFFECT_POSITION_JUMP,
  EFFECT_SET_VOLUME,
  EFFECT_PATTERN_BREAK,
  EFFECT_EXTENDED,
  EFFECT_SET_SPEED_OR_TEMPO,
  EFFECT_SET_SPEED,
  EFFECT_FINE_VOLUME_SLIDE,
  EFFECT_FINE_PORTA_DOWN,
  EFFECT_FINE_PORTA_UP,
  EFFECT_TREMOR,
  EFFECT_RETRIGGER,
  EFFECT_SET_TEMPO,
  EFFECT_COARSE_VOLUME_SLIDE,
  EFFECT_PANNING_SLIDE,
  // The wide effects: only in modules with MODULE_WIDE_EFFECTS; a UNI file cannot hold them.
  EFFECT_GLOBAL_VOLUME,               // set, 0..64
  EFFECT_GLOBAL_VOLUME_SLIDE,         // x0 up, 0y down on later ticks; xF up x, Fy down y on tick 0; 0 = memory
  EFFECT_CHANNEL_VOLUME,              // set, 0..64
  EFFECT_CHANNEL_VOLUME_SLIDE,        // forms and memory as the global volume slide
  EFFECT_FINE_VIBRATO,                // vibrato a quarter as deep; shares the vibrato memory
  EFFECT_KEY_OFF_AT,                  // key off on tick p
  EFFECT_FINE_PATTERN_DELAY,          // the row lasts p ticks more
  EFFECT_SET_FINETUNE,                // the row's note at this finetune (0..255, 128 centre), finetune models
  EFFECT_SET_ENVELOPE_POSITION,       // the volume envelope jumps to tick p
  EFFECT_GLISSANDO,                   // p != 0: tone portamento moves in whole semitones
  EFFECT_PANBRELLO,                   // panning vibrato, speed x, depth y; memory per nibble
  EFFECT_SURROUND,                    // p != 0: the channel plays surround (centred on the card) until p = 0 or a pan
  EFFECT_HIGH_OFFSET,                 // sample offsets from now on start p x 65536 samples further
  EFFECT_TEMPO_SLIDE,                 // 0y tempo down y, 1y up y, on every tick but the row's first
  EFFECT_NOTE_FADE,                   // the note starts its fade-out on tick 0, its key still down
  EFFECT_NOTE_ACTION,                 // NOTE_COMMAND_*: the channel's kept notes, its note's action, envelopes
  EFFECT_ROW_FINE_VOLUME_SLIDE,       // x0 up x, 0y down y on tick 0, once a row: not again where a pattern delay repeats it
  EFFECT_PANBRELLO_WAVE,              // the panbrello's shape from now on: 0 sine, 3 random (TRACKER_RANDOM_WAVEFORM)
  EFFECT_KEYBOARD_SHIFT,              // the row's note as the pattern wrote it: p - 128 semitones from the note played
};
inline constexpr uint8_t UNI_EFFECT_COUNT = EFFECT_PANNING_SLIDE + 1;
inline constexpr uint8_t EFFECT_COUNT = EFFECT_KEYBOARD_SHIFT + 1;
inline constexpr uint8_t KEYBOARD_SHIFT_NONE = 128;  // EFFECT_KEYBOARD_SHIFT's parameter for no shift

// EFFECT_NOTE_ACTION's parameters: the notes the channel keeps on other voices cut, released or
// faded; the new-note action of the note it plays; its envelopes off or on.
inline constexpr uint8_t NOTE_COMMAND_CUT_KEPT = 0;
inline constexpr uint8_t NOTE_COMMAND_RELEASE_KEPT = 1;
inline constexpr uint8_t NOTE_COMMAND_FADE_KEPT = 2;
inline constexpr uint8_t NOTE_COMMAND_ACTION_CUT = 3;  // then continue, off, fade: 3 + NOTE_ACTION_*
inline constexpr uint8_t NOTE_COMMAND_ACTION_FADE = 6;
inline constexpr uint8_t NOTE_COMMAND_VOLUME_ENVELOPE_OFF = 7;  // then on; panning off, on; pitch off, on
inline constexpr uint8_t NOTE_COMMAND_LAST = 12;
static_assert(OPCODE_FIRST_EFFECT + UNI_EFFECT_COUNT - 1 == OPCODE_LAST_EFFECT);
static_assert(OPCODE_FIRST_EFFECT + EFFECT_COUNT - 1 == OPCODE_LAST_WIDE_EFFECT);

inline constexpr uint8_t effect_opcode(uint8_t effect) { return static_cast<uint8_t>(effect + OPCODE_FIRST_EFFECT); }
inline constexpr uint8_t opcode_effect(uint8_t opcode) { return static_cast<uint8_t>(opcode - OPCODE_FIRST_EFFECT); }

// What a wide effect does, in a few words ("global volume"), for reports; null for the others.
const char* wide_effect_name(uint8_t effect);

// Extended commands of EFFECT_EXTENDED: the command in the parameter's high nibble, its value in the low.
enum ExtendedCommand : uint8_t {
  EXT_FINE_PORTA_UP = 1,
  EXT_FINE_PORTA_DOWN = 2,
  EXT_VIBRATO_WAVE = 4,
  EXT_PATTERN_LOOP = 6,
  EXT_TREMOLO_WAVE = 7,
  EXT_COARSE_PANNING = 8,
  EXT_RETRIGGER = 9,
  EXT_FINE_VOLUME_UP = 10,
  EXT_FINE_VOLUME_DOWN = 11,
  EXT_NOTE_CUT = 12,
  EXT_NOTE_DELAY = 13,
  EXT_PATTERN_DELAY = 14,
};
inline constexpr uint8_t extended_param(uint8_t command, uint8_t value) {
  return static_cast<uint8_t>(command << 4 | (value & 15));
}

// Argument bytes of every opcode: 1 for opcodes 1 to 27, none otherwise (a UNI file's vocabulary).
extern const uint16_t opcode_arg_count[256];
// Argument bytes of an opcode in a module with the given flags: MODULE_WIDE_EFFECTS adds the wide effects.
uint16_t opcode_arguments(uint8_t opcode, uint8_t module_flags);

// ---- Reader (no allocation, no failure) ----
// The vocabulary row_skip_args reads by: the playing module's flags (0, a UNI file's, until set).
void track_reader_set_flags(uint8_t module_flags);
// The entry that covers row, or null when the track (or a null track) ends before it.
const uint8_t* track_find_row(const uint8_t* track, uint16_t row);
// Opens an entry for reading; its length.
uint8_t row_open(const uint8_t* entry);
// The next byte of the open entry, or 0 at its end.
uint8_t row_read_byte();
// Skips the opcode's argument bytes.
void row_skip_args(uint8_t opcode);
// Size in bytes, the terminating 0 included.
uint16_t track_length(const uint8_t* track);
// 1 when a finished track of length bytes holds whole row entries, each of length >= 1 with its
// opcodes' arguments inside the entry and notes <= KEY_OFF, and its 0 as the last byte; the player
// reads any such track safely. Every loader checks the tracks it did not build itself.
uint16_t track_well_formed(const uint8_t* track, uint16_t length);

// ---- Builder (foreground, during a load) ----
uint16_t track_builder_open();  // 1, or 0 with "Error allocating structure"
void track_builder_close();
void track_reset();
void track_put_byte(uint8_t byte);
void track_put_note(uint8_t note);
void track_put_instrument(uint8_t index);
void track_put_effect(uint8_t effect, uint8_t parameter);  // 0, 0 writes nothing
// Ends the row: 1, or 0 with "Error loading track" when its content passes ROW_MAX_CONTENT
// bytes (the row is then left out and the track stays well formed).
[[nodiscard]] uint16_t track_end_row();
// The finished track in a block of exactly its size, or null with "Error allocating structure".
Track track_finish();
