#include "loader/s3m_loader.h"

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <new>

#include "base/error.h"
#include "base/period_tables.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/s3m_effects.h"
#include "loader/s3m_format.h"
#include "loader/track.h"
#include "loader/track_pool.h"

const ModuleLoader s3m_loader = {nullptr, "S3M", "S3M loader v1.0", s3m_prepare, s3m_identify, s3m_load, s3m_release};

namespace {

constexpr uint16_t MAX_INSTRUMENTS = 255;           // instrument bytes reach 255
constexpr uint16_t MAX_PATTERNS = s3m::ORDER_SKIP;  // order bytes 254 and 255 are markers
constexpr uint16_t MODEL_PATTERNS = 256;            // order-list entries are bytes
constexpr uint16_t JUMP_TARGETS = 256;              // Bxx parameters
constexpr uint16_t SONG_END = 0xFFFF;               // a jump target that ends the song
constexpr uint8_t NO_VARIANT = 0;                   // pattern 0 is never another's variant
constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t DEFAULT_TEMPO = 125;
constexpr uint8_t LOWEST_TEMPO = 33;
constexpr uint8_t STALLED_SPEED = 255;  // ST3 loads it as the default
constexpr uint8_t FULL_GLOBAL_VOLUME = 64;
constexpr uint16_t AMIGA_LIMIT_LOWEST_PERIOD = 113 * 4;
constexpr uint16_t AMIGA_LIMIT_HIGHEST_PERIOD = 856 * 4;
constexpr uint8_t PAN_STEP = 17;  // ST3's pan nibble onto 0..255
constexpr uint8_t PAN_LEFT = 3 * PAN_STEP;
constexpr uint8_t PAN_RIGHT = 12 * PAN_STEP;
constexpr uint8_t PAN_CENTRE = 128;
constexpr uint32_t LOWEST_C2SPD = 1024;  // OpenMPT's lowest: slower rates wrap the model's 16-bit periods
constexpr uint32_t HIGHEST_C2SPD = 65535;
// Volume column, command, a loop start the loader adds, and a song end on a pattern's last row.
constexpr uint8_t MAX_ROW_EFFECTS = 4;
constexpr uint32_t CHECKSUM_BASIS = 2166136261u;
constexpr uint32_t CHECKSUM_PRIME = 16777619u;
constexpr uint32_t TEXT_SIZE = 48;

// What a pattern cell holds (flags say which fields the file gave).
constexpr uint8_t CELL_NOTE = 1;
constexpr uint8_t CELL_VOLUME = 2;
constexpr uint8_t CELL_COMMAND = 4;
struct Cell {
  uint8_t flags;
  uint8_t note;
  uint8_t instrument;
  uint8_t volume;
  uint8_t command;
  uint8_t info;
};

// A row entry of the model before the track builder writes it; all zero is an empty row.
struct RowOut {
  uint8_t note_plus_one;        // 0 none; KEY_OFF + 1 a key-off
  uint8_t instrument_plus_one;  // 0 none
  uint8_t effect_count;
  uint8_t effects[MAX_ROW_EFFECTS][2];
};

// A pattern as its decode left it: the cells of the song's channels, and where in the file each
// of its rows starts, so that a later decode that comes to one of those rows takes its cells.
struct DecodedPattern {
  std::unique_ptr<Cell[]> cells;                  // [row][channel], the song's channels
  uint32_t row_start[s3m::PATTERN_ROWS + 1] = {};  // row_start[rows]: where the next row would start
  uint8_t rows = 0;  // whole rows read; fewer when the file ended inside the pattern (that row's cells so far kept)
};

// The rows other decodes read, by where they start in the file: the pattern and row that read them.
// Packed lengths some files get wrong are not followed, so a pattern's rows may run on through the
// ones after it; a decode that comes to a row start another has read goes on as that one did.
class RowStarts {
 public:
  // Room for count rows; without memory the table stays empty and every decode reads for itself.
  void reserve(uint32_t count) {
    uint32_t size = 1;
    while (size < 2 * count) size <<= 1;
    slots_.reset(new (std::nothrow) Slot[size]());
    size_ = slots_ ? size : 0;
  }
  void add(uint32_t offset, uint16_t pattern, uint8_t row) {
    if (size_ == 0) return;
    Slot* slot = find(offset);
    if (slot->pattern_plus_one == 0) *slot = Slot{offset, static_cast<uint16_t>(pattern + 1), row};
  }
  // The pattern and row that read the row starting at offset; false when none did.
  bool read_by(uint32_t offset, uint16_t* pattern, uint8_t* row) const {
    if (size_ == 0) return false;
    const Slot* slot = find(offset);
    if (slot->pattern_plus_one == 0) return false;
    *pattern = static_cast<uint16_t>(slot->pattern_plus_one - 1);
    *row = slot->row;
    return true;
  }

 private:
  struct Slot {
    uint32_t offset;
    uint16_t pattern_plus_one;  // 0: free
    uint8_t row;
  };
  Slot* find(uint32_t offset) const {
    uint32_t i = (offset * 2654435761u) & (size_ - 1);
    while (slots_[i].pattern_plus_one != 0 && slots_[i].offset != offset) i = (i + 1) & (size_ - 1);
    return &slots_[i];
  }
  std::unique_ptr<Slot[]> slots_;
  uint32_t size_ = 0;  // a power of two, at least twice the rows added
};

struct S3mReader : LoaderWork {
  FileReader file;
  uint8_t header[s3m::HEADER_SIZE];
  uint16_t order_entries;
  uint16_t instrument_entries;
  uint16_t pattern_entries;
  uint16_t file_patterns;  // patterns the order list can name
  uint16_t sample_format;

  uint8_t channel_type[s3m::CHANNELS];
  bool channel_plays[s3m::CHANNELS];
  bool channel_noted[s3m::CHANNELS];
  uint8_t scan_order[s3m::CHANNELS];  // ST3 handles left-typed channels before right-typed ones
  uint8_t scan_count;

