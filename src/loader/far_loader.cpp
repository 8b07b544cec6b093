/*
 * Turns a Farandole Composer file into the player's module. far_load runs the steps in a fixed
 * order, and each leaves what a later one needs in the work record or the module: read_header
 * finds where patterns and samples begin, read_orders sets the pattern count, and
 * alloc_instruments sets the instrument count that put_cell checks. Patterns are built one channel
 * at a time, since a track holds one channel's rows: put_cell and put_effect feed the track
 * builder and keep_track stores the result. Bad headers, unreadable patterns and lack of memory
 * end the load with 0.
 */
#include "loader/far_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/far_format.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/sample_data.h"
#include "loader/track.h"
#include "loader/track_pool.h"

const ModuleLoader far_loader = {nullptr, "FAR", "FAR loader v1.0", far_prepare, far_identify, far_load, far_release};

namespace {

constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t VOLUME_STEPS = 15;
// Every FAR sample plays note 48 at this rate (twice 8,363 Hz).
constexpr uint16_t FAR_RATE = 16726;
// FAR's notes 1..72 are the model's 24..95.
constexpr uint8_t NOTE_OFFSET = 23;
constexpr uint8_t MAX_NOTE = 72;
constexpr uint16_t MAX_ROWS = 256;
constexpr uint8_t PAN_STEP = 16;
constexpr uint8_t PAN_OFFSET = 8;
constexpr uint8_t CHANNEL_OFF = 64;  // channel_volume_below_full of a muted channel

// FAR's coarse tempo c plays 4 ticks a row at TICK_RATES[c] ticks a second.
constexpr uint16_t TICK_RATES[16] = {256, 128, 64, 42, 32, 25, 21, 18, 16, 14, 12, 11, 10, 9, 9, 8};
constexpr uint8_t FAR_TICKS_PER_ROW = 4;
constexpr uint8_t MIN_TEMPO = 32;
constexpr uint8_t MAX_TEMPO = 255;

enum FarCommand : uint8_t {
  FAR_GLOBAL = 0x0,
  FAR_PITCH_UP = 0x1,
  FAR_PITCH_DOWN = 0x2,
  FAR_NOTE_PORTA = 0x3,
  FAR_RETRIGGER = 0x4,
  FAR_VIBRATO_DEPTH = 0x5,
  FAR_VIBRATO_SPEED = 0x6,
  FAR_VOLUME_UP = 0x7,
  FAR_VOLUME_DOWN = 0x8,
  FAR_SUSTAINED_VIBRATO = 0x9,
  FAR_VOLUME_TARGET = 0xA,
  FAR_BALANCE = 0xB,
  FAR_NOTE_OFFSET = 0xC,
  FAR_FINE_TEMPO_DOWN = 0xD,
  FAR_FINE_TEMPO_UP = 0xE,
  FAR_TEMPO = 0xF,
};
constexpr uint8_t GLOBAL_FULFILL_LOOP = 0x3;

// State shared by the steps between far_prepare and far_release. read_header fills the header,
// tables and offsets, so the other steps must come after it; pattern is scratch that each stored
// pattern overwrites.
struct FarReader : LoaderWork {
  FileReader file;
  uint8_t header[far::HEADER_SIZE] = {};
  uint8_t tables[far::TABLES_SIZE] = {};
  uint8_t pattern[far::PATTERN_HEAD + MAX_ROWS * far::ROW_SIZE] = {};  // one stored pattern's rows the player keeps
  uint16_t file_patterns = 0;  // the last stored pattern + 1
  uint32_t tables_offset = 0;
  uint32_t patterns_offset = 0;
  uint32_t samples_offset = 0;
  uint8_t ticks_per_row = FAR_TICKS_PER_ROW;  // at the row being built
  TrackPool tracks;
};

FarReader& reader() { return loader_work<FarReader>(); }
FileReader& file() { return reader().file; }

uint16_t pattern_size(uint16_t p) { return le16(reader().tables + far::TAB_PATTERN_SIZES + 2 * p); }

// ---- Tempo ----

struct Timing {
  uint8_t speed;
  uint8_t tempo;
};

// The model's ticks come at 0.4 x BPM a second, so FAR's 4 ticks a row at rate r are BPM 2.5 r;
// where that falls outside 32..255 the ticks per row change and the rows per second stay.
Timing timing_of(uint8_t coarse) {
  const uint32_t rate = TICK_RATES[coarse & 15];
  // Four ticks a row comes first because it is FAR's own count. Coarse 4 runs at 32 ticks a
  // second: (32 x 4 x 5 + 4) / 8 = 80 BPM, the + 4 rounding to nearest. Coarse 0 runs at 256:
  // speeds 4, 8 and 2 give 640, 1280 and 320, all too high, so speed 1 at 160 BPM is taken. Coarse
  // 15 gives only 20 at speed 4, so it gets speed 8 at 40.
  for (const uint8_t speed : {uint8_t{4}, uint8_t{8}, uint8_t{2}, uint8_t{1}}) {
    const uint32_t tempo = (rate * speed * 5 + 4) / 8;
    if (tempo >= MIN_TEMPO && tempo <= MAX_TEMPO) return {speed, static_cast<uint8_t>(tempo)};
  }
  return {FAR_TICKS_PER_ROW, MIN_TEMPO};
}

// ---- Header ----

uint16_t read_header() {
  const uint8_t* h = reader().header;
  if (!file().need_at(0, reader().header, far::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  if (h[far::HDR_VERSION] != far::VERSION) {
    return loader_refuse(ERROR_LOADING_HEADER, "version %u.%u (this reader takes 1.0)", h[far::HDR_VERSION] >> 4,
                         h[far::HDR_VERSION] & 15u);
  }
  reader().tables_offset = far::HEADER_SIZE + le16(h + far::HDR_MESSAGE_LENGTH);
  if (!file().need_at(reader().tables_offset, reader().tables, far::TABLES_SIZE, ERROR_LOADING_HEADER,
                      "order list and pattern sizes")) {
    return 0;
  }
  const uint32_t header_length = le16(h + far::HDR_HEADER_LENGTH);
  const uint32_t tables_end = reader().tables_offset + far::TABLES_SIZE;
  // A shorter length would make the patterns overlap the tables; a longer one is accepted and the
  // bytes between are skipped.
  if (header_length < tables_end) {
    return loader_refuse(ERROR_LOADING_HEADER, "header length %u (its own fields end at %u)", header_length, tables_end);
  }
  reader().patterns_offset = header_length;
  // Patterns lie back to back without offsets of their own, so the sum of their sizes is what
  // locates the sample map.
  uint32_t offset = header_length;
  for (uint16_t p = 0; p < far::PATTERN_SLOTS; ++p) {
    if (pattern_size(p) == 0) continue;
    offset += pattern_size(p);
    reader().file_patterns = static_cast<uint16_t>(p + 1);
  }
  // Checks all patterns at once, so build_pattern's own read should not meet the end of the file.
  if (!file().holds(header_length, offset - header_length)) {
    return file().refuse_past_end(header_length, offset - header_length, ERROR_LOADING_PATTERN, "patterns");
  }
  reader().samples_offset = offset;
  return 1;
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  static constexpr char TRACKER[] = "Farandole Composer 1.0";
  if (!loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(TRACKER), sizeof TRACKER - 1)) return 0;
  if (!loader_copy_text(&m.title, reader().header + far::HDR_TITLE, far::HDR_TITLE_SIZE)) return 0;
  const uint16_t length = le16(reader().header + far::HDR_MESSAGE_LENGTH);
  if (length == 0) return 1;
  auto* message = static_cast<uint8_t*>(loader_alloc(length));
  if (!message) return 0;
  file().read_some_at(far::HEADER_SIZE, message, length);
  const bool copied = loader_copy_text(&m.comment, message, length);
  mem_free(message);
  return copied ? 1 : 0;
}

// The orders up to the song length (or the first FFh), without those naming a pattern the file
// does not store: the peers skip them too.
uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  const uint8_t length = reader().tables[far::TAB_SONG_LENGTH];
  uint16_t count = 0;
  // A song length of 0 sets no limit: the scan then runs to an FFh or through all 256 slots.
  for (uint16_t slot = 0; slot < far::ORDER_SLOTS && (length == 0 || slot < length); ++slot) {
    const uint8_t entry = reader().tables[far::TAB_ORDERS + slot];
    if (entry == far::ORDER_END) break;
    if (pattern_size(entry) == 0) {
      report_note("order entries naming a pattern the file does not store skipped");
      continue;
    }
    // Skipped entries leave no gap: orders 0, 5, 2 with pattern 5 not stored become 0, 2.
    m.order_list[count++] = entry;
  }
  if (count == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = count;
  m.pattern_count = reader().file_patterns;
  return 1;
}

// ---- Cells into rows ----

void put_tempo(uint8_t coarse) {
  const Timing t = timing_of(coarse);
  track_put_effect(EFFECT_SET_SPEED, t.speed);
  track_put_effect(EFFECT_SET_TEMPO, t.tempo);
}

// Maps a FAR command and its value x, both 0..15, onto the current row. With x = 0 the pitch and
// volume slides and the retrigger write nothing; the retrigger would otherwise divide by zero.
void put_effect(uint8_t command, uint8_t x) {
  switch (command) {
    case FAR_GLOBAL:
      if (x == 0 || x == GLOBAL_FULFILL_LOOP) return;  // the key off is the cell's note
      report_note("effect 0%X (%s) dropped", x, x <= 2 ? "ramp delay" : x <= 5 ? "tempo mode" : "not a FAR command");
      return;
    case FAR_PITCH_UP:
    case FAR_PITCH_DOWN:
      if (x) track_put_effect(EFFECT_EXTENDED, extended_param(command == FAR_PITCH_UP ? EXT_FINE_PORTA_UP : EXT_FINE_PORTA_DOWN, x));
      return;
    // More rows mean a slower slide: x = 3 gives 60 / 3 = 20 and x = 15 gives 4.
    case FAR_NOTE_PORTA:
      // x rows to reach the note: the speed depends on the distance, which the model does not know.
      track_put_effect(EFFECT_TONE_PORTA, x ? static_cast<uint8_t>(60 / x) : 0);
      return;
    // The parameter is the gap between hits in ticks: at 4 ticks a row, x = 2 gives 2. From x = 4
    // up it stays at 1, as the division would soon reach 0.
    case FAR_RETRIGGER:
      // x times a row.
      if (x) track_put_effect(EFFECT_RETRIGGER, static_cast<uint8_t>(x >= reader().ticks_per_row ? 1 : reader().ticks_per_row / x));
      return;
    // Depth is the low nibble and speed the high one, and each command leaves the other at 0: x =
    // 4 becomes 04h as depth and 40h as speed.
    case FAR_VIBRATO_DEPTH:
    case FAR_SUSTAINED_VIBRATO: track_put_effect(EFFECT_VIBRATO, x); return;
    case FAR_VIBRATO_SPEED: track_put_effect(EFFECT_VIBRATO, static_cast<uint8_t>(x << 4)); return;
    case FAR_VOLUME_UP:
    case FAR_VOLUME_DOWN:
      if (x) track_put_effect(EFFECT_EXTENDED, extended_param(command == FAR_VOLUME_UP ? EXT_FINE_VOLUME_UP : EXT_FINE_VOLUME_DOWN, x));
      return;
    case FAR_VOLUME_TARGET: track_put_effect(EFFECT_SET_VOLUME, static_cast<uint8_t>(4 * x + 4)); return;
    case FAR_BALANCE: track_put_effect(EFFECT_EXTENDED, extended_param(EXT_COARSE_PANNING, x)); return;
    case FAR_NOTE_OFFSET: {
      // Larger x means a shorter delay: 0, 1, 2 and 6 give 7, 4, 3 and 1 ticks. The result is held
      // to the row's last tick, so at 4 ticks a row both 0 and 1 become 3.
      const uint8_t delay = static_cast<uint8_t>(6 / (1 + x) + 1);
      const uint8_t last_tick = static_cast<uint8_t>(reader().ticks_per_row - 1);
      track_put_effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, delay > last_tick ? last_tick : delay));
      return;
    }
    case FAR_FINE_TEMPO_DOWN:
    case FAR_FINE_TEMPO_UP: report_note("effect %Xx (fine tempo) dropped", command); return;
    case FAR_TEMPO:
      put_tempo(x);
      // Kept for the channel's later rows, where retrigger and note delay depend on it;
      // build_pattern sets it back for the next channel.
      reader().ticks_per_row = timing_of(x).speed;
      return;
    default: return;
  }
}

