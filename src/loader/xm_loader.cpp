#include "loader/xm_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/track.h"
#include "loader/track_pool.h"
#include "loader/xm_cell.h"
#include "loader/xm_format.h"

const ModuleLoader xm_loader = {nullptr, "XM", "XM loader v1.0", xm_prepare, xm_identify, xm_load, xm_release};

namespace {

constexpr uint16_t MAX_FILE_PATTERNS = 256;
constexpr uint16_t MAX_FILE_INSTRUMENTS = 256;  // FT2 skips those past 128
constexpr uint16_t MAX_FILE_CHANNELS = 127;     // as many as OpenMPT plays
constexpr uint8_t KEPT_CHANNELS = NARROW_FORMAT_CHANNELS;  // FastTracker 2's 32, one card voice each
constexpr uint16_t NO_PATTERN = 0xFFFF;
// The file's patterns, an empty one for order entries past them, and a copy for the restart.
constexpr uint16_t MAX_PATTERNS = MAX_FILE_PATTERNS + 2;
constexpr uint32_t TRACK_CAPACITY = MEM_BLOCK_LIMIT / sizeof(Track);
constexpr uint32_t CELL_BUFFER_CELLS = static_cast<uint32_t>(xm::PATTERN_MAX_ROWS) * KEPT_CHANNELS;
static_assert(CELL_BUFFER_CELLS * sizeof(XmCell) <= MEM_BLOCK_LIMIT);
static_assert(static_cast<uint32_t>(MAX_PATTERNS) * KEPT_CHANNELS * sizeof(uint16_t) <= MEM_BLOCK_LIMIT);
static_assert(xm::MAX_INSTRUMENTS * sizeof(Instrument) <= MEM_BLOCK_LIMIT);
static_assert((xm::INS_MAX_SAMPLES + 1) * sizeof(Sample) <= MEM_BLOCK_LIMIT);

constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t MAX_SPEED = 31;
constexpr uint16_t MIN_BPM = 32;
constexpr uint16_t MAX_BPM = 255;
constexpr uint8_t ORDER_PADDING = 0xFF;
constexpr uint8_t CENTRE_PAN = 128;
constexpr uint8_t MAX_SAMPLE_VOLUME = 64;
constexpr uint8_t FINETUNE_STEP_MASK = 0xF8;  // FT2 uses the top 5 bits of the finetune
constexpr uint8_t ENV_FLAG_MASK = ENV_ON | ENV_SUSTAIN | ENV_LOOP;
constexpr uint8_t ENV_VALUE_SCALE = 4;
constexpr uint16_t ENV_MAX_POSITION = 32767;  // the envelope walker's positions are signed 16-bit

// Filled by scan_patterns and used by decode_pattern, so patterns can be decoded in song order
// rather than file order. After the scan, rows is 1..256 and the packed data lies wholly inside
// the file.
struct PatternPlace {
  uint32_t data;  // file offset of the packed data
  uint16_t packed_size;
  uint16_t rows;
};

struct XmReader : LoaderWork {
  FileReader file;
  uint16_t version = 0;
  uint16_t file_channels = 0;
  uint16_t file_patterns = 0;
  uint16_t file_instruments = 0;
  uint16_t restart = 0;
  uint32_t body = 0;                     // 60 + header size: where patterns (or instruments) begin
  uint16_t empty_pattern = NO_PATTERN;   // added for order entries past the patterns
  uint16_t restart_copy = NO_PATTERN;    // the last position's pattern with the jump back
  uint16_t restart_source = NO_PATTERN;  // the pattern it copies
  PatternPlace patterns[MAX_FILE_PATTERNS] = {};
  // Work blocks, from prepare to release.
  XmCell* cells = nullptr;  // one decoded pattern: rows x KEPT_CHANNELS
  TrackPool tracks;         // equal tracks shared
};

// The work record of the load in progress (made by prepare, dropped by release).
XmReader& reader() { return loader_work<XmReader>(); }

FileReader& file() { return reader().file; }

uint32_t bytes_from(uint64_t offset) { return file().left_from(offset); }

// 1234567 as "1,234,567".
void grouped(uint32_t value, char* out, uint32_t size) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
  uint32_t o = 0;
  for (int i = 0; i < n && o + 1 < size; ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567, before the
    // digits at index 1 and 4. The size test leaves room for the comma, the digit after it and the
    // terminator.
    if (i > 0 && (n - i) % 3 == 0 && o + 2 < size) out[o++] = ',';
    out[o++] = digits[i];
  }
  out[o] = '\0';
}

