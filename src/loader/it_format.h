// The Impulse Tracker (IT) file layout: record offsets, field values and packing bits shared by
// the IT loader and the IT writer of the tests.
// Owns: the byte layout only (little-endian throughout); no reading or writing.
// Called by: it_loader.cpp and the IT writer in testing/support.
#pragma once

#include <cstdint>

// File:
//   0       header (192 bytes, below)
//   192     orders               OrdNum x u8 (254 skip, 255 end)
//           instrument pointers  InsNum x u32 file offsets (0 none)
//           sample pointers      SmpNum x u32 file offsets
//           pattern pointers     PatNum x u32 file offsets (0: 64 empty rows)
//   Instruments (554 bytes), sample headers (80 bytes), packed patterns and sample data lie where
//   their pointers say.
namespace it {

// Header:
//   +00h "IMPM" | +04h song name 26 | +1Eh highlight 2 | +20h OrdNum u16 | +22h InsNum u16
//   +24h SmpNum u16 | +26h PatNum u16 | +28h Cwt/v u16 | +2Ah Cmwt u16 | +2Ch flags u16
//   +2Eh special u16 | +30h GV u8 | +31h MV u8 | +32h IS u8 | +33h IT u8 | +34h Sep u8
//   +35h PWD u8 | +36h MsgLgth u16 | +38h message offset u32 | +3Ch reserved 4
//   +40h channel pans 64 x u8 | +80h channel volumes 64 x u8
inline constexpr uint32_t HDR_MAGIC = 0x00;
inline constexpr uint32_t HDR_TITLE = HDR_MAGIC + 4;
inline constexpr uint32_t HDR_TITLE_SIZE = 26;
inline constexpr uint32_t HDR_HIGHLIGHT = HDR_TITLE + HDR_TITLE_SIZE;
inline constexpr uint32_t HDR_ORDER_COUNT = HDR_HIGHLIGHT + 2;
inline constexpr uint32_t HDR_INSTRUMENT_COUNT = HDR_ORDER_COUNT + 2;
inline constexpr uint32_t HDR_SAMPLE_COUNT = HDR_INSTRUMENT_COUNT + 2;
inline constexpr uint32_t HDR_PATTERN_COUNT = HDR_SAMPLE_COUNT + 2;
inline constexpr uint32_t HDR_CREATED_WITH = HDR_PATTERN_COUNT + 2;
inline constexpr uint32_t HDR_COMPATIBLE_WITH = HDR_CREATED_WITH + 2;
inline constexpr uint32_t HDR_FLAGS = HDR_COMPATIBLE_WITH + 2;
inline constexpr uint32_t HDR_SPECIAL = HDR_FLAGS + 2;
inline constexpr uint32_t HDR_GLOBAL_VOLUME = HDR_SPECIAL + 2;
inline constexpr uint32_t HDR_MIX_VOLUME = HDR_GLOBAL_VOLUME + 1;
inline constexpr uint32_t HDR_SPEED = HDR_MIX_VOLUME + 1;
inline constexpr uint32_t HDR_TEMPO = HDR_SPEED + 1;
inline constexpr uint32_t HDR_SEPARATION = HDR_TEMPO + 1;
inline constexpr uint32_t HDR_PITCH_WHEEL = HDR_SEPARATION + 1;
inline constexpr uint32_t HDR_MESSAGE_LENGTH = HDR_PITCH_WHEEL + 1;
inline constexpr uint32_t HDR_MESSAGE_OFFSET = HDR_MESSAGE_LENGTH + 2;
inline constexpr uint32_t HDR_RESERVED = HDR_MESSAGE_OFFSET + 4;
inline constexpr uint32_t HDR_CHANNEL_PANS = HDR_RESERVED + 4;
inline constexpr uint32_t CHANNELS = 64;
inline constexpr uint32_t HDR_CHANNEL_VOLUMES = HDR_CHANNEL_PANS + CHANNELS;
inline constexpr uint32_t HEADER_SIZE = HDR_CHANNEL_VOLUMES + CHANNELS;
static_assert(HDR_ORDER_COUNT == 0x20 && HDR_FLAGS == 0x2C && HDR_GLOBAL_VOLUME == 0x30);
static_assert(HDR_MESSAGE_OFFSET == 0x38 && HDR_CHANNEL_PANS == 0x40 && HEADER_SIZE == 0xC0);
inline constexpr uint32_t ORDERS_OFFSET = HEADER_SIZE;

inline constexpr uint8_t MAGIC[4] = {'I', 'M', 'P', 'M'};
inline constexpr uint8_t ORDER_SKIP = 254;
inline constexpr uint8_t ORDER_END = 255;

// Header flags.
inline constexpr uint16_t FLAG_STEREO = 1 << 0;
inline constexpr uint16_t FLAG_INSTRUMENTS = 1 << 2;
inline constexpr uint16_t FLAG_LINEAR_SLIDES = 1 << 3;
inline constexpr uint16_t FLAG_OLD_EFFECTS = 1 << 4;
inline constexpr uint16_t FLAG_COMPATIBLE_GXX = 1 << 5;
inline constexpr uint16_t FLAG_MIDI_CONFIG = 1 << 7;
// Special.
inline constexpr uint16_t SPECIAL_MESSAGE = 1 << 0;
inline constexpr uint16_t SPECIAL_MIDI_CONFIG = 1 << 3;

// Cmwt below this: the old instrument record (IT 1.x).
inline constexpr uint16_t FIRST_NEW_INSTRUMENTS = 0x0200;
// Cwt/v: IT's own versions, 0x0yxx = IT y.xx; Schism Tracker and OpenMPT in the top nibble.
inline constexpr uint16_t TRACKER_MASK = 0xF000;
inline constexpr uint16_t TRACKER_IMPULSE = 0x0000;
inline constexpr uint16_t TRACKER_SCHISM = 0x1000;
inline constexpr uint16_t TRACKER_OPENMPT = 0x5000;
// 0x0215 to 0x0217 are IT 2.14's patches; ModPlug Tracker writes 0x0217 with Cmwt 0x0200.
inline constexpr uint16_t CREATED_IT214_PATCH1 = 0x0215;
inline constexpr uint16_t CREATED_MODPLUG = 0x0217;

// Channel pans: 0..64, 100 surround, + 128 disabled.
inline constexpr uint8_t PAN_MAX = 64;
inline constexpr uint8_t PAN_SURROUND = 100;
inline constexpr uint8_t PAN_DISABLED = 128;
inline constexpr uint8_t VOLUME_MAX = 64;
inline constexpr uint8_t GLOBAL_VOLUME_MAX = 128;

// Sample header (80 bytes):
//   +00h "IMPS" | +04h DOS name 12 | +10h 0 | +11h GvL u8 | +12h flags u8 | +13h Vol u8
//   +14h name 26 | +2Eh Cvt u8 | +2Fh DfP u8 | +30h length u32 | +34h loop begin u32
//   +38h loop end u32 | +3Ch C5Speed u32 | +40h sustain begin u32 | +44h sustain end u32
//   +48h data pointer u32 | +4Ch ViS u8 | +4Dh ViD u8 | +4Eh ViR u8 | +4Fh ViT u8
inline constexpr uint32_t SMP_MAGIC = 0x00;
inline constexpr uint32_t SMP_FILE_NAME = SMP_MAGIC + 4;
inline constexpr uint32_t SMP_FILE_NAME_SIZE = 12;
inline constexpr uint32_t SMP_GLOBAL_VOLUME = SMP_FILE_NAME + SMP_FILE_NAME_SIZE + 1;
inline constexpr uint32_t SMP_FLAGS = SMP_GLOBAL_VOLUME + 1;
inline constexpr uint32_t SMP_VOLUME = SMP_FLAGS + 1;
inline constexpr uint32_t SMP_NAME = SMP_VOLUME + 1;
inline constexpr uint32_t SMP_NAME_SIZE = 26;
inline constexpr uint32_t SMP_CONVERT = SMP_NAME + SMP_NAME_SIZE;
inline constexpr uint32_t SMP_PAN = SMP_CONVERT + 1;
inline constexpr uint32_t SMP_LENGTH = SMP_PAN + 1;
inline constexpr uint32_t SMP_LOOP_START = SMP_LENGTH + 4;
inline constexpr uint32_t SMP_LOOP_END = SMP_LOOP_START + 4;
inline constexpr uint32_t SMP_C5_SPEED = SMP_LOOP_END + 4;
inline constexpr uint32_t SMP_SUSTAIN_START = SMP_C5_SPEED + 4;
inline constexpr uint32_t SMP_SUSTAIN_END = SMP_SUSTAIN_START + 4;
inline constexpr uint32_t SMP_DATA = SMP_SUSTAIN_END + 4;
inline constexpr uint32_t SMP_VIBRATO_SPEED = SMP_DATA + 4;
inline constexpr uint32_t SMP_VIBRATO_DEPTH = SMP_VIBRATO_SPEED + 1;
inline constexpr uint32_t SMP_VIBRATO_SWEEP = SMP_VIBRATO_DEPTH + 1;
inline constexpr uint32_t SMP_VIBRATO_TYPE = SMP_VIBRATO_SWEEP + 1;
inline constexpr uint32_t SAMPLE_HEADER_SIZE = SMP_VIBRATO_TYPE + 1;
static_assert(SMP_CONVERT == 0x2E && SMP_LENGTH == 0x30 && SMP_DATA == 0x48 && SAMPLE_HEADER_SIZE == 80);

inline constexpr uint8_t SAMPLE_HAS_DATA = 1 << 0;
inline constexpr uint8_t SAMPLE_16BIT = 1 << 1;
inline constexpr uint8_t SAMPLE_STEREO = 1 << 2;
inline constexpr uint8_t SAMPLE_PACKED = 1 << 3;
inline constexpr uint8_t SAMPLE_LOOP = 1 << 4;
inline constexpr uint8_t SAMPLE_SUSTAIN_LOOP = 1 << 5;
inline constexpr uint8_t SAMPLE_PINGPONG = 1 << 6;
inline constexpr uint8_t SAMPLE_PINGPONG_SUSTAIN = 1 << 7;
inline constexpr uint8_t CONVERT_SIGNED = 1 << 0;
inline constexpr uint8_t CONVERT_BIG_ENDIAN = 1 << 1;
inline constexpr uint8_t CONVERT_DELTA = 1 << 2;  // with SAMPLE_PACKED: the 2.15 packing
inline constexpr uint8_t PAN_GIVEN = 1 << 7;      // sample DfP: use it
inline constexpr uint8_t PAN_MASK = 0x7F;
inline constexpr uint32_t DEFAULT_C5_SPEED = 8363;

// Instrument record (554 bytes), new form (Cmwt 2.00 and up):
//   +00h "IMPI" | +04h DOS name 12 | +10h 0 | +11h NNA | +12h DCT | +13h DCA | +14h fadeout u16
//   +16h PPS s8 | +17h PPC | +18h GbV | +19h DfP (bit 7: not used) | +1Ah RV | +1Bh RP
//   +1Ch version u16, samples u8, 0 | +20h name 26 | +3Ah IFC, IFR, MCh, MPr, MIDIBnk u16
//   +40h keyboard 120 x (note, sample) | +130h volume envelope 82 | +182h pan envelope 82
//   +1D4h pitch envelope 82
// Old form (Cmwt below 2.00):
//   +11h flags (bit 0 envelope on, 1 loop, 2 sustain loop) | +12h VLS | +13h VLE | +14h SLS
//   +15h SLE | +18h fadeout u16 | +1Ah NNA | +1Bh DNC | +20h name 26 | +40h keyboard 240
//   +130h envelope cache 200 | +1F8h 25 nodes x (tick u8, value u8), tick 255 ends
inline constexpr uint32_t INS_MAGIC = 0x00;
inline constexpr uint32_t INS_NEW_ACTION = 0x11;
inline constexpr uint32_t INS_DUPLICATE_TYPE = INS_NEW_ACTION + 1;
inline constexpr uint32_t INS_DUPLICATE_ACTION = INS_DUPLICATE_TYPE + 1;
inline constexpr uint32_t INS_FADEOUT = INS_DUPLICATE_ACTION + 1;
inline constexpr uint32_t INS_PITCH_PAN_SEPARATION = INS_FADEOUT + 2;
inline constexpr uint32_t INS_PITCH_PAN_CENTRE = INS_PITCH_PAN_SEPARATION + 1;
inline constexpr uint32_t INS_GLOBAL_VOLUME = INS_PITCH_PAN_CENTRE + 1;
inline constexpr uint32_t INS_PAN = INS_GLOBAL_VOLUME + 1;
inline constexpr uint32_t INS_RANDOM_VOLUME = INS_PAN + 1;
inline constexpr uint32_t INS_RANDOM_PAN = INS_RANDOM_VOLUME + 1;
inline constexpr uint32_t INS_NAME = 0x20;
inline constexpr uint32_t INS_NAME_SIZE = 26;
inline constexpr uint32_t INS_FILTER_CUTOFF = INS_NAME + INS_NAME_SIZE;
inline constexpr uint32_t INS_FILTER_RESONANCE = INS_FILTER_CUTOFF + 1;
inline constexpr uint32_t INS_KEYBOARD = 0x40;
inline constexpr uint32_t KEYBOARD_NOTES = 120;
inline constexpr uint32_t INS_VOLUME_ENVELOPE = INS_KEYBOARD + 2 * KEYBOARD_NOTES;
inline constexpr uint32_t ENVELOPE_SIZE = 82;
inline constexpr uint32_t INS_PAN_ENVELOPE = INS_VOLUME_ENVELOPE + ENVELOPE_SIZE;
inline constexpr uint32_t INS_PITCH_ENVELOPE = INS_PAN_ENVELOPE + ENVELOPE_SIZE;
inline constexpr uint32_t INSTRUMENT_SIZE = 554;
static_assert(INS_RANDOM_PAN == 0x1B && INS_VOLUME_ENVELOPE == 0x130 && INS_PITCH_ENVELOPE == 0x1D4);
static_assert(INS_PITCH_ENVELOPE + ENVELOPE_SIZE <= INSTRUMENT_SIZE);

inline constexpr uint32_t OLD_INS_FLAGS = 0x11;
inline constexpr uint32_t OLD_INS_LOOP_START = OLD_INS_FLAGS + 1;
inline constexpr uint32_t OLD_INS_LOOP_END = OLD_INS_LOOP_START + 1;
inline constexpr uint32_t OLD_INS_SUSTAIN_START = OLD_INS_LOOP_END + 1;
inline constexpr uint32_t OLD_INS_SUSTAIN_END = OLD_INS_SUSTAIN_START + 1;
inline constexpr uint32_t OLD_INS_FADEOUT = 0x18;
inline constexpr uint32_t OLD_INS_NEW_ACTION = OLD_INS_FADEOUT + 2;
inline constexpr uint32_t OLD_INS_DUPLICATE_CHECK = OLD_INS_NEW_ACTION + 1;  // 1: duplicate notes cut
inline constexpr uint32_t OLD_INS_NODES = 0x1F8;
inline constexpr uint32_t OLD_NODE_END = 0xFF;
static_assert(OLD_INS_SUSTAIN_END == 0x15 && OLD_INS_NEW_ACTION == 0x1A);
static_assert(OLD_INS_NODES + 2 * 25 <= INSTRUMENT_SIZE);

// Envelope (82 bytes): flags u8 | node count u8 | loop start, loop end, sustain start,
// sustain end u8 | 25 x (value s8, tick u16) | pad.
inline constexpr uint32_t ENV_FLAGS = 0;
inline constexpr uint32_t ENV_COUNT = 1;
inline constexpr uint32_t ENV_LOOP_START = 2;
inline constexpr uint32_t ENV_LOOP_END = 3;
inline constexpr uint32_t ENV_SUSTAIN_START = 4;
inline constexpr uint32_t ENV_SUSTAIN_END = 5;
inline constexpr uint32_t ENV_NODES = 6;
inline constexpr uint32_t ENV_NODE_SIZE = 3;
inline constexpr uint32_t ENV_MAX_NODES = 25;
static_assert(ENV_NODES + ENV_MAX_NODES * ENV_NODE_SIZE + 1 == ENVELOPE_SIZE);
inline constexpr uint8_t ENVELOPE_ON = 1 << 0;
inline constexpr uint8_t ENVELOPE_LOOP = 1 << 1;
inline constexpr uint8_t ENVELOPE_SUSTAIN = 1 << 2;
inline constexpr uint8_t ENVELOPE_CARRY = 1 << 3;
inline constexpr uint8_t ENVELOPE_FILTER = 1 << 7;
inline constexpr uint8_t INS_PAN_UNUSED = 1 << 7;  // instrument DfP: bit set means not used
// NNA 0 cut, 1 continue, 2 note off, 3 note fade; DCT 0 off, 1 note, 2 sample, 3 instrument;
// DCA 0 cut, 1 note off, 2 note fade: the model's NOTE_ACTION_*, DUPLICATE_* numbers.
inline constexpr uint8_t NEW_ACTION_LAST = 3;
inline constexpr uint8_t DUPLICATE_TYPE_LAST = 3;
inline constexpr uint8_t DUPLICATE_ACTION_LAST = 2;

// Pattern: u16 packed length | u16 rows | 4 reserved | packed data.
// Packed data, per row: channel bytes until a 0. A channel byte c: channel (c - 1) & 63; bit 7: a
// new mask byte follows. The mask: 1 note, 2 instrument, 4 volume, 8 command + parameter follow;
// 16, 32, 64, 128: the channel's last note, instrument, volume, command + parameter again.
inline constexpr uint32_t PATTERN_HEADER_SIZE = 8;
inline constexpr uint8_t CHANNEL_MASK = 63;
inline constexpr uint8_t CHANNEL_NEW_MASK = 0x80;
inline constexpr uint8_t MASK_NOTE = 1 << 0;
inline constexpr uint8_t MASK_INSTRUMENT = 1 << 1;
inline constexpr uint8_t MASK_VOLUME = 1 << 2;
inline constexpr uint8_t MASK_COMMAND = 1 << 3;
inline constexpr uint8_t MASK_LAST_NOTE = 1 << 4;
inline constexpr uint8_t MASK_LAST_INSTRUMENT = 1 << 5;
inline constexpr uint8_t MASK_LAST_VOLUME = 1 << 6;
inline constexpr uint8_t MASK_LAST_COMMAND = 1 << 7;
inline constexpr uint16_t MAX_ROWS = 200;

// Notes: 0..119 C-0..B-9, 120..252 fade, 254 cut, 255 off.
inline constexpr uint8_t NOTE_LAST = 119;
inline constexpr uint8_t NOTE_CUT = 254;
inline constexpr uint8_t NOTE_OFF = 255;
inline constexpr uint8_t NOTE_EMPTY = 253;  // what an empty cell holds (OpenMPT writes it too)

// Volume column ranges.
inline constexpr uint8_t VOL_SET_LAST = 64;
inline constexpr uint8_t VOL_FINE_UP = 65;
inline constexpr uint8_t VOL_FINE_DOWN = 75;
inline constexpr uint8_t VOL_SLIDE_UP = 85;
inline constexpr uint8_t VOL_SLIDE_DOWN = 95;
inline constexpr uint8_t VOL_PORTA_DOWN = 105;
inline constexpr uint8_t VOL_PORTA_UP = 115;
inline constexpr uint8_t VOL_UNUSED = 125;
inline constexpr uint8_t VOL_PAN = 128;
inline constexpr uint8_t VOL_PAN_LAST = 192;
inline constexpr uint8_t VOL_TONE_PORTA = 193;
inline constexpr uint8_t VOL_VIBRATO = 203;
inline constexpr uint8_t VOL_LAST_USED = 212;
inline constexpr uint8_t VOL_STEPS = 10;  // each ranged command takes 0..9

inline constexpr uint8_t COMMAND_LETTERS = 26;  // 1 = A .. 26 = Z
inline constexpr char command_letter(uint8_t command) { return static_cast<char>('A' + command - 1); }

}  // namespace it