// Note before instrument, so that the instrument opcode recomputes the new note's period.
void put_cell(const uint8_t* cell) {
  const uint8_t n = cell[0];
  const uint8_t command = cell[3] >> 4;
  const uint8_t x = cell[3] & 15;
  const Module& m = loader_state().loader_module;
  // The key off needs an empty note field; beside a note, the note is played and put_effect
  // ignores the 03.
  if (n == 0 && command == FAR_GLOBAL && x == GLOBAL_FULFILL_LOOP) {
    track_put_note(KEY_OFF);
  } else if (n > MAX_NOTE) {
    report_note("note %u past FAR's highest (72) dropped", n);
  } else if (n) {
    track_put_note(static_cast<uint8_t>(n + NOTE_OFFSET));
    // The instrument byte is read only beside a note and counts from 0, hence the + 1 in the
    // report. instrument_count runs to the last stored sample, so a number in a gap before it
    // still passes.
    if (cell[1] >= m.instrument_count) {
      report_note("sample number %u, not in the file, dropped", cell[1] + 1u);
    } else {
      track_put_instrument(cell[1]);
    }
  }
  if (cell[2]) {
    // 0 means no volume, so levels start at 1: 1 gives 0, 8 gives 7 x 64 / 15 = 29, 16 gives 64.
    // Larger bytes count as 16.
    const uint8_t v = cell[2] > VOLUME_STEPS + 1 ? VOLUME_STEPS + 1 : cell[2];
    track_put_effect(EFFECT_SET_VOLUME, static_cast<uint8_t>((v - 1) * MAX_VOLUME / VOLUME_STEPS));
  }
  put_effect(command, x);
}

