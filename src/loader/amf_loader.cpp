/*
 * Turns a DSMI AMF file into the player's shared Module. amf_prepare starts an AmfReader as the
 * work area, amf_identify checks the magic, and amf_load runs a chain of readers that return 0 to
 * stop the load. Until the sample data is reached, the position of each part is known only from
 * the parts before it, so these readers advance one shared offset and must run in file order.
 * Orders and the track map are gathered first; read_patterns then joins them and rebuilds the
 * stored tracks row by row, translating effects on the way. Samples come last, placed by adding up
 * block lengths.
 */
#include "loader/amf_loader.h"

#include <cstdio>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/amf_format.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/protracker_effects.h"
#include "loader/sample_data.h"
#include "loader/track.h"

const ModuleLoader amf_loader = {nullptr, "AMF", "DSMI AMF loader v1.0", amf_prepare, amf_identify, amf_load, amf_release};

namespace {

constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t DEFAULT_TEMPO = 125;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t PAN_CENTRE = 128;
constexpr uint8_t PAN_LEFT = 0x40;   // the pans of files without a pan table: left, right, ...
constexpr uint8_t PAN_RIGHT = 0xC0;
// An event stores its row in one byte, so rows 0 to 255 are all that a stored track can address.
constexpr uint16_t MAX_ROWS = 256;
constexpr uint8_t NOTE_OFFSET = 12;  // DSMI's note 60 plays the sample at its rate: the model's 48
constexpr uint8_t NIBBLE = 15;
constexpr uint8_t HIGHEST_COARSE_PORTA = 0xDF;  // above it the model's slide takes the fine forms
constexpr uint8_t LAST_BREAK_ROW = 63;
constexpr uint8_t LOWEST_TEMPO = 32;
constexpr uint8_t MAX_ROW_EFFECTS = 12;  // with note, instrument and volume: the row entry's 30 bytes
// The header counts samples in one byte, so a record array of this size holds whatever count a
// file gives.
constexpr uint32_t MAX_SAMPLES = 255;
// Track 0 is the empty one, so the track table holds the stored tracks after it.
constexpr uint32_t MAX_STORED_TRACKS = MEM_BLOCK_LIMIT / sizeof(Track) - 1;

// DSMI's effect numbers (the command less 80h).
enum AmfEffect : uint8_t {
  AMF_SPEED = 0x01,
  AMF_VOLUME_SLIDE = 0x02,
  AMF_VOLUME = 0x03,
  AMF_PORTA = 0x04,
  AMF_TONE_PORTA = 0x06,
  AMF_TREMOR = 0x07,
  AMF_ARPEGGIO = 0x08,
  AMF_VIBRATO = 0x09,
  AMF_TONE_PORTA_SLIDE = 0x0A,
  AMF_VIBRATO_SLIDE = 0x0B,
  AMF_BREAK = 0x0C,
  AMF_JUMP = 0x0D,
  AMF_RETRIGGER = 0x0F,
  AMF_OFFSET = 0x10,
  AMF_FINE_VOLUME_SLIDE = 0x11,
  AMF_FINE_PORTA = 0x12,
  AMF_NOTE_DELAY = 0x13,
  AMF_NOTE_CUT = 0x14,
  AMF_TEMPO = 0x15,
  AMF_EXTRA_FINE_PORTA = 0x16,
  AMF_PAN = 0x17,
};

// Gathers the events of one row before anything is written, because the file may list them in any
// order while put_row writes them in a fixed one. Note and instrument are kept plus one so that 0
// can mean none. A second note, instrument or volume in the same row replaces the first, while
// effects add up.
struct RowOut {
  uint8_t note_plus_one = 0;
  uint8_t instrument_plus_one = 0;
  // 0 is a real volume here, so "none" has to be a value above 64.
  uint8_t volume = amf::VOLUME_NONE;
  uint8_t effect_count = 0;
  uint8_t effects[MAX_ROW_EFFECTS][2] = {};
};

// The state of one load, with arrays sized for the largest counts the readers accept, so later
// stages index them without checking again. Slot 0 of the two stored-track arrays is never filled
// from the file: its event count of 0 is what makes track 0 come out empty.
struct AmfReader : LoaderWork {
  FileReader file;
  uint8_t version = 0;
  uint8_t header[amf::FIXED_HEADER_SIZE] = {};
  uint8_t channels = 0;
  uint8_t sample_total = 0;
  uint16_t order_total = 0;
  uint16_t track_total = 0;      // references in the track map
  uint16_t stored_tracks = 0;    // the map's highest entry
  uint16_t longest_pattern = 0;  // rows
  uint64_t offset = 0;           // where the next part of the file starts
  uint16_t rows[MAX_ORDERS] = {};
  uint16_t references[MAX_ORDERS][NARROW_FORMAT_CHANNELS] = {};
  bool old_records = false;
  uint8_t records[MAX_SAMPLES][amf::SAMPLE_RECORD_SIZE] = {};
  // The header's track count is a u16, so its largest value, 65535, just fills this array.
  uint16_t track_map[UINT16_MAX] = {};
  uint32_t track_offsets[MAX_STORED_TRACKS + 1] = {};  // of each stored track's events
  uint16_t track_events[MAX_STORED_TRACKS + 1] = {};
};

// These shorthands reach the work area and the module being built; reader() and file() need
// amf_prepare to have run.
AmfReader& reader() { return loader_work<AmfReader>(); }
FileReader& file() { return reader().file; }
Module& module() { return loader_state().loader_module; }

// Maps -64..64 onto 0..255 by (p + 64) * 2: -64 gives 0, 0 gives 128, and 64 gives 256, which is
// held at 255. Surround and values out of range become the centre.
uint8_t pan_of(int8_t p) {
  if (p == amf::PAN_SURROUND || p < -64 || p > 64) return PAN_CENTRE;
  const int pan = (p + 64) * 2;
  return static_cast<uint8_t>(pan > 255 ? 255 : pan);
}

// Reads the 40 bytes common to all versions, then what the version adds, and leaves the offset at
// the first order. Later stages rely on the counts and the channel number being checked here.
uint16_t read_header() {
  if (!file().need_at(0, reader().header, amf::FIXED_HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  const uint8_t* h = reader().header;
  const uint8_t v = h[amf::HDR_VERSION];
  reader().version = v;
  if (v != amf::FIRST_VERSION && (v < amf::FIRST_LATER_VERSION || v > amf::LAST_VERSION)) {
    return loader_refuse(ERROR_LOADING_HEADER, "version %u (this reader takes 1 and 8 to 14)", v);
  }
  reader().sample_total = h[amf::HDR_SAMPLES];
  reader().order_total = h[amf::HDR_ORDERS];
  reader().track_total = le16(h + amf::HDR_TRACKS);
  if (reader().sample_total == 0 || reader().order_total == 0 || reader().track_total == 0) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u samples, %u orders and %u tracks (each at least 1)",
                         reader().sample_total, reader().order_total, reader().track_total);
  }
  Module& m = module();
  m.initial_speed = DEFAULT_SPEED;
  m.initial_tempo = DEFAULT_TEMPO;
  // Even channels go left and odd ones right. This stays in force up to version 10; from version
  // 11 the file's table replaces it for the channels in use.
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = (c & 1) ? PAN_RIGHT : PAN_LEFT;
  reader().offset = amf::FIXED_HEADER_SIZE;
  if (v < amf::FIRST_CHANNELS_VERSION) {
    reader().channels = amf::OLD_CHANNELS;
    return 1;
  }
  // Channels, the pan table and (from version 13) tempo and speed.
  const uint32_t pan_size = v >= amf::FIRST_WIDE_PANS_VERSION ? amf::WIDE_PAN_TABLE_SIZE : amf::PAN_TABLE_SIZE;
  // Version 9 thus reads 1 + 16 bytes and its orders start at 57; version 13 reads 1 + 32 + 2 and
  // they start at 75.
  const uint32_t tempo_size = v >= amf::FIRST_TEMPO_VERSION ? 2 : 0;
  uint8_t rest[1 + amf::WIDE_PAN_TABLE_SIZE + 2];
  if (!file().need_at(amf::HDR_CHANNELS, rest, 1 + pan_size + tempo_size, ERROR_LOADING_HEADER, "channels and pans")) {
    return 0;
  }
  // The pan table is stepped over even in versions 9 and 10, where its content is not used.
  reader().offset += 1 + pan_size + tempo_size;
  const uint8_t channels = rest[0];
  // The limit also protects fixed arrays: it keeps the pan loop inside the 16 bytes read before
  // version 12, and the order references inside their NARROW_FORMAT_CHANNELS columns.
  const uint8_t most = v >= amf::FIRST_WIDE_PANS_VERSION ? NARROW_FORMAT_CHANNELS : amf::MAX_CHANNELS_BEFORE_12;
  if (channels == 0 || channels > most) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u channels (this version takes 1 to %u)", channels, most);
  }
  reader().channels = channels;
  if (v >= amf::FIRST_PANS_VERSION) {
    for (uint8_t c = 0; c < channels; ++c) m.channel_pan[c] = pan_of(static_cast<int8_t>(rest[1 + c]));
  }
  if (tempo_size) {
    const uint8_t tempo = rest[1 + pan_size];
    const uint8_t speed = rest[2 + pan_size];
    m.initial_tempo = tempo < amf::LOWEST_TEMPO ? DEFAULT_TEMPO : tempo;
    // A speed of 0 leaves the default of 6 in place.
    if (speed) m.initial_speed = speed;
  }
  return 1;
}

