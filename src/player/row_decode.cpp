#include "driver/driver.h"
#include "loader/track.h"
#include "player/pitch.h"
#include "player/player_state.h"

namespace {

// The sample the instrument maps a note to. A note outside the 96-entry table, or a table entry
// past the instrument's samples, takes the first sample; null when the instrument has none.
const Sample* mapped_sample(const Instrument& instrument, uint8_t note) {
  if (instrument.sample_count == 0 || !instrument.samples) return nullptr;
  uint8_t index = note < INSTRUMENT_NOTES ? instrument.note_sample[note] : 0;
  if (index >= instrument.sample_count) index = 0;
  return &instrument.samples[index];
}

// The channel's period from its note; the note is the tone portamento's target too, or, with
// MODULE_PORTA_TARGET_BY_PORTA, only where a portamento beside it takes it.
void set_note_period(ChannelState& ch) {
  ch.period = note_period(static_cast<uint8_t>(ch.note + ch.transpose), ch.base_rate);
  if (player_song().player_module->module_flags & MODULE_PORTA_TARGET_BY_PORTA) {
    ch.row_note_period = ch.period;
  } else {
    ch.target_period = ch.period;
  }
}

void decode_note(ChannelState& ch, uint8_t n) {
  if (n == KEY_OFF) {
    ch.key_on = 0;
    // Without a volume envelope (or without any instrument) nothing would ever fade the note.
    if (!ch.instrument || !(ch.instrument->volume_env.flags & ENV_ON)) ch.volume = 0;
    return;
  }
  ch.note = n;
  set_note_period(ch);
  ch.kick = 1;
  ch.start_position = 0;
  if (!(ch.wave_control & WAVE_KEEP_TREMOLO_PHASE)) ch.tremolo_position = 0;
  if (!(ch.wave_control & WAVE_KEEP_VIBRATO_PHASE)) ch.vibrato_position = 0;
}

// The sample's own volume and panning, and the counts an instrument number clears.
void recall_sample_settings(ChannelState& ch, const Sample& sample, const Module& m) {
  ch.panning = (sample.flags & SAMPLE_OWN_PANNING) ? sample.panning : m.channel_pan[player_song().current_channel];
  ch.volume = static_cast<int8_t>(sample.volume);
  ch.retrigger_count = 0;
  ch.tremor_count = 0;
}

// has_note: the row plays a note (a key-off is none); beside_key_off: the row's note is a key-off.
void decode_instrument(ChannelState& ch, uint8_t i, bool has_note, bool beside_key_off) {
  const Module* m = player_song().player_module;
  if (i >= m->instrument_count) return;
  const Instrument& instrument = m->instruments[i];
  const Sample* sample = mapped_sample(instrument, ch.note);
  if (!sample) return;  // an instrument without samples is ignored like a missing one
  if ((m->module_flags & MODULE_LONE_INSTRUMENT_KEEPS_SAMPLE) && !has_note && ch.sample) {
    recall_sample_settings(ch, *ch.sample, *m);
  } else {
    ch.instrument = &instrument;
    ch.sample = sample;
    recall_sample_settings(ch, *sample, *m);
    ch.transpose = sample->transpose;
    ch.handle = static_cast<uint16_t>(sample->handle);
    ch.base_rate = sample->base_rate;
    set_note_period(ch);
  }
  if ((m->module_flags & MODULE_INSTRUMENT_RESTARTS_ENVELOPES) && !beside_key_off) {
    ch.envelope_restart = ENVELOPE_RESTART_NOW;
  }
}

// The tick of the entry's note delay (EDx with x above 0), or 0. Reads the entry's bytes itself:
// the track reader is busy with the same entry.
uint8_t row_note_delay(const uint8_t* entry, uint16_t module_flags) {
  const uint8_t* end = entry + (*entry & ROW_LENGTH_MASK);
  for (const uint8_t* p = entry + 1; p < end;) {
    const uint8_t opcode = *p++;
    if (opcode == effect_opcode(EFFECT_EXTENDED) && p < end && (*p >> 4) == EXT_NOTE_DELAY) return *p & 15;
    p += opcode_arguments(opcode, static_cast<uint8_t>(module_flags));
  }
  return 0;
}

}  // namespace

void channel_decode_row() {
  ChannelState& ch = current_channel();
  // What waited for a row's note delay belongs to that row.
  ch.key_off_delayed = false;
  ch.row_note_period = 0;
  if (ch.envelope_restart == ENVELOPE_RESTART_WITH_START) ch.envelope_restart = ENVELOPE_RESTART_NONE;
  if (!ch.row_entry) return;
  row_open(ch.row_entry);
  const uint16_t module_flags = player_song().player_module->module_flags;
  bool key_off = false;
  bool has_note = false;
  for (uint8_t opcode = row_read_byte(); opcode != 0; opcode = row_read_byte()) {
    switch (opcode) {
      case OPCODE_NOTE: {
        const uint8_t note = row_read_byte();
        key_off = note == KEY_OFF;
        has_note = !key_off;
        if (key_off && (module_flags & MODULE_DELAYED_KEY_OFF) && row_note_delay(ch.row_entry, module_flags)) {
          ch.key_off_delayed = true;
        } else {
          decode_note(ch, note);
        }
        break;
      }
      case OPCODE_INSTRUMENT: decode_instrument(ch, row_read_byte(), has_note, key_off); break;
      default: row_skip_args(opcode); break;
    }
  }
}