// Ends the track being built and enters its pool index in the pattern table, laid out pattern by
// pattern: with 16 channels, pattern 3 channel 5 is entry 53.
uint16_t keep_track(uint16_t pattern, uint8_t channel) {
  Module& m = loader_state().loader_module;
  uint16_t index = 0;
  if (!track_pool_keep(reader().tracks, track_finish(), &index)) return 0;
  m.pattern_tracks[pattern * m.channel_count + channel] = index;
  return 1;
}

uint16_t build_empty_pattern(uint16_t pattern) {
  for (uint8_t c = 0; c < far::CHANNELS; ++c) {
    track_reset();
    for (uint16_t row = 0; row < DEFAULT_PATTERN_ROWS; ++row) {
      if (!track_end_row()) return 0;
    }
    if (!keep_track(pattern, c)) return 0;
  }
  return 1;
}

// A stored pattern: its rows, ended after row b + 1 when its break row b says so.
uint16_t build_pattern(uint16_t pattern, uint32_t offset) {
  Module& m = loader_state().loader_module;
  const uint16_t size = pattern_size(pattern);
  const uint32_t kept = size < sizeof reader().pattern ? size : sizeof reader().pattern;
  if (!file().read_at(offset, reader().pattern, kept)) {
    return loader_refuse(ERROR_LOADING_PATTERN, "pattern %u could not be read at offset %u", pattern, offset);
  }
  // 4098 bytes give 4096 / 64 = 64 rows. A size below the two-byte head must not reach the
  // subtraction, which would wrap.
  uint32_t rows = size >= far::PATTERN_HEAD ? (size - far::PATTERN_HEAD) / far::ROW_SIZE : 0;
  if (rows == 0) {
    report_note("pattern %u holds no whole row: played empty", pattern);
    return build_empty_pattern(pattern);
  }
  if (rows > MAX_ROWS) {
    report_note("pattern %u of %u rows cut to 256", pattern, rows);
    rows = MAX_ROWS;
  }
  const uint8_t break_row = reader().pattern[0];
  // Break row 0 means no break. Of 64 rows, break row 30 leaves 32 played, while 62 and up leave
  // all 64.
  const uint32_t played = break_row > 0 && break_row + 2u < rows ? break_row + 2u : rows;
  m.pattern_rows[pattern] = static_cast<uint16_t>(played);
  for (uint8_t c = 0; c < far::CHANNELS; ++c) {
    // Retrigger and note delay count in ticks a row: the song's first tempo's, until an Fx of
    // the channel's own rows changes it (an approximation: the tempo of the rows played before
    // is not known while the pattern is built).
    reader().ticks_per_row = timing_of(reader().header[far::HDR_TEMPO]).speed;
    track_reset();
    for (uint32_t row = 0; row < played; ++row) {
      // Cells are stored row by row but used channel by channel: row 3 of channel 2 is at 2 + 3 x
      // 64 + 2 x 4 = 202.
      put_cell(reader().pattern + far::PATTERN_HEAD + row * far::ROW_SIZE + c * far::CELL_SIZE);
      if (!track_end_row()) return 0;
    }
    if (!keep_track(pattern, c)) return 0;
  }
  return 1;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = far::CHANNELS;
  // Allows for a separate track in each channel of each pattern; the count is lowered below to
  // what the pool used.
  m.track_count = static_cast<uint16_t>(m.pattern_count * m.channel_count);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  if (!track_pool_open_shared(reader().tracks, m.track_count)) return 0;
  uint32_t offset = reader().patterns_offset;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    // Slots without data still get an empty pattern, so the order list's numbers keep their
    // meaning. The offset moves by the full stored size, even when build_pattern read less.
    const bool stored = p < reader().file_patterns && pattern_size(p) != 0;
    if (!(stored ? build_pattern(p, offset) : build_empty_pattern(p))) return 0;
    if (stored) offset += pattern_size(p);
  }
  m.track_count = reader().tracks.used;
  return 1;
}

