/*
 * Turns a file of fixed blocks (header with order list, sample records, patterns, sample data)
 * into loader_module. The header pass checks the counts and leaves them in the work record. The
 * pattern pass then loads one raw pattern at a time and passes put_row as the callback that writes
 * its cells to the tracks. The sample pass walks the data behind the last pattern and records
 * where each sample lies, without reading its bytes. Each pass uses counts stored by the ones
 * before it, so their order is fixed.
 */
#include "loader/asylum_loader.h"

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/amf_format.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/mod_effects.h"
#include "loader/order_list.h"
#include "loader/pattern_tracks.h"
#include "loader/protracker_effects.h"
#include "loader/restart_copy.h"
#include "loader/sample_data.h"
#include "loader/track.h"

const ModuleLoader asylum_loader = {nullptr,         "ASYLUM",       "ASYLUM AMF loader v1.0", asylum_prepare,
                                    asylum_identify, asylum_load, asylum_release};

namespace {

constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t DEFAULT_TEMPO = 125;
// The MOD tracker's hard left and right, softened, as the MOD loader plays them.
constexpr uint8_t PAN_LEFT = 32;
constexpr uint8_t PAN_RIGHT = 223;
constexpr uint8_t FINETUNE_MASK = 0x0F;
// ASYLUM's note 48 plays the sample at its rate: the model's C-4.
constexpr uint8_t NOTE_OFFSET = 0;
constexpr uint32_t MIN_LOOP_LENGTH = 3;  // a loop of two bytes or fewer is none

struct AsylumReader : LoaderWork {
  FileReader file;
  uint8_t header[amf::ASY_SAMPLE_RECORDS] = {};
  uint8_t records[amf::ASY_SAMPLE_SLOTS][amf::ASY_SAMPLE_RECORD_SIZE] = {};
  uint8_t pattern[amf::ASY_PATTERN_SIZE] = {};
  uint8_t sample_total = 0;
  uint16_t file_patterns = 0;
  // Set before each loader_build_pattern_tracks call, because put_row is handed only a row and a
  // channel and needs the pattern number for the restart jump.
  uint16_t building = 0;
  RestartCopy restart;
  ProTrackerDialect dialect;
};

AsylumReader& reader() { return loader_work<AsylumReader>(); }
FileReader& file() { return reader().file; }

uint16_t read_header() {
  const uint8_t* h = reader().header;
  if (!file().need_at(0, reader().header, sizeof reader().header, ERROR_LOADING_HEADER, "header and order list") ||
      !file().need_at(amf::ASY_SAMPLE_RECORDS, reader().records, sizeof reader().records, ERROR_LOADING_SAMPLEINFO,
                      "sample records")) {
    return 0;
  }
  reader().sample_total = h[amf::ASY_SAMPLES];
  // The records array has 64 slots, so a larger count would send read_samples past its end.
  if (reader().sample_total > amf::ASY_SAMPLE_SLOTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u samples (at most 64)", reader().sample_total);
  }
  reader().file_patterns = h[amf::ASY_PATTERNS];
  const uint32_t size = reader().file_patterns * amf::ASY_PATTERN_SIZE;
  // The whole pattern block has to lie inside the file. read_patterns counts on this and does not
  // look at what read_at returns.
  if (!file().holds(amf::ASY_PATTERNS_OFFSET, size)) {
    return file().refuse_past_end(amf::ASY_PATTERNS_OFFSET, size, ERROR_LOADING_PATTERN, "patterns");
  }
  Module& m = loader_state().loader_module;
  const uint8_t count = h[amf::ASY_ORDER_COUNT];
  if (count == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = count;
  mem_copy(m.order_list, h + amf::ASY_ORDERS, count);
  m.pattern_count = loader_mend_orders(m.order_list, count, reader().file_patterns);
  const uint8_t restart = h[amf::ASY_RESTART];
  if (restart >= count) report_note("restart position %u past the order list: the song restarts at the start", restart);
  // Position 0 stands in for a restart outside the list: with 10 orders, 9 is kept and 10 becomes
  // 0.
  reader().restart = loader_plan_restart(restart < count ? restart : 0);
  const char tracker[] = "ASYLUM Music Format 1.0";
  return loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), sizeof tracker - 1);
}

