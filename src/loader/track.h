// Encoded tracks: the row-entry byte stream, its reader and its builder.
// Owns: the one track reader (row_cursor, row_end) and the one track builder.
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

inline constexpr uint8_t OPCODE_NOTE = 1;
inline constexpr uint8_t OPCODE_INSTRUMENT = 2;
inline constexpr uint8_t OPCODE_FIRST_EFFECT = 3;
inline constexpr uint8_t OPCODE_LAST_EFFECT = 27;
inline constexpr uint8_t EFFECT_COUNT = 25;  // effect numbers 0..24
inline constexpr uint8_t KEY_OFF = 96;

// Argument bytes of every opcode: 1 for opcodes 1 to 27, none otherwise.
extern const uint16_t opcode_arg_count[256];

// ---- Reader (no allocation, no failure) ----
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

// ---- Builder (foreground, during a load) ----
uint16_t track_builder_open();  // 1, or 0 with "Error allocating structure"
void track_builder_close();
void track_reset();
void track_put_byte(uint8_t byte);
void track_put_note(uint8_t note);
void track_put_instrument(uint8_t index);
void track_put_effect(uint8_t effect, uint8_t parameter);  // 0, 0 writes nothing
void track_end_row();
// The finished track in a block of exactly its size, or null with "Error allocating structure".
Track track_finish();
