#include "loader/mod_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/period_tables.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/mod_effects.h"
#include "loader/order_list.h"
#include "loader/track.h"

const ModuleLoader mod_loader = {nullptr, "MOD", "MOD loader v1.0", mod_prepare, mod_identify, mod_load, mod_release};
const ModuleLoader soundtracker_loader = {nullptr,     "Soundtracker",         "Soundtracker loader v1.0",
                                    mod_prepare, soundtracker_identify, soundtracker_load,
                                    mod_release};
const ModuleLoader ice_loader = {nullptr, "ICE", "SoundTracker 2.6 / IceTracker loader v1.0", mod_prepare, ice_identify,
                                 ice_load, mod_release};

namespace {

// ---- The file (all numbers big-endian) ----
//   0     title, 20 bytes
//   20    sample records, 30 bytes each: name 22, length u16 in words, finetune (low nibble, signed),
//         volume 0..64, loop start u16 in words, loop length u16 in words
//   950   song length, restart byte, 128 order entries       (470 in 15-sample files)
//   1080  signature, 4 bytes                                  (none in 15-sample files)
//   1084  patterns: 64 rows x channels x 4-byte cells        (600 in 15-sample files, 1088 for FAxx)
//   ...   sample data, 8-bit signed, in record order, each either plain or "ADPCM" + table + nibbles
// SoundTracker 2.6 and IceTracker keep tracks instead of patterns, and each order position is a
// pattern of its own, made of four of them:
//   950   order count, track count T
//   952   128 order positions x 4 track numbers (one per channel)
//   1464  signature "MTN\0" or "IT10"
//   1468  T tracks of 64 cells; then the sample data
// Cell: ssss pppp  pppppppp  ssss eeee  pppppppp
//       sample high nibble, 12-bit Amiga period, sample low nibble, effect, parameter.
constexpr uint32_t TITLE_SIZE = 20;
constexpr uint32_t RECORDS_OFFSET = TITLE_SIZE;
constexpr uint32_t RECORD_SIZE = 30;
constexpr uint32_t REC_NAME_SIZE = 22;
constexpr uint32_t REC_LENGTH = 22;
constexpr uint32_t REC_FINETUNE = 24;
constexpr uint32_t REC_VOLUME = 25;
constexpr uint32_t REC_LOOP_START = 26;
constexpr uint32_t REC_LOOP_LENGTH = 28;
constexpr uint8_t MOD_RECORDS = 31;
constexpr uint8_t SOUNDTRACKER_RECORDS = 15;
constexpr uint32_t ORDER_SLOTS = 128;
constexpr uint32_t song_block_offset(uint8_t records) { return RECORDS_OFFSET + records * RECORD_SIZE; }
constexpr uint32_t SONG_LENGTH_AT = 0;  // within the song block
constexpr uint32_t RESTART_AT = 1;
constexpr uint32_t ORDERS_AT = 2;
constexpr uint32_t SONG_BLOCK_SIZE = ORDERS_AT + ORDER_SLOTS;
constexpr uint32_t SIGNATURE_OFFSET = song_block_offset(MOD_RECORDS) + SONG_BLOCK_SIZE;
constexpr uint32_t SIGNATURE_SIZE = 4;
constexpr uint32_t MOD_PATTERNS_OFFSET = SIGNATURE_OFFSET + SIGNATURE_SIZE;
constexpr uint32_t DIGITAL_TRACKER_EXTRA = 4;  // bytes after an FAxx signature
constexpr uint32_t SOUNDTRACKER_PATTERNS_OFFSET = song_block_offset(SOUNDTRACKER_RECORDS) + SONG_BLOCK_SIZE;
static_assert(SIGNATURE_OFFSET == 1080 && MOD_PATTERNS_OFFSET == 1084 && SOUNDTRACKER_PATTERNS_OFFSET == 600);
constexpr uint32_t ICE_TRACK_TABLE_OFFSET = song_block_offset(MOD_RECORDS) + ORDERS_AT;
constexpr uint32_t ICE_CHANNELS = 4;
constexpr uint32_t ICE_SIGNATURE_OFFSET = ICE_TRACK_TABLE_OFFSET + ORDER_SLOTS * ICE_CHANNELS;
constexpr uint32_t ICE_TRACKS_OFFSET = ICE_SIGNATURE_OFFSET + 4;
static_assert(ICE_SIGNATURE_OFFSET == 1464 && ICE_TRACKS_OFFSET == 1468);

constexpr uint8_t ROWS = 64;
constexpr uint32_t CELL_SIZE = 4;
constexpr uint32_t ICE_TRACK_BYTES = ROWS * CELL_SIZE;
constexpr uint8_t HALF_CHANNELS = 4;  // FLT8 stores each pattern as two 4-channel halves
constexpr uint32_t PATTERN_ROOM = NARROW_FORMAT_CHANNELS * ROWS * CELL_SIZE;

constexpr uint8_t MAX_SONG_LENGTH = 128;
constexpr uint8_t PROTRACKER_NO_RESTART = 127;
constexpr uint8_t SOUNDTRACKER_TEMPO_IN_RESTART = 0x78;  // left in 4-channel headers: no restart
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t FINETUNE_MASK = 0x0F;
constexpr uint32_t MIN_SAMPLE_BYTES = 4;  // one word or less holds no sound
constexpr uint32_t MIN_LOOP_BYTES = 2;
constexpr uint32_t WORD = 2;

constexpr const char* ADPCM_MAGIC = "ADPCM";
constexpr uint32_t ADPCM_MAGIC_SIZE = 5;
constexpr uint32_t ADPCM_TABLE_SIZE = 16;

constexpr uint8_t MOD_SPEED = 6;
constexpr uint8_t MOD_TEMPO = 125;
// The Amiga's hard left and right, softened. openmpt123 plays 64/192 through a linear pan law
// (gains 3:1); through the card's square-root law these two (positions 2 and 13 of 16, gains
// 0.93:0.37) leave the left and right of a 4-channel MOD about as alike as it does.
constexpr uint8_t PAN_LEFT = 32;
constexpr uint8_t PAN_RIGHT = 223;

constexpr uint8_t STARTREKKER_MAX_SPEED = 31;
constexpr uint8_t SYNC_MARK_LIMIT = 0x30;     // ProTracker files use small 8xx as sync marks
constexpr uint8_t SEVEN_BIT_PAN_LIMIT = 0x8F;  // 8xx all up to here: panning 0..80h
constexpr uint8_t SEVEN_BIT_CENTRE = 0x80;     // alone, it is the 8-bit centre
constexpr uint8_t EIGHT_BIT_PAN_CHANNELS = 8;  // from 8 channels on, 8xx is always 8-bit
constexpr uint16_t MAX_FILE_PATTERNS = 128;    // order entries are below 128

// Base rates of finetune nibbles 0..15 in the Amiga model: round(8363 x 2^(ft/96) x 3546895 x 4 /
// 14318184), ft signed, so that C-2 plays at the PAL Amiga's 3546895 / 428 Hz.
constexpr uint16_t PAL_BASE_RATES[16] = {8287, 8347, 8407, 8468, 8530, 8591, 8654, 8716,
                                         7822, 7878, 7935, 7993, 8051, 8109, 8168, 8227};
// In the logarithmic model a finetune step is 1/8 semitone, ProTracker's 1/8 too: 128 + 16 x ft.

// Soundtracker tempo bytes count a CIA timer: BPM = 709379 x 125 / 50 / ((240 - t) x 122).
constexpr uint32_t CIA_TEMPO_NUMERATOR = 709379u * 125u / 50u;
constexpr uint8_t CIA_TEMPO_BASE = 240;
constexpr uint8_t CIA_TEMPO_FACTOR = 122;
constexpr uint8_t MAX_TEMPO = 255;

// Plausibility limits for 15-sample files (as OpenMPT judges them).
constexpr uint8_t SOUNDTRACKER_MAX_TEMPO_BYTE = 220;
constexpr uint8_t SOUNDTRACKER_MAX_PATTERN = 63;
constexpr uint32_t SOUNDTRACKER_MAX_SAMPLE_WORDS = 37000;
constexpr uint32_t SOUNDTRACKER_MAX_ODD_TEXT_BYTES = 48;
constexpr uint8_t SOUNDTRACKER_MAX_SAMPLE = 15;

enum Trait : uint16_t {
  TRAIT_PROTRACKER = 1 << 0,    // small 8xx are sync marks
  TRAIT_VBLANK = 1 << 1,        // Fxx always sets the speed
  TRAIT_BREAK_TO_0 = 1 << 2,    // Dxx's parameter is ignored
  TRAIT_STARTREKKER = 1 << 3,   // Exy are assembly macros; speeds up to 31
  TRAIT_FLT8 = 1 << 4,          // each pattern stored as two 4-channel halves
  TRAIT_EXTRA_HEADER = 1 << 5,  // 4 more bytes after the signature
  TRAIT_SOUNDTRACKER = 1 << 6,  // loop starts in bytes, Fxx low nibble only, Cxx 7 bits
  TRAIT_8BIT_PANNING = 1 << 7,  // 8xx is never 7-bit
  TRAIT_TRACKED = 1 << 8,       // SoundTracker 2.6: patterns made of tracks; no 5..9 or Exy; Fxy may alternate
};

struct FixedSignature {
  char magic[SIGNATURE_SIZE + 1];
  uint8_t channels;
  const char* tracker;
  uint16_t traits;
};

const FixedSignature FIXED_SIGNATURES[] = {
    {"M.K.", 4, "ProTracker", TRAIT_PROTRACKER},
    {"M!K!", 4, "ProTracker", TRAIT_PROTRACKER},
    {"M&K!", 4, "NoiseTracker", TRAIT_VBLANK | TRAIT_BREAK_TO_0 | TRAIT_8BIT_PANNING},
    {"N.T.", 4, "NoiseTracker", TRAIT_VBLANK | TRAIT_BREAK_TO_0 | TRAIT_8BIT_PANNING},
    {"FEST", 4, "His Master's Noise", TRAIT_VBLANK | TRAIT_BREAK_TO_0 | TRAIT_8BIT_PANNING},
    {"NSMS", 4, "ProTracker compatible", 0},
    {"LARD", 4, "ProTracker compatible", 0},
    {"PATT", 4, "ProTracker compatible", 0},
    {"FLT4", 4, "Startrekker", TRAIT_VBLANK | TRAIT_STARTREKKER},
    {"FLT8", 8, "Startrekker", TRAIT_VBLANK | TRAIT_STARTREKKER | TRAIT_FLT8},
    {"OKTA", 8, "Oktalyzer", 0},
    {"OCTA", 8, "Octalyser", 0},
    {"CD81", 8, "Octalyser", 0},
    {"CD61", 6, "Octalyser", 0},
};

struct Layout {
  uint8_t records = MOD_RECORDS;
  uint8_t channels = 4;
  uint8_t stored_channels = 4;  // cells per row of a stored pattern
  uint16_t traits = 0;
  uint32_t patterns_offset = MOD_PATTERNS_OFFSET;
  const char* tracker = "";
  char signature[SIGNATURE_SIZE + 1] = {};