uint16_t name_song() {
  Module& m = module();
  char tracker[32];
  const int n = std::snprintf(tracker, sizeof tracker, "DSMI, AMF version %u", reader().version);
  const uint8_t* h = reader().header;
  return loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), static_cast<uint16_t>(n)) &&
         loader_copy_text(&m.title, h + amf::HDR_TITLE, loader_text_length(h + amf::HDR_TITLE, amf::HDR_TITLE_SIZE));
}

// Every order is a pattern of its own: its rows (from version 14) and a track reference per channel.
uint16_t read_orders() {
  const bool has_rows = reader().version >= amf::FIRST_ROWS_VERSION;
  // Size of one order in bytes: 4 channels before version 14 take 8, and 8 channels in version 14
  // take 2 + 16 = 18.
  const uint32_t entry = (has_rows ? 2u : 0u) + 2u * reader().channels;
  for (uint16_t o = 0; o < reader().order_total; ++o) {
    uint8_t bytes[2 + 2 * NARROW_FORMAT_CHANNELS];
    char what[24];
    std::snprintf(what, sizeof what, "order %u", o);
    if (!file().need_at(reader().offset, bytes, entry, ERROR_LOADING_HEADER, what)) return 0;
    reader().offset += entry;
    const uint8_t* refs = bytes;
    uint16_t rows = amf::ROWS;
    if (has_rows) {
      rows = le16(bytes);
      refs += 2;
      if (rows == 0 || rows > MAX_ROWS) {
        return loader_refuse(ERROR_LOADING_PATTERN, "order %u of %u rows (this reader takes 1 to 256)", o, rows);
      }
    }
    reader().rows[o] = rows;
    // build_track makes all tracks this long, so that one stored track can serve patterns of
    // different lengths.
    if (rows > reader().longest_pattern) reader().longest_pattern = rows;
    // References are kept as read; read_patterns checks them once the size of the track map
    // matters.
    for (uint8_t c = 0; c < reader().channels; ++c) reader().references[o][c] = le16(refs + 2 * c);
  }
  return 1;
}