  uint16_t jump_position[JUMP_TARGETS];  // file order index -> kept position, or SONG_END
  uint8_t jumps[JUMP_TARGETS];
  bool ends_subsong[MAX_ORDERS];         // the file has an end marker after this position
  uint8_t song_end;                      // the jump parameter that ends the song
  uint16_t pattern_pointer[MAX_PATTERNS];
  // A pattern played right before an end marker gets a copy that ends the song: variant[p] is it.
  uint8_t variant[MODEL_PATTERNS];
  uint8_t base_of[MODEL_PATTERNS];
  uint16_t base_rate[MAX_INSTRUMENTS];
  bool sounding[MAX_INSTRUMENTS];
  // The header's volume of an instrument without sound, for a tone portamento beside it; -1 none.
  int16_t soundless_volume[MAX_INSTRUMENTS];

  bool built[MODEL_PATTERNS];
  bool history_noted[MODEL_PATTERNS];
  uint32_t checksum[MODEL_PATTERNS];
  TrackPool tracks;  // kept in the order built, without sharing

  S3mSongTraits traits;
  S3mChannelMemory memory[s3m::CHANNELS];
  uint8_t last_instrument[s3m::CHANNELS];  // 1-based, 0 none
  DecodedPattern decoded[MAX_PATTERNS];
  RowStarts row_starts;
  Cell cells[s3m::PATTERN_ROWS][s3m::CHANNELS];
  RowOut out[s3m::PATTERN_ROWS][s3m::CHANNELS];
};

// The work record of the load in progress (made by prepare, dropped by release).
S3mReader& reader() { return loader_work<S3mReader>(); }

FileReader& file() { return reader().file; }

bool read_at(uint32_t offset, void* buffer, uint16_t count) { return file().read_at(offset, buffer, count); }

// ---- Texts ----------------------------------------------------------------------------------

// A name that finds no memory is left out: the song plays the same without it.
char* dup_field(const uint8_t* field, uint16_t size) {
  return loader_dup_text(reinterpret_cast<const char*>(field), loader_text_length(field, size));
}

uint16_t set_format_name(uint16_t tracker) {
  const char* names[] = {nullptr, "Scream Tracker", "Imago Orpheus", "Impulse Tracker", "Schism Tracker", "OpenMPT"};
  const uint8_t maker = static_cast<uint8_t>(tracker >> 12);
  char text[TEXT_SIZE];
  int n = 0;
  if (maker >= s3m::TRACKER_SCREAM_TRACKER && maker <= s3m::TRACKER_OPENMPT) {
    n = std::snprintf(text, sizeof text, "%s %X.%02X", names[maker], (tracker >> 8) & 0xF, tracker & 0xFF);
  } else {
    n = std::snprintf(text, sizeof text, "S3M (tracker %04Xh)", tracker);
  }
  auto* copy = static_cast<char*>(loader_alloc(static_cast<uint32_t>(n) + 1));
  if (!copy) return 0;
  mem_copy(copy, text, static_cast<uint16_t>(n + 1));
  loader_state().loader_module.format_name = copy;
  return 1;
}

// ---- Header, channels, orders ---------------------------------------------------------------

void note_header_flags(uint16_t flags) {
  struct Dropped {
    uint16_t flag;
    const char* text;
  };
  static const Dropped dropped[] = {
      {s3m::FLAG_ST2_TEMPO, "ST2 tempo flag dropped"},
      {s3m::FLAG_AMIGA_SLIDES, "Amiga slide flag dropped"},
      {s3m::FLAG_ZERO_VOLUME_OFF, "zero-volume optimisation flag dropped"},
      {s3m::FLAG_FILTER, "filter flag dropped"},
  };
  for (const Dropped& d : dropped) {
    if (flags & d.flag) report_note("%s", d.text);
  }
}

void read_speeds(const uint8_t* h) {
  Module& m = loader_state().loader_module;
  const uint8_t speed = h[s3m::HDR_SPEED];
  m.initial_speed = (speed == 0 || speed == STALLED_SPEED) ? DEFAULT_SPEED : speed;
  const uint8_t tempo = h[s3m::HDR_TEMPO];
  m.initial_tempo = tempo < LOWEST_TEMPO ? DEFAULT_TEMPO : tempo;
  m.slowest_slide_tempo = LOWEST_TEMPO;
  const uint8_t global = h[s3m::HDR_GLOBAL_VOLUME];
  if (global > FULL_GLOBAL_VOLUME) report_note("global volume %u past 64 played at 64", global);
  m.initial_global_volume = global > FULL_GLOBAL_VOLUME ? FULL_GLOBAL_VOLUME : global;
}

// Count, pans and which channels sound; the pan table (when present) follows the pointers.
uint16_t read_channels(uint32_t pan_table_offset) {
  Module& m = loader_state().loader_module;
  const uint8_t* settings = reader().header + s3m::HDR_CHANNEL_SETTINGS;
  const bool stereo = reader().header[s3m::HDR_MASTER_VOLUME] & s3m::MASTER_STEREO;
  uint8_t count = 0;
  for (uint8_t c = 0; c < s3m::CHANNELS; ++c) {
    const uint8_t setting = settings[c];
    const uint8_t type = setting & s3m::CHANNEL_TYPE_MASK;
    if (setting != s3m::CHANNEL_UNUSED) count = static_cast<uint8_t>(c + 1);
    reader().channel_type[c] = type;
    reader().channel_plays[c] =
        setting != s3m::CHANNEL_UNUSED && !(setting & s3m::CHANNEL_DISABLED) && type < s3m::CHANNEL_FIRST_ADLIB;
    uint8_t pan = PAN_CENTRE;
    if (stereo && setting != s3m::CHANNEL_UNUSED && type < s3m::CHANNEL_FIRST_ADLIB) {
      pan = type < s3m::CHANNEL_FIRST_RIGHT ? PAN_LEFT : PAN_RIGHT;
    }
    m.channel_pan[c] = pan;
  }
  // A song with every channel unused still gets one, silent.
  m.channel_count = count ? count : 1;

  if (reader().header[s3m::HDR_PAN_FLAG] == s3m::PAN_TABLE_PRESENT) {
    uint8_t pans[s3m::CHANNELS];
    if (!file().need_at(pan_table_offset, pans, sizeof pans, ERROR_LOADING_HEADER, "channel pan table")) return 0;
    // Both peers let the table override a mono song's centred channels.
    for (uint8_t c = 0; c < s3m::CHANNELS; ++c) {
      if (pans[c] & s3m::PAN_GIVEN) m.channel_pan[c] = static_cast<uint8_t>((pans[c] & s3m::PAN_MASK) * PAN_STEP);
    }
  }

  reader().scan_count = 0;
  for (uint8_t type = 0; type < s3m::CHANNEL_FIRST_ADLIB; ++type) {
    for (uint8_t c = 0; c < m.channel_count; ++c) {
      if (reader().channel_plays[c] && reader().channel_type[c] == type) reader().scan_order[reader().scan_count++] = c;
    }
  }
  return 1;
}

// The order list without markers, and where each Bxx target lands in it. The entries after an
// end marker stay: both peers play them when a jump leads there, and from there on up to the next
// end marker.
uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  uint16_t kept = 0;
  uint32_t past_limit = 0;
  uint32_t after_first_end = 0;
  bool end_seen = false;
  uint32_t pending_from = 0;  // file indexes from here on wait for the next kept entry
  uint8_t chunk[256];
  for (uint32_t done = 0; done < reader().order_entries; done += sizeof chunk) {
    const uint32_t left = reader().order_entries - done;
    const uint16_t n = static_cast<uint16_t>(left < sizeof chunk ? left : sizeof chunk);
    if (!file().need_at(s3m::ORDERS_OFFSET + done, chunk, n, ERROR_LOADING_HEADER, "order list")) return 0;
    for (uint16_t k = 0; k < n; ++k) {
      const uint32_t i = done + k;
      const uint8_t entry = chunk[k];
      if (entry == s3m::ORDER_SKIP) continue;  // a jump here lands on the next kept entry
      // A jump to an end marker ends the song; one to a kept entry plays it.
      const uint16_t target = entry == s3m::ORDER_END ? SONG_END : kept;
      for (; pending_from <= i && pending_from < JUMP_TARGETS; ++pending_from) reader().jump_position[pending_from] = target;
      pending_from = i + 1;
      if (entry == s3m::ORDER_END) {
        if (kept > 0) reader().ends_subsong[kept - 1] = true;
        end_seen = true;
      } else if (kept < MAX_ORDERS) {
        m.order_list[kept++] = entry;
        if (end_seen) ++after_first_end;
      } else {
        ++past_limit;
      }
    }
  }
  for (; pending_from < JUMP_TARGETS; ++pending_from) reader().jump_position[pending_from] = SONG_END;
  m.order_count = kept;
  if (kept > 0) reader().ends_subsong[kept - 1] = false;  // the list's own end ends the song
  if (after_first_end) {
    report_note("%u order positions after the first end marker play only when a jump leads there",
                static_cast<unsigned>(after_first_end));
  }
  if (past_limit) report_note("%u order positions past 256 dropped", static_cast<unsigned>(past_limit));
  return 1;
}