  bool has(Trait t) const { return (traits & t) != 0; }
  uint8_t stored_per_pattern() const { return has(TRAIT_FLT8) ? 2 : 1; }
  uint32_t stored_pattern_bytes() const { return static_cast<uint32_t>(stored_channels) * ROWS * CELL_SIZE; }
};

struct SampleRecord {
  uint32_t length;       // bytes
  uint8_t finetune;      // the whole byte
  uint8_t volume;        // as stored
  uint32_t loop_start;   // the stored number: words, or bytes in 15-sample files
  uint32_t loop_length;  // bytes
};

struct ModReader : LoaderWork {
  FileReader file;
  Layout layout;
  uint8_t song_length = 0;
  uint8_t restart_byte = 0;
  uint8_t orders[ORDER_SLOTS] = {};
  SampleRecord records[MOD_RECORDS] = {};
  uint16_t stored_patterns = 0;  // in the file
  uint16_t file_patterns = 0;    // patterns of the song read from the file
  bool needs_empty_pattern = false;  // numbered file_patterns, for orders that name no stored one
  uint8_t restart = 0;           // order position the song goes on at after its end
  uint16_t restart_source = 0;   // the pattern whose copy ends the song with the jump there
  uint8_t record_names[MOD_RECORDS][REC_NAME_SIZE] = {};
  ModEffectChoices effects;
  bool ultimate_soundtracker = false;  // a 15-sample file with 1xy arpeggio and 2xy pitch bend
  // Per pattern and channel: the last panning command in it, and the one in force when the song
  // first reaches it.
  uint16_t last_pan[MAX_FILE_PATTERNS][NARROW_FORMAT_CHANNELS] = {};
  uint16_t entry_pan[MAX_FILE_PATTERNS][NARROW_FORMAT_CHANNELS] = {};
  uint8_t pattern_data[PATTERN_ROOM] = {};
  // SoundTracker 2.6: the tracks each order position plays, and the speeds an alternating Fxy
  // gives the rows of each pattern after it (0: none).
  uint8_t track_count = 0;
  uint8_t position_tracks[ORDER_SLOTS][ICE_CHANNELS] = {};
  uint8_t alternate_speed[ORDER_SLOTS][ROWS] = {};
};

// The work record of the load in progress (made by prepare, dropped by release).
ModReader& reader() { return loader_work<ModReader>(); }

FileReader& file() { return reader().file; }

// A fixed-width text into *text (null when blank); false only when memory ran out.
bool copy_text(const uint8_t* field, uint16_t size, char** text) { return loader_copy_text(text, field, size); }

// The signature as a person reads it: printable bytes as they are, others as \xNN.
void signature_text(const uint8_t* magic, char* out, uint32_t size) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < SIGNATURE_SIZE && n + 5 < size; ++i) {
    if (magic[i] >= ' ' && magic[i] < 127 && magic[i] != '\\') {
      out[n++] = static_cast<char>(magic[i]);
    } else {
      n += static_cast<uint32_t>(std::snprintf(out + n, size - n, "\\x%02X", magic[i]));
    }
  }
  out[n] = 0;
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The layout a signature announces, or false for one no MOD tracker wrote.
bool parse_signature(const uint8_t* magic, Layout* layout) {
  Layout l;
  mem_copy(l.signature, magic, SIGNATURE_SIZE);
  l.signature[SIGNATURE_SIZE] = 0;
  bool known = false;
  for (const FixedSignature& s : FIXED_SIGNATURES) {
    if (mem_compare(magic, s.magic, SIGNATURE_SIZE) != 0) continue;
    l.channels = s.channels;
    l.tracker = s.tracker;
    l.traits = s.traits;
    known = true;
  }
  const uint8_t a = magic[0], b = magic[1];
  if (!known && is_digit(a) && a != '0' && mem_compare(magic + 1, "CHN", 3) == 0) {
    l.channels = static_cast<uint8_t>(a - '0');
    l.tracker = "FastTracker";
    known = true;
  }
  if (!known && is_digit(a) && is_digit(b) && magic[2] == 'C' && (magic[3] == 'H' || magic[3] == 'N')) {
    const uint8_t n = static_cast<uint8_t>(10 * (a - '0') + (b - '0'));
    if (n < 10 || n > NARROW_FORMAT_CHANNELS) return false;
    l.channels = n;
    l.tracker = magic[3] == 'H' ? "FastTracker 2" : "TakeTracker";
    known = true;
  }
  if (!known && mem_compare(magic, "TDZ", 3) == 0 && is_digit(magic[3]) && magic[3] != '0') {
    l.channels = static_cast<uint8_t>(magic[3] - '0');
    l.tracker = "TakeTracker";
    known = true;
  }
  if (!known && mem_compare(magic, "FA0", 3) == 0 && magic[3] >= '4' && magic[3] <= '8') {
    l.channels = static_cast<uint8_t>(magic[3] - '0');
    l.tracker = "Digital Tracker";
    l.traits = TRAIT_EXTRA_HEADER;
    known = true;
  }
  if (!known) return false;
  l.stored_channels = l.has(TRAIT_FLT8) ? HALF_CHANNELS : l.channels;
  l.patterns_offset = MOD_PATTERNS_OFFSET + (l.has(TRAIT_EXTRA_HEADER) ? DIGITAL_TRACKER_EXTRA : 0);
  *layout = l;
  return true;
}