// ---- Sample records ----

// A version 10 record read as the new layout that no writer would have made: the file has the
// old records.
bool implausible(const uint8_t* r) {
  // In an old record, the four bytes read here are the u16 length followed by the u16 rate. A
  // length of 1000 at 8363 Hz therefore reads as 8363 * 65536 + 1000, about 548 million, far above
  // the plausible limit of 1048576.
  const uint32_t length = le32(r + amf::SMP_LENGTH);
  return r[amf::SMP_TYPE] > amf::TYPE_SAMPLE || le32(r + amf::SMP_INDEX) > reader().sample_total ||
         length > amf::MOST_PLAUSIBLE_LENGTH || r[amf::SMP_VOLUME] > MAX_VOLUME ||
         le32(r + amf::SMP_LOOP_START) > length || le32(r + amf::SMP_LOOP_END) > length;
}

// Versions other than 10 settle the record layout by number. Version 10 files come with either, so
// the records are first tried in the new layout, and a single implausible one switches the whole
// file to the old layout.
uint16_t read_sample_records() {
  const uint8_t v = reader().version;
  reader().old_records = v < amf::FIRST_NEW_SAMPLES_VERSION;
  const uint32_t count = reader().sample_total;
  if (v == amf::FIRST_NEW_SAMPLES_VERSION) {
    // If 65-byte records would run past the end of the file, the trial is skipped and the old
    // layout is taken.
    bool all_plausible = file().holds(reader().offset, count * amf::SAMPLE_RECORD_SIZE);
    for (uint32_t i = 0; i < count && all_plausible; ++i) {
      // The trial does not move the offset, since the loop below reads the records again in the
      // chosen size. After a failed trial the last 6 bytes of a slot may be left over from it, but
      // the old layout ends at 59 and does not look at them.
      file().read_at(reader().offset + i * amf::SAMPLE_RECORD_SIZE, reader().records[i], amf::SAMPLE_RECORD_SIZE);
      all_plausible = !implausible(reader().records[i]);
    }
    reader().old_records = !all_plausible;
  }
  const uint32_t size = reader().old_records ? amf::OLD_SAMPLE_RECORD_SIZE : amf::SAMPLE_RECORD_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    if (!file().need_at(reader().offset, reader().records[i], size, ERROR_LOADING_SAMPLEINFO, "sample records")) return 0;
    reader().offset += size;
  }
  return 1;
}

