/*
 * Turns a GDM file into the model's module. One GdmReader work block carries the state of a load:
 * the header gives the counts and offsets, the order list gives the jump table, and later steps
 * rely on both. Each pattern is unpacked into a grid of rows and channels and then written out as
 * tracks, most effects being restated as Scream Tracker 3 commands for the shared S3M translation.
 * Samples are only described, by place and length. A step that returns 0 ends the load.
 */
#include "loader/gdm_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/gdm_format.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/pattern_tracks.h"
#include "loader/s3m_effects.h"
#include "loader/sample_data.h"
#include "loader/track.h"

const ModuleLoader gdm_loader = {nullptr, "GDM", "GDM loader v1.0", gdm_prepare, gdm_identify, gdm_load, gdm_release};

namespace {

constexpr uint8_t SEMITONES = 12;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t PAN_CENTRE = 128;
constexpr uint8_t PAN_STEP = 16;  // a pan nibble onto 0..255, at the middle of its step
constexpr uint8_t PAN_HALF_STEP = 8;
constexpr uint8_t MAX_CELL_EFFECTS = 4;
// The header stores the last index in one byte, so 255 + 1 = 256 is the most a file can ask for,
// and the tables of this size hold any count.
constexpr uint32_t MAX_SAMPLES = 256;
constexpr uint32_t MAX_PATTERNS = 256;
// 2GDM stores a porta's fine forms as E1x/E2x and E8x/E9x; a slide from FF down is as fast as
// a coarse slide goes.
constexpr uint8_t HIGHEST_COARSE_PORTA = 0xDF;

// GDM's effect numbers: Scream Tracker 3's set, numbered from MOD's.
enum GdmEffect : uint8_t {
  // The values are the file's own and come from the place in the list (GDM_EXTENDED is 0Eh,
  // GDM_FINE_VIBRATO 14h), so an entry put in between would shift those after it.
  GDM_NONE,
  GDM_PORTA_UP,
  GDM_PORTA_DOWN,
  GDM_TONE_PORTA,
  GDM_VIBRATO,
  GDM_TONE_PORTA_SLIDE,
  GDM_VIBRATO_SLIDE,
  GDM_TREMOLO,
  GDM_TREMOR,
  GDM_OFFSET,
  GDM_VOLUME_SLIDE,
  GDM_JUMP,
  GDM_VOLUME,
  GDM_BREAK,
  GDM_EXTENDED,
  GDM_SPEED,
  GDM_ARPEGGIO,
  GDM_INTERNAL_FLAG,
  GDM_RETRIGGER,
  GDM_GLOBAL_VOLUME,
  GDM_FINE_VIBRATO,
  // Numbers 15h to 1Dh have no entry; translate_effect drops them in its default case with a note.
  GDM_SPECIAL = 0x1E,
  GDM_TEMPO = 0x1F,
};

// One channel's events on one row. The effects stay as the file's pairs of number and parameter
// until put_cell writes the row, because their translation depends on the channel's memory at that
// point.
struct Cell {
  uint8_t note = 0;  // 0 none, else model note + 1
  // 0 none, else the sample's number counted from 1.
  uint8_t instrument = 0;
  uint8_t effect_count = 0;
  uint8_t effects[MAX_CELL_EFFECTS][2] = {};
};

struct GdmReader : LoaderWork {
  FileReader file;
  uint8_t header[gdm::HEADER_SIZE] = {};
  uint8_t records[MAX_SAMPLES][gdm::SAMPLE_RECORD_SIZE] = {};
  // Each points at the pattern's length field, not at its rows; decode_pattern steps over the two
  // bytes itself.
  uint32_t pattern_offsets[MAX_PATTERNS] = {};
  uint16_t file_patterns = 0;
  uint16_t sample_total = 0;
  uint8_t channels = 0;
  uint8_t jumps[MAX_ORDERS] = {};  // file order index -> kept position, for Bxx
  S3mChannelMemory memory[gdm::CHANNEL_SLOTS] = {};
  S3mSongTraits traits = {};
  Cell cells[gdm::ROWS][gdm::CHANNEL_SLOTS] = {};
};

// Gives the work block of the load in progress, so it may be called only between gdm_prepare and
// gdm_release.
GdmReader& reader() { return loader_work<GdmReader>(); }
FileReader& file() { return reader().file; }
const uint8_t* header() { return reader().header; }

// Puts 0..15 in the middle of steps 16 wide: 0 gives 8, 7 gives 120, 15 gives 248. Surround and
// anything above it become the centre, which also keeps the result within a byte, as 16 * 16 + 8 =
// 264 would not fit.
uint8_t pan_of(uint8_t nibble) {
  return nibble >= gdm::PAN_SURROUND ? PAN_CENTRE : static_cast<uint8_t>(nibble * PAN_STEP + PAN_HALF_STEP);
}

uint16_t read_header() {
  if (!file().need_at(0, reader().header, gdm::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  const uint8_t* h = header();
  if (h[gdm::HDR_VERSION_MAJOR] != gdm::VERSION_MAJOR || h[gdm::HDR_VERSION_MINOR] != gdm::VERSION_MINOR) {
    return loader_refuse(ERROR_LOADING_HEADER, "format version %u.%u (this reader takes 1.0)", h[gdm::HDR_VERSION_MAJOR],
                         h[gdm::HDR_VERSION_MINOR]);
  }
  const uint16_t original = le16(h + gdm::HDR_ORIGINAL_FORMAT);
  // This check also guards name_song, which uses the number as an index into ORIGINAL_NAMES: entry
  // 0 is null and there is none past 9.
  if (original < gdm::ORIGINAL_FIRST || original > gdm::ORIGINAL_LAST) {
    return loader_refuse(ERROR_LOADING_HEADER, "original format %u (this reader takes 1 to 9, MOD to PSM)", original);
  }
  // The channels are those before the first absent one.
  uint8_t channels = 0;
  while (channels < gdm::CHANNEL_SLOTS && h[gdm::HDR_PAN_MAP + channels] != gdm::CHANNEL_ABSENT) ++channels;
  if (channels == 0) return loader_refuse(ERROR_LOADING_HEADER, "no channel in the pan map (channel 1 is FFh)");
  // A pan map of 3, 12, FFh, 7 gives 2 channels: the 7 after the gap counts for nothing, and
  // decode_pattern drops events on that channel.
  reader().channels = channels;
  // Stored as the last index, so a byte of 255 means 256, which needs the 16 bits, and a file
  // cannot state zero patterns or samples.
  reader().file_patterns = static_cast<uint16_t>(h[gdm::HDR_LAST_PATTERN] + 1);
  reader().sample_total = static_cast<uint16_t>(h[gdm::HDR_LAST_SAMPLE] + 1);
  return file().need_at(le32(h + gdm::HDR_SAMPLES_OFFSET), reader().records,
                        reader().sample_total * gdm::SAMPLE_RECORD_SIZE, ERROR_LOADING_SAMPLEINFO, "sample records");
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = header();
  char tracker[48];
  const char* from = gdm::ORIGINAL_NAMES[le16(h + gdm::HDR_ORIGINAL_FORMAT)];
  const uint16_t id = le16(h + gdm::HDR_TRACKER_ID);
  // The longest result, such as "GDM tracker 65535, 255.255 (from MOD)", takes 37 of the 48 bytes,
  // so n is the length really written and can serve as the text's size.
  const int n = id == gdm::TRACKER_2GDM
                    ? std::snprintf(tracker, sizeof tracker, "2GDM %u.%02u (from %s)", h[gdm::HDR_TRACKER_MAJOR],
                                    h[gdm::HDR_TRACKER_MINOR], from)
                    : std::snprintf(tracker, sizeof tracker, "GDM tracker %u, %u.%02u (from %s)", id,
                                    h[gdm::HDR_TRACKER_MAJOR], h[gdm::HDR_TRACKER_MINOR], from);
  if (!loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), static_cast<uint16_t>(n)) ||
      !loader_copy_text(&m.title, h + gdm::HDR_TITLE, loader_text_length(h + gdm::HDR_TITLE, gdm::HDR_TITLE_SIZE))) {
    return 0;
  }
  const uint32_t length = le32(h + gdm::HDR_MESSAGE_LENGTH);
  const uint32_t offset = le32(h + gdm::HDR_MESSAGE_OFFSET);
  // Having no message is a success, and leaving here avoids an allocation of zero bytes.
  if (length == 0) return 1;
  // A message cut by the file's end keeps what is there; one past a text's size is cut to it.
  const uint16_t kept = length > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(length);
  auto* text = static_cast<uint8_t*>(loader_alloc(kept));
  if (!text) return 0;
  const uint32_t got = file().read_some_at(offset, text, kept);
  if (got < length) report_note("message cut short by the end of the file: %u bytes of %u kept", got, length);
  for (uint32_t i = 0; i < got; ++i) {
    // A zero inside the message would end it early for any reader that takes zero as the end of a
    // text.
    if (text[i] == 0) text[i] = ' ';
  }
  // The result is held back because the buffer has to be freed whether the copy worked or not.
  const bool copied = loader_copy_text(&m.comment, text, static_cast<uint16_t>(got));
  mem_free(text);
  return copied ? 1 : 0;
}

// The order list without its skip entries, ended by the first end mark; jumps follow the kept
// positions.
uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  const uint32_t count = header()[gdm::HDR_LAST_ORDER] + 1u;
  uint8_t entries[MAX_ORDERS];
  if (!file().need_at(le32(header() + gdm::HDR_ORDERS_OFFSET), entries, count, ERROR_LOADING_HEADER, "order list")) {
    return 0;
  }
  uint16_t kept = 0;
  uint32_t i = 0;
  for (; i < count && entries[i] != gdm::ORDER_END; ++i) {
    // Set before kept moves on, and for skip entries too, so a jump to a skipped entry lands on
    // the next kept position. Entries 5, FEh, 6, FFh give jumps 0, 1, 1 and the order list 5, 6;
    // all later jumps point at 2, the order count.
    reader().jumps[i] = static_cast<uint8_t>(kept);
    if (entries[i] != gdm::ORDER_SKIP) m.order_list[kept++] = entries[i];
  }
  if (kept == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  // The model ends a song by a jump to its order count; with 256 positions the last is as near.
  for (; i < MAX_ORDERS; ++i) reader().jumps[i] = static_cast<uint8_t>(kept < MAX_ORDERS ? kept : MAX_ORDERS - 1);
  m.order_count = kept;
  m.pattern_count = loader_mend_orders(m.order_list, kept, reader().file_patterns);
  return 1;
}

// Each pattern's offset: they lie one after another, each behind its length.
uint16_t find_patterns() {
  // Held in 64 bits so that adding up to 256 lengths to a 32-bit start cannot wrap round to a
  // place inside the file.
  uint64_t offset = le32(header() + gdm::HDR_PATTERNS_OFFSET);
  for (uint16_t p = 0; p < reader().file_patterns; ++p) {
    char what[24];
    std::snprintf(what, sizeof what, "pattern %u", p);
    uint8_t length[gdm::PATTERN_LENGTH_SIZE];
    if (!file().need_at(offset, length, sizeof length, ERROR_LOADING_PATTERN, what)) return 0;
    reader().pattern_offsets[p] = static_cast<uint32_t>(offset);
    const uint16_t size = le16(length);
    // With the whole pattern checked here, decode_pattern can later read it without having to
    // refuse the file.
    if (size > gdm::PATTERN_LENGTH_SIZE && !file().holds(offset, size)) {
      return file().refuse_past_end(offset, size, ERROR_LOADING_PATTERN, what);
    }
    // The length counts its own two bytes, so 100 moves on by 100. A length of 0 or 1 still moves
    // by 2, past the field itself.
    offset += size < gdm::PATTERN_LENGTH_SIZE ? gdm::PATTERN_LENGTH_SIZE : size;
  }
  return 1;
}

// ---- Effects ----

constexpr uint8_t s3m_command(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }

// Restates an effect as a Scream Tracker 3 command, numbered from A = 1 (so D is 4), and hands it
// to the shared translation with the channel's own memory. As that memory runs on from call to
// call, a channel's effects have to come through here in row order.
S3mTranslation translate_s3m(char letter, uint8_t info, uint8_t channel) {
  return s3m_translate_command(s3m_command(letter), info, reader().memory[channel], reader().traits);
}

// With written false, put_cell leaves the row alone.
constexpr S3mTranslation NOTHING = {false, 0, 0, false};

// MOD's E sub-commands as 2GDM keeps them, but E8x and E9x are the extra-fine portas.
S3mTranslation translate_extended(uint8_t p, uint8_t channel) {
  const uint8_t y = p & 15;
  switch (p >> 4) {
    // For S3M's porta commands a high nibble of F asks for a fine slide and E for an extra-fine
    // one: 12h becomes F with F2h, and 82h becomes F with E2h.
    case 0x1: return translate_s3m('F', static_cast<uint8_t>(0xF0 | y), channel);
    case 0x2: return translate_s3m('E', static_cast<uint8_t>(0xF0 | y), channel);
    case 0x3: return translate_s3m('S', static_cast<uint8_t>(0x10 | y), channel);
    case 0x4: return translate_s3m('S', static_cast<uint8_t>(0x30 | y), channel);
    case 0x6: return translate_s3m('S', static_cast<uint8_t>(0xB0 | y), channel);
    case 0x7: return translate_s3m('S', static_cast<uint8_t>(0x40 | y), channel);
    case 0x8: return translate_s3m('F', static_cast<uint8_t>(0xE0 | y), channel);
    case 0x9: return translate_s3m('E', static_cast<uint8_t>(0xE0 | y), channel);
    // A fine volume slide goes up with F in the low nibble and down with F in the high one: A3h
    // becomes D with 3Fh, B3h becomes D with F3h.
    case 0xA: return translate_s3m('D', static_cast<uint8_t>(y << 4 | 0x0F), channel);
    case 0xB: return translate_s3m('D', static_cast<uint8_t>(0xF0 | y), channel);
    case 0xC: return translate_s3m('S', static_cast<uint8_t>(0xC0 | y), channel);
    case 0xD: return translate_s3m('S', static_cast<uint8_t>(0xD0 | y), channel);
    case 0xE: return translate_s3m('S', static_cast<uint8_t>(0xE0 | y), channel);
    case 0x0: report_note("effect 0E0x (filter) dropped"); return NOTHING;
    case 0x5: report_note("effect 0E5x (finetune) dropped"); return NOTHING;
    default: report_note("effect 0EFx (funk repeat) dropped"); return NOTHING;
  }
}

S3mTranslation translate_effect(uint8_t effect, uint8_t p, uint8_t channel) {
  switch (effect) {
    // S3M reads E0h and above as fine and extra-fine slides, so a coarse F5h passed on unchanged
    // would turn into a small step; it goes in as DFh.
    case GDM_PORTA_UP: return translate_s3m('F', p > HIGHEST_COARSE_PORTA ? HIGHEST_COARSE_PORTA : p, channel);
    case GDM_PORTA_DOWN: return translate_s3m('E', p > HIGHEST_COARSE_PORTA ? HIGHEST_COARSE_PORTA : p, channel);
    case GDM_TONE_PORTA: return translate_s3m('G', p, channel);
    case GDM_VIBRATO: return translate_s3m('H', p, channel);
    case GDM_TONE_PORTA_SLIDE: return translate_s3m('L', p, channel);
    case GDM_VIBRATO_SLIDE: return translate_s3m('K', p, channel);
    case GDM_TREMOLO: return translate_s3m('R', p, channel);
    case GDM_TREMOR: return translate_s3m('I', p, channel);
    case GDM_OFFSET: return translate_s3m('O', p, channel);
    case GDM_VOLUME_SLIDE: return translate_s3m('D', p, channel);
    case GDM_JUMP: return translate_s3m('B', p, channel);
    // Scream Tracker 3 sets volume in a column of its own, not by a lettered command, so the
    // model's effect is written directly. A parameter of 80 gives 64.
    case GDM_VOLUME: return S3mTranslation{true, EFFECT_SET_VOLUME, p > MAX_VOLUME ? MAX_VOLUME : p, false};
    case GDM_BREAK: return translate_s3m('C', p, channel);
    case GDM_EXTENDED: return translate_extended(p, channel);
    case GDM_SPEED: return translate_s3m('A', p, channel);
    case GDM_ARPEGGIO: return translate_s3m('J', p, channel);
    case GDM_INTERNAL_FLAG: report_note("effect 11h (2GDM's internal flag) dropped"); return NOTHING;
    case GDM_RETRIGGER: return translate_s3m('Q', p, channel);
    case GDM_GLOBAL_VOLUME: return translate_s3m('V', p, channel);
    case GDM_FINE_VIBRATO: return translate_s3m('U', p, channel);
    case GDM_SPECIAL:
      // 80h to 8Fh set the pan, which S3M's S command takes in the same form, so the parameter
      // goes through unchanged.
      if ((p >> 4) == 0x8) return translate_s3m('S', p, channel);
      if (p == 0x01) {
        report_note("effect 1Eh 01h (surround) dropped");
      } else {
        report_note("effect 1Eh %02Xh (unused special) dropped", p);
      }
      return NOTHING;
    case GDM_TEMPO: return translate_s3m('T', p, channel);
    default: report_note("effect %02Xh (not a GDM effect) dropped", effect); return NOTHING;
  }
}

// ---- Patterns ----

void clear_cells() {
  for (auto& row : reader().cells) {
    for (Cell& c : row) c = Cell{};
  }
}

void decode_note(uint8_t note, uint8_t instrument, Cell& to) {
  if (note != 0) {
    // Stored plus one; bit 7 marks a note under a tone porta, which the porta's own rule covers.
    const uint8_t n = static_cast<uint8_t>((note & gdm::NOTE_MASK) - 1);
    // A stored 35h becomes 34h: octave 3 and semitone 4, model note 3 * 12 + 4 = 40, kept in the
    // cell as 41.
    const uint8_t semitone = n & 15;
    const unsigned model_note = (n >> 4) * SEMITONES + semitone;
    // Semitones 12 to 15 are no notes. That also catches a stored 80h: its masked 0 wraps to FFh,
    // which gives semitone 15.
    if (semitone >= SEMITONES || model_note >= NOTE_COUNT) {
      report_note("invalid notes dropped");
    } else {
      to.note = static_cast<uint8_t>(model_note + 1);
    }
  }
  // Numbers count from 1, so one equal to the sample count is still good. A dropped number leaves
  // the cell's 0, and a note beside it stays.
  if (instrument > reader().sample_total) {
    report_note("instrument numbers beyond the sample count dropped");
  } else {
    to.instrument = instrument;
  }
}

// One pattern's rows into the cells, with the S3M memory of each channel running on from the
// pattern walked before it.
void decode_pattern(uint16_t p) {
  // The grid is shared by all patterns, so it is emptied before the early returns; otherwise a
  // missing or empty pattern would repeat the one decoded before it.
  clear_cells();
  if (p >= reader().file_patterns) return;
  const uint32_t at = reader().pattern_offsets[p];
  // Starts at zero, so a read that leaves it untouched counts as an empty pattern.
  uint8_t length_bytes[gdm::PATTERN_LENGTH_SIZE] = {};
  file().read_at(at, length_bytes, sizeof length_bytes);
  const uint16_t length = le16(length_bytes);
  if (length <= gdm::PATTERN_LENGTH_SIZE) return;
  // Bounded by the pattern's own length, so damaged rows stop at its edge and do not run on into
  // the next pattern.
  ByteStream in(file(), at + gdm::PATTERN_LENGTH_SIZE, length - gdm::PATTERN_LENGTH_SIZE);
  uint8_t row = 0;
  while (row < gdm::ROWS) {
    uint8_t what = 0;
    if (!in.next(&what)) break;
    if (what == 0) {
      ++row;
      continue;
    }
    // A byte of 63h stands for channel 3 with both a note and effects to follow.
    const uint8_t channel = what & gdm::CHANNEL_MASK;
    // Events on a channel that is not kept must still be read to their end, or their next byte
    // would be taken for a channel byte. They are decoded into scratch and forgotten.
    Cell scratch;
    const bool kept = channel < reader().channels;
    if (!kept) report_note("events on channels past the pan map's dropped");
    Cell& to = kept ? reader().cells[row][channel] : scratch;
    if (what & gdm::HAS_NOTE) {
      uint8_t note = 0, instrument = 0;
      if (!in.next(&note) || !in.next(&instrument)) break;
      decode_note(note, instrument, to);
    }
    if (!(what & gdm::HAS_EFFECTS)) continue;
    // Starts with the "more" bit set so that the first pair is read; from then on e is the effect
    // byte just read. The bytes 23h 05h 0Ah 20h give a tone porta of 05h and then a volume slide
    // of 20h, whose clear bit ends the chain.
    uint8_t e = gdm::MORE_EFFECTS;
    while (e & gdm::MORE_EFFECTS) {
      uint8_t param = 0;
      if (!in.next(&e) || !in.next(&param)) break;
      // continue goes back to the test of e, so skipping an empty effect, or one too many, still
      // reads the rest of the chain.
      if ((e & gdm::EFFECT_MASK) == GDM_NONE) continue;
      if (to.effect_count == MAX_CELL_EFFECTS) {
        report_note("effects past the fourth of a cell dropped");
        continue;
      }
      to.effects[to.effect_count][0] = e & gdm::EFFECT_MASK;
      to.effects[to.effect_count][1] = param;
      ++to.effect_count;
    }
  }
  // Events decoded before the break stay in the grid, those of the unfinished row included.
  if (row < gdm::ROWS) report_note("pattern %u cut short: its rest plays empty", p);
}

// Writes one row of a track: note, instrument, the effects in file order, then the row's end. Note
// and instrument drop by one because the cell keeps 0 for none.
uint16_t put_cell(const Cell& c, uint8_t channel) {
  if (c.note) track_put_note(static_cast<uint8_t>(c.note - 1));
  if (c.instrument) track_put_instrument(static_cast<uint8_t>(c.instrument - 1));
  for (uint8_t k = 0; k < c.effect_count; ++k) {
    const S3mTranslation t = translate_effect(c.effects[k][0], c.effects[k][1], channel);
    if (t.swallows_note) {
      report_note("effect 0ED0 beside a note dropped");
      continue;
    }
    if (!t.written) continue;
    if (t.effect == EFFECT_EXTENDED && (t.parameter >> 4) == EXT_NOTE_DELAY && c.note == 0) {
      // The model would restart the old sound; there is no note to delay.
      report_note("note delay on a row without a note dropped");
      continue;
    }
    track_put_effect(t.effect, t.parameter);
  }
  return track_end_row();
}

uint16_t put_row(uint16_t row, uint8_t channel) { return put_cell(reader().cells[row][channel], channel); }

// The grid has to be filled before the tracks are built: put_row is not told the pattern and reads
// whichever was decoded last.
uint16_t build_pattern(uint16_t p) {
  decode_pattern(p);
  return loader_build_pattern_tracks(p, gdm::ROWS, put_row);
}

// Patterns in the order the song first plays them, then the rest, so that each channel's effect
// memory holds what the song left in it.
uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = reader().channels;
  if (!loader_alloc_pattern_tracks(gdm::ROWS)) return 0;
  bool built[MAX_PATTERNS + 1] = {};
  for (uint16_t i = 0; i < m.order_count; ++i) {
    const uint8_t p = m.order_list[i];
    // Only the first play counts: orders 2, 0, 2 with four patterns build 2, 0, 1, 3. A later play
    // uses the same tracks, even if the memory would differ by then.
    if (built[p]) continue;
    built[p] = true;
    if (!build_pattern(p)) return 0;
  }
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    if (!built[p] && !build_pattern(p)) return 0;
  }
  return 1;
}