// "FastTracker 2 (0x0104)" for FT2's own files, else the tracker the file names.
bool set_format_name(const uint8_t* head) {
  const uint8_t* tracker = head + xm::TRACKER_NAME;
  uint16_t length = xm::TRACKER_NAME_SIZE;
  while (length > 0 && (tracker[length - 1] <= ' ' || tracker[length - 1] == 0xFF)) --length;
  char name[xm::TRACKER_NAME_SIZE + 1] = {};
  for (uint16_t i = 0; i < length; ++i) name[i] = tracker[i] < ' ' ? ' ' : static_cast<char>(tracker[i]);
  static constexpr char FT2_MARK[] = "FastTracker";
  bool ft2 = length == 0;
  if (length >= sizeof FT2_MARK - 1) ft2 = mem_compare(name, FT2_MARK, sizeof FT2_MARK - 1) == 0;
  char text[64];
  if (ft2) {
    std::snprintf(text, sizeof text, "FastTracker 2 (0x%04X)", reader().version);
  } else {
    std::snprintf(text, sizeof text, "%s (XM 0x%04X)", name, reader().version);
  }
  uint32_t size = 0;
  while (text[size]) ++size;
  auto* copy = static_cast<char*>(loader_alloc(size + 1));
  if (!copy) return false;
  mem_copy(copy, text, static_cast<uint16_t>(size + 1));
  loader_state().loader_module.format_name = copy;
  return true;
}

// ---- Header and order list ----

// Order entries past the patterns point at one added empty pattern; a restart position becomes
// a copy of the last position's pattern that jumps back (added in build_patterns).
void set_orders(const uint8_t* block, uint16_t song_length) {
  Module& m = loader_state().loader_module;
  const uint8_t* orders = block + xm::HDR_ORDERS;
  // FT2 trims 0xFF padding off the end of the list (unless there is a pattern 255).
  const bool padding_is_no_pattern = ORDER_PADDING >= reader().file_patterns;
  while (song_length > 1 && padding_is_no_pattern && orders[song_length - 1] == ORDER_PADDING) --song_length;
  m.order_count = song_length;
  mem_copy(m.order_list, orders, song_length);
  uint16_t patterns = loader_mend_orders(m.order_list, song_length, reader().file_patterns);
  if (patterns > reader().file_patterns) reader().empty_pattern = reader().file_patterns;
  if (reader().restart > 0 && reader().restart < song_length) {
    reader().restart_source = m.order_list[song_length - 1];
    reader().restart_copy = patterns++;
    m.order_list[song_length - 1] = static_cast<uint8_t>(reader().restart_copy);
  } else {
    reader().restart = 0;
  }
  m.pattern_count = patterns;
}