void decode_records(const uint8_t* header, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* r = header + RECORDS_OFFSET + i * RECORD_SIZE;
    SampleRecord& s = reader().records[i];
    s.length = WORD * be16(r + REC_LENGTH);
    s.finetune = r[REC_FINETUNE];
    s.volume = r[REC_VOLUME];
    s.loop_start = be16(r + REC_LOOP_START);
    s.loop_length = WORD * be16(r + REC_LOOP_LENGTH);
    mem_copy(reader().record_names[i], r, REC_NAME_SIZE);
  }
}

void decode_song_block(const uint8_t* header, uint8_t records) {
  const uint8_t* block = header + song_block_offset(records);
  reader().song_length = block[SONG_LENGTH_AT];
  reader().restart_byte = block[RESTART_AT];
  mem_copy(reader().orders, block + ORDERS_AT, ORDER_SLOTS);
}

// ---- Pattern count: what the orders ask for against what the file holds ----

uint16_t patterns_for_entry(uint8_t entry) {
  return static_cast<uint16_t>((reader().layout.has(TRAIT_FLT8) ? entry / 2 : entry) + 1);
}

uint64_t bytes_up_to_samples(uint16_t patterns) {
  const Layout& l = reader().layout;
  if (l.has(TRAIT_TRACKED)) return ICE_TRACKS_OFFSET + uint64_t{ICE_TRACK_BYTES} * reader().track_count;
  return l.patterns_offset + static_cast<uint64_t>(patterns) * l.stored_per_pattern() * l.stored_pattern_bytes();
}

uint64_t declared_sample_bytes() {
  uint64_t total = 0;
  for (uint8_t i = 0; i < reader().layout.records; ++i) total += reader().records[i].length;
  return total;
}

