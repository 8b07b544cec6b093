/*
 * Walks the file's chunks once, keeping the song record and a table of where the pattern and
 * instrument chunks lie, then fills loader_module from those. Each packed pattern is unpacked into
 * one shared grid of cells, and put_row, passed as the callback, writes the grid's cells to the
 * tracks before the next pattern overwrites it. Samples are only located, not read. The steps run
 * in a fixed order: the chunk walk supplies the counts that the song and order checks compare
 * against, and those checks bound the indexes used for patterns. Damaged parts are mostly noted
 * and play empty or silent, while a bad song record refuses the load.
 */
#include "loader/dsm_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/dsm_format.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/pattern_tracks.h"
#include "loader/protracker_effects.h"
#include "loader/restart_copy.h"
#include "loader/sample_data.h"
#include "loader/track.h"

const ModuleLoader dsm_loader = {nullptr, "DSM", "DSM loader v1.0", dsm_prepare, dsm_identify, dsm_load, dsm_release};

namespace {

constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t DEFAULT_TEMPO = 125;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t PAN_CENTRE = 128;
constexpr uint8_t MOD_PANNING_EFFECT = 0x8;
constexpr uint8_t MOD_EXTENDED_EFFECT = 0xE;
constexpr uint8_t MOD_RETRIGGER = 0x9;  // E9x
constexpr uint8_t LAST_MOD_COMMAND = 0xF;
constexpr uint32_t MAX_INSTRUMENTS = 255;
// DSIK's notes count from 1: its note 49 plays the sample at its own rate, as the model's 48 does.
constexpr uint8_t NOTE_OFFSET = 1;

// volume starts at 0xFF because 0 is a real volume, and has_command is kept apart because command
// 0 with a parameter is ProTracker's arpeggio. An instrument of 0 means none.
struct Cell {
  uint8_t note = 0;  // 0 none, else DSIK's note
  uint8_t instrument = 0;
  uint8_t volume = 0xFF;
  bool has_command = false;
  uint8_t command = 0;
  uint8_t param = 0;
};

struct Chunk {
  uint32_t offset = 0;  // of the chunk's data
  uint32_t size = 0;    // what of it lies inside the file
};

struct DsmReader : LoaderWork {
  FileReader file;
  uint8_t song[dsm::SONG_SIZE] = {};
  Chunk patterns[dsm::MAX_PATTERNS] = {};
  Chunk instruments[MAX_INSTRUMENTS] = {};
  uint16_t file_patterns = 0;
  uint16_t instrument_total = 0;
  uint8_t channels = 0;
  RestartCopy restart;
  uint16_t building = 0;  // the pattern whose tracks are being built
  ProTrackerDialect dialect;
  Cell cells[dsm::ROWS][dsm::CHANNEL_SLOTS] = {};
};

DsmReader& reader() { return loader_work<DsmReader>(); }
FileReader& file() { return reader().file; }
const uint8_t* song() { return reader().song; }

bool named(const uint8_t* name, const uint8_t (&expected)[4]) { return mem_compare(name, expected, 4) == 0; }

// The chunks' places: the SONG record read, the INST and PATT chunks listed in their order. A
// chunk the file's end cuts keeps what is there.
uint16_t find_chunks() {
  uint8_t magic[4] = {};
  file().read_at(0, magic, sizeof magic);
  uint64_t at = named(magic, dsm::RIFF_MAGIC) ? dsm::RIFF_CHUNKS : dsm::BARE_CHUNKS;
  bool have_song = false;
  uint32_t skipped_instruments = 0;
  // Ends when fewer than 8 bytes are left. Each turn moves forward by at least the chunk header,
  // so a size of 0 cannot stall the walk, and 64 bits keep a huge size from wrapping it back.
  while (file().holds(at, dsm::CHUNK_HEADER_SIZE)) {
    uint8_t header[dsm::CHUNK_HEADER_SIZE];
    file().read_at(at, header, sizeof header);
    const uint64_t data = at + dsm::CHUNK_HEADER_SIZE;
    const uint32_t size = le32(header + 4);
    const Chunk chunk{static_cast<uint32_t>(data), file().left_from(data) < size ? file().left_from(data) : size};
    // The first SONG chunk is the one used. A later one matches none of the branches and is
    // skipped.
    if (named(header, dsm::SONG_CHUNK) && !have_song) {
      if (!file().need_at(data, reader().song, dsm::SONG_SIZE, ERROR_LOADING_HEADER, "SONG chunk")) return 0;
      have_song = true;
    } else if (named(header, dsm::PATT_CHUNK)) {
      // Too many patterns refuse the file, while surplus INST chunks are counted and dropped: a
      // cell's instrument byte, counted from 1, cannot name one past 255.
      if (reader().file_patterns == dsm::MAX_PATTERNS) {
        return loader_refuse(ERROR_LOADING_PATTERN, "more than 256 PATT chunks (at most 256 patterns)");
      }
      reader().patterns[reader().file_patterns++] = chunk;
    } else if (named(header, dsm::INST_CHUNK)) {
      if (reader().instrument_total < MAX_INSTRUMENTS) {
        reader().instruments[reader().instrument_total++] = chunk;
      } else {
        ++skipped_instruments;
      }
    }
    // Steps by the declared size, not the clipped one, so a chunk cut by the file's end also ends
    // the walk. No pad byte is added after an odd size: a chunk at 12 with 5 bytes of data puts
    // the next at 12 + 8 + 5 = 25.
    at = data + size;
  }
  if (!have_song) return loader_refuse(ERROR_LOADING_HEADER, "no SONG chunk before the file's end at %u", file().length());
  if (skipped_instruments) report_note("%u INST chunks past the 255th dropped", skipped_instruments);
  return 1;
}

uint16_t read_song() {
  const uint8_t* s = song();
  const uint16_t channels = le16(s + dsm::SONG_CHANNELS);
  if (channels == 0 || channels > dsm::CHANNEL_SLOTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u channels (this reader takes 1 to 16)", channels);
  }
  reader().channels = static_cast<uint8_t>(channels);
  const uint16_t order_count = le16(s + dsm::SONG_ORDER_COUNT);
  // song[] has room for 128 orders, so this check is what keeps read_orders inside the array.
  if (order_count > dsm::ORDER_SLOTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u orders (at most 128)", order_count);
  }
  const uint16_t samples = le16(s + dsm::SONG_SAMPLE_COUNT);
  // A mismatch is only noted. The number of INST chunks found, not this count, sizes the
  // instrument list and limits the cells' instrument numbers.
  if (samples > reader().instrument_total) {
    report_note("%u instruments the SONG chunk counts have no INST chunk", samples - reader().instrument_total);
  }
  Module& m = loader_state().loader_module;
  char tracker[48];
  const int n = std::snprintf(tracker, sizeof tracker, "Digital Sound Interface Kit (file version %u)",
                              le16(s + dsm::SONG_VERSION));
  return loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), static_cast<uint16_t>(n)) &&
         loader_copy_text(&m.title, s + dsm::SONG_NAME, loader_text_length(s + dsm::SONG_NAME, dsm::SONG_NAME_SIZE));
}

