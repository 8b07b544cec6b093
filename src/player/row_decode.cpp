#include "driver/driver.h"
#include "loader/track.h"
#include "player/pitch.h"
#include "player/player_state.h"
#include "player/voices.h"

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
// TRACKER_PORTA_TARGET_BY_PORTA, only where a portamento beside it takes it.
void set_note_period(ChannelState& ch) {
  ch.period = note_period(static_cast<uint8_t>(ch.note + ch.transpose), ch.base_rate);
  if (player_song().player_module->tracker_flags & TRACKER_PORTA_TARGET_BY_PORTA) {
    ch.row_note_period = ch.period;
  } else {
    ch.target_period = ch.period;
  }
}

void decode_note(ChannelState& ch, uint8_t n) {
  if (n == KEY_OFF) {
    voices_key_off(ch);
    return;
  }
  ch.note = n;
  ch.period_before_note = ch.period;
  set_note_period(ch);
  ch.kick = 1;
  const Module* m = player_song().player_module;
  ch.start_position = (m->module_flags & MODULE_PROTRACKER_OFFSETS) ? ch.protracker_start : 0;
  if ((m->tracker_flags & TRACKER_PANNING_WITH_NOTE) && ch.sample && (ch.sample->flags & SAMPLE_OWN_PANNING)) {
    ch.panning = ch.sample->panning;
    ch.surround = 0;
  }
  if (!(ch.wave_control & WAVE_KEEP_TREMOLO_PHASE)) ch.tremolo_position = 0;
  if (!(ch.wave_control & WAVE_KEEP_VIBRATO_PHASE)) ch.vibrato_position = 0;
}

// The sample's own volume and panning (the panning only where with_panning), and the counts an
// instrument number clears.
void recall_sample_settings(ChannelState& ch, const Sample& sample, const Module& m, bool with_panning) {
  if (with_panning) {
    ch.panning = (sample.flags & SAMPLE_OWN_PANNING) ? sample.panning : m.channel_pan[player_song().current_channel];
    if (sample.flags & SAMPLE_OWN_PANNING) ch.surround = 0;  // a pan of its own ends surround, as any pan does
  }
  ch.volume = static_cast<int8_t>(sample.volume);
  ch.retrigger_count = 0;
  ch.tremor_count = 0;
}

// Whether the entry holds a tone portamento. Reads the entry's bytes itself: the track reader is
// busy with the same entry.
bool row_tone_portamento(const uint8_t* entry, uint8_t module_flags) {
  const uint8_t* end = entry + (*entry & ROW_LENGTH_MASK);
  for (const uint8_t* p = entry + 1; p < end;) {
    const uint8_t opcode = *p++;
    if (opcode == effect_opcode(EFFECT_TONE_PORTA) || opcode == effect_opcode(EFFECT_TONE_PORTA_VOLUME_SLIDE)) return true;
    p += opcode_arguments(opcode, module_flags);
  }
  return false;
}

// has_note: the row plays a note (a key-off is none); beside_key_off: the row's note is a key-off.
void decode_instrument(ChannelState& ch, uint8_t i, bool has_note, bool beside_key_off) {
  const Module* m = player_song().player_module;
  if (i >= m->instrument_count) return;
  const Instrument& instrument = m->instruments[i];
  const Sample* sample = mapped_sample(instrument, ch.note);
  if (!sample) return;  // an instrument without samples is ignored like a missing one
  ch.protracker_start = 0;
  if (m->module_flags & MODULE_PROTRACKER_OFFSETS) ch.start_position = 0;  // the note beside it too
  const bool with_panning = has_note || !ch.sample || !(m->tracker_flags & TRACKER_PANNING_WITH_NOTE);
  if ((m->tracker_flags & TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE) && !has_note && ch.sample) {
    recall_sample_settings(ch, *ch.sample, *m, with_panning);
  } else {
    ch.instrument = &instrument;
    ch.sample = sample;
    recall_sample_settings(ch, *sample, *m, with_panning);
    ch.transpose = sample->transpose;
    ch.handle = static_cast<uint16_t>(sample->handle);
    ch.base_rate = sample->base_rate;
    set_note_period(ch);
  }
  const bool wakes = (m->tracker_flags & TRACKER_INSTRUMENT_WAKES_ENDED_NOTE) && !has_note && voices_note_ended(ch) &&
                     !row_tone_portamento(ch.row_entry, m->module_flags);
  if (((m->tracker_flags & TRACKER_INSTRUMENT_RESTARTS_ENVELOPES) || wakes) && !beside_key_off) {
    ch.envelope_restart = ENVELOPE_RESTART_NOW;
  }
}

// The tick of the entry's note delay (EDx with x above 0), or 0. Reads the entry's bytes itself:
// the track reader is busy with the same entry.
uint8_t row_note_delay(const uint8_t* entry, uint8_t module_flags) {
  const uint8_t* end = entry + (*entry & ROW_LENGTH_MASK);
  for (const uint8_t* p = entry + 1; p < end;) {
    const uint8_t opcode = *p++;
    if (opcode == effect_opcode(EFFECT_EXTENDED) && p < end && (*p >> 4) == EXT_NOTE_DELAY) return *p & 15;
    p += opcode_arguments(opcode, module_flags);
  }
  return 0;
}

// The last row's late delayed note sounds now, unless this row brings a note of its own.
void carry_late_delay(ChannelState& ch, bool row_has_note) {
  if (ch.carried_period && !row_has_note) ch.period = ch.target_period = ch.carried_period;
  ch.carried_period = 0;
}

}  // namespace

void channel_decode_row() {
  ChannelState& ch = current_channel();
  // What waited for a row's note delay belongs to that row.
  ch.key_off_delayed = false;
  ch.row_note_period = 0;
  ch.row_has_note = false;
  ch.row_pan_command = false;
  if (ch.envelope_restart == ENVELOPE_RESTART_WITH_START) ch.envelope_restart = ENVELOPE_RESTART_NONE;
  bool note = false;
  if (!ch.row_entry) {
    carry_late_delay(ch, note);
    return;
  }
  row_open(ch.row_entry);
  const Module& m = *player_song().player_module;
  bool key_off = false;
  bool has_note = false;
  for (uint8_t opcode = row_read_byte(); opcode != 0; opcode = row_read_byte()) {
    switch (opcode) {
      case OPCODE_NOTE: {
        const uint8_t value = row_read_byte();
        key_off = value == KEY_OFF;
        note = true;
        has_note = !key_off;
        ch.row_has_note = has_note;
        if (key_off && (m.tracker_flags & TRACKER_DELAYED_KEY_OFF) && row_note_delay(ch.row_entry, m.module_flags)) {
          ch.key_off_delayed = true;
        } else {
          decode_note(ch, value);
        }
        break;
      }
      case OPCODE_INSTRUMENT: decode_instrument(ch, row_read_byte(), has_note, key_off); break;
      default: row_skip_args(opcode); break;
    }
  }
  carry_late_delay(ch, note);
}
