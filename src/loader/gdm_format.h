// The General Digital Music (GDM) file layout: record offsets and field values shared by the GDM
// loader and the GDM writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: gdm_loader.cpp and the GDM writer in testing/support.
#pragma once

#include <cstdint>

// File (every GDM is a conversion by 2GDM of a song in another format):
//   0      header (157 bytes, below), with the offset of every other part
//          order list       (last order + 1) x u8; FFh ends the song, FEh is skipped
//          patterns         (last pattern + 1), each a u16 length (itself included) and packed rows
//          sample records   (last sample + 1) x 62 bytes
//          sample data      unsigned, 8-bit (16-bit with flag 2), one after another in record order
//          message          message length bytes
namespace gdm {

// Header:
//   +00 "GDM" FEh | +04 title 32 | +24 musician 32 | +44 0Dh 0Ah 1Ah | +47 "GMFS"
//   +4B format version major u8, minor u8 | +4D tracker id u16 | +4F tracker version major, minor
//   +51 pan map 32 x u8 | +71 master volume u8 | +72 speed u8 | +73 BPM u8 | +74 original format u16
//   +76 orders offset u32, last order u8 | +7B patterns offset u32, last pattern u8
//   +80 sample records offset u32, sample data offset u32, last sample u8
//   +89 message offset u32, length u32 | +91 scrolly script offset u32, length u16
//   +97 text graphic offset u32, length u16
inline constexpr uint32_t HDR_MAGIC = 0;
inline constexpr uint32_t HDR_TITLE = HDR_MAGIC + 4;
inline constexpr uint32_t HDR_TITLE_SIZE = 32;
inline constexpr uint32_t HDR_MUSICIAN = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_MUSICIAN_SIZE = 32;
inline constexpr uint32_t HDR_EOF_MARKS = HDR_MUSICIAN + HDR_MUSICIAN_SIZE;
inline constexpr uint32_t HDR_FORMAT_MAGIC = HDR_EOF_MARKS + 3;
inline constexpr uint32_t HDR_VERSION_MAJOR = HDR_FORMAT_MAGIC + 4;
inline constexpr uint32_t HDR_VERSION_MINOR = HDR_VERSION_MAJOR + 1;
inline constexpr uint32_t HDR_TRACKER_ID = HDR_VERSION_MINOR + 1;
inline constexpr uint32_t HDR_TRACKER_MAJOR = HDR_TRACKER_ID + 2;
inline constexpr uint32_t HDR_TRACKER_MINOR = HDR_TRACKER_MAJOR + 1;
inline constexpr uint32_t HDR_PAN_MAP = HDR_TRACKER_MINOR + 1;
inline constexpr uint32_t CHANNEL_SLOTS = 32;
inline constexpr uint32_t HDR_MASTER_VOLUME = HDR_PAN_MAP + CHANNEL_SLOTS;
inline constexpr uint32_t HDR_SPEED = HDR_MASTER_VOLUME + 1;
inline constexpr uint32_t HDR_TEMPO = HDR_SPEED + 1;
inline constexpr uint32_t HDR_ORIGINAL_FORMAT = HDR_TEMPO + 1;
inline constexpr uint32_t HDR_ORDERS_OFFSET = HDR_ORIGINAL_FORMAT + 2;
inline constexpr uint32_t HDR_LAST_ORDER = HDR_ORDERS_OFFSET + 4;
inline constexpr uint32_t HDR_PATTERNS_OFFSET = HDR_LAST_ORDER + 1;
inline constexpr uint32_t HDR_LAST_PATTERN = HDR_PATTERNS_OFFSET + 4;
inline constexpr uint32_t HDR_SAMPLES_OFFSET = HDR_LAST_PATTERN + 1;
inline constexpr uint32_t HDR_DATA_OFFSET = HDR_SAMPLES_OFFSET + 4;
inline constexpr uint32_t HDR_LAST_SAMPLE = HDR_DATA_OFFSET + 4;
inline constexpr uint32_t HDR_MESSAGE_OFFSET = HDR_LAST_SAMPLE + 1;
inline constexpr uint32_t HDR_MESSAGE_LENGTH = HDR_MESSAGE_OFFSET + 4;
inline constexpr uint32_t HDR_SCROLLY = HDR_MESSAGE_LENGTH + 4;
inline constexpr uint32_t HDR_GRAPHIC = HDR_SCROLLY + 6;
inline constexpr uint32_t HEADER_SIZE = HDR_GRAPHIC + 6;
static_assert(HDR_FORMAT_MAGIC == 0x47 && HDR_PAN_MAP == 0x51 && HDR_ORIGINAL_FORMAT == 0x74);
static_assert(HDR_SAMPLES_OFFSET == 0x80 && HDR_MESSAGE_OFFSET == 0x89 && HEADER_SIZE == 157);

inline constexpr uint8_t MAGIC[4] = {'G', 'D', 'M', 0xFE};
inline constexpr uint8_t EOF_MARKS[3] = {13, 10, 26};
inline constexpr uint8_t FORMAT_MAGIC[4] = {'G', 'M', 'F', 'S'};
inline constexpr uint8_t VERSION_MAJOR = 1;
inline constexpr uint8_t VERSION_MINOR = 0;
inline constexpr uint16_t TRACKER_2GDM = 0;
inline constexpr uint8_t PAN_SURROUND = 16;
inline constexpr uint8_t CHANNEL_ABSENT = 255;
inline constexpr uint8_t MAX_MASTER_VOLUME = 64;

// The format 2GDM converted from; the names the loader reports, indexed by the number.
inline constexpr uint16_t ORIGINAL_FIRST = 1;  // MOD
inline constexpr uint16_t ORIGINAL_LAST = 9;   // PSM
inline constexpr const char* ORIGINAL_NAMES[ORIGINAL_LAST + 1] = {
    nullptr, "MOD", "MTM", "S3M", "669", "FAR", "ULT", "STM", "MED", "PSM"};

inline constexpr uint8_t ORDER_END = 0xFF;
inline constexpr uint8_t ORDER_SKIP = 0xFE;

// Sample record:
//   +00 name 32 | +20 file name 12 | +2C EMS handle u8 | +2D length u32 (bytes)
//   +31 loop begin u32 | +35 loop end u32 (one past the loop's last byte, plus one) | +39 flags u8
//   +3A C-4 rate u16 (Hz) | +3C volume u8 0..64 (FFh none) | +3D pan u8 0..15 (16 surround, FFh none)
inline constexpr uint32_t SMP_NAME = 0;
inline constexpr uint32_t SMP_NAME_SIZE = 32;
inline constexpr uint32_t SMP_FILE_NAME = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_FILE_NAME_SIZE = 12;
inline constexpr uint32_t SMP_EMS = SMP_FILE_NAME + SMP_FILE_NAME_SIZE;
inline constexpr uint32_t SMP_LENGTH = SMP_EMS + 1;
inline constexpr uint32_t SMP_LOOP_BEGIN = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_BEGIN + 4;
inline constexpr uint32_t SMP_FLAGS = SMP_LOOP_END + 4;
inline constexpr uint32_t SMP_RATE = SMP_FLAGS + 1;
inline constexpr uint32_t SMP_VOLUME = SMP_RATE + 2;
inline constexpr uint32_t SMP_PAN = SMP_VOLUME + 1;
inline constexpr uint32_t SAMPLE_RECORD_SIZE = SMP_PAN + 1;
static_assert(SMP_LENGTH == 0x2D && SMP_FLAGS == 0x39 && SAMPLE_RECORD_SIZE == 62);

inline constexpr uint8_t SAMPLE_FLAG_LOOP = 1 << 0;
inline constexpr uint8_t SAMPLE_FLAG_16BIT = 1 << 1;
inline constexpr uint8_t SAMPLE_FLAG_VOLUME = 1 << 2;
inline constexpr uint8_t SAMPLE_FLAG_PAN = 1 << 3;
inline constexpr uint8_t SAMPLE_FLAG_LZW = 1 << 4;
inline constexpr uint8_t SAMPLE_FLAG_STEREO = 1 << 5;
inline constexpr uint8_t SAMPLE_NONE = 0xFF;  // volume or pan not given

// Pattern: u16 length (itself included; 2 or less: empty), then 64 rows, each a run of channel
// bytes ended by 0:
//   channel byte  0 e n ccccc   c: channel; n: note and instrument bytes follow; e: effects follow
//   note byte     r ooo ssss    after a +1: o octave, s semitone; r: no retrigger (tone porta)
//   effect pairs  0 0 m eeeee, parameter   e: effect; m: another pair follows
inline constexpr uint32_t PATTERN_LENGTH_SIZE = 2;
inline constexpr uint8_t ROWS = 64;
inline constexpr uint8_t CHANNEL_MASK = 31;
inline constexpr uint8_t HAS_NOTE = 0x20;
inline constexpr uint8_t HAS_EFFECTS = 0x40;
inline constexpr uint8_t NOTE_MASK = 0x7F;
inline constexpr uint8_t EFFECT_MASK = 31;
inline constexpr uint8_t MORE_EFFECTS = 0x20;

}  // namespace gdm
