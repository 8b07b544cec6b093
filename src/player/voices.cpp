#include "player/voices.h"

#include "driver/driver.h"
#include "loader/track.h"
#include "player/envelope.h"
#include "player/player.h"

namespace {

constexpr uint8_t NO_VOICE = PLAYER_NO_VOICE;
// A tick lasts 2.5 / tempo seconds: a voice at f Hz plays f x 640 / tempo 256ths of a sample.
constexpr uint64_t SUBSAMPLES_PER_TICK_AT_TEMPO_1 = 640;
constexpr uint32_t SUBSAMPLE = 256;

bool selective_fade() {
  const Module* m = player_song().player_module;
  return m && (m->tracker_flags & TRACKER_SELECTIVE_FADE);
}

// More channels than voices: a channel holds a voice only while its note sounds.
bool voices_shared() { return player_settings().player_channels > player_settings().player_voices; }

uint8_t driven_voices() {
  const uint8_t voices = player_settings().player_voices;
  return voices < MAX_VOICES ? voices : MAX_VOICES;
}

// The channel each voice sounds for in the foreground, NO_VOICE where none does.
void foreground_holders(uint8_t holder[MAX_VOICES]) {
  for (uint8_t v = 0; v < MAX_VOICES; ++v) holder[v] = NO_VOICE;
  const uint8_t channels = player_settings().player_channels;
  for (uint8_t c = 0; c < channels && c < MAX_CHANNELS; ++c) {
    const uint8_t v = player_state().channel_table[c].voice;
    if (v < MAX_VOICES) holder[v] = c;
  }
}

// A voice no channel sounds on and no background note holds.
uint8_t free_voice() {
  const PlayerState& p = player_state();
  uint8_t holder[MAX_VOICES];
  foreground_holders(holder);
  for (uint8_t v = 0; v < driven_voices(); ++v) {
    if (holder[v] == NO_VOICE && !p.background[v].active) return v;
  }
  return NO_VOICE;
}

// Heard less: the lower voice volume, then the further faded.
bool quieter(const ChannelState& n, const ChannelState& than) {
  return n.sounding.level < than.sounding.level ||
         (n.sounding.level == than.sounding.level && n.fade_volume < than.fade_volume);
}

// The background note heard least (on a level, the lowest voice). Losing it is the smallest
// change to what sounds.
uint8_t quietest_background() {
  const PlayerState& p = player_state();
  uint8_t best = NO_VOICE;
  for (uint8_t v = 0; v < MAX_VOICES; ++v) {
    if (!p.background[v].active) continue;
    if (best == NO_VOICE || quieter(p.background[v].note, p.background[best].note)) best = v;
  }
  return best;
}

// With the voices shared, the note heard least of all those sounding on another channel's voice
// or in the background; on a level a background note goes first (its channel has moved on), then
// the lower voice.
uint8_t quietest_voice(uint8_t channel) {
  PlayerState& p = player_state();
  uint8_t holder[MAX_VOICES];
  foreground_holders(holder);
  uint8_t best = NO_VOICE;
  const ChannelState* best_note = nullptr;
  for (uint8_t pass = 0; pass < 2; ++pass) {
    for (uint8_t v = 0; v < driven_voices(); ++v) {
      const bool background = p.background[v].active;
      if (background != (pass == 0)) continue;
      if (!background && (holder[v] == NO_VOICE || holder[v] == channel)) continue;
      const ChannelState& n = background ? p.background[v].note : p.channel_table[holder[v]];
      if (!best_note || quieter(n, *best_note)) {
        best = v;
        best_note = &n;
      }
    }
  }
  return best;
}

// Frees the voice for a new note: the background note or the channel's note on it stops there.
void claim_voice(uint8_t voice) {
  PlayerState& p = player_state();
  p.background[voice].active = false;
  uint8_t holder[MAX_VOICES];
  foreground_holders(holder);
  if (holder[voice] == NO_VOICE) return;
  ChannelState& loser = p.channel_table[holder[voice]];
  loser.voice = NO_VOICE;
  loser.sounding = Sounding{};
}

void end_background(BackgroundVoice& b) {
  b.active = false;
  voice_set_volume(b.note.voice, 0);
}

bool is_duplicate(const Sounding& kept, const ChannelState& ch, uint8_t check) {
  if (kept.instrument != ch.instrument) return false;
  const Module* m = player_song().player_module;
  const bool by_pattern_note = m && (m->tracker_flags & TRACKER_PATTERN_NOTE_PANS);
  switch (check) {
    case DUPLICATE_CHECK_NOTE: return by_pattern_note ? kept.pattern_note == ch.pattern_note : kept.note == ch.note;
    case DUPLICATE_CHECK_SAMPLE: return kept.sample == ch.sample;
    case DUPLICATE_CHECK_INSTRUMENT: return true;
    default: return false;
  }
}

// The duplicate action as the new-note action it amounts to.
uint8_t duplicate_as_note_action(uint8_t action) {
  switch (action) {
    case DUPLICATE_ACTION_OFF: return NOTE_ACTION_OFF;
    case DUPLICATE_ACTION_FADE: return NOTE_ACTION_FADE;
    default: return NOTE_ACTION_CUT;
  }
}

void apply_note_action(ChannelState& note, uint8_t action) {
  if (action == NOTE_ACTION_OFF) voices_key_off(note);
  if (action == NOTE_ACTION_FADE) note.fading = 1;
}

// The channel's kept notes that the new note duplicates take the duplicate action; the one it
// still sounds gets the action back as its new-note action.
uint8_t check_duplicates(uint8_t channel, const ChannelState& ch, uint8_t action) {
  const Instrument* ins = ch.instrument;
  if (!ins || ins->duplicate_check == DUPLICATE_CHECK_NONE) return action;
  const uint8_t duplicate_action = duplicate_as_note_action(ins->duplicate_action);
  for (BackgroundVoice& b : player_state().background) {
    if (!b.active || b.channel != channel || !is_duplicate(b.note.sounding, ch, ins->duplicate_check)) continue;
    if (duplicate_action == NOTE_ACTION_CUT) {
      end_background(b);
    } else {
      apply_note_action(b.note, duplicate_action);
    }
  }
  return is_duplicate(ch.sounding, ch, ins->duplicate_check) ? duplicate_action : action;
}

// The note's volume envelope has sounded its last point (IT ends a note a tick after it comes
// there), not held there by a sustain.
bool volume_envelope_ended(const ChannelState& ch) {
  const EnvelopeState& e = ch.volume_envelope;
  if (!(e.flags & ENV_ON) || (e.flags & ENV_LOOP) || !e.points || e.point_count == 0) return false;
  const uint16_t last = static_cast<uint16_t>(e.point_count - 1);
  if (e.current_point != last || e.next_point != last || !e.end_sounded) return false;
  return !((e.flags & ENV_SUSTAIN) && ch.key_on && e.sustain_point == last);
}

}  // namespace