// ProTracker stores max(all 128 entries) + 1 patterns; some writers store only those the song
// length reaches. The larger count wins unless only the smaller one fits the file with its samples.
uint16_t choose_pattern_count() {
  uint16_t all = 0;
  uint16_t played = 0;
  for (uint32_t i = 0; i < ORDER_SLOTS; ++i) {
    const uint8_t entry = reader().orders[i];
    if (entry >= ORDER_SLOTS) continue;
    const uint16_t n = patterns_for_entry(entry);
    if (n > all) all = n;
    if (i < reader().song_length && n > played) played = n;
  }
  const uint64_t samples = declared_sample_bytes();
  const uint64_t length = file().length();
  uint16_t chosen = all;
  if (bytes_up_to_samples(all) + samples > length && bytes_up_to_samples(played) + samples <= length) {
    chosen = played;
  } else if (bytes_up_to_samples(all) > length) {
    chosen = played;
  }
  if (bytes_up_to_samples(chosen) > length) {
    char what[32];
    std::snprintf(what, sizeof what, "%u patterns", chosen);
    const uint32_t start = reader().layout.patterns_offset;
    return file().refuse_past_end(start, bytes_up_to_samples(chosen) - start, ERROR_LOADING_PATTERN, what);
  }
  if (chosen < all) {
    report_note("patterns counted from the orders the song plays: %u stored, not %u", chosen, all);
  }
  reader().file_patterns = chosen;
  reader().stored_patterns = static_cast<uint16_t>(chosen * reader().layout.stored_per_pattern());
  return 1;
}

// ---- Reading patterns ----

// Order position p's pattern, its four tracks side by side.
uint16_t read_tracked_pattern(uint16_t p, uint8_t* out) {
  for (uint32_t c = 0; c < ICE_CHANNELS; ++c) {
    const uint8_t t = reader().position_tracks[p][c];
    uint8_t track[ICE_TRACK_BYTES];
    char what[32];
    std::snprintf(what, sizeof what, "track %u", t);
    if (!file().need_at(ICE_TRACKS_OFFSET + uint64_t{ICE_TRACK_BYTES} * t, track, sizeof track, ERROR_LOADING_TRACK, what)) {
      return 0;
    }
    for (uint32_t row = 0; row < ROWS; ++row) mem_copy(out + (row * ICE_CHANNELS + c) * CELL_SIZE, track + row * CELL_SIZE, CELL_SIZE);
  }
  return 1;
}

uint16_t read_stored_pattern(uint16_t stored, uint8_t* out) {
  const Layout& l = reader().layout;
  if (l.has(TRAIT_TRACKED)) return read_tracked_pattern(stored, out);
  const uint32_t size = l.stored_pattern_bytes();
  const uint64_t offset = l.patterns_offset + static_cast<uint64_t>(stored) * size;
  char what[32];
  std::snprintf(what, sizeof what, "stored pattern %u", stored);
  return file().need_at(offset, out, size, ERROR_LOADING_PATTERN, what);
}

// Pattern p of the song into pattern_data, FLT8's halves side by side.
uint16_t read_pattern(uint16_t p) {
  const Layout& l = reader().layout;
  const uint8_t halves = l.stored_per_pattern();
  for (uint8_t h = 0; h < halves; ++h) {
    if (!read_stored_pattern(static_cast<uint16_t>(p * halves + h), reader().pattern_data + h * l.stored_pattern_bytes())) {
      return 0;
    }
  }
  return 1;
}

const uint8_t* cell_at(uint8_t row, uint8_t channel) {
  const Layout& l = reader().layout;
  const uint32_t half = channel / l.stored_channels;
  const uint32_t column = channel % l.stored_channels;
  return reader().pattern_data + half * l.stored_pattern_bytes() + (row * l.stored_channels + column) * CELL_SIZE;
}

struct Cell {
  uint16_t period;
  uint8_t sample;
  uint8_t effect;
  uint8_t param;
};

Cell decode_cell(const uint8_t* c) {
  return Cell{static_cast<uint16_t>((c[0] & 0x0F) << 8 | c[1]), static_cast<uint8_t>((c[0] & 0xF0) | (c[2] >> 4)),
              static_cast<uint8_t>(c[2] & 0x0F), c[3]};
}

uint16_t pan_event(const Cell& c) { return mod_pan_event(c.effect, c.param); }

// SoundTracker 2.6 has effects 0..4 and A..F only, and its Exy does nothing but set the Amiga's filter.
bool tracked_effect_dropped(uint8_t effect) { return (effect >= 5 && effect <= 9) || effect == 0xE; }

// SoundTracker 2.6's Fxy with two different digits alternates the speeds x and y row by row.
bool alternating_speed(uint8_t param) {
  const uint8_t x = param >> 4, y = param & 0x0F;
  return x != 0 && y != 0 && x != y;
}

// The speed a SoundTracker 2.6 Fxy sets on its own row: x when set, else the parameter.
uint8_t tracked_speed(uint8_t param) { return (param >> 4) ? static_cast<uint8_t>(param >> 4) : param; }

// The rows of pattern p (in pattern_data) that an alternating Fxy gives a speed of their own, up to
// the next speed command.
void plan_alternating_speeds(uint16_t p) {
  uint8_t* speeds = reader().alternate_speed[p];
  uint8_t next = 0;
  uint8_t after = 0;
  for (uint8_t row = 0; row < ROWS; ++row) {
    bool speed_here = false;
    for (uint8_t c = 0; c < ICE_CHANNELS; ++c) {
      const Cell cell = decode_cell(reader().pattern_data + (row * ICE_CHANNELS + c) * CELL_SIZE);
      if (cell.effect != 0xF) continue;
      speed_here = true;
      const bool alternates = alternating_speed(cell.param);
      next = alternates ? cell.param & 0x0F : 0;
      after = alternates ? static_cast<uint8_t>(cell.param >> 4) : 0;
    }
    if (speed_here || next == 0) continue;
    speeds[row] = next;
    const uint8_t swap = next;
    next = after;
    after = swap;
  }
}

