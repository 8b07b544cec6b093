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

// Calls visit(opcode, first argument) for each opcode of the entry. Reads the entry's bytes itself:
// the track reader may be busy with the same entry.
template <typename Visit>
void visit_opcodes(const uint8_t* entry, uint8_t module_flags, Visit visit) {
  const uint8_t* end = entry + (*entry & ROW_LENGTH_MASK);
  for (const uint8_t* p = entry + 1; p < end;) {
    const uint8_t opcode = *p++;
    if (p < end) visit(opcode, *p);
    p += opcode_arguments(opcode, module_flags);
  }
}

// Whether the entry holds a tone portamento, in either column.
bool row_has_tone_portamento(const uint8_t* entry, uint8_t module_flags) {
  bool found = false;
  visit_opcodes(entry, module_flags, [&found](uint8_t opcode, uint8_t) {
    found = found || opcode == effect_opcode(EFFECT_TONE_PORTA) || opcode == effect_opcode(EFFECT_TONE_PORTA_VOLUME_SLIDE);
  });
  return found;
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

// The sample a lone instrument number left for this note (TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE);
// a tone portamento starts no note and keeps the playing one.
void pick_next_sample(ChannelState& ch, uint8_t n) {
  if (!ch.next_sample_instrument || row_has_tone_portamento(ch.row_entry, player_song().player_module->module_flags)) {
    return;
  }
  const Sample* sample = mapped_sample(*ch.next_sample_instrument, n);
  if (!sample) return;
  ch.sample = sample;
  ch.transpose = sample->transpose;
  ch.handle = static_cast<uint16_t>(sample->handle);
  ch.base_rate = sample->base_rate;
}

void decode_note(ChannelState& ch, uint8_t n) {
  if (n == KEY_OFF) {
    voices_key_off(ch);
    return;
  }
  pick_next_sample(ch, n);
  ch.note = n;
  ch.pattern_note = n;
  ch.note_to_restart = true;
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

// The channel plays the instrument's sample for its note from now on.
void take_sample(ChannelState& ch, const Instrument& instrument, const Sample& sample) {
  ch.instrument = &instrument;
  ch.sample = &sample;
  ch.transpose = sample.transpose;
  ch.handle = static_cast<uint16_t>(sample.handle);
  ch.base_rate = sample.base_rate;
  set_note_period(ch);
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
    if (m->tracker_flags & TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE) ch.next_sample_instrument = &instrument;
    // Beside a delayed key-off FastTracker 2 plays the whole cell at the delay's tick.
    if (ch.key_off_delayed) {
      ch.recall_delayed = true;
    } else {
      recall_sample_settings(ch, *ch.sample, *m, with_panning);
    }
  } else {
    ch.next_sample_instrument = nullptr;
    recall_sample_settings(ch, *sample, *m, with_panning);
    take_sample(ch, instrument, *sample);
  }
  // The channel's ended note starts again with the new instrument, as if the row had it.
  const bool beside_porta = row_has_tone_portamento(ch.row_entry, m->module_flags);
  // Beside a tone portamento only a stopped sample starts again, not a note faded to silence.
  const bool restarts = (m->tracker_flags & TRACKER_LONE_INSTRUMENT_RESTARTS) && !has_note && !beside_key_off &&
                        ch.note_to_restart && (beside_porta ? voices_sample_stopped(ch) : voices_note_ended(ch));
  if (restarts) decode_note(ch, ch.note);
  const bool wakes = (m->tracker_flags & TRACKER_INSTRUMENT_WAKES_ENDED_NOTE) && !has_note && !restarts &&
                     voices_note_ended(ch) && !beside_porta;
  if (((m->tracker_flags & TRACKER_INSTRUMENT_RESTARTS_ENVELOPES) || wakes) && !beside_key_off) {
    ch.envelope_restart = ENVELOPE_RESTART_NOW;
  }
}

// The tick of the entry's note delay (EDx with x above 0), or 0.
uint8_t row_note_delay(const uint8_t* entry, uint8_t module_flags) {
  uint8_t delay = 0;
  visit_opcodes(entry, module_flags, [&delay](uint8_t opcode, uint8_t p) {
    if (!delay && opcode == effect_opcode(EFFECT_EXTENDED) && (p >> 4) == EXT_NOTE_DELAY) delay = p & 15;
  });
  return delay;
}

// The ticks the decoded row will last: its speed (the row's own set speed, else the song's) and
// the tick delays of all its channels; a row delay repeats these ticks, it does not add to them.
uint16_t row_ticks(const Module& m) {
  const SongState& s = player_song();
  uint16_t speed = s.speed;
  uint16_t extra = 0;
  const uint8_t channels = player_settings().player_channels;
  for (uint8_t c = 0; c < channels && c < MAX_CHANNELS; ++c) {
    const uint8_t* entry = player_state().channel_table[c].row_entry;
    if (!entry) continue;
    visit_opcodes(entry, m.module_flags, [&](uint8_t opcode, uint8_t p) {
      if (opcode == effect_opcode(EFFECT_SET_SPEED) && p) speed = p;
      if (opcode == effect_opcode(EFFECT_FINE_PATTERN_DELAY)) extra = static_cast<uint16_t>(extra + p);
    });
  }
  return static_cast<uint16_t>(speed + extra);
}

// TRACKER_LATE_DELAY_DROPS_NOTE: the entry's note delay never comes within its row.
bool row_drops_note(const uint8_t* entry, const Module& m) {
  if (!(m.tracker_flags & TRACKER_LATE_DELAY_DROPS_NOTE)) return false;
  const uint8_t delay = row_note_delay(entry, m.module_flags);
  return delay && delay >= row_ticks(m);
}

// A dropped row's instrument number comes with the next note without one: its sample, not its
// volume or panning.
void take_waiting_instrument(ChannelState& ch, const Module& m) {
  const uint8_t i = static_cast<uint8_t>(ch.waiting_instrument - 1);
  ch.waiting_instrument = 0;
  if (i >= m.instrument_count) return;
  const Sample* sample = mapped_sample(m.instruments[i], ch.note);
  if (sample) take_sample(ch, m.instruments[i], *sample);
}

// The last row's late delayed note sounds now, unless this row brings a note of its own.
void carry_late_delay(ChannelState& ch, bool row_has_note) {
  if (ch.carried_period && !row_has_note) ch.period = ch.target_period = ch.carried_period;
  ch.carried_period = 0;
}

}  // namespace

