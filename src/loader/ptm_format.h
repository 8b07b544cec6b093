// The PolyTracker (PTM) file layout: record offsets and field values shared by the PTM loader and
// the PTM writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: ptm_loader.cpp and the PTM writer in testing/support.
#pragma once

#include <cstdint>

// File:
//   0     header (608 bytes, below)
//   608   sample records          S x 80 bytes
//         patterns                each at its parapointer x 16: 64 rows of packed events
//         sample data             each at its record's offset: byte deltas
namespace ptm {

// Header:
//   +000 song name 28 | +01C 1Ah | +01D version u16 (2.03: 0203h) | +01F reserved
//   +020 orders u16 | +022 samples u16 | +024 patterns u16 | +026 channels u16 | +028 flags u16
//   +02A reserved 2 | +02C "PTMF" | +030 reserved 16 | +040 channel pans 32 x u8 0..15
//   +060 orders 256 x u8 | +160 pattern parapointers 128 x u16
inline constexpr uint32_t HDR_TITLE = 0;
inline constexpr uint32_t HDR_TITLE_SIZE = 28;
inline constexpr uint32_t HDR_MARK = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_VERSION = HDR_MARK + 1;
inline constexpr uint32_t HDR_ORDER_COUNT = HDR_VERSION + 3;
inline constexpr uint32_t HDR_SAMPLE_COUNT = HDR_ORDER_COUNT + 2;
inline constexpr uint32_t HDR_PATTERN_COUNT = HDR_SAMPLE_COUNT + 2;
inline constexpr uint32_t HDR_CHANNEL_COUNT = HDR_PATTERN_COUNT + 2;
inline constexpr uint32_t HDR_FLAGS = HDR_CHANNEL_COUNT + 2;
inline constexpr uint32_t HDR_MAGIC = HDR_FLAGS + 4;
inline constexpr uint32_t HDR_PANS = HDR_MAGIC + 4 + 16;
inline constexpr uint32_t CHANNEL_SLOTS = 32;
inline constexpr uint32_t HDR_ORDERS = HDR_PANS + CHANNEL_SLOTS;
inline constexpr uint32_t ORDER_SLOTS = 256;
inline constexpr uint32_t HDR_PATTERN_POINTERS = HDR_ORDERS + ORDER_SLOTS;
inline constexpr uint32_t PATTERN_SLOTS = 128;
inline constexpr uint32_t HEADER_SIZE = HDR_PATTERN_POINTERS + 2 * PATTERN_SLOTS;
static_assert(HDR_ORDER_COUNT == 0x20 && HDR_MAGIC == 0x2C && HDR_PANS == 0x40 && HDR_ORDERS == 0x60 &&
              HDR_PATTERN_POINTERS == 0x160 && HEADER_SIZE == 608);

inline constexpr uint8_t MARK = 0x1A;
inline constexpr uint8_t MAGIC[4] = {'P', 'T', 'M', 'F'};
inline constexpr uint8_t LAST_MAJOR_VERSION = 2;
inline constexpr uint8_t ORDER_END = 0xFF;
inline constexpr uint32_t PARAGRAPH = 16;
inline constexpr uint16_t MAX_SAMPLES = 255;

// Sample record:
//   +00 type u8 | +01 file name 12 | +0D volume u8 0..64 | +0E C4 speed u16 (Hz)
//   +10 segment 2 | +12 data offset u32 (from the file's start) | +16 length u32 (bytes)
//   +1A loop start u32 | +1E loop end u32 (bytes) | +22 GUS state 14 | +30 name 28 | +4C "PTMS"
inline constexpr uint32_t SMP_TYPE = 0;
inline constexpr uint32_t SMP_FILE_NAME = SMP_TYPE + 1;
inline constexpr uint32_t SMP_VOLUME = SMP_FILE_NAME + 12;
inline constexpr uint32_t SMP_C4_SPEED = SMP_VOLUME + 1;
inline constexpr uint32_t SMP_DATA_OFFSET = SMP_C4_SPEED + 4;
inline constexpr uint32_t SMP_LENGTH = SMP_DATA_OFFSET + 4;
inline constexpr uint32_t SMP_LOOP_START = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SMP_NAME = SMP_LOOP_END + 4 + 14;
inline constexpr uint32_t SMP_NAME_SIZE = 28;
inline constexpr uint32_t SMP_MAGIC = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_MAGIC + 4;
static_assert(SMP_DATA_OFFSET == 0x12 && SMP_NAME == 0x30 && SAMPLE_RECORD_SIZE == 80);

inline constexpr uint8_t TYPE_KIND_MASK = 3;
inline constexpr uint8_t TYPE_PCM = 1;
inline constexpr uint8_t TYPE_LOOP = 1 << 2;
inline constexpr uint8_t TYPE_PINGPONG = 1 << 3;
inline constexpr uint8_t TYPE_16BIT = 1 << 4;
inline constexpr uint8_t SAMPLE_MAGIC[4] = {'P', 'T', 'M', 'S'};

// Pattern: 64 rows; a row is events until a byte 0. Event: what, then the parts it names:
//   what: bits 0-4 channel | bit 5 note, instrument | bit 6 command, parameter | bit 7 volume
//   note 1..120 (254 note cut; 0 and 255 none), instrument 1-based, volume 0..64.
inline constexpr uint8_t ROWS = 64;
inline constexpr uint8_t EVENT_CHANNEL_MASK = 31;
inline constexpr uint8_t EVENT_NOTE = 1 << 5;
inline constexpr uint8_t EVENT_COMMAND = 1 << 6;
inline constexpr uint8_t EVENT_VOLUME = 1 << 7;
inline constexpr uint8_t NOTE_CUT = 254;

}  // namespace ptm