// Jumps onto the kept positions. The model ends a song by a jump to its order count; with 256
// positions that parameter cannot be written and the jump lands on the last one.
void set_jumps() {
  const uint16_t count = loader_state().loader_module.order_count;
  reader().song_end = static_cast<uint8_t>(count < JUMP_TARGETS - 1 ? count : JUMP_TARGETS - 1);
  for (uint16_t i = 0; i < JUMP_TARGETS; ++i) {
    const uint16_t target = reader().jump_position[i];
    // Past the positions kept (beyond 256 of them) is past the end as well.
    reader().jumps[i] = target >= count ? reader().song_end : static_cast<uint8_t>(target);
  }
}

// Points order entries that name no pattern of the file at one added empty pattern, and gives
// every pattern that plays before an end marker a variant that ends the song there.
void mend_orders() {
  Module& m = loader_state().loader_module;
  uint16_t count = loader_mend_orders(m.order_list, m.order_count, reader().file_patterns);
  for (uint16_t p = 0; p < MODEL_PATTERNS; ++p) reader().base_of[p] = static_cast<uint8_t>(p);
  for (uint16_t i = 0; i < m.order_count; ++i) {
    if (!reader().ends_subsong[i]) continue;
    const uint8_t p = m.order_list[i];
    if (reader().variant[p] == NO_VARIANT) {
      if (count >= MODEL_PATTERNS) {
        // No pattern number left for the copy: the song ends at this end marker for good.
        report_note("%u order positions after an end marker dropped: no pattern number left",
                    static_cast<unsigned>(m.order_count - i - 1));
        m.order_count = static_cast<uint16_t>(i + 1);
        break;
      }
      reader().variant[p] = static_cast<uint8_t>(count);
      reader().base_of[count] = p;
      ++count;
    }
    m.order_list[i] = reader().variant[p];
  }
  m.pattern_count = count ? count : 1;
  set_jumps();
}

// ---- Instruments --------------------------------------------------------------------------

void make_silent(Sample& s) {
  s.length = 0;
  s.loop_start = 0;
  s.loop_end = 0;
  s.flags = 0;
  s.seek_position = 0;
  // A note on it keeps the voice's old sound going (the driver refuses an empty start): at volume 0.
  s.volume = 0;
}

void read_loop(const uint8_t* r, uint16_t number, uint32_t stored_length, Sample& s) {
  if (!(r[s3m::INS_FLAGS] & s3m::SAMPLE_FLAG_LOOP)) return;
  const uint32_t start = le32(r + s3m::INS_LOOP_START);
  uint32_t end = le32(r + s3m::INS_LOOP_END);
  if (start == end) return;  // ST3 plays such a loop as none
  if (end > stored_length) report_note("sample %u loop end past the sample's end: clamped", number);
  if (end > s.length) end = s.length;
  // Below two samples the card's loop has nothing to turn on (OpenMPT drops those too).
  if (start >= end || end < 2) {
    report_note("sample %u loop dropped: it starts at or past its end", number);
    return;
  }
  s.loop_start = start;
  s.loop_end = end;
  s.flags |= SAMPLE_LOOP;
}

