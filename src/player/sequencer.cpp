#include <array>

#include "driver/driver.h"
#include "loader/track.h"
#include "player/effects.h"
#include "player/envelope.h"
#include "player/pitch.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/note_start.h"
#include "player/voices.h"

namespace {

constexpr int16_t FADE_FULL = 32767;
constexpr int32_t MASTER_VOLUME_SCALE = 100;
constexpr int32_t PANNING_MAX = 255;
constexpr int32_t PANNING_CENTRE = 128;
constexpr int AUTO_VIBRATO_SHIFT = 14;  // wave 64 x amplitude depth x 256: depth period units
constexpr uint8_t AUTO_VIBRATO_SQUARE = 1;
constexpr uint8_t AUTO_VIBRATO_RAMP_UP = 2;
constexpr uint8_t AUTO_VIBRATO_RAMP_DOWN = 3;

uint8_t active_channels() {
  const uint8_t channels = player_settings().player_channels;
  return channels < MAX_CHANNELS ? channels : MAX_CHANNELS;
}

// Orders the song plays; the order list has 256 entries whatever the count says.
int32_t playable_orders(const Module& m) { return m.order_count < MAX_ORDERS ? m.order_count : MAX_ORDERS; }

// What a row boundary leads to: a new row, a repeated one (pattern delay), or the end of the song.
enum class Boundary { Decode, Repeat, Ended };

Boundary row_boundary(SongState& s, const Module& m) {
  s.row = static_cast<uint16_t>(s.row + 1);
  s.row_tick = 0;
  s.row_extra_ticks = 0;
  if (s.pattern_delay_request) {
    s.pattern_delay = s.pattern_delay_request;
    s.pattern_delay_request = 0;
  }
  if (s.pattern_delay) {
    --s.pattern_delay;
    if (s.pattern_delay) {
      s.row = static_cast<uint16_t>(s.row - 1);
      // The row plays again; where the song says so, a jump or break beside it waits.
      if (m.module_flags & MODULE_DELAY_HOLDS_MOVES) return Boundary::Repeat;
    }
  }
  // The pattern ends at its row count; a row already beyond it (a break or loop into a shorter
  // pattern) ends it at this boundary instead of counting on to 65535. A pending move stands.
  if (s.position_step == POSITION_NONE &&
      (s.row == s.row_count || static_cast<int16_t>(s.row) > static_cast<int32_t>(s.row_count))) {
    s.position_step = POSITION_FORWARD;
  }
  if (s.position_step != POSITION_NONE) {
    s.row = s.break_row;
    s.song_position = static_cast<int16_t>(s.song_position + s.position_step - POSITION_SAME);
    s.position_step = POSITION_NONE;
    s.break_row = 0;
    if (s.song_position >= playable_orders(m)) {
      if (!player_settings().loop_song) return Boundary::Ended;
      s.song_position = 0;
    }
    if (s.song_position < 0) s.song_position = static_cast<int16_t>(playable_orders(m) - 1);
    if (s.song_position < 0) return Boundary::Ended;  // an empty order list
  }
  return s.pattern_delay ? Boundary::Repeat : Boundary::Decode;
}

void decode_rows(PlayerState& p, SongState& s, const Module& m, uint8_t channels) {
  const uint8_t pattern = m.order_list[s.song_position];
  const bool known = pattern < m.pattern_count && m.pattern_rows && m.pattern_tracks;
  s.row_count = known ? m.pattern_rows[pattern] : DEFAULT_PATTERN_ROWS;
  s.decoded_row = s.row;
  s.decoded_position = s.song_position;
  // Every channel's entry first: a channel's row may depend on the others' (its length).
  for (uint8_t c = 0; c < channels; ++c) {
    ChannelState& ch = p.channel_table[c];
    ch.row_entry = nullptr;
    if (known && c < m.channel_count) {
      const uint16_t t = m.pattern_tracks[pattern * m.channel_count + c];
      if (t < m.track_count && m.tracks) ch.row_entry = track_find_row(m.tracks[t], s.row);
    }
  }
  for (uint8_t c = 0; c < channels; ++c) {
    s.current_channel = c;
    s.channel = &p.channel_table[c];
    channel_decode_row();
  }
}

// FastTracker 2's instrument vibrato at a note's start: from nothing over the sweep, or at once.
void auto_vibrato_start(ChannelState& ch, const AutoVibrato& v) {
  ch.auto_vibrato_position = 0;
  if (v.sweep) {
    ch.auto_vibrato_amplitude = 0;
    ch.auto_vibrato_sweep_step = static_cast<uint16_t>((v.depth << 8) / v.sweep);
  } else {
    ch.auto_vibrato_amplitude = static_cast<uint16_t>(v.depth << 8);
    ch.auto_vibrato_sweep_step = 0;
  }
}

// This tick's period offset of the instrument vibrato; the sweep grows only while the key is down.
int16_t auto_vibrato_step(ChannelState& ch, const AutoVibrato& v, bool key_down) {
  if (ch.auto_vibrato_sweep_step && key_down) {
    const uint32_t grown = ch.auto_vibrato_amplitude + ch.auto_vibrato_sweep_step;
    if ((grown >> 8) >= v.depth) {
      ch.auto_vibrato_amplitude = static_cast<uint16_t>(v.depth << 8);
      ch.auto_vibrato_sweep_step = 0;
    } else {
      ch.auto_vibrato_amplitude = static_cast<uint16_t>(grown);
    }
  }
  ch.auto_vibrato_position = static_cast<uint8_t>(ch.auto_vibrato_position + v.rate);
  const uint8_t pos = ch.auto_vibrato_position;
  int32_t wave = 0;
  switch (v.type) {
    case AUTO_VIBRATO_SQUARE: wave = pos > 127 ? 64 : -64; break;
    case AUTO_VIBRATO_RAMP_UP: wave = (((pos >> 1) + 64) & 127) - 64; break;
    case AUTO_VIBRATO_RAMP_DOWN: wave = ((64 - (pos >> 1)) & 127) - 64; break;
    default: wave = -SINE_256[pos]; break;  // FT2's sine starts downwards in period: upwards in pitch
  }
  return static_cast<int16_t>((wave * ch.auto_vibrato_amplitude) >> AUTO_VIBRATO_SHIFT);
}

// Where in the data kept a start at position (samples of the song's own sample) lies. Data cut
// at its loop's end carries a start past it into the loop, as the card does with the whole data.
uint32_t data_start(const Sample& s, uint32_t position) {
  const uint32_t start = position >> s.rate_shift;
  if (!s.uncut_length || start < s.length || position >= s.uncut_length || s.loop_end <= s.loop_start) return start;
  return s.loop_start + (start - s.loop_end) % (s.loop_end - s.loop_start);
}

// The note's key goes down again: the envelopes from their starts, the fade-out from full.
void restart_envelopes(ChannelState& ch) {
  ch.envelope_restart = ENVELOPE_RESTART_NONE;
  ch.key_on = 1;
  ch.fading = 0;
  ch.fade_volume = FADE_FULL;
  note_start_envelopes(ch, nullptr, false);
}

// Starts the channel's sample on its voice from the channel's start position; key_down: in its
// sustain loop, where it has one.
void play_sample(ChannelState& ch, const Sample& sample, bool stops_past_end, bool key_down) {
  ch.voice_stopped = stops_past_end && ch.start_position >= sample.length;
  if (key_down && sample_sustains(sample)) {
    // The key goes down with the note: the sustain loop plays until the key is let go.
    const uint16_t flags = (sample.flags & ~SAMPLE_PINGPONG) | SAMPLE_LOOP | sample.sustain_flags;
    voice_play(ch.voice, ch.handle, data_start(sample, ch.start_position), sample.length, sample.sustain_start,
               sample.sustain_end, static_cast<uint16_t>(flags));
  } else {
    voice_play(ch.voice, ch.handle, data_start(sample, ch.start_position), sample.length, sample.loop_start,
               sample.loop_end, sample.flags);
  }
}

void output_channel(uint8_t c, ChannelState& ch, const Module& m, uint8_t global_volume, uint8_t master_volume) {
  const bool wide = m.module_flags & MODULE_WIDE_EFFECTS;
  const bool stops_past_end = m.tracker_flags & TRACKER_OFFSET_PAST_END_STOPS;
  const bool restarts_by_instrument = m.tracker_flags & TRACKER_INSTRUMENT_RESTARTS_ENVELOPES;
  const uint16_t period = ch.output_period;
  const AutoVibrato* auto_vibrato =
      wide && ch.instrument && ch.instrument->auto_vibrato.depth ? &ch.instrument->auto_vibrato : nullptr;
  const bool starts = ch.kick && ch.sample;
  if (auto_vibrato && starts) auto_vibrato_start(ch, *auto_vibrato);
  if (auto_vibrato) {
    // A note starting now has its key down, though the start below sets it.
    ch.output_period = static_cast<uint16_t>(ch.output_period + auto_vibrato_step(ch, *auto_vibrato, starts || ch.key_on));
  }
  // FastTracker 2's linear periods sound down to period 1, far above the model's floor; a channel
  // without a note (period 0) keeps the floor.
  const bool ft2_linear =
      (m.tracker_flags & TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1) && (m.module_flags & MODULE_LINEAR_PERIODS);
  const uint16_t lowest_output = ft2_linear && ch.output_period ? FT2_LOWEST_PERIOD : OUTPUT_PERIOD_MIN;
  if (ch.output_period < lowest_output) ch.output_period = lowest_output;
  if (ch.output_period > OUTPUT_PERIOD_MAX) ch.output_period = OUTPUT_PERIOD_MAX;

  const Sample* sample = ch.sample;
  const bool sample_only = ch.kick_sample_only && ch.voice != PLAYER_NO_VOICE;
  ch.kick_sample_only = false;
  if (ch.kick && sample && sample_only) {
    // The sample alone starts: on the same voice, the note's envelopes and key as they are.
    ch.kick = 0;
    play_sample(ch, *sample, stops_past_end, ch.key_on);
    // In instrument mode another instrument's sample brought in under a portamento puts the key
    // down again once it has started with the key as it was.
    if ((m.tracker_flags & TRACKER_PORTA_INSTRUMENT_KEY_DOWN) && ch.instrument != ch.sounding.instrument) {
      ch.key_on = 1;
      ch.fading = 0;
      ch.fade_volume = FADE_FULL;
    }
    voices_sample_restarted(ch);
  }
  if (ch.kick) {
    ch.kick = 0;
    // A channel that never received an instrument has nothing to start.
    if (sample) {
      const Instrument* previous = ch.sounding.instrument;
      const bool previous_sounds = ch.sounding.volume > 0 && ch.fade_volume > 0;
      voices_hand_over(c, ch);
      play_sample(ch, *sample, stops_past_end, true);
      if (!restarts_by_instrument || ch.envelope_restart == ENVELOPE_RESTART_WITH_START) {
        ch.envelope_restart = ENVELOPE_RESTART_NONE;
        ch.key_on = 1;
        ch.fading = 0;
        ch.fade_volume = FADE_FULL;
        note_start_envelopes(ch, previous, previous_sounds);
      }
      if (wide) note_start_variation(ch);
      voices_note_started(c, ch);
    }
  }
  ch.pending_note_command = 0;  // a row whose note did not start after all
  if (ch.envelope_restart == ENVELOPE_RESTART_NOW && ch.instrument) restart_envelopes(ch);
  if (ch.envelope_jump) {
    envelope_set_position(&ch.volume_envelope, static_cast<uint16_t>(ch.envelope_jump - 1));
    // FastTracker 2 moves the panning envelope too, but only when the volume envelope sustains.
    if (ch.volume_envelope.flags & ENV_SUSTAIN) {
      envelope_set_position(&ch.panning_envelope, static_cast<uint16_t>(ch.envelope_jump - 1));
    }
    ch.envelope_jump = 0;
  }

  const int16_t e_vol = envelope_step(&ch.volume_envelope, ENVELOPE_VOLUME_OFF, ch.key_on);
  const int16_t e_pan = envelope_step(&ch.panning_envelope, ENVELOPE_PANNING_OFF, ch.key_on);
  const int16_t e_pitch = envelope_step(&ch.pitch_envelope, ENVELOPE_PITCH_OFF, ch.key_on);

  int32_t volume = 0;
  if (sample && !ch.voice_stopped) {
    volume = volume_product(ch.fade_volume, e_vol, ch.output_volume);
    // Both scales at full (always, without the wide effects) leave the product as it is.
    if (global_volume != GLOBAL_VOLUME_FULL || ch.channel_volume != CHANNEL_VOLUME_FULL) {
      volume = volume_product(ch.fade_volume, e_vol,
                              static_cast<int16_t>(ch.output_volume * global_volume * ch.channel_volume /
                                                   (GLOBAL_VOLUME_FULL * CHANNEL_VOLUME_FULL)));
    }
    volume = volume * master_volume / MASTER_VOLUME_SCALE;
  }
  voice_set_volume(ch.voice, static_cast<uint8_t>(volume));

  const bool own_panning = sample && (sample->flags & SAMPLE_OWN_PANNING);
  // The card has no surround: a surround channel sounds from the middle, as a listener
  // without a decoder hears a surround channel played elsewhere.
  int32_t panning = ch.surround ? PANNING_CENTRE : ch.panning + ch.panning_offset + ch.note_pan_offset;
  panning = panning < 0 ? 0 : (panning > PANNING_MAX ? PANNING_MAX : panning);
  voice_set_panning(ch.voice, static_cast<uint8_t>(own_panning ? panning_mix(e_pan, static_cast<int16_t>(panning)) : panning));
  // Data kept at a lower rate plays at a lower rate: the same pitch.
  const uint8_t rate_shift = sample ? sample->rate_shift : 0;
  const uint32_t frequency = envelope_pitch_frequency(period_to_frequency(ch.output_period), e_pitch);
  voice_set_frequency(ch.voice, rate_shift ? (frequency + (1u << (rate_shift - 1))) >> rate_shift : frequency);

  const bool fades = ch.instrument && voices_fades(ch) &&
                     (!(m.tracker_flags & TRACKER_FADE_NEEDS_VOLUME_ENVELOPE) || (ch.instrument->volume_env.flags & ENV_ON));
  if (fades) {
    const int32_t faded = ch.fade_volume - static_cast<int32_t>(ch.instrument->fadeout);
    ch.fade_volume = static_cast<int16_t>(faded < 0 ? 0 : faded);
  }
  voices_remember(ch, period, static_cast<uint8_t>(volume));
}

}  // namespace