// The order list without skip entries, ended by the first end mark, and the restart's copy.
uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  const uint16_t count = le16(song() + dsm::SONG_ORDER_COUNT);
  const uint16_t restart_entry = le16(song() + dsm::SONG_RESTART);
  int16_t restart = -1;
  uint16_t kept = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t entry = song()[dsm::SONG_ORDERS + i];
    if (entry == dsm::ORDER_END) break;
    // Skip entries shift the positions after them, so the restart is translated to the kept list.
    // This comes before the skip test, so a restart on a skip entry moves to the next kept order:
    // with orders 5, FEh, 7 and restart 1, kept is 1 at that point, which is where 7 goes.
    if (i == restart_entry) restart = static_cast<int16_t>(kept);
    if (entry != dsm::ORDER_SKIP) m.order_list[kept++] = entry;
  }
  if (kept == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = kept;
  // restart is still -1 when the entry lies past the count or behind the end mark, and equals kept
  // when only skip entries follow it. Both cases fall back to the start.
  if (restart_entry != 0 && (restart < 0 || restart >= kept)) {
    report_note("restart position %u past the order list: the song restarts at the start", restart_entry);
    restart = -1;
  }
  m.pattern_count = loader_mend_orders(m.order_list, kept, reader().file_patterns);
  reader().restart = loader_plan_restart(restart > 0 ? static_cast<uint8_t>(restart) : 0);
  return 1;
}