// The data as the file holds it, cut to the file; false when none of it is there.
bool place_data(const uint8_t* r, uint16_t number, Sample& s) {
  const uint8_t flags = r[s3m::INS_FLAGS];
  const bool adpcm = r[s3m::INS_PACK] == s3m::PACK_ADPCM4;
  const uint32_t bytes_per_sample = (flags & s3m::SAMPLE_FLAG_16BIT) ? 2 : 1;
  const uint32_t offset = s3m::data_offset(r);
  if (offset == 0 || offset >= file().length()) {
    report_note("sample %u data lies outside the file: loads silent", number);
    return false;
  }
  uint32_t length = le32(r + s3m::INS_LENGTH);
  const uint64_t stored = adpcm ? s3m::ADPCM4_TABLE_SIZE + (static_cast<uint64_t>(length) + 1) / 2
                                : static_cast<uint64_t>(length) * bytes_per_sample;
  const uint32_t room = file().left_from(offset);
  if (stored > room) {
    if (adpcm) {
      length = room > s3m::ADPCM4_TABLE_SIZE ? (room - s3m::ADPCM4_TABLE_SIZE) * 2 : 0;
    } else {
      length = room / bytes_per_sample;
    }
    const uint64_t kept = adpcm ? (length ? s3m::ADPCM4_TABLE_SIZE + length / 2 : 0) : length * bytes_per_sample;
    char kept_text[TEXT_SIZE];
    char stored_text[TEXT_SIZE];
    report_count_text(static_cast<uint32_t>(kept), kept_text, sizeof kept_text);
    report_count_text(stored > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(stored), stored_text, sizeof stored_text);
    report_note("sample %u cut short by the end of the file: %s bytes of %s kept", number, kept_text, stored_text);
  }
  if (length == 0) return false;
  if (flags & s3m::SAMPLE_FLAG_STEREO) report_note("sample %u is stereo: its right half is dropped", number);
  s.length = length;
  s.seek_position = offset;
  if (adpcm) {
    s.flags = SAMPLE_ADPCM4 | SAMPLE_SIGNED;  // the packing decodes to signed values whatever Ffi says
  } else {
    s.flags = static_cast<uint16_t>((reader().sample_format == s3m::FORMAT_SIGNED ? SAMPLE_SIGNED : 0) |
                                    ((flags & s3m::SAMPLE_FLAG_16BIT) ? SAMPLE_16BIT : 0));
  }
  return true;
}

// One PCM instrument's sample; false when it cannot sound.
bool read_sample(const uint8_t* r, uint16_t number, Sample& s) {
  const uint8_t pack = r[s3m::INS_PACK];
  const uint8_t flags = r[s3m::INS_FLAGS];
  uint32_t rate = le32(r + s3m::INS_C2SPD);
  if (rate == 0) rate = s3m::DEFAULT_C2SPD;
  if (rate > HIGHEST_C2SPD) rate = HIGHEST_C2SPD;  // ST3 keeps 16 bits of it
  if (rate < LOWEST_C2SPD) {
    report_note("sample %u C2SPD %u raised to 1024", number, static_cast<unsigned>(rate));
    rate = LOWEST_C2SPD;
  }
  s.base_rate = static_cast<uint16_t>(rate);
  const uint8_t volume = r[s3m::INS_VOLUME];
  s.volume = volume > s3m::VOLUME_MAX ? s3m::VOLUME_MAX : volume;
  if (pack != s3m::PACK_NONE && pack != s3m::PACK_ADPCM4) {
    report_note("sample %u packed as %s loads silent", number, pack == s3m::PACK_DP30ADPCM ? "DP30ADPCM" : "unknown");
    return false;
  }
  if (pack == s3m::PACK_ADPCM4 && (flags & (s3m::SAMPLE_FLAG_16BIT | s3m::SAMPLE_FLAG_STEREO))) {
    report_note("sample %u packed as ADPCM with 16 bits or stereo loads silent", number);
    return false;
  }
  if (le32(r + s3m::INS_LENGTH) == 0) return false;
  if (!place_data(r, number, s)) return false;
  read_loop(r, number, le32(r + s3m::INS_LENGTH), s);
  return true;
}

uint16_t read_instrument(uint16_t index, uint16_t pointer) {
  Instrument& ins = loader_state().loader_module.instruments[index];
  ins.sample_count = 1;
  if (!loader_alloc_samples(&ins)) return 0;
  Sample& s = ins.samples[0];
  const uint16_t number = static_cast<uint16_t>(index + 1);
  reader().base_rate[index] = s3m::DEFAULT_C2SPD;
  reader().sounding[index] = false;
  reader().soundless_volume[index] = -1;
  make_silent(s);
  if (pointer == 0) return 1;
  uint8_t r[s3m::INSTRUMENT_SIZE];
  if (!read_at(static_cast<uint32_t>(pointer) * s3m::PARAGRAPH, r, sizeof r)) {
    report_note("instrument %u lies outside the file: loads silent", number);
    return 1;
  }
  ins.name = dup_field(r + s3m::INS_NAME, s3m::INS_NAME_SIZE);
  s.name = dup_field(r + s3m::INS_FILE_NAME, s3m::INS_FILE_NAME_SIZE);
  const uint8_t type = r[s3m::INS_TYPE];
  if (type <= s3m::INSTRUMENT_SAMPLE) {
    const uint8_t volume = r[s3m::INS_VOLUME];
    reader().soundless_volume[index] = volume > s3m::VOLUME_MAX ? s3m::VOLUME_MAX : volume;
  }
  if (type == s3m::INSTRUMENT_EMPTY) return 1;
  if (type > s3m::INSTRUMENT_SAMPLE) {
    if (type <= s3m::INSTRUMENT_LAST_ADLIB) {
      report_note("AdLib instrument %u loads silent", number);
    } else {
      report_note("instrument %u of unknown type %u loads silent", number, type);
    }
    return 1;
  }
  if (!read_sample(r, number, s)) {
    make_silent(s);
    return 1;
  }
  reader().base_rate[index] = s.base_rate;
  reader().sounding[index] = true;
  return 1;
}

uint16_t read_instruments() {
  Module& m = loader_state().loader_module;
  const uint16_t count = m.instrument_count;
  if (count == 0) return 1;
  uint16_t pointers[MAX_INSTRUMENTS];
  uint8_t raw[2 * MAX_INSTRUMENTS];
  if (!file().need_at(s3m::ORDERS_OFFSET + reader().order_entries, raw, 2u * count, ERROR_LOADING_HEADER,
                      "instrument pointers")) {
    return 0;
  }
  for (uint16_t i = 0; i < count; ++i) pointers[i] = le16(raw + 2 * i);
  if (!loader_alloc_instruments()) return 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (!read_instrument(i, pointers[i])) return 0;
  }
  return 1;
}

uint16_t read_pattern_pointers() {
  const uint32_t at = s3m::ORDERS_OFFSET + reader().order_entries + 2u * reader().instrument_entries;
  uint8_t raw[2 * MAX_PATTERNS];
  if (!file().need_at(at, raw, 2u * reader().file_patterns, ERROR_LOADING_HEADER, "pattern pointers")) return 0;
  for (uint16_t p = 0; p < reader().file_patterns; ++p) reader().pattern_pointer[p] = le16(raw + 2 * p);
  return 1;
}

