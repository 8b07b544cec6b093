#include "loader/track.h"

#include "base/error.h"
#include "base/services.h"
#include "loader/file_reader.h"
#include "loader/loader_state.h"

namespace {

constexpr uint16_t BUILDER_STEP = 128;
// Room for the header slot that track_end_row reserves and the final 0.
constexpr uint16_t BUILDER_HEADROOM = 16;

// One more step of buffer, when write_pos has eaten into the headroom; false when that is refused.
bool builder_make_room(TrackBuilder& builder) {
  if (builder.write_pos <= builder.capacity - BUILDER_HEADROOM) return true;
  if (!mem_resize(builder.buffer, builder.capacity + BUILDER_STEP)) return false;
  builder.capacity = static_cast<uint16_t>(builder.capacity + BUILDER_STEP);
  return true;
}

}  // namespace

// Opcodes 1 (note), 2 (instrument) and 3..27 (effects) carry one argument byte.
const uint16_t opcode_arg_count[256] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

const char* wide_effect_name(uint8_t effect) {
  switch (effect) {
    case EFFECT_GLOBAL_VOLUME: return "global volume";
    case EFFECT_GLOBAL_VOLUME_SLIDE: return "global volume slide";
    case EFFECT_CHANNEL_VOLUME: return "channel volume";
    case EFFECT_CHANNEL_VOLUME_SLIDE: return "channel volume slide";
    case EFFECT_FINE_VIBRATO: return "fine vibrato";
    case EFFECT_KEY_OFF_AT: return "key off at a tick";
    case EFFECT_FINE_PATTERN_DELAY: return "fine pattern delay";
    case EFFECT_SET_FINETUNE: return "set finetune";
    case EFFECT_SET_ENVELOPE_POSITION: return "set envelope position";
    case EFFECT_GLISSANDO: return "glissando";
    case EFFECT_PANBRELLO: return "panbrello";
    case EFFECT_SURROUND: return "surround";
    case EFFECT_HIGH_OFFSET: return "high sample offset";
    case EFFECT_TEMPO_SLIDE: return "tempo slide";
    case EFFECT_NOTE_FADE: return "note fade";
    case EFFECT_NOTE_ACTION: return "new-note action and envelope switch";
    case EFFECT_ROW_FINE_VOLUME_SLIDE: return "fine volume slide once a row";
    case EFFECT_PANBRELLO_WAVE: return "panbrello waveform";
    case EFFECT_KEYBOARD_SHIFT: return "pattern's note";
    default: return nullptr;
  }
}

uint16_t opcode_arguments(uint8_t opcode, uint8_t module_flags) {
  if ((module_flags & MODULE_WIDE_EFFECTS) && opcode > OPCODE_LAST_EFFECT && opcode <= OPCODE_LAST_WIDE_EFFECT) return 1;
  return opcode_arg_count[opcode];
}

void track_reader_set_flags(uint8_t module_flags) { loader_state().track_reader.module_flags = module_flags; }

const uint8_t* track_find_row(const uint8_t* track, uint16_t row) {
  if (!track) return nullptr;
  const uint8_t* p = track;
  for (;;) {
    const uint8_t h = *p;
    if (h == 0) return nullptr;
    const uint16_t n = static_cast<uint16_t>((h >> ROW_REPEAT_SHIFT) + 1);
    if (n > row) return p;
    row = static_cast<uint16_t>(row - n);
    p += h & ROW_LENGTH_MASK;
  }
}

uint8_t row_open(const uint8_t* entry) {
  TrackReader& reader = loader_state().track_reader;
  const uint8_t length = entry[0] & ROW_LENGTH_MASK;
  reader.cursor = entry + 1;
  reader.end = entry + length;
  return length;
}

uint8_t row_read_byte() {
  TrackReader& reader = loader_state().track_reader;
  if (reader.cursor >= reader.end) return 0;
  return *reader.cursor++;
}

void row_skip_args(uint8_t opcode) {
  const uint16_t count = opcode_arguments(opcode, loader_state().track_reader.module_flags);
  for (uint16_t i = 0; i < count; ++i) row_read_byte();
}

uint16_t track_length(const uint8_t* track) {
  uint16_t sum = 0;
  for (const uint8_t* p = track; (*p & ROW_LENGTH_MASK) != 0; p += *p & ROW_LENGTH_MASK) {
    sum = static_cast<uint16_t>(sum + (*p & ROW_LENGTH_MASK));
  }
  return static_cast<uint16_t>(sum + 1);
}

uint16_t track_builder_open() {
  TrackBuilder& builder = loader_state().track_builder;
  builder.capacity = BUILDER_STEP;
  builder.buffer = static_cast<uint8_t*>(mem_alloc(BUILDER_STEP));
  if (!builder.buffer) {
    error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
    return 0;
  }
  return 1;
}