void voices_hand_over(uint8_t channel, ChannelState& ch) {
  PlayerState& p = player_state();
  const Sounding old = ch.sounding;
  const bool shared = voices_shared();
  const bool spare_voices = shared || player_settings().player_voices > player_settings().player_channels;
  uint8_t action = old.action;
  if (spare_voices) action = check_duplicates(channel, ch, action);
  // A note at volume 0 or stopped (cut, or never heard) would only hold a voice.
  const bool audible = ch.voice != NO_VOICE && old.sample && !ch.voice_stopped && old.volume > 0 && ch.fade_volume > 0;
  if (spare_voices && audible && action != NOTE_ACTION_CUT) {
    uint8_t to = free_voice();
    if (to == NO_VOICE) to = shared ? quietest_voice(channel) : quietest_background();
    if (to != NO_VOICE) {
      claim_voice(to);
      BackgroundVoice& b = p.background[ch.voice];
      b.active = true;
      b.channel = channel;
      b.note = ch;
      ChannelState& n = b.note;
      n.instrument = old.instrument;
      n.sample = old.sample;
      n.note = old.note;
      n.output_volume = old.volume;
      n.period = n.output_period = old.period;
      n.panning = old.panning;
      n.row_entry = nullptr;
      n.kick = 0;
      n.envelope_jump = 0;
      n.panning_offset = 0;
      apply_note_action(n, action);
      ch.voice = to;
    }
  }
  if (ch.voice == NO_VOICE) {
    uint8_t to = free_voice();
    if (to == NO_VOICE) to = quietest_voice(channel);
    if (to != NO_VOICE) {
      claim_voice(to);
      ch.voice = to;
    }
  }
  ch.sounding = Sounding{ch.instrument, ch.sample, ch.note, 0, 0, 0, 0, NOTE_ACTION_CUT, uint64_t{ch.start_position} * SUBSAMPLE,
                         ch.pattern_note};
}

void voices_sample_restarted(ChannelState& ch) {
  ch.sounding.instrument = ch.instrument;
  ch.sounding.sample = ch.sample;
  ch.sounding.played_256ths = uint64_t{ch.start_position} * SUBSAMPLE;
}

bool voices_sample_stopped(const ChannelState& ch) {
  const Sample* sample = ch.sounding.sample;
  if (!sample || ch.voice_stopped) return true;
  const bool loops = (sample->flags & SAMPLE_LOOP) || (ch.key_on && sample_sustains(*sample));
  return !loops && ch.sounding.played_256ths >= uint64_t{sample->length} * SUBSAMPLE;
}

bool voices_note_ended(const ChannelState& ch) {
  return voices_sample_stopped(ch) || (ch.instrument && ch.fade_volume <= 0);
}

void voices_release_ended(ChannelState& ch) {
  if (!voices_shared() || ch.voice == NO_VOICE) return;
  const Sample* sample = ch.sounding.sample;
  const bool played_through = sample && !(sample->flags & SAMPLE_LOOP) &&
                              ch.sounding.played_256ths >= uint64_t{sample->length} * SUBSAMPLE;
  const bool faded_out = ch.instrument && ch.fade_volume <= 0;
  if (!sample || played_through || faded_out) {
    voice_set_volume(ch.voice, 0);
    ch.voice = NO_VOICE;
    ch.sounding = Sounding{};
  }
}