// ---- Patterns -----------------------------------------------------------------------------

void note_silent_channel(uint8_t c) {
  if (reader().channel_noted[c] || !reader().traits.reporting) return;
  reader().channel_noted[c] = true;
  if (reader().channel_type[c] >= s3m::CHANNEL_FIRST_ADLIB) {
    report_note("AdLib channel %u loads silent", c + 1);
  } else {
    report_note("channel %u is disabled in the file: its notes are dropped", c + 1);
  }
}

// One token at in's position into the row's cells: true with *row_ended for an end of row, false
// when the file ends inside it (nothing of it kept).
bool read_token(ByteStream& in, Cell* row_cells, bool* row_ended) {
  *row_ended = false;
  uint8_t what = 0;
  if (!in.next(&what)) return false;
  if (what == s3m::WHAT_END_OF_ROW) {
    *row_ended = true;
    return true;
  }
  Cell cell = {};
  bool whole = true;
  if (what & s3m::WHAT_NOTE) {
    cell.flags |= CELL_NOTE;
    whole = in.next(&cell.note) && in.next(&cell.instrument);
  }
  if (whole && (what & s3m::WHAT_VOLUME)) {
    cell.flags |= CELL_VOLUME;
    whole = in.next(&cell.volume);
  }
  if (whole && (what & s3m::WHAT_COMMAND)) {
    cell.flags |= CELL_COMMAND;
    whole = in.next(&cell.command) && in.next(&cell.info);
  }
  if (!whole) return false;
  const uint8_t c = what & s3m::WHAT_CHANNEL_MASK;
  if (c >= loader_state().loader_module.channel_count || reader().header[s3m::HDR_CHANNEL_SETTINGS + c] == s3m::CHANNEL_UNUSED) {
    return true;  // ST3 skips channels it does not use
  }
  if (!reader().channel_plays[c]) {
    note_silent_channel(c);
    return true;
  }
  Cell& to = row_cells[c];
  if (cell.flags & CELL_NOTE) {
    to.note = cell.note;
    to.instrument = cell.instrument;
  }
  if (cell.flags & CELL_VOLUME) to.volume = cell.volume;
  if (cell.flags & CELL_COMMAND) {
    to.command = cell.command;
    to.info = cell.info;
  }
  to.flags |= cell.flags;
  return true;
}

// Pattern p's rows, from the row at *row on, taken from the decode of pattern `from` that read the
// same bytes from its row from_row. False when that decode met the end of the file first: p ends
// there too.
bool take_rows(DecodedPattern& d, uint8_t* row, const DecodedPattern& from, uint8_t from_row) {
  const uint8_t channels = loader_state().loader_module.channel_count;
  const uint8_t available = static_cast<uint8_t>(from.rows - from_row);
  const uint8_t needed = static_cast<uint8_t>(s3m::PATTERN_ROWS - *row);
  const uint8_t taken = available < needed ? available : needed;
  // With the file ended inside `from`, its last row so far comes too.
  const bool cut = taken == available && from.rows < s3m::PATTERN_ROWS;
  mem_copy(&d.cells[*row * channels], &from.cells[from_row * channels],
           static_cast<uint16_t>((taken + (cut ? 1 : 0)) * channels * sizeof(Cell)));
  for (uint8_t i = 0; i <= taken; ++i) d.row_start[*row + i] = from.row_start[from_row + i];
  *row = static_cast<uint8_t>(*row + taken);
  return !cut;
}

// The pattern's cells for the channels that sound, read once into decoded[p]; the rest of a
// pattern the file cuts short is empty. False only when memory ran out.
bool decode_pattern(uint16_t p) {
  const uint8_t channels = loader_state().loader_module.channel_count;
  DecodedPattern& d = reader().decoded[p];
  d.cells.reset(new (std::nothrow) Cell[s3m::PATTERN_ROWS * channels]());
  if (!d.cells) {
    error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
    return false;
  }
  const uint32_t offset = static_cast<uint32_t>(reader().pattern_pointer[p]) * s3m::PARAGRAPH;
  if (offset + s3m::PATTERN_LENGTH_SIZE >= file().length()) {
    if (reader().traits.reporting) report_note("pattern %u lies outside the file: plays empty", p);
    d.rows = s3m::PATTERN_ROWS;  // no rows of its own for another decode to take
    return true;
  }
  // The packed length is wrong in some files; the rows' own ends are followed instead.
  const uint32_t first_row = offset + s3m::PATTERN_LENGTH_SIZE;
  ByteStream in(file(), first_row, file().left_from(first_row));
  uint8_t row = 0;
  bool whole = true;
  while (whole && row < s3m::PATTERN_ROWS) {
    const uint32_t at = static_cast<uint32_t>(in.position());
    d.row_start[row] = at;
    uint16_t other = 0;
    uint8_t other_row = 0;
    if (reader().row_starts.read_by(at, &other, &other_row)) {
      whole = take_rows(d, &row, reader().decoded[other], other_row);
      if (whole && row < s3m::PATTERN_ROWS) in.restart(d.row_start[row], file().left_from(d.row_start[row]));
      continue;
    }
    reader().row_starts.add(at, p, row);
    bool row_ended = false;
    while (whole && !row_ended) whole = read_token(in, &d.cells[row * channels], &row_ended);
    if (row_ended) d.row_start[++row] = static_cast<uint32_t>(in.position());
  }
  d.rows = row;
  if (row < s3m::PATTERN_ROWS && reader().traits.reporting) {
    report_note("pattern %u cut short by the end of the file", p);
  }
  return true;
}

// The decoded cells of pattern p into cells, for the walk's translation.
void load_cells(uint16_t p) {
  mem_fill(reader().cells, 0, sizeof reader().cells);
  const uint8_t channels = loader_state().loader_module.channel_count;
  const DecodedPattern& d = reader().decoded[p];
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    mem_copy(reader().cells[row], &d.cells[row * channels], static_cast<uint16_t>(channels * sizeof(Cell)));
  }
}

void add_effect(RowOut& o, uint8_t effect, uint8_t parameter) {
  o.effects[o.effect_count][0] = effect;
  o.effects[o.effect_count][1] = parameter;
  ++o.effect_count;
}

