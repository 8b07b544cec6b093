/*
 * Prepares a channel for a new note: one step rewinds its three envelopes or lets them run on, the
 * other sets the panning offset and varies the volume; both need ch.instrument set beforehand.
 */
#include "player/note_start.h"

#include "player/envelope.h"

namespace {

constexpr int32_t PERCENT = 100;
constexpr int VOLUME_MAX = 64;

// A value in -range..range.
int32_t random_within(int32_t range) { return player_next_random() % (2 * range + 1) - range; }

void start_or_carry(EnvelopeState& state, const Envelope& envelope, bool carry) {
  // A carried envelope keeps its position only if the walker is already on these same points;
  // otherwise it starts from 0.
  if (!carry || state.points != envelope.points) envelope_start(&state, &envelope);
}

}  // namespace

void note_start_envelopes(ChannelState& ch, const Instrument* previous, bool previous_sounds) {
  const Instrument& ins = *ch.instrument;
  const bool carries = previous == ch.instrument && previous_sounds;
  const uint8_t carry = carries ? ins.envelope_carry : 0;
  start_or_carry(ch.volume_envelope, ins.volume_env, carry & CARRY_VOLUME);
  start_or_carry(ch.panning_envelope, ins.panning_env, carry & CARRY_PANNING);
  start_or_carry(ch.pitch_envelope, ins.pitch_env, carry & CARRY_PITCH);
}

void note_start_variation(ChannelState& ch) {
  const Instrument& ins = *ch.instrument;
  // A pan command beside the note overrides the separation, as it does later in the note.
  const int16_t separation = ch.row_pan_command ? 0 : ins.pitch_pan_separation;
  const Module* m = player_song().player_module;
  const int note = m && (m->tracker_flags & TRACKER_PATTERN_NOTE_PANS) ? ch.pattern_note : ch.note;
  // Multiplied before halving: 3 notes above the centre at separation 5 give 15 / 2 = 7; notes
  // below give a negative offset.
  ch.note_pan_offset = static_cast<int16_t>((note - ins.pitch_pan_centre) * separation / 2);
  if (ins.random_pan) ch.note_pan_offset = static_cast<int16_t>(ch.note_pan_offset + random_within(ins.random_pan));
  if (ins.random_volume) {
    // Volume 40 with a draw of -20 gives 40 - 8 = 32; the clamp to 0..64 comes before narrowing to
    // int8_t.
    const int32_t varied = ch.volume + ch.volume * random_within(ins.random_volume) / PERCENT;
    ch.volume = static_cast<int8_t>(varied < 0 ? 0 : (varied > VOLUME_MAX ? VOLUME_MAX : varied));
    ch.output_volume = ch.volume;
  }
}