// ---- Tracks ----

uint16_t read_track_map() {
  // The map can take up to 131070 bytes, so it is read in one go through a temporary block and
  // decoded into track_map.
  const uint32_t size = 2u * reader().track_total;
  auto* map = static_cast<uint8_t*>(loader_alloc(size));
  if (!map) return 0;
  // The result is kept rather than returned at once, so that the block is freed on failure too.
  const uint16_t read = file().need_at(reader().offset, map, size, ERROR_LOADING_PATTERN, "track map");
  uint16_t highest = 0;
  for (uint32_t t = 0; read && t < reader().track_total; ++t) {
    reader().track_map[t] = le16(map + 2 * t);
    if (reader().track_map[t] > highest) highest = reader().track_map[t];
  }
  mem_free(map);
  if (!read) return 0;
  reader().offset += size;
  // The highest entry sizes the module's track table, which needs one more slot for track 0 and
  // has to fit in one memory block. It also bounds the arrays find_tracks fills.
  if (highest > MAX_STORED_TRACKS) {
    return loader_refuse(ERROR_LOADING_PATTERN, "%u stored tracks (this reader takes up to %u)", highest,
                         MAX_STORED_TRACKS);
  }
  reader().stored_tracks = highest;
  return 1;
}

// Where each stored track's events lie; they follow one another.
uint16_t find_tracks() {
  // Walks the tracks by their headers without loading events. With a header at 1000 and 10 events,
  // the events start at 1003 and the next header is at 1033; in version 1 they start at 1006 and
  // the next is at 1036.
  const uint32_t extra = reader().version == amf::FIRST_VERSION ? amf::VERSION_1_TRACK_EXTRA : 0;
  for (uint32_t t = 1; t <= reader().stored_tracks; ++t) {
    char what[24];
    std::snprintf(what, sizeof what, "track %u", t);
    uint8_t header[amf::TRACK_HEADER_SIZE];
    if (!file().need_at(reader().offset, header, sizeof header, ERROR_LOADING_PATTERN, what)) return 0;
    const uint16_t events = le16(header);
    // Version 1's extra bytes come before the events: both peers play such files so.
    const uint64_t at = reader().offset + amf::TRACK_HEADER_SIZE + extra;
    const uint64_t size = uint64_t{events} * amf::EVENT_SIZE;
    // Checking the whole range now lets build_track read the events later without testing the
    // result.
    if (!file().holds(at, size)) return file().refuse_past_end(at, size, ERROR_LOADING_PATTERN, what);
    reader().track_offsets[t] = static_cast<uint32_t>(at);
    reader().track_events[t] = events;
    reader().offset = at + size;
  }
  return 1;
}

