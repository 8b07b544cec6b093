/*
 * Turns a MultiTracker module into the player's Module, keeping all intermediate state in one
 * MtmReader work block. mtm_prepare must have set that block up before mtm_load runs. Loading
 * first fixes every section's offset from the header, then fills in texts, patterns with their
 * tracks, and samples, and stops at the first step that returns 0. Patterns hold only track
 * numbers, so each stored track is translated once, cell by cell, and shared by the patterns that
 * name it. A survey of all speed commands comes before that translation, because its answer
 * changes the effects written.
 */
#include "loader/mtm_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/mod_effects.h"
#include "loader/mtm_format.h"
#include "loader/order_list.h"
#include "loader/protracker_effects.h"
#include "loader/track.h"

const ModuleLoader mtm_loader = {nullptr, "MTM", "MTM loader v1.0", mtm_prepare, mtm_identify, mtm_load, mtm_release};

namespace {

constexpr uint8_t MTM_SPEED = 6;
constexpr uint8_t MTM_TEMPO = 125;
constexpr uint8_t MAX_VOLUME = 64;
// An Fxx parameter below this sets the speed, one from here up the tempo: F1F is speed 31, F20 is
// tempo 32.
constexpr uint8_t FIRST_TEMPO_PARAMETER = 0x20;
constexpr uint8_t MOD_SPEED_EFFECT = 0xF;
constexpr uint8_t MOD_PANNING_EFFECT = 0x8;
constexpr uint8_t MOD_BREAK_EFFECT = 0xD;
constexpr uint8_t MOD_EXTENDED_EFFECT = 0xE;
constexpr uint8_t MAX_BREAK_ROW = 63;
// A loop shorter than this clicks rather than sounds: MultiTracker's own files never hold one.
constexpr uint32_t MIN_LOOP_BYTES = 4;
// Track 0 is the empty one, so the track table holds the file's tracks after it.
constexpr uint32_t MAX_FILE_TRACKS = MEM_BLOCK_LIMIT / sizeof(Track) - 1;
// E sub-commands MultiTracker never played: filter, glissando, both waveforms, loop, invert loop.
constexpr uint16_t UNPLAYED_EXTENDED = 1u << 0x0 | 1u << 0x3 | 1u << 0x4 | 1u << 0x6 | 1u << 0x7 | 1u << 0xF;

struct MtmReader : LoaderWork {
  FileReader file;
  uint8_t header[mtm::HEADER_SIZE] = {};
  // Sized for the largest count a u8 can give, so the read in read_header cannot overrun it
  // whatever the file says.
  uint8_t samples[UINT8_MAX][mtm::SAMPLE_RECORD_SIZE] = {};
  uint8_t orders[mtm::ORDER_SLOTS] = {};
  // Holds one raw track at a time: the next read_track overwrites it, so a cell pointer into it
  // lasts only until then.
  uint8_t track[mtm::TRACK_SIZE] = {};
  uint16_t track_total = 0;   // stored tracks, 1..track_total
  uint16_t file_patterns = 0;
  uint8_t sample_total = 0;
  uint8_t rows = mtm::MAX_ROWS;
  // Each section starts where the one before it ends, so read_header has to compute these in file
  // order before anything else reads by them.
  uint32_t samples_offset = 0;
  uint32_t orders_offset = 0;
  uint32_t tracks_offset = 0;
  uint32_t lists_offset = 0;
  uint32_t comment_offset = 0;
  uint32_t data_offset = 0;
  // MultiTracker's Fxx sets the other of speed and tempo back to its default; files where one row
  // sets both were written by other programs, which do not.
  bool resets_speed_and_tempo = true;
  ProTrackerDialect dialect;
};

MtmReader& reader() { return loader_work<MtmReader>(); }
FileReader& file() { return reader().file; }

uint16_t read_header() {
  const uint8_t* h = reader().header;
  // h already points at the buffer being filled, so the fields read through it below are the
  // file's own once this succeeds.
  if (!file().need_at(0, reader().header, mtm::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  const uint8_t version = h[mtm::HDR_VERSION];
  if (version >= mtm::FIRST_UNREAD_VERSION) {
    return loader_refuse(ERROR_LOADING_HEADER, "version %u.%u (this reader takes 1.x)", version >> 4, version & 15);
  }
  const uint8_t channels = h[mtm::HDR_CHANNELS];
  if (channels == 0 || channels > NARROW_FORMAT_CHANNELS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u channels (this reader takes 1 to 32)", channels);
  }
  const uint8_t rows = h[mtm::HDR_ROWS];
  if (rows > mtm::MAX_ROWS) return loader_refuse(ERROR_LOADING_HEADER, "%u rows per track (at most 64)", rows);
  // A row count of 0 stands for the full 64.
  reader().rows = rows == 0 ? mtm::MAX_ROWS : rows;
  reader().track_total = le16(h + mtm::HDR_TRACK_COUNT);
  // Leaves space for the empty track 0: the model's table has track_total + 1 entries and must fit
  // in one memory block.
  if (reader().track_total > MAX_FILE_TRACKS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u tracks (this reader takes up to %u)", reader().track_total,
                         MAX_FILE_TRACKS);
  }
  // The header stores the last pattern's number, so 255 means 256 patterns, which needs the 16-bit
  // type.
  reader().file_patterns = static_cast<uint16_t>(h[mtm::HDR_LAST_PATTERN] + 1);
  reader().sample_total = h[mtm::HDR_SAMPLE_COUNT];
  reader().samples_offset = mtm::HEADER_SIZE;
  // With 2 samples, 3 tracks, 2 patterns and a 40-byte comment, the orders start at 140, tracks at
  // 268, lists at 844, comment at 972 and sample data at 1012. The largest counts stay far below
  // 32 bits: 65535 tracks take about 12.6 million bytes.
  reader().orders_offset = reader().samples_offset + reader().sample_total * mtm::SAMPLE_RECORD_SIZE;
  reader().tracks_offset = reader().orders_offset + mtm::ORDER_SLOTS;
  reader().lists_offset = reader().tracks_offset + reader().track_total * mtm::TRACK_SIZE;
  reader().comment_offset = reader().lists_offset + reader().file_patterns * mtm::PATTERN_LIST_SIZE;
  reader().data_offset = reader().comment_offset + le16(h + mtm::HDR_COMMENT_LENGTH);
  if (!file().need_at(reader().samples_offset, reader().samples, reader().sample_total * mtm::SAMPLE_RECORD_SIZE,
                      ERROR_LOADING_HEADER, "sample records") ||
      !file().need_at(reader().orders_offset, reader().orders, mtm::ORDER_SLOTS, ERROR_LOADING_HEADER, "order list")) {
    return 0;
  }
  char what[48];
  std::snprintf(what, sizeof what, "%u tracks and %u patterns", reader().track_total, reader().file_patterns);
  // Tracks and pattern lists must be present in full, which is why pattern_track can ignore the
  // result of its read. The comment and the sample data are left out of this check, as both may be
  // cut short.
  if (!file().holds(reader().tracks_offset, reader().comment_offset - reader().tracks_offset)) {
    return file().refuse_past_end(reader().tracks_offset, reader().comment_offset - reader().tracks_offset,
                                  ERROR_LOADING_PATTERN, what);
  }
  return 1;
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  const uint8_t version = reader().header[mtm::HDR_VERSION];
  char tracker[32];
  const int n = std::snprintf(tracker, sizeof tracker, "MultiTracker %u.%u", version >> 4, version & 15);
  if (!loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), static_cast<uint16_t>(n))) return 0;
  if (!loader_copy_text(&m.title, reader().header + mtm::HDR_TITLE, mtm::HDR_TITLE_SIZE)) return 0;
  const uint16_t comment_length = le16(reader().header + mtm::HDR_COMMENT_LENGTH);
  if (comment_length == 0) return 1;
  auto* comment = static_cast<uint8_t*>(loader_alloc(comment_length));
  if (!comment) return 0;
  // A comment cut by the file's end keeps what is there; its lines are NUL-padded.
  file().read_some_at(reader().comment_offset, comment, comment_length);
  // Padding becomes spaces so that each line keeps its 40 columns: "AB" and 38 NULs turn into "AB"
  // and 38 spaces.
  for (uint16_t i = 0; i < comment_length; ++i) {
    if (comment[i] == 0) comment[i] = ' ';
  }
  // The result is kept aside so that the buffer is freed whether or not the copy worked.
  const bool copied = loader_copy_text(&m.comment, comment, comment_length);
  mem_free(comment);
  return copied ? 1 : 0;
}