void track_builder_close() {
  TrackBuilder& builder = loader_state().track_builder;
  if (builder.buffer) mem_free(builder.buffer);
  builder.buffer = nullptr;
}

void track_reset() {
  TrackBuilder& builder = loader_state().track_builder;
  builder.previous_entry = 0;
  builder.current_entry = 0;
  builder.write_pos = 1;
  builder.full = false;
  builder.buffer[0] = 0;
}

void track_put_byte(uint8_t byte) {
  TrackBuilder& builder = loader_state().track_builder;
  if (builder.full) return;
  builder.buffer[builder.write_pos++] = byte;
  if (!builder_make_room(builder)) --builder.write_pos;
}

void track_put_note(uint8_t note) {
  track_put_byte(OPCODE_NOTE);
  track_put_byte(note);
}

void track_put_instrument(uint8_t index) {
  track_put_byte(OPCODE_INSTRUMENT);
  track_put_byte(index);
}

void track_put_effect(uint8_t effect, uint8_t parameter) {
  if (effect == 0 && parameter == 0) return;
  track_put_byte(static_cast<uint8_t>(effect + OPCODE_FIRST_EFFECT));
  track_put_byte(parameter);
}

uint16_t track_end_row() {
  TrackBuilder& builder = loader_state().track_builder;
  if (builder.full) return 1;
  uint8_t* b = builder.buffer;
  // A longer row does not fit its entry's 5-bit length: the row is dropped and refused.
  const int content = builder.write_pos - builder.current_entry - 1;
  if (content > ROW_MAX_CONTENT) {
    builder.write_pos = static_cast<uint16_t>(builder.current_entry + 1);
    return loader_refuse(ERROR_LOADING_TRACK, "a row of %d bytes (a row holds at most %u)", content, ROW_MAX_CONTENT);
  }
  const uint8_t h = b[builder.previous_entry];
  const uint16_t n = static_cast<uint16_t>((h >> ROW_REPEAT_SHIFT) + 1);
  const uint16_t m = h & ROW_LENGTH_MASK;
  const uint16_t length = static_cast<uint16_t>(builder.write_pos - builder.current_entry);
  bool same = n <= ROW_MAX_REPEAT && length == m;
  for (uint16_t i = 1; same && i < length; ++i) {
    same = b[builder.previous_entry + i] == b[builder.current_entry + i];
  }
  if (same) {
    b[builder.previous_entry] = static_cast<uint8_t>(h + (1 << ROW_REPEAT_SHIFT));
    builder.write_pos = static_cast<uint16_t>(builder.current_entry + 1);
    return 1;
  }
  b[builder.current_entry] = static_cast<uint8_t>(length);
  builder.previous_entry = builder.current_entry;
  builder.current_entry = builder.write_pos;
  builder.write_pos = static_cast<uint16_t>(builder.write_pos + 1);
  // The reserved header slot takes headroom too. Without room, every later row would reserve one
  // more byte and creep past the buffer's end; the track ends here instead, at current_entry.
  if (!builder_make_room(builder)) builder.full = true;
  return 1;
}

Track track_finish() {
  TrackBuilder& builder = loader_state().track_builder;
  builder.buffer[builder.current_entry] = 0;
  auto* track = static_cast<uint8_t*>(mem_alloc(builder.write_pos));
  if (!track) {
    error_state().last_error = error_text[ERROR_ALLOCATING_STRUCTURE];
    return nullptr;
  }
  mem_copy(track, builder.buffer, builder.write_pos);
  return track;
}

// 1 when the length bytes hold whole row entries inside the block, each of length >= 1 with its opcodes'
// arguments inside the entry and notes <= KEY_OFF, and the track's 0 as the last byte.
uint16_t track_well_formed(const uint8_t* track, uint16_t length) {
  uint32_t entry = 0;
  while (entry < length && track[entry] != 0) {
    const uint32_t entry_length = track[entry] & ROW_LENGTH_MASK;
    // The entry and the 0 after the last entry both lie inside the block.
    if (entry_length == 0 || entry + entry_length >= length) return 0;
    const uint32_t end = entry + entry_length;
    for (uint32_t i = entry + 1; i < end;) {
      const uint8_t opcode = track[i++];
      // A 0 would end the reader early; arguments cut off by the entry's end read as 0.
      if (opcode == 0 || i + opcode_arg_count[opcode] > end) return 0;
      // Notes index the instrument's 96-entry note table; only KEY_OFF lies beyond it.
      if (opcode == OPCODE_NOTE && track[i] > KEY_OFF) return 0;
      i += opcode_arg_count[opcode];
    }
    entry = end;
  }
  return entry == static_cast<uint32_t>(length) - 1 ? 1 : 0;
}