// Packs a signed slide into the up and down nibbles: 5 becomes 50h, -3 becomes 03h, and 20 is held
// at 15 and becomes F0h. The negation is done as int, so -128 is also held at 15.
uint8_t slide_up_down(int8_t v) {
  if (v > 0) return static_cast<uint8_t>((v > NIBBLE ? NIBBLE : v) << 4);
  if (v < 0) return static_cast<uint8_t>(-v > NIBBLE ? NIBBLE : -v);
  return 0;
}

// Limits a magnitude to one nibble; callers pass values of zero or more, having negated a downward
// one themselves.
uint8_t small(int v) { return static_cast<uint8_t>(v > NIBBLE ? NIBBLE : v); }

constexpr ModelEffect NOTHING = {false, 0, 0};
ModelEffect effect(uint8_t number, uint8_t param) { return {true, number, param}; }

// Reports why an effect is left out and returns NOTHING, whose false written flag makes add_event
// skip it without using up an effect slot.
ModelEffect dropped(const char* text) {
  report_note("%s", text);
  return NOTHING;
}

// DSMI's effect with its value as the model's.
ModelEffect translate_effect(uint8_t number, uint8_t value) {
  // The same byte read as signed, for the effects whose sign gives a direction or side: FBh is -5.
  const auto s = static_cast<int8_t>(value);
  switch (number) {
    case AMF_SPEED: return value ? effect(EFFECT_SET_SPEED, value) : NOTHING;
    case AMF_VOLUME_SLIDE: return effect(EFFECT_COARSE_VOLUME_SLIDE, slide_up_down(s));
    case AMF_VOLUME: return effect(EFFECT_SET_VOLUME, value > MAX_VOLUME ? MAX_VOLUME : value);
    case AMF_PORTA:
      // Negative slides up; a zero has nothing of its own to slide by.
      if (s == 0) return NOTHING;
      // FBh, or -5, becomes a slide up by 5, and 05h a slide down by 5. Parameters from E0h up
      // select the finer forms used further down.
      if (s < 0) return effect(EFFECT_FINE_PORTA_UP, static_cast<uint8_t>(-s > HIGHEST_COARSE_PORTA ? HIGHEST_COARSE_PORTA : -s));
      return effect(EFFECT_FINE_PORTA_DOWN, value > HIGHEST_COARSE_PORTA ? HIGHEST_COARSE_PORTA : value);
    case AMF_TONE_PORTA: return effect(EFFECT_TONE_PORTA, value);
    case AMF_TREMOR: return effect(EFFECT_TREMOR, value);
    case AMF_ARPEGGIO: return value ? effect(EFFECT_ARPEGGIO, value) : NOTHING;
    case AMF_VIBRATO: return effect(EFFECT_VIBRATO, value);
    case AMF_TONE_PORTA_SLIDE: return effect(EFFECT_TONE_PORTA_VOLUME_SLIDE, slide_up_down(s));
    case AMF_VIBRATO_SLIDE: return effect(EFFECT_VIBRATO_VOLUME_SLIDE, slide_up_down(s));
    case AMF_BREAK:
      if (value > LAST_BREAK_ROW) return dropped("effect 0Ch (break) past row 63 dropped");
      // The model's break takes its row as two decimal digits in nibbles, so row 25 becomes 25h,
      // not 19h.
      return effect(EFFECT_PATTERN_BREAK, static_cast<uint8_t>((value / 10) << 4 | value % 10));
    case AMF_JUMP: return effect(EFFECT_POSITION_JUMP, value);
    case AMF_RETRIGGER: return effect(EFFECT_RETRIGGER, value);
    case AMF_OFFSET: return effect(EFFECT_SAMPLE_OFFSET, value);
    case AMF_FINE_VOLUME_SLIDE:
      if (s == 0) return NOTHING;
      return effect(EFFECT_EXTENDED, s > 0 ? extended_param(EXT_FINE_VOLUME_UP, small(s))
                                           : extended_param(EXT_FINE_VOLUME_DOWN, small(-s)));
    case AMF_FINE_PORTA:
    case AMF_EXTRA_FINE_PORTA: {
      if (s == 0) return NOTHING;
      // The high nibble picks the form and leaves only the low one for the amount: -3 becomes F3h
      // as a fine slide and E3h as an extra fine one, both upwards.
      const uint8_t form = number == AMF_FINE_PORTA ? 0xF0 : 0xE0;
      return s < 0 ? effect(EFFECT_FINE_PORTA_UP, static_cast<uint8_t>(form | small(-s)))
                   : effect(EFFECT_FINE_PORTA_DOWN, static_cast<uint8_t>(form | small(s)));
    }
    case AMF_NOTE_DELAY: return effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, small(value)));
    case AMF_NOTE_CUT: return effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, small(value)));
    case AMF_TEMPO:
      if (value < LOWEST_TEMPO) return dropped("effect 15h (tempo) below 32 dropped");
      return effect(EFFECT_SET_TEMPO, value);
    case AMF_PAN:
      // Surround is 100 and would also fail the range test below, so it is tested first to get a
      // note of its own.
      if (s == amf::PAN_SURROUND) return dropped("effect 17h (pan) to surround dropped");
      if (s < -64 || s > 64) return dropped("effect 17h (pan) past -64..64 dropped");
      return effect(EFFECT_SET_PANNING, pan_of(s));
    default: return dropped("effects DSMI does not define dropped");
  }
}