bool is_extended(const RowOut& o, uint8_t index, uint8_t command) {
  return o.effects[index][0] == EFFECT_EXTENDED && (o.effects[index][1] >> 4) == command;
}

// ST3 plays notes at 14317056 / period with period = 8363 x 16 x (table >> octave) / C2SPD:
// amiga_period's formula at full width, so that a period the model would wrap is caught too.
bool outside_pitch_range(uint8_t note, uint16_t base_rate) {
  const uint32_t period =
      (static_cast<uint32_t>(note_periods[note % s3m::SEMITONES]) * s3m::DEFAULT_C2SPD >> (note / s3m::SEMITONES)) /
      base_rate;
  return period < OUTPUT_PERIOD_MIN || period > OUTPUT_PERIOD_MAX;
}

void translate_note(const Cell& in, uint8_t c, RowOut& o) {
  const bool reporting = reader().traits.reporting;
  if (in.note == s3m::NOTE_CUT) {
    o.note_plus_one = KEY_OFF + 1;
  } else if (in.note != s3m::NOTE_EMPTY) {
    const uint8_t semitone = in.note & 0x0F;
    const uint8_t octave = in.note >> 4;
    const uint32_t note = octave * s3m::SEMITONES + semitone;
    if (semitone >= s3m::SEMITONES || note >= NOTE_COUNT) {
      if (reporting) report_note("invalid notes dropped");
    } else {
      o.note_plus_one = static_cast<uint8_t>(note + 1);
    }
  }
  if (in.instrument > loader_state().loader_module.instrument_count) {
    if (reporting) report_note("instrument numbers beyond the instrument count dropped");
  } else if (in.instrument != 0) {
    o.instrument_plus_one = in.instrument;
    reader().last_instrument[c] = in.instrument;
  }
}

void check_pitch(uint8_t c, const RowOut& o) {
  const uint8_t ins = reader().last_instrument[c];
  if (!reader().traits.reporting || o.note_plus_one == 0 || o.note_plus_one > NOTE_COUNT || ins == 0) return;
  if (reader().sounding[ins - 1] && outside_pitch_range(static_cast<uint8_t>(o.note_plus_one - 1), reader().base_rate[ins - 1])) {
    report_note("notes outside the player's pitch range play at its edge");
  }
}

void translate_cell_commands(const Cell& in, uint8_t c, bool* delay_taken, RowOut& o) {
  if (in.flags & CELL_NOTE) translate_note(in, c, o);
  check_pitch(c, o);
  const bool cut = o.note_plus_one == KEY_OFF + 1;
  // A volume beside "^^" would bring back the sound the cut silenced.
  if ((in.flags & CELL_VOLUME) && !cut) {
    const S3mTranslation t = s3m_translate_volume(in.volume, reader().traits);
    if (t.written) add_effect(o, t.effect, t.parameter);
  }
  if (!(in.flags & CELL_COMMAND)) return;
  const S3mTranslation t = s3m_translate_command(in.command, in.info, reader().memory[c], reader().traits);
  if (t.swallows_note) {
    if (o.note_plus_one && reader().traits.reporting) report_note("effect SD0 swallows its row's note");
    o.note_plus_one = 0;
    return;
  }
  if (!t.written) return;
  add_effect(o, t.effect, t.parameter);
  const uint8_t last = static_cast<uint8_t>(o.effect_count - 1);
  if (is_extended(o, last, EXT_NOTE_DELAY) && o.note_plus_one == 0) {
    // The model would restart the old sound; ST3 has no note to delay.
    if (reader().traits.reporting) report_note("effect SDx on a row without a note dropped");
    --o.effect_count;
  } else if (is_extended(o, last, EXT_PATTERN_DELAY)) {
    // The first row delay ST3 meets wins (the model would take the last); SE0 delays nothing and
    // leaves the row to the next one.
    if (*delay_taken || (o.effects[last][1] & 0x0F) == 0) {
      --o.effect_count;
    } else {
      *delay_taken = true;
    }
  }
}

// ST3 starts a note without an instrument number where the channel's last note started, unlike
// ProTracker, which would add the offsets up; a note with one starts where its row says.
void recall_note_offset(const Cell& in, uint8_t c, RowOut& o) {
  if (o.note_plus_one == 0 || o.note_plus_one > NOTE_COUNT) return;
  uint8_t& note_offset = reader().memory[c].note_offset;
  for (uint8_t e = 0; e < o.effect_count; ++e) {
    if (o.effects[e][0] != EFFECT_SAMPLE_OFFSET) continue;
    if (o.effects[e][1] != 0) reader().memory[c].last_offset = o.effects[e][1];
    note_offset = reader().memory[c].last_offset;
    return;
  }
  if (in.instrument != 0) {
    note_offset = 0;
  } else if (note_offset != 0) {
    add_effect(o, EFFECT_SAMPLE_OFFSET, note_offset);
  }
}

bool has_tone_portamento(const RowOut& o) {
  for (uint8_t e = 0; e < o.effect_count; ++e) {
    if (o.effects[e][0] == EFFECT_TONE_PORTA || o.effects[e][0] == EFFECT_TONE_PORTA_VOLUME_SLIDE) return true;
  }
  return false;
}

// Beside a tone portamento the old sound slides on and the instrument gives only its volume; one
// without sound data still gives its header's, where the model's silent sample would give 0.
void soundless_instrument_volume(const Cell& in, RowOut& o) {
  const uint8_t ins = o.instrument_plus_one;
  if (ins == 0 || reader().sounding[ins - 1] || reader().soundless_volume[ins - 1] < 0) return;
  if ((in.flags & CELL_VOLUME) || !has_tone_portamento(o)) return;
  add_effect(o, EFFECT_SET_VOLUME, static_cast<uint8_t>(reader().soundless_volume[ins - 1]));
}

void translate_cell(const Cell& in, uint8_t c, bool* delay_taken, RowOut& o) {
  translate_cell_commands(in, c, delay_taken, o);
  recall_note_offset(in, c, o);
  soundless_instrument_volume(in, o);
}

bool is_loop_start(const RowOut& o, uint8_t e) {
  return is_extended(o, e, EXT_PATTERN_LOOP) && (o.effects[e][1] & 0x0F) == 0;
}

bool is_loop_end(const RowOut& o, uint8_t e) {
  return is_extended(o, e, EXT_PATTERN_LOOP) && (o.effects[e][1] & 0x0F) != 0;
}

