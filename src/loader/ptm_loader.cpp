/*
 * Turns the file into the module in one pass: header, names, orders, patterns, then samples, where
 * the first step to return 0 stops the rest. The steps share one work record, which holds the raw
 * header and sample records and a grid of unpacked events. Each pattern is unpacked row by row
 * into that grid, then walked column by column, so that every channel becomes a track kept in the
 * pool. The counts that read_header checks are the bounds the later steps index with, so it has to
 * run first.
 */
#include "loader/ptm_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/protracker_effects.h"
#include "loader/ptm_format.h"
#include "loader/sample_data.h"
#include "loader/track.h"
#include "loader/track_pool.h"

const ModuleLoader ptm_loader = {nullptr, "PTM", "PTM loader v1.0", ptm_prepare, ptm_identify, ptm_load, ptm_release};

namespace {

// The header has no field for speed or tempo, so every song starts with these two.
constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t DEFAULT_TEMPO = 125;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint16_t DEFAULT_RATE = 8363;
constexpr uint8_t LAST_MOD_EFFECT = 0x0F;
// A channel's pan p (0..15, 7 the middle) at 16 p + 4.
constexpr uint8_t PAN_STEP = 16;
constexpr uint8_t PAN_OFFSET = 4;

// PolyTracker's commands past the MOD letters.
enum PtmCommand : uint8_t {
  PTM_GLOBAL_VOLUME = 0x10,
  PTM_MULTI_RETRIGGER = 0x11,
  PTM_FINE_VIBRATO = 0x12,
  PTM_NOTE_SLIDE_A = 0x13,
  PTM_NOTE_SLIDE_B = 0x14,
  PTM_NOTE_SLIDE_RETRIGGER_A = 0x15,
  PTM_NOTE_SLIDE_RETRIGGER_B = 0x16,
  PTM_REVERSE = 0x17,
};

// One unpacked event. The bits in what tell a part that is present with value 0 from one that is
// absent: volume 0 with its bit set silences, without it nothing is written.
struct Cell {
  uint8_t what = 0;  // the event's ptm::EVENT_* bits; 0: nothing on this row
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t command = 0;
  uint8_t param = 0;
  uint8_t volume = 0;
};

// The arrays have the format's largest sizes, so the limits in read_header are also what keeps
// indexes inside them. The dialect stays at its defaults.
struct PtmReader : LoaderWork {
  FileReader file;
  uint8_t header[ptm::HEADER_SIZE] = {};
  uint8_t samples[ptm::MAX_SAMPLES][ptm::SAMPLE_RECORD_SIZE] = {};
  Cell cells[ptm::ROWS][ptm::CHANNEL_SLOTS] = {};
  uint16_t sample_total = 0;
  uint16_t file_patterns = 0;
  uint8_t channels = 0;
  TrackPool tracks;
  ProTrackerDialect dialect;
};

// Valid only while the work record exists, from ptm_prepare to ptm_release.
PtmReader& reader() { return loader_work<PtmReader>(); }
FileReader& file() { return reader().file; }

uint16_t read_header() {
  const uint8_t* h = reader().header;
  if (!file().need_at(0, reader().header, ptm::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  // The version is little-endian, so the major number is the second byte: 0203h is stored as 03 02
  // and shown as 2.03.
  const uint8_t major = h[ptm::HDR_VERSION + 1];
  if (major > ptm::LAST_MAJOR_VERSION) {
    return loader_refuse(ERROR_LOADING_HEADER, "version %X.%02X (this reader takes up to 2.x)", major,
                         h[ptm::HDR_VERSION]);
  }
  // Compared at 16 bits before it is narrowed: 257 channels would otherwise pass as 1.
  const uint16_t channels = le16(h + ptm::HDR_CHANNEL_COUNT);
  if (channels == 0 || channels > NARROW_FORMAT_CHANNELS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u channels (this reader takes 1 to 32)", channels);
  }
  reader().channels = static_cast<uint8_t>(channels);
  reader().sample_total = le16(h + ptm::HDR_SAMPLE_COUNT);
  if (reader().sample_total > ptm::MAX_SAMPLES) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u samples (at most 255)", reader().sample_total);
  }
  reader().file_patterns = le16(h + ptm::HDR_PATTERN_COUNT);
  if (reader().file_patterns > ptm::PATTERN_SLOTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u patterns (at most 128)", reader().file_patterns);
  }
  const uint16_t orders = le16(h + ptm::HDR_ORDER_COUNT);
  if (orders == 0 || orders > ptm::ORDER_SLOTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u orders (this reader takes 1 to 256)", orders);
  }
  // Read last, since the size depends on the checked sample count: at most 255 x 80 = 20400 bytes.
  return file().need_at(ptm::HEADER_SIZE, reader().samples, reader().sample_total * ptm::SAMPLE_RECORD_SIZE,
                        ERROR_LOADING_HEADER, "sample records");
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  char tracker[32];
  // With the major version at most 2 the text is 16 characters long, so n is its true length and
  // nothing is cut.
  const int n = std::snprintf(tracker, sizeof tracker, "PolyTracker %X.%02X", h[ptm::HDR_VERSION + 1], h[ptm::HDR_VERSION]);
  return loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), static_cast<uint16_t>(n)) &&
         loader_copy_text(&m.title, h + ptm::HDR_TITLE, loader_text_length(h + ptm::HDR_TITLE, ptm::HDR_TITLE_SIZE));
}