uint16_t read_header() {
  Module& m = loader_state().loader_module;
  uint8_t head[xm::HEADER_SIZE];
  if (!file().need_at(0, head, sizeof head, ERROR_LOADING_HEADER, "header")) return 0;
  reader().version = le16(head + xm::VERSION);
  if (reader().version < xm::VERSION_OLDEST || reader().version > xm::VERSION_CURRENT) {
    return loader_refuse(ERROR_LOADING_HEADER, "version 0x%04X (this reader takes 0x%04X to 0x%04X)", reader().version,
                         xm::VERSION_OLDEST, xm::VERSION_CURRENT);
  }
  // The block counts its size from offset 60; a short one lacks its last fields (zero), and
  // whatever size it gives, the next part of the file begins where it says.
  uint8_t block[xm::HDR_BLOCK_SIZE] = {};
  if (!file().need_at(xm::HEADER_SIZE, block, 4, ERROR_LOADING_HEADER, "header size")) return 0;
  const uint32_t size = le32(block);
  if (size > bytes_from(xm::HEADER_SIZE)) {
    return file().refuse_past_end(xm::HEADER_SIZE, size, ERROR_LOADING_HEADER, "song header");
  }
  const uint32_t present = size < xm::HDR_BLOCK_SIZE ? size : xm::HDR_BLOCK_SIZE;
  if (!file().need_at(xm::HEADER_SIZE, block, present, ERROR_LOADING_HEADER, "song header")) return 0;
  reader().body = xm::HEADER_SIZE + size;

  reader().file_channels = le16(block + xm::HDR_CHANNELS);
  reader().file_patterns = le16(block + xm::HDR_PATTERNS);
  reader().file_instruments = le16(block + xm::HDR_INSTRUMENTS);
  if (reader().file_channels == 0 || reader().file_channels > MAX_FILE_CHANNELS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u channels (this reader takes 1 to %u)", reader().file_channels,
                         MAX_FILE_CHANNELS);
  }
  if (reader().file_patterns > MAX_FILE_PATTERNS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u patterns (at most %u)", reader().file_patterns, MAX_FILE_PATTERNS);
  }
  if (reader().file_instruments > MAX_FILE_INSTRUMENTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u instruments (at most %u)", reader().file_instruments,
                         MAX_FILE_INSTRUMENTS);
  }
  m.channel_count = static_cast<uint8_t>(reader().file_channels < KEPT_CHANNELS ? reader().file_channels : KEPT_CHANNELS);
  if (reader().file_channels > KEPT_CHANNELS) report_note("channels past 32 dropped");
  m.instrument_count = reader().file_instruments;
  if (m.instrument_count > xm::MAX_INSTRUMENTS) {
    report_note("instruments past 128 skipped");
    m.instrument_count = xm::MAX_INSTRUMENTS;
  }

  uint16_t song_length = le16(block + xm::HDR_SONG_LENGTH);
  if (song_length == 0) song_length = 1;
  if (song_length > MAX_ORDERS) {
    report_note("song length past 256 positions cut to 256");
    song_length = MAX_ORDERS;
  }
  reader().restart = le16(block + xm::HDR_RESTART);
  m.module_flags = MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS | MODULE_TREMOR_PHASES |
                   MODULE_TREMOLO_RAMP_BY_VIBRATO;
  m.tracker_flags = TRACKER_DELAY_REPEATS_LATER_TICKS | TRACKER_OFFSET_PAST_END_STOPS |
                    TRACKER_INSTRUMENT_RESTARTS_ENVELOPES | TRACKER_RETRIGGER_COUNTS_UP | TRACKER_DELAYED_KEY_OFF |
                    TRACKER_ARPEGGIO_FROM_PITCH | TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE |
                    TRACKER_FADE_NEEDS_VOLUME_ENVELOPE | TRACKER_PORTA_TARGET_BY_PORTA | TRACKER_TEMPO_TIMES_ITS_TICK |
                    TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE | TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1 |
                    TRACKER_GLOBAL_VOLUME_BY_CHANNEL;
  if (le16(block + xm::HDR_FLAGS) & xm::FLAG_LINEAR) m.module_flags |= MODULE_LINEAR_PERIODS;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;  // FT2 starts every song at full
  const uint16_t speed = le16(block + xm::HDR_SPEED);
  m.initial_speed = speed == 0 ? DEFAULT_SPEED : static_cast<uint8_t>(speed > MAX_SPEED ? MAX_SPEED : speed);
  const uint16_t bpm = le16(block + xm::HDR_BPM);
  m.initial_tempo = static_cast<uint8_t>(bpm < MIN_BPM ? MIN_BPM : bpm > MAX_BPM ? MAX_BPM : bpm);
  // FT2 starts every channel in the middle; XM has no channel panning.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = CENTRE_PAN;
  set_orders(block, song_length);

  return loader_copy_text(&m.title, head + xm::SONG_NAME, xm::SONG_NAME_SIZE) && set_format_name(head);
}

// ---- Patterns ----

// Finds every pattern's packed data, from *position on; *position ends after the last one.
uint16_t scan_patterns(uint32_t* position) {
  const bool byte_rows = reader().version == xm::VERSION_BYTE_ROWS;
  const uint32_t header_size = byte_rows ? xm::PAT_OLD_HEADER_SIZE : xm::PAT_HEADER_SIZE;
  for (uint16_t p = 0; p < reader().file_patterns; ++p) {
    char what[32];
    std::snprintf(what, sizeof what, "pattern %u header", p);
    uint8_t h[xm::PAT_HEADER_SIZE] = {};
    if (!file().need_at(*position, h, 4, ERROR_LOADING_PATTERN, what)) return 0;
    const uint32_t length = le32(h + xm::PAT_LENGTH);
    if (length > bytes_from(*position)) return file().refuse_past_end(*position, length, ERROR_LOADING_PATTERN, what);
    // Fields past the header's own length are absent (zero).
    if (!file().need_at(*position, h, length < header_size ? length : header_size, ERROR_LOADING_PATTERN, what)) return 0;
    PatternPlace& place = reader().patterns[p];
    if (byte_rows) {
      place.rows = static_cast<uint16_t>(h[xm::PAT_ROWS] + 1);
      place.packed_size = le16(h + xm::PAT_OLD_PACKED_SIZE);
    } else {
      place.rows = le16(h + xm::PAT_ROWS);
      place.packed_size = le16(h + xm::PAT_PACKED_SIZE);
      if (place.rows == 0) place.rows = DEFAULT_PATTERN_ROWS;
    }
    if (place.rows > xm::PATTERN_MAX_ROWS) {
      return loader_refuse(ERROR_LOADING_PATTERN, "pattern %u has %u rows (at most %u)", p, place.rows,
                           xm::PATTERN_MAX_ROWS);
    }
    place.data = *position + length;
    if (place.packed_size > bytes_from(place.data)) {
      std::snprintf(what, sizeof what, "pattern %u data", p);
      return file().refuse_past_end(place.data, place.packed_size, ERROR_LOADING_PATTERN, what);
    }
    *position = place.data + place.packed_size;
  }
  return 1;
}