void channel_recall_delayed(ChannelState& ch) {
  ch.recall_delayed = false;
  const Module& m = *player_song().player_module;
  if (ch.sample) recall_sample_settings(ch, *ch.sample, m, !(m.tracker_flags & TRACKER_PANNING_WITH_NOTE));
}

void channel_decode_row() {
  ChannelState& ch = current_channel();
  // What waited for a row's note delay belongs to that row.
  ch.key_off_delayed = false;
  ch.recall_delayed = false;
  ch.row_note_period = 0;
  ch.row_has_note = false;
  ch.row_pan_command = false;
  ch.row_dropped = false;
  if (ch.envelope_restart == ENVELOPE_RESTART_WITH_START) ch.envelope_restart = ENVELOPE_RESTART_NONE;
  bool note = false;
  if (!ch.row_entry) {
    carry_late_delay(ch, note);
    return;
  }
  const Module& m = *player_song().player_module;
  ch.row_dropped = row_drops_note(ch.row_entry, m);
  row_open(ch.row_entry);
  bool key_off = false;
  bool has_note = false;
  bool has_instrument = false;
  for (uint8_t opcode = row_read_byte(); opcode != 0; opcode = row_read_byte()) {
    if (ch.row_dropped && (opcode == OPCODE_NOTE || opcode == OPCODE_INSTRUMENT)) {
      const uint8_t value = row_read_byte();
      if (opcode == OPCODE_INSTRUMENT) ch.waiting_instrument = static_cast<uint8_t>(value + 1);
      continue;
    }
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
      case OPCODE_INSTRUMENT:
        has_instrument = true;
        ch.waiting_instrument = 0;
        decode_instrument(ch, row_read_byte(), has_note, key_off);
        break;
      case effect_opcode(EFFECT_KEYBOARD_SHIFT):
        if (!(m.module_flags & MODULE_WIDE_EFFECTS)) {
          row_skip_args(opcode);
        } else if (const uint8_t shift = row_read_byte(); has_note) {
          ch.pattern_note = static_cast<int16_t>(ch.note + shift - KEYBOARD_SHIFT_NONE);
        }
        break;
      default: row_skip_args(opcode); break;
    }
  }
  if (has_note && !has_instrument && ch.waiting_instrument) take_waiting_instrument(ch, m);
  carry_late_delay(ch, note);
}
