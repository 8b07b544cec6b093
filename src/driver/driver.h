// The sound driver framework: driver registry, device selection, playing state and the voice table.
// Owns: driver_list, current_driver, the settings and the 32-voice table (in the system's
// DriverState). Never touches hardware.
// Called by: the main sequence (open/start/stop/close), the load pipeline (samples), the player (voices).
#pragma once

#include <cstdint>

#include "base/system.h"

// Sample flag bits, shared by the samples, the voice table, the conversion and the player.
inline constexpr uint16_t SAMPLE_16BIT = 1 << 0;
inline constexpr uint16_t SAMPLE_SIGNED = 1 << 2;
inline constexpr uint16_t SAMPLE_LOOP = 1 << 3;
inline constexpr uint16_t SAMPLE_PINGPONG = 1 << 4;
inline constexpr uint16_t SAMPLE_DELTA = 1 << 5;
inline constexpr uint16_t SAMPLE_OWN_PANNING = 1 << 6;
// ModPlug 4-bit ADPCM in the file: a 16-byte table of deltas, then two samples a byte, low nibble first.
inline constexpr uint16_t SAMPLE_ADPCM4 = 1 << 7;
// Impulse Tracker 2.14 packing in the file: blocks of bit-packed deltas (SAMPLE_IT_PACKED), with
// SAMPLE_IT_DOUBLE_DELTA the 2.15 form whose deltas are summed twice. Decodes to signed values.
inline constexpr uint16_t SAMPLE_IT_PACKED = 1 << 8;
inline constexpr uint16_t SAMPLE_IT_DOUBLE_DELTA = 1 << 9;
// A 16-bit sample whose bytes are stored as one stream of byte deltas, summed before they pair
// into little-endian words (PolyTracker's 16-bit samples).
inline constexpr uint16_t SAMPLE_BYTE_DELTA = 1 << 10;

inline constexpr uint8_t MAX_VOICES = 32;

// A driver's record: data, then entry points. The framework only links it.
struct SoundDriver {
  SoundDriver* next;
  const char* name;
  const char* version;
  uint16_t (*detect)();
  int16_t (*load_sample)(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags);
  void (*unload_sample)(uint16_t handle);
  uint16_t (*open)();
  void (*close)();
  void (*start)();
  void (*stop)();
  void (*tick)();
  // Bytes of sample memory: free now, and the device's whole; null for a driver without a limit.
  uint32_t (*memory_free)();
  uint32_t (*memory_size)();
};

// One hardware voice as the player leaves it for the driver's tick.
struct VoiceState {
  uint8_t kick;  // written last by voice_play; cleared by the driver's tick
  uint16_t sample_flags;
  uint16_t handle;
  uint32_t start_position;  // samples
  uint32_t length;          // samples
  uint32_t loop_start;      // samples
  uint32_t loop_end;        // samples; never beyond length when the sample loops
  uint32_t frequency;       // Hz
  uint8_t volume;           // as the player computes it: 0..63 at master volume 100
  uint8_t panning;          // 0 left .. 255 right
  uint8_t loop_changed;     // voice_set_loop moved a playing voice's loop; cleared by the driver's tick
};

// Drivers one system can have registered at once.
inline constexpr uint8_t MAX_DRIVERS = 8;

struct DriverState {
  VoiceState voices[MAX_VOICES] = {};

  // Settings, written by the application before driver_open and driver_start.
  int16_t device_number = 0;  // 0 = detect; n = the n-th registered driver from the head
  uint16_t mix_frequency = 44100;
  uint16_t mode_flags = 0;
  uint16_t dma_buffer_size = 8192;
  uint8_t voice_count = 0;  // driver_start clamps it to MAX_VOICES
  // A voice that still sounds when its note restarts is first ramped down over a few
  // milliseconds, and the new note ramps up likewise; off, the card restarts it at once, click
  // and all, as the system's own driver did.
  bool clean_restarts = false;

  SoundDriver* driver_list = nullptr;
  SoundDriver* current_driver = nullptr;
  uint16_t playing = 0;

  // The system's own copies of the registered records: the list links these, so the records a
  // program registers stay constant and any number of systems can register the same one.
  SoundDriver registered[MAX_DRIVERS] = {};
  uint8_t registered_count = 0;
};

// The current system's driver framework.
inline DriverState& driver_state() { return *current_system.parts.driver; }

// Puts a copy of the driver at the head of the list: the newest one is number 1. A record already
// linked (the same name and entry points) stays where it is; past MAX_DRIVERS nothing is linked.
void driver_register(const SoundDriver* driver);
// Selects (detecting when device_number is 0) and opens a driver; 0 with last_error on failure.
uint16_t driver_open();
void driver_close();
// Initialises the voices in use, starts the driver, then sets playing.
void driver_start();
// Clears playing, then stops the driver.
void driver_stop();
// The driver's tick while playing.
void driver_tick();
// Sample memory the current driver has free, and its whole; DRIVER_MEMORY_UNLIMITED for both
// when the driver keeps samples without a limit.
inline constexpr uint32_t DRIVER_MEMORY_UNLIMITED = UINT32_MAX;
uint32_t driver_memory_free();
uint32_t driver_memory_size();
int16_t driver_load_sample(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags);
void driver_unload_sample(uint16_t handle);

// Voice operations for the player; a voice index of MAX_VOICES or more is ignored.
void voice_set_volume(uint8_t voice, uint8_t volume);
void voice_set_frequency(uint8_t voice, uint32_t frequency);
void voice_set_panning(uint8_t voice, uint8_t panning);
// Arms a voice to start a sample; a start at or beyond the length is ignored.
void voice_play(uint8_t voice, uint16_t handle, uint32_t start, uint32_t length, uint32_t loop_start,
                uint32_t loop_end, uint16_t flags);
// Moves the loop of the sample a voice plays without restarting it: it plays on from where it is
// into the new loop (SAMPLE_LOOP, SAMPLE_PINGPONG in flags), or without one to its end.
void voice_set_loop(uint8_t voice, uint32_t loop_start, uint32_t loop_end, uint16_t flags);
