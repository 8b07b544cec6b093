// The UltraTracker (ULT) file layout: record offsets and field values shared by the ULT loader
// and the ULT writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: ult_loader.cpp and the ULT writer in testing/support.
#pragma once

#include <cstdint>

// File:
//   0     header (48 bytes, below)
//   48    message                 M x 32-character lines
//         sample count            u8 S
//         sample records          S x 64 bytes (66 from version 4 on)
//         order list              256 x u8, FFh ends it
//         channels - 1            u8
//         patterns - 1            u8
//         channel pans            channels x u8 0..15 (version 3 on)
//         pattern data            channel-major: for each channel, for each pattern, 64 rows of
//                                 events, runs of equal events packed
//         sample data             signed, 8-bit (16-bit LE with flag 4), in record order
namespace ult {

// Header:
//   +00 "MAS_UTrack_V00" | +0E version '1'..'4' | +0F song name 32 | +2F message lines u8
inline constexpr uint32_t HDR_MAGIC = 0;
inline constexpr uint32_t MAGIC_SIZE = 14;
inline constexpr uint32_t HDR_VERSION = HDR_MAGIC + MAGIC_SIZE;
inline constexpr uint32_t HDR_TITLE = HDR_VERSION + 1;
inline constexpr uint32_t HDR_TITLE_SIZE = 32;
inline constexpr uint32_t HDR_MESSAGE_LINES = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HEADER_SIZE = HDR_MESSAGE_LINES + 1;
static_assert(HDR_TITLE == 15 && HDR_MESSAGE_LINES == 47 && HEADER_SIZE == 48);

inline constexpr uint8_t MAGIC[MAGIC_SIZE] = {'M', 'A', 'S', '_', 'U', 'T', 'r', 'a', 'c', 'k', '_', 'V', '0', '0'};
// Version characters: '1' before UltraTracker 1.4, '2' 1.4, '3' 1.5, '4' 1.6.
inline constexpr uint8_t FIRST_VERSION = '1';
inline constexpr uint8_t LAST_VERSION = '4';
inline constexpr uint8_t VERSION_PANS = 3;       // channel pans, 5xC key off, arpeggio
inline constexpr uint8_t VERSION_C_SPEED = 4;    // sample rates, tremolo, E8x
inline constexpr uint32_t MESSAGE_LINE = 32;

// Sample record:
//   +00 name 32 | +20 DOS file name 12 | +2C loop start u32 | +30 loop end u32
//   +34 size start u32 | +38 size end u32 (card addresses: the length is end - start)
//   +3C volume u8 0..255 | +3D flags u8 | version 4: +3E C-speed u16 (Hz), +40 finetune s16;
//   before: +3E finetune s16 and the rate is 8363 Hz
inline constexpr uint32_t SMP_NAME = 0;
inline constexpr uint32_t SMP_NAME_SIZE = 32;
inline constexpr uint32_t SMP_FILE_NAME = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_LOOP_START = SMP_FILE_NAME + 12;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SMP_SIZE_START = SMP_LOOP_END + 4;
inline constexpr uint32_t SMP_SIZE_END = SMP_SIZE_START + 4;
inline constexpr uint32_t SMP_VOLUME = SMP_SIZE_END + 4;
inline constexpr uint32_t SMP_FLAGS = SMP_VOLUME + 1;
inline constexpr uint32_t SMP_C_SPEED = SMP_FLAGS + 1;           // version 4 only
inline constexpr uint32_t SMP_FINETUNE_OLD = SMP_FLAGS + 1;      // before version 4
inline constexpr uint32_t SMP_FINETUNE = SMP_C_SPEED + 2;        // version 4
inline constexpr uint32_t SAMPLE_RECORD_SIZE_OLD = SMP_FINETUNE_OLD + 2;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_FINETUNE + 2;
static_assert(SMP_VOLUME == 60 && SAMPLE_RECORD_SIZE_OLD == 64 && SAMPLE_RECORD_SIZE == 66);

inline constexpr uint8_t SAMPLE_16BIT = 1 << 2;
inline constexpr uint8_t SAMPLE_LOOP = 1 << 3;
inline constexpr uint8_t SAMPLE_PINGPONG = 1 << 4;
inline constexpr uint16_t DEFAULT_RATE = 8363;

inline constexpr uint32_t ORDER_SLOTS = 256;
inline constexpr uint8_t ORDER_END = 0xFF;
inline constexpr uint8_t ORDER_SKIP = 0xFE;
inline constexpr uint8_t MAX_CHANNELS = 32;
inline constexpr uint8_t ROWS = 64;

// Event: [FCh count] note instrument effects parameter1 parameter2
//   with the FCh prefix the event covers `count` rows (0: the channel's pattern ends here);
//   note 1..96 (0 none); instrument 1-based (0 none); effects: low nibble the first column's
//   effect (with parameter1), high nibble the second's (with parameter2).
inline constexpr uint8_t REPEAT_MARK = 0xFC;
inline constexpr uint32_t EVENT_SIZE = 5;
inline constexpr uint8_t MAX_NOTE = 96;

}  // namespace ult