// The pattern's cells into reader().cells (channels past 32 are read and left out).
void decode_pattern(uint16_t p) {
  const PatternPlace& place = reader().patterns[p];
  for (uint32_t i = 0; i < static_cast<uint32_t>(place.rows) * KEPT_CHANNELS; ++i) reader().cells[i] = XmCell{};
  if (place.packed_size == 0) return;
  ByteStream in(file(), place.data, place.packed_size);
  for (uint16_t row = 0; row < place.rows; ++row) {
    for (uint16_t c = 0; c < reader().file_channels; ++c) {
      if (in.empty()) {
        report_note("pattern data ending before the pattern does: the rest left empty");
        return;
      }
      XmCell cell{};
      const uint8_t first = in.next_or_zero();
      if (first & xm::PACK_MASK) {
        if (first & xm::PACK_NOTE) cell.note = in.next_or_zero();
        if (first & xm::PACK_INSTRUMENT) cell.instrument = in.next_or_zero();
        if (first & xm::PACK_VOLUME) cell.volume = in.next_or_zero();
        if (first & xm::PACK_EFFECT) cell.effect = in.next_or_zero();
        if (first & xm::PACK_PARAM) cell.param = in.next_or_zero();
      } else {
        cell.note = first;
        cell.instrument = in.next_or_zero();
        cell.volume = in.next_or_zero();
        cell.effect = in.next_or_zero();
        cell.param = in.next_or_zero();
      }
      if (c < KEPT_CHANNELS) reader().cells[static_cast<uint32_t>(row) * KEPT_CHANNELS + c] = cell;
    }
  }
}

// One channel of the decoded pattern as a track; jump goes on its last row.
uint16_t build_track(uint8_t channel, uint16_t rows, const uint8_t* row_speed, int16_t jump, XmChannel& state,
                     uint16_t* index) {
  track_reset();
  for (uint16_t row = 0; row < rows; ++row) {
    const XmCell& cell = reader().cells[static_cast<uint32_t>(row) * KEPT_CHANNELS + channel];
    xm_put_cell(cell, row_speed[row], row + 1 == rows ? jump : XM_NO_JUMP, state);
    if (!track_end_row()) return 0;
  }
  return track_pool_keep(reader().tracks, track_finish(), index);
}

// Whether a row of the decoded pattern jumps elsewhere itself.
bool row_jumps(uint16_t row) {
  for (uint8_t c = 0; c < loader_state().loader_module.channel_count; ++c) {
    if (reader().cells[static_cast<uint32_t>(row) * KEPT_CHANNELS + c].effect == xm::FX_JUMP) return true;
  }
  return false;
}

