// The XM (FastTracker 2) file layout: record offsets and sizes shared by the XM loader and the
// test writer. Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: xm_loader.cpp and the XM writer of the test support.
#pragma once

#include <cstdint>

#include "loader/file_reader.h"

// File, version 0x0104:
//   0    header: id, song name, tracker name, version, then H bytes counted from offset 60
//   60+H patterns x { pattern header (its own length), packed data }
//        instruments x { instrument header (its own size), N x sample header (40),
//                        the N samples' data in order }
// Versions 0x0102 and 0x0103 keep the headers of every instrument and sample first, then the
// patterns, then the data of every sample. 0x0102 stores a pattern's rows as one byte, rows - 1.
namespace xm {

inline constexpr uint16_t VERSION_CURRENT = 0x0104;
inline constexpr uint16_t VERSION_OLDEST = 0x0102;
inline constexpr uint16_t VERSION_BYTE_ROWS = 0x0102;

// ---- File header ----
//   0 id "Extended Module: " (17) | 17 song name (20) | 37 0x1A | 38 tracker name (20)
//   58 version u16 | 60 header size H u32, counted from 60
//   64 song length u16 | 66 restart u16 | 68 channels u16 | 70 patterns u16 | 72 instruments u16
//   74 flags u16 | 76 speed u16 | 78 BPM u16 | 80 order table 256 x u8
inline constexpr char ID[] = "Extended Module: ";
inline constexpr uint32_t ID_SIZE = sizeof ID - 1;
inline constexpr uint32_t SONG_NAME = ID_SIZE;
inline constexpr uint32_t SONG_NAME_SIZE = 20;
inline constexpr uint32_t EOF_MARK = SONG_NAME + SONG_NAME_SIZE;
inline constexpr uint8_t EOF_MARK_VALUE = 0x1A;
inline constexpr uint32_t TRACKER_NAME = EOF_MARK + 1;
inline constexpr uint32_t TRACKER_NAME_SIZE = 20;
inline constexpr uint32_t VERSION = TRACKER_NAME + TRACKER_NAME_SIZE;
inline constexpr uint32_t HEADER_SIZE = VERSION + 2;
static_assert(SONG_NAME == 17 && TRACKER_NAME == 38 && VERSION == 58 && HEADER_SIZE == 60);

// Offsets within the block that starts at HEADER_SIZE, its size field first.
inline constexpr uint32_t HDR_SONG_LENGTH = 4;
inline constexpr uint32_t HDR_RESTART = HDR_SONG_LENGTH + 2;
inline constexpr uint32_t HDR_CHANNELS = HDR_RESTART + 2;
inline constexpr uint32_t HDR_PATTERNS = HDR_CHANNELS + 2;
inline constexpr uint32_t HDR_INSTRUMENTS = HDR_PATTERNS + 2;
inline constexpr uint32_t HDR_FLAGS = HDR_INSTRUMENTS + 2;
inline constexpr uint32_t HDR_SPEED = HDR_FLAGS + 2;
inline constexpr uint32_t HDR_BPM = HDR_SPEED + 2;
inline constexpr uint32_t HDR_ORDERS = HDR_BPM + 2;
inline constexpr uint32_t HDR_ORDERS_SIZE = 256;
inline constexpr uint32_t HDR_BLOCK_SIZE = HDR_ORDERS + HDR_ORDERS_SIZE;
static_assert(HDR_ORDERS == 20 && HDR_BLOCK_SIZE == 276);
inline constexpr uint16_t FLAG_LINEAR = 1 << 0;

// ---- Pattern header (length field included in its own length) ----
//   0 length u32 | 4 packing type u8 | 5 rows u16 | 7 packed size u16            (9 bytes)
//   version 0x0102: 0 length u32 | 4 packing u8 | 5 rows - 1 u8 | 6 packed size u16  (8 bytes)
inline constexpr uint32_t PAT_LENGTH = 0;
inline constexpr uint32_t PAT_PACKING = 4;
inline constexpr uint32_t PAT_ROWS = 5;
inline constexpr uint32_t PAT_PACKED_SIZE = 7;
inline constexpr uint32_t PAT_HEADER_SIZE = 9;
inline constexpr uint32_t PAT_OLD_PACKED_SIZE = 6;
inline constexpr uint32_t PAT_OLD_HEADER_SIZE = 8;
inline constexpr uint16_t PATTERN_MAX_ROWS = 256;

// Packed cell: a byte with bit 7 set is a mask of the fields that follow, in this order;
// any other byte is the note, and the four other fields follow.
inline constexpr uint8_t PACK_MASK = 0x80;
inline constexpr uint8_t PACK_NOTE = 1 << 0;
inline constexpr uint8_t PACK_INSTRUMENT = 1 << 1;
inline constexpr uint8_t PACK_VOLUME = 1 << 2;
inline constexpr uint8_t PACK_EFFECT = 1 << 3;
inline constexpr uint8_t PACK_PARAM = 1 << 4;
inline constexpr uint32_t CELL_FIELDS = 5;

inline constexpr uint8_t NOTE_KEY_OFF = 97;  // notes 1..96 are C-0..B-7

// ---- Instrument header ----
//   0 size u32 | 4 name (22) | 26 type u8 | 27 sample count u16 | 29 sample header size u32
//   33 key map 96 x u8 | 129 volume points 12 x {u16 tick, u16 value} | 177 panning points
//   225 volume point count | 226 panning point count
//   227 volume sustain, loop start, loop end | 230 panning sustain, loop start, loop end
//   233 volume flags | 234 panning flags | 235 vibrato type, sweep, depth, rate | 239 fadeout u16
//   241 reserved (22)
inline constexpr uint32_t INS_SIZE = 0;
inline constexpr uint32_t INS_NAME = 4;
inline constexpr uint32_t INS_NAME_SIZE = 22;
inline constexpr uint32_t INS_TYPE = INS_NAME + INS_NAME_SIZE;
inline constexpr uint32_t INS_SAMPLE_COUNT = INS_TYPE + 1;
inline constexpr uint32_t INS_SAMPLE_HEADER_SIZE = INS_SAMPLE_COUNT + 2;
inline constexpr uint32_t INS_KEYMAP = INS_SAMPLE_HEADER_SIZE + 4;
inline constexpr uint32_t INS_KEYMAP_SIZE = 96;
inline constexpr uint32_t INS_VOLUME_POINTS = INS_KEYMAP + INS_KEYMAP_SIZE;
inline constexpr uint32_t ENV_POINT_SLOTS = 12;
inline constexpr uint32_t ENV_POINT_SIZE = 4;
inline constexpr uint32_t INS_PANNING_POINTS = INS_VOLUME_POINTS + ENV_POINT_SLOTS * ENV_POINT_SIZE;
inline constexpr uint32_t INS_VOLUME_COUNT = INS_PANNING_POINTS + ENV_POINT_SLOTS * ENV_POINT_SIZE;
inline constexpr uint32_t INS_PANNING_COUNT = INS_VOLUME_COUNT + 1;
inline constexpr uint32_t INS_VOLUME_SUSTAIN = INS_PANNING_COUNT + 1;  // then loop start, loop end
inline constexpr uint32_t INS_PANNING_SUSTAIN = INS_VOLUME_SUSTAIN + 3;
inline constexpr uint32_t INS_VOLUME_FLAGS = INS_PANNING_SUSTAIN + 3;
inline constexpr uint32_t INS_PANNING_FLAGS = INS_VOLUME_FLAGS + 1;
inline constexpr uint32_t INS_VIBRATO_TYPE = INS_PANNING_FLAGS + 1;
inline constexpr uint32_t INS_VIBRATO_SWEEP = INS_VIBRATO_TYPE + 1;
inline constexpr uint32_t INS_VIBRATO_DEPTH = INS_VIBRATO_SWEEP + 1;
inline constexpr uint32_t INS_VIBRATO_RATE = INS_VIBRATO_DEPTH + 1;
inline constexpr uint32_t INS_FADEOUT = INS_VIBRATO_RATE + 1;
inline constexpr uint32_t INS_RESERVED = INS_FADEOUT + 2;
inline constexpr uint32_t INS_HEADER_SIZE = INS_RESERVED + 22;
inline constexpr uint32_t INS_EMPTY_HEADER_SIZE = INS_KEYMAP;  // what FT2 writes without samples
static_assert(INS_KEYMAP == 33 && INS_VOLUME_POINTS == 129 && INS_PANNING_POINTS == 177);
static_assert(INS_VOLUME_COUNT == 225 && INS_VOLUME_FLAGS == 233 && INS_FADEOUT == 239);
static_assert(INS_HEADER_SIZE == 263);
inline constexpr uint16_t INS_MAX_SAMPLES = 32;
inline constexpr uint16_t MAX_INSTRUMENTS = 128;
// Envelope points hold volumes 0..64 and pans 0..63 (32 the centre).
inline constexpr uint16_t ENV_VOLUME_MAX = 64;
inline constexpr uint16_t ENV_PANNING_MAX = 63;

// ---- Sample header ----
//   0 length u32 | 4 loop start u32 | 8 loop length u32 (all in bytes) | 12 volume u8
//   13 finetune s8 | 14 type u8 | 15 panning u8 | 16 relative note s8 | 17 reserved u8 | 18 name (22)
inline constexpr uint32_t SMP_LENGTH = 0;
inline constexpr uint32_t SMP_LOOP_START = 4;
inline constexpr uint32_t SMP_LOOP_LENGTH = 8;
inline constexpr uint32_t SMP_VOLUME = 12;
inline constexpr uint32_t SMP_FINETUNE = 13;
inline constexpr uint32_t SMP_TYPE = 14;
inline constexpr uint32_t SMP_PANNING = 15;
inline constexpr uint32_t SMP_RELATIVE_NOTE = 16;
inline constexpr uint32_t SMP_RESERVED = 17;
inline constexpr uint32_t SMP_NAME = 18;
inline constexpr uint32_t SMP_NAME_SIZE = 22;
inline constexpr uint32_t SMP_HEADER_SIZE = SMP_NAME + SMP_NAME_SIZE;
static_assert(SMP_HEADER_SIZE == 40);

inline constexpr uint8_t SMP_LOOP_MASK = 3;  // 0 none, 1 forward, 2 (and 3) ping-pong
inline constexpr uint8_t SMP_LOOP_FORWARD = 1;
inline constexpr uint8_t SMP_16BIT = 1 << 4;
inline constexpr uint8_t SMP_STEREO = 1 << 5;
// In the reserved byte of an 8-bit mono sample: ModPlug 4-bit ADPCM data.
inline constexpr uint8_t SMP_ADPCM_MARK = 0xAD;
inline constexpr uint32_t ADPCM_TABLE_SIZE = 16;

// Bytes an ADPCM sample of `samples` samples takes in the file: the delta table, two a byte.
inline constexpr uint32_t adpcm_bytes(uint32_t samples) { return ADPCM_TABLE_SIZE + (samples + 1) / 2; }

// Effect column numbers: 0..15 as hexadecimal digits, then letters G = 16 up to Z = 35.
enum EffectLetter : uint8_t {
  FX_ARPEGGIO = 0x0,
  FX_PORTA_UP = 0x1,
  FX_PORTA_DOWN = 0x2,
  FX_TONE_PORTA = 0x3,
  FX_VIBRATO = 0x4,
  FX_TONE_PORTA_SLIDE = 0x5,
  FX_VIBRATO_SLIDE = 0x6,
  FX_TREMOLO = 0x7,
  FX_PANNING = 0x8,
  FX_OFFSET = 0x9,
  FX_VOLUME_SLIDE = 0xA,
  FX_JUMP = 0xB,
  FX_VOLUME = 0xC,
  FX_BREAK = 0xD,
  FX_EXTENDED = 0xE,
  FX_SPEED = 0xF,
  FX_GLOBAL_VOLUME = 16,        // G
  FX_GLOBAL_VOLUME_SLIDE = 17,  // H
  FX_KEY_OFF = 20,              // K
  FX_ENVELOPE_POSITION = 21,    // L
  FX_PANNING_SLIDE = 25,        // P
  FX_MULTI_RETRIG = 27,         // R
  FX_TREMOR = 29,               // T
  FX_EXTRA_FINE_PORTA = 33,     // X
};
inline constexpr uint8_t FX_LETTER_COUNT = 36;

}  // namespace xm