// ---- Samples ----

// The stored loop end is one past the model's.
void read_loop(const uint8_t* r, uint8_t number, uint32_t bytes_per_sample, Sample& s) {
  // The file counts in bytes and the model in samples: a 16-bit loop stored as 100 to 201 becomes
  // 50 to 100. An end of 0 means no loop, and returning early keeps the subtraction from wrapping.
  const uint32_t stored_end = le32(r + gdm::SMP_LOOP_END);
  if (stored_end == 0) return;
  loader_set_loop(s, le32(r + gdm::SMP_LOOP_BEGIN) / bytes_per_sample, (stored_end - 1) / bytes_per_sample, number);
}

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  // loader_alloc_instruments is given no count, so it has to be in the module before the call.
  m.instrument_count = reader().sample_total;
  if (!loader_alloc_instruments()) return 0;
  uint64_t offset = le32(header() + gdm::HDR_DATA_OFFSET);
  for (uint16_t i = 0; i < reader().sample_total; ++i) {
    const uint8_t* r = reader().records[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Instrument& ins = m.instruments[i];
    // Each sample record becomes an instrument with a single sample, so a pattern's instrument
    // number less one is the index of the record.
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    if (!loader_copy_text(&ins.name, r + gdm::SMP_NAME, loader_text_length(r + gdm::SMP_NAME, gdm::SMP_NAME_SIZE))) {
      return 0;
    }
    Sample& s = ins.samples[0];
    const uint8_t flags = r[gdm::SMP_FLAGS];
    s.base_rate = le16(r + gdm::SMP_RATE);
    s.volume = MAX_VOLUME;
    // The volume byte counts only when its flag is set and it is not FFh; otherwise the sample
    // stays at 64.
    if ((flags & gdm::SAMPLE_FLAG_VOLUME) && r[gdm::SMP_VOLUME] != gdm::SAMPLE_NONE) {
      s.volume = r[gdm::SMP_VOLUME] > MAX_VOLUME ? MAX_VOLUME : r[gdm::SMP_VOLUME];
    }
    if ((flags & gdm::SAMPLE_FLAG_PAN) && r[gdm::SMP_PAN] != gdm::SAMPLE_NONE) {
      s.flags |= SAMPLE_OWN_PANNING;
      s.panning = pan_of(r[gdm::SMP_PAN]);
    }
    const uint32_t stored = le32(r + gdm::SMP_LENGTH);
    const uint64_t at = offset;
    // The file stores no place for each sample, only lengths to add up, so this comes before any
    // of the skips below: a silent sample still takes up its room. With data at 5000 and lengths
    // 1000, 0 and 500, the samples start at 5000, 6000 and 6000.
    offset += stored;
    if (stored == 0) continue;
    if (flags & gdm::SAMPLE_FLAG_LZW) {
      report_note("sample %u packed with LZW loads silent", number);
      continue;
    }
    if (s.base_rate == 0) {
      report_note("sample %u at a rate of 0 Hz loads silent", number);
      continue;
    }
    const bool wide = flags & gdm::SAMPLE_FLAG_16BIT;
    const uint32_t bytes_per_sample = wide ? 2 : 1;
    // Rounds down: 7 bytes of 16-bit data make 3 samples, while the odd byte still counts in
    // offset.
    uint32_t length = stored / bytes_per_sample;
    const uint32_t room = file().left_from(at) / bytes_per_sample;
    if (length > room) {
      report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room * bytes_per_sample,
                  stored);
      length = room;
    }
    // Zero here means that not one whole sample is left at that place; the instrument keeps its
    // name and number but has no sound.
    if (length == 0) continue;
    if (flags & gdm::SAMPLE_FLAG_STEREO) report_note("sample %u marked stereo played as one channel", number);
    s.flags |= wide ? SAMPLE_16BIT : 0;  // unsigned, as 2GDM stores it
    // No sample bytes are read by this loader; it records where they lie and how many there are.
    s.seek_position = static_cast<uint32_t>(at);
    s.length = length;
    if (flags & gdm::SAMPLE_FLAG_LOOP) read_loop(r, number, bytes_per_sample, s);
  }
  return 1;
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = header();
  // A zero speed or tempo falls back to the usual 6 and 125. The master volume below gets no such
  // treatment: its 0 is kept, and only values above 64 are replaced.
  m.initial_speed = h[gdm::HDR_SPEED] ? h[gdm::HDR_SPEED] : 6;
  m.initial_tempo = h[gdm::HDR_TEMPO] ? h[gdm::HDR_TEMPO] : 125;
  const uint8_t master = h[gdm::HDR_MASTER_VOLUME];
  m.initial_global_volume = master > gdm::MAX_MASTER_VOLUME ? GLOBAL_VOLUME_FULL : master;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) {
    // The count is at most 32, so the test also keeps c inside the header's pan map when the model
    // has more channels.
    m.channel_pan[c] = c < reader().channels ? pan_of(h[gdm::HDR_PAN_MAP + c]) : PAN_CENTRE;
  }
  // Notes are S3M's, the sample's rate that of C-4: the Amiga model.
  m.module_flags = MODULE_WIDE_EFFECTS;
}

}  // namespace