// ---- Patterns ----

void clear_cells() {
  for (auto& row : reader().cells) {
    for (Cell& c : row) c = Cell{};
  }
}

// One pattern's rows into the cells; what the chunk's end cuts plays empty.
void decode_pattern(uint16_t p) {
  clear_cells();
  // A pattern number without a PATT chunk keeps the cleared cells and plays empty.
  if (p >= reader().file_patterns) return;
  const Chunk& chunk = reader().patterns[p];
  if (chunk.size <= dsm::PATTERN_LENGTH_SIZE) return;
  // The length word is stepped over unread: the chunk's own size, already clipped to the file,
  // bounds the stream.
  ByteStream in(file(), chunk.offset + dsm::PATTERN_LENGTH_SIZE, chunk.size - dsm::PATTERN_LENGTH_SIZE);
  uint8_t row = 0;
  while (row < dsm::ROWS) {
    uint8_t what = 0;
    if (!in.next(&what)) break;
    if (what == 0) {
      ++row;
      continue;
    }
    // B3h, for example, is 80h + 20h + 10h + 3: channel 3, followed by a note byte, a volume byte
    // and the two command bytes, with no instrument byte.
    const uint8_t channel = what & dsm::CHANNEL_MASK;
    Cell scratch;
    const bool kept = channel < reader().channels;
    if (!kept) report_note("events on channels past the song's dropped");
    // An entry for a channel the song lacks still has its bytes read, into scratch. Skipping them
    // unread would make the next data byte look like an entry byte and garble the rest of the
    // pattern.
    Cell& to = kept ? reader().cells[row][channel] : scratch;
    if ((what & dsm::HAS_NOTE) && !in.next(&to.note)) break;
    if ((what & dsm::HAS_INSTRUMENT) && !in.next(&to.instrument)) break;
    if ((what & dsm::HAS_VOLUME) && !in.next(&to.volume)) break;
    if (what & dsm::HAS_COMMAND) {
      if (!in.next(&to.command) || !in.next(&to.param)) break;
      // Set only once both bytes have arrived, so a command cut off before its parameter does not
      // play.
      to.has_command = true;
    }
  }
  if (row < dsm::ROWS) report_note("pattern %u cut short: its rest plays empty", p);
}

void put_command(const Cell& c) {
  if (!c.has_command) return;
  if (c.command == MOD_PANNING_EFFECT) {
    // Surround has to be tested first, since A4h is also past 80h and would otherwise get the
    // other note.
    if (c.param == dsm::PAN_SURROUND) {
      report_note("effect 8A4 (surround) dropped");
    } else if (c.param > dsm::PAN_FULL_RIGHT) {
      report_note("effect 8xx past 80h (no pan) dropped");
    } else {
      // Stretches 0..80h to 0..255: 40h becomes 128, while 80h is set to 255 because its double,
      // 256, does not fit a byte.
      track_put_effect(EFFECT_SET_PANNING, c.param == dsm::PAN_FULL_RIGHT ? 255 : static_cast<uint8_t>(2 * c.param));
    }
    return;
  }
  // DSIK has no retrigger.
  if (c.command == MOD_EXTENDED_EFFECT && (c.param >> 4) == MOD_RETRIGGER) {
    report_note("effect E9x (retrigger, which DSIK does not play) dropped");
    return;
  }
  if (c.command > LAST_MOD_COMMAND) {
    report_note("command numbers past Fh dropped");
    return;
  }
  const ModelEffect e = pt_translate(c.command, c.param, c.note != 0, reader().dialect);
  if (e.written) track_put_effect(e.effect, e.param);
}

