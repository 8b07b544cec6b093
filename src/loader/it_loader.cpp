#include "loader/it_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/services.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "hw/gf1_registers.h"
#include "loader/file_reader.h"
#include "loader/it_effects.h"
#include "loader/it_format.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/order_list.h"
#include "loader/track.h"
#include "loader/track_pool.h"

const ModuleLoader it_loader = {nullptr, "IT", "IT loader v1.0", it_prepare, it_identify, it_load, it_release};

namespace {

constexpr uint16_t MAX_INSTRUMENTS = 255;  // instrument bytes and the model's opcode argument
// In an instrument's list of file samples: a number past the file's samples.
constexpr uint16_t MISSING_SAMPLE = 0xFFFF;
constexpr const char* KEYS_ONTO_ANOTHER_SAMPLE =
    "keyboard keys that transpose onto a note of another sample play that note's sample";
constexpr uint16_t MAX_FILE_PATTERNS = it::ORDER_SKIP;  // order bytes 254 and 255 are markers
constexpr uint16_t MODEL_PATTERNS = 256;
constexpr uint16_t JUMP_TARGETS = 256;
constexpr uint16_t SONG_END = 0xFFFF;
constexpr uint8_t DEFAULT_SPEED = 6;
constexpr uint8_t LOWEST_TEMPO = 31;
constexpr uint8_t MODEL_NOTE_OFFSET = 12;  // IT's C-5 (60) is the model's note 48
constexpr uint8_t PAN_CENTRE = 128;
constexpr uint8_t FULL_SEPARATION = 128;
constexpr uint32_t HIGHEST_BASE_RATE = 65535;
constexpr uint32_t LOWEST_C5_SPEED = 256;
constexpr uint32_t FINETUNE_STEPS = 128;       // per semitone, as the linear model's base rate counts
constexpr uint32_t NEW_FADE_SCALE = 32;        // IT's 1024-step fade onto the model's 32768
constexpr uint32_t OLD_FADE_SCALE = 64;        // IT 1.x fades in 512 steps
constexpr uint32_t MODEL_FADE_MAX = 65535;
constexpr int16_t ENV_VALUE_SCALE = 4;         // IT's 0..64 onto the model's 0..256
constexpr int8_t PAN_ENV_CENTRE = 32;          // IT's pan nodes run -32..32
constexpr int8_t PITCH_ENV_MAX = 32;           // IT's pitch nodes: -32..32 half-semitones
constexpr int16_t PITCH_ENV_SCALE = 256;       // onto the model's 1/256 half-semitones
constexpr uint8_t RANDOM_VOLUME_MAX = 100;     // percent
constexpr uint8_t RANDOM_PAN_MAX = 64;         // IT's pan steps
constexpr uint8_t PAN_SCALE = 4;               // IT's 0..64 pans onto the model's 0..255
constexpr uint16_t ENV_MAX_POSITION = 32767;
// The volume column, the command, and an envelope reset (a row without a note) or a keyboard shift (one with).
constexpr uint8_t MAX_ROW_EFFECTS = 3;
constexpr uint32_t TEXT_SIZE = 48;
constexpr uint8_t AUTO_VIBRATO_TYPES[4] = {0, 3, 1, 0};  // IT sine, ramp down, square, random

struct Cell {
  uint8_t note;  // it::NOTE_EMPTY when none
  uint8_t instrument;
  uint8_t volume;  // 255 when none
  uint8_t command;
  uint8_t parameter;
};
constexpr uint8_t NO_VOLUME = 255;
constexpr Cell EMPTY_CELL = {it::NOTE_EMPTY, 0, NO_VOLUME, 0, 0};

struct RowOut {
  uint8_t note_plus_one;  // 0 none; KEY_OFF + 1 a key-off
  uint8_t instrument_plus_one;
  bool cut;  // ^^^: the sound stops on the row's first tick
  bool fade;  // a note fade: the note fades out from the row's first tick
  uint8_t effect_count;
  uint8_t effects[MAX_ROW_EFFECTS][2];
};

// Where the keyboard of an instrument sends a key: the note to write and the sample (1-based, 0 none).
struct KeyEntry {
  uint8_t note;
  uint8_t sample;
  // A key that transposes onto a note another sample holds: the instrument's sample (1-based) it
  // plays a transposed copy of once a pattern plays it; 0 none.
  uint8_t copy_of = 0;
};

struct ItReader : LoaderWork {
  FileReader file;
  uint8_t header[it::HEADER_SIZE];
  uint16_t order_entries;
  uint16_t instrument_entries;
  uint16_t sample_entries;
  uint16_t pattern_entries;
  uint16_t flags;
  uint16_t compatible_with;
  bool instrument_mode;
  uint16_t file_patterns;
  uint16_t file_instruments;  // instrument records read (instrument mode)
  uint16_t file_samples;      // sample headers read

  uint32_t instrument_pointer[MAX_INSTRUMENTS];
  uint32_t sample_pointer[MAX_INSTRUMENTS];
  uint32_t pattern_pointer[MAX_FILE_PATTERNS];
  uint16_t jump_position[JUMP_TARGETS];
  uint8_t jumps[JUMP_TARGETS];

  Sample samples[MAX_INSTRUMENTS];  // the file's samples as the model plays them, names not copied
  uint8_t sample_global_volume[MAX_INSTRUMENTS];
  AutoVibrato sample_vibrato[MAX_INSTRUMENTS];
  KeyEntry keyboard[MAX_INSTRUMENTS][it::KEYBOARD_NOTES];

