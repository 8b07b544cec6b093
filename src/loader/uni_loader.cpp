#include "loader/uni_loader.h"

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/track.h"
#include "loader/uni_format.h"

const ModuleLoader uni_loader = {nullptr, "UNI", "UNI loader v0.2", uni_prepare, uni_identify, uni_load, uni_release};

namespace {

constexpr uint8_t SAMPLE_MAX_VOLUME = 64;
constexpr int16_t VOLUME_ENV_MAX = 256;
constexpr int16_t PANNING_ENV_MAX = 255;
// The envelope walker interpolates positions as signed 16-bit values.
constexpr uint16_t ENV_MAX_POSITION = 32767;
constexpr uint32_t MIN_TRACK_SIZE = uni::TRACK_LENGTH_SIZE + 1;  // the length and a lone 0
// An instrument's sample array always fits one block, whatever its count.
static_assert(UINT8_MAX * sizeof(Sample) <= MEM_BLOCK_LIMIT);

struct UniReader : LoaderWork {
  FileReader file;
  // The message a short or malformed read of the current part of the file gets.
  ErrorNumber refusal = ERROR_LOADING_HEADER;
};

// The work record of the load in progress (made by prepare, dropped by release).
UniReader& reader() { return loader_work<UniReader>(); }

FileReader& file() { return reader().file; }

uint32_t bytes_left() { return file().left(); }

// The next count bytes, or a refusal with the current part's message naming what was read.
uint16_t need(void* buffer, uint32_t count, const char* what) { return file().need(buffer, count, reader().refusal, what); }

uint16_t need_u16(uint16_t* value, const char* what) {
  uint8_t bytes[2] = {0, 0};
  if (!need(bytes, sizeof bytes, what)) return 0;
  *value = le16(bytes);
  return 1;
}

// A table of 16-bit numbers, little-endian in the file, converted in place.
uint16_t need_u16_table(uint16_t* table, uint32_t entries, const char* what) {
  if (!need(table, entries * 2, what)) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(table);
  for (uint32_t i = 0; i < entries; ++i) table[i] = le16(bytes + 2 * i);
  return true;
}

void decode_header(const uint8_t* h, Module& m) {
  m.channel_count = h[uni::HDR_CHANNEL_COUNT];
  m.order_count = le16(h + uni::HDR_ORDER_COUNT);
  m.pattern_count = le16(h + uni::HDR_PATTERN_COUNT);
  m.track_count = le16(h + uni::HDR_TRACK_COUNT);
  m.instrument_count = le16(h + uni::HDR_INSTRUMENT_COUNT);
  m.initial_speed = h[uni::HDR_INITIAL_SPEED];
  m.initial_tempo = h[uni::HDR_INITIAL_TEMPO];
  mem_copy(m.order_list, h + uni::HDR_ORDER_LIST, uni::HDR_ORDER_LIST_SIZE);
  mem_copy(m.channel_pan, h + uni::HDR_CHANNEL_PAN, uni::HDR_CHANNEL_PAN_SIZE);
  // A UNI file speaks the narrow vocabulary whatever its flags byte holds.
  m.module_flags = static_cast<uint8_t>(h[uni::HDR_MODULE_FLAGS] & ~MODULE_WIDE_FLAGS);
}

// Counts whose arrays fit one block each; they are allocated from them.
bool header_counts_fit(const Module& m) {
  const uint32_t pattern_slots = static_cast<uint32_t>(m.pattern_count) * m.channel_count;
  return pattern_slots * sizeof(uint16_t) <= MEM_BLOCK_LIMIT &&
         static_cast<uint32_t>(m.pattern_count) * sizeof(uint16_t) <= MEM_BLOCK_LIMIT &&
         static_cast<uint32_t>(m.track_count) * sizeof(Track) <= MEM_BLOCK_LIMIT &&
         static_cast<uint32_t>(m.instrument_count) * sizeof(Instrument) <= MEM_BLOCK_LIMIT;
}

// The least the rest of the file takes for these counts: bounds every array before it is allocated.
uint64_t smallest_body(const Module& m) {
  return static_cast<uint64_t>(m.instrument_count) * (uni::INSTRUMENT_SIZE + uni::TEXT_LENGTH_SIZE) +
         static_cast<uint64_t>(m.pattern_count) * uni::PATTERN_ROWS_SIZE +
         static_cast<uint64_t>(m.pattern_count) * m.channel_count * uni::PATTERN_TRACK_SIZE +
         static_cast<uint64_t>(m.track_count) * MIN_TRACK_SIZE;
}

// The header holds 256 positions whatever the count says; the player plays no more.
void mend_order_count(Module& m) {
  if (m.order_count <= MAX_ORDERS) return;
  report_note("%u positions cut to the %u the header holds", m.order_count, MAX_ORDERS);
  m.order_count = MAX_ORDERS;
}

// The player plays a position whose pattern does not exist as an empty pattern of 64 rows.
void note_orders_past_patterns(const Module& m) {
  for (uint16_t i = 0; i < m.order_count; ++i) {
    if (m.order_list[i] < m.pattern_count) continue;
    report_note("position naming a pattern past the patterns plays an empty one");
  }
}

// A UNI file plays one card voice a channel: the first 32 channels of each pattern are kept.
void narrow_channels(Module& m) {
  if (m.channel_count <= NARROW_FORMAT_CHANNELS) return;
  report_note("%u channels cut to %u", m.channel_count, NARROW_FORMAT_CHANNELS);
  module_keep_channels(m, NARROW_FORMAT_CHANNELS);
}

void decode_envelope(const uint8_t* r, Envelope& e) {
  e.flags = static_cast<uint8_t>(r[uni::ENV_FLAGS] & (ENV_ON | ENV_SUSTAIN | ENV_LOOP));
  e.point_count = r[uni::ENV_POINT_COUNT];
  e.sustain_point = r[uni::ENV_SUSTAIN_POINT];
  e.loop_start_point = r[uni::ENV_LOOP_START_POINT];
  e.loop_end_point = r[uni::ENV_LOOP_END_POINT];
  for (uint32_t i = 0; i < uni::ENV_POINT_SLOTS; ++i) {
    const uint8_t* p = r + uni::ENV_POINTS + i * uni::ENV_POINT_SIZE;
    e.points[i].position = le16(p);
    e.points[i].value = static_cast<int16_t>(le16(p + 2));
  }
}

// What the envelope walker needs for an envelope to sound as drawn: 2 to 12 points, positions
// rising (a step back would make it extrapolate), values on the envelope's scale, sustain and
// loop within the points in use. The walker never leaves the 12 slots, so a part that breaks
// this is switched off (or cut, or clamped) rather than the song refused.
void mend_envelope(Envelope& e, int16_t max_value, const char* which) {
  if (!(e.flags & ENV_ON)) return;
  if (e.point_count > ENVELOPE_POINTS) {
    report_note("%s envelope of %u points cut to %u", which, e.point_count, ENVELOPE_POINTS);
    e.point_count = ENVELOPE_POINTS;
  }
  bool rising = e.point_count >= 2;
  for (uint8_t i = 0; i < e.point_count; ++i) {
    const uint16_t position = e.points[i].position;
    if (position > ENV_MAX_POSITION || (i > 0 && position <= e.points[i - 1].position)) rising = false;
  }
  if (!rising) {
    report_note("%s envelope without 2 points at rising positions switched off", which);
    e.flags = static_cast<uint8_t>(e.flags & ~ENV_ON);
    return;
  }
  bool clamped = false;
  for (uint8_t i = 0; i < e.point_count; ++i) {
    int16_t& v = e.points[i].value;
    if (v < 0 || v > max_value) {
      v = v < 0 ? 0 : max_value;
      clamped = true;
    }
  }
  if (clamped) report_note("%s envelope values clamped to 0..%d", which, max_value);
  if ((e.flags & ENV_SUSTAIN) && e.sustain_point >= e.point_count) {
    report_note("%s envelope sustain past its points dropped", which);
    e.flags = static_cast<uint8_t>(e.flags & ~ENV_SUSTAIN);
  }
  if ((e.flags & ENV_LOOP) && (e.loop_end_point >= e.point_count || e.loop_start_point > e.loop_end_point)) {
    report_note("%s envelope loop past its points or reversed dropped", which);
    e.flags = static_cast<uint8_t>(e.flags & ~ENV_LOOP);
  }
}

void decode_instrument(const uint8_t* r, Instrument& ins) {
  ins.sample_count = r[uni::INS_SAMPLE_COUNT];
  mem_copy(ins.note_sample, r + uni::INS_NOTE_SAMPLE, uni::INS_NOTE_SAMPLE_SIZE);
  decode_envelope(r + uni::INS_VOLUME_ENV, ins.volume_env);
  decode_envelope(r + uni::INS_PANNING_ENV, ins.panning_env);
  ins.fadeout = le16(r + uni::INS_FADEOUT);
}

void mend_instrument(Instrument& ins) {
  // The player gives a note mapped past the samples the first sample; without samples the map is unused.
  for (uint8_t note = 0; note < INSTRUMENT_NOTES && ins.sample_count > 0; ++note) {
    if (ins.note_sample[note] >= ins.sample_count) {
      report_note("instrument with notes mapped past its samples: they play its first sample");
      break;
    }
  }
  mend_envelope(ins.volume_env, VOLUME_ENV_MAX, "volume");
  mend_envelope(ins.panning_env, PANNING_ENV_MAX, "panning");
}

void decode_sample(const uint8_t* r, Sample& s) {
  s.base_rate = le16(r + uni::SMP_BASE_RATE);
  s.transpose = r[uni::SMP_TRANSPOSE];
  s.volume = r[uni::SMP_VOLUME];
  s.panning = r[uni::SMP_PANNING];
  s.length = le32(r + uni::SMP_LENGTH);
  s.loop_start = le32(r + uni::SMP_LOOP_START);
  s.loop_end = le32(r + uni::SMP_LOOP_END);
  s.flags = le16(r + uni::SMP_FLAGS);
}

// The player copies the volume into a signed 0..64 channel volume.
void mend_volume(Sample& s) {
  if (s.volume <= SAMPLE_MAX_VOLUME) return;
  report_note("sample volume above %u set to %u", SAMPLE_MAX_VOLUME, SAMPLE_MAX_VOLUME);
  s.volume = SAMPLE_MAX_VOLUME;
}

// A loop that left the sample would make the driver copy its loop tail outside the sample's
// block: it ends at the sample's end, and a loop with nothing in it is no loop.
void mend_loop(Sample& s) {
  if (!(s.flags & SAMPLE_LOOP)) return;  // the loop points are unused
  if (s.loop_end > s.length) {
    report_note("sample loop end past the sample's end moved to it");
    s.loop_end = s.length;
  }
  if (s.loop_start >= s.loop_end) {
    report_note("sample loop with nothing in it dropped");
    s.flags = static_cast<uint16_t>(s.flags & ~SAMPLE_LOOP);
  }
}

uint32_t sample_width(const Sample& s) { return (s.flags & SAMPLE_16BIT) ? 2 : 1; }

uint64_t sample_data_bytes(const Sample& s) { return static_cast<uint64_t>(s.length) * sample_width(s); }

uint16_t read_samples(Instrument& ins) {
  const uint64_t least = static_cast<uint64_t>(ins.sample_count) * (uni::SAMPLE_SIZE + uni::TEXT_LENGTH_SIZE);
  if (least > bytes_left()) return file().refuse_past_end(file().position(), least, reader().refusal, "sample records");
  if (!loader_alloc_samples(&ins)) return 0;
  for (uint8_t j = 0; j < ins.sample_count; ++j) {
    Sample& s = ins.samples[j];
    uint8_t record[uni::SAMPLE_SIZE];
    if (!need(record, sizeof record, "sample record")) return 0;
    decode_sample(record, s);
    mend_volume(s);
    if (!uni_read_text(&s.name)) return 0;
    s.seek_position = 0;
  }
  return 1;
}

uint16_t read_instruments() {
  reader().refusal = ERROR_LOADING_SAMPLEINFO;
  for (uint16_t i = 0; i < loader_state().loader_module.instrument_count; ++i) {
    Instrument& ins = loader_state().loader_module.instruments[i];
    uint8_t record[uni::INSTRUMENT_SIZE];
    if (!need(record, sizeof record, "instrument record")) return 0;
    decode_instrument(record, ins);
    mend_instrument(ins);
    if (!uni_read_text(&ins.name)) return 0;
    if (!read_samples(ins)) return 0;
  }
  return 1;
}

uint16_t read_pattern_tables() {
  Module& m = loader_state().loader_module;
  reader().refusal = ERROR_LOADING_PATTERN;
  if (!need_u16_table(m.pattern_rows, m.pattern_count, "pattern rows")) return 0;
  if (!need_u16_table(m.pattern_tracks, static_cast<uint32_t>(m.pattern_count) * m.channel_count, "pattern tracks")) {
    return 0;
  }
  narrow_channels(m);
  return 1;
}

uint16_t read_tracks() {
  reader().refusal = ERROR_LOADING_TRACK;
  for (uint16_t t = 0; t < loader_state().loader_module.track_count; ++t) {
    if (!uni_read_track(&loader_state().loader_module.tracks[t])) return 0;
  }
  return 1;
}

// The sample step reads every sample's data from here on, in order: a sample that the file's end
// cuts into keeps what is there, those after it none; then the loops fit what is left.
void fit_sample_data() {
  uint64_t left = bytes_left();
  for (uint16_t i = 0; i < loader_state().loader_module.instrument_count; ++i) {
    const Instrument& ins = loader_state().loader_module.instruments[i];
    for (uint8_t j = 0; j < ins.sample_count; ++j) {
      Sample& s = ins.samples[j];
      const uint64_t bytes = sample_data_bytes(s);
      if (bytes > left) {
        report_note("sample data cut short by the end of the file");
        s.length = static_cast<uint32_t>(left / sample_width(s));
        left = 0;
      } else {
        left -= bytes;
      }
      mend_loop(s);
    }
  }
}

}  // namespace