// Adds one event to the row being gathered; the caller has already matched its row byte.
// Out-of-range values are reported and then dropped or limited, and never fail the load.
void add_event(const uint8_t* e, RowOut& o) {
  const uint8_t command = e[1];
  const uint8_t value = e[2];
  if (command < amf::FIRST_NON_NOTE) {
    // Only the pair 0, 0 is a cut. Command 0 with another value falls through as a note below the
    // range, and its volume still counts.
    if (command == 0 && value == 0) {
      o.note_plus_one = KEY_OFF + 1;
      return;
    }
    if (command < NOTE_OFFSET || command - NOTE_OFFSET >= NOTE_COUNT) {
      report_note("notes outside the player's range dropped");
    } else {
      // Command 60 gives 60 - 12 + 1 = 49, which is note 48 in the plus-one form.
      o.note_plus_one = static_cast<uint8_t>(command - NOTE_OFFSET + 1);
    }
    // The volume applies even when the note itself was dropped, so the channel's level still
    // follows the song.
    if (value != amf::VOLUME_NONE) {
      if (value > MAX_VOLUME) report_note("note volumes past 64 played at 64");
      o.volume = value > MAX_VOLUME ? MAX_VOLUME : value;
    }
    return;
  }
  if (command == amf::FIRST_NON_NOTE) return;
  if (command == amf::COMMAND_INSTRUMENT) {
    // Instruments count from 0 here, so a value equal to the sample count is already one too many.
    if (value >= reader().sample_total) {
      report_note("instrument numbers beyond the sample count dropped");
    } else {
      o.instrument_plus_one = static_cast<uint8_t>(value + 1);
    }
    return;
  }
  // Clearing the top bit turns commands 81h to FFh into effect numbers 01h to 7Fh.
  const ModelEffect t = translate_effect(static_cast<uint8_t>(command & 0x7F), value);
  if (!t.written) return;
  if (o.effect_count == MAX_ROW_EFFECTS) {
    report_note("effects past the twelfth of a row dropped");
    return;
  }
  o.effects[o.effect_count][0] = t.effect;
  o.effects[o.effect_count][1] = t.param;
  ++o.effect_count;
}

// Writes note, instrument, note volume and then effects, whatever order the file had them in. An
// empty row writes nothing but its end, so the track still keeps its length.
uint16_t put_row(const RowOut& o) {
  if (o.note_plus_one) track_put_note(static_cast<uint8_t>(o.note_plus_one - 1));
  if (o.instrument_plus_one) track_put_instrument(static_cast<uint8_t>(o.instrument_plus_one - 1));
  if (o.volume != amf::VOLUME_NONE) track_put_effect(EFFECT_SET_VOLUME, o.volume);
  for (uint8_t k = 0; k < o.effect_count; ++k) track_put_effect(o.effects[k][0], o.effects[k][1]);
  return track_end_row();
}

