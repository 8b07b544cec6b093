/*
 * Turns a 669 file into the player's module model. Between calls everything lives in one work
 * record, which six69_prepare starts, reader() hands to each stage and six69_release ends;
 * six69_identify does without it and only peeks at the file. six69_load runs its stages in a fixed
 * order, since each needs what the one before left behind: the header gives counts and offsets,
 * the orders settle how many patterns to build, and the patterns may include an extra one that
 * carries the jump back. The first stage to fail returns 0 and ends the load.
 */
#include "loader/six69_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/six69_format.h"
#include "loader/track.h"

const ModuleLoader six69_loader = {nullptr,        "669",           "669 loader v1.0", six69_prepare,
                                   six69_identify, six69_load,      six69_release};

namespace {

using six69::Command;

constexpr uint16_t C_RATE = 8363;  // every 669 sample plays its note at this rate
// Composer 669's ticks come at a fixed 31.2 Hz: 78 BPM in the player's measure.
constexpr uint8_t FIXED_TEMPO = 78;
// Each pattern built from the file sets its own speed on row 0, so this one counts only while the
// song opens with patterns the file lacks.
constexpr uint8_t FIRST_SPEED = 4;
constexpr uint8_t VOLUME_STEPS = 15;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t PAN_LEFT = 48;
constexpr uint8_t PAN_RIGHT = 208;
// Too large for a one-byte order entry, so comparisons with restart_copy fail as long as no copy
// has been made.
constexpr uint16_t NO_PATTERN = 0xFFFF;

// Header and sample records stay as raw bytes, decoded where they are used. The arrays have the
// format's largest sizes, which is why read_header must check the counts before it fills them.
struct Six69Reader : LoaderWork {
  FileReader file;
  uint8_t header[six69::HEADER_SIZE] = {};
  uint8_t samples[six69::MAX_SAMPLES][six69::SAMPLE_RECORD_SIZE] = {};
  // Holds one pattern at a time: build_pattern overwrites it on each call.
  uint8_t pattern[six69::PATTERN_SIZE] = {};
  uint8_t sample_total = 0;
  uint8_t file_patterns = 0;
  bool unis = false;                    // "JN": g and h are commands
  uint16_t restart_copy = NO_PATTERN;   // the last position's pattern, with the jump back
  uint16_t restart_source = NO_PATTERN;
  uint8_t restart_position = 0;
  // The file stores neither offset; both follow from the two counts in the header.
  uint32_t patterns_offset = 0;
  uint32_t data_offset = 0;
};

Six69Reader& reader() { return loader_work<Six69Reader>(); }
FileReader& file() { return reader().file; }

// Fills the reader with what the later stages rely on. With 10 samples and 5 patterns, the
// patterns start at 497 + 10 x 25 = 747 and the sample data at 747 + 5 x 1536 = 8427.
uint16_t read_header() {
  const uint8_t* h = reader().header;
  if (!file().need_at(0, reader().header, six69::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  reader().unis = mem_compare(h + six69::HDR_MAGIC, six69::MAGIC_UNIS, sizeof six69::MAGIC_UNIS) == 0;
  reader().sample_total = h[six69::HDR_SAMPLE_COUNT];
  // Must come before the records are read: the samples array has room for 64 of them.
  if (reader().sample_total > six69::MAX_SAMPLES) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u samples (at most 64)", reader().sample_total);
  }
  reader().file_patterns = h[six69::HDR_PATTERN_COUNT];
  if (reader().file_patterns > six69::MAX_PATTERNS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u patterns (at most 128)", reader().file_patterns);
  }
  reader().patterns_offset = six69::HEADER_SIZE + reader().sample_total * six69::SAMPLE_RECORD_SIZE;
  reader().data_offset = reader().patterns_offset + reader().file_patterns * six69::PATTERN_SIZE;
  if (!file().need_at(six69::HEADER_SIZE, reader().samples, reader().sample_total * six69::SAMPLE_RECORD_SIZE,
                      ERROR_LOADING_HEADER, "sample records")) {
    return 0;
  }
  // Checks only that the patterns lie within the file; build_pattern reads them later, one by one.
  if (!file().holds(reader().patterns_offset, reader().file_patterns * six69::PATTERN_SIZE)) {
    return file().refuse_past_end(reader().patterns_offset, reader().file_patterns * six69::PATTERN_SIZE,
                                  ERROR_LOADING_PATTERN, "patterns");
  }
  return 1;
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  static constexpr char COMPOSER[] = "Composer 669";
  static constexpr char UNIS[] = "UNIS 669";
  const char* tracker = reader().unis ? UNIS : COMPOSER;
  // The - 1 leaves out the literal's closing NUL, since the length passed counts text only.
  const uint16_t tracker_length = reader().unis ? sizeof UNIS - 1 : sizeof COMPOSER - 1;
  // The message's first line is the song's title, as the peers show it.
  return loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), tracker_length) &&
         loader_copy_text(&m.title, h + six69::HDR_MESSAGE, loader_text_length(h + six69::HDR_MESSAGE, six69::MESSAGE_LINE)) &&
         loader_copy_text(&m.comment, h + six69::HDR_MESSAGE, six69::HDR_MESSAGE_SIZE);
}