uint16_t put_row(uint16_t row, uint8_t channel) {
  loader_put_restart_jump(reader().restart, reader().building, row, channel, amf::ASY_ROWS);
  // Cells are stored row by row, and by channel within a row. With 8 channels, row 2 channel 3 is
  // cell 2 * 8 + 3 = 19.
  const uint8_t* cell = reader().pattern + (row * amf::ASY_CHANNELS + channel) * amf::ASY_CELL_SIZE;
  const uint8_t n = cell[0];
  // Note 0 means no note. A note out of range is dropped alone: the cell's sample number and
  // effect are still handled.
  if (n != 0 && n + NOTE_OFFSET >= NOTE_COUNT) {
    report_note("notes past the player's B-7 dropped");
  } else if (n != 0) {
    track_put_note(static_cast<uint8_t>(n + NOTE_OFFSET));
  }
  if (cell[1] > reader().sample_total) {
    report_note("sample numbers beyond the sample count dropped");
  } else if (cell[1]) {
    track_put_instrument(static_cast<uint8_t>(cell[1] - 1));
  }
  // The mask keeps the command within 0 to 15 for the translation, and the test on cell[2] below
  // discards the result when higher bits were set. Without that test 1Ch would play as Ch.
  const ModelEffect e = pt_translate(cell[2] & 15, cell[3], n != 0, reader().dialect);
  if (cell[2] > 15) report_note("effect numbers past Fh dropped");
  if (e.written && cell[2] <= 15) track_put_effect(e.effect, e.param);
  return track_end_row();
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = amf::ASY_CHANNELS;
  if (!loader_alloc_pattern_tracks(amf::ASY_ROWS)) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    reader().building = p;
    const uint16_t stored = restart_source_of(reader().restart, p);
    // A number at or past file_patterns has no bytes in the pattern block, and reading there would
    // take sample data for cells. Zeros give cells with no note and no sample instead.
    if (stored < reader().file_patterns) {
      file().read_at(amf::ASY_PATTERNS_OFFSET + uint64_t{stored} * amf::ASY_PATTERN_SIZE, reader().pattern,
                     amf::ASY_PATTERN_SIZE);
    } else {
      mem_fill(reader().pattern, 0, amf::ASY_PATTERN_SIZE);
    }
    if (!loader_build_pattern_tracks(p, amf::ASY_ROWS, put_row)) return 0;
  }
  return 1;
}

// ProTracker's finetune nibble, in eighths of a semitone: the log model's base rate.
uint16_t base_rate(uint8_t finetune) {
  const uint8_t ft = finetune & FINETUNE_MASK;
  // The sum is cut to a byte, so each of the 16 nibbles gives a value of 0 to 255. ProTracker
  // reads nibbles 8 to 15 as -8 to -1.
  return static_cast<uint16_t>((LOG_CENTRE_FINETUNE + LOG_FINETUNE_STEP * ft) & 0xFF);
}

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  m.instrument_count = reader().sample_total;
  if (m.instrument_count == 0) return 1;
  if (!loader_alloc_instruments()) return 0;
  // No sample offsets are read from the records: each sample's place is the sum of the stored
  // lengths before it. 64 bits hold that sum for 64 samples without wrapping.
  uint64_t offset = amf::ASY_PATTERNS_OFFSET + uint64_t{reader().file_patterns} * amf::ASY_PATTERN_SIZE;
  for (uint8_t i = 0; i < reader().sample_total; ++i) {
    const uint8_t* r = reader().records[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    if (!loader_copy_text(&ins.name, r + amf::ASY_SMP_NAME, loader_text_length(r + amf::ASY_SMP_NAME, amf::ASY_SMP_NAME_SIZE))) {
      return 0;
    }
    Sample& s = ins.samples[0];
    s.base_rate = base_rate(r[amf::ASY_SMP_FINETUNE]);
    s.transpose = r[amf::ASY_SMP_TRANSPOSE];
    s.volume = r[amf::ASY_SMP_VOLUME] > MAX_VOLUME ? MAX_VOLUME : r[amf::ASY_SMP_VOLUME];
    const uint32_t stored = le32(r + amf::ASY_SMP_LENGTH);
    const uint64_t at = offset;
    // Moves on by the stored length, ahead of each continue below, so an empty or cut sample does
    // not shift the place of the next.
    offset += stored;
    uint32_t length = stored;
    const uint32_t room = file().left_from(at);
    if (length > room) {
      report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room, stored);
      length = room;
    }
    if (length == 0) continue;
    s.flags = SAMPLE_SIGNED;
    s.seek_position = static_cast<uint32_t>(at);
    s.length = length;
    const uint32_t loop_start = le32(r + amf::ASY_SMP_LOOP_START);
    const uint32_t loop_length = le32(r + amf::ASY_SMP_LOOP_LENGTH);
    if (loop_length < MIN_LOOP_LENGTH) continue;
    // A loop past the stored end is none, as the peers read it.
    if (uint64_t{loop_start} + loop_length > stored) {
      report_note("sample %u loop past the sample's end dropped", number);
      continue;
    }
    loader_set_loop(s, loop_start, loop_start + loop_length, number);
  }
  return 1;
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  m.initial_speed = h[amf::ASY_SPEED] ? h[amf::ASY_SPEED] : DEFAULT_SPEED;
  m.initial_tempo = h[amf::ASY_TEMPO] ? h[amf::ASY_TEMPO] : DEFAULT_TEMPO;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = default_channel_pan(c) ? PAN_RIGHT : PAN_LEFT;
  // base_rate holds a finetune value here, not Hz, and MODULE_FINETUNE_PERIODS is set along with
  // it. The DSM loader stores Hz and leaves that flag out.
  m.module_flags = MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS;
}

}  // namespace

uint16_t asylum_prepare() { return loader_start_work<AsylumReader>() ? 1 : 0; }

uint16_t asylum_identify() {
  uint8_t magic[sizeof amf::ASYLUM_MAGIC];
  return loader_peek(0, magic, sizeof magic) && mem_compare(magic, amf::ASYLUM_MAGIC, sizeof magic) == 0;
}

uint16_t asylum_load() {
  reader().file = FileReader::of_loader_file();
  if (!read_header() || !read_patterns() || !read_samples()) return 0;
  set_song_defaults();
  return 1;
}

void asylum_release() { loader_end_work(); }
