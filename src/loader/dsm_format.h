// The Digital Sound Interface Kit (DSIK) DSM file layout: chunk names, record offsets and field
// values shared by the DSM loader and the DSM writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: dsm_loader.cpp and the DSM writer in testing/support.
#pragma once

#include <cstdint>

// File: "RIFF" u32 size "DSMF" (or a bare "DSMF" u32), then chunks, each a 4-letter name, a u32
// size and that many bytes: one SONG, then INST and PATT chunks in any order. Patterns and
// instruments are numbered by the order their chunks come in; other chunks are skipped.
namespace dsm {

inline constexpr uint8_t RIFF_MAGIC[4] = {'R', 'I', 'F', 'F'};
inline constexpr uint8_t FORM_MAGIC[4] = {'D', 'S', 'M', 'F'};
inline constexpr uint32_t RIFF_FORM = 8;           // "DSMF" after "RIFF" and its size
inline constexpr uint32_t RIFF_CHUNKS = 12;        // the first chunk of a RIFF file
inline constexpr uint32_t BARE_CHUNKS = 8;         // of a bare one
inline constexpr uint32_t CHUNK_HEADER_SIZE = 8;   // name, size
inline constexpr uint8_t SONG_CHUNK[4] = {'S', 'O', 'N', 'G'};
inline constexpr uint8_t INST_CHUNK[4] = {'I', 'N', 'S', 'T'};
inline constexpr uint8_t PATT_CHUNK[4] = {'P', 'A', 'T', 'T'};

// SONG:
//   +00 name 28 | +1C file version u16 | +1E flags u16 | +20 order position u16
//   +22 restart position u16 | +24 order count u16 | +26 sample count u16 | +28 pattern count u16
//   +2A channels u16 | +2C global volume u8 (0: full) | +2D master volume u8 | +2E speed u8
//   +2F BPM u8 | +30 channel pans 16 x u8 (0..80h, A4h surround) | +40 orders 128 x u8
inline constexpr uint32_t SONG_NAME = 0;
inline constexpr uint32_t SONG_NAME_SIZE = 28;
inline constexpr uint32_t SONG_VERSION = SONG_NAME + SONG_NAME_SIZE;
inline constexpr uint32_t SONG_FLAGS = SONG_VERSION + 2;
inline constexpr uint32_t SONG_ORDER_POSITION = SONG_FLAGS + 2;
inline constexpr uint32_t SONG_RESTART = SONG_ORDER_POSITION + 2;
inline constexpr uint32_t SONG_ORDER_COUNT = SONG_RESTART + 2;
inline constexpr uint32_t SONG_SAMPLE_COUNT = SONG_ORDER_COUNT + 2;
inline constexpr uint32_t SONG_PATTERN_COUNT = SONG_SAMPLE_COUNT + 2;
inline constexpr uint32_t SONG_CHANNELS = SONG_PATTERN_COUNT + 2;
inline constexpr uint32_t SONG_GLOBAL_VOLUME = SONG_CHANNELS + 2;
inline constexpr uint32_t SONG_MASTER_VOLUME = SONG_GLOBAL_VOLUME + 1;
inline constexpr uint32_t SONG_SPEED = SONG_MASTER_VOLUME + 1;
inline constexpr uint32_t SONG_TEMPO = SONG_SPEED + 1;
inline constexpr uint32_t SONG_PANS = SONG_TEMPO + 1;
inline constexpr uint32_t CHANNEL_SLOTS = 16;
inline constexpr uint32_t SONG_ORDERS = SONG_PANS + CHANNEL_SLOTS;
inline constexpr uint32_t ORDER_SLOTS = 128;
inline constexpr uint32_t SONG_SIZE = SONG_ORDERS + ORDER_SLOTS;
static_assert(SONG_ORDER_COUNT == 0x24 && SONG_GLOBAL_VOLUME == 0x2C && SONG_PANS == 0x30 && SONG_SIZE == 192);

inline constexpr uint16_t MAX_PATTERNS = 256;
inline constexpr uint8_t PAN_FULL_RIGHT = 0x80;
inline constexpr uint8_t PAN_SURROUND = 0xA4;
inline constexpr uint8_t MAX_GLOBAL_VOLUME = 64;
inline constexpr uint8_t ORDER_END = 0xFF;
inline constexpr uint8_t ORDER_SKIP = 0xFE;

// INST (the header, then the sample data to the chunk's end):
//   +00 file name 13 | +0D flags u16 | +0F volume u8 0..64 | +10 length u32 (samples)
//   +14 loop start u32 | +18 loop end u32 | +1C internal pointer u32 | +20 rate u32 (Hz of C-4)
//   +24 name 28
inline constexpr uint32_t INST_FILE_NAME = 0;
inline constexpr uint32_t INST_FILE_NAME_SIZE = 13;
inline constexpr uint32_t INST_FLAGS = INST_FILE_NAME + INST_FILE_NAME_SIZE;
inline constexpr uint32_t INST_VOLUME = INST_FLAGS + 2;
inline constexpr uint32_t INST_LENGTH = INST_VOLUME + 1;
inline constexpr uint32_t INST_LOOP_START = INST_LENGTH + 4;
inline constexpr uint32_t INST_LOOP_END = INST_LOOP_START + 4;
inline constexpr uint32_t INST_POINTER = INST_LOOP_END + 4;
inline constexpr uint32_t INST_RATE = INST_POINTER + 4;
inline constexpr uint32_t INST_NAME = INST_RATE + 4;
inline constexpr uint32_t INST_NAME_SIZE = 28;
inline constexpr uint32_t INST_HEADER_SIZE = INST_NAME + INST_NAME_SIZE;
static_assert(INST_LENGTH == 0x10 && INST_RATE == 0x20 && INST_HEADER_SIZE == 64);

inline constexpr uint16_t INST_FLAG_LOOP = 1 << 0;
inline constexpr uint16_t INST_FLAG_SIGNED = 1 << 1;
inline constexpr uint16_t INST_FLAG_16BIT = 1 << 2;
inline constexpr uint16_t INST_FLAG_DELTA = 1 << 6;

// PATT: u16 length, then 64 rows, each a run of entries ended by a byte 0:
//   entry byte  n i v c cccc   channel c (0..15); then, in this order, when set:
//     n: note byte (1..108), i: instrument byte (1-based), v: volume byte (0..64),
//     c (bit 4): command byte (ProTracker's 0..F) and its parameter byte
inline constexpr uint32_t PATTERN_LENGTH_SIZE = 2;
inline constexpr uint8_t ROWS = 64;
inline constexpr uint8_t CHANNEL_MASK = 15;
inline constexpr uint8_t HAS_NOTE = 0x80;
inline constexpr uint8_t HAS_INSTRUMENT = 0x40;
inline constexpr uint8_t HAS_VOLUME = 0x20;
inline constexpr uint8_t HAS_COMMAND = 0x10;
inline constexpr uint8_t LAST_NOTE = 108;

}  // namespace dsm