// The orders up to the first FFh, without the FEh skips; a pattern missing from the file plays
// empty. A restart past position 0 goes into a copy of the last position's pattern.
uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  const uint8_t* h = reader().header;
  const uint8_t restart_slot = h[six69::HDR_RESTART];
  // The header's restart counts slots, skips included, while the song counts positions without
  // them. With orders 3, FEh, 5, FFh and restart slot 2, slot 2 is reached when count is 1, so
  // restart becomes 1. It stays -1 when the slot holds a skip or lies behind the end mark.
  int16_t restart = -1;
  uint16_t count = 0;
  for (uint32_t slot = 0; slot < six69::SLOTS; ++slot) {
    const uint8_t entry = h[six69::HDR_ORDERS + slot];
    if (entry == six69::ORDER_END) break;
    if (entry == six69::ORDER_SKIP) continue;
    if (slot == restart_slot) restart = static_cast<int16_t>(count);
    m.order_list[count++] = entry;
  }
  if (count == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = count;
  // Tested on the entry as the file has it, before loader_mend_orders gets the list.
  if (restart > 0 && m.order_list[restart] >= reader().file_patterns) {
    report_note("restart order %u names a missing pattern: the song restarts at the start", restart_slot);
    restart = -1;
  }
  m.pattern_count = loader_mend_orders(m.order_list, count, reader().file_patterns);
  // The copy takes the next free pattern number. With 10 patterns and a last position playing
  // pattern 4, the copy is pattern 10, its source 4, and the last order becomes 10. Other
  // positions that play pattern 4 keep the plain one and do not jump.
  if (restart > 0) {
    reader().restart_position = static_cast<uint8_t>(restart);
    reader().restart_source = m.order_list[count - 1];
    reader().restart_copy = m.pattern_count++;
    m.order_list[count - 1] = static_cast<uint8_t>(reader().restart_copy);
  }
  // A pattern the song plays needs ticks to play them in.
  for (uint16_t i = 0; i < count; ++i) {
    // The copy's number has no entry in the header's speed list, so its source is looked up
    // instead. Patterns the song never plays are not checked.
    const uint8_t p = m.order_list[i] == reader().restart_copy ? reader().restart_source : m.order_list[i];
    if (p >= reader().file_patterns) continue;
    const uint8_t speed = h[six69::HDR_SPEEDS + p];
    if (speed == 0 || speed > six69::MAX_SPEED) {
      return loader_refuse(ERROR_LOADING_HEADER, "pattern %u at %u ticks per row (this reader takes 1 to 15)", p, speed);
    }
  }
  return 1;
}

// ---- Patterns ----

uint8_t last_row(uint16_t pattern) {
  // The stored value is the index of the last row, not a count: 63 means all 64 rows, and
  // build_pattern adds the one.
  const uint8_t row = reader().header[six69::HDR_LAST_ROWS + pattern];
  if (row < six69::ROWS) return row;
  report_note("pattern %u last row %u played as 63", pattern, row);
  return six69::ROWS - 1;
}

