// The Scream Tracker 2 (STM) file layout: record offsets and field values shared by the STM
// loader and the STM writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: stm_loader.cpp and the STM writer in testing/support.
#pragma once

#include <cstdint>

// File (versions 2.00 to 2.21):
//   0      header (48 bytes, below)
//   48     sample records      31 x 32 bytes
//   1040   order list          128 x u8 (64 in version 2.00); 99 or 255 ends the song
//   1168   patterns            one after another, 64 rows x 4 channels of cells (1104 in 2.00)
//   ...    sample data         8-bit signed, each at its record's parapointer x 16
namespace stm {

// Header:
//   +00 song name 20 | +14 tracker name 8 ("!Scream!", "BMOD2STM", ...) | +1C 1Ah | +1D type u8
//   +1E version major u8 | +1F version minor u8 | +20 tempo u8 | +21 patterns u8
//   +22 global volume u8 | +23 reserved 13
inline constexpr uint32_t HDR_TITLE = 0;
inline constexpr uint32_t HDR_TITLE_SIZE = 20;
inline constexpr uint32_t HDR_TRACKER = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_TRACKER_SIZE = 8;
inline constexpr uint32_t HDR_EOF_MARK = HDR_TRACKER + HDR_TRACKER_SIZE;
inline constexpr uint32_t HDR_TYPE = HDR_EOF_MARK + 1;
inline constexpr uint32_t HDR_MAJOR = HDR_TYPE + 1;
inline constexpr uint32_t HDR_MINOR = HDR_MAJOR + 1;
inline constexpr uint32_t HDR_TEMPO = HDR_MINOR + 1;
inline constexpr uint32_t HDR_PATTERNS = HDR_TEMPO + 1;
inline constexpr uint32_t HDR_GLOBAL_VOLUME = HDR_PATTERNS + 1;
inline constexpr uint32_t HEADER_SIZE = 48;
static_assert(HDR_EOF_MARK == 0x1C && HDR_TEMPO == 0x20 && HDR_GLOBAL_VOLUME == 0x22);

inline constexpr uint8_t EOF_MARK = 0x1A;
inline constexpr uint8_t BROKEN_EOF_MARK = 2;  // in files some converters wrote
inline constexpr uint8_t TYPE_MODULE = 2;
inline constexpr uint8_t MAJOR_VERSION = 2;
inline constexpr uint8_t FIRST_HEX_TEMPO_MINOR = 21;      // before 2.21 the tempo byte is decimal
inline constexpr uint8_t FIRST_GLOBAL_VOLUME_MINOR = 11;  // earlier files hold a placeholder
inline constexpr uint8_t DEFAULT_TEMPO = 0x60;
inline constexpr uint8_t MAX_PATTERNS = 64;
// An STX file (STMIK) has this at 3Ch; it is not an STM.
inline constexpr uint32_t STX_MAGIC_OFFSET = 0x3C;
inline constexpr uint8_t STX_MAGIC[4] = {'S', 'C', 'R', 'M'};

// Sample record:
//   +00 file name 12 | +0C 0 | +0D disk u8 | +0E parapointer u16 | +10 length u16
//   +12 loop start u16 | +14 loop end u16 (FFFFh: none) | +16 volume u8 0..64 | +17 reserved
//   +18 rate u16 (Hz of the note that plays unchanged) | +1A reserved 6
inline constexpr uint32_t SAMPLES_OFFSET = HEADER_SIZE;
inline constexpr uint32_t SMP_NAME = 0;
inline constexpr uint32_t SMP_NAME_SIZE = 12;
inline constexpr uint32_t SMP_POINTER = 0x0E;
inline constexpr uint32_t SMP_LENGTH = SMP_POINTER + 2;
inline constexpr uint32_t SMP_LOOP_START = SMP_LENGTH + 2;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 2;
inline constexpr uint32_t SMP_VOLUME = SMP_LOOP_END + 2;
inline constexpr uint32_t SMP_RATE = SMP_VOLUME + 2;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = 32;
inline constexpr uint8_t SAMPLE_COUNT = 31;
static_assert(SMP_RATE == 0x18 && SMP_RATE + 2 + 6 == SAMPLE_RECORD_SIZE);
inline constexpr uint32_t PARAGRAPH = 16;
inline constexpr uint16_t NO_LOOP_END = 0xFFFF;
// Data pointers inside the header are none: some files leave junk there.
inline constexpr uint32_t LOWEST_DATA_OFFSET = 49;

inline constexpr uint32_t ORDERS_OFFSET = SAMPLES_OFFSET + SAMPLE_COUNT * SAMPLE_RECORD_SIZE;
inline constexpr uint32_t ORDER_SLOTS = 128;
inline constexpr uint32_t ORDER_SLOTS_200 = 64;
static_assert(ORDERS_OFFSET == 1040);
inline constexpr uint8_t ORDER_END = 99;
inline constexpr uint8_t ORDER_END_FILLER = 255;

// Cell: one byte FBh or FCh (empty), FDh (note cut); otherwise four bytes
//   nnnnnnnn  iiiii vvv  vvvv cccc  pppppppp
//   note (FEh cut, FFh none, else octave << 4 | semitone), instrument (0 none), volume split
//   0..64 (65 none: v low bits in the second byte, high bits in the third's high nibble),
//   command (0 none, 1..15 = A..O), parameter.
inline constexpr uint8_t ROWS = 64;
inline constexpr uint8_t CHANNELS = 4;
inline constexpr uint8_t CELL_EMPTY = 0xFB;
inline constexpr uint8_t CELL_EMPTY_TOO = 0xFC;
inline constexpr uint8_t CELL_CUT = 0xFD;
inline constexpr uint8_t NOTE_CUT = 0xFE;
inline constexpr uint8_t NOTE_NONE = 0xFF;
inline constexpr uint8_t VOLUME_NONE = 65;
inline constexpr uint32_t CELL_SIZE = 4;

}  // namespace stm