// The orders up to the count or the first FFh.
uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  const uint16_t orders = le16(reader().header + ptm::HDR_ORDER_COUNT);
  uint16_t count = 0;
  while (count < orders && reader().header[ptm::HDR_ORDERS + count] != ptm::ORDER_END) {
    m.order_list[count] = reader().header[ptm::HDR_ORDERS + count];
    ++count;
  }
  // A non-zero count can still give no positions, when the very first entry is FFh.
  if (count == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = count;
  // The pattern count comes from the mended list and not from the header, so it can name a pattern
  // the file lacks; build_pattern makes that one empty.
  m.pattern_count = loader_mend_orders(m.order_list, count, reader().file_patterns);
  return 1;
}

// ---- Patterns ----

void put_command(uint8_t command, uint8_t p, bool has_note) {
  if (command <= LAST_MOD_EFFECT) {
    const ModelEffect e = pt_translate(command, p, has_note, reader().dialect);
    if (e.written) track_put_effect(e.effect, e.param);
    return;
  }
  switch (command) {
    case PTM_GLOBAL_VOLUME: track_put_effect(EFFECT_GLOBAL_VOLUME, p > MAX_VOLUME ? MAX_VOLUME : p); return;
    case PTM_MULTI_RETRIGGER: track_put_effect(EFFECT_RETRIGGER, p); return;
    case PTM_FINE_VIBRATO: track_put_effect(EFFECT_FINE_VIBRATO, p); return;
    // The peers disagree on which way 13h and 14h slide; neither has a model effect.
    case PTM_NOTE_SLIDE_A:
    case PTM_NOTE_SLIDE_B: report_note("effect %02Xh (note slide) dropped", command); return;
    case PTM_NOTE_SLIDE_RETRIGGER_A:
    case PTM_NOTE_SLIDE_RETRIGGER_B: report_note("effect %02Xh (note slide and retrigger) dropped", command); return;
    case PTM_REVERSE: report_note("effect 17h (reverse) dropped"); return;
    default: report_note("effect %02Xh (not a PolyTracker command) dropped", command); return;
  }
}

// Note before instrument, so that the instrument opcode recomputes the new note's period.
void put_cell(const Cell& c) {
  // True for 1 to 253 only: 0 and 255 are no note and 254 is a cut. put_command needs it for EDx.
  const bool has_note = (c.what & ptm::EVENT_NOTE) && c.note > 0 && c.note < ptm::NOTE_CUT;
  if (c.what & ptm::EVENT_NOTE) {
    if (c.note == ptm::NOTE_CUT) {
      track_put_effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 0));
    } else if (has_note && c.note > NOTE_COUNT) {
      report_note("note %u past the player's highest (96) dropped", c.note);
    } else if (has_note) {
      // File notes and instruments count from 1, the track's from 0: note 49 goes in as 48.
      // Instrument 0 means none and writes nothing.
      track_put_note(static_cast<uint8_t>(c.note - 1));
    }
    if (c.instrument > reader().sample_total) {
      report_note("sample number %u beyond %u dropped", c.instrument, reader().sample_total);
    } else if (c.instrument) {
      track_put_instrument(static_cast<uint8_t>(c.instrument - 1));
    }
  }
  if (c.what & ptm::EVENT_VOLUME) {
    if (c.volume > MAX_VOLUME) report_note("volume %u cut to 64", c.volume);
    track_put_effect(EFFECT_SET_VOLUME, c.volume > MAX_VOLUME ? MAX_VOLUME : c.volume);
  }
  if (c.what & ptm::EVENT_COMMAND) put_command(c.command, c.param, has_note);
}