// Builds pattern p's tracks with the channels' state as song order reaches it; *speed follows
// the pattern's speed changes (Kxx needs it). The restart copy is built with it.
uint16_t build_pattern(uint16_t p, XmChannel* channels, uint8_t* speed) {
  Module& m = loader_state().loader_module;
  const bool from_file = p < reader().file_patterns;
  const uint16_t rows = from_file ? reader().patterns[p].rows : DEFAULT_PATTERN_ROWS;
  if (from_file) {
    decode_pattern(p);
  } else {
    for (uint32_t i = 0; i < static_cast<uint32_t>(rows) * KEPT_CHANNELS; ++i) reader().cells[i] = XmCell{};
  }
  m.pattern_rows[p] = rows;
  uint8_t row_speed[xm::PATTERN_MAX_ROWS];
  // Followed in a local: for the compiler a write through the byte pointer could change any byte,
  // the channel count and the cells this loop reads among them.
  uint8_t current_speed = *speed;
  for (uint16_t row = 0; row < rows; ++row) {
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const XmCell& cell = reader().cells[static_cast<uint32_t>(row) * KEPT_CHANNELS + c];
      if (cell.effect == xm::FX_SPEED && cell.param > 0 && cell.param <= MAX_SPEED) current_speed = cell.param;
    }
    row_speed[row] = current_speed;
  }
  *speed = current_speed;
  const bool restart_here = p == reader().restart_source;
  const uint32_t base = static_cast<uint32_t>(p) * m.channel_count;
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    const XmChannel before = channels[c];
    if (!build_track(c, rows, row_speed, XM_NO_JUMP, channels[c], &m.pattern_tracks[base + c])) return 0;
    if (!restart_here) continue;
    const uint32_t copy = static_cast<uint32_t>(reader().restart_copy) * m.channel_count;
    m.pattern_tracks[copy + c] = m.pattern_tracks[base + c];
    if (c == 0 && !row_jumps(static_cast<uint16_t>(rows - 1))) {
      XmChannel again = before;
      if (!build_track(0, rows, row_speed, static_cast<int16_t>(reader().restart), again, &m.pattern_tracks[copy])) {
        return 0;
      }
    }
  }
  if (restart_here) m.pattern_rows[reader().restart_copy] = rows;
  return 1;
}

// Every pattern, first in song order so that effect memory resolves as FT2 plays it, then the
// ones the order list never reaches, each from a fresh state.
uint16_t build_patterns() {
  Module& m = loader_state().loader_module;
  m.track_count = static_cast<uint16_t>(
      m.pattern_count * m.channel_count < TRACK_CAPACITY ? m.pattern_count * m.channel_count : TRACK_CAPACITY);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  bool built[MAX_PATTERNS] = {};
  XmChannel channels[KEPT_CHANNELS];
  for (XmChannel& c : channels) c = XM_CHANNEL_START;
  uint8_t speed = m.initial_speed;
  for (uint16_t i = 0; i < m.order_count; ++i) {
    uint16_t p = m.order_list[i];
    if (p == reader().restart_copy) p = reader().restart_source;
    if (built[p]) continue;
    if (!build_pattern(p, channels, &speed)) return 0;
    built[p] = true;
  }
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    if (built[p] || p == reader().restart_copy) continue;
    for (XmChannel& c : channels) c = XM_CHANNEL_START;
    speed = m.initial_speed;
    if (!build_pattern(p, channels, &speed)) return 0;
  }
  m.track_count = reader().tracks.used;
  return 1;
}

// ---- Instruments and samples ----

void convert_envelope(const uint8_t* h, uint32_t points, uint32_t count, uint32_t sustain, uint32_t flags,
                      uint16_t max_value, Envelope& e) {
  e.flags = h[flags] & ENV_FLAG_MASK;
  e.point_count = h[count] < ENVELOPE_POINTS ? h[count] : ENVELOPE_POINTS;
  const uint8_t last_slot = ENVELOPE_POINTS - 1;
  e.sustain_point = h[sustain] < last_slot ? h[sustain] : last_slot;
  e.loop_start_point = h[sustain + 1] < last_slot ? h[sustain + 1] : last_slot;
  e.loop_end_point = h[sustain + 2] < last_slot ? h[sustain + 2] : last_slot;
  bool clamped = false;
  for (uint8_t i = 0; i < ENVELOPE_POINTS; ++i) {
    const uint8_t* p = h + points + i * xm::ENV_POINT_SIZE;
    uint16_t value = le16(p + 2);
    if (value > max_value) {
      value = max_value;
      clamped = i < e.point_count;
    }
    e.points[i].position = le16(p);
    e.points[i].value = static_cast<int16_t>(value * ENV_VALUE_SCALE);
  }
  if (!(e.flags & ENV_ON)) return;
  if (clamped) report_note("envelope values past their range clamped");
  if (e.point_count == 0 || e.points[0].position > ENV_MAX_POSITION) {
    report_note(e.point_count == 0 ? "envelopes without points switched off"
                                   : "envelopes with ticks out of order switched off");
    e.flags &= static_cast<uint8_t>(~ENV_ON);
    return;
  }
  if (e.point_count == 1) {
    // FT2 holds a lone point's level, so key-off fades (or holds) rather than cuts: a flat
    // second point one tick later plays the same.
    report_note("one-point envelopes made flat two-point ones");
    e.point_count = 2;
    e.points[1] = {static_cast<uint16_t>(e.points[0].position + 1), e.points[0].value};
  }
  for (uint8_t i = 1; i < e.point_count; ++i) {
    const uint16_t previous = e.points[i - 1].position;
    uint32_t position = e.points[i].position;
    if (position <= previous) {
      // A tick that went back lost or garbled its high byte: take the previous one's instead,
      // and one more if still not past it. Both peers repair so, whatever the high byte was.
      position = (position & 0xFFu) | (previous & 0xFF00u);
      if (position <= previous) position += 256;
      report_note("envelope ticks that went back mended");
    }
    if (position <= previous || position > ENV_MAX_POSITION) {
      report_note("envelopes with ticks out of order switched off");
      e.flags &= static_cast<uint8_t>(~ENV_ON);
      return;
    }
    e.points[i].position = static_cast<uint16_t>(position);
  }
  if (e.sustain_point >= e.point_count) {
    if (e.flags & ENV_SUSTAIN) report_note("envelope sustain points past the last point dropped");
    e.flags &= static_cast<uint8_t>(~ENV_SUSTAIN);
    e.sustain_point = 0;
  }
  if (e.loop_end_point >= e.point_count || e.loop_start_point > e.loop_end_point) {
    if (e.flags & ENV_LOOP) report_note("envelope loops outside the points dropped");
    e.flags &= static_cast<uint8_t>(~ENV_LOOP);
    e.loop_start_point = 0;
    e.loop_end_point = 0;
  }
}