// Gives the track number exactly as stored: 0 is the empty track, and a value above track_total is
// possible, so callers must check it. Each list has 32 entries however many channels are in use,
// so pattern 2, channel 3 lies 2 x 64 + 3 x 2 = 134 bytes into the lists.
uint16_t pattern_track(uint16_t pattern, uint8_t channel) {
  uint8_t number[2] = {};
  file().read_at(reader().lists_offset + pattern * mtm::PATTERN_LIST_SIZE + channel * 2u, number, sizeof number);
  return le16(number);
}

// Takes numbers from 1, since track 0 has no bytes in the file and would wrap the subtraction.
// Track 3 starts 2 x 192 = 384 bytes into the tracks.
uint16_t read_track(uint16_t number) {
  char what[24];
  std::snprintf(what, sizeof what, "track %u", number);
  return file().need_at(reader().tracks_offset + (number - 1u) * mtm::TRACK_SIZE, reader().track, mtm::TRACK_SIZE,
                        ERROR_LOADING_PATTERN, what);
}

// Whether any row of the song sets speed and tempo at once (on two channels, as MOD can).
uint16_t survey_speed_commands() {
  const uint8_t channels = reader().header[mtm::HDR_CHANNELS];
  for (uint16_t p = 0; p < reader().file_patterns; ++p) {
    // One bit per row, enough for the 64-row maximum, and started afresh for each pattern because
    // only commands on the same row count.
    uint64_t speed_rows = 0;
    uint64_t tempo_rows = 0;
    for (uint8_t c = 0; c < channels; ++c) {
      const uint16_t t = pattern_track(p, c);
      // These slots play the empty track, so they hold no commands. The return of 0 below means a
      // failed read, not that no such row was found.
      if (t == 0 || t > reader().track_total) continue;
      if (!read_track(t)) return 0;
      for (uint8_t row = 0; row < reader().rows; ++row) {
        const uint8_t* cell = reader().track + row * mtm::CELL_SIZE;
        // F00 counts as neither speed nor tempo.
        if (mtm::cell_effect(cell) != MOD_SPEED_EFFECT || cell[2] == 0) continue;
        (cell[2] < FIRST_TEMPO_PARAMETER ? speed_rows : tempo_rows) |= uint64_t{1} << row;
      }
    }
    // F06 on row 4 of one channel and F7D on row 4 of another set bit 4 in both masks. One such
    // row settles the question for the whole song, so the search ends here.
    if (speed_rows & tempo_rows) {
      reader().resets_speed_and_tempo = false;
      return 1;
    }
  }
  return 1;
}

