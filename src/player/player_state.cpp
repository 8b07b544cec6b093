/*
 * Puts the song state, channel records and background voices into their starting state, clears
 * them when their module goes away, and steps the shared random generator. Starting copies the
 * module's initial values into settings and state, then resets channels by the counts just
 * settled. Release must come while the module's memory is still valid.
 */
#include "player/player_state.h"

#include "loader/track.h"
#include "player/player.h"

void player_start(Module* module) {
  PlayerSettings& settings = player_settings();
  SongState& s = player_state().song;
  s.player_module = module;
  s.loop_count = 0;
  s.loop_row = 0;
  s.song_position = 0;
  s.speed = module ? module->initial_speed : 0;
  const uint8_t channels = module ? module->channel_count : 0;
  settings.player_channels = channels < MAX_CHANNELS ? channels : MAX_CHANNELS;
  // More channels than the card has voices share them: the voices go to the notes as they start.
  const uint8_t one_each = settings.player_channels < MAX_VOICES ? settings.player_channels : MAX_VOICES;
  // The module's count can only raise the voices above one per channel: 8 channels asking for 16
  // get 16, 8 asking for 4 keep 8. Without a module both counts are 0.
  const uint8_t voices = module && module->voice_count < MAX_VOICES ? module->voice_count : MAX_VOICES;
  settings.player_voices = module && voices > one_each ? voices : one_each;
  const bool shared = settings.player_channels > settings.player_voices;
  // A row's ticks count from 0 to speed - 1, so this stands past a row's end.
  s.row_tick = s.speed;
  s.pattern_delay_request = 0;
  s.pattern_delay = 0;
  // The timer cannot run at 0 beats per minute.
  settings.tempo = (module && module->initial_tempo) ? module->initial_tempo : PLAYER_DEFAULT_TEMPO;
  s.row = 0;
  s.decoded_row = 0;
  s.position_step = POSITION_SAME;
  s.break_row = 0;
  s.startup_delay = STARTUP_DELAY_TICKS;
  s.row_extra_ticks = 0;
  const bool wide = module && (module->module_flags & MODULE_WIDE_EFFECTS);
  s.random_state = 1;
  s.global_volume = wide && module->initial_global_volume < GLOBAL_VOLUME_FULL ? module->initial_global_volume : GLOBAL_VOLUME_FULL;
  track_reader_set_flags(module ? module->module_flags : 0);
  // Channels beyond the count keep their old records, and instrument, sample and envelopes stay as
  // they were even in those reset here.
  for (uint8_t c = 0; c < settings.player_channels; ++c) {
    ChannelState& ch = player_state().channel_table[c];
    ch.kick = 0;
    ch.volume = 0;
    ch.retrigger_count = 0;
    ch.wave_control = 0;
    ch.offset_memory = 0;
    ch.high_offset = 0;
    ch.protracker_start = 0;
    ch.carried_period = 0;
    ch.surround = 0;
    ch.voice_stopped = false;
    ch.note_to_restart = false;
    ch.row_dropped = false;
    ch.waiting_instrument = 0;
    ch.envelope_restart = ENVELOPE_RESTART_NONE;
    ch.key_off_delayed = false;
    ch.recall_delayed = false;
    ch.next_sample_instrument = nullptr;
    ch.loop_row = 0;
    ch.loop_count = 0;
    const uint8_t below = wide ? module->channel_volume_below_full[c] : 0;
    // The module stores the distance below full: 16 gives 48. From 64 up it gives 0, where the
    // subtraction would wrap to a loud value.
    ch.channel_volume = static_cast<uint8_t>(below < CHANNEL_VOLUME_FULL ? CHANNEL_VOLUME_FULL - below : 0);
    ch.channel_slide_memory = 0;
    ch.global_slide_memory = 0;
    ch.glissando = 0;
    ch.envelope_jump = 0;
    ch.panbrello_position = 0;
    ch.panbrello_wave = 0;
    ch.panbrello_hold = 0;
    ch.panning_offset = 0;
    ch.voice = shared ? PLAYER_NO_VOICE : c;
    ch.fading = 0;
    ch.note_pan_offset = 0;
    ch.sounding = Sounding{};
  }
  for (BackgroundVoice& b : player_state().background) b = BackgroundVoice{};
}

void player_release_module(const Module* module) {
  SongState& s = player_state().song;
  // With no module playing, a null argument would match the null pointer and wipe the channels.
  if (!module || s.player_module != module) return;
  s.player_module = nullptr;
  track_reader_set_flags(0);
  // The channels point into the module (instrument, sample, row entry, both envelope walkers) and
  // the rest of their state belongs to its song: the next song starts as in a fresh process.
  for (ChannelState& ch : player_state().channel_table) ch = ChannelState{};
  for (BackgroundVoice& b : player_state().background) b = BackgroundVoice{};
}

// A linear congruential step, wrapping at 32 bits. The result is bits 16 to 30, 0 to 32767, as the
// low bits repeat soonest; seed 1 first gives 16838.
int32_t player_next_random() {
  uint32_t& state = player_song().random_state;
  state = state * 1103515245u + 12345u;
  return static_cast<int32_t>((state >> 16) & 0x7FFF);
}
