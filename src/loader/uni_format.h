// The UNI file layout: record offsets and sizes shared by the UNI loader and the UNI writer.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: uni_loader.cpp and uni_writer.cpp.
#pragma once

#include <cstdint>

#include "loader/file_reader.h"

// File:
//   0    magic "UN04"
//   4    header block (300 bytes, below)
//   304  texts: title, format_name, comment      each: u16 length n, n bytes, no NUL; n = 0 absent
//        instrument_count x { instrument record (209), name text,
//                             sample_count x { sample record (19), name text } }
//        pattern_rows     pattern_count x u16
//        pattern_tracks   pattern_count x channel_count x u16, pattern by pattern
//        tracks           track_count x { u16 length L, L bytes ending with the track's 0 }
//        sample data      every sample with length != 0, in order: length x (1 or 2 bytes)
namespace uni {

inline constexpr uint8_t MAGIC[4] = {'U', 'N', '0', '4'};
inline constexpr uint32_t MAGIC_SIZE = sizeof MAGIC;
inline constexpr uint32_t TEXT_LENGTH_SIZE = 2;
inline constexpr uint32_t TRACK_LENGTH_SIZE = 2;
inline constexpr uint32_t PATTERN_ROWS_SIZE = 2;   // per pattern
inline constexpr uint32_t PATTERN_TRACK_SIZE = 2;  // per pattern and channel

// Header block, offsets from the end of the magic.
//   +0 channel_count u8 | +1 order_count u16 | +3 pattern_count u16 | +5 track_count u16
//   +7 instrument_count u16 | +9 initial_speed u8 | +10 initial_tempo u8
//   +11 order_list 256 x u8 | +267 channel_pan 32 x u8 | +299 module_flags u8
inline constexpr uint32_t HDR_CHANNEL_COUNT = 0;
inline constexpr uint32_t HDR_ORDER_COUNT = HDR_CHANNEL_COUNT + 1;
inline constexpr uint32_t HDR_PATTERN_COUNT = HDR_ORDER_COUNT + 2;
inline constexpr uint32_t HDR_TRACK_COUNT = HDR_PATTERN_COUNT + 2;
inline constexpr uint32_t HDR_INSTRUMENT_COUNT = HDR_TRACK_COUNT + 2;
inline constexpr uint32_t HDR_INITIAL_SPEED = HDR_INSTRUMENT_COUNT + 2;
inline constexpr uint32_t HDR_INITIAL_TEMPO = HDR_INITIAL_SPEED + 1;
inline constexpr uint32_t HDR_ORDER_LIST = HDR_INITIAL_TEMPO + 1;
inline constexpr uint32_t HDR_ORDER_LIST_SIZE = 256;
inline constexpr uint32_t HDR_CHANNEL_PAN = HDR_ORDER_LIST + HDR_ORDER_LIST_SIZE;
inline constexpr uint32_t HDR_CHANNEL_PAN_SIZE = 32;
inline constexpr uint32_t HDR_MODULE_FLAGS = HDR_CHANNEL_PAN + HDR_CHANNEL_PAN_SIZE;
inline constexpr uint32_t HEADER_SIZE = HDR_MODULE_FLAGS + 1;
static_assert(HEADER_SIZE == 300);
inline constexpr uint32_t FIRST_TEXT_OFFSET = MAGIC_SIZE + HEADER_SIZE;
static_assert(FIRST_TEXT_OFFSET == 304);

// Envelope, inside the instrument record:
//   +0 flags | +1 point_count | +2 sustain_point | +3 loop_start_point | +4 loop_end_point
//   +5 12 points x { u16 position, s16 value }
inline constexpr uint32_t ENV_FLAGS = 0;
inline constexpr uint32_t ENV_POINT_COUNT = ENV_FLAGS + 1;
inline constexpr uint32_t ENV_SUSTAIN_POINT = ENV_POINT_COUNT + 1;
inline constexpr uint32_t ENV_LOOP_START_POINT = ENV_SUSTAIN_POINT + 1;
inline constexpr uint32_t ENV_LOOP_END_POINT = ENV_LOOP_START_POINT + 1;
inline constexpr uint32_t ENV_POINTS = ENV_LOOP_END_POINT + 1;
inline constexpr uint32_t ENV_POINT_SIZE = 4;  // u16 position, s16 value
inline constexpr uint32_t ENV_POINT_SLOTS = 12;
inline constexpr uint32_t ENVELOPE_SIZE = ENV_POINTS + ENV_POINT_SLOTS * ENV_POINT_SIZE;
static_assert(ENVELOPE_SIZE == 53);

// Instrument record:
//   +0 sample_count u8 | +1 note_sample 96 x u8 | +97 volume envelope (53) | +150 panning envelope (53)
//   +203 4 reserved bytes | +207 fadeout u16
inline constexpr uint32_t INS_SAMPLE_COUNT = 0;
inline constexpr uint32_t INS_NOTE_SAMPLE = INS_SAMPLE_COUNT + 1;
inline constexpr uint32_t INS_NOTE_SAMPLE_SIZE = 96;
inline constexpr uint32_t INS_VOLUME_ENV = INS_NOTE_SAMPLE + INS_NOTE_SAMPLE_SIZE;
inline constexpr uint32_t INS_PANNING_ENV = INS_VOLUME_ENV + ENVELOPE_SIZE;
inline constexpr uint32_t INS_RESERVED = INS_PANNING_ENV + ENVELOPE_SIZE;
inline constexpr uint32_t INS_RESERVED_SIZE = 4;
inline constexpr uint32_t INS_FADEOUT = INS_RESERVED + INS_RESERVED_SIZE;
inline constexpr uint32_t INSTRUMENT_SIZE = INS_FADEOUT + 2;
static_assert(INS_VOLUME_ENV == 97 && INS_PANNING_ENV == 150 && INS_FADEOUT == 207);
static_assert(INSTRUMENT_SIZE == 209);

// Sample record:
//   +0 base_rate u16 | +2 transpose u8 | +3 volume u8 | +4 panning u8
//   +5 length u32 | +9 loop_start u32 | +13 loop_end u32 | +17 flags u16   (lengths in samples)
inline constexpr uint32_t SMP_BASE_RATE = 0;
inline constexpr uint32_t SMP_TRANSPOSE = SMP_BASE_RATE + 2;
inline constexpr uint32_t SMP_VOLUME = SMP_TRANSPOSE + 1;
inline constexpr uint32_t SMP_PANNING = SMP_VOLUME + 1;
inline constexpr uint32_t SMP_LENGTH = SMP_PANNING + 1;
inline constexpr uint32_t SMP_LOOP_START = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SMP_FLAGS = SMP_LOOP_END + 4;
inline constexpr uint32_t SAMPLE_SIZE = SMP_FLAGS + 2;
static_assert(SAMPLE_SIZE == 19);

}  // namespace uni