// ---- Cells into rows ----

// MultiTracker reads Dxx's digits as decimal, but a low digit past 9 as hexadecimal: D1A is row 26.
uint8_t break_parameter(uint8_t p) {
  // Two decimal digits already name the row: 0x15 is row 15 and passes through unchanged.
  if ((p & 15) <= 9) return p;
  // 0x1A is 26, which is written back as the digits 0x26. 0x4A is 74, past the last row, and
  // becomes row 0.
  const uint8_t row = p > MAX_BREAK_ROW ? 0 : p;
  return static_cast<uint8_t>((row / 10) << 4 | row % 10);
}

// The effect of one cell, as pt_translate maps it, with MultiTracker's own readings around it.
void put_effect(uint8_t effect, uint8_t param, bool has_note) {
  if (effect == MOD_PANNING_EFFECT) {
    if (param) report_note("effect 8xx (panning, not played by MultiTracker) dropped");
    return;
  }
  // The high digit of the parameter picks a bit of the mask: E6x finds bit 6 set and is dropped,
  // E9x finds bit 9 clear and goes on.
  if (effect == MOD_EXTENDED_EFFECT && (UNPLAYED_EXTENDED >> (param >> 4) & 1)) {
    report_note("effect E%Xx (not played by MultiTracker) dropped", param >> 4);
    return;
  }
  if (effect == MOD_BREAK_EFFECT) param = break_parameter(param);
  const ModelEffect e = pt_translate(effect, param, has_note, reader().dialect);
  if (!e.written) return;
  // Either way the speed is written before the tempo: F7D gives speed 6 then tempo 125, F03 gives
  // speed 3 then tempo 125. Without the reset, only the command's own value is written.
  if (reader().resets_speed_and_tempo && e.effect == EFFECT_SET_TEMPO) track_put_effect(EFFECT_SET_SPEED, MTM_SPEED);
  track_put_effect(e.effect, e.param);
  if (reader().resets_speed_and_tempo && e.effect == EFFECT_SET_SPEED) track_put_effect(EFFECT_SET_TEMPO, MTM_TEMPO);
}