// A stored track as rows as long as the longest pattern: what lies past it no pattern plays.
uint16_t build_track(uint16_t t) {
  // Track 0 has no events and so comes out as empty rows, which is what unused channels point to.
  Module& m = module();
  track_reset();
  const uint32_t count = reader().track_events[t];
  uint8_t* events = nullptr;
  if (count) {
    events = static_cast<uint8_t*>(loader_alloc(count * amf::EVENT_SIZE));
    if (!events) return 0;
    file().read_at(reader().track_offsets[t], events, count * amf::EVENT_SIZE);
  }
  uint32_t e = 0;
  bool out_of_order = false;
  for (uint16_t row = 0; row < reader().longest_pattern; ++row) {
    RowOut o;
    // e moves forward only. With events on rows 0, 4 and 2, the one for row 4 waits until row 4 is
    // built, and the one for row 2 is then found behind it and dropped. An event past the last row
    // stops the walk, so nothing after it is played either.
    for (; e < count && events[e * amf::EVENT_SIZE] <= row; ++e) {
      if (events[e * amf::EVENT_SIZE] < row) {
        out_of_order = true;
        continue;
      }
      add_event(events + e * amf::EVENT_SIZE, o);
    }
    if (!put_row(o)) {
      mem_free(events);
      return 0;
    }
  }
  mem_free(events);
  if (out_of_order) report_note("track %u: events out of row order dropped", t);
  m.tracks[t] = track_finish();
  return m.tracks[t] ? 1 : 0;
}

uint16_t read_patterns() {
  // Joins the two levels of indirection: an order's reference picks a map entry, and the entry
  // names the stored track. The counts are set before the allocations, which take no sizes of
  // their own.
  Module& m = module();
  m.channel_count = reader().channels;
  m.order_count = reader().order_total;
  m.pattern_count = reader().order_total;
  // One more than the file stores, for the empty track 0.
  m.track_count = static_cast<uint16_t>(reader().stored_tracks + 1);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  uint32_t unmapped = 0;
  for (uint16_t o = 0; o < m.order_count; ++o) {
    // Order n plays pattern n. The order count came from one byte, so the cast loses nothing.
    m.order_list[o] = static_cast<uint8_t>(o);
    m.pattern_rows[o] = reader().rows[o];
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      const uint16_t reference = reader().references[o][c];
      if (reference > reader().track_total) ++unmapped;
      m.pattern_tracks[o * m.channel_count + c] =
          reference == 0 || reference > reader().track_total ? 0 : reader().track_map[reference - 1];
    }
  }
  if (unmapped) report_note("%u track references past the track map played empty", unmapped);
  for (uint16_t t = 0; t <= reader().stored_tracks; ++t) {
    if (!build_track(t)) return 0;
  }
  return 1;
}

// ---- Samples ----

struct Record {
  // Both record layouts are widened to this one form, so read_samples need not know which the file
  // has.
  uint8_t type;
  uint32_t index;
  uint32_t length;
  uint16_t rate;
  uint8_t volume;
  uint32_t loop_start;
  uint32_t loop_end;  // 0: none
};

Record record(uint8_t i) {
  const uint8_t* r = reader().records[i];
  if (!reader().old_records) {
    return {r[amf::SMP_TYPE], le32(r + amf::SMP_INDEX), le32(r + amf::SMP_LENGTH), le16(r + amf::SMP_RATE),
            r[amf::SMP_VOLUME], le32(r + amf::SMP_LOOP_START), le32(r + amf::SMP_LOOP_END)};
  }
  // The old layout marks "no loop" with FFFFh; turning it into 0 makes it fail the loop test in
  // read_samples, as an end of 0 does.
  const uint16_t end = le16(r + amf::OLD_SMP_LOOP_END);
  return {r[amf::SMP_TYPE], le32(r + amf::SMP_INDEX), le16(r + amf::OLD_SMP_LENGTH), le16(r + amf::OLD_SMP_RATE),
          r[amf::OLD_SMP_VOLUME], le16(r + amf::OLD_SMP_LOOP_START), end == amf::OLD_NO_LOOP ? 0u : end};
}