  bool channel_disabled[it::CHANNELS];
  bool built[MODEL_PATTERNS];
  TrackPool tracks;
  ItSongTraits traits;
  ItChannelMemory memory[it::CHANNELS];
  uint8_t last_instrument[it::CHANNELS];  // 1-based, 0 none
  // The last note each channel played, as the pattern wrote it: C-0 (0) before the first, none
  // (NOTE_EMPTY) after a note-off, cut or fade.
  uint8_t last_note[it::CHANNELS];
  uint16_t rows;                          // of the pattern decoded
  bool keeps_notes;                       // a pattern sets a new-note action other than cut
  Cell cells[it::MAX_ROWS][it::CHANNELS];
  RowOut out[it::MAX_ROWS][MAX_CHANNELS];
};

ItReader& reader() { return loader_work<ItReader>(); }
FileReader& file() { return reader().file; }
Module& module() { return loader_state().loader_module; }

char* dup_field(const uint8_t* field, uint16_t size) {
  return loader_dup_text(reinterpret_cast<const char*>(field), loader_text_length(field, size));
}

uint16_t set_format_name(uint16_t created_with, uint16_t compatible_with) {
  char text[TEXT_SIZE];
  const uint16_t maker = created_with & it::TRACKER_MASK;
  if (created_with == it::CREATED_MODPLUG && compatible_with == it::FIRST_NEW_INSTRUMENTS) {
    std::snprintf(text, sizeof text, "ModPlug Tracker");
  } else if (created_with >= it::CREATED_IT214_PATCH1 && created_with <= it::CREATED_MODPLUG) {
    std::snprintf(text, sizeof text, "Impulse Tracker 2.14p%u", created_with - it::CREATED_IT214_PATCH1 + 1);
  } else if (maker == it::TRACKER_IMPULSE && created_with >= 0x0100 && created_with < 0x0300) {
    std::snprintf(text, sizeof text, "Impulse Tracker %X.%02X", created_with >> 8, created_with & 0xFF);
  } else if (maker == it::TRACKER_SCHISM) {
    std::snprintf(text, sizeof text, "Schism Tracker");
  } else if (maker == it::TRACKER_OPENMPT) {
    std::snprintf(text, sizeof text, "OpenMPT %X.%02X", (created_with >> 8) & 0xF, created_with & 0xFF);
  } else {
    std::snprintf(text, sizeof text, "IT (tracker %04Xh, format %04Xh)", created_with, compatible_with);
  }
  module().format_name = loader_dup_text(text, static_cast<uint16_t>(std::strlen(text)));
  if (!module().format_name) {
    error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
    return 0;
  }
  return 1;
}

// ---- Header, channels, orders ---------------------------------------------------------------

void read_song_settings() {
  Module& m = module();
  const uint8_t* h = reader().header;
  m.initial_speed = h[it::HDR_SPEED] ? h[it::HDR_SPEED] : DEFAULT_SPEED;
  m.initial_tempo = h[it::HDR_TEMPO] < LOWEST_TEMPO ? LOWEST_TEMPO : h[it::HDR_TEMPO];
  uint8_t global = h[it::HDR_GLOBAL_VOLUME];
  if (global > it::GLOBAL_VOLUME_MAX) {
    report_note("global volume %u past 128 played at 128", global);
    global = it::GLOBAL_VOLUME_MAX;
  }
  m.initial_global_volume = static_cast<uint8_t>(global / 2);  // IT's 0..128 onto the model's 0..64
  m.module_flags = MODULE_WIDE_EFFECTS | MODULE_CHANNEL_LOOPS;
  m.tracker_flags = TRACKER_SELECTIVE_FADE | TRACKER_PANNING_WITH_NOTE | TRACKER_PORTA_STARTS_ENDED_NOTE |
                   TRACKER_OFFSET_BESIDE_PORTA_RESTARTS | TRACKER_RETRIGGER_SAMPLE_ONLY |
                   TRACKER_PORTA_SLIDES_TOGETHER | TRACKER_RANDOM_WAVEFORM | TRACKER_PATTERN_NOTE_PANS |
                   TRACKER_CUT_STOPS_NOTE | TRACKER_LONE_INSTRUMENT_RESTARTS | TRACKER_LATE_DELAY_DROPS_NOTE |
                   TRACKER_TEMPO_TIMES_ITS_TICK | TRACKER_INSTRUMENT_WAKES_ENDED_NOTE;
  // IT's linear slides are the linear model's: 64 steps a semitone.
  if (reader().flags & it::FLAG_LINEAR_SLIDES) m.module_flags |= MODULE_LINEAR_PERIODS | MODULE_FINETUNE_PERIODS;
  reader().traits.old_effects = reader().flags & it::FLAG_OLD_EFFECTS;
  m.tracker_flags |= reader().traits.old_effects ? TRACKER_OLD_EFFECTS_VIBRATO_WAVES
                                                 : TRACKER_VIBRATO_RISES_FIRST | TRACKER_VIBRATO_ADVANCES_FIRST;
  reader().traits.compatible_gxx = reader().flags & it::FLAG_COMPATIBLE_GXX;
  if (!reader().traits.compatible_gxx) {
    m.tracker_flags |= TRACKER_PORTA_SWITCHES_SAMPLE;
    if (reader().instrument_mode) m.tracker_flags |= TRACKER_PORTA_INSTRUMENT_KEY_DOWN;
  }
  reader().traits.jumps = reader().jumps;
  reader().traits.reporting = true;
}

// Pans and volumes of the channels the song uses; the count comes from the patterns.
void read_channels() {
  Module& m = module();
  const uint8_t* h = reader().header;
  const bool stereo = reader().flags & it::FLAG_STEREO;
  const uint32_t separation = h[it::HDR_SEPARATION] > FULL_SEPARATION ? FULL_SEPARATION : h[it::HDR_SEPARATION];
  for (uint8_t c = 0; c < it::CHANNELS; ++c) {
    const uint8_t setting = h[it::HDR_CHANNEL_PANS + c];
    reader().channel_disabled[c] = setting & it::PAN_DISABLED;
    if (c >= m.channel_count) continue;
    const uint8_t pan = setting & static_cast<uint8_t>(~it::PAN_DISABLED);
    int32_t model_pan = PAN_CENTRE;
    if (pan == it::PAN_SURROUND) {
      report_note("surround channels played centred");
    } else if (pan > it::PAN_MAX) {
      report_note("channel pans outside 0..64 played centred");
    } else if (stereo) {
      model_pan = 4 * pan > 255 ? 255 : 4 * pan;
      model_pan = PAN_CENTRE + (model_pan - PAN_CENTRE) * static_cast<int32_t>(separation) / FULL_SEPARATION;
    }
    m.channel_pan[c] = static_cast<uint8_t>(model_pan);
    uint8_t volume = h[it::HDR_CHANNEL_VOLUMES + c];
    if (volume > it::VOLUME_MAX) volume = it::VOLUME_MAX;
    m.channel_volume_below_full[c] = static_cast<uint8_t>(it::VOLUME_MAX - volume);
    if (reader().channel_disabled[c]) report_note("channel %u is disabled in the file: its notes are dropped", c + 1);
  }
}

// The order list up to the first end marker without skips, and where each Bxx target lands.
uint16_t read_orders() {
  Module& m = module();
  uint8_t orders[MAX_ORDERS];
  const uint16_t count = reader().order_entries < MAX_ORDERS ? reader().order_entries : MAX_ORDERS;
  if (!file().need_at(it::ORDERS_OFFSET, orders, count, ERROR_LOADING_HEADER, "order list")) return 0;
  if (reader().order_entries > MAX_ORDERS) report_note("order positions past 256 dropped");
  uint16_t kept = 0;
  uint16_t pending_from = 0;
  bool ended = false;
  uint32_t after_end = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t entry = orders[i];
    if (entry == it::ORDER_SKIP) continue;
    if (ended || entry == it::ORDER_END) {
      if (ended && entry != it::ORDER_END) ++after_end;
      ended = true;
      continue;
    }
    for (; pending_from <= i; ++pending_from) reader().jump_position[pending_from] = kept;
    m.order_list[kept++] = entry;
  }
  for (; pending_from < JUMP_TARGETS; ++pending_from) reader().jump_position[pending_from] = SONG_END;
  if (after_end) report_note("%u order positions after the end marker dropped", static_cast<unsigned>(after_end));
  if (kept == 0) {
    // IT plays an empty list as one empty pattern.
    m.order_list[kept++] = static_cast<uint8_t>(reader().file_patterns < MAX_FILE_PATTERNS ? reader().file_patterns : 0);
  }
  m.order_count = kept;
  const uint8_t song_end = static_cast<uint8_t>(kept < JUMP_TARGETS - 1 ? kept : JUMP_TARGETS - 1);
  for (uint16_t i = 0; i < JUMP_TARGETS; ++i) {
    const uint16_t target = reader().jump_position[i];
    reader().jumps[i] = target >= kept ? song_end : static_cast<uint8_t>(target);
  }
  return 1;
}

uint16_t read_pointers(uint32_t at, uint32_t* out, uint16_t count, const char* what) {
  uint8_t raw[4 * MAX_INSTRUMENTS];
  if (!file().need_at(at, raw, 4u * count, ERROR_LOADING_HEADER, what)) return 0;
  for (uint16_t i = 0; i < count; ++i) out[i] = le32(raw + 4 * i);
  return 1;
}

// ---- Samples ----------------------------------------------------------------------------------