// Note before instrument, so that the instrument opcode recomputes the new note's period.
uint16_t put_row(const uint8_t* cell) {
  const uint8_t note = mtm::cell_note(cell);
  const uint8_t instrument = mtm::cell_instrument(cell);
  // A stored 1 becomes note 25 and the 6-bit maximum of 63 becomes 87. A stored 0 means no note,
  // so it must not reach the addition.
  if (note) track_put_note(static_cast<uint8_t>(note + mtm::NOTE_OFFSET));
  // Only the instrument is dropped here; the cell's note and effect are still written.
  if (instrument > reader().sample_total) {
    report_note("sample number %u beyond %u dropped", instrument, reader().sample_total);
  } else if (instrument) {
    track_put_instrument(static_cast<uint8_t>(instrument - 1));
  }
  put_effect(mtm::cell_effect(cell), cell[2], note != 0);
  return track_end_row();
}

// Builds one model track under its file number, so that pattern lists can refer to it directly.
// Number 0 reads nothing and gets blank rows only; the raw buffer then still holds some earlier
// track, and its cells must not be used.
uint16_t build_track(uint16_t number) {
  track_reset();
  if (number && !read_track(number)) return 0;
  for (uint8_t row = 0; row < reader().rows; ++row) {
    const uint8_t* cell = reader().track + row * mtm::CELL_SIZE;
    if (!(number ? put_row(cell) : track_end_row())) return 0;
  }
  Module& m = loader_state().loader_module;
  m.tracks[number] = track_finish();
  return m.tracks[number] ? 1 : 0;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = reader().header[mtm::HDR_CHANNELS];
  // The stored value is the last order's index, so the count can reach 256 and needs 16 bits. The
  // cut below keeps the copy within the 128 bytes that were read.
  m.order_count = static_cast<uint16_t>(reader().header[mtm::HDR_LAST_ORDER] + 1);
  if (m.order_count > mtm::ORDER_SLOTS) {
    report_note("song length %u cut to 128", m.order_count);
    m.order_count = mtm::ORDER_SLOTS;
  }
  mem_copy(m.order_list, reader().orders, m.order_count);
  // This count sizes the pattern tables, so it must not be below file_patterns: the loop further
  // down fills slots for every pattern of the file.
  m.pattern_count = loader_mend_orders(m.order_list, m.order_count, reader().file_patterns);
  m.track_count = static_cast<uint16_t>(reader().track_total + 1);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  // Starts every slot on the empty track, so a pattern beyond the file's own plays silent rows.
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(m.pattern_count) * m.channel_count; ++slot) m.pattern_tracks[slot] = 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) m.pattern_rows[p] = reader().rows;
  for (uint16_t p = 0; p < reader().file_patterns; ++p) {
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const uint16_t t = pattern_track(p, c);
      if (t > reader().track_total) report_note("track number %u beyond %u played empty", t, reader().track_total);
      // Slots run channel by channel within each pattern: with 4 channels, pattern 2, channel 1 is
      // slot 9.
      m.pattern_tracks[p * m.channel_count + c] = t > reader().track_total ? 0 : t;
    }
  }
  // Has to come before build_track, since put_effect reads the flag this may clear.
  if (!survey_speed_commands()) return 0;
  for (uint16_t t = 0; t <= reader().track_total; ++t) {
    if (!build_track(t)) return 0;
  }
  return 1;
}

// ---- Samples ----

// MultiTracker's finetune is ProTracker's, in eighths of a semitone: the log model's base rate.
uint16_t base_rate(int8_t finetune) {
  // Holds the value to the signed 4-bit range, so a stored 12 counts as 7.
  const int ft = finetune < -8 ? -8 : finetune > 7 ? 7 : finetune;
  return static_cast<uint16_t>(LOG_CENTRE_FINETUNE + LOG_FINETUNE_STEP * ft);
}

