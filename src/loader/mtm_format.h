// The MultiTracker (MTM) file layout: record offsets and field values shared by the MTM loader
// and the MTM writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: mtm_loader.cpp and the MTM writer in testing/support.
#pragma once

#include <cstdint>

// File:
//   0     header (66 bytes, below)
//   66    sample records          S x 37 bytes
//         order list              128 x u8, the first (last order + 1) played
//         tracks 1..T             T x 64 rows x 3 bytes; track 0 is the empty track, never stored
//         pattern track lists     (P + 1) x 32 x u16 track numbers, one per channel
//         comment                 comment length bytes, lines of 40 characters
//         sample data             unsigned, 8-bit (16-bit with attribute bit 0), in record order
namespace mtm {

// Header:
//   +00 "MTM" | +03 version u8 (high nibble major) | +04 song name 20
//   +18 tracks u16 | +1A last pattern u8 | +1B last order u8 | +1C comment length u16
//   +1E samples u8 | +1F attributes u8 | +20 rows per track u8 | +21 channels u8 | +22 pans 32 x u8
inline constexpr uint32_t HDR_MAGIC = 0;
inline constexpr uint32_t HDR_VERSION = HDR_MAGIC + 3;
inline constexpr uint32_t HDR_TITLE = HDR_VERSION + 1;
inline constexpr uint32_t HDR_TITLE_SIZE = 20;
inline constexpr uint32_t HDR_TRACK_COUNT = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_LAST_PATTERN = HDR_TRACK_COUNT + 2;
inline constexpr uint32_t HDR_LAST_ORDER = HDR_LAST_PATTERN + 1;
inline constexpr uint32_t HDR_COMMENT_LENGTH = HDR_LAST_ORDER + 1;
inline constexpr uint32_t HDR_SAMPLE_COUNT = HDR_COMMENT_LENGTH + 2;
inline constexpr uint32_t HDR_ATTRIBUTES = HDR_SAMPLE_COUNT + 1;
inline constexpr uint32_t HDR_ROWS = HDR_ATTRIBUTES + 1;
inline constexpr uint32_t HDR_CHANNELS = HDR_ROWS + 1;
inline constexpr uint32_t HDR_PANS = HDR_CHANNELS + 1;
inline constexpr uint32_t CHANNEL_SLOTS = 32;
inline constexpr uint32_t HEADER_SIZE = HDR_PANS + CHANNEL_SLOTS;
static_assert(HDR_TRACK_COUNT == 0x18 && HDR_SAMPLE_COUNT == 0x1E && HDR_PANS == 0x22 && HEADER_SIZE == 66);

inline constexpr uint8_t MAGIC[3] = {'M', 'T', 'M'};
inline constexpr uint8_t FIRST_UNREAD_VERSION = 0x20;  // 2.0 and later are not MultiTracker 1's
inline constexpr uint8_t MAX_ROWS = 64;

// Sample record:
//   +00 name 22 | +16 length u32 | +1A loop start u32 | +1E loop end u32 (all in bytes)
//   +22 finetune s8 | +23 volume u8 0..64 | +24 attribute u8 (bit 0: 16-bit)
inline constexpr uint32_t SMP_NAME = 0;
inline constexpr uint32_t SMP_NAME_SIZE = 22;
inline constexpr uint32_t SMP_LENGTH = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_LOOP_START = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SMP_FINETUNE = SMP_LOOP_END + 4;
inline constexpr uint32_t SMP_VOLUME = SMP_FINETUNE + 1;
inline constexpr uint32_t SMP_ATTRIBUTE = SMP_VOLUME + 1;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_ATTRIBUTE + 1;
static_assert(SAMPLE_RECORD_SIZE == 37);
inline constexpr uint8_t SAMPLE_16BIT = 1 << 0;

inline constexpr uint32_t ORDER_SLOTS = 128;

// Track cell: nnnnnnii  iiiieeee  pppppppp
//   note (0 none, else n + 24 in the model), instrument (1-based, 0 none), MOD effect, parameter.
inline constexpr uint32_t CELL_SIZE = 3;
inline constexpr uint32_t TRACK_SIZE = MAX_ROWS * CELL_SIZE;
inline constexpr uint32_t PATTERN_LIST_SIZE = CHANNEL_SLOTS * 2;
static_assert(TRACK_SIZE == 192 && PATTERN_LIST_SIZE == 64);

inline constexpr uint32_t COMMENT_LINE = 40;
inline constexpr uint8_t NOTE_OFFSET = 24;  // MTM note 0 is the model's C-0 (note 24)

inline constexpr uint8_t cell_note(const uint8_t* c) { return static_cast<uint8_t>(c[0] >> 2); }
inline constexpr uint8_t cell_instrument(const uint8_t* c) { return static_cast<uint8_t>((c[0] & 3) << 4 | c[1] >> 4); }
inline constexpr uint8_t cell_effect(const uint8_t* c) { return static_cast<uint8_t>(c[1] & 15); }

}  // namespace mtm