// A running slide: Composer 669's a and b go on sliding on later rows until the channel's next
// note or command.
struct RunningSlide {
  uint8_t effect = 0;  // 0 none
  uint8_t param = 0;
};

// Scales 0..15 to 0..64, with half a step added to round to the nearest: 7 gives (448 + 7) / 15 =
// 30, where plain division would give 29; 15 gives 64.
uint8_t volume_of(uint8_t v) { return static_cast<uint8_t>((v * MAX_VOLUME + VOLUME_STEPS / 2) / VOLUME_STEPS); }

// Writes the row's effect and keeps the slide up to date for the rows below. With a3 on row 0 and
// nothing on rows 1 and 2, the same slide is written on all three rows; a note on row 3 without a
// command ends it.
void put_command(uint8_t command_byte, bool has_note, RunningSlide& slide) {
  if (command_byte == six69::COMMAND_NONE) {
    if (has_note) slide = RunningSlide{};
    if (slide.effect) track_put_effect(slide.effect, slide.param);
    return;
  }
  // Any command byte ends the running slide, even one that is dropped further down.
  slide = RunningSlide{};
  const uint8_t command = command_byte >> 4;
  const uint8_t x = command_byte & 15;
  switch (command) {
    case Command::CMD_PORTA_UP:
    case Command::CMD_PORTA_DOWN:
      // A slide of 0 stops the running one. The fine-slide effects with a small value slide on
      // every tick but the first, as 669's do.
      if (x == 0) return;
      slide = RunningSlide{command == Command::CMD_PORTA_UP ? EFFECT_FINE_PORTA_UP : EFFECT_FINE_PORTA_DOWN, x};
      track_put_effect(slide.effect, slide.param);
      return;
    case Command::CMD_TONE_PORTA:
      if (x) track_put_effect(EFFECT_TONE_PORTA, x);
      return;
    case Command::CMD_DETUNE: report_note("effect d (frequency adjust) dropped"); return;
    case Command::CMD_VIBRATO:
      // Multiplying by 11h puts x in both halves of the parameter: 5 becomes 55h.
      if (x) track_put_effect(EFFECT_VIBRATO, static_cast<uint8_t>(0x11 * x));
      return;
    case Command::CMD_SPEED:
      if (x) {
        track_put_effect(EFFECT_SET_SPEED, x);
      } else {
        report_note("effect f0 (super fast) dropped");
      }
      return;
    case Command::CMD_PAN_SLIDE:
      // In a Composer 669 file g and h are no commands, so they break out to the report at the
      // end.
      if (reader().unis) {
        report_note("effect g (pan slide) dropped");
        return;
      }
      break;
    case Command::CMD_RETRIGGER:
      if (reader().unis) {
        // Takes effect only on a row that also has a note, and not with a value of 0.
        if (has_note && x) track_put_effect(EFFECT_RETRIGGER, x);
        return;
      }
      break;
    default: break;
  }
  report_note("command %Xh (not a command of %s) dropped", command, reader().unis ? "UNIS 669" : "Composer 669");
}

// Note before instrument, so that the instrument opcode recomputes the new note's period.
uint16_t put_cell(const uint8_t* cell, RunningSlide& slide) {
  // First bytes FEh and FFh are markers, so notes end at FDh. Bytes 31h 2Fh give note 12, which
  // the model counts as 36, sample 1 x 16 + 2 = 18 and volume 15.
  const bool has_note = cell[0] < six69::CELL_VOLUME_ONLY;
  const bool tone_porta = cell[2] >> 4 == Command::CMD_TONE_PORTA && cell[2] != six69::COMMAND_NONE;
  if (has_note) {
    track_put_note(static_cast<uint8_t>(six69::cell_note(cell) + six69::NOTE_OFFSET));
    const uint8_t sample = six69::cell_sample(cell);
    // Only the instrument is dropped here; the note above has already been written.
    if (sample >= reader().sample_total) {
      report_note("sample number %u beyond %u dropped", sample + 1, reader().sample_total);
    } else if (!tone_porta) {
      // A tone portamento keeps the sample that plays.
      track_put_instrument(sample);
    }
  }
  // A note always brings its volume, and FEh brings one without a note; FFh alone leaves the
  // channel's volume as it is.
  if (cell[0] != six69::CELL_EMPTY) track_put_effect(EFFECT_SET_VOLUME, volume_of(six69::cell_volume(cell)));
  put_command(cell[2], has_note, slide);
  return 1;
}