// What the effect pass must decide for the whole file: how 8xx panning is meant, whether a
// 15-sample file uses Ultimate Soundtracker's effects, and each pattern's last panning command.
// The rules for 8xx follow what openmpt123 plays.
uint16_t survey_effects() {
  const Layout& l = reader().layout;
  bool any_panning = false;
  bool all_seven_bit = true;
  bool all_centre = true;
  uint8_t largest_panning = 0;
  uint16_t effects_used = 0;
  bool arpeggio_like_1xy = false;
  for (uint16_t s = 0; s < reader().stored_patterns; ++s) {
    if (!read_stored_pattern(s, reader().pattern_data)) return 0;
    const uint16_t pattern = static_cast<uint16_t>(s / l.stored_per_pattern());
    const uint32_t first_channel = (s % l.stored_per_pattern()) * l.stored_channels;
    for (uint32_t i = 0; i < static_cast<uint32_t>(ROWS) * l.stored_channels; ++i) {
      const Cell c = decode_cell(reader().pattern_data + i * CELL_SIZE);
      if (c.effect == 0 && c.param == 0) continue;
      if (l.has(TRAIT_TRACKED) && tracked_effect_dropped(c.effect)) continue;
      effects_used = static_cast<uint16_t>(effects_used | 1u << c.effect);
      if (c.effect == 1 && (c.param >> 4) && (c.param & 15)) arpeggio_like_1xy = true;
      const uint16_t pan = pan_event(c);
      if (pan != MOD_PAN_NONE) reader().last_pan[pattern][first_channel + i % l.stored_channels] = pan;
      if (c.effect != 8) continue;
      any_panning = true;
      if (c.param > largest_panning) largest_panning = c.param;
      if (c.param > SEVEN_BIT_PAN_LIMIT && c.param != MOD_SURROUND_PAN) all_seven_bit = false;
      if (c.param != SEVEN_BIT_CENTRE) all_centre = false;
    }
  }
  ModEffectChoices& e = reader().effects;
  e.panning_are_sync_marks = l.has(TRAIT_PROTRACKER) && any_panning && largest_panning < SYNC_MARK_LIMIT;
  e.seven_bit_panning = any_panning && !e.panning_are_sync_marks && all_seven_bit && !all_centre &&
                        !l.has(TRAIT_8BIT_PANNING) && l.channels < EIGHT_BIT_PAN_CHANNELS;
  constexpr uint16_t ULTIMATE_EFFECTS = 1u << 1 | 1u << 2;
  reader().ultimate_soundtracker =
      l.has(TRAIT_SOUNDTRACKER) && (effects_used & ~ULTIMATE_EFFECTS) == 0 && arpeggio_like_1xy;
  ProTrackerDialect& d = e.dialect;
  d.vblank_speed = l.has(TRAIT_VBLANK);
  d.speed_mask = l.has(TRAIT_SOUNDTRACKER) ? 0x0F : 0xFF;
  d.highest_speed = l.has(TRAIT_STARTREKKER) ? STARTREKKER_MAX_SPEED : 0xFF;
  d.break_to_row_0 = l.has(TRAIT_BREAK_TO_0);
  d.volume_mask = l.has(TRAIT_SOUNDTRACKER) ? 0x7F : 0xFF;
  d.ultimate_effects = reader().ultimate_soundtracker;
  d.extended_are_macros = l.has(TRAIT_STARTREKKER);
  if (e.seven_bit_panning) report_note("effect 8xx read as 7-bit panning (0..80h) and doubled");
  return 1;
}

// The panning in force when the song first reaches each pattern, playing the order list through.
void follow_panning() {
  uint16_t current[NARROW_FORMAT_CHANNELS] = {};
  bool seen[MAX_FILE_PATTERNS] = {};
  for (uint16_t i = 0; i < reader().song_length; ++i) {
    const uint8_t entry = reader().orders[i];
    if (entry >= ORDER_SLOTS) continue;
    const uint16_t p = static_cast<uint16_t>(patterns_for_entry(entry) - 1);
    if (p >= reader().file_patterns) continue;
    for (uint8_t c = 0; c < reader().layout.channels; ++c) {
      if (!seen[p]) reader().entry_pan[p][c] = current[c];
      if (reader().last_pan[p][c] != MOD_PAN_NONE) current[c] = reader().last_pan[p][c];
    }
    seen[p] = true;
  }
}

// ---- Cells into track rows ----

// The row being written for one channel: the panning command in force, and the restart jump.
struct RowContext {
  uint16_t pan;         // carried across rows
  int16_t jump_to;      // >= 0: a position jump to add
  uint8_t extra_speed;  // > 0: a speed to add (SoundTracker 2.6's alternating speeds)
};

// One cell as a row: note, instrument, the panning in force again after an instrument number (the
// trackers keep a channel's panning where the model's instrument puts it back), the restart jump
// before the cell's own effect (so that a jump or break of the file's own has the last word), then
// the effect.
uint16_t put_row(const uint8_t* bytes, RowContext& row) {
  Cell c = bytes ? decode_cell(bytes) : Cell{0, 0, 0, 0};
  if (reader().layout.has(TRAIT_TRACKED)) {
    if (tracked_effect_dropped(c.effect) && c.effect == 0xE) report_note("effect Exy (Amiga filter) dropped");
    if (tracked_effect_dropped(c.effect) && c.effect != 0xE) report_note("effect %Xxy dropped: SoundTracker 2.6 has none", c.effect);
    if (tracked_effect_dropped(c.effect)) c.effect = c.param = 0;
    if (c.effect == 0xF) c.param = tracked_speed(c.param);
  }
  if (c.period) track_put_note(mod_period_note(c.period));
  const uint16_t own_pan = pan_event(c);
  if (c.sample > reader().layout.records) {
    report_note("sample number %u beyond %u dropped", c.sample, reader().layout.records);
  } else if (c.sample) {
    track_put_instrument(static_cast<uint8_t>(c.sample - 1));
    uint8_t effect = 0;
    uint8_t param = 0;
    if (own_pan == MOD_PAN_NONE && mod_pan_effect(row.pan, reader().effects, &effect, &param)) {
      track_put_effect(effect, param);
      report_note("panning of effect 8xx or E8x carried past an instrument number");
    }
  }
  if (row.jump_to >= 0) track_put_effect(EFFECT_POSITION_JUMP, static_cast<uint8_t>(row.jump_to));
  if (row.extra_speed) track_put_effect(EFFECT_SET_SPEED, row.extra_speed);
  if (own_pan != MOD_PAN_NONE) row.pan = own_pan;
  mod_put_effect(c.effect, c.param, c.period != 0, reader().effects);
  return track_end_row();
}