// Hz of C-5 as the model's base rate and transpose: the Amiga model takes Hz of note 48 (halved
// with an octave up past 16 bits), the linear model a finetune around 128.
void set_pitch(uint32_t c5_speed, Sample& s) {
  if (module().module_flags & MODULE_LINEAR_PERIODS) {
    const double semitones = 12.0 * std::log2(static_cast<double>(c5_speed) / it::DEFAULT_C5_SPEED);
    int32_t whole = static_cast<int32_t>(std::floor(semitones));
    int32_t fine = static_cast<int32_t>(std::lround((semitones - whole) * FINETUNE_STEPS));
    if (fine >= static_cast<int32_t>(FINETUNE_STEPS)) {
      fine -= FINETUNE_STEPS;
      ++whole;
    }
    // The finetune runs -64..63 around 128: above half a semitone, one up and the rest below.
    if (fine >= static_cast<int32_t>(FINETUNE_STEPS / 2)) {
      fine -= FINETUNE_STEPS;
      ++whole;
    }
    s.transpose = static_cast<uint8_t>(whole);
    // IT plays its C-5 speed exactly: the whole finetune, not FT2's sixteenths of a semitone.
    s.base_rate = static_cast<uint16_t>(fine + 128);
    return;
  }
  uint8_t octaves = 0;
  while (c5_speed > HIGHEST_BASE_RATE) {
    c5_speed /= 2;
    ++octaves;
  }
  s.base_rate = static_cast<uint16_t>(c5_speed);
  s.transpose = static_cast<uint8_t>(12 * octaves);
}

// A loop's points from the header, clamped to the sample; false when nothing of it is left.
bool read_loop_points(const uint8_t* h, uint32_t start_field, uint32_t end_field, uint16_t number,
                      const Sample& s, uint32_t& start, uint32_t& end) {
  start = le32(h + start_field);
  end = le32(h + end_field);
  if (end > s.length) {
    report_note("sample %u loop end past the sample's end: clamped", number);
    end = s.length;
  }
  if (start >= end || end < 2) {
    report_note("sample %u loop dropped: it starts at or past its end", number);
    return false;
  }
  return true;
}

void read_loop(const uint8_t* h, uint16_t number, Sample& s) {
  const uint8_t flags = h[it::SMP_FLAGS];
  uint32_t start = 0, end = 0;
  if ((flags & it::SAMPLE_LOOP) && read_loop_points(h, it::SMP_LOOP_START, it::SMP_LOOP_END, number, s, start, end)) {
    s.loop_start = start;
    s.loop_end = end;
    s.flags |= SAMPLE_LOOP;
    if (flags & it::SAMPLE_PINGPONG) s.flags |= SAMPLE_PINGPONG;
  }
  if ((flags & it::SAMPLE_SUSTAIN_LOOP) &&
      read_loop_points(h, it::SMP_SUSTAIN_START, it::SMP_SUSTAIN_END, number, s, start, end)) {
    s.sustain_start = start;
    s.sustain_end = end;
    if (flags & it::SAMPLE_PINGPONG_SUSTAIN) s.sustain_flags = SAMPLE_PINGPONG;
  }
}

// The samples a packed stream holds whole in the file: its blocks are walked by their counts.
uint32_t packed_length_in_file(uint32_t offset, uint32_t length, bool wide) {
  const uint32_t per_block = wide ? IT_BLOCK_BYTES / 2 : IT_BLOCK_BYTES;
  uint32_t done = 0;
  uint64_t at = offset;
  while (done < length) {
    uint8_t count[2];
    if (!file().read_at(at, count, sizeof count)) break;
    at += sizeof count + le16(count);
    if (at > file().length()) break;
    done += per_block;
  }
  return done < length ? done : length;
}

// Where the data is and how it is stored; false when the sample cannot sound.
bool place_data(const uint8_t* h, uint16_t number, Sample& s) {
  const uint8_t flags = h[it::SMP_FLAGS];
  const uint8_t convert = h[it::SMP_CONVERT];
  uint32_t length = le32(h + it::SMP_LENGTH);
  if (!(flags & it::SAMPLE_HAS_DATA) || length == 0) return false;
  const bool wide = flags & it::SAMPLE_16BIT;
  const bool packed = flags & it::SAMPLE_PACKED;
  if (!packed && wide && (convert & it::CONVERT_BIG_ENDIAN)) {
    report_note("sample %u stored big-endian loads silent", number);
    return false;
  }
  const uint32_t offset = le32(h + it::SMP_DATA);
  if (offset == 0 || offset >= file().length()) {
    report_note("sample %u data lies outside the file: loads silent", number);
    return false;
  }
  const uint32_t stored = length;
  if (packed) {
    length = packed_length_in_file(offset, length, wide);
  } else {
    const uint32_t room = file().left_from(offset) / (wide ? 2 : 1);
    if (length > room) length = room;
  }
  if (length < stored) {
    report_note("sample %u cut short by the end of the file: %u of %u samples kept", number,
                static_cast<unsigned>(length), static_cast<unsigned>(stored));
  }
  if (length == 0) return false;
  if (flags & it::SAMPLE_STEREO) report_note("stereo samples played from their left channel");
  s.length = length;
  s.seek_position = offset;
  if (packed) {
    s.flags = SAMPLE_IT_PACKED | SAMPLE_SIGNED;  // unpacking gives signed values whatever Cvt says
    if (convert & it::CONVERT_DELTA) s.flags |= SAMPLE_IT_DOUBLE_DELTA;
  } else {
    s.flags = static_cast<uint16_t>(((convert & it::CONVERT_SIGNED) ? SAMPLE_SIGNED : 0) |
                                    ((convert & it::CONVERT_DELTA) ? SAMPLE_DELTA : 0));
  }
  if (wide) s.flags |= SAMPLE_16BIT;
  return true;
}

void read_auto_vibrato(const uint8_t* h, uint16_t index) {
  AutoVibrato& v = reader().sample_vibrato[index];
  v.depth = h[it::SMP_VIBRATO_DEPTH] & 0x7F;
  v.rate = h[it::SMP_VIBRATO_SPEED];
  v.type = AUTO_VIBRATO_TYPES[h[it::SMP_VIBRATO_TYPE] & 3];
  if (v.depth && (h[it::SMP_VIBRATO_TYPE] & 3) == 3) report_note("random auto-vibrato played as sine");
  // IT's sweep adds rate/256 of the depth each tick; the model counts ticks to the full depth.
  const uint8_t sweep_rate = h[it::SMP_VIBRATO_SWEEP];
  const uint32_t ticks = sweep_rate ? (static_cast<uint32_t>(v.depth) * 256 + sweep_rate - 1) / sweep_rate : 0;
  v.sweep = static_cast<uint8_t>(ticks > 255 ? 255 : ticks);
}

// A sample without data: a note on it keeps the voice's old sound going, at volume 0.
void silent_sample(Sample& s) {
  s = Sample{};
  s.base_rate = it::DEFAULT_C5_SPEED;
  s.panning = SAMPLE_DEFAULT_PANNING;
  s.handle = -1;
}

// Sample header i into reader().samples[i]; an unreadable one stays silent.
void read_sample(uint16_t i) {
  Sample& s = reader().samples[i];
  silent_sample(s);
  reader().sample_global_volume[i] = it::VOLUME_MAX;
  const uint16_t number = static_cast<uint16_t>(i + 1);
  uint8_t h[it::SAMPLE_HEADER_SIZE];
  if (reader().sample_pointer[i] == 0) return;
  if (!file().read_at(reader().sample_pointer[i], h, sizeof h)) {
    report_note("sample %u header lies outside the file: loads silent", number);
    return;
  }
  const uint8_t volume = h[it::SMP_VOLUME];
  s.volume = volume > it::VOLUME_MAX ? it::VOLUME_MAX : volume;
  const uint8_t global = h[it::SMP_GLOBAL_VOLUME];
  reader().sample_global_volume[i] = global > it::VOLUME_MAX ? it::VOLUME_MAX : global;
  const uint8_t pan = h[it::SMP_PAN];
  if (pan & it::PAN_GIVEN) {
    const uint32_t p = 4u * (pan & it::PAN_MASK);
    s.panning = static_cast<uint8_t>(p > 255 ? 255 : p);
    s.flags |= SAMPLE_OWN_PANNING;
  }
  uint32_t c5 = le32(h + it::SMP_C5_SPEED);
  if (c5 == 0) c5 = it::DEFAULT_C5_SPEED;
  if (c5 < LOWEST_C5_SPEED) c5 = LOWEST_C5_SPEED;
  set_pitch(c5, s);
  read_auto_vibrato(h, i);
  const uint16_t own_pan = s.flags & SAMPLE_OWN_PANNING;
  if (!place_data(h, number, s)) {
    s.length = 0;
    s.flags = own_pan;
    s.volume = 0;  // a note on it keeps the voice's old sound going: at volume 0
  } else {
    s.flags |= own_pan;
    read_loop(h, number, s);
  }
  s.name = dup_field(h + it::SMP_NAME, it::SMP_NAME_SIZE);
}