// The tracks of one stored pattern, its speed on row 0 behind the row's own commands; the restart
// copy jumps back on its last row.
uint16_t build_pattern(uint16_t index, uint16_t stored, bool jump_back) {
  // index is the pattern's number in the module, stored its number in the file. They differ only
  // for the restart copy, which takes its rows, length and speed from its source.
  Module& m = loader_state().loader_module;
  const uint8_t last = last_row(stored);
  m.pattern_rows[index] = static_cast<uint16_t>(last + 1);
  char what[24];
  std::snprintf(what, sizeof what, "pattern %u", stored);
  if (!file().need_at(reader().patterns_offset + stored * six69::PATTERN_SIZE, reader().pattern, six69::PATTERN_SIZE,
                      ERROR_LOADING_PATTERN, what)) {
    return 0;
  }
  for (uint8_t c = 0; c < six69::CHANNELS; ++c) {
    track_reset();
    // Starts afresh for each channel of each pattern, so a slide does not run on into the next
    // pattern.
    RunningSlide slide;
    for (uint8_t row = 0; row <= last; ++row) {
      put_cell(reader().pattern + row * six69::ROW_SIZE + c * six69::CELL_SIZE, slide);
      if (row == 0) track_put_effect(EFFECT_SET_SPEED, reader().header[six69::HDR_SPEEDS + stored]);
      // One channel is enough to carry the jump, which concerns the whole song.
      if (jump_back && row == last && c == 0) track_put_effect(EFFECT_POSITION_JUMP, reader().restart_position);
      if (!track_end_row()) return 0;
    }
    // Tracks are not shared between patterns: pattern 3, channel 2 has track 3 x 8 + 2 = 26.
    const uint16_t t = static_cast<uint16_t>(index * six69::CHANNELS + c);
    m.tracks[t] = track_finish();
    if (!m.tracks[t]) return 0;
    m.pattern_tracks[t] = t;
  }
  return 1;
}

// Stands in for a pattern the file does not have: 64 rows without notes or effects, so the speed
// set before it goes on.
uint16_t build_empty_pattern(uint16_t index) {
  Module& m = loader_state().loader_module;
  m.pattern_rows[index] = six69::ROWS;
  for (uint8_t c = 0; c < six69::CHANNELS; ++c) {
    track_reset();
    for (uint8_t row = 0; row < six69::ROWS; ++row) {
      if (!track_end_row()) return 0;
    }
    const uint16_t t = static_cast<uint16_t>(index * six69::CHANNELS + c);
    m.tracks[t] = track_finish();
    if (!m.tracks[t]) return 0;
    m.pattern_tracks[t] = t;
  }
  return 1;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = six69::CHANNELS;
  // pattern_count already includes the restart copy, so its eight tracks are counted too. The
  // counts are stored before the allocation calls, which are given no sizes.
  m.track_count = static_cast<uint16_t>(m.pattern_count * six69::CHANNELS);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  for (uint16_t p = 0; p < m.pattern_count; ++p) {
    const bool copy = p == reader().restart_copy;
    const uint16_t stored = copy ? reader().restart_source : p;
    if (!(stored < reader().file_patterns ? build_pattern(p, stored, copy) : build_empty_pattern(p))) return 0;
  }
  return 1;
}

// ---- Samples ----

