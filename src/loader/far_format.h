// The Farandole Composer (FAR) file layout: record offsets and field values shared by the FAR
// loader and the FAR writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: far_loader.cpp and the FAR writer in testing/support.
#pragma once

#include <cstdint>

// File:
//   0     header (98 bytes, below)
//   98    message                 message length bytes, lines of 132
//         order list              256 x u8, FFh ends it
//         pattern count u8 (unreliable) | song length u8 | restart position u8
//         pattern sizes           256 x u16 bytes; 0: the pattern is not stored
//   H     patterns                each stored one in turn: break row u8, tempo u8 (unused), then
//                                 rows x 16 channels x 4-byte cells, rows = (size - 2) / 64
//         sample map              64 bits: bit i set = sample i stored
//         samples                 each stored one: its 48-byte record, then its data (signed)
namespace far {

// Header:
//   +00 "FAR" FEh | +04 song name 40 | +2C 0Dh 0Ah 1Ah | +2F header length H u16 (from 0)
//   +31 version u8 (10h) | +32 channel on/off 16 x u8 | +42 editor state 9 | +4B tempo u8 0..15
//   +4C channel pans 16 x u8 0..15 | +5C editor state 4 | +60 message length u16
inline constexpr uint32_t HDR_MAGIC = 0;
inline constexpr uint32_t HDR_TITLE = HDR_MAGIC + 4;
inline constexpr uint32_t HDR_TITLE_SIZE = 40;
inline constexpr uint32_t HDR_MARK = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_HEADER_LENGTH = HDR_MARK + 3;
inline constexpr uint32_t HDR_VERSION = HDR_HEADER_LENGTH + 2;
inline constexpr uint32_t HDR_CHANNELS_ON = HDR_VERSION + 1;
inline constexpr uint32_t CHANNELS = 16;
inline constexpr uint32_t HDR_TEMPO = HDR_CHANNELS_ON + CHANNELS + 9;
inline constexpr uint32_t HDR_PANS = HDR_TEMPO + 1;
inline constexpr uint32_t HDR_MESSAGE_LENGTH = HDR_PANS + CHANNELS + 4;
inline constexpr uint32_t HEADER_SIZE = HDR_MESSAGE_LENGTH + 2;
static_assert(HDR_HEADER_LENGTH == 47 && HDR_TEMPO == 75 && HDR_PANS == 76 && HEADER_SIZE == 98);

inline constexpr uint8_t MAGIC[4] = {'F', 'A', 'R', 0xFE};
inline constexpr uint8_t MARK[3] = {0x0D, 0x0A, 0x1A};
inline constexpr uint8_t VERSION = 0x10;
inline constexpr uint32_t MESSAGE_LINE = 132;

// After the message:
//   +000 orders 256 | +100 pattern count | +101 song length | +102 restart | +103 sizes 256 x u16
inline constexpr uint32_t ORDER_SLOTS = 256;
inline constexpr uint32_t TAB_ORDERS = 0;
inline constexpr uint32_t TAB_PATTERN_COUNT = TAB_ORDERS + ORDER_SLOTS;
inline constexpr uint32_t TAB_SONG_LENGTH = TAB_PATTERN_COUNT + 1;
inline constexpr uint32_t TAB_RESTART = TAB_SONG_LENGTH + 1;
inline constexpr uint32_t TAB_PATTERN_SIZES = TAB_RESTART + 1;
inline constexpr uint32_t PATTERN_SLOTS = 256;
inline constexpr uint32_t TABLES_SIZE = TAB_PATTERN_SIZES + 2 * PATTERN_SLOTS;
static_assert(TABLES_SIZE == 771);
inline constexpr uint8_t ORDER_END = 0xFF;

// Pattern: break row u8 | tempo u8 | cells. Cell: note (1..72, 0 none), instrument (0-based),
// volume (1..16, 0 none), effect (high nibble command, low nibble value).
inline constexpr uint32_t PATTERN_HEAD = 2;
inline constexpr uint32_t CELL_SIZE = 4;
inline constexpr uint32_t ROW_SIZE = CHANNELS * CELL_SIZE;
static_assert(ROW_SIZE == 64);

inline constexpr uint32_t SAMPLE_MAP_SIZE = 8;
inline constexpr uint32_t SAMPLE_SLOTS = 64;

// Sample record:
//   +00 name 32 | +20 length u32 (bytes) | +24 finetune u8 | +25 volume u8 0..15
//   +26 loop start u32 | +2A loop end u32 (bytes) | +2E type u8 (bit 0 16-bit) | +2F loop mode u8 (bit 3 loop)
inline constexpr uint32_t SMP_NAME = 0;
inline constexpr uint32_t SMP_NAME_SIZE = 32;
inline constexpr uint32_t SMP_LENGTH = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_FINETUNE = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_VOLUME = SMP_FINETUNE + 1;
inline constexpr uint32_t SMP_LOOP_START = SMP_VOLUME + 1;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SMP_TYPE = SMP_LOOP_END + 4;
inline constexpr uint32_t SMP_LOOP_MODE = SMP_TYPE + 1;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_LOOP_MODE + 1;
static_assert(SMP_LOOP_START == 0x26 && SAMPLE_RECORD_SIZE == 48);
inline constexpr uint8_t TYPE_16BIT = 1 << 0;
inline constexpr uint8_t LOOP_ON = 1 << 3;

}  // namespace far