uint16_t uni_prepare() { return loader_start_work<UniReader>() ? 1 : 0; }

uint16_t uni_identify() {
  uint8_t magic[uni::MAGIC_SIZE];
  if (!loader_peek(0, magic, sizeof magic)) return 0;
  return mem_compare(magic, uni::MAGIC, sizeof magic) == 0 ? 1 : 0;
}

uint16_t uni_load() {
  Module& m = loader_state().loader_module;
  reader().refusal = ERROR_LOADING_HEADER;
  // Every check below measures against the file's length; a file whose length the 32-bit file
  // positions cannot hold (2 GiB or more) is refused before anything is read.
  reader().file = FileReader::of_loader_file();
  if (!file().measured()) return loader_refuse(ERROR_LOADING_HEADER, "the file's length cannot be measured (2 GiB or more)");
  file().seek(uni::MAGIC_SIZE);
  uint8_t header[uni::HEADER_SIZE];
  if (!need(header, sizeof header, "header")) return 0;
  decode_header(header, m);
  if (!header_counts_fit(m)) {
    return loader_refuse(ERROR_LOADING_HEADER,
                         "%u patterns of %u channels, %u tracks or %u instruments: a table past one memory block",
                         m.pattern_count, m.channel_count, m.track_count, m.instrument_count);
  }
  mend_order_count(m);
  note_orders_past_patterns(m);

  if (!uni_read_text(&m.title) || !uni_read_text(&m.format_name) || !uni_read_text(&m.comment)) return 0;
  if (smallest_body(m) > bytes_left()) {
    return loader_refuse(ERROR_LOADING_HEADER,
                         "%u instruments, %u patterns and %u tracks take at least %llu bytes, the file has %u left",
                         m.instrument_count, m.pattern_count, m.track_count,
                         static_cast<unsigned long long>(smallest_body(m)), bytes_left());
  }

  if (!loader_alloc_instruments() || !loader_alloc_tracks() || !loader_alloc_patterns()) return 0;
  if (!read_instruments() || !read_pattern_tables() || !read_tracks()) return 0;
  fit_sample_data();
  return 1;
}