void read_loop(const uint8_t* r, uint8_t number, Sample& s) {
  // Needs s.length already cut to what the file holds, as the loop is fitted to that. A plain
  // return leaves SAMPLE_LOOP unset, so the sample plays once.
  const uint32_t start = le32(r + six69::SMP_LOOP_START);
  uint32_t end = le32(r + six69::SMP_LOOP_END);
  // An end past the sample from its start (0xFFFFF in most files) is how 669 says "no loop".
  if (end == 0 || (start == 0 && end > s.length)) return;
  if (end > s.length) {
    report_note("sample %u loop end past the sample's end: clamped", number);
    end = s.length;
  }
  // Added in 64 bits, as a start of FFFFFFFFh would otherwise wrap to 0 and pass. The loop must
  // hold two samples: with an end of 5000, a start of 4998 is kept and 4999 dropped.
  if (uint64_t{start} + 1 >= end) {
    report_note("sample %u loop dropped: it starts at or past its end", number);
    return;
  }
  s.loop_start = start;
  s.loop_end = end;
  s.flags |= SAMPLE_LOOP;
}

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  m.instrument_count = reader().sample_total;
  if (!loader_alloc_instruments()) return 0;
  // Records hold no data offsets: the samples lie one behind the other, so each start is the sum
  // of the stored lengths before it. Up to 64 lengths of 32 bits can outgrow 32 bits, hence the
  // wider type.
  uint64_t offset = reader().data_offset;
  for (uint8_t i = 0; i < reader().sample_total; ++i) {
    const uint8_t* r = reader().samples[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    if (!loader_copy_text(&ins.name, r + six69::SMP_NAME, loader_text_length(r + six69::SMP_NAME, six69::SMP_NAME_SIZE))) {
      return 0;
    }
    Sample& s = ins.samples[0];
    s.base_rate = C_RATE;
    s.volume = MAX_VOLUME;
    const uint32_t stored = le32(r + six69::SMP_LENGTH);
    const uint32_t room = file().left_from(offset);
    s.seek_position = static_cast<uint32_t>(offset);
    // Moves on by the stored length even when the sample is cut short below, so that the next one
    // is looked for where the file would have put it.
    offset += stored;
    uint32_t length = stored;
    if (length > room) {
      report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room, stored);
      length = room;
    }
    s.length = length;
    // An empty sample still keeps its instrument, so the sample numbers in the pattern cells go on
    // matching.
    if (length == 0) {
      s.seek_position = 0;
      continue;
    }
    s.flags = 0;  // 8-bit unsigned, as 669 stores it
    read_loop(r, number, s);
  }
  return 1;
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  m.initial_speed = FIRST_SPEED;
  m.initial_tempo = FIXED_TEMPO;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  // Channels alternate left and right from channel 0, each 80 away from 128. The model's whole
  // channel array is filled, not just the eight in use.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = (c & 1) ? PAN_RIGHT : PAN_LEFT;
  // The Amiga model at 8363 Hz for every sample; the slides are the model's period slides.
  m.module_flags = 0;
}

}  // namespace

// Must succeed before six69_load runs, which writes to the work record straight away.
uint16_t six69_prepare() { return loader_start_work<Six69Reader>() ? 1 : 0; }

uint16_t six69_identify() {
  // Reaches just to the end of the order list, the last part the tests below look at.
  uint8_t h[six69::HDR_SPEEDS];
  if (!loader_peek(0, h, sizeof h)) return 0;
  // Two letters can open many other files, so the message and the orders are tested as well.
  if (mem_compare(h, six69::MAGIC_COMPOSER, 2) != 0 && mem_compare(h, six69::MAGIC_UNIS, 2) != 0) return 0;
  uint32_t controls = 0;
  for (uint32_t i = 0; i < six69::HDR_MESSAGE_SIZE; ++i) {
    const uint8_t c = h[six69::HDR_MESSAGE + i];
    // NULs are not counted, as they may merely fill up a line.
    if (c > 0 && c < ' ') ++controls;
  }
  if (controls > six69::MAX_CONTROL_CHARACTERS) return 0;
  // Goes through all 128 slots, including those behind the end mark. Values 80h to FDh name no
  // possible pattern and are neither skip nor end.
  for (uint32_t slot = 0; slot < six69::SLOTS; ++slot) {
    const uint8_t entry = h[six69::HDR_ORDERS + slot];
    if (entry >= six69::MAX_PATTERNS && entry < six69::ORDER_SKIP) return 0;
  }
  return 1;
}

uint16_t six69_load() {
  reader().file = FileReader::of_loader_file();
  if (!read_header() || !name_song() || !read_orders() || !read_patterns() || !read_samples()) return 0;
  set_song_defaults();
  return 1;
}

void six69_release() { loader_end_work(); }