// The sample header h into s, its data at data_offset; the bytes the data takes in the file.
uint32_t convert_sample(const uint8_t* h, uint16_t instrument_number, uint8_t sample_number, uint64_t data_offset,
                        Sample& s) {
  const uint32_t stored_length = le32(h + xm::SMP_LENGTH);
  const uint8_t type = h[xm::SMP_TYPE];
  const bool wide = type & xm::SMP_16BIT;
  const bool stereo = type & xm::SMP_STEREO;
  const bool adpcm = h[xm::SMP_RESERVED] == xm::SMP_ADPCM_MARK && !wide && !stereo;
  const uint32_t bytes_per_sample = wide ? 2 : 1;
  // The header counts bytes of every channel; the player takes the left one.
  const uint32_t frame = bytes_per_sample * (stereo ? 2 : 1);
  const uint32_t stored_bytes = adpcm ? xm::adpcm_bytes(stored_length) : stored_length;

  uint32_t length = stored_length / frame;
  const uint32_t needed = adpcm ? stored_bytes : length * bytes_per_sample;
  const uint32_t available = bytes_from(data_offset);
  if (needed > available) {
    if (adpcm) {
      length = available > xm::ADPCM_TABLE_SIZE ? 2 * (available - xm::ADPCM_TABLE_SIZE) : 0;
      if (length > stored_length) length = stored_length;
    } else {
      length = available / bytes_per_sample;
    }
    char kept[16];
    char all[16];
    grouped(available, kept, sizeof kept);
    grouped(needed, all, sizeof all);
    report_note("instrument %u sample %u cut short by the end of the file: %s bytes of %s kept", instrument_number,
                sample_number, kept, all);
  }
  if (stereo) report_note("stereo samples: the left channel kept");

  s.length = length;
  s.seek_position = static_cast<uint32_t>(data_offset < file().length() ? data_offset : file().length());
  s.volume = h[xm::SMP_VOLUME] < MAX_SAMPLE_VOLUME ? h[xm::SMP_VOLUME] : MAX_SAMPLE_VOLUME;
  s.base_rate = static_cast<uint16_t>((static_cast<int8_t>(h[xm::SMP_FINETUNE]) + 128) & FINETUNE_STEP_MASK);
  s.transpose = h[xm::SMP_RELATIVE_NOTE];
  s.panning = h[xm::SMP_PANNING];
  // FT2 always takes the sample's panning.
  s.flags = SAMPLE_SIGNED | SAMPLE_OWN_PANNING;
  if (adpcm) {
    s.flags |= SAMPLE_ADPCM4;
  } else {
    s.flags |= SAMPLE_DELTA;
    if (wide) s.flags |= SAMPLE_16BIT;
  }

  const uint8_t loop = type & xm::SMP_LOOP_MASK;
  const uint32_t loop_start = le32(h + xm::SMP_LOOP_START) / frame;
  const uint32_t loop_length = le32(h + xm::SMP_LOOP_LENGTH) / frame;
  if (loop != 0 && loop_length > 0) {
    uint64_t loop_end = static_cast<uint64_t>(loop_start) + loop_length;
    if (loop_end > length) {
      report_note("sample loops past the sample's end shortened");
      loop_end = length;
    }
    if (loop_start < loop_end) {
      s.flags |= SAMPLE_LOOP;
      if (loop != xm::SMP_LOOP_FORWARD) s.flags |= SAMPLE_PINGPONG;
      s.loop_start = loop_start;
      s.loop_end = static_cast<uint32_t>(loop_end);
    } else {
      report_note("sample loops outside the sample dropped");
    }
  }
  return stored_bytes;
}

