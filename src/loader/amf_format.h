// The two formats saved as .amf: DSMI's Advanced Music Format (versions 1 and 8 to 14) and the
// ASYLUM Music Format of the Crusader games. Record offsets and field values shared by their
// loaders and the AMF writers of the tests.
// Owns: the byte layouts only (little-endian throughout); no reading or writing.
// Called by: amf_loader.cpp, asylum_loader.cpp and the AMF writers in testing/support.
#pragma once

#include <cstdint>

// ---- DSMI AMF ----
// File:
//   0      "AMF" version u8 | title 32 | samples u8 | orders u8 | tracks u16
//   40     (version 9 on) channels u8; then a pan table (version 9 and 10: 16 bytes not read,
//          11: 16 x s8, 12 on: 32 x s8); then (version 13 on) tempo u8, speed u8
//          orders: (version 14 on) rows u16, then channels x u16 track references (0 empty,
//                  else 1-based into the track map); every order is a pattern of its own
//          sample records: samples x 65 bytes (59 before version 10, and in some version 10 files)
//          track map: tracks x u16, a reference's stored track (1-based, 0 empty)
//          stored tracks 1..the map's highest: events u16, a byte not read, (version 1: 3 bytes
//                  not read), events x 3 bytes
//          sample data: 8-bit unsigned, a block per sample index, in the order of the indexes
namespace amf {

inline constexpr uint8_t MAGIC[3] = {'A', 'M', 'F'};
inline constexpr uint32_t HDR_VERSION = 3;
inline constexpr uint32_t HDR_TITLE = HDR_VERSION + 1;
inline constexpr uint32_t HDR_TITLE_SIZE = 32;
inline constexpr uint32_t HDR_SAMPLES = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_ORDERS = HDR_SAMPLES + 1;
inline constexpr uint32_t HDR_TRACKS = HDR_ORDERS + 1;
inline constexpr uint32_t HDR_CHANNELS = HDR_TRACKS + 2;
inline constexpr uint32_t HDR_PANS = HDR_CHANNELS + 1;
inline constexpr uint32_t FIXED_HEADER_SIZE = HDR_CHANNELS;  // all a file before version 9 has
static_assert(HDR_SAMPLES == 36 && HDR_TRACKS == 38 && HDR_PANS == 41);

inline constexpr uint8_t FIRST_VERSION = 1;
inline constexpr uint8_t FIRST_LATER_VERSION = 8;  // 2 to 7 were never released
inline constexpr uint8_t LAST_VERSION = 14;
inline constexpr uint8_t FIRST_CHANNELS_VERSION = 9;
inline constexpr uint8_t FIRST_NEW_SAMPLES_VERSION = 10;
inline constexpr uint8_t FIRST_PANS_VERSION = 11;
inline constexpr uint8_t FIRST_WIDE_PANS_VERSION = 12;
inline constexpr uint8_t FIRST_TEMPO_VERSION = 13;
inline constexpr uint8_t FIRST_ROWS_VERSION = 14;
inline constexpr uint8_t OLD_CHANNELS = 4;
inline constexpr uint8_t MAX_CHANNELS_BEFORE_12 = 16;
inline constexpr uint32_t PAN_TABLE_SIZE = 16;
inline constexpr uint32_t WIDE_PAN_TABLE_SIZE = 32;
inline constexpr int8_t PAN_SURROUND = 100;
inline constexpr uint8_t LOWEST_TEMPO = 32;  // below it the tempo is 125

// Sample record (version 10 on; before it, length, loop start and loop end are u16 and the
// record 59 bytes; a loop end of FFFFh is no loop):
//   +00 type u8 (0 empty) | +01 name 32 | +21 file name 13 | +2E index u32 | +32 length u32
//   +36 rate u16 (Hz of the note that plays unchanged) | +38 volume u8 | +39 loop start u32
//   +3D loop end u32
inline constexpr uint32_t SMP_TYPE = 0;
inline constexpr uint32_t SMP_NAME = SMP_TYPE + 1;
inline constexpr uint32_t SMP_NAME_SIZE = 32;
inline constexpr uint32_t SMP_FILE_NAME = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_FILE_NAME_SIZE = 13;
inline constexpr uint32_t SMP_INDEX = SMP_FILE_NAME + SMP_FILE_NAME_SIZE;
inline constexpr uint32_t SMP_LENGTH = SMP_INDEX + 4;
inline constexpr uint32_t SMP_RATE = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_VOLUME = SMP_RATE + 2;
inline constexpr uint32_t SMP_LOOP_START = SMP_VOLUME + 1;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_LOOP_END + 4;
static_assert(SMP_INDEX == 0x2E && SMP_RATE == 0x36 && SAMPLE_RECORD_SIZE == 65);
inline constexpr uint32_t OLD_SMP_LENGTH = SMP_INDEX + 4;
inline constexpr uint32_t OLD_SMP_RATE = OLD_SMP_LENGTH + 2;
inline constexpr uint32_t OLD_SMP_VOLUME = OLD_SMP_RATE + 2;
inline constexpr uint32_t OLD_SMP_LOOP_START = OLD_SMP_VOLUME + 1;
inline constexpr uint32_t OLD_SMP_LOOP_END = OLD_SMP_LOOP_START + 2;
inline constexpr uint32_t OLD_SAMPLE_RECORD_SIZE = OLD_SMP_LOOP_END + 2;
static_assert(OLD_SAMPLE_RECORD_SIZE == 59);
inline constexpr uint16_t OLD_NO_LOOP = 0xFFFF;
inline constexpr uint8_t TYPE_EMPTY = 0;
inline constexpr uint8_t TYPE_SAMPLE = 1;
// A version 10 record this implausible means the file has the old records.
inline constexpr uint32_t MOST_PLAUSIBLE_LENGTH = 1u << 20;

// Stored track: events u16 | a byte | (version 1: 3 bytes) | events x (row u8, command u8,
// value u8), rows ascending.
//   command < 7Fh: a note (60: the sample's own rate), value its volume (FFh none);
//                  command 0 with value 0: note cut
//   7Fh: nothing | 80h: instrument value + 1 | 81h on: effect command - 80h, value (often signed)
inline constexpr uint32_t TRACK_HEADER_SIZE = 3;
inline constexpr uint32_t EVENT_SIZE = 3;
inline constexpr uint32_t VERSION_1_TRACK_EXTRA = 3;
inline constexpr uint8_t FIRST_NON_NOTE = 0x7F;
inline constexpr uint8_t COMMAND_INSTRUMENT = 0x80;
inline constexpr uint8_t FIRST_EFFECT = 0x81;
inline constexpr uint8_t VOLUME_NONE = 0xFF;
inline constexpr uint8_t ROWS = 64;  // before version 14

// ---- ASYLUM ----
// File:
//   0      "ASYLUM Music Format V1.0" NUL, padded to 32 | speed u8 | tempo u8 | samples u8
//   35     patterns u8 | orders u8 | restart u8 | 256 orders
//   294    64 sample records of 37 bytes
//   2662   patterns x 64 rows x 8 channels x 4 bytes: note (0 none), sample, MOD effect, parameter
//          sample data: 8-bit signed, in record order
inline constexpr uint8_t ASYLUM_MAGIC[25] = {'A', 'S', 'Y', 'L', 'U', 'M', ' ', 'M', 'u', 's', 'i', 'c', ' ',
                                             'F', 'o', 'r', 'm', 'a', 't', ' ', 'V', '1', '.', '0', 0};
inline constexpr uint32_t ASY_SPEED = 32;
inline constexpr uint32_t ASY_TEMPO = ASY_SPEED + 1;
inline constexpr uint32_t ASY_SAMPLES = ASY_TEMPO + 1;
inline constexpr uint32_t ASY_PATTERNS = ASY_SAMPLES + 1;
inline constexpr uint32_t ASY_ORDER_COUNT = ASY_PATTERNS + 1;
inline constexpr uint32_t ASY_RESTART = ASY_ORDER_COUNT + 1;
inline constexpr uint32_t ASY_ORDERS = ASY_RESTART + 1;
inline constexpr uint32_t ASY_ORDER_SLOTS = 256;
inline constexpr uint32_t ASY_SAMPLE_RECORDS = ASY_ORDERS + ASY_ORDER_SLOTS;
inline constexpr uint32_t ASY_SAMPLE_SLOTS = 64;
static_assert(ASY_ORDERS == 38 && ASY_SAMPLE_RECORDS == 294);

// Sample record: +00 name 22 | +16 finetune u8 (ProTracker's nibble) | +17 volume u8
//   +18 transpose s8 (semitones) | +19 length u32 | +1D loop start u32 | +21 loop length u32
inline constexpr uint32_t ASY_SMP_NAME = 0;
inline constexpr uint32_t ASY_SMP_NAME_SIZE = 22;
inline constexpr uint32_t ASY_SMP_FINETUNE = ASY_SMP_NAME + ASY_SMP_NAME_SIZE;
inline constexpr uint32_t ASY_SMP_VOLUME = ASY_SMP_FINETUNE + 1;
inline constexpr uint32_t ASY_SMP_TRANSPOSE = ASY_SMP_VOLUME + 1;
inline constexpr uint32_t ASY_SMP_LENGTH = ASY_SMP_TRANSPOSE + 1;
inline constexpr uint32_t ASY_SMP_LOOP_START = ASY_SMP_LENGTH + 4;
inline constexpr uint32_t ASY_SMP_LOOP_LENGTH = ASY_SMP_LOOP_START + 4;
inline constexpr uint32_t ASY_SAMPLE_RECORD_SIZE = ASY_SMP_LOOP_LENGTH + 4;
static_assert(ASY_SAMPLE_RECORD_SIZE == 37);
inline constexpr uint32_t ASY_PATTERNS_OFFSET = ASY_SAMPLE_RECORDS + ASY_SAMPLE_SLOTS * ASY_SAMPLE_RECORD_SIZE;
static_assert(ASY_PATTERNS_OFFSET == 2662);
inline constexpr uint8_t ASY_CHANNELS = 8;
inline constexpr uint8_t ASY_ROWS = 64;
inline constexpr uint32_t ASY_CELL_SIZE = 4;
inline constexpr uint32_t ASY_PATTERN_SIZE = ASY_ROWS * ASY_CHANNELS * ASY_CELL_SIZE;
static_assert(ASY_PATTERN_SIZE == 2048);

}  // namespace amf