// Converts the loop from bytes to samples and writes it to s only after every check has passed, so
// a dropped loop leaves the sample unlooped. It needs s.length to be final, as the end is clamped
// to it.
void read_loop(const uint8_t* r, uint8_t number, uint32_t bytes_per_sample, Sample& s) {
  const uint32_t start = le32(r + mtm::SMP_LOOP_START);
  const uint32_t end = le32(r + mtm::SMP_LOOP_END);
  if (end == 0) return;
  // The stored end is one past the loop, as far as the peers measure it. In 64 bits: a start near
  // 4 GiB must not wrap round to look small.
  if (uint64_t{start} + MIN_LOOP_BYTES >= end) {
    report_note("sample %u loop of under 4 bytes dropped", number);
    return;
  }
  // For a 16-bit sample with start 100 and end 201, this gives 200 / 2 = 100, and the start
  // becomes 50.
  uint32_t loop_end = (end - 1) / bytes_per_sample;
  if (loop_end > s.length) {
    report_note("sample %u loop end past the sample's end: clamped", number);
    loop_end = s.length;
  }
  const uint32_t loop_start = start / bytes_per_sample;
  // Checked again because clamping may have moved the end: a loop from 900 in a sample cut to 600
  // is caught here. At least two samples must remain.
  if (uint64_t{loop_start} + 1 >= loop_end) {
    report_note("sample %u loop dropped: it starts at or past the sample's end", number);
    return;
  }
  s.loop_start = loop_start;
  s.loop_end = loop_end;
  s.flags |= SAMPLE_LOOP;
}

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  m.instrument_count = reader().sample_total;
  if (!loader_alloc_instruments()) return 0;
  // 64 bits wide because up to 255 stored lengths, each as large as 4 GiB, are added to it.
  uint64_t offset = reader().data_offset;
  for (uint8_t i = 0; i < reader().sample_total; ++i) {
    const uint8_t* r = reader().samples[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Instrument& ins = m.instruments[i];
    // Each file sample becomes an instrument with a single sample, empty ones included, so the
    // numbers in the cells keep their meaning.
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    if (!loader_copy_text(&ins.name, r + mtm::SMP_NAME, mtm::SMP_NAME_SIZE)) return 0;
    Sample& s = ins.samples[0];
    const bool wide = r[mtm::SMP_ATTRIBUTE] & mtm::SAMPLE_16BIT;
    const uint32_t bytes_per_sample = wide ? 2 : 1;
    const uint32_t stored = le32(r + mtm::SMP_LENGTH);
    s.base_rate = base_rate(static_cast<int8_t>(r[mtm::SMP_FINETUNE]));
    s.volume = r[mtm::SMP_VOLUME] > MAX_VOLUME ? MAX_VOLUME : r[mtm::SMP_VOLUME];
    if (r[mtm::SMP_VOLUME] > MAX_VOLUME) report_note("sample %u volume %u cut to 64", number, r[mtm::SMP_VOLUME]);
    s.flags = wide ? SAMPLE_16BIT : 0;  // unsigned, as MultiTracker stores it
    s.seek_position = static_cast<uint32_t>(offset);
    // Counted in whole samples: 5 bytes left hold two 16-bit samples.
    const uint32_t room = file().left_from(offset) / bytes_per_sample;
    // Moves on by the stored byte length, not the length kept, since the next sample starts there.
    // A 16-bit sample of 101 bytes keeps 50 samples, yet the next one begins 101 bytes on.
    offset += stored;
    uint32_t length = stored / bytes_per_sample;
    if (length > room) {
      report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room * bytes_per_sample, stored);
      length = room;
    }
    s.length = length;
    // An empty sample keeps its name, volume and rate but has no data position, format flag or
    // loop.
    if (length == 0) {
      s.seek_position = 0;
      s.flags = 0;
      continue;
    }
    read_loop(r, number, bytes_per_sample, s);
  }
  return 1;
}

void set_channels() {
  Module& m = loader_state().loader_module;
  // Spreads the 16 pan positions over a byte, each at the middle of its step: 0 gives 8, 7 gives
  // 120, 15 gives 248. All 32 slots are set, whatever the channel count.
  for (uint8_t c = 0; c < NARROW_FORMAT_CHANNELS; ++c) m.channel_pan[c] = static_cast<uint8_t>((reader().header[mtm::HDR_PANS + c] & 15) * 16 + 8);
}

}  // namespace

uint16_t mtm_prepare() { return loader_start_work<MtmReader>() ? 1 : 0; }

uint16_t mtm_identify() {
  uint8_t magic[sizeof mtm::MAGIC];
  // The comparison runs only when all three bytes could be read, so a shorter file is simply not
  // recognised. No work block is needed here.
  return loader_peek(mtm::HDR_MAGIC, magic, sizeof magic) && mem_compare(magic, mtm::MAGIC, sizeof magic) == 0;
}

uint16_t mtm_load() {
  reader().file = FileReader::of_loader_file();
  Module& m = loader_state().loader_module;
  // The order matters: read_header sets the offsets, counts and row total that the other three
  // depend on.
  if (!read_header() || !name_song() || !read_patterns() || !read_samples()) return 0;
  set_channels();
  m.initial_speed = MTM_SPEED;
  m.initial_tempo = MTM_TEMPO;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  m.module_flags = MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS;
  return 1;
}

void mtm_release() { loader_end_work(); }