// The pattern's 64 rows into cells; a pattern whose rows the file cuts is refused.
uint16_t read_cells(uint16_t pattern, uint32_t offset) {
  // The grid is reused for every pattern; without this, events of the previous one would show
  // through in rows that this one leaves empty.
  for (auto& row : reader().cells) {
    for (Cell& c : row) c = Cell{};
  }
  if (offset == 0) return 1;
  // A pattern stores no length, so the stream may run to the file's end and only the 64 row ends
  // stop it.
  ByteStream in(file(), offset, file().left_from(offset));
  for (uint8_t row = 0; row < ptm::ROWS; ++row) {
    for (;;) {
      uint8_t what = 0;
      if (!in.next(&what)) {
        return loader_refuse(ERROR_LOADING_PATTERN, "pattern %u: row %u passes the file's end at %u", pattern, row,
                             file().length());
      }
      if (what == 0) break;
      // The parts follow in a fixed order. Bytes 61 31 02 0C 20 00 read as channel 1 (from 0),
      // note 49, instrument 2, command 0Ch with parameter 20h, then the row's end.
      Cell c;
      c.what = what;
      if (what & ptm::EVENT_NOTE) {
        c.note = in.next_or_zero();
        c.instrument = in.next_or_zero();
      }
      if (what & ptm::EVENT_COMMAND) {
        c.command = in.next_or_zero();
        c.param = in.next_or_zero();
      }
      if (what & ptm::EVENT_VOLUME) c.volume = in.next_or_zero();
      const uint8_t channel = what & ptm::EVENT_CHANNEL_MASK;
      // Checked only after the event's parts are read, so that skipping it leaves the stream at
      // the next event.
      if (channel >= reader().channels) {
        report_note("events on channel %u beyond %u dropped", channel + 1u, reader().channels);
        continue;
      }
      // A second event for the same channel and row replaces the first one whole.
      reader().cells[row][channel] = c;
    }
  }
  return 1;
}

// A pattern past the file's (the order mend's empty one) reads no cells.
uint16_t build_pattern(uint16_t pattern) {
  Module& m = loader_state().loader_module;
  // The product is 32 bits wide, so the highest pointer, FFFFh, gives 1048560 without wrapping. A
  // stored pointer of 0 also means an empty pattern.
  const uint32_t offset = pattern < reader().file_patterns
                              ? le16(reader().header + ptm::HDR_PATTERN_POINTERS + 2 * pattern) * ptm::PARAGRAPH
                              : 0;
  if (!read_cells(pattern, offset)) return 0;
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    track_reset();
    // Empty rows are ended too, so each track spans all 64 rows.
    for (uint8_t row = 0; row < ptm::ROWS; ++row) {
      put_cell(reader().cells[row][c]);
      if (!track_end_row()) return 0;
    }
    uint16_t index = 0;
    if (!track_pool_keep(reader().tracks, track_finish(), &index)) return 0;
    m.pattern_tracks[pattern * m.channel_count + c] = index;
  }
  return 1;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = reader().channels;
  // An upper bound for the allocations, one track per pattern and channel; it drops to the number
  // the pool really used once all patterns are built.
  m.track_count = static_cast<uint16_t>(m.pattern_count * m.channel_count);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  if (!track_pool_open_shared(reader().tracks, m.track_count)) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    if (!build_pattern(p)) return 0;
  }
  m.track_count = reader().tracks.used;
  return 1;
}