// Note before instrument, so that the instrument opcode recomputes the new note's period.
uint16_t put_cell(const Cell& c) {
  // The shift to the model's numbering turns 49 into 48. A note out of range is dropped alone, and
  // the rest of the cell is still handled.
  if (c.note > dsm::LAST_NOTE || (c.note != 0 && c.note - NOTE_OFFSET >= NOTE_COUNT)) {
    report_note("note bytes past the player's B-7 dropped");
  } else if (c.note) {
    track_put_note(static_cast<uint8_t>(c.note - NOTE_OFFSET));
  }
  if (c.instrument > reader().instrument_total) {
    report_note("instrument numbers without an INST chunk dropped");
  } else if (c.instrument) {
    track_put_instrument(static_cast<uint8_t>(c.instrument - 1));
  }
  // 0xFF is the cell's mark for no volume and passes without a note in the report; 65 to 254 are
  // reported. The volume goes in as an effect of its own, ahead of the cell's command.
  if (c.volume <= MAX_VOLUME) {
    track_put_effect(EFFECT_SET_VOLUME, c.volume);
  } else if (c.volume != 0xFF) {
    report_note("volumes past 64 dropped");
  }
  put_command(c);
  return track_end_row();
}

uint16_t put_row(uint16_t row, uint8_t channel) {
  loader_put_restart_jump(reader().restart, reader().building, row, channel, dsm::ROWS);
  return put_cell(reader().cells[row][channel]);
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = reader().channels;
  if (!loader_alloc_pattern_tracks(dsm::ROWS)) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    reader().building = p;
    // The source is looked up because a pattern made for the restart takes its rows from another
    // one. Decoding overwrites the shared cells, so each pattern has to be built before the next
    // is decoded.
    decode_pattern(restart_source_of(reader().restart, p));
    if (!loader_build_pattern_tracks(p, dsm::ROWS, put_row)) return 0;
  }
  return 1;
}