// A track of pattern p's channel from pattern_data, or an empty one; with_jump adds the restart
// jump to its last row.
uint16_t build_track(bool from_data, uint16_t p, uint8_t channel, bool with_jump, uint16_t index) {
  track_reset();
  RowContext context{from_data ? reader().entry_pan[p][channel] : MOD_PAN_NONE, -1, 0};
  const bool with_speeds = from_data && channel == 0 && reader().layout.has(TRAIT_TRACKED);
  for (uint8_t row = 0; row < ROWS; ++row) {
    context.jump_to = with_jump && row == ROWS - 1 ? reader().restart : -1;
    context.extra_speed = with_speeds ? reader().alternate_speed[p][row] : 0;
    if (!put_row(from_data ? cell_at(row, channel) : nullptr, context)) return 0;
  }
  loader_state().loader_module.tracks[index] = track_finish();
  return loader_state().loader_module.tracks[index] ? 1 : 0;
}

// ---- Song structure ----

// Orders that name no pattern the file holds play an added empty pattern; a restart position
// becomes a jump on the last row of a private copy of the last position's pattern.
uint16_t lay_out_song() {
  Module& m = loader_state().loader_module;
  m.channel_count = reader().layout.channels;
  m.order_count = reader().song_length;
  for (uint16_t i = 0; i < reader().song_length; ++i) {
    const uint8_t entry = reader().orders[i];
    m.order_list[i] = entry < ORDER_SLOTS ? static_cast<uint8_t>(patterns_for_entry(entry) - 1) : UINT8_MAX;
  }
  reader().needs_empty_pattern =
      loader_mend_orders(m.order_list, reader().song_length, reader().file_patterns) > reader().file_patterns;
  const uint8_t r = reader().restart_byte;
  const bool no_restart = r == PROTRACKER_NO_RESTART || r >= reader().song_length ||
                          (r == SOUNDTRACKER_TEMPO_IN_RESTART && m.channel_count == 4) ||
                          reader().layout.has(TRAIT_SOUNDTRACKER);
  reader().restart = no_restart ? 0 : r;

  const uint16_t extra = static_cast<uint16_t>((reader().needs_empty_pattern ? 1 : 0) + (reader().restart ? 1 : 0));
  m.pattern_count = static_cast<uint16_t>(reader().file_patterns + extra);
  m.track_count = static_cast<uint16_t>(reader().file_patterns * m.channel_count + extra);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  uint16_t next_track = static_cast<uint16_t>(reader().file_patterns * m.channel_count);
  if (reader().needs_empty_pattern) {
    for (uint8_t c = 0; c < m.channel_count; ++c) m.pattern_tracks[reader().file_patterns * m.channel_count + c] = next_track;
    ++next_track;
  }
  if (reader().restart) {
    const uint16_t copy = static_cast<uint16_t>(m.pattern_count - 1);
    const uint16_t original = m.order_list[m.order_count - 1];
    reader().restart_source = original;
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      m.pattern_tracks[copy * m.channel_count + c] = m.pattern_tracks[original * m.channel_count + c];
    }
    m.pattern_tracks[copy * m.channel_count] = next_track;
    m.order_list[m.order_count - 1] = static_cast<uint8_t>(copy);
  }
  return 1;
}

uint16_t build_tracks() {
  Module& m = loader_state().loader_module;
  const uint16_t restart_track = static_cast<uint16_t>(m.track_count - 1);
  for (uint16_t p = 0; p < reader().file_patterns; ++p) {
    if (!read_pattern(p)) return 0;
    if (reader().layout.has(TRAIT_TRACKED)) plan_alternating_speeds(p);
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      if (!build_track(true, p, c, false, static_cast<uint16_t>(p * m.channel_count + c))) return 0;
    }
    if (reader().restart && p == reader().restart_source && !build_track(true, p, 0, true, restart_track)) return 0;
  }
  if (reader().needs_empty_pattern) {
    const uint16_t empty_track = static_cast<uint16_t>(reader().file_patterns * m.channel_count);
    if (!build_track(false, 0, 0, false, empty_track)) return 0;
  }
  if (reader().restart && reader().restart_source >= reader().file_patterns && !build_track(false, 0, 0, true, restart_track)) {
    return 0;
  }
  return 1;
}

// ---- Samples ----

uint16_t base_rate(uint8_t finetune_byte) {
  const uint8_t ft = finetune_byte & FINETUNE_MASK;
  if (loader_state().load_options.amiga_pitch) return PAL_BASE_RATES[ft];
  return static_cast<uint16_t>((LOG_CENTRE_FINETUNE + LOG_FINETUNE_STEP * ft) & 0xFF);
}

// The loop in bytes as the record gives it, mended where peers mend it; false when none is left.
bool mend_loop(uint8_t number, const SampleRecord& r, uint32_t length, uint32_t* start, uint32_t* end) {
  if (r.loop_length <= WORD) return false;
  const bool in_bytes = reader().layout.has(TRAIT_SOUNDTRACKER);
  *start = in_bytes ? r.loop_start : WORD * r.loop_start;
  *end = *start + r.loop_length;
  if (*end > length && !in_bytes && r.loop_start + r.loop_length <= length) {
    report_note("sample %u loop start read in bytes", number);
    *start = r.loop_start;
    *end = *start + r.loop_length;
  }
  if (*end > length) {
    report_note("sample %u loop end past the sample's end: cut to its end", number);
    *end = length;
  }
  if (*start >= *end || *end - *start < MIN_LOOP_BYTES) {
    report_note("sample %u loop dropped: nothing of it lies in the sample", number);
    return false;
  }
  return true;
}

bool starts_adpcm(uint32_t offset, uint32_t length) {
  if (length < ADPCM_MAGIC_SIZE) return false;
  uint8_t magic[ADPCM_MAGIC_SIZE];
  return file().read_at(offset, magic, sizeof magic) && mem_compare(magic, ADPCM_MAGIC, ADPCM_MAGIC_SIZE) == 0;
}