// An instrument that sounds nothing: one sample without data, so the key map stays valid.
uint16_t make_empty(Instrument& ins) {
  // loader_alloc_samples is given nothing but the instrument, so the count has to be set before
  // the call.
  ins.sample_count = 1;
  return loader_alloc_samples(&ins);
}

uint16_t too_many_samples(uint16_t number, uint16_t samples) {
  return loader_refuse(ERROR_LOADING_SAMPLEINFO, "instrument %u has %u samples (at most %u)", number, samples,
                       xm::INS_MAX_SAMPLES);
}

uint32_t instrument_header_size(const uint8_t* h) {
  const uint32_t size = le32(h + xm::INS_SIZE);
  return size == 0 ? xm::INS_HEADER_SIZE : size;
}

// Reads the header of one instrument at *position and its sample headers; each sample's data
// lies at *data, which advances past it. *position ends after the sample headers.
uint16_t read_instrument(Instrument& ins, uint16_t number, uint32_t* position, uint64_t* data, bool data_follows) {
  char what[40];
  std::snprintf(what, sizeof what, "instrument %u header", number);
  uint8_t h[xm::INS_HEADER_SIZE] = {};
  if (!file().need_at(*position, h, 4, ERROR_LOADING_SAMPLEINFO, what)) return 0;
  const uint32_t size = instrument_header_size(h);
  if (size > bytes_from(*position)) return file().refuse_past_end(*position, size, ERROR_LOADING_SAMPLEINFO, what);
  if (!file().need_at(*position, h, size < sizeof h ? size : sizeof h, ERROR_LOADING_SAMPLEINFO, what)) return 0;
  const uint16_t samples = size > xm::INS_SAMPLE_COUNT + 1 ? le16(h + xm::INS_SAMPLE_COUNT) : 0;
  if (samples > xm::INS_MAX_SAMPLES) return too_many_samples(number, samples);
  *position += size;
  if (!loader_copy_text(&ins.name, h + xm::INS_NAME, xm::INS_NAME_SIZE)) return 0;
  if (samples == 0) return make_empty(ins);

  uint8_t headers[xm::INS_MAX_SAMPLES * xm::SMP_HEADER_SIZE];
  const uint32_t headers_size = samples * xm::SMP_HEADER_SIZE;
  std::snprintf(what, sizeof what, "instrument %u sample headers", number);
  if (!file().need_at(*position, headers, headers_size, ERROR_LOADING_SAMPLEINFO, what)) return 0;
  *position += headers_size;
  if (data_follows) *data = *position;

  ins.sample_count = static_cast<uint8_t>(samples);
  if (!loader_alloc_samples(&ins)) return 0;
  bool clamped = false;
  for (uint8_t n = 0; n < INSTRUMENT_NOTES; ++n) {
    const uint8_t s = h[xm::INS_KEYMAP + n];
    clamped = clamped || s >= samples;
    ins.note_sample[n] = static_cast<uint8_t>(s < samples ? s : samples - 1);
  }
  if (clamped) report_note("key map entries past the instrument's samples clamped");
  convert_envelope(h, xm::INS_VOLUME_POINTS, xm::INS_VOLUME_COUNT, xm::INS_VOLUME_SUSTAIN, xm::INS_VOLUME_FLAGS,
                   xm::ENV_VOLUME_MAX, ins.volume_env);
  convert_envelope(h, xm::INS_PANNING_POINTS, xm::INS_PANNING_COUNT, xm::INS_PANNING_SUSTAIN,
                   xm::INS_PANNING_FLAGS, xm::ENV_PANNING_MAX, ins.panning_env);
  if (ins.panning_env.flags & ENV_SUSTAIN) ins.panning_env.flags |= ENV_SUSTAIN_OUTLASTS_RELEASE;
  ins.fadeout = le16(h + xm::INS_FADEOUT);
  ins.auto_vibrato = AutoVibrato{static_cast<uint8_t>(h[xm::INS_VIBRATO_TYPE] & 3), h[xm::INS_VIBRATO_SWEEP],
                                 h[xm::INS_VIBRATO_DEPTH], h[xm::INS_VIBRATO_RATE]};

  for (uint8_t j = 0; j < samples; ++j) {
    const uint8_t* sh = headers + j * xm::SMP_HEADER_SIZE;
    Sample& s = ins.samples[j];
    *data += convert_sample(sh, number, static_cast<uint8_t>(j + 1), *data, s);
    if (!loader_copy_text(&s.name, sh + xm::SMP_NAME, xm::SMP_NAME_SIZE)) return 0;
  }
  if (data_follows) *position = static_cast<uint32_t>(*data < file().length() ? *data : file().length());
  return 1;
}