void uni_release() { loader_end_work(); }

uint16_t uni_read_text(char** text) {
  *text = nullptr;
  uint16_t n = 0;
  if (!need_u16(&n, "text length")) return 0;
  if (n == 0) return 1;
  if (n > bytes_left()) return file().refuse_past_end(file().position(), n, reader().refusal, "text");
  if (static_cast<uint32_t>(n) + 1 > MEM_BLOCK_LIMIT) {
    return loader_refuse(reader().refusal, "text of %u bytes (more than one memory block)", n);
  }
  auto* block = static_cast<char*>(loader_alloc(static_cast<uint32_t>(n) + 1));
  if (!block) return 0;
  // In the module at once, so that a refusal below still frees it.
  *text = block;
  if (!need(block, n, "text")) return 0;
  block[n] = '\0';
  return 1;
}

uint16_t uni_read_track(Track* track) {
  *track = nullptr;
  uint16_t length = 0;
  const uint32_t at = file().position();
  if (!need_u16(&length, "track length")) return 0;
  if (length == 0) return loader_refuse(reader().refusal, "track at offset %u: length 0", at);
  if (length > bytes_left()) return file().refuse_past_end(file().position(), length, reader().refusal, "track");
  if (length > MEM_BLOCK_LIMIT) {
    return loader_refuse(reader().refusal, "track at offset %u: %u bytes (more than one memory block)", at, length);
  }
  auto* block = static_cast<uint8_t*>(loader_alloc(length));
  if (!block) return 0;
  *track = block;
  if (!need(block, length, "track")) return 0;
  if (!track_well_formed(block, length)) {
    return loader_refuse(reader().refusal, "track at offset %u: its rows do not add up to its %u bytes", at, length);
  }
  return 1;
}