bool row_has_loop_start(uint16_t row) {
  for (uint8_t k = 0; k < reader().scan_count; ++k) {
    const RowOut& o = reader().out[row][reader().scan_order[k]];
    for (uint8_t e = 0; e < o.effect_count; ++e) {
      if (is_loop_start(o, e)) return true;
    }
  }
  return false;
}

// First in its row entry, so that a loop end beside it loops that row.
void insert_loop_start(uint16_t row, uint8_t c) {
  RowOut& o = reader().out[row][c];
  for (uint8_t f = o.effect_count; f > 0; --f) {
    o.effects[f][0] = o.effects[f - 1][0];
    o.effects[f][1] = o.effects[f - 1][1];
  }
  o.effects[0][0] = EFFECT_EXTENDED;
  o.effects[0][1] = extended_param(EXT_PATTERN_LOOP, 0);
  ++o.effect_count;
}

// ST3 moves the loop start to row 0 when a pattern starts and to the row after a loop end once
// the loop is done; the model keeps the last start it saw, so the loader writes those starts.
void add_loop_starts() {
  bool any_end = false;
  uint8_t first_end_channel = 0;
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    for (uint8_t k = 0; k < reader().scan_count; ++k) {
      const uint8_t c = reader().scan_order[k];
      const RowOut& o = reader().out[row][c];
      bool ends_loop = false;
      for (uint8_t e = 0; e < o.effect_count; ++e) ends_loop = ends_loop || is_loop_end(o, e);
      if (!ends_loop) continue;
      if (!any_end) first_end_channel = c;
      any_end = true;
      if (row + 1 < s3m::PATTERN_ROWS && !row_has_loop_start(static_cast<uint16_t>(row + 1))) {
        insert_loop_start(static_cast<uint16_t>(row + 1), c);
      }
    }
  }
  if (any_end && !row_has_loop_start(0)) insert_loop_start(0, first_end_channel);
}

// Cells into row entries with the memory the walk brings.
void translate_pattern() {
  mem_fill(reader().out, 0, sizeof reader().out);
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    bool delay_taken = false;
    for (uint8_t k = 0; k < reader().scan_count; ++k) {
      const uint8_t c = reader().scan_order[k];
      translate_cell(reader().cells[row][c], c, &delay_taken, reader().out[row][c]);
    }
  }
  add_loop_starts();
}

// The row entries' checksum, which tells one history of effect memory from another.
uint32_t row_entries_checksum() {
  uint32_t sum = CHECKSUM_BASIS;
  const auto* bytes = reinterpret_cast<const uint8_t*>(reader().out);
  for (uint32_t i = 0; i < sizeof reader().out; ++i) sum = (sum ^ bytes[i]) * CHECKSUM_PRIME;
  return sum;
}

bool channel_empty(uint8_t c) {
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    const RowOut& o = reader().out[row][c];
    if (o.note_plus_one || o.instrument_plus_one || o.effect_count) return false;
  }
  return true;
}

uint16_t put_track(Track track, uint16_t* slot) { return track_pool_keep(reader().tracks, track, slot); }

uint16_t build_empty_track() {
  track_reset();
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    if (!track_end_row()) return 0;
  }
  uint16_t index = 0;
  return put_track(track_finish(), &index);
}

uint16_t build_track(uint8_t c, uint16_t* slot) {
  track_reset();
  for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
    const RowOut& o = reader().out[row][c];
    const bool cut = o.note_plus_one == KEY_OFF + 1;
    if (o.note_plus_one && !cut) track_put_note(static_cast<uint8_t>(o.note_plus_one - 1));
    if (o.instrument_plus_one) track_put_instrument(static_cast<uint8_t>(o.instrument_plus_one - 1));
    if (cut) track_put_note(KEY_OFF);
    for (uint8_t e = 0; e < o.effect_count; ++e) track_put_effect(o.effects[e][0], o.effects[e][1]);
    if (!track_end_row()) return 0;
  }
  return put_track(track_finish(), slot);
}

uint16_t* track_slot(uint16_t p, uint8_t c) {
  return &loader_state().loader_module.pattern_tracks[static_cast<uint32_t>(p) * loader_state().loader_module.channel_count + c];
}

// Note before instrument, so that the instrument opcode recomputes the new note's period; a cut
// after it, so that the instrument's volume does not bring the sound back.
uint16_t build_tracks(uint16_t p) {
  for (uint8_t c = 0; c < loader_state().loader_module.channel_count; ++c) {
    if (!channel_empty(c) && !build_track(c, track_slot(p, c))) return 0;
  }
  return 1;
}

// The copy of pattern p that ends the song after it: its breaks become jumps to the end, and its
// last row jumps there too. Channels it does not change share p's tracks.
uint16_t build_variant(uint16_t p) {
  const uint8_t v = reader().variant[p];
  Module& m = loader_state().loader_module;
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    bool changed = c == 0;
    for (uint16_t row = 0; row < s3m::PATTERN_ROWS; ++row) {
      RowOut& o = reader().out[row][c];
      for (uint8_t e = 0; e < o.effect_count; ++e) {
        if (o.effects[e][0] != EFFECT_PATTERN_BREAK) continue;
        o.effects[e][0] = EFFECT_POSITION_JUMP;
        o.effects[e][1] = reader().song_end;
        changed = true;
      }
    }
    if (c == 0) add_effect(reader().out[s3m::PATTERN_ROWS - 1][0], EFFECT_POSITION_JUMP, reader().song_end);
    *track_slot(v, c) = *track_slot(p, c);
    if (changed && !build_track(c, track_slot(v, c))) return 0;
  }
  return 1;
}

