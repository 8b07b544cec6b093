/*
 * Reads a Scream Tracker 2 song into loader_module. stm_load checks the header, then takes the
 * texts, orders, patterns and sample records, and sets the song defaults last. The steps share one
 * StmReader work record, which stm_prepare makes and stm_release drops; reader() needs it in
 * between. The header's minor version decides the length of the order list, and with it where
 * patterns start, and how tempo bytes are coded. Patterns are decoded one at a time into a cell
 * grid and turned into one track per channel. For samples just the position and length of the data
 * are noted.
 */
#include "loader/stm_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/stm_format.h"
#include "loader/track.h"

const ModuleLoader stm_loader = {nullptr, "STM", "STM loader v1.0", stm_prepare, stm_identify, stm_load, stm_release};

namespace {

constexpr uint8_t DEFAULT_RATE = 0;  // a rate of 0 plays at 8363 Hz
constexpr uint16_t C2_RATE = 8363;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t SEMITONES = 12;
constexpr uint8_t NOTE_OFFSET = 24;  // ST2's octave 0 is the model's C-0
constexpr uint8_t LOWEST_TEMPO = 32;
// ST2's tick rate: 50 Hz less (F[speed] x factor) / 16, the BPM 2.5 x that.
constexpr uint8_t TEMPO_FACTORS[16] = {140, 50, 25, 15, 10, 7, 6, 4, 3, 3, 2, 2, 2, 2, 1, 1};
constexpr int BASE_TICK_HZ = 50;
// The MOD tracker's hard left and right, softened, as the MOD loader plays them.
constexpr uint8_t PAN_LEFT = 32;
constexpr uint8_t PAN_RIGHT = 223;

// ST2's command letters.
enum Command : uint8_t {
  // The values equal the command nibble of a cell, A = 1, so their order must not change. Letters
  // K to O (11 to 15) have no name here and end in put_command's default case.
  CMD_NONE,
  CMD_SPEED,        // A
  CMD_JUMP,         // B
  CMD_BREAK,        // C
  CMD_VOLUME_SLIDE, // D
  CMD_PORTA_DOWN,   // E
  CMD_PORTA_UP,     // F
  CMD_TONE_PORTA,   // G
  CMD_VIBRATO,      // H
  CMD_TREMOR,       // I
  CMD_ARPEGGIO,     // J
};

// The defaults describe an empty cell, so assigning Cell{} clears one.
struct Cell {
  uint8_t note = stm::NOTE_NONE;
  uint8_t instrument = 0;
  uint8_t volume = stm::VOLUME_NONE;
  uint8_t command = CMD_NONE;
  uint8_t param = 0;
};

struct StmReader : LoaderWork {
  FileReader file;
  uint8_t header[stm::HEADER_SIZE] = {};
  uint8_t samples[stm::SAMPLE_COUNT][stm::SAMPLE_RECORD_SIZE] = {};
  uint8_t orders[stm::ORDER_SLOTS] = {};
  uint8_t file_patterns = 0;
  bool decimal_tempo = false;
  // Holds one pattern at a time; the next decode_pattern or clear_cells overwrites it.
  Cell cells[stm::ROWS][stm::CHANNELS] = {};
};

StmReader& reader() { return loader_work<StmReader>(); }
FileReader& file() { return reader().file; }

bool printable(const uint8_t* text, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    // Zero bytes pass as well, since short names may be padded with them.
    if (text[i] != 0 && (text[i] < ' ' || text[i] > '~')) return false;
  }
  return true;
}

// The tempo byte as 2.21 stores it: speed in the high nibble, the tick-rate factor in the low.
uint8_t hex_tempo(uint8_t t) { return reader().decimal_tempo ? static_cast<uint8_t>((t / 10) << 4 | t % 10) : t; }

// A high nibble of 0 would mean no ticks per row, so it becomes 1: 60h gives speed 6, 05h gives 1.
uint8_t tempo_speed(uint8_t t) { return (t >> 4) ? static_cast<uint8_t>(t >> 4) : 1; }