// ---- Samples ----

// The map's stored samples, each a record and its data; a record the file's end cuts is left out.
uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  uint8_t map[far::SAMPLE_MAP_SIZE] = {};
  if (file().read_some_at(reader().samples_offset, map, sizeof map) < sizeof map) {
    report_note("sample map cut off by the end of the file: samples left out");
  }
  // 64 bits wide, because up to 64 lengths of 32 bits are added and the sum must not wrap.
  uint64_t offset = uint64_t{reader().samples_offset} + sizeof map;
  for (uint8_t i = 0; i < far::SAMPLE_SLOTS; ++i) {
    // i = 10 tests bit 2 of byte 1. alloc_instruments sized the instruments to the last set bit,
    // so instruments[i] exists.
    if (!(map[i / 8] >> (i % 8) & 1)) continue;
    const uint8_t number = static_cast<uint8_t>(i + 1);
    uint8_t r[far::SAMPLE_RECORD_SIZE] = {};
    if (!file().read_at(offset, r, sizeof r)) {
      report_note("sample %u record cut off by the end of the file: left out", number);
      return 1;
    }
    Sample* s = loader_one_sample_instrument(m.instruments[i], r + far::SMP_NAME, far::SMP_NAME_SIZE);
    if (!s) return 0;
    offset += sizeof r;
    const bool wide = r[far::SMP_TYPE] & far::TYPE_16BIT;
    const uint32_t bytes_per_sample = wide ? 2 : 1;
    const uint32_t stored_bytes = le32(r + far::SMP_LENGTH);
    s->base_rate = FAR_RATE;
    s->volume = static_cast<uint8_t>(4 * r[far::SMP_VOLUME] > MAX_VOLUME ? MAX_VOLUME : 4 * r[far::SMP_VOLUME]);
    s->flags = SAMPLE_SIGNED | (wide ? SAMPLE_16BIT : 0);
    const bool has_data = loader_place_sample(*s, file(), offset, stored_bytes / bytes_per_sample, bytes_per_sample, number);
    // Must come before the continue below, or the next record would be read from inside this
    // sample's data.
    offset += stored_bytes;
    if (!has_data || !(r[far::SMP_LOOP_MODE] & far::LOOP_ON)) continue;
    const uint32_t start = le32(r + far::SMP_LOOP_START);
    const uint32_t end = le32(r + far::SMP_LOOP_END);
    // The file counts loop points in bytes: a 16-bit loop of 1000..3000 becomes 500..1500. An
    // empty or reversed loop is left unset.
    if (end > start) loader_set_loop(*s, start / bytes_per_sample, end / bytes_per_sample, number);
  }
  return 1;
}