// A model copy of file sample i, at the volume the instrument's global volume leaves it.
void copy_sample(uint16_t i, uint32_t instrument_volume, Sample& to) {
  const Sample& from = reader().samples[i];
  to = from;
  to.name = from.name ? loader_dup_text(from.name, static_cast<uint16_t>(std::strlen(from.name))) : nullptr;
  to.handle = -1;
  // The constant volume factors fold into the default volume.
  to.volume = static_cast<uint8_t>(from.volume * reader().sample_global_volume[i] / it::VOLUME_MAX *
                                   instrument_volume / it::GLOBAL_VOLUME_MAX);
}

// ---- Instruments ------------------------------------------------------------------------------

// The model's envelope from IT's nodes already in e.points: count, loops and sustain checked against them.
void finish_envelope(Envelope& e, uint8_t flags, uint8_t count, uint8_t loop_start, uint8_t loop_end,
                     uint8_t sustain_start, uint8_t sustain_end) {
  e.flags = 0;
  if (!(flags & it::ENVELOPE_ON) || count == 0) return;
  if (count > ENVELOPE_POINTS) {
    report_note("envelope nodes past 12 dropped");
    count = ENVELOPE_POINTS;
  }
  for (uint8_t n = 1; n < count; ++n) {
    if (e.points[n].position <= e.points[n - 1].position || e.points[n].position > ENV_MAX_POSITION) {
      report_note("envelopes with ticks out of order switched off");
      return;
    }
  }
  e.flags = ENV_ON;
  e.point_count = count;
  if (count == 1) {
    e.point_count = 2;
    e.points[1] = {static_cast<uint16_t>(e.points[0].position + 1), e.points[0].value};
  }
  if (flags & it::ENVELOPE_LOOP) {
    if (loop_start <= loop_end && loop_end < count) {
      e.flags |= ENV_LOOP;
      e.loop_start_point = loop_start;
      e.loop_end_point = loop_end;
    } else {
      report_note("envelope loops outside the nodes kept dropped");
    }
  }
  if (flags & it::ENVELOPE_SUSTAIN) {
    if (sustain_start <= sustain_end && sustain_end < count) {
      e.flags |= ENV_SUSTAIN;
      e.sustain_point = sustain_end;
      e.sustain_start_point = sustain_start;
      e.sustain_loop = sustain_start < sustain_end;
    } else {
      report_note("envelope sustain loops outside the nodes kept dropped");
    }
  }
}

enum class EnvelopeKind { Volume, Panning, Pitch };

void read_envelope(const uint8_t* r, EnvelopeKind kind, Envelope& e) {
  const bool panning = kind == EnvelopeKind::Panning;
  const uint8_t count = r[it::ENV_COUNT] > it::ENV_MAX_NODES ? it::ENV_MAX_NODES : r[it::ENV_COUNT];
  for (uint8_t n = 0; n < ENVELOPE_POINTS && n < count; ++n) {
    const uint8_t* node = r + it::ENV_NODES + n * it::ENV_NODE_SIZE;
    int32_t value = static_cast<int8_t>(node[0]);
    if (kind == EnvelopeKind::Pitch) {
      value = value < -PITCH_ENV_MAX ? -PITCH_ENV_MAX : (value > PITCH_ENV_MAX ? PITCH_ENV_MAX : value);
      e.points[n] = {le16(node + 1), static_cast<int16_t>(value * PITCH_ENV_SCALE)};
      continue;
    }
    if (panning) value += PAN_ENV_CENTRE;
    if (value < 0) value = 0;
    if (value > it::VOLUME_MAX) value = it::VOLUME_MAX;
    value *= ENV_VALUE_SCALE;
    if (panning && value > 255) value = 255;
    e.points[n] = {le16(node + 1), static_cast<int16_t>(value)};
  }
  finish_envelope(e, r[it::ENV_FLAGS], count, r[it::ENV_LOOP_START], r[it::ENV_LOOP_END], r[it::ENV_SUSTAIN_START],
                  r[it::ENV_SUSTAIN_END]);
}

void read_old_envelope(const uint8_t* r, Envelope& e) {
  uint8_t count = 0;
  for (; count < it::ENV_MAX_NODES; ++count) {
    const uint8_t* node = r + it::OLD_INS_NODES + 2 * count;
    if (node[0] == it::OLD_NODE_END) break;
    if (count < ENVELOPE_POINTS) {
      const uint8_t value = node[1] > it::VOLUME_MAX ? it::VOLUME_MAX : node[1];
      e.points[count] = {node[0], static_cast<int16_t>(value * ENV_VALUE_SCALE)};
    }
  }
  finish_envelope(e, r[it::OLD_INS_FLAGS], count, r[it::OLD_INS_LOOP_START], r[it::OLD_INS_LOOP_END],
                  r[it::OLD_INS_SUSTAIN_START], r[it::OLD_INS_SUSTAIN_END]);
}

// What the instrument asks that the player does not do yet, noted once per instrument.
void note_unplayed(const uint8_t* r) {
  if ((r[it::INS_FILTER_CUTOFF] | r[it::INS_FILTER_RESONANCE]) & 0x80) report_note("instrument resonant filters dropped");
  const uint8_t pitch_flags = r[it::INS_PITCH_ENVELOPE + it::ENV_FLAGS];
  if ((pitch_flags & it::ENVELOPE_ON) && (pitch_flags & it::ENVELOPE_FILTER)) report_note("filter envelopes dropped");
}

// Pitch envelope, envelope carry, pitch-pan separation and random variation of a new-form instrument.
void read_note_shaping(const uint8_t* r, Instrument& ins) {
  if (!(r[it::INS_PITCH_ENVELOPE + it::ENV_FLAGS] & it::ENVELOPE_FILTER)) {
    read_envelope(r + it::INS_PITCH_ENVELOPE, EnvelopeKind::Pitch, ins.pitch_env);
  }
  const uint32_t envelopes[] = {it::INS_VOLUME_ENVELOPE, it::INS_PAN_ENVELOPE, it::INS_PITCH_ENVELOPE};
  const uint8_t carries[] = {CARRY_VOLUME, CARRY_PANNING, CARRY_PITCH};
  for (uint8_t k = 0; k < 3; ++k) {
    if (r[envelopes[k] + it::ENV_FLAGS] & it::ENVELOPE_CARRY) ins.envelope_carry |= carries[k];
  }
  int8_t separation = static_cast<int8_t>(r[it::INS_PITCH_PAN_SEPARATION]);
  if (separation < -PITCH_ENV_MAX || separation > PITCH_ENV_MAX) {
    report_note("pitch-pan separations outside -32..32 held at the limit");
    separation = separation < 0 ? -PITCH_ENV_MAX : PITCH_ENV_MAX;
  }
  ins.pitch_pan_separation = separation;
  const uint8_t centre = r[it::INS_PITCH_PAN_CENTRE];
  ins.pitch_pan_centre = static_cast<uint8_t>(
      centre < MODEL_NOTE_OFFSET ? 0 : std::min<uint32_t>(centre - MODEL_NOTE_OFFSET, INSTRUMENT_NOTES - 1));
  ins.random_volume = std::min(r[it::INS_RANDOM_VOLUME], RANDOM_VOLUME_MAX);
  ins.random_pan = static_cast<uint8_t>(PAN_SCALE * std::min(r[it::INS_RANDOM_PAN], RANDOM_PAN_MAX));
}

