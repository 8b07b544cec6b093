// Playback set-up and teardown shared by the main sequence and the offline renderer.
// Owns: play_slot, song (the system's PlaybackState) and play_callback. Does not own the components it wires together.
// Called by: main_sequence, tonvek-render and tests.
#pragma once

#include <cstdint>

#include "base/system.h"
#include "loader/module.h"

// How far set-up got; teardown undoes exactly that much.
enum class PlaybackStage : uint8_t {
  TIMER_INSTALLED,  // driver_open failed
  DRIVER_OPEN,      // the song did not load
  PLAYING,          // slot enabled, player and driver started
};

struct PlaybackOptions {
  const char* song_path = "testmod.uni";
  const uint8_t* song_data = nullptr;  // when set: the song's image in memory, instead of the path
  uint32_t song_size = 0;
  bool announce = true;        // print "Loading ..."; the system's own program does, others not
  uint16_t loop_song = 1;      // the player setting: start over when the order list ends
};

// Runs after each player tick, before the driver's (inside the timer interrupt), with its context.
struct TickObserver {
  void (*run)(void* context) = nullptr;
  void* context = nullptr;
};

struct PlaybackState {
  int16_t play_slot = 0;
  Module* song = nullptr;
  // Host programs only (the playback engine); none by default.
  TickObserver play_tick_observer;
};

// The current system's playback set-up.
inline PlaybackState& playback_state() { return *current_system.parts.playback; }

// The main sequence up to the key wait: registers, installs the timer, opens the driver,
// loads and starts the song, enables the slot. On failure last_error says why.
PlaybackStage playback_begin(const PlaybackOptions& options);
// The teardown in reverse order, from the stage reached.
void playback_end(PlaybackStage stage);

// The timer-slot callback: one player tick, the tempo to the timer, one driver tick.
void play_callback();