uint16_t place_samples() {
  Module& m = loader_state().loader_module;
  m.instrument_count = reader().layout.records;
  if (!loader_alloc_instruments()) return 0;
  uint64_t offset = bytes_up_to_samples(reader().file_patterns);
  for (uint8_t i = 0; i < reader().layout.records; ++i) {
    const SampleRecord& r = reader().records[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    Sample& s = ins.samples[0];
    s.base_rate = base_rate(r.finetune);
    s.volume = r.volume > MAX_VOLUME ? MAX_VOLUME : r.volume;
    if (r.volume > MAX_VOLUME) report_note("sample %u volume %u cut to 64", number, r.volume);
    s.flags = SAMPLE_SIGNED;

    const uint32_t left = offset < file().length() ? static_cast<uint32_t>(file().length() - offset) : 0;
    const bool adpcm = r.length >= MIN_SAMPLE_BYTES && starts_adpcm(static_cast<uint32_t>(offset), left);
    const uint32_t header = adpcm ? ADPCM_MAGIC_SIZE + ADPCM_TABLE_SIZE : 0;
    const uint32_t stored = adpcm ? header + (r.length + 1) / 2 : r.length;
    const uint32_t room = left < header ? 0 : (adpcm ? 2 * (left - header) : left);
    s.seek_position = static_cast<uint32_t>(offset + (adpcm ? ADPCM_MAGIC_SIZE : 0));
    if (adpcm) s.flags |= SAMPLE_ADPCM4;
    offset += stored;

    uint32_t length = r.length < MIN_SAMPLE_BYTES ? 0 : r.length;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    const bool loops = length > 0 && mend_loop(number, r, length, &loop_start, &loop_end);
    // Nothing after the loop's end is ever heard.
    if (loops) length = loop_end;
    if (length > room) {
      report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room, length);
      length = room;
    }
    if (loops && loop_end > length) loop_end = length;
    if (loops && loop_start < loop_end && loop_end - loop_start >= MIN_LOOP_BYTES) {
      s.flags |= SAMPLE_LOOP;
      s.loop_start = loop_start;
      s.loop_end = loop_end;
    }
    s.length = length;
    if (!copy_text(reader().record_names[i], REC_NAME_SIZE, &ins.name)) return 0;
  }
  return 1;
}

uint8_t soundtracker_tempo(uint8_t tempo_byte) {
  if (tempo_byte == 0 || tempo_byte == SOUNDTRACKER_TEMPO_IN_RESTART) return MOD_TEMPO;
  const uint32_t divisor = static_cast<uint32_t>(CIA_TEMPO_BASE - tempo_byte) * CIA_TEMPO_FACTOR;
  const uint32_t bpm = (CIA_TEMPO_NUMERATOR + divisor / 2) / divisor;
  if (bpm > MAX_TEMPO) {
    report_note("tempo byte %u (%u BPM) played at 255 BPM", tempo_byte, bpm);
    return MAX_TEMPO;
  }
  return static_cast<uint8_t>(bpm);
}

uint16_t name_module() {
  Module& m = loader_state().loader_module;
  const Layout& l = reader().layout;
  char text[64];
  uint16_t n = 0;
  const char* parts[] = {l.tracker, l.signature[0] ? " " : "", l.signature};
  for (const char* part : parts) {
    for (const char* c = part; *c && n < sizeof text; ++c) text[n++] = *c;
  }
  return copy_text(reinterpret_cast<const uint8_t*>(text), n, &m.format_name) ? 1 : 0;
}

// Everything after the header's 'song block' is decoded: the rest of the song, for both layouts.
uint16_t load_song(const uint8_t* header) {
  Module& m = loader_state().loader_module;
  const Layout& l = reader().layout;
  if (reader().song_length == 0) return loader_refuse(ERROR_LOADING_HEADER, "song length 0 (at least 1 position)");
  if (reader().song_length > MAX_SONG_LENGTH) {
    report_note("song length %u cut to 128", reader().song_length);
    reader().song_length = MAX_SONG_LENGTH;
  }
  if (!copy_text(header, TITLE_SIZE, &m.title)) return 0;
  if (!choose_pattern_count() || !survey_effects()) return 0;
  follow_panning();
  if (reader().ultimate_soundtracker) reader().layout.tracker = "Ultimate Soundtracker";
  if (!lay_out_song() || !build_tracks() || !place_samples() || !name_module()) return 0;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = default_channel_pan(c) ? PAN_RIGHT : PAN_LEFT;
  m.initial_speed = MOD_SPEED;
  m.initial_tempo = l.has(TRAIT_SOUNDTRACKER) ? soundtracker_tempo(reader().restart_byte) : MOD_TEMPO;
  // ProTracker keeps a pattern loop per channel.
  m.module_flags = loader_state().load_options.amiga_pitch
                       ? MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS
                       : MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS;
  if (l.has(TRAIT_PROTRACKER)) {
    m.module_flags |= MODULE_PROTRACKER_OFFSETS;
    m.late_delays_carry = 1;
  }
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  return 1;
}

// 15-sample files: every check a Soundtracker file passes, as far as its header and first pattern tell.
bool plausible_soundtracker(const uint8_t* header) {
  const uint8_t* block = header + song_block_offset(SOUNDTRACKER_RECORDS);
  const uint8_t song_length = block[SONG_LENGTH_AT];
  if (song_length == 0 || song_length > MAX_SONG_LENGTH || block[RESTART_AT] > SOUNDTRACKER_MAX_TEMPO_BYTE) {
    return false;
  }
  uint8_t highest = 0;
  for (uint32_t i = 0; i < ORDER_SLOTS; ++i) {
    const uint8_t entry = block[ORDERS_AT + i];
    if (entry > SOUNDTRACKER_MAX_PATTERN) return false;
    if (entry > highest) highest = entry;
  }
  uint32_t odd_text = 0;
  for (uint32_t i = 0; i < TITLE_SIZE; ++i) odd_text += header[i] != 0 && (header[i] < 32 || header[i] > 126);
  uint32_t sample_words = 0;
  bool audible = false;
  for (uint8_t i = 0; i < SOUNDTRACKER_RECORDS; ++i) {
    const uint8_t* r = header + RECORDS_OFFSET + i * RECORD_SIZE;
    for (uint32_t k = 0; k < REC_NAME_SIZE; ++k) odd_text += r[k] != 0 && (r[k] < 32 || r[k] > 126);
    const uint16_t words = be16(r + REC_LENGTH);
    if (r[REC_FINETUNE] != 0 || r[REC_VOLUME] > MAX_VOLUME || words > SOUNDTRACKER_MAX_SAMPLE_WORDS) return false;
    sample_words += words;
    audible = audible || (words > 0 && r[REC_VOLUME] > 0);
  }
  if (odd_text > SOUNDTRACKER_MAX_ODD_TEXT_BYTES || sample_words == 0 || !audible) return false;
  constexpr uint32_t pattern_bytes = static_cast<uint32_t>(ROWS) * 4 * CELL_SIZE;
  FileReader in = FileReader::of_loader_file();
  if (in.length() < SOUNDTRACKER_PATTERNS_OFFSET + (highest + 1u) * pattern_bytes) return false;
  // The first pattern holds notes of ProTracker's table (give or take 1) and samples 1..15.
  uint8_t first_pattern[pattern_bytes];
  if (!in.read_at(SOUNDTRACKER_PATTERNS_OFFSET, first_pattern, pattern_bytes)) return false;
  for (uint32_t i = 0; i < pattern_bytes; i += CELL_SIZE) {
    const Cell c = decode_cell(first_pattern + i);
    if (c.sample > SOUNDTRACKER_MAX_SAMPLE) return false;
    if (c.period == 0) continue;
    bool on_table = false;
    for (uint8_t k = PROTRACKER_OWN_FIRST; k <= PROTRACKER_OWN_LAST && !on_table; ++k) {
      on_table = c.period + 1 >= protracker_periods[k] && c.period <= protracker_periods[k] + 1;
    }
    if (!on_table) return false;
  }
  return true;
}