// Walks the order list as ST3 plays it, so that each channel's effect memory is the one ST3 has
// when a pattern first plays; a pattern comes out as it sounds the first time.
uint16_t walk_patterns() {
  Module& m = loader_state().loader_module;
  // Only a pattern that plays again needs the checksum of its first time.
  bool seen[MODEL_PATTERNS] = {};
  bool plays_again[MODEL_PATTERNS] = {};
  for (uint16_t position = 0; position < m.order_count; ++position) {
    const uint8_t p = reader().base_of[m.order_list[position]];
    plays_again[p] = seen[p];
    seen[p] = true;
  }
  for (uint16_t position = 0; position < m.order_count; ++position) {
    const uint8_t p = reader().base_of[m.order_list[position]];
    const bool first = !reader().built[p];
    reader().built[p] = true;
    reader().traits.reporting = first;
    const bool has_cells = p < reader().file_patterns && reader().pattern_pointer[p] != 0;
    if (!has_cells) {
      mem_fill(reader().out, 0, sizeof reader().out);
      if (first && reader().variant[p] != NO_VARIANT && !build_variant(p)) return 0;
      continue;
    }
    if (first && !decode_pattern(p)) return 0;
    load_cells(p);
    translate_pattern();
    if (first) {
      if (plays_again[p]) reader().checksum[p] = row_entries_checksum();
      if (!build_tracks(p)) return 0;
      if (reader().variant[p] != NO_VARIANT && !build_variant(p)) return 0;
    } else if (!reader().history_noted[p] && row_entries_checksum() != reader().checksum[p]) {
      reader().history_noted[p] = true;
      report_note("pattern %u comes again with other effect memory: it plays as it did first", p);
    }
  }
  return 1;
}

// Patterns the walk builds, variants included.
uint16_t built_patterns() {
  bool seen[MODEL_PATTERNS] = {};
  uint16_t n = 0;
  for (uint16_t i = 0; i < loader_state().loader_module.order_count; ++i) {
    const uint8_t e = loader_state().loader_module.order_list[i];
    for (const uint8_t p : {e, reader().base_of[e]}) {
      if (!seen[p]) {
        seen[p] = true;
        ++n;
      }
    }
  }
  return n;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  // One shared empty track, then at most one track per pattern the walk builds and channel.
  const uint32_t bound = 1 + static_cast<uint32_t>(built_patterns()) * m.channel_count;
  const uint32_t room = MEM_BLOCK_LIMIT / sizeof(Track);
  m.track_count = static_cast<uint16_t>(bound < room ? bound : room);
  if (!loader_alloc_tracks() || !loader_alloc_patterns()) return 0;
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(m.pattern_count) * m.channel_count; ++slot) {
    m.pattern_tracks[slot] = 0;
  }
  reader().row_starts.reserve(static_cast<uint32_t>(reader().file_patterns) * s3m::PATTERN_ROWS);
  if (!build_empty_track() || !walk_patterns()) return 0;
  m.track_count = reader().tracks.used;
  return 1;
}

}  // namespace

uint16_t s3m_prepare() { return loader_start_work<S3mReader>() ? 1 : 0; }

uint16_t s3m_identify() {
  uint8_t h[s3m::HDR_MAGIC + sizeof s3m::MAGIC];
  if (!loader_peek(0, h, sizeof h)) return 0;
  return h[s3m::HDR_TYPE] == s3m::TYPE_MODULE && mem_compare(h + s3m::HDR_MAGIC, s3m::MAGIC, sizeof s3m::MAGIC) == 0;
}

uint16_t s3m_load() {
  Module& m = loader_state().loader_module;
  reader().file = FileReader::of_loader_file();
  uint8_t* h = reader().header;
  if (!file().need_at(0, h, s3m::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  reader().order_entries = le16(h + s3m::HDR_ORDER_COUNT);
  reader().instrument_entries = le16(h + s3m::HDR_INSTRUMENT_COUNT);
  reader().pattern_entries = le16(h + s3m::HDR_PATTERN_COUNT);
  const bool pan_table = h[s3m::HDR_PAN_FLAG] == s3m::PAN_TABLE_PRESENT;
  const uint32_t pan_table_offset =
      s3m::ORDERS_OFFSET + reader().order_entries + 2u * reader().instrument_entries + 2u * reader().pattern_entries;
  const uint32_t lists_end = pan_table_offset + (pan_table ? s3m::CHANNELS : 0);
  if (lists_end > file().length()) {
    return loader_refuse(ERROR_LOADING_HEADER,
                         "%u orders, %u instrument and %u pattern pointers%s: they end at offset %u, past the "
                         "file's end at %u",
                         reader().order_entries, reader().instrument_entries, reader().pattern_entries,
                         pan_table ? " and the pan table" : "", lists_end, file().length());
  }

  const uint16_t tracker = le16(h + s3m::HDR_TRACKER);
  const uint16_t flags = le16(h + s3m::HDR_FLAGS);
  reader().sample_format = le16(h + s3m::HDR_SAMPLE_FORMAT);
  if (reader().sample_format != s3m::FORMAT_SIGNED && reader().sample_format != s3m::FORMAT_UNSIGNED) {
    report_note("sample format %u read as unsigned", reader().sample_format);
  }
  reader().traits.fast_slides = (flags & s3m::FLAG_FAST_SLIDES) || tracker == s3m::TRACKER_ST3_300;
  reader().traits.st2_vibrato = flags & s3m::FLAG_ST2_VIBRATO;
  reader().traits.offset_memory = !(tracker >= s3m::TRACKER_ST3_300 && tracker <= s3m::TRACKER_ST3_301);
  reader().traits.jumps = reader().jumps;
  reader().traits.later_tracker = (tracker >> 12) != s3m::TRACKER_SCREAM_TRACKER;
  reader().traits.reporting = true;
  note_header_flags(flags);

  m.title = dup_field(h + s3m::HDR_TITLE, s3m::HDR_TITLE_SIZE);
  if (!set_format_name(tracker)) return 0;
  // ST3's periods are the Amiga model's, C2SPD the base rate.
  m.module_flags = MODULE_WIDE_EFFECTS | MODULE_DELAY_HOLDS_MOVES;
  if (flags & s3m::FLAG_AMIGA_LIMITS) {
    // ProTracker's range, B-3 to C-1 in its periods, four times finer in ST3's.
    m.lowest_period = AMIGA_LIMIT_LOWEST_PERIOD;
    m.highest_period = AMIGA_LIMIT_HIGHEST_PERIOD;
  }
  read_speeds(h);
  if (!read_channels(pan_table_offset) || !read_orders()) return 0;

  reader().file_patterns = reader().pattern_entries < MAX_PATTERNS ? reader().pattern_entries : MAX_PATTERNS;
  mend_orders();
  m.instrument_count = reader().instrument_entries < MAX_INSTRUMENTS ? reader().instrument_entries : MAX_INSTRUMENTS;
  if (reader().instrument_entries > MAX_INSTRUMENTS) report_note("instruments past 255 dropped");
  return read_instruments() && read_pattern_pointers() && read_patterns();
}

void s3m_release() { loader_end_work(); }