// Sample data lies in blocks by index, 1 first; a sample plays its index's block.
uint16_t read_samples() {
  // Gives every record an instrument first, empty ones included, so that the instrument numbers in
  // the tracks keep matching, and then finds the data by index.
  Module& m = module();
  m.instrument_count = reader().sample_total;
  if (!loader_alloc_instruments()) return 0;
  for (uint8_t i = 0; i < reader().sample_total; ++i) {
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    const uint8_t* raw = reader().records[i];
    if (!loader_copy_text(&ins.name, raw + amf::SMP_NAME, loader_text_length(raw + amf::SMP_NAME, amf::SMP_NAME_SIZE))) {
      return 0;
    }
    const Record r = record(i);
    Sample& s = ins.samples[0];
    s.volume = r.volume > MAX_VOLUME ? MAX_VOLUME : r.volume;
    s.base_rate = r.rate;
  }
  // Each index's block, in order: the first sample with the index gives its length.
  uint64_t block = reader().offset;
  // With lengths of 1000 for index 1 and 500 for index 2, the blocks start at 0, 1000 and 1500
  // from the offset. An index no sample uses adds nothing.
  for (uint32_t index = 1; index <= reader().sample_total; ++index) {
    uint32_t block_length = 0;
    bool found = false;
    for (uint8_t i = 0; i < reader().sample_total; ++i) {
      const Record r = record(i);
      if (r.type == amf::TYPE_EMPTY || r.index != index) continue;
      // Taken before the checks below, because a sample that loads silent or is cut short still
      // takes up its full length in the file; otherwise the blocks after it would be read from the
      // wrong place.
      if (!found) block_length = r.length;
      found = true;
      const uint8_t number = static_cast<uint8_t>(i + 1);
      Sample& s = m.instruments[i].samples[0];
      if (r.rate == 0) {
        report_note("sample %u at a rate of 0 Hz loads silent", number);
        continue;
      }
      // Samples sharing an index share its block, and a later one that claims more must not run on
      // into the next block.
      uint32_t length = r.length < block_length ? r.length : block_length;
      const uint32_t room = file().left_from(block);
      if (length > room) {
        report_note("sample %u cut short by the end of the file: %u bytes of %u kept", number, room, length);
        length = room;
      }
      if (length == 0) continue;
      s.flags = 0;  // unsigned 8-bit
      s.seek_position = static_cast<uint32_t>(block);
      s.length = length;
      // A loop of two samples or fewer is none.
      if (r.loop_end > r.loop_start + 2 && r.loop_end <= r.length) loader_set_loop(s, r.loop_start, r.loop_end, number);
    }
    block += block_length;
  }
  // The loop above visits indexes 1 to the sample count, so records outside that range were passed
  // over silently and are reported here.
  for (uint8_t i = 0; i < reader().sample_total; ++i) {
    const Record r = record(i);
    if (r.type != amf::TYPE_EMPTY && (r.index == 0 || r.index > reader().sample_total)) {
      report_note("sample %u names data block %u, which the file lacks: loads silent", i + 1, r.index);
    }
  }
  return 1;
}

}  // namespace

uint16_t amf_prepare() { return loader_start_work<AmfReader>() ? 1 : 0; }

// Needs no work area, so it does not depend on amf_prepare. ASYLUM files start with "ASY" and do
// not match.
uint16_t amf_identify() {
  uint8_t h[amf::HDR_VERSION + 1];
  // Any version: the load says which it does not read.
  return loader_peek(0, h, sizeof h) && mem_compare(h, amf::MAGIC, sizeof amf::MAGIC) == 0;
}

uint16_t amf_load() {
  // Must come first, since the readers below all go through this file object.
  reader().file = FileReader::of_loader_file();
  if (!read_header() || !name_song() || !read_orders() || !read_sample_records() || !read_track_map() ||
      !find_tracks() || !read_patterns() || !read_samples()) {
    return 0;
  }
  Module& m = module();
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  // The sample's rate plays at the model's C-4 with the Amiga model.
  m.module_flags = MODULE_WIDE_EFFECTS;
  return 1;
}

void amf_release() { loader_end_work(); }