// IT's new-note action and duplicate check numbers are the model's; an unknown one plays as cut
// or as no check.
void read_note_actions(uint8_t action, uint8_t check, uint8_t duplicate_action, Instrument& ins) {
  if (action > it::NEW_ACTION_LAST || check > it::DUPLICATE_TYPE_LAST || duplicate_action > it::DUPLICATE_ACTION_LAST) {
    report_note("unknown new-note actions and duplicate checks played as cut");
  }
  ins.new_note_action = action <= it::NEW_ACTION_LAST ? action : NOTE_ACTION_CUT;
  ins.duplicate_check = check <= it::DUPLICATE_TYPE_LAST ? check : DUPLICATE_CHECK_NONE;
  ins.duplicate_action = duplicate_action <= it::DUPLICATE_ACTION_LAST ? duplicate_action : DUPLICATE_ACTION_CUT;
}

// ins.note_sample, indexed by the note written: keys that play as themselves first, then the
// transposing ones where they find the note free. A key that transposes onto a note another
// sample holds keeps its own note free for a copy of its sample (KeyEntry::copy_of).
void map_keys(KeyEntry* keys, const uint8_t* local_of, Instrument& ins) {
  bool set[INSTRUMENT_NOTES] = {};
  for (uint8_t pass = 0; pass < 2; ++pass) {
    for (uint8_t k = 0; k < it::KEYBOARD_NOTES; ++k) {
      KeyEntry& key = keys[k];
      if (key.sample == 0 || local_of[key.sample] == 0 || (key.note == k) != (pass == 0)) continue;
      if (key.note < MODEL_NOTE_OFFSET || key.note >= MODEL_NOTE_OFFSET + INSTRUMENT_NOTES) continue;
      const uint8_t n = static_cast<uint8_t>(key.note - MODEL_NOTE_OFFSET);
      const uint8_t local = static_cast<uint8_t>(local_of[key.sample] - 1);
      if (!set[n]) {
        set[n] = true;
        ins.note_sample[n] = local;
        continue;
      }
      if (ins.note_sample[n] == local) continue;
      const bool own_slot = k >= MODEL_NOTE_OFFSET && k < MODEL_NOTE_OFFSET + INSTRUMENT_NOTES;
      const uint8_t m = static_cast<uint8_t>(k - MODEL_NOTE_OFFSET);
      if (!own_slot || set[m]) {
        report_note(KEYS_ONTO_ANOTHER_SAMPLE);
        continue;
      }
      set[m] = true;
      key.copy_of = static_cast<uint8_t>(local + 1);
    }
  }
}

// A key with a copy to play (KeyEntry::copy_of) on its first use: from then on it is written as
// itself, onto the copy transposed to sound its note. Without the memory for the copy it plays
// the note's own sample.
void copy_key_sample(Instrument& ins, uint8_t k, KeyEntry& key) {
  const uint8_t from = static_cast<uint8_t>(key.copy_of - 1);
  key.copy_of = 0;
  const uint8_t count = ins.sample_count;
  auto* grown = count < MAX_INSTRUMENTS ? static_cast<Sample*>(mem_alloc_zeroed(count + 1u, sizeof(Sample))) : nullptr;
  const Sample& source = ins.samples[from];
  char* name = source.name ? static_cast<char*>(mem_alloc_zeroed(std::strlen(source.name) + 1u, 1)) : nullptr;
  if (!grown || (source.name && !name)) {
    if (grown) mem_free(grown);
    report_note(KEYS_ONTO_ANOTHER_SAMPLE);
    return;
  }
  for (uint8_t j = 0; j < count; ++j) grown[j] = ins.samples[j];
  grown[count] = source;
  grown[count].name = name ? std::strcpy(name, source.name) : nullptr;
  grown[count].transpose = static_cast<uint8_t>(source.transpose + key.note - k);
  mem_free(ins.samples);
  ins.samples = grown;
  ins.sample_count = static_cast<uint8_t>(count + 1);
  ins.note_sample[k - MODEL_NOTE_OFFSET] = count;
  key.note = k;
}

// The model instrument of IT instrument index: the distinct samples its keyboard names, the note
// each key writes, and its envelopes.
uint16_t read_instrument(uint16_t index) {
  Instrument& ins = module().instruments[index];
  uint8_t r[it::INSTRUMENT_SIZE];
  KeyEntry* keys = reader().keyboard[index];
  for (uint8_t k = 0; k < it::KEYBOARD_NOTES; ++k) keys[k] = {k, 0};
  const uint32_t pointer = reader().instrument_pointer[index];
  if (pointer == 0) return 1;
  if (file().read_some_at(pointer, r, sizeof r) < it::INS_VOLUME_ENVELOPE) {
    report_note("instrument %u lies outside the file: loads silent", index + 1);
    return 1;
  }
  const bool old = reader().compatible_with < it::FIRST_NEW_INSTRUMENTS;
  ins.name = dup_field(r + it::INS_NAME, it::INS_NAME_SIZE);
  // Keys onto file samples, and the file samples onto the instrument's own list.
  uint8_t local_of[MAX_INSTRUMENTS + 1] = {};
  uint16_t used[MAX_INSTRUMENTS];
  uint8_t used_count = 0;
  for (uint8_t k = 0; k < it::KEYBOARD_NOTES; ++k) {
    const uint8_t note = r[it::INS_KEYBOARD + 2 * k];
    const uint8_t sample = r[it::INS_KEYBOARD + 2 * k + 1];
    keys[k].note = note <= it::NOTE_LAST ? note : k;
    keys[k].sample = sample;
    if (keys[k].sample && local_of[keys[k].sample] == 0 && used_count < MAX_INSTRUMENTS) {
      // A key onto a sample the file does not have plays a sample without data: it silences the
      // channel, where a key onto no sample at all is ignored.
      used[used_count++] = sample <= reader().file_samples ? static_cast<uint16_t>(sample - 1) : MISSING_SAMPLE;
      local_of[keys[k].sample] = used_count;
    }
  }
  uint32_t instrument_volume = it::GLOBAL_VOLUME_MAX;
  if (old) {
    ins.fadeout = static_cast<uint16_t>(
        std::min<uint32_t>(MODEL_FADE_MAX, OLD_FADE_SCALE * le16(r + it::OLD_INS_FADEOUT)));
    read_old_envelope(r, ins.volume_env);
    read_note_actions(r[it::OLD_INS_NEW_ACTION], r[it::OLD_INS_DUPLICATE_CHECK] ? DUPLICATE_CHECK_NOTE : 0,
                      DUPLICATE_ACTION_CUT, ins);
  } else {
    ins.fadeout = static_cast<uint16_t>(std::min<uint32_t>(MODEL_FADE_MAX, NEW_FADE_SCALE * le16(r + it::INS_FADEOUT)));
    instrument_volume = r[it::INS_GLOBAL_VOLUME] > it::GLOBAL_VOLUME_MAX ? it::GLOBAL_VOLUME_MAX : r[it::INS_GLOBAL_VOLUME];
    read_envelope(r + it::INS_VOLUME_ENVELOPE, EnvelopeKind::Volume, ins.volume_env);
    read_envelope(r + it::INS_PAN_ENVELOPE, EnvelopeKind::Panning, ins.panning_env);
    read_note_shaping(r, ins);
    read_note_actions(r[it::INS_NEW_ACTION], r[it::INS_DUPLICATE_TYPE], r[it::INS_DUPLICATE_ACTION], ins);
    note_unplayed(r);
  }
  map_keys(keys, local_of, ins);
  ins.sample_count = used_count;
  if (!loader_alloc_samples(&ins)) return 0;
  const uint8_t pan = r[it::INS_PAN];
  for (uint8_t j = 0; j < used_count; ++j) {
    Sample& s = ins.samples[j];
    if (used[j] == MISSING_SAMPLE) {
      silent_sample(s);
      set_pitch(it::DEFAULT_C5_SPEED, s);
      continue;
    }
    copy_sample(used[j], instrument_volume, s);
    if (!old && !(pan & it::INS_PAN_UNUSED) && !(s.flags & SAMPLE_OWN_PANNING)) {
      // The instrument's pan has no field of its own: its samples without one take it.
      const uint32_t p = 4u * (pan & it::PAN_MASK);
      s.panning = static_cast<uint8_t>(p > 255 ? 255 : p);
      s.flags |= SAMPLE_OWN_PANNING;
    }
  }
  if (used_count && used[0] != MISSING_SAMPLE) ins.auto_vibrato = reader().sample_vibrato[used[0]];
  return 1;
}

