// The Composer 669 file layout ("if", and UNIS 669's "JN"): record offsets and field values
// shared by the 669 loader and the 669 writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: six69_loader.cpp and the 669 writer in testing/support.
#pragma once

#include <cstdint>

// File:
//   0     header (497 bytes, below)
//   497   sample records      S x 25 bytes
//         patterns            P x 64 rows x 8 channels x 3 bytes
//         sample data         8-bit unsigned, in record order, lengths as stored
namespace six69 {

// Header:
//   +000 "if" or "JN" | +002 song message 108 (3 lines of 36) | +06E samples u8 | +06F patterns u8
//   +070 restart order u8 | +071 orders 128 x u8 | +0F1 ticks per row 128 x u8, one per pattern
//   +171 last row 128 x u8, one per pattern
inline constexpr uint32_t HDR_MAGIC = 0;
inline constexpr uint32_t HDR_MESSAGE = HDR_MAGIC + 2;
inline constexpr uint32_t MESSAGE_LINE = 36;
inline constexpr uint32_t HDR_MESSAGE_SIZE = 3 * MESSAGE_LINE;
inline constexpr uint32_t HDR_SAMPLE_COUNT = HDR_MESSAGE + HDR_MESSAGE_SIZE;
inline constexpr uint32_t HDR_PATTERN_COUNT = HDR_SAMPLE_COUNT + 1;
inline constexpr uint32_t HDR_RESTART = HDR_PATTERN_COUNT + 1;
inline constexpr uint32_t HDR_ORDERS = HDR_RESTART + 1;
inline constexpr uint32_t SLOTS = 128;  // orders, and patterns in the two lists
inline constexpr uint32_t HDR_SPEEDS = HDR_ORDERS + SLOTS;
inline constexpr uint32_t HDR_LAST_ROWS = HDR_SPEEDS + SLOTS;
inline constexpr uint32_t HEADER_SIZE = HDR_LAST_ROWS + SLOTS;
static_assert(HDR_SAMPLE_COUNT == 110 && HDR_ORDERS == 113 && HDR_SPEEDS == 241 && HEADER_SIZE == 497);

inline constexpr uint8_t MAGIC_COMPOSER[2] = {'i', 'f'};
inline constexpr uint8_t MAGIC_UNIS[2] = {'J', 'N'};
inline constexpr uint8_t MAX_SAMPLES = 64;
inline constexpr uint8_t MAX_PATTERNS = 128;
inline constexpr uint8_t ORDER_END = 0xFF;
inline constexpr uint8_t ORDER_SKIP = 0xFE;
inline constexpr uint8_t MAX_SPEED = 15;
// A song message with more control characters than this is not text: not a 669.
inline constexpr uint32_t MAX_CONTROL_CHARACTERS = 40;

// Sample record:
//   +00 name 13 (NUL-terminated) | +0D length u32 | +11 loop start u32 | +15 loop end u32 (bytes)
inline constexpr uint32_t SMP_NAME = 0;
inline constexpr uint32_t SMP_NAME_SIZE = 13;
inline constexpr uint32_t SMP_LENGTH = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_LOOP_START = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_LOOP_END + 4;
static_assert(SAMPLE_RECORD_SIZE == 25);

// Pattern cell: nnnnnnii  iiiivvvv  cccczzzz
//   first byte FFh: no note, no volume; FEh: volume only; else note n (the model's n + 24) and a
//   0-based sample number; command c with value z, or FFh for none.
inline constexpr uint32_t ROWS = 64;
inline constexpr uint32_t CHANNELS = 8;
inline constexpr uint32_t CELL_SIZE = 3;
inline constexpr uint32_t ROW_SIZE = CHANNELS * CELL_SIZE;
inline constexpr uint32_t PATTERN_SIZE = ROWS * ROW_SIZE;
static_assert(PATTERN_SIZE == 1536);
inline constexpr uint8_t CELL_EMPTY = 0xFF;
inline constexpr uint8_t CELL_VOLUME_ONLY = 0xFE;
inline constexpr uint8_t COMMAND_NONE = 0xFF;
inline constexpr uint8_t NOTE_OFFSET = 24;  // 669 note 0 is the model's C-0

inline constexpr uint8_t cell_note(const uint8_t* c) { return static_cast<uint8_t>(c[0] >> 2); }
inline constexpr uint8_t cell_sample(const uint8_t* c) { return static_cast<uint8_t>((c[0] & 3) << 4 | c[1] >> 4); }
inline constexpr uint8_t cell_volume(const uint8_t* c) { return static_cast<uint8_t>(c[1] & 15); }

// The commands: a..f in Composer 669, g and h added by UNIS 669.
enum Command : uint8_t {
  CMD_PORTA_UP,      // a: slides on over later rows
  CMD_PORTA_DOWN,    // b
  CMD_TONE_PORTA,    // c
  CMD_DETUNE,        // d: frequency adjust
  CMD_VIBRATO,       // e: depth x
  CMD_SPEED,         // f: ticks per row; stops a running slide
  CMD_PAN_SLIDE,     // g (UNIS)
  CMD_RETRIGGER,     // h (UNIS)
};

}  // namespace six69