uint8_t tempo_bpm(uint8_t t) {
  // Indexes with the raw nibble, so speed 0 uses the first factor, 140. Byte 6Fh: 6 x 15 >> 4 = 5,
  // leaving 45 Hz. Byte 0Fh gives 50 - 131 = -81, which is why the type is signed.
  const int hz = BASE_TICK_HZ - ((TEMPO_FACTORS[t >> 4] * (t & 15)) >> 4);
  // Multiplies by 2.5 and rounds a half up: 50 Hz gives 125 BPM, 45 Hz gives 113. 125 is also the
  // highest result, so the cast below loses nothing.
  const int bpm = (hz * 5 + 1) / 2;
  if (bpm < LOWEST_TEMPO) {
    report_note("tempo byte %02Xh (%d Hz ticks) played at 32 BPM", t, hz);
    return LOWEST_TEMPO;
  }
  return static_cast<uint8_t>(bpm);
}

uint16_t read_header() {
  const uint8_t* h = reader().header;
  if (!file().need_at(0, reader().header, stm::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  // stm_identify accepts type 1 too, so such a file is claimed and then refused here with a
  // reason.
  if (h[stm::HDR_TYPE] != stm::TYPE_MODULE) {
    return loader_refuse(ERROR_LOADING_HEADER, "type %u (this reader takes type 2, a song with its samples)",
                         h[stm::HDR_TYPE]);
  }
  if (h[stm::HDR_MAJOR] != stm::MAJOR_VERSION) {
    return loader_refuse(ERROR_LOADING_HEADER, "version %u.%02u (this reader takes 2.00 to 2.21)", h[stm::HDR_MAJOR],
                         h[stm::HDR_MINOR]);
  }
  reader().file_patterns = h[stm::HDR_PATTERNS];
  if (reader().file_patterns > stm::MAX_PATTERNS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u patterns (at most 64)", reader().file_patterns);
  }
  reader().decimal_tempo = h[stm::HDR_MINOR] < stm::FIRST_HEX_TEMPO_MINOR;
  // Version 2.00 has the short list. The other 64 entries of orders then stay as they were, so
  // read_orders has to stop at the same limit.
  const uint32_t order_slots = h[stm::HDR_MINOR] == 0 ? stm::ORDER_SLOTS_200 : stm::ORDER_SLOTS;
  return file().need_at(stm::SAMPLES_OFFSET, reader().samples, sizeof reader().samples, ERROR_LOADING_HEADER,
                        "sample records") &&
         file().need_at(stm::ORDERS_OFFSET, reader().orders, order_slots, ERROR_LOADING_HEADER, "order list");
}

uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  const uint32_t slots = reader().header[stm::HDR_MINOR] == 0 ? stm::ORDER_SLOTS_200 : stm::ORDER_SLOTS;
  uint16_t count = 0;
  for (; count < slots; ++count) {
    const uint8_t entry = reader().orders[count];
    // Has to come before the range check, because 99 and 255 are both above the highest pattern
    // number and would be refused as such.
    if (entry == stm::ORDER_END || entry == stm::ORDER_END_FILLER) break;
    if (entry >= stm::MAX_PATTERNS) {
      return loader_refuse(ERROR_LOADING_HEADER, "order %u names pattern %u (patterns are 0 to 63; 99 ends the song)",
                           count, entry);
    }
    m.order_list[count] = entry;
  }
  // Also catches a list whose first entry is an end mark.
  if (count == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = count;
  // The count can differ from the number of patterns stored in the file; read_patterns builds
  // empty ones for numbers from file_patterns up.
  m.pattern_count = loader_mend_orders(m.order_list, count, reader().file_patterns);
  return 1;
}

// ---- Patterns ----

void clear_cells() {
  for (auto& row : reader().cells) {
    for (Cell& c : row) c = Cell{};
  }
}

// One pattern's cells from the stream; false when the file ends inside it (the rest left empty).
bool decode_pattern(ByteStream& in) {
  // Clearing first is what leaves the cells after an early end of file empty, rather than holding
  // the previous pattern's content.
  clear_cells();
  for (auto& row : reader().cells) {
    for (Cell& c : row) {
      uint8_t first = 0;
      if (!in.next(&first)) return false;
      // Cells take one byte or four, so a pattern's size is known only after decoding it, and
      // patterns must be read in file order.
      if (first == stm::CELL_EMPTY || first == stm::CELL_EMPTY_TOO) continue;
      if (first == stm::CELL_CUT) {
        c.note = stm::NOTE_CUT;
        continue;
      }
      // The cell is filled in only after all three bytes have arrived; one cut off halfway stays
      // empty.
      uint8_t rest[3];
      for (uint8_t& byte : rest) {
        if (!in.next(&byte)) return false;
      }
      c.note = first;
      c.instrument = static_cast<uint8_t>(rest[0] >> 3);
      // The volume's low 3 bits come from the second byte, the next 4 from the third. Bytes 0Ah
      // 34h give instrument 1, volume 2 + 24 = 26 and command 4 (D). Values up to 127 are
      // possible; put_row ignores those above 64.
      c.volume = static_cast<uint8_t>((rest[0] & 7) | (rest[1] & 0xF0) >> 1);
      c.command = rest[1] & 15;
      c.param = rest[2];
    }
  }
  return true;
}

// The first row with a break on any channel, or the last row: where ST2 takes a jump.
uint8_t pattern_end_row() {
  // Looks at all four channels, so that the tracks of a pattern agree on the row where it ends.
  for (uint8_t row = 0; row < stm::ROWS; ++row) {
    for (const Cell& c : reader().cells[row]) {
      if (c.command == CMD_BREAK) return row;
    }
  }
  return stm::ROWS - 1;
}

// Writes the cell's command as model effects, after put_row has written note, instrument and
// volume. A jump to order 0 is not lost to the zero-parameter rule, since build_track reads jumps
// straight from the cells.
void put_command(const Cell& c) {
  const uint8_t p = c.param;
  // ST2 keeps no effect memory: a zero parameter does nothing, save for tremor.
  if (p == 0 && c.command != CMD_TREMOR && c.command != CMD_BREAK) return;
  switch (c.command) {
    case CMD_NONE: return;
    case CMD_SPEED: {
      // The parameter is coded like the header's tempo byte. In a file before 2.21, decimal 60
      // becomes 60h: speed 6 at 125 BPM.
      const uint8_t t = hex_tempo(p);
      track_put_effect(EFFECT_SET_SPEED, tempo_speed(t));
      track_put_effect(EFFECT_SET_TEMPO, tempo_bpm(t));
      return;
    }
    case CMD_JUMP: return;  // put on the row where the pattern ends
    // ST2 always breaks to row 0 of the next pattern.
    case CMD_BREAK: track_put_effect(EFFECT_PATTERN_BREAK, 0); return;
    // The low nibble wins, and there are no fine slides.
    case CMD_VOLUME_SLIDE: track_put_effect(EFFECT_VOLUME_SLIDE, (p & 15) ? p & 15 : p & 0xF0); return;
    case CMD_PORTA_DOWN: track_put_effect(EFFECT_PORTA_DOWN, p); return;
    case CMD_PORTA_UP: track_put_effect(EFFECT_PORTA_UP, p); return;
    case CMD_TONE_PORTA: track_put_effect(EFFECT_TONE_PORTA, p); return;
    case CMD_VIBRATO: track_put_effect(EFFECT_VIBRATO, p); return;
    case CMD_TREMOR: track_put_effect(EFFECT_TREMOR, p); return;
    case CMD_ARPEGGIO: track_put_effect(EFFECT_ARPEGGIO, p); return;
    // Command 11 is reported as K; the nibble cannot go past 15, which is O.
    default: report_note("effect %c (does nothing in Scream Tracker 2) dropped", 'A' + c.command - 1); return;
  }
}

// jump is the order to go to on this row, or -1 for none. Returns 0 when the track builder cannot
// take the row.
uint16_t put_row(const Cell& c, int16_t jump) {
  if (c.note == stm::NOTE_CUT) {
    track_put_note(KEY_OFF);
  } else if (c.note != stm::NOTE_NONE) {
    const uint8_t semitone = c.note & 15;
    // Note byte 34h is octave 3, semitone 4: 3 x 12 + 4 + 24 = 64. A note that is dropped below
    // takes nothing else with it: the cell's instrument, volume and command are still written.
    const unsigned note = (c.note >> 4) * SEMITONES + semitone + NOTE_OFFSET;
    if (semitone >= SEMITONES) {
      report_note("note byte %02Xh (semitone past B) dropped", c.note);
    } else if (note >= NOTE_COUNT) {
      report_note("note byte %02Xh (past the player's B-7) dropped", c.note);
    } else {
      track_put_note(static_cast<uint8_t>(note));
    }
  }
  // The file counts instruments from 1, the model from 0. Five bits reach 31 at most, which is
  // index 30, the last one read_samples makes.
  if (c.instrument) track_put_instrument(static_cast<uint8_t>(c.instrument - 1));
  // Skips 65, the mark for no volume, and the out-of-range values above it.
  if (c.volume <= MAX_VOLUME) track_put_effect(EFFECT_SET_VOLUME, c.volume);
  put_command(c);
  if (jump >= 0) track_put_effect(EFFECT_POSITION_JUMP, static_cast<uint8_t>(jump));
  return track_end_row();
}

// Writes all 64 rows of one channel from the decoded cells, including those after a break. Needs
// the pattern's cells still in place.
uint16_t build_track(uint16_t index, uint8_t channel) {
  track_reset();
  const uint8_t end_row = pattern_end_row();
  for (uint8_t row = 0; row < stm::ROWS; ++row) {
    const Cell& c = reader().cells[row][channel];
    // A jump sets the next order; ST2 takes it when the pattern ends, by its end or a break.
    int16_t jump = -1;
    if (row == end_row) {
      // The last jump on this channel up to the end row wins; one on a later row is left out. With
      // a jump at row 10 and a break at row 31, the jump is written at row 31; without a break, at
      // row 63.
      for (uint8_t r = 0; r <= end_row; ++r) {
        const Cell& b = reader().cells[r][channel];
        if (b.command == CMD_JUMP) jump = b.param;
      }
    }
    if (!put_row(c, jump)) return 0;
  }
  Module& m = loader_state().loader_module;
  m.tracks[index] = track_finish();
  return m.tracks[index] ? 1 : 0;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = stm::CHANNELS;
  // The counts must be in the module before the two allocation calls, which take no sizes of their
  // own.
  m.track_count = static_cast<uint16_t>(m.pattern_count * stm::CHANNELS);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  const uint32_t start = reader().header[stm::HDR_MINOR] == 0 ? stm::ORDERS_OFFSET + stm::ORDER_SLOTS_200
                                                             : stm::ORDERS_OFFSET + stm::ORDER_SLOTS;
  ByteStream in(file(), start, file().left_from(start));
  bool cut_short = false;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    // Once the file has ended inside a pattern, the later ones are built empty without touching
    // the stream again.
    if (p < reader().file_patterns && !cut_short) {
      // The rows decoded before the end are kept, and the tracks are still built from them below.
      if (!decode_pattern(in)) {
        cut_short = true;
        report_note("pattern %u cut short by the end of the file: its rest plays empty", p);
      }
    } else {
      clear_cells();
    }
    for (uint8_t c = 0; c < stm::CHANNELS; ++c) {
      if (!build_track(static_cast<uint16_t>(p * stm::CHANNELS + c), c)) return 0;
    }
  }
  return 1;
}

// ---- Samples ----

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  // All 31 records become instruments with one sample each, even unused ones, so the numbers in
  // the cells keep their meaning. A continue below leaves a named sample without data.
  m.instrument_count = stm::SAMPLE_COUNT;
  if (!loader_alloc_instruments()) return 0;
  for (uint8_t i = 0; i < stm::SAMPLE_COUNT; ++i) {
    const uint8_t* r = reader().samples[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    if (!loader_copy_text(&ins.name, r + stm::SMP_NAME, loader_text_length(r + stm::SMP_NAME, stm::SMP_NAME_SIZE))) {
      return 0;
    }
    Sample& s = ins.samples[0];
    const uint16_t rate = le16(r + stm::SMP_RATE);
    s.base_rate = rate == DEFAULT_RATE ? C2_RATE : rate;
    s.volume = r[stm::SMP_VOLUME] > MAX_VOLUME ? MAX_VOLUME : r[stm::SMP_VOLUME];
    // The pointer counts 16-byte paragraphs: 0050h is file offset 1280.
    const uint32_t offset = le16(r + stm::SMP_POINTER) * stm::PARAGRAPH;
    uint32_t length = le16(r + stm::SMP_LENGTH);
    // ST2 plays noise for a sample of volume 0: it is left out.
    if (length == 0 || r[stm::SMP_VOLUME] == 0) continue;
    if (offset < stm::LOWEST_DATA_OFFSET) {
      report_note("sample %u data pointer %u inside the header: loads silent", number, offset);
      continue;
    }
    const uint32_t room = file().left_from(offset);
    // Shortened before the loop is looked at, so that the loop is checked against the data really
    // there.
    if (length > room) {
      report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room, length);
      length = room;
    }
    // Nothing is left when the pointer lies at or past the end of the file.
    if (length == 0) continue;
    s.flags = SAMPLE_SIGNED;
    s.seek_position = offset;
    s.length = length;
    const uint32_t loop_start = le16(r + stm::SMP_LOOP_START);
    uint32_t loop_end = le16(r + stm::SMP_LOOP_END);
    // A loop that is absent, starts past the data or runs backwards is dropped without a note; the
    // sample then plays once.
    if (loop_end == stm::NO_LOOP_END || loop_start >= length || loop_end <= loop_start) continue;
    if (loop_end > length) {
      report_note("sample %u loop end past the sample's end: clamped", number);
      loop_end = length;
    }
    // Clamping can leave almost nothing: with length 100, a loop from 99 to 200 shrinks to one
    // value and is dropped.
    if (loop_end - loop_start < 2) continue;
    s.flags |= SAMPLE_LOOP;
    s.loop_start = loop_start;
    s.loop_end = loop_end;
  }
  return 1;
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  char tracker[48];
  const bool scream = mem_compare(h + stm::HDR_TRACKER, "!Scream!", stm::HDR_TRACKER_SIZE) == 0;
  // One byte longer than the field and zeroed, because the eight characters in the file need not
  // end in a zero.
  char name[stm::HDR_TRACKER_SIZE + 1] = {};
  mem_copy(name, h + stm::HDR_TRACKER, stm::HDR_TRACKER_SIZE);
  // Both forms fit the buffer even with the largest version numbers and a full name, so n is the
  // true text length.
  const int n = scream ? std::snprintf(tracker, sizeof tracker, "Scream Tracker %u.%02u", h[stm::HDR_MAJOR], h[stm::HDR_MINOR])
                       : std::snprintf(tracker, sizeof tracker, "STM %u.%02u (%s)", h[stm::HDR_MAJOR], h[stm::HDR_MINOR], name);
  return loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), static_cast<uint16_t>(n)) &&
         loader_copy_text(&m.title, h + stm::HDR_TITLE, loader_text_length(h + stm::HDR_TITLE, stm::HDR_TITLE_SIZE));
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  const uint8_t t = hex_tempo(h[stm::HDR_TEMPO] ? h[stm::HDR_TEMPO] : stm::DEFAULT_TEMPO);
  m.initial_speed = tempo_speed(t);
  m.initial_tempo = tempo_bpm(t);
  const uint8_t volume = h[stm::HDR_GLOBAL_VOLUME];
  // Falls back to full volume when the version predates the field or the byte is out of range.
  m.initial_global_volume = h[stm::HDR_MINOR] >= stm::FIRST_GLOBAL_VOLUME_MINOR && volume <= GLOBAL_VOLUME_FULL
                                ? volume
                                : GLOBAL_VOLUME_FULL;
  // default_channel_pan serves just to choose the side here; its own value is replaced by the
  // softened one.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = default_channel_pan(c) ? PAN_RIGHT : PAN_LEFT;
  // ST2's periods are the Amiga model's, the sample's rate its base rate.
  m.module_flags = MODULE_WIDE_EFFECTS;
}

}  // namespace