// A note a new-note action keeps sounds on a card voice beyond the channels, and the number of
// such notes has no bound. Twice the channels give each channel a kept note, and the card plays 14
// voices at its full 44.1 kHz anyway: a song that keeps notes takes that many voices, at most 32
// (more voices lower the card's rate); with none free the quietest note gives way.
void reserve_voices() {
  Module& m = module();
  // Channels share the voices then, and a note a new-note action keeps takes one like any other.
  if (m.channel_count > MAX_VOICES) {
    m.voice_count = MAX_VOICES;
    return;
  }
  bool keeps = reader().keeps_notes;
  for (uint16_t i = 0; i < m.instrument_count; ++i) keeps = keeps || m.instruments[i].new_note_action != NOTE_ACTION_CUT;
  if (!keeps) return;
  if (m.channel_count >= MAX_VOICES) {
    report_note("new-note actions play as cut: the song's %u channels take all 32 card voices", m.channel_count);
    return;
  }
  const uint32_t twice = 2u * m.channel_count;
  m.voice_count = static_cast<uint8_t>(twice < GUS_MIN_ACTIVE_VOICES ? GUS_MIN_ACTIVE_VOICES
                                                                     : (twice > MAX_VOICES ? MAX_VOICES : twice));
  report_note("card voices: %u (new-note actions keep notes on the %u beyond the channels)", m.voice_count,
              m.voice_count - m.channel_count);
}

uint16_t read_instruments() {
  Module& m = module();
  for (uint16_t i = 0; i < reader().file_samples; ++i) read_sample(i);
  if (reader().instrument_mode) {
    m.instrument_count = reader().file_instruments;
  } else {
    m.instrument_count = reader().file_samples;
  }
  if (m.instrument_count == 0) return 1;
  if (!loader_alloc_instruments()) return 0;
  for (uint16_t i = 0; i < m.instrument_count; ++i) {
    if (reader().instrument_mode) {
      if (!read_instrument(i)) return 0;
      continue;
    }
    // Sample mode: each sample is an instrument of its own.
    Instrument& ins = m.instruments[i];
    ins.sample_count = 1;
    if (!loader_alloc_samples(&ins)) return 0;
    copy_sample(i, it::GLOBAL_VOLUME_MAX, ins.samples[0]);
    ins.auto_vibrato = reader().sample_vibrato[i];
    ins.name = ins.samples[0].name ? loader_dup_text(ins.samples[0].name, static_cast<uint16_t>(std::strlen(ins.samples[0].name))) : nullptr;
  }
  return 1;
}

void free_file_samples() {
  for (uint16_t i = 0; i < reader().file_samples; ++i) {
    mem_free(reader().samples[i].name);
    reader().samples[i].name = nullptr;
  }
}

// ---- Patterns ---------------------------------------------------------------------------------

// The cells of file pattern p into reader().cells (all 64 channels), its row count into rows;
// with highest_channel, the highest channel that holds something is raised into it too.
void decode_pattern(uint16_t p, uint8_t* highest_channel) {
  ItReader& w = reader();
  w.rows = DEFAULT_PATTERN_ROWS;
  for (uint16_t row = 0; row < it::MAX_ROWS; ++row) {
    for (uint8_t c = 0; c < it::CHANNELS; ++c) w.cells[row][c] = EMPTY_CELL;
  }
  const uint32_t pointer = w.pattern_pointer[p];
  if (pointer == 0) return;
  uint8_t h[it::PATTERN_HEADER_SIZE];
  if (!file().read_at(pointer, h, sizeof h)) {
    if (w.traits.reporting) report_note("pattern %u lies outside the file: plays empty", p);
    return;
  }
  const uint16_t packed = le16(h);
  uint16_t rows = le16(h + 2);
  if (rows == 0) {
    if (w.traits.reporting) report_note("pattern %u has no rows: plays 64 empty ones", p);
    return;
  }
  if (rows > it::MAX_ROWS) {
    if (w.traits.reporting) report_note("pattern %u of %u rows cut to 200", p, rows);
    rows = it::MAX_ROWS;
  }
  w.rows = rows;
  const uint32_t room = file().left_from(pointer + it::PATTERN_HEADER_SIZE);
  ByteStream in(file(), pointer + it::PATTERN_HEADER_SIZE, packed < room ? packed : room);
  // Each channel's mask and last values last from row to row and start anew with every pattern.
  uint8_t mask[it::CHANNELS] = {};
  Cell last[it::CHANNELS];
  for (Cell& l : last) l = {0, 0, 0, 0, 0};
  uint16_t row = 0;
  while (row < rows) {
    uint8_t what = 0;
    if (!in.next(&what)) break;
    if (what == 0) {
      ++row;
      continue;
    }
    const uint8_t c = (what - 1) & it::CHANNEL_MASK;
    if ((what & it::CHANNEL_NEW_MASK) && !in.next(&mask[c])) break;
    const uint8_t m = mask[c];
    Cell& cell = w.cells[row][c];
    bool whole = true;
    if (m & it::MASK_NOTE) whole = in.next(&last[c].note);
    if (whole && (m & it::MASK_INSTRUMENT)) whole = in.next(&last[c].instrument);
    if (whole && (m & it::MASK_VOLUME)) whole = in.next(&last[c].volume);
    if (whole && (m & it::MASK_COMMAND)) whole = in.next(&last[c].command) && in.next(&last[c].parameter);
    if (!whole) break;
    if (m & (it::MASK_NOTE | it::MASK_LAST_NOTE)) cell.note = last[c].note;
    if (m & (it::MASK_INSTRUMENT | it::MASK_LAST_INSTRUMENT)) cell.instrument = last[c].instrument;
    if (m & (it::MASK_VOLUME | it::MASK_LAST_VOLUME)) cell.volume = last[c].volume;
    if (m & (it::MASK_COMMAND | it::MASK_LAST_COMMAND)) {
      cell.command = last[c].command;
      cell.parameter = last[c].parameter;
    }
    if (highest_channel && m && c + 1 > *highest_channel) *highest_channel = static_cast<uint8_t>(c + 1);
  }
  if (row < rows && w.traits.reporting && !highest_channel) report_note("pattern %u cut short by its end", p);
}