struct TrackedSignature {
  char magic[SIGNATURE_SIZE];
  const char* tracker;
};
const TrackedSignature TRACKED_SIGNATURES[] = {{{'M', 'T', 'N', 0}, "SoundTracker 2.6"}, {{'I', 'T', '1', '0'}, "IceTracker"}};

const TrackedSignature* tracked_signature(const uint8_t* magic) {
  for (const TrackedSignature& s : TRACKED_SIGNATURES) {
    if (mem_compare(magic, s.magic, SIGNATURE_SIZE) == 0) return &s;
  }
  return nullptr;
}

}  // namespace

uint16_t mod_prepare() { return loader_start_work<ModReader>() ? 1 : 0; }

uint16_t mod_identify() {
  uint8_t magic[SIGNATURE_SIZE];
  if (!loader_peek(SIGNATURE_OFFSET, magic, sizeof magic)) return 0;
  Layout layout;
  return parse_signature(magic, &layout) ? 1 : 0;
}

uint16_t soundtracker_identify() {
  uint8_t header[SOUNDTRACKER_PATTERNS_OFFSET];
  if (!loader_peek(0, header, sizeof header)) return 0;
  return plausible_soundtracker(header) ? 1 : 0;
}

uint16_t mod_load() {
  reader().file = FileReader::of_loader_file();
  uint8_t header[MOD_PATTERNS_OFFSET];
  if (!file().need_at(0, header, sizeof header, ERROR_LOADING_HEADER, "header")) return 0;
  if (!parse_signature(header + SIGNATURE_OFFSET, &reader().layout)) {
    char text[4 * SIGNATURE_SIZE + 1];
    signature_text(header + SIGNATURE_OFFSET, text, sizeof text);
    return loader_refuse(ERROR_LOADING_HEADER, "signature '%s' (no MOD tracker writes it)", text);
  }
  decode_records(header, MOD_RECORDS);
  decode_song_block(header, MOD_RECORDS);
  return load_song(header);
}

uint16_t soundtracker_load() {
  reader().file = FileReader::of_loader_file();
  uint8_t header[SOUNDTRACKER_PATTERNS_OFFSET];
  if (!file().need_at(0, header, sizeof header, ERROR_LOADING_HEADER, "header")) return 0;
  Layout& l = reader().layout;
  l.records = SOUNDTRACKER_RECORDS;
  l.patterns_offset = SOUNDTRACKER_PATTERNS_OFFSET;
  l.traits = TRAIT_VBLANK | TRAIT_SOUNDTRACKER;
  l.tracker = "Soundtracker";
  decode_records(header, SOUNDTRACKER_RECORDS);
  decode_song_block(header, SOUNDTRACKER_RECORDS);
  return load_song(header);
}

uint16_t ice_identify() {
  uint8_t magic[SIGNATURE_SIZE];
  return loader_peek(ICE_SIGNATURE_OFFSET, magic, sizeof magic) && tracked_signature(magic) ? 1 : 0;
}

uint16_t ice_load() {
  reader().file = FileReader::of_loader_file();
  uint8_t header[ICE_TRACKS_OFFSET];
  if (!file().need_at(0, header, sizeof header, ERROR_LOADING_HEADER, "header")) return 0;
  const TrackedSignature* signature = tracked_signature(header + ICE_SIGNATURE_OFFSET);
  if (!signature) return loader_refuse(ERROR_LOADING_HEADER, "no SoundTracker 2.6 or IceTracker signature at 1464");
  Layout& l = reader().layout;
  l.traits = TRAIT_VBLANK | TRAIT_TRACKED;
  l.patterns_offset = ICE_TRACKS_OFFSET;
  l.tracker = signature->tracker;
  mem_copy(l.signature, signature->magic, SIGNATURE_SIZE);
  decode_records(header, MOD_RECORDS);
  decode_song_block(header, MOD_RECORDS);
  // Each order position plays a pattern of its own, and the restart byte holds the track count.
  reader().track_count = reader().restart_byte;
  reader().restart_byte = PROTRACKER_NO_RESTART;
  const uint8_t positions = reader().song_length > MAX_SONG_LENGTH ? MAX_SONG_LENGTH : reader().song_length;
  for (uint8_t i = 0; i < ORDER_SLOTS; ++i) reader().orders[i] = i < positions ? i : 0;
  mem_copy(reader().position_tracks, header + ICE_TRACK_TABLE_OFFSET, sizeof reader().position_tracks);
  for (uint8_t i = 0; i < positions; ++i) {
    for (uint8_t c = 0; c < ICE_CHANNELS; ++c) {
      const uint8_t t = reader().position_tracks[i][c];
      if (t >= reader().track_count) {
        return loader_refuse(ERROR_LOADING_HEADER, "order position %u channel %u plays track %u of %u", i, c + 1, t,
                             reader().track_count);
      }
    }
  }
  return load_song(header);
}

void mod_release() { loader_end_work(); }
