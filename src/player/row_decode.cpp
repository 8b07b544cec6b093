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

void decode_note(ChannelState& ch, uint8_t n) {
  if (n == KEY_OFF) {
    voices_key_off(ch);
    return;
  }
  ch.note = n;
  ch.period_before_note = ch.period;
  ch.period = ch.target_period = note_period(static_cast<uint8_t>(ch.note + ch.transpose), ch.base_rate);
  ch.kick = 1;
  const Module* m = player_song().player_module;
  ch.start_position = (m->module_flags & MODULE_PROTRACKER_OFFSETS) ? ch.protracker_start : 0;
  if (!(ch.wave_control & WAVE_KEEP_TREMOLO_PHASE)) ch.tremolo_position = 0;
  if (!(ch.wave_control & WAVE_KEEP_VIBRATO_PHASE)) ch.vibrato_position = 0;
}

void decode_instrument(ChannelState& ch, uint8_t i) {
  const Module* m = player_song().player_module;
  if (i >= m->instrument_count) return;
  const Instrument& instrument = m->instruments[i];
  const Sample* sample = mapped_sample(instrument, ch.note);
  if (!sample) return;  // an instrument without samples is ignored like a missing one
  ch.instrument = &instrument;
  ch.sample = sample;
  ch.protracker_start = 0;
  if (m->module_flags & MODULE_PROTRACKER_OFFSETS) ch.start_position = 0;  // the note beside it too
  ch.panning = (sample->flags & SAMPLE_OWN_PANNING) ? sample->panning : m->channel_pan[player_song().current_channel];
  if (sample->flags & SAMPLE_OWN_PANNING) ch.surround = 0;  // a pan of its own ends surround, as any pan does
  ch.transpose = sample->transpose;
  ch.handle = static_cast<uint16_t>(sample->handle);
  ch.volume = static_cast<int8_t>(sample->volume);
  ch.base_rate = sample->base_rate;
  ch.retrigger_count = 0;
  ch.tremor_count = 0;
  ch.period = ch.target_period = note_period(static_cast<uint8_t>(ch.note + ch.transpose), ch.base_rate);
}

// The last row's late delayed note sounds now, unless this row brings a note of its own.
void carry_late_delay(ChannelState& ch, bool row_has_note) {
  if (ch.carried_period && !row_has_note) ch.period = ch.target_period = ch.carried_period;
  ch.carried_period = 0;
}

}  // namespace

void channel_decode_row() {
  ChannelState& ch = current_channel();
  bool note = false;
  if (!ch.row_entry) {
    carry_late_delay(ch, note);
    return;
  }
  row_open(ch.row_entry);
  for (uint8_t opcode = row_read_byte(); opcode != 0; opcode = row_read_byte()) {
    switch (opcode) {
      case OPCODE_NOTE:
        decode_note(ch, row_read_byte());
        note = true;
        break;
      case OPCODE_INSTRUMENT: decode_instrument(ch, row_read_byte()); break;
      default: row_skip_args(opcode); break;
    }
  }
  carry_late_delay(ch, note);
}