// ---- Samples ----

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  m.instrument_count = reader().instrument_total;
  if (m.instrument_count == 0) return 1;
  if (!loader_alloc_instruments()) return 0;
  for (uint16_t i = 0; i < reader().instrument_total; ++i) {
    const uint8_t number = static_cast<uint8_t>(i + 1);
    const Chunk& chunk = reader().instruments[i];
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    uint8_t r[dsm::INST_HEADER_SIZE];
    // The instrument and its one sample already exist by now, so a chunk that is too short leaves
    // a silent entry and the numbers of later instruments do not shift.
    if (chunk.size < dsm::INST_HEADER_SIZE) {
      report_note("INST chunk %u shorter than its header: loads silent", number);
      continue;
    }
    file().read_at(chunk.offset, r, sizeof r);
    if (!loader_copy_text(&ins.name, r + dsm::INST_NAME, loader_text_length(r + dsm::INST_NAME, dsm::INST_NAME_SIZE))) {
      return 0;
    }
    Sample& s = ins.samples[0];
    const uint16_t flags = le16(r + dsm::INST_FLAGS);
    const uint32_t rate = le32(r + dsm::INST_RATE);
    s.volume = r[dsm::INST_VOLUME] > MAX_VOLUME ? MAX_VOLUME : r[dsm::INST_VOLUME];
    // base_rate has 16 bits: a rate of 70000 would be cut to 4464, so the sample is left without
    // data instead. Its name and volume are kept.
    if (rate == 0 || rate > UINT16_MAX) {
      report_note("sample %u at a rate of %u Hz loads silent", number, rate);
      continue;
    }
    s.base_rate = static_cast<uint16_t>(rate);
    const bool wide = flags & dsm::INST_FLAG_16BIT;
    const uint32_t bytes_per_sample = wide ? 2 : 1;
    uint32_t length = le32(r + dsm::INST_LENGTH);
    // Room is counted in samples, as the stored length is. A 16-bit chunk of 1064 bytes has (1064
    // - 64) / 2 = 500.
    const uint32_t room = (chunk.size - dsm::INST_HEADER_SIZE) / bytes_per_sample;
    if (length > room) {
      report_note("sample %u cut short by its chunk's end: %u of %u samples kept", number, room, length);
      length = room;
    }
    if (length == 0) continue;
    // Delta data is marked signed whether or not the file's own signed flag is set.
    s.flags = static_cast<uint16_t>((wide ? SAMPLE_16BIT : 0) | ((flags & dsm::INST_FLAG_SIGNED) ? SAMPLE_SIGNED : 0) |
                                    ((flags & dsm::INST_FLAG_DELTA) ? SAMPLE_DELTA | SAMPLE_SIGNED : 0));
    s.seek_position = chunk.offset + dsm::INST_HEADER_SIZE;
    s.length = length;
    if (flags & dsm::INST_FLAG_LOOP) loader_set_loop(s, le32(r + dsm::INST_LOOP_START), le32(r + dsm::INST_LOOP_END), number);
  }
  return 1;
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  const uint8_t* s = song();
  m.initial_speed = s[dsm::SONG_SPEED] ? s[dsm::SONG_SPEED] : DEFAULT_SPEED;
  m.initial_tempo = s[dsm::SONG_TEMPO] ? s[dsm::SONG_TEMPO] : DEFAULT_TEMPO;
  const uint8_t global = s[dsm::SONG_GLOBAL_VOLUME];
  // A stored 0 means full here, not silence, and values past 64 are treated the same way; 48 stays
  // 48.
  m.initial_global_volume = global == 0 || global > dsm::MAX_GLOBAL_VOLUME ? GLOBAL_VOLUME_FULL : global;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) {
    const uint8_t pan = c < dsm::CHANNEL_SLOTS ? s[dsm::SONG_PANS + c] : PAN_CENTRE;
    // The scale matches effect 8xx: 40h gives 128 and 80h gives 255. Surround and other values
    // past 80h go to the centre, as do the channels past the 16 stored pans.
    m.channel_pan[c] = pan == dsm::PAN_FULL_RIGHT ? 255 : pan > dsm::PAN_FULL_RIGHT ? PAN_CENTRE : static_cast<uint8_t>(2 * pan);
  }
  // The sample's rate plays at C-4 with the Amiga model; loops per channel, as ProTracker's.
  m.module_flags = MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS;
}

}  // namespace

uint16_t dsm_prepare() { return loader_start_work<DsmReader>() ? 1 : 0; }

uint16_t dsm_identify() {
  uint8_t h[dsm::RIFF_FORM + sizeof dsm::FORM_MAGIC];
  if (!loader_peek(0, h, sizeof h)) return 0;
  // RIFF alone is not enough, since WAV files begin with it too: the form name at byte 8 decides.
  // A bare file has that name at byte 0.
  return (named(h, dsm::RIFF_MAGIC) && named(h + dsm::RIFF_FORM, dsm::FORM_MAGIC)) || named(h, dsm::FORM_MAGIC);
}

uint16_t dsm_load() {
  reader().file = FileReader::of_loader_file();
  // find_chunks has to come first because read_song compares against its instrument count.
  // read_orders depends on read_song having limited the order count, and read_patterns needs the
  // pattern count and restart plan that read_orders leaves.
  if (!find_chunks() || !read_song() || !read_orders() || !read_patterns() || !read_samples()) return 0;
  set_song_defaults();
  return 1;
}

void dsm_release() { loader_end_work(); }
