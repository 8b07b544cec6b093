/*
 * Wires timer, driver, loader and player together for playback and takes them apart again. Once
 * the slot is enabled, the timer interrupt drives the song through play_callback, which feeds the
 * tempo back into that same slot. The stage from playback_begin tells playback_end what to undo.
 */
#include "shell/playback.h"

#include "driver/driver.h"
#include "gus/gus.h"
#include "loader/pipeline.h"
#include "loader/uni_loader.h"
#include "player/player.h"
#include "base/services.h"
#include "timer/timer.h"

namespace {
constexpr const char* LOADING_TEXT = "Loading testmod.uni..\r\n";
constexpr uint8_t START_BPM = 125;
}  // namespace

void play_callback() {
  PlaybackState& p = playback_state();
  const uint8_t tempo_before = player_settings().tempo;
  player_tick();
  if (p.play_tick_observer.run) p.play_tick_observer.run(p.play_tick_observer.context);
  const uint8_t tempo = player_settings().tempo;
  // From 125 to 150 bpm the period drops from 23863 to 19886 ticks, so the running countdown loses
  // 3977.
  if (p.song && (p.song->tracker_flags & TRACKER_TEMPO_TIMES_ITS_TICK) && tempo && tempo != tempo_before) {
    // The slot was re-armed before this tick ran: this tick, whose row set the tempo, takes it.
    timer_slot_retime(p.play_slot, timer_bpm_period(tempo));
  } else {
    // An enabled slot keeps its running countdown, so a new period counts from the next re-arm;
    // tempo 0 changes nothing.
    timer_slot_set_bpm(p.play_slot, tempo);
  }
  driver_tick();
}

PlaybackStage playback_begin(const PlaybackOptions& options) {
  PlaybackState& p = playback_state();
  DriverState& d = driver_state();
  driver_register(&gus_driver);
  loader_register(&uni_loader);
  timer_install();
  p.play_slot = timer_slot_alloc();
  timer_slot_set_callback(p.play_slot, play_callback);
  d.device_number = 0;
  d.mix_frequency = 44100;
  d.mode_flags = 3;
  d.dma_buffer_size = 8192;
  if (!driver_open()) return PlaybackStage::TIMER_INSTALLED;
  if (options.announce) print_text(LOADING_TEXT);
  p.song = options.song_data ? module_load_memory(options.song_data, options.song_size)
                             : module_load_file(options.song_path);
  if (!p.song) return PlaybackStage::DRIVER_OPEN;
  player_start(p.song);
  player_settings().loop_song = options.loop_song;
  d.voice_count = player_settings().player_voices;
  driver_start();
  // Set while the slot is disabled, as only then does the period also load the countdown.
  timer_slot_set_bpm(p.play_slot, START_BPM);
  timer_slot_enable(p.play_slot);
  return PlaybackStage::PLAYING;
}

void playback_end(PlaybackStage stage) {
  PlaybackState& p = playback_state();
  if (stage == PlaybackStage::PLAYING) {
    // The slot goes first, so that no tick reaches the song once it is freed.
    timer_slot_disable(p.play_slot);
    driver_stop();
    player_release_module(p.song);
    module_free(p.song);
    p.song = nullptr;
  }
  if (stage != PlaybackStage::TIMER_INSTALLED) driver_close();
  timer_remove();
}
