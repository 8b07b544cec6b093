// The Scream Tracker 3 (S3M) file layout: record offsets, field values and packing bits shared by
// the S3M loader and the S3M writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: s3m_loader.cpp and the S3M writer in testing/support.
#pragma once

#include <cstdint>

#include "loader/file_reader.h"

// File:
//   0     header (96 bytes, below)
//   96    order list          OrdNum x u8 (254 skip marker, 255 end marker)
//         instrument pointers InsNum x u16 parapointers
//         pattern pointers    PatNum x u16 parapointers
//         default pans        32 x u8, only when the header's pan flag is 252
//   A parapointer p names file offset 16 p: instrument records (80 bytes), packed patterns and
//   sample data lie wherever their pointers say; 0 means absent.
namespace s3m {

inline constexpr uint32_t PARAGRAPH = 16;  // bytes per parapointer unit

// Header:
//   +00h title 28 | +1Ch 1Ah | +1Dh type u8 (16) | +1Eh reserved 2
//   +20h OrdNum u16 | +22h InsNum u16 | +24h PatNum u16 | +26h flags u16 | +28h Cwt/v u16
//   +2Ah Ffi u16 | +2Ch "SCRM" | +30h global volume u8 | +31h speed u8 | +32h tempo u8
//   +33h master volume u8 (bit 7 stereo) | +34h ultra-click u8 | +35h pan flag u8 | +36h reserved 10
//   +40h channel settings 32 x u8
inline constexpr uint32_t HDR_TITLE = 0x00;
inline constexpr uint32_t HDR_TITLE_SIZE = 28;
inline constexpr uint32_t HDR_EOF_MARK = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_TYPE = HDR_EOF_MARK + 1;
inline constexpr uint32_t HDR_ORDER_COUNT = 0x20;
inline constexpr uint32_t HDR_INSTRUMENT_COUNT = HDR_ORDER_COUNT + 2;
inline constexpr uint32_t HDR_PATTERN_COUNT = HDR_INSTRUMENT_COUNT + 2;
inline constexpr uint32_t HDR_FLAGS = HDR_PATTERN_COUNT + 2;
inline constexpr uint32_t HDR_TRACKER = HDR_FLAGS + 2;
inline constexpr uint32_t HDR_SAMPLE_FORMAT = HDR_TRACKER + 2;
inline constexpr uint32_t HDR_MAGIC = HDR_SAMPLE_FORMAT + 2;
inline constexpr uint32_t HDR_GLOBAL_VOLUME = HDR_MAGIC + 4;
inline constexpr uint32_t HDR_SPEED = HDR_GLOBAL_VOLUME + 1;
inline constexpr uint32_t HDR_TEMPO = HDR_SPEED + 1;
inline constexpr uint32_t HDR_MASTER_VOLUME = HDR_TEMPO + 1;
inline constexpr uint32_t HDR_ULTRA_CLICK = HDR_MASTER_VOLUME + 1;
inline constexpr uint32_t HDR_PAN_FLAG = HDR_ULTRA_CLICK + 1;
inline constexpr uint32_t HDR_CHANNEL_SETTINGS = 0x40;
inline constexpr uint32_t CHANNELS = 32;
inline constexpr uint32_t HEADER_SIZE = HDR_CHANNEL_SETTINGS + CHANNELS;
static_assert(HDR_TYPE == 0x1D && HDR_MAGIC == 0x2C && HDR_PAN_FLAG == 0x35);
static_assert(HEADER_SIZE == 0x60);
inline constexpr uint32_t ORDERS_OFFSET = HEADER_SIZE;

inline constexpr uint8_t MAGIC[4] = {'S', 'C', 'R', 'M'};
inline constexpr uint8_t EOF_MARK = 0x1A;
inline constexpr uint8_t TYPE_MODULE = 16;
inline constexpr uint8_t PAN_TABLE_PRESENT = 252;
inline constexpr uint8_t ORDER_SKIP = 254;
inline constexpr uint8_t ORDER_END = 255;

// Header flags.
inline constexpr uint16_t FLAG_ST2_VIBRATO = 1 << 0;
inline constexpr uint16_t FLAG_ST2_TEMPO = 1 << 1;
inline constexpr uint16_t FLAG_AMIGA_SLIDES = 1 << 2;
inline constexpr uint16_t FLAG_ZERO_VOLUME_OFF = 1 << 3;
inline constexpr uint16_t FLAG_AMIGA_LIMITS = 1 << 4;
inline constexpr uint16_t FLAG_FILTER = 1 << 5;
inline constexpr uint16_t FLAG_FAST_SLIDES = 1 << 6;

// Cwt/v: tracker in the top nibble, version below (0x1320 = Scream Tracker 3.20).
inline constexpr uint16_t TRACKER_ST3_300 = 0x1300;  // slides volume on tick 0 too, whatever the flags
inline constexpr uint16_t TRACKER_ST3_301 = 0x1301;  // the last version whose O00 does nothing
inline constexpr uint8_t TRACKER_SCREAM_TRACKER = 1;
inline constexpr uint8_t TRACKER_IMAGO_ORPHEUS = 2;
inline constexpr uint8_t TRACKER_IMPULSE_TRACKER = 3;
inline constexpr uint8_t TRACKER_SCHISM_TRACKER = 4;
inline constexpr uint8_t TRACKER_OPENMPT = 5;

// Ffi: how every sample's data is stored.
inline constexpr uint16_t FORMAT_SIGNED = 1;
inline constexpr uint16_t FORMAT_UNSIGNED = 2;

// Master volume: bit 7 set = stereo.
inline constexpr uint8_t MASTER_STEREO = 0x80;

// Channel settings: bits 0-6 the type, bit 7 disabled; 255 unused.
inline constexpr uint8_t CHANNEL_UNUSED = 255;
inline constexpr uint8_t CHANNEL_DISABLED = 0x80;
inline constexpr uint8_t CHANNEL_TYPE_MASK = 0x7F;
inline constexpr uint8_t CHANNEL_FIRST_RIGHT = 8;   // types 0-7 left 1-8, 8-15 right 1-8
inline constexpr uint8_t CHANNEL_FIRST_ADLIB = 16;  // types 16-31 AdLib melody and drums

// Default pans (when present): bit 5 set = bits 0-3 hold the pan, 0 left .. 15 right.
inline constexpr uint8_t PAN_GIVEN = 0x20;
inline constexpr uint8_t PAN_MASK = 0x0F;

// Instrument record (80 bytes):
//   +00h type u8 | +01h DOS file name 12 | +0Dh data parapointer: high byte, then low word
//   +10h length u32 | +14h loop start u32 | +18h loop end u32 (samples) | +1Ch volume u8
//   +1Dh reserved | +1Eh pack u8 | +1Fh flags u8 | +20h C2SPD u32 | +24h reserved 4
//   +28h GUS address u16 | +2Ah reserved 6 | +30h name 28 | +4Ch "SCRS" ("SCRI" AdLib)
inline constexpr uint32_t INS_TYPE = 0x00;
inline constexpr uint32_t INS_FILE_NAME = INS_TYPE + 1;
inline constexpr uint32_t INS_FILE_NAME_SIZE = 12;
inline constexpr uint32_t INS_DATA_POINTER = INS_FILE_NAME + INS_FILE_NAME_SIZE;
inline constexpr uint32_t INS_LENGTH = INS_DATA_POINTER + 3;
inline constexpr uint32_t INS_LOOP_START = INS_LENGTH + 4;
inline constexpr uint32_t INS_LOOP_END = INS_LOOP_START + 4;
inline constexpr uint32_t INS_VOLUME = INS_LOOP_END + 4;
inline constexpr uint32_t INS_PACK = INS_VOLUME + 2;
inline constexpr uint32_t INS_FLAGS = INS_PACK + 1;
inline constexpr uint32_t INS_C2SPD = INS_FLAGS + 1;
inline constexpr uint32_t INS_GUS_ADDRESS = INS_C2SPD + 8;
inline constexpr uint32_t INS_NAME = 0x30;
inline constexpr uint32_t INS_NAME_SIZE = 28;
inline constexpr uint32_t INS_MAGIC = INS_NAME + INS_NAME_SIZE;
inline constexpr uint32_t INSTRUMENT_SIZE = INS_MAGIC + 4;
static_assert(INS_DATA_POINTER == 0x0D && INS_LENGTH == 0x10 && INS_VOLUME == 0x1C && INS_PACK == 0x1E);
static_assert(INS_C2SPD == 0x20 && INS_GUS_ADDRESS == 0x28 && INS_MAGIC == 0x4C);
static_assert(INSTRUMENT_SIZE == 0x50);

inline constexpr uint8_t MAGIC_SAMPLE[4] = {'S', 'C', 'R', 'S'};
inline constexpr uint8_t MAGIC_ADLIB[4] = {'S', 'C', 'R', 'I'};

// Instrument types.
inline constexpr uint8_t INSTRUMENT_EMPTY = 0;
inline constexpr uint8_t INSTRUMENT_SAMPLE = 1;
inline constexpr uint8_t INSTRUMENT_LAST_ADLIB = 7;  // 2 melody, 3-7 drums

// Pack byte.
inline constexpr uint8_t PACK_NONE = 0;
inline constexpr uint8_t PACK_DP30ADPCM = 1;
inline constexpr uint8_t PACK_ADPCM4 = 4;  // ModPlug: 16-byte delta table, then two samples a byte
inline constexpr uint32_t ADPCM4_TABLE_SIZE = 16;

// Sample flags.
inline constexpr uint8_t SAMPLE_FLAG_LOOP = 1 << 0;
inline constexpr uint8_t SAMPLE_FLAG_STEREO = 1 << 1;  // left block of `length` samples, then the right
inline constexpr uint8_t SAMPLE_FLAG_16BIT = 1 << 2;

inline constexpr uint32_t DEFAULT_C2SPD = 8363;

// Packed pattern: u16 packed length (itself included), then 64 rows, each a run of entries ended
// by a 0 byte. Entry: byte `what`, then what it announces:
//   bits 0-4 channel | bit 5: note u8, instrument u8 | bit 6: volume u8 | bit 7: command u8, info u8
inline constexpr uint32_t PATTERN_LENGTH_SIZE = 2;
inline constexpr uint16_t PATTERN_ROWS = 64;
inline constexpr uint8_t WHAT_END_OF_ROW = 0;
inline constexpr uint8_t WHAT_CHANNEL_MASK = 31;
inline constexpr uint8_t WHAT_NOTE = 1 << 5;
inline constexpr uint8_t WHAT_VOLUME = 1 << 6;
inline constexpr uint8_t WHAT_COMMAND = 1 << 7;

// Cell values. Notes: high nibble octave, low nibble semitone 0..11 (C-4 = 40h).
inline constexpr uint8_t NOTE_EMPTY = 255;
inline constexpr uint8_t NOTE_CUT = 254;  // "^^"
inline constexpr uint8_t SEMITONES = 12;
inline constexpr uint8_t VOLUME_MAX = 64;
inline constexpr uint8_t VOLUME_FIRST_PAN = 128;  // 128..192: panning 0..64 (not ST3's own)
inline constexpr uint8_t VOLUME_LAST_PAN = 192;
// Commands 1..26 are the letters A..Z; 0 is none.
inline constexpr uint8_t COMMAND_LETTERS = 26;
inline constexpr uint8_t command_number(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }
inline constexpr char command_letter(uint8_t command) { return static_cast<char>('A' + command - 1); }

// The data parapointer's three bytes as a file offset.
inline uint32_t data_offset(const uint8_t* record) {
  const uint8_t* p = record + INS_DATA_POINTER;
  return ((static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[2]) << 8) | p[1]) * PARAGRAPH;
}

}  // namespace s3m