uint16_t stm_prepare() { return loader_start_work<StmReader>() ? 1 : 0; }

uint16_t stm_identify() {
  uint8_t h[stm::STX_MAGIC_OFFSET + sizeof stm::STX_MAGIC];
  // Needs the first 64 bytes, up to the end of the STX mark; a file that cannot supply them is not
  // claimed.
  if (!loader_peek(0, h, sizeof h)) return 0;
  const uint8_t mark = h[stm::HDR_EOF_MARK];
  const uint8_t type = h[stm::HDR_TYPE];
  return (mark == stm::EOF_MARK || mark == stm::BROKEN_EOF_MARK) && (type == 1 || type == stm::TYPE_MODULE) &&
         printable(h + stm::HDR_TRACKER, stm::HDR_TRACKER_SIZE) &&
         mem_compare(h + stm::STX_MAGIC_OFFSET, stm::STX_MAGIC, sizeof stm::STX_MAGIC) != 0;
}

uint16_t stm_load() {
  reader().file = FileReader::of_loader_file();
  // The order matters: the texts and the later steps use the header, and read_patterns needs the
  // pattern count from read_orders. The first failure ends the load.
  if (!read_header() || !name_song() || !read_orders() || !read_patterns() || !read_samples()) return 0;
  set_song_defaults();
  return 1;
}

void stm_release() { loader_end_work(); }