// ---- Samples ----

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  // Samples that are left out keep their instrument slot, so the numbers in the patterns still
  // match.
  m.instrument_count = reader().sample_total;
  if (!loader_alloc_instruments()) return 0;
  for (uint16_t i = 0; i < reader().sample_total; ++i) {
    const uint8_t* r = reader().samples[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Sample* s = loader_one_sample_instrument(m.instruments[i], r + ptm::SMP_NAME, ptm::SMP_NAME_SIZE);
    if (!s) return 0;
    const uint8_t type = r[ptm::SMP_TYPE];
    if ((type & ptm::TYPE_KIND_MASK) != ptm::TYPE_PCM) {
      if (type & ptm::TYPE_KIND_MASK) report_note("sample %u of type %u (not a sampled sound) left out", number, type & 3u);
      continue;
    }
    const bool wide = type & ptm::TYPE_16BIT;
    const uint32_t bytes_per_sample = wide ? 2 : 1;
    s->base_rate = le16(r + ptm::SMP_C4_SPEED);
    if (s->base_rate == 0) {
      report_note("sample %u rate 0 played at 8363 Hz", number);
      s->base_rate = DEFAULT_RATE;
    }
    s->volume = r[ptm::SMP_VOLUME] > MAX_VOLUME ? MAX_VOLUME : r[ptm::SMP_VOLUME];
    if (r[ptm::SMP_VOLUME] > MAX_VOLUME) report_note("sample %u volume %u cut to 64", number, r[ptm::SMP_VOLUME]);
    // Deltas of bytes, a 16-bit sample's as one byte stream.
    s->flags = SAMPLE_SIGNED | (wide ? SAMPLE_16BIT | SAMPLE_BYTE_DELTA : SAMPLE_DELTA);
    // Bytes to samples, an odd last byte lost: 1001 bytes at 16 bits give 500.
    const uint32_t stored = le32(r + ptm::SMP_LENGTH) / bytes_per_sample;
    // A sample that can't be placed costs only itself: the song goes on loading, and no loop is
    // set.
    if (!loader_place_sample(*s, file(), le32(r + ptm::SMP_DATA_OFFSET), stored, bytes_per_sample, number)) continue;
    if (!(type & ptm::TYPE_LOOP)) continue;
    // The stored end is one past the loop's end, as the peers read it.
    uint32_t end = le32(r + ptm::SMP_LOOP_END);
    // Done in bytes, before the division: at 16 bits 2001 becomes 2000, then 1000. The test also
    // keeps an end of 0 from wrapping round.
    if (end > le32(r + ptm::SMP_LOOP_START)) --end;
    if (!loader_set_loop(*s, le32(r + ptm::SMP_LOOP_START) / bytes_per_sample, end / bytes_per_sample, number)) continue;
    // Ping-pong counts only together with the loop bit and an accepted loop.
    if (type & ptm::TYPE_PINGPONG) s->flags |= SAMPLE_PINGPONG;
  }
  return 1;
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  for (uint8_t c = 0; c < NARROW_FORMAT_CHANNELS; ++c) {
    // The mask keeps the result within a byte: 0 gives 4, 7 gives 116 and 15 gives 244.
    m.channel_pan[c] = static_cast<uint8_t>((reader().header[ptm::HDR_PANS + c] & 15) * PAN_STEP + PAN_OFFSET);
  }
  m.initial_speed = DEFAULT_SPEED;
  m.initial_tempo = DEFAULT_TEMPO;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  // The Amiga model at each sample's C4 speed; global volume and fine vibrato are wide effects.
  m.module_flags = MODULE_WIDE_EFFECTS;
}

}  // namespace

uint16_t ptm_prepare() { return loader_start_work<PtmReader>() ? 1 : 0; }

uint16_t ptm_identify() {
  uint8_t h[ptm::HDR_MAGIC + sizeof ptm::MAGIC];
  // The peek comes first, so h is not examined unless it was filled.
  return loader_peek(0, h, sizeof h) && h[ptm::HDR_MARK] == ptm::MARK &&
         mem_compare(h + ptm::HDR_MAGIC, ptm::MAGIC, sizeof ptm::MAGIC) == 0;
}

uint16_t ptm_load() {
  reader().file = FileReader::of_loader_file();
  const bool loaded = read_header() && name_song() && read_orders() && read_patterns() && read_samples();
  // Closed on success and failure alike, after read_patterns has taken the used count from it.
  track_pool_close(reader().tracks);
  if (!loaded) return 0;
  set_song_defaults();
  return 1;
}

void ptm_release() {
  // reader() needs a record, so the pool is closed only if there is one, and before the record
  // that holds it goes.
  if (loader_has_work()) track_pool_close(reader().tracks);
  loader_end_work();
}
