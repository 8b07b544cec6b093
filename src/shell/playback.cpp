/*
 * Connects driver, loader, player and timer, and takes them apart again. playback_begin returns
 * the stage it reached, which tells playback_end what to undo. While playing, the timer interrupt
 * calls play_callback through play_slot.
 */
#include "shell/playback.h"

#include "driver/driver.h"
#include "gus/gus.h"
#include "loader/pipeline.h"
#include "loader/uni_loader.h"
#include "player/player.h"
#include "base/services.h"
#include "timer/timer.h"

int16_t play_slot = 0;
Module* song = nullptr;
TickObserver play_tick_observer;

namespace {
constexpr const char* LOADING_TEXT = "Loading testmod.uni..\r\n";
constexpr uint8_t START_BPM = 125;
}  // namespace

// The player goes first because it fills the voice table and may change tempo; the driver then
// works from this tick's values.
void play_callback() {
  player_tick();
  if (play_tick_observer.run) play_tick_observer.run(play_tick_observer.context);
  timer_slot_set_bpm(play_slot, tempo);
  driver_tick();
}

PlaybackStage playback_begin(const PlaybackOptions& options) {
  driver_register(&gus_driver);
  loader_register(&uni_loader);
  timer_install();
  play_slot = timer_slot_alloc();
  timer_slot_set_callback(play_slot, play_callback);
  device_number = 0;
  mix_frequency = 44100;
  mode_flags = 3;
  dma_buffer_size = 8192;
  if (!driver_open()) return PlaybackStage::TIMER_INSTALLED;
  if (options.announce) print_text(LOADING_TEXT);
  song = options.song_data ? module_load_memory(options.song_data, options.song_size)
                           : module_load_file(options.song_path);
  if (!song) return PlaybackStage::DRIVER_OPEN;
  player_start(song);
  loop_song = options.loop_song;
  voice_count = player_channels;
  driver_start();
  timer_slot_set_bpm(play_slot, START_BPM);
  // Enabling the slot comes last, so play_callback cannot run before the song and driver are
  // started.
  timer_slot_enable(play_slot);
  return PlaybackStage::PLAYING;
}

void playback_end(PlaybackStage stage) {
  if (stage == PlaybackStage::PLAYING) {
    // The slot stops first, so no later tick can use the module once it is freed.
    timer_slot_disable(play_slot);
    driver_stop();
    player_release_module(song);
    module_free(song);
    song = nullptr;
  }
  if (stage != PlaybackStage::TIMER_INSTALLED) driver_close();
  timer_remove();
}
