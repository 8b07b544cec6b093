/*
 * Turns an UltraTracker song into loader_module, using a work record that lives from prepare to
 * release. The header stage finds where the variable-length blocks lie, the order list settles the
 * pattern count, the packed events become shared tracks, and the number of event bytes consumed
 * tells where the sample data starts. Each stage relies on what the earlier ones left in the
 * record or the module, so their order matters. Effects without a counterpart are dropped with a
 * note in the load report, while a broken structure refuses the load.
 */
#include "loader/ult_loader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "loader/file_reader.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/protracker_effects.h"
#include "loader/sample_data.h"
#include "loader/track.h"
#include "loader/track_pool.h"
#include "loader/ult_format.h"

const ModuleLoader ult_loader = {nullptr, "ULT", "ULT loader v1.0", ult_prepare, ult_identify, ult_load, ult_release};

namespace {

constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t DEFAULT_TEMPO = 125;
constexpr uint8_t MAX_VOLUME = 64;
constexpr uint8_t FULL_BYTE = 255;
// Effect F sets the speed below this value and the tempo from it on: 2Fh is speed 47, 30h is tempo
// 48.
constexpr uint8_t FIRST_TEMPO_PARAMETER = 0x30;
// UltraTracker's note 49 plays at four times the sample's rate: two octaves above the model's
// note 48, which plays at the base rate. The rate itself stays the base rate (4 x 22,050 Hz would
// not fit its 16 bits).
constexpr uint8_t OCTAVES_UP = 24;
constexpr double FINETUNE_UNITS_PER_OCTAVE = 12.0 * 32768.0;
constexpr uint8_t PAN_LEFT = 64;
constexpr uint8_t PAN_RIGHT = 192;

// The effect nibbles of one column.
enum UltEffect : uint8_t {
  ULT_ARPEGGIO = 0x0,
  ULT_PORTA_UP = 0x1,
  ULT_PORTA_DOWN = 0x2,
  ULT_TONE_PORTA = 0x3,
  ULT_VIBRATO = 0x4,
  ULT_SPECIAL = 0x5,
  ULT_TREMOLO = 0x7,
  ULT_SAMPLE_OFFSET = 0x9,
  ULT_VOLUME_SLIDE = 0xA,
  ULT_PANNING = 0xB,
  ULT_VOLUME = 0xC,
  ULT_BREAK = 0xD,
  ULT_EXTENDED = 0xE,
  ULT_SET_SPEED = 0xF,
};
// Values of effect 5's parameter. Either nibble may hold one, so C1h asks for key off and for no
// loop at once.
constexpr uint8_t SPECIAL_BACKWARDS = 0x2;
constexpr uint8_t SPECIAL_NO_LOOP = 0x1;
constexpr uint8_t SPECIAL_KEY_OFF = 0xC;
constexpr uint8_t EXT_VIBRATO_STRENGTH = 0x0;
// The model's own command 8 is EXT_COARSE_PANNING, so E8x needs a translation and cannot pass
// through as an extended command.
constexpr uint8_t EXT_TICK_DELAY = 0x8;

struct UltReader : LoaderWork {
  FileReader file;
  uint8_t header[ult::HEADER_SIZE] = {};
  // Sized for the largest count a byte can hold and for the longer record layout. Records of 64
  // bytes leave the last two bytes of their slot unused.
  uint8_t samples[UINT8_MAX][ult::SAMPLE_RECORD_SIZE] = {};
  uint8_t orders[ult::ORDER_SLOTS] = {};
  uint8_t pans[ult::MAX_CHANNELS] = {};
  uint8_t version = 1;  // 1..4
  uint8_t sample_total = 0;
  uint32_t record_size = ult::SAMPLE_RECORD_SIZE_OLD;
  uint16_t file_patterns = 0;
  uint8_t channels = 0;
  uint32_t message_offset = 0;
  uint32_t patterns_offset = 0;
  // Known only after the last packed event has been read, because the event data has no stored
  // size.
  uint32_t data_offset = 0;
  TrackPool tracks;
};

UltReader& reader() { return loader_work<UltReader>(); }
FileReader& file() { return reader().file; }

uint16_t read_header() {
  const uint8_t* h = reader().header;
  if (!file().need_at(0, reader().header, ult::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  const uint8_t v = h[ult::HDR_VERSION];
  if (v < ult::FIRST_VERSION || v > ult::LAST_VERSION) {
    return loader_refuse(ERROR_LOADING_HEADER, "version character 0x%02X (this reader takes '1' to '4')", v);
  }
  reader().version = static_cast<uint8_t>(v - '0');
  reader().record_size = reader().version >= ult::VERSION_C_SPEED ? ult::SAMPLE_RECORD_SIZE : ult::SAMPLE_RECORD_SIZE_OLD;
  reader().message_offset = ult::HEADER_SIZE;
  // The message length moves everything behind it: with 10 lines the sample count lies at 48 + 10
  // x 32 = 368.
  uint32_t at = reader().message_offset + h[ult::HDR_MESSAGE_LINES] * ult::MESSAGE_LINE;
  uint8_t count = 0;
  if (!file().need_at(at, &count, 1, ERROR_LOADING_HEADER, "sample count")) return 0;
  reader().sample_total = count;
  ++at;
  for (uint8_t i = 0; i < count; ++i) {
    char what[24];
    std::snprintf(what, sizeof what, "sample record %u", i + 1u);
    if (!file().need_at(at, reader().samples[i], reader().record_size, ERROR_LOADING_HEADER, what)) return 0;
    at += reader().record_size;
  }
  if (!file().need_at(at, reader().orders, ult::ORDER_SLOTS, ERROR_LOADING_HEADER, "order list")) return 0;
  at += ult::ORDER_SLOTS;
  uint8_t sizes[2] = {};
  if (!file().need_at(at, sizes, sizeof sizes, ERROR_LOADING_HEADER, "channel and pattern counts")) return 0;
  at += sizeof sizes;
  // The byte holds the channel count less one, so 31 is the highest accepted. The limit also keeps
  // the read of the pans below inside its 32-byte array.
  if (sizes[0] >= ult::MAX_CHANNELS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u channels (this reader takes 1 to 32)", sizes[0] + 1u);
  }
  reader().channels = static_cast<uint8_t>(sizes[0] + 1);
  // Needs 16 bits, since a stored 255 means 256 patterns.
  reader().file_patterns = static_cast<uint16_t>(sizes[1] + 1);
  if (reader().version >= ult::VERSION_PANS) {
    if (!file().need_at(at, reader().pans, reader().channels, ERROR_LOADING_HEADER, "channel pans")) return 0;
    at += reader().channels;
  }
  reader().patterns_offset = at;
  return 1;
}

uint16_t name_song() {
  Module& m = loader_state().loader_module;
  static constexpr const char* TRACKERS[] = {"UltraTracker 1.0-1.3", "UltraTracker 1.4", "UltraTracker 1.5",
                                             "UltraTracker 1.6"};
  // The index is in range because read_header has refused versions outside 1 to 4.
  const char* tracker = TRACKERS[reader().version - 1];
  const auto tracker_length = static_cast<uint16_t>(std::strlen(tracker));
  if (!loader_copy_text(&m.format_name, reinterpret_cast<const uint8_t*>(tracker), tracker_length)) return 0;
  if (!loader_copy_text(&m.title, reader().header + ult::HDR_TITLE, ult::HDR_TITLE_SIZE)) return 0;
  const uint16_t length = static_cast<uint16_t>(reader().header[ult::HDR_MESSAGE_LINES] * ult::MESSAGE_LINE);
  if (length == 0) return 1;
  auto* message = static_cast<uint8_t*>(loader_alloc(length));
  if (!message) return 0;
  // read_header has already read the sample count that follows the message, so the whole message
  // lies inside the file. The longest, 255 lines, is 8160 bytes and fits the 16-bit length.
  file().read_some_at(reader().message_offset, message, length);
  const bool copied = loader_copy_text(&m.comment, message, length);
  mem_free(message);
  return copied ? 1 : 0;
}

uint16_t read_orders() {
  Module& m = loader_state().loader_module;
  uint16_t count = 0;
  for (uint32_t slot = 0; slot < ult::ORDER_SLOTS; ++slot) {
    const uint8_t entry = reader().orders[slot];
    if (entry == ult::ORDER_END) break;
    if (entry == ult::ORDER_SKIP) continue;
    // Skip marks close up, so the slots 0, FEh, 2, FFh become two positions playing patterns 0 and
    // 2. No effect written by this loader jumps to a position, so the shifted numbering breaks no
    // reference.
    m.order_list[count++] = entry;
  }
  if (count == 0) return loader_refuse(ERROR_LOADING_HEADER, "an empty order list (at least 1 position)");
  m.order_count = count;
  // The mended count can differ from the file's. read_patterns therefore fills every slot with an
  // empty track first, and checks each file pattern against this count.
  m.pattern_count = loader_mend_orders(m.order_list, count, reader().file_patterns);
  return 1;
}

// ---- Events into rows ----

struct Event {
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t effects = 0;
  uint8_t param1 = 0;
  uint8_t param2 = 0;
};

// Rounds down: 255 gives 64, 128 gives 32, and 1 to 3 give 0.
uint8_t scaled_volume(uint8_t v) { return static_cast<uint8_t>(v * MAX_VOLUME / FULL_BYTE); }

// One column's effect as the model's; what it wrote goes into `written` (a bit per model
// effect), so that the second column never repeats an effect the first already set.
void put_column(uint8_t effect, uint8_t p, uint64_t& written) {
  const uint8_t v = reader().version;
  auto put = [&written](uint8_t model_effect, uint8_t param) {
    // The first column wins. All E commands share the bit of EFFECT_EXTENDED, so with E1x in the
    // first column and EAx in the second only E1x is kept.
    if (written >> model_effect & 1) {
      report_note("a second effect of one kind on one event dropped");
      return;
    }
    // The mask must be 64 bits wide, because model effect numbers run up to 43.
    written |= uint64_t{1} << model_effect;
    track_put_effect(model_effect, param);
  };
  const uint8_t x = p >> 4;
  const uint8_t y = p & 15;
  switch (effect) {
    case ULT_ARPEGGIO:
      // Effect 0 with parameter 0 is an empty column, so it leaves before the version test and
      // causes no note.
      if (p == 0) return;
      if (v < ult::VERSION_PANS) {
        report_note("effect 0xy (arpeggio, from UltraTracker 1.5 on) dropped");
        return;
      }
      put(EFFECT_ARPEGGIO, p);
      return;
    case ULT_PORTA_UP: put(EFFECT_PORTA_UP, p); return;
    case ULT_PORTA_DOWN: put(EFFECT_PORTA_DOWN, p); return;
    case ULT_TONE_PORTA: put(EFFECT_TONE_PORTA, p); return;
    case ULT_VIBRATO: put(EFFECT_VIBRATO, p); return;
    case ULT_SPECIAL:
      // Key off is read before the note (ult_load's put_event); here only what is dropped.
      if (x == SPECIAL_BACKWARDS || y == SPECIAL_BACKWARDS) report_note("effect 5x2 (play backwards) dropped");
      if (x == SPECIAL_NO_LOOP || y == SPECIAL_NO_LOOP) report_note("effect 5x1 (do not loop) dropped");
      // From version 3 on nothing is reported here, since put_event has already written the key
      // off.
      if ((x == SPECIAL_KEY_OFF || y == SPECIAL_KEY_OFF) && v < ult::VERSION_PANS) {
        report_note("effect 5xC (key off, from UltraTracker 1.5 on) dropped");
      }
      return;
    case ULT_TREMOLO:
      if (v < ult::VERSION_C_SPEED) {
        if (p) report_note("effect 7xy (tremolo, from UltraTracker 1.6 on) dropped");
        return;
      }
      put(EFFECT_TREMOLO, p);
      return;
    case ULT_SAMPLE_OFFSET: {
      // In units of 1,024 samples; the model's are 256.
      const uint32_t units = uint32_t{p} * 4;
      // Parameter 10h gives 64 units, which is 16,384 samples. From 40h on the result would pass a
      // byte, so it is held at 255.
      put(EFFECT_SAMPLE_OFFSET, static_cast<uint8_t>(units > FULL_BYTE ? FULL_BYTE : units));
      return;
    }
    case ULT_VOLUME_SLIDE: put(EFFECT_VOLUME_SLIDE, pt_one_way_slide(p)); return;
    // Only the low nibble counts. Multiplying by 17 spreads 0..15 over the full byte: 0 stays 0, 8
    // becomes 136 and 15 becomes 255.
    case ULT_PANNING: put(EFFECT_SET_PANNING, static_cast<uint8_t>(17 * y)); return;
    case ULT_VOLUME: put(EFFECT_SET_VOLUME, scaled_volume(p)); return;
    case ULT_BREAK: put(EFFECT_PATTERN_BREAK, p); return;
    case ULT_EXTENDED:
      switch (x) {
        // These commands have the same numbers in the model's ExtendedCommand, so the parameter
        // goes through unchanged.
        case EXT_FINE_PORTA_UP:
        case EXT_FINE_PORTA_DOWN:
        case EXT_RETRIGGER:
        case EXT_FINE_VOLUME_UP:
        case EXT_FINE_VOLUME_DOWN:
        case EXT_NOTE_CUT:
        case EXT_NOTE_DELAY: put(EFFECT_EXTENDED, p); return;
        case EXT_TICK_DELAY:
          if (v < ult::VERSION_C_SPEED) {
            report_note("effect E8x (tick delay, from UltraTracker 1.6 on) dropped");
            return;
          }
          // E85 makes the row last 5 ticks more. This is a wide effect and depends on the module
          // flag that set_song_defaults sets.
          put(EFFECT_FINE_PATTERN_DELAY, y);
          return;
        case EXT_VIBRATO_STRENGTH: report_note("effect E0x (vibrato strength) dropped"); return;
        default: break;
      }
      report_note("effect E%Xx (not an UltraTracker command) dropped", x);
      return;
    case ULT_SET_SPEED:
      // F00 restores both defaults and so takes both the speed and the tempo bit. Any F command in
      // the second column is then dropped.
      if (p == 0) {
        put(EFFECT_SET_SPEED, DEFAULT_SPEED);
        put(EFFECT_SET_TEMPO, DEFAULT_TEMPO);
      } else {
        put(p < FIRST_TEMPO_PARAMETER ? EFFECT_SET_SPEED : EFFECT_SET_TEMPO, p);
      }
      return;
    default: report_note("effect %Xxx (not an UltraTracker command) dropped", effect); return;
  }
}

// Kept apart from put_column because a key off takes the note's place in the row, ahead of the
// instrument and the effects.
bool keys_off(uint8_t effect, uint8_t p) {
  return effect == ULT_SPECIAL && reader().version >= ult::VERSION_PANS &&
         (p >> 4 == SPECIAL_KEY_OFF || (p & 15) == SPECIAL_KEY_OFF);
}

// Note before instrument, so that the instrument opcode recomputes the new note's period.
void put_event(const Event& e) {
  const uint8_t effect1 = e.effects & 15;
  const uint8_t effect2 = e.effects >> 4;
  // A key off in either column replaces the event's own note, which is then lost.
  if (keys_off(effect1, e.param1) || keys_off(effect2, e.param2)) {
    track_put_note(KEY_OFF);
  } else if (e.note > ult::MAX_NOTE) {
    report_note("note %u past UltraTracker's highest (96) dropped", e.note);
  } else if (e.note) {
    // File notes 1..96 become 0..95, so a note can never turn into KEY_OFF, which is 96.
    track_put_note(static_cast<uint8_t>(e.note - 1));
  }
  // Instrument numbers count from 1. The test keeps the stored index below the module's instrument
  // count.
  if (e.instrument > reader().sample_total) {
    report_note("sample number %u beyond %u dropped", e.instrument, reader().sample_total);
  } else if (e.instrument) {
    track_put_instrument(static_cast<uint8_t>(e.instrument - 1));
  }
  // Here the two parameters form one number and must not go through put_column, which would drop
  // the second as a repeat. With param2 = 1 and param1 = 0 the offset is 256 x 4 = 1024 samples,
  // or 4 units of 256. From param2 = 40h on it is held at 255.
  if (effect1 == ULT_SAMPLE_OFFSET && effect2 == ULT_SAMPLE_OFFSET) {
    // Both columns together: one offset of (p2 p1) x 4 samples.
    const uint32_t units = (uint32_t{e.param2} << 8 | e.param1) >> 6;
    track_put_effect(EFFECT_SAMPLE_OFFSET, static_cast<uint8_t>(units > FULL_BYTE ? FULL_BYTE : units));
    return;
  }
  // Starts empty for each event and is shared by both columns.
  uint64_t written = 0;
  put_column(effect1, e.param1, written);
  put_column(effect2, e.param2, written);
}

// Counts what it takes from the stream, so that the sample data is found after the last event.
struct EventStream {
  // Read this only through next(). A byte taken directly would not be counted, and the samples
  // would be read from the wrong offset.
  ByteStream bytes;
  uint32_t taken = 0;
  bool next(uint8_t* b) {
    if (!bytes.next(b)) return false;
    ++taken;
    return true;
  }
};

// The message counts channels from 1 but patterns from 0.
uint16_t refuse_cut_pattern(uint8_t channel, uint16_t pattern) {
  return loader_refuse(ERROR_LOADING_PATTERN, "channel %u of pattern %u: the events pass the file's end at %u",
                       channel + 1u, pattern, file().length());
}

// One pattern's rows of one channel, into the builder.
uint16_t read_channel_pattern(EventStream& in, uint8_t channel, uint16_t pattern) {
  track_reset();
  uint16_t row = 0;
  while (row < ult::ROWS) {
    uint8_t first = 0;
    if (!in.next(&first)) return refuse_cut_pattern(channel, pattern);
    uint16_t repeat = 1;
    // The mark cannot be mistaken for a note, as notes end at 96. After it come the count and then
    // the event's real first byte.
    if (first == ult::REPEAT_MARK) {
      uint8_t count = 0;
      if (!in.next(&count) || !in.next(&first)) return refuse_cut_pattern(channel, pattern);
      repeat = count;
    }
    uint8_t rest[ult::EVENT_SIZE - 1] = {};
    for (uint8_t& b : rest) {
      // The rest of the event is taken before the count is tested, so even a count of 0 consumes a
      // whole event and the next channel or pattern starts at the right byte.
      if (!in.next(&b)) return refuse_cut_pattern(channel, pattern);
    }
    // A count of 0 ends the channel's pattern after its event, as the peers read it.
    if (repeat == 0) break;
    const Event e{first, rest[0], rest[1], rest[2], rest[3]};
    // A run is cut at the pattern's end and does not carry into the next: a count of 10 at row 60
    // covers 4 rows.
    if (row + repeat > ult::ROWS) repeat = static_cast<uint16_t>(ult::ROWS - row);
    for (uint16_t i = 0; i < repeat; ++i, ++row) {
      put_event(e);
      // Equal rows fold into entries of up to 8 rows, so one event held for 64 rows takes 8
      // entries. An event writes at most 10 bytes, reached with F00 in one column, so it stays
      // below ROW_MAX_CONTENT.
      if (!track_end_row()) return 0;
    }
  }
  // Runs only after a count of 0 and fills the remaining rows with empty ones.
  for (; row < ult::ROWS; ++row) {
    if (!track_end_row()) return 0;
  }
  return 1;
}

uint16_t read_patterns() {
  Module& m = loader_state().loader_module;
  m.channel_count = reader().channels;
  // The most tracks possible: the empty one and one per channel of each pattern. 64 patterns of 8
  // channels give 513.
  const uint32_t bound = 1 + static_cast<uint32_t>(m.pattern_count) * m.channel_count;
  const uint32_t room = MEM_BLOCK_LIMIT / sizeof(Track);
  // When the table's single block cannot hold them all, the load may still succeed if enough
  // tracks are equal; otherwise track_pool_keep refuses it.
  m.track_count = static_cast<uint16_t>(bound < room ? bound : room);
  if (!loader_alloc_patterns() || !loader_alloc_tracks()) return 0;
  if (!track_pool_open_shared(reader().tracks, m.track_count)) return 0;
  // Track 0 is the empty one: the patterns the order mend added play it.
  track_reset();
  for (uint8_t row = 0; row < ult::ROWS; ++row) {
    if (!track_end_row()) return 0;
  }
  uint16_t empty = 0;
  if (!track_pool_keep(reader().tracks, track_finish(), &empty)) return 0;
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(m.pattern_count) * m.channel_count; ++slot) {
    m.pattern_tracks[slot] = empty;
  }
  const uint32_t start = reader().patterns_offset;
  EventStream in{ByteStream(file(), start, file().left_from(start))};
  // The file stores all patterns of one channel before the next channel, and a single stream must
  // run through them in exactly that order.
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    for (uint16_t p = 0; p < reader().file_patterns; ++p) {
      if (!read_channel_pattern(in, c, p)) return 0;
      uint16_t index = 0;
      if (!track_pool_keep(reader().tracks, track_finish(), &index)) return 0;
      // The module's table goes by pattern first: with 4 channels, pattern 2 of channel 1 lands in
      // slot 9. Patterns past the module's count still had to be decoded, because later events and
      // the samples lie behind them.
      if (p < m.pattern_count) m.pattern_tracks[p * m.channel_count + c] = index;
    }
  }
  // Lowers the count from the space reserved to the tracks really kept.
  m.track_count = reader().tracks.used;
  reader().data_offset = start + in.taken;
  return 1;
}

// ---- Samples ----

uint16_t base_rate(const uint8_t* r, uint8_t number) {
  uint32_t rate = ult::DEFAULT_RATE;
  // This offset holds the finetune only before version 4. Later records have the C-speed there,
  // and the branch below replaces the value.
  int16_t finetune = static_cast<int16_t>(le16(r + ult::SMP_FINETUNE_OLD));
  if (reader().version >= ult::VERSION_C_SPEED) {
    rate = le16(r + ult::SMP_C_SPEED);
    finetune = static_cast<int16_t>(le16(r + ult::SMP_FINETUNE));
    if (rate == 0) {
      report_note("sample %u rate 0 played at 8363 Hz", number);
      rate = ult::DEFAULT_RATE;
    }
  }
  // Finetune in 1/32768 of a semitone.
  const double hz = rate * std::exp2(finetune / FINETUNE_UNITS_PER_OCTAVE);
  // Tested before the conversion, because the result must fit 16 bits: 65,000 Hz raised by almost
  // a semitone comes to about 68,900 Hz.
  if (hz > UINT16_MAX) {
    report_note("sample %u rate %u Hz with its finetune held at 65535 Hz", number, rate);
    return UINT16_MAX;
  }
  // A finetune of -32768 is one semitone down, so 8363 Hz becomes 7894 Hz.
  return static_cast<uint16_t>(std::lround(hz));
}

void read_loop(const uint8_t* r, uint8_t number, bool wide, Sample& s) {
  if (!(r[ult::SMP_FLAGS] & ult::SAMPLE_LOOP)) return;
  // Loop points are in bytes, the length in samples.
  const uint32_t per_sample = wide ? 2 : 1;
  // In 16-bit data a loop from byte 2000 to byte 6000 becomes samples 1000 to 3000.
  const uint32_t start = le32(r + ult::SMP_LOOP_START) / per_sample;
  const uint32_t end = le32(r + ult::SMP_LOOP_END) / per_sample;
  if (!loader_set_loop(s, start, end, number)) return;
  // Set only once the loop itself is accepted. The file's bit and the model's flag share a name
  // but are separate constants.
  if (r[ult::SMP_FLAGS] & ult::SAMPLE_PINGPONG) s.flags |= SAMPLE_PINGPONG;
}

uint16_t read_samples() {
  Module& m = loader_state().loader_module;
  m.instrument_count = reader().sample_total;
  if (!loader_alloc_instruments()) return 0;
  // 64 bits wide, because up to 255 sizes of 32 bits each, doubled for 16-bit data, can add up
  // past 4 GB.
  uint64_t offset = reader().data_offset;
  for (uint8_t i = 0; i < reader().sample_total; ++i) {
    const uint8_t* r = reader().samples[i];
    const uint8_t number = static_cast<uint8_t>(i + 1);
    Sample* s = loader_one_sample_instrument(m.instruments[i], r + ult::SMP_NAME, ult::SMP_NAME_SIZE);
    if (!s) return 0;
    const bool wide = r[ult::SMP_FLAGS] & ult::SAMPLE_16BIT;
    const uint32_t bytes_per_sample = wide ? 2 : 1;
    const uint32_t size_start = le32(r + ult::SMP_SIZE_START);
    const uint32_t size_end = le32(r + ult::SMP_SIZE_END);
    // The stored addresses count samples, not bytes. An end at or before the start means no data
    // instead of a huge wrapped length.
    const uint32_t stored = size_end > size_start ? size_end - size_start : 0;
    s->base_rate = base_rate(r, number);
    s->transpose = OCTAVES_UP;
    s->volume = scaled_volume(r[ult::SMP_VOLUME]);
    s->flags = SAMPLE_SIGNED | (wide ? SAMPLE_16BIT : 0);
    const bool has_data = loader_place_sample(*s, file(), offset, stored, bytes_per_sample, number);
    // Advances by the declared size even when the sample could not be placed, so that the next one
    // is still looked for at its own offset.
    offset += uint64_t{stored} * bytes_per_sample;
    if (!has_data) continue;
    read_loop(r, number, wide, *s);
  }
  return 1;
}

void set_song_defaults() {
  Module& m = loader_state().loader_module;
  for (uint8_t c = 0; c < ult::MAX_CHANNELS; ++c) {
    if (reader().version >= ult::VERSION_PANS) {
      // Each of the 16 pan steps maps to the middle of its 16 values: 0 gives 8, 7 gives 120 and
      // 15 gives 248.
      m.channel_pan[c] = static_cast<uint8_t>((reader().pans[c] & 15) * 16 + 8);
    } else {
      // Older files store no pans, so channels alternate, starting on the left.
      m.channel_pan[c] = (c & 1) ? PAN_RIGHT : PAN_LEFT;
    }
  }
  m.initial_speed = DEFAULT_SPEED;
  m.initial_tempo = DEFAULT_TEMPO;
  m.initial_global_volume = GLOBAL_VOLUME_FULL;
  // The Amiga model at each sample's rate; E8x and key off are wide effects.
  m.module_flags = MODULE_WIDE_EFFECTS;
}

}  // namespace

uint16_t ult_prepare() { return loader_start_work<UltReader>() ? 1 : 0; }

// Compares only the 14 bytes before the version character. A file with an unknown version is thus
// recognised here and later refused by read_header with a detail.
uint16_t ult_identify() {
  uint8_t magic[ult::MAGIC_SIZE];
  return loader_peek(ult::HDR_MAGIC, magic, sizeof magic) && mem_compare(magic, ult::MAGIC, sizeof magic) == 0;
}

uint16_t ult_load() {
  reader().file = FileReader::of_loader_file();
  // The chain stops at the first stage that fails, leaving that stage's error in place.
  const bool loaded = read_header() && name_song() && read_orders() && read_patterns() && read_samples();
  // Comes before the test of the result so that a failed load gives up the digests too.
  track_pool_close(reader().tracks);
  if (!loaded) return 0;
  set_song_defaults();
  return 1;
}

void ult_release() {
  // reader() needs a work record, hence the check. The pool must be closed before the record
  // holding its pointer goes.
  if (loader_has_work()) track_pool_close(reader().tracks);
  loader_end_work();
}