// The channels the patterns use: the highest one that holds anything.
void count_channels() {
  uint8_t highest = 0;
  for (uint16_t p = 0; p < reader().file_patterns; ++p) decode_pattern(p, &highest);
  if (highest > MAX_VOICES) {
    report_note("%u channels on %u card voices: a channel holds a voice while its note sounds, and the quietest "
                "note gives way when more sound at once",
                highest, MAX_VOICES);
  }
  module().channel_count = highest ? highest : 1;
}

void add_effect(RowOut& o, uint8_t effect, uint8_t parameter) {
  if (o.effect_count == MAX_ROW_EFFECTS) return;
  o.effects[o.effect_count][0] = effect;
  o.effects[o.effect_count][1] = parameter;
  ++o.effect_count;
}

bool is_extended(uint8_t effect, uint8_t parameter, uint8_t command) {
  return effect == EFFECT_EXTENDED && (parameter >> 4) == command;
}

// Note and instrument of a cell; false when the keyboard sends the key nowhere (IT then ignores
// the whole cell, its effects included).
bool translate_note(const Cell& in, uint8_t c, RowOut& o) {
  ItReader& w = reader();
  const bool reporting = w.traits.reporting;
  uint8_t instrument = in.instrument;
  if (instrument > module().instrument_count && !w.instrument_mode) {
    // A number past the samples plays a sample without data: the note stops, and the cell's note
    // with it.
    if (reporting) report_note("sample numbers beyond the sample count cut the note");
    o.cut = true;
    return true;
  }
  if (instrument > module().instrument_count) {
    if (reporting) report_note("instrument numbers beyond the instrument count dropped");
    instrument = 0;
  }
  // A lone number of an instrument whose keyboard sends the last note nowhere is ignored with
  // the whole cell, as a note onto such a key is.
  const uint8_t last_note = w.last_note[c];
  if (w.instrument_mode && instrument && in.note == it::NOTE_EMPTY && last_note <= it::NOTE_LAST &&
      w.keyboard[instrument - 1][last_note].sample == 0) {
    return false;
  }
  if (instrument) {
    o.instrument_plus_one = instrument;
    w.last_instrument[c] = instrument;
  }
  if (in.note > it::NOTE_LAST && in.note != it::NOTE_EMPTY) w.last_note[c] = it::NOTE_EMPTY;
  if (in.note == it::NOTE_OFF) {
    o.note_plus_one = KEY_OFF + 1;
  } else if (in.note == it::NOTE_CUT) {
    o.cut = true;
  } else if (in.note > it::NOTE_LAST && in.note != it::NOTE_EMPTY) {
    // Without an instrument's fade-out a sample-mode note has nothing to fade by.
    o.fade = w.instrument_mode;
  } else if (in.note <= it::NOTE_LAST) {
    uint8_t note = in.note;
    const uint8_t current = w.last_instrument[c];
    w.last_note[c] = in.note;  // a note the keyboard sends nowhere is remembered too
    if (w.instrument_mode && current) {
      KeyEntry& key = w.keyboard[current - 1][note];
      if (key.sample == 0) return false;
      if (key.copy_of) copy_key_sample(module().instruments[current - 1], note, key);
      note = key.note;
    }
    if (note < MODEL_NOTE_OFFSET || note >= MODEL_NOTE_OFFSET + NOTE_COUNT) {
      if (reporting) report_note("notes below C-1 or above B-8 dropped");
    } else {
      o.note_plus_one = static_cast<uint8_t>(note - MODEL_NOTE_OFFSET + 1);
      // The pitch-pan separation and the duplicate check read the note the pattern wrote.
      if (note != in.note) add_effect(o, EFFECT_KEYBOARD_SHIFT, static_cast<uint8_t>(KEYBOARD_SHIFT_NONE + in.note - note));
    }
  }
  return true;
}

void translate_cell(const Cell& in, uint8_t c, bool* delay_taken, RowOut& o) {
  ItReader& w = reader();
  // IT takes a Gxx's parameter into memory before the volume column's, and every other command's
  // after it: the column's g and e/f read and write the same memories.
  const bool porta_first = in.command != 0 && in.command <= it::COMMAND_LETTERS && it::command_letter(in.command) == 'G';
  // A disabled channel's notes are not heard; its commands still steer the song.
  const bool heard = !w.channel_disabled[c];
  if (heard && !translate_note(in, c, o)) {
    o = RowOut{};
    return;
  }
  ItTranslation command{};
  if (porta_first) command = it_translate_command(in.command, in.parameter, w.memory[c], w.traits);
  if (heard) {
    if (in.volume != NO_VOLUME) {
      const ItTranslation t = it_translate_volume(in.volume, w.memory[c], w.traits);
      if (t.written) add_effect(o, t.effect, t.parameter);
    }
  }
  const ItTranslation t = porta_first ? command : it_translate_command(in.command, in.parameter, w.memory[c], w.traits);
  for (uint8_t e = 0; e < o.effect_count; ++e) {
    o.effects[e][1] = it_parameter_at_row_end(o.effects[e][0], o.effects[e][1], w.memory[c], w.traits);
  }
  if (!t.written) return;
  if (t.effect == EFFECT_NOTE_ACTION && t.parameter > NOTE_COMMAND_ACTION_CUT && t.parameter <= NOTE_COMMAND_ACTION_FADE) {
    w.keeps_notes = true;
  }
  if (is_extended(t.effect, t.parameter, EXT_NOTE_DELAY) && o.note_plus_one == 0) {
    if (w.traits.reporting) report_note("effect SDx on a row without a note dropped");
    return;
  }
  if (is_extended(t.effect, t.parameter, EXT_PATTERN_DELAY)) {
    // The first row delay of a row counts in IT; the model would take the last.
    if (*delay_taken) return;
    *delay_taken = true;
  }
  add_effect(o, t.effect, it_parameter_at_row_end(t.effect, t.parameter, w.memory[c], w.traits));
}

bool has_tone_portamento(const RowOut& o) {
  for (uint8_t e = 0; e < o.effect_count; ++e) {
    if (o.effects[e][0] == EFFECT_TONE_PORTA || o.effects[e][0] == EFFECT_TONE_PORTA_VOLUME_SLIDE) return true;
  }
  return false;
}

// An instrument number without a note restarts the envelopes of the note playing under IT's
// rule of old effects and compatible Gxx: both, always; old effects alone, without a tone
// portamento; compatible Gxx alone, with one; neither, never.
void reset_envelopes_on_lone_instrument(RowOut& o) {
  const ItReader& w = reader();
  const bool lone = o.instrument_plus_one && (o.note_plus_one == 0 || o.note_plus_one == KEY_OFF + 1);
  if (!w.instrument_mode || !lone) return;
  const bool porta = has_tone_portamento(o);
  const bool old = w.traits.old_effects;
  const bool compatible = w.traits.compatible_gxx;
  if ((old && compatible) || (old && !porta) || (compatible && porta)) add_effect(o, EFFECT_SET_ENVELOPE_POSITION, 0);
}

void translate_pattern() {
  ItReader& w = reader();
  for (uint16_t row = 0; row < w.rows; ++row) {
    bool delay_taken = false;
    for (uint8_t c = 0; c < module().channel_count; ++c) {
      w.out[row][c] = RowOut{};
      translate_cell(w.cells[row][c], c, &delay_taken, w.out[row][c]);
      reset_envelopes_on_lone_instrument(w.out[row][c]);
    }
  }
}