// Instruments up to the last the map stores; read before the patterns, which check against them.
uint16_t alloc_instruments() {
  Module& m = loader_state().loader_module;
  uint8_t map[far::SAMPLE_MAP_SIZE] = {};
  file().read_some_at(reader().samples_offset, map, sizeof map);
  uint16_t count = 0;
  for (uint8_t i = 0; i < far::SAMPLE_SLOTS; ++i) {
    if (map[i / 8] >> (i % 8) & 1) count = static_cast<uint16_t>(i + 1);
  }
  m.instrument_count = count;
  return loader_alloc_instruments();
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) {
    // Centres each of the 16 steps in its slice of 0..255: 0 gives 8, 7 gives 120, 15 gives 248.
    m.channel_pan[c] = c < far::CHANNELS ? static_cast<uint8_t>((h[far::HDR_PANS + c] & 15) * PAN_STEP + PAN_OFFSET)
                                         : SAMPLE_DEFAULT_PANNING;
  }
  // A channel switched off in the editor stays silent.
  for (uint8_t c = 0; c < far::CHANNELS; ++c) m.channel_volume_below_full[c] = h[far::HDR_CHANNELS_ON + c] ? 0 : CHANNEL_OFF;
  const Timing t = timing_of(h[far::HDR_TEMPO]);
  m.initial_speed = t.speed;
  m.initial_tempo = t.tempo;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  // The Amiga model at 16,726 Hz; muted channels are a wide-effects field.
  m.module_flags = MODULE_WIDE_EFFECTS;
}

}  // namespace

uint16_t far_prepare() { return loader_start_work<FarReader>() ? 1 : 0; }

// The version is not tested, so a file of another version is recognised here and refused by
// read_header with its number. Under 47 bytes the peek fails.
uint16_t far_identify() {
  uint8_t h[far::HDR_MARK + sizeof far::MARK];
  return loader_peek(0, h, sizeof h) && mem_compare(h + far::HDR_MAGIC, far::MAGIC, sizeof far::MAGIC) == 0 &&
         mem_compare(h + far::HDR_MARK, far::MARK, sizeof far::MARK) == 0;
}

uint16_t far_load() {
  reader().file = FileReader::of_loader_file();
  const bool loaded = read_header() && name_song() && read_orders() && alloc_instruments() && read_patterns() &&
                      read_samples();
  // Runs on success and failure, even when the pool was not yet opened, and far_release closes it
  // again, so closing has to be repeatable.
  track_pool_close(reader().tracks);
  if (!loaded) return 0;
  set_song_defaults();
  return 1;
}

void far_release() {
  if (loader_has_work()) track_pool_close(reader().tracks);
  loader_end_work();
}