void voices_note_command(uint8_t channel, ChannelState& ch, uint8_t command) {
  if (ch.kick) {
    ch.pending_note_command = static_cast<uint8_t>(command + 1);
    return;
  }
  if (command <= NOTE_COMMAND_FADE_KEPT) {
    for (BackgroundVoice& b : player_state().background) {
      if (!b.active || b.channel != channel) continue;
      if (command == NOTE_COMMAND_CUT_KEPT) end_background(b);
      if (command == NOTE_COMMAND_RELEASE_KEPT) voices_key_off(b.note);
      if (command == NOTE_COMMAND_FADE_KEPT) b.note.fading = 1;
    }
    return;
  }
  if (command <= NOTE_COMMAND_ACTION_FADE) {
    ch.sounding.action = static_cast<uint8_t>(command - NOTE_COMMAND_ACTION_CUT);
    return;
  }
  const uint8_t which = static_cast<uint8_t>(command - NOTE_COMMAND_VOLUME_ENVELOPE_OFF);
  EnvelopeState* envelopes[] = {&ch.volume_envelope, &ch.panning_envelope, &ch.pitch_envelope};
  EnvelopeState& e = *envelopes[which / 2 < 3 ? which / 2 : 2];
  if (which % 2 == 0) {
    e.flags = static_cast<uint8_t>(e.flags & ~ENV_ON);
  } else if (e.points && e.point_count) {
    e.flags |= ENV_ON;
  }
}

void voices_note_started(uint8_t channel, ChannelState& ch) {
  ch.sounding.action = ch.instrument ? ch.instrument->new_note_action : NOTE_ACTION_CUT;
  if (!ch.pending_note_command) return;
  const uint8_t command = static_cast<uint8_t>(ch.pending_note_command - 1);
  ch.pending_note_command = 0;
  voices_note_command(channel, ch, command);
}

void voices_remember(ChannelState& ch, uint16_t period, uint8_t level) {
  Sounding& s = ch.sounding;
  s.volume = ch.output_volume;
  s.period = period;
  s.panning = ch.panning;
  s.level = level;
  const uint16_t tempo = player_settings().tempo ? player_settings().tempo : PLAYER_DEFAULT_TEMPO;
  s.played_256ths += uint64_t{ch.voice < MAX_VOICES ? driver_state().voices[ch.voice].frequency : 0} * SUBSAMPLES_PER_TICK_AT_TEMPO_1 / tempo;
}

bool voices_background_continues(BackgroundVoice& b) {
  ChannelState& n = b.note;
  const Sample* sample = n.sounding.sample;
  const bool loops = (sample && (sample->flags & SAMPLE_LOOP)) || (sample && n.key_on && sample_sustains(*sample));
  const bool played_through = sample && !loops &&
                              n.sounding.played_256ths >= uint64_t{sample->length} * SUBSAMPLE;
  if (n.fade_volume <= 0 || played_through) {
    end_background(b);
    return false;
  }
  n.output_period = n.period;
  return true;
}

void voices_key_off(ChannelState& ch) {
  // The sample's sustain loop is let go with the key: the voice plays on into its loop.
  const Sample* sample = ch.sounding.sample;
  if (ch.key_on && sample && sample_sustains(*sample)) {
    voice_set_loop(ch.voice, sample->loop_start, sample->loop_end, sample->flags);
  }
  ch.key_on = 0;
  if (!selective_fade()) {
    // Without a volume envelope (or without any instrument) nothing would ever fade the note.
    if (!ch.instrument || !(ch.instrument->volume_env.flags & ENV_ON)) ch.volume = 0;
    return;
  }
  const uint8_t envelope = ch.volume_envelope.flags;
  if (ch.instrument && (!(envelope & ENV_ON) || (envelope & ENV_LOOP))) ch.fading = 1;
}

bool voices_fades(ChannelState& ch) {
  if (ch.fading) return true;
  if (!selective_fade()) return !ch.key_on;
  // A volume envelope that ends at nothing ends the note; one that ends above it starts the fade.
  if (!volume_envelope_ended(ch)) return false;
  const EnvelopeState& e = ch.volume_envelope;
  ch.fading = 1;
  if (e.points[e.point_count - 1 < ENVELOPE_POINTS ? e.point_count - 1 : ENVELOPE_POINTS - 1].value == 0) ch.fade_volume = 0;
  return true;
}

uint8_t player_voice_channel(uint8_t voice) {
  if (voice >= MAX_VOICES) return PLAYER_NO_CHANNEL;
  const PlayerState& p = player_state();
  if (p.background[voice].active) return p.background[voice].channel;
  uint8_t holder[MAX_VOICES];
  foreground_holders(holder);
  return holder[voice] == NO_VOICE ? PLAYER_NO_CHANNEL : holder[voice];
}