uint16_t player_at_end() {
  const SongState& s = player_song();
  if (!s.player_module) return 1;
  return s.song_position >= playable_orders(*s.player_module) ? 1 : 0;
}

void player_tick() {
  PlayerState& p = player_state();
  SongState& s = p.song;
  if (s.startup_delay) {
    --s.startup_delay;
    return;
  }
  if (player_at_end()) return;
  const Module& m = *s.player_module;
  const uint8_t channels = active_channels();

  s.row_tick = static_cast<uint16_t>(s.row_tick + 1);
  bool decoded = false;
  if (s.row_tick >= s.speed + s.row_extra_ticks) {
    const Boundary b = row_boundary(s, m);
    if (b == Boundary::Ended) return;
    decoded = b == Boundary::Decode;
    if (decoded) decode_rows(p, s, m, channels);
  }

  // TRACKER_GLOBAL_VOLUME_BY_CHANNEL: on a row's first tick each channel hears the global volume
  // as the channels left of it left it.
  const bool by_channel = decoded && (m.tracker_flags & TRACKER_GLOBAL_VOLUME_BY_CHANNEL);
  std::array<uint8_t, MAX_CHANNELS> heard_global{};
  for (uint8_t c = 0; c < channels; ++c) {
    s.current_channel = c;
    s.channel = &p.channel_table[c];
    heard_global[c] = s.global_volume;
    channel_run_effects();
  }
  const uint8_t master_volume = player_settings().master_volume;
  for (uint8_t c = 0; c < channels; ++c) {
    output_channel(c, p.channel_table[c], m, by_channel ? heard_global[c] : s.global_volume, master_volume);
    voices_release_ended(p.channel_table[c]);
  }
  for (BackgroundVoice& b : p.background) {
    if (b.active && voices_background_continues(b)) output_channel(b.channel, b.note, m, s.global_volume, master_volume);
  }
}

void player_next_position() {
  SongState& s = player_song();
  s.position_step = POSITION_FORWARD;
  s.break_row = 0;
  s.row_tick = s.speed;
}

void player_prev_position() {
  SongState& s = player_song();
  s.position_step = POSITION_BACK;
  s.break_row = 0;
  s.row_tick = s.speed;
}

void player_set_position(uint16_t position) {
  SongState& s = player_song();
  // MAX_ORDERS is never below playable_orders, so a position clamped to it makes player_at_end
  // true.
  s.song_position = static_cast<int16_t>(position < MAX_ORDERS ? position : MAX_ORDERS);
  s.position_step = POSITION_SAME;
  s.break_row = 0;
  s.row_tick = s.speed;
}