uint16_t gdm_prepare() { return loader_start_work<GdmReader>() ? 1 : 0; }

// Looks for both marks, at 0 and at 47h, in a single peek of 4Bh bytes; a shorter file is not a
// GDM. It uses only the stack and so needs no work block. The version is left to read_header,
// which can refuse it with a reason.
uint16_t gdm_identify() {
  uint8_t h[gdm::HDR_FORMAT_MAGIC + sizeof gdm::FORMAT_MAGIC];
  return loader_peek(0, h, sizeof h) && mem_compare(h + gdm::HDR_MAGIC, gdm::MAGIC, sizeof gdm::MAGIC) == 0 &&
         mem_compare(h + gdm::HDR_FORMAT_MAGIC, gdm::FORMAT_MAGIC, sizeof gdm::FORMAT_MAGIC) == 0;
}

uint16_t gdm_load() {
  // Comes first, since every reading step goes through this member.
  reader().file = FileReader::of_loader_file();
  // Every GDM was converted, and BWSB plays them all with one replayer: Scream Tracker 3's rules,
  // its shared effect memory included, with no fast slides and offset memory on.
  reader().traits = S3mSongTraits{false, false, true, reader().jumps, true, true};
  // The order matters: read_orders needs the pattern count from the header, and read_patterns
  // needs the orders, the jump table and the pattern offsets. The first failure stops the rest.
  if (!read_header() || !name_song() || !read_orders() || !find_patterns() || !read_patterns() || !read_samples()) {
    return 0;
  }
  set_song_defaults();
  return 1;
}

void gdm_release() { loader_end_work(); }