// Version 0x0104: each instrument's data follows its headers. From *position on.
uint16_t read_instruments_with_data(uint32_t position) {
  Module& m = loader_state().loader_module;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    if (position >= file().length()) {
      // Cut off before the instrument began: it and the rest sound nothing.
      report_note("instruments missing at the end of the file left empty");
      if (!make_empty(m.instruments[i])) return 0;
      continue;
    }
    uint64_t data = 0;
    if (!read_instrument(m.instruments[i], static_cast<uint16_t>(i + 1), &position, &data, true)) return 0;
  }
  return 1;
}

// Versions 0x0102/0x0103: where the patterns begin, after every instrument's headers.
uint16_t skip_instrument_headers(uint32_t* position) {
  for (uint16_t i = 0; i < reader().file_instruments; ++i) {
    const uint16_t number = static_cast<uint16_t>(i + 1);
    char what[40];
    std::snprintf(what, sizeof what, "instrument %u header", number);
    uint8_t h[xm::INS_SAMPLE_HEADER_SIZE] = {};
    if (!file().need_at(*position, h, 4, ERROR_LOADING_SAMPLEINFO, what)) return 0;
    const uint32_t size = instrument_header_size(h);
    if (size > bytes_from(*position)) return file().refuse_past_end(*position, size, ERROR_LOADING_SAMPLEINFO, what);
    if (size > xm::INS_SAMPLE_COUNT + 1 &&
        !file().need_at(*position, h, xm::INS_SAMPLE_HEADER_SIZE, ERROR_LOADING_SAMPLEINFO, what)) {
      return 0;
    }
    const uint16_t samples = size > xm::INS_SAMPLE_COUNT + 1 ? le16(h + xm::INS_SAMPLE_COUNT) : 0;
    if (samples > xm::INS_MAX_SAMPLES) return too_many_samples(number, samples);
    const uint32_t headers_size = samples * xm::SMP_HEADER_SIZE;
    if (!file().holds(static_cast<uint64_t>(*position) + size, headers_size)) {
      std::snprintf(what, sizeof what, "instrument %u sample headers", number);
      return file().refuse_past_end(static_cast<uint64_t>(*position) + size, headers_size, ERROR_LOADING_SAMPLEINFO, what);
    }
    *position += size + headers_size;
  }
  return 1;
}

// Versions 0x0102/0x0103: headers from `position`, sample data one after the other from `data`.
uint16_t read_instruments_then_data(uint32_t position, uint64_t data) {
  Module& m = loader_state().loader_module;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    if (!read_instrument(m.instruments[i], static_cast<uint16_t>(i + 1), &position, &data, false)) return 0;
  }
  return 1;
}

}  // namespace

uint16_t xm_prepare() {
  if (!loader_start_work<XmReader>()) return 0;
  reader().cells = static_cast<XmCell*>(loader_alloc_zeroed(CELL_BUFFER_CELLS, sizeof(XmCell)));
  if (!reader().cells) return 0;
  return track_pool_open_shared(reader().tracks, TRACK_CAPACITY);
}

uint16_t xm_identify() {
  char id[xm::ID_SIZE];
  if (!loader_peek(0, id, sizeof id)) return 0;
  return mem_compare(id, xm::ID, sizeof id) == 0 ? 1 : 0;
}

uint16_t xm_load() {
  reader().file = FileReader::of_loader_file();
  if (!read_header()) return 0;
  if (!loader_alloc_instruments()) return 0;

  uint32_t position = reader().body;
  if (reader().version == xm::VERSION_CURRENT) {
    if (!scan_patterns(&position) || !read_instruments_with_data(position)) return 0;
  } else {
    uint32_t patterns = position;
    if (!skip_instrument_headers(&patterns)) return 0;
    uint32_t data = patterns;
    if (!scan_patterns(&data) || !read_instruments_then_data(position, data)) return 0;
  }
  return build_patterns();
}

void xm_release() {
  if (loader_has_work()) {
    mem_free(reader().cells);
    track_pool_close(reader().tracks);
  }
  loader_end_work();
}