uint16_t build_track(uint8_t c, uint16_t* slot) {
  track_reset();
  for (uint16_t row = 0; row < reader().rows; ++row) {
    const RowOut& o = reader().out[row][c];
    const bool off = o.note_plus_one == KEY_OFF + 1;
    if (o.note_plus_one && !off) track_put_note(static_cast<uint8_t>(o.note_plus_one - 1));
    if (o.instrument_plus_one) track_put_instrument(static_cast<uint8_t>(o.instrument_plus_one - 1));
    if (off) track_put_note(KEY_OFF);
    for (uint8_t e = 0; e < o.effect_count; ++e) track_put_effect(o.effects[e][0], o.effects[e][1]);
    // After the row's volume, so that it does not bring the cut sound back.
    if (o.cut) track_put_effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 0));
    if (o.fade) track_put_effect(EFFECT_NOTE_FADE, 0);
    if (!track_end_row()) return 0;
  }
  return track_pool_keep(reader().tracks, track_finish(), slot);
}

bool channel_empty(uint8_t c) {
  for (uint16_t row = 0; row < reader().rows; ++row) {
    const RowOut& o = reader().out[row][c];
    if (o.note_plus_one || o.instrument_plus_one || o.cut || o.fade || o.effect_count) return false;
  }
  return true;
}

uint16_t build_pattern(uint16_t p) {
  Module& m = module();
  m.pattern_rows[p] = reader().rows;
  for (uint8_t c = 0; c < m.channel_count; ++c) {
    uint16_t* slot = &m.pattern_tracks[static_cast<uint32_t>(p) * m.channel_count + c];
    *slot = 0;
    if (!channel_empty(c) && !build_track(c, slot)) return 0;
  }
  return 1;
}

uint16_t build_empty_track() {
  track_reset();
  for (uint16_t row = 0; row < DEFAULT_PATTERN_ROWS; ++row) {
    if (!track_end_row()) return 0;
  }
  uint16_t index = 0;
  return track_pool_keep(reader().tracks, track_finish(), &index);
}

// Walks the order list as IT plays it, so that each channel's memories are those IT has when a
// pattern first plays; a pattern comes out as it sounds the first time.
uint16_t read_patterns() {
  Module& m = module();
  ItReader& w = reader();
  uint32_t distinct = 0;
  bool seen[MODEL_PATTERNS] = {};
  for (uint16_t i = 0; i < m.order_count; ++i) {
    if (!seen[m.order_list[i]]) ++distinct;
    seen[m.order_list[i]] = true;
  }
  const uint32_t bound = 1 + distinct * m.channel_count;
  const uint32_t room = MEM_BLOCK_LIMIT / sizeof(Track);
  m.track_count = static_cast<uint16_t>(std::min<uint32_t>({bound, room, 0xFFFF}));
  if (!loader_alloc_tracks() || !loader_alloc_patterns()) return 0;
  for (uint32_t slot = 0; slot < static_cast<uint32_t>(m.pattern_count) * m.channel_count; ++slot) m.pattern_tracks[slot] = 0;
  if (!track_pool_open_shared(w.tracks, m.track_count)) return 0;
  if (!build_empty_track()) return 0;
  for (uint16_t position = 0; position < m.order_count; ++position) {
    const uint8_t p = m.order_list[position];
    if (p >= w.file_patterns) continue;  // the added empty pattern
    const bool first = !w.built[p];
    w.built[p] = true;
    w.traits.reporting = first;
    decode_pattern(p, nullptr);
    translate_pattern();
    if (first && !build_pattern(p)) return 0;
  }
  w.traits.reporting = true;
  m.track_count = w.tracks.used;
  return 1;
}

}  // namespace

uint16_t it_prepare() { return loader_start_work<ItReader>() ? 1 : 0; }

uint16_t it_identify() {
  uint8_t magic[sizeof it::MAGIC];
  if (!loader_peek(0, magic, sizeof magic)) return 0;
  return mem_compare(magic, it::MAGIC, sizeof magic) == 0;
}

uint16_t it_load() {
  Module& m = module();
  ItReader& w = reader();
  w.file = FileReader::of_loader_file();
  uint8_t* h = w.header;
  if (!file().need_at(0, h, it::HEADER_SIZE, ERROR_LOADING_HEADER, "header")) return 0;
  w.order_entries = le16(h + it::HDR_ORDER_COUNT);
  w.instrument_entries = le16(h + it::HDR_INSTRUMENT_COUNT);
  w.sample_entries = le16(h + it::HDR_SAMPLE_COUNT);
  w.pattern_entries = le16(h + it::HDR_PATTERN_COUNT);
  w.flags = le16(h + it::HDR_FLAGS);
  w.compatible_with = le16(h + it::HDR_COMPATIBLE_WITH);
  w.instrument_mode = w.flags & it::FLAG_INSTRUMENTS;
  const uint32_t lists_end = it::ORDERS_OFFSET + w.order_entries + 4u * w.instrument_entries + 4u * w.sample_entries +
                             4u * w.pattern_entries;
  if (lists_end > file().length()) {
    return loader_refuse(ERROR_LOADING_HEADER,
                         "%u orders, %u instrument, %u sample and %u pattern pointers: they end at offset %u, past "
                         "the file's end at %u",
                         w.order_entries, w.instrument_entries, w.sample_entries, w.pattern_entries,
                         static_cast<unsigned>(lists_end), file().length());
  }
  if (w.instrument_mode && w.instrument_entries > MAX_INSTRUMENTS) {
    return loader_refuse(ERROR_LOADING_HEADER, "%u instruments (this reader takes up to 255)", w.instrument_entries);
  }
  if (w.sample_entries > MAX_INSTRUMENTS) {
    return loader_refuse(ERROR_LOADING_SAMPLEINFO, "%u samples (this reader takes up to 255)", w.sample_entries);
  }
  w.file_instruments = w.instrument_mode ? w.instrument_entries : 0;
  w.file_samples = w.sample_entries;
  w.file_patterns = w.pattern_entries < MAX_FILE_PATTERNS ? w.pattern_entries : MAX_FILE_PATTERNS;
  if (w.pattern_entries > MAX_FILE_PATTERNS) report_note("patterns past 254 dropped");

  m.title = dup_field(h + it::HDR_TITLE, it::HDR_TITLE_SIZE);
  if (!set_format_name(le16(h + it::HDR_CREATED_WITH), w.compatible_with)) return 0;
  read_song_settings();
  uint32_t at = it::ORDERS_OFFSET + w.order_entries;
  if (!read_pointers(at, w.instrument_pointer, w.file_instruments, "instrument pointers")) return 0;
  at += 4u * w.instrument_entries;
  if (!read_pointers(at, w.sample_pointer, w.file_samples, "sample pointers")) return 0;
  at += 4u * w.sample_entries;
  if (!read_pointers(at, w.pattern_pointer, w.file_patterns, "pattern pointers")) return 0;
  if (!read_orders()) return 0;
  m.pattern_count = loader_mend_orders(m.order_list, m.order_count, w.file_patterns);
  if (m.pattern_count == 0) m.pattern_count = 1;
  count_channels();
  read_channels();
  if ((le16(h + it::HDR_SPECIAL) & it::SPECIAL_MESSAGE) && le16(h + it::HDR_MESSAGE_LENGTH)) {
    const uint32_t offset = le32(h + it::HDR_MESSAGE_OFFSET);
    const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(le16(h + it::HDR_MESSAGE_LENGTH), file().left_from(offset)));
    if (length && file().seek(offset) && file_seek(loader_state().loader_file, static_cast<int32_t>(offset), FILE_SEEK_START) >= 0 &&
        !loader_read_comment(length)) {
      return 0;
    }
  }
  if (!read_instruments() || !read_patterns()) return 0;
  reserve_voices();
  return 1;
}

void it_release() {
  if (loader_has_work()) {
    track_pool_close(reader().tracks);
    free_file_samples();
  }
  loader_end_work();
}
