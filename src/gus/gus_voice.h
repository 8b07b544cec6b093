// GUS voice control and volume ramps on the voice selected last, and the tables behind them.
// Owns: GUS_VOLUME_TABLE, GUS_PLAYBACK_RATE, GUS_FRAME_TIME and the conversions. Keeps no state.
// Called by: the driver's tick and other clients that program voices; tests.
#pragma once

#include <array>
#include <cstdint>

#include "hw/gf1_registers.h"

inline constexpr uint16_t GUS_VOLUME_TABLE_SIZE = 512;

// Entry v is the 12-bit logarithmic volume (exponent in bits 11..8, mantissa in 7..0) whose
// amplitude is proportional to v: with 2^k <= v < 2^(k+1) and m = floor((v - 2^k) * 256 / 2^k),
// the entry is (7 + k) * 256 + m, one less when m is 0 and v >= 2; entry 0 is 0.
constexpr std::array<uint16_t, GUS_VOLUME_TABLE_SIZE> gus_make_volume_table() {
  std::array<uint16_t, GUS_VOLUME_TABLE_SIZE> t{};
  for (uint32_t v = 1; v < GUS_VOLUME_TABLE_SIZE; ++v) {
    uint32_t k = 0;
    while ((2u << k) <= v) ++k;
    const uint32_t m = ((v - (1u << k)) * 256) >> k;
    uint32_t e = (7 + k) * 256 + m;
    if (m == 0 && v >= 2) --e;
    t[v] = static_cast<uint16_t>(e);
  }
  return t;
}
inline constexpr std::array<uint16_t, GUS_VOLUME_TABLE_SIZE> GUS_VOLUME_TABLE = gus_make_volume_table();

// Output rate in Hz by active voices: 617400 / voices, rounded down (0 below 14 voices).
constexpr std::array<uint16_t, GUS_MAX_ACTIVE_VOICES + 1> gus_make_playback_rate() {
  std::array<uint16_t, GUS_MAX_ACTIVE_VOICES + 1> t{};
  for (uint32_t n = GUS_MIN_ACTIVE_VOICES; n <= GUS_MAX_ACTIVE_VOICES; ++n) t[n] = static_cast<uint16_t>(617400 / n);
  return t;
}
inline constexpr std::array<uint16_t, GUS_MAX_ACTIVE_VOICES + 1> GUS_PLAYBACK_RATE = gus_make_playback_rate();

// One output frame in microseconds by active voices: 1000000 / rate, rounded to nearest.
constexpr std::array<uint16_t, GUS_MAX_ACTIVE_VOICES + 1> gus_make_frame_time() {
  std::array<uint16_t, GUS_MAX_ACTIVE_VOICES + 1> t{};
  for (uint32_t n = GUS_MIN_ACTIVE_VOICES; n <= GUS_MAX_ACTIVE_VOICES; ++n) {
    const uint32_t rate = GUS_PLAYBACK_RATE[n];
    t[n] = static_cast<uint16_t>((1000000 + rate / 2) / rate);
  }
  return t;
}
inline constexpr std::array<uint16_t, GUS_MAX_ACTIVE_VOICES + 1> GUS_FRAME_TIME = gus_make_frame_time();

// Frequency control for a rate in Hz at the current output rate (9 fraction bits, rounded).
void gus_voice_set_frequency(uint32_t frequency);
// Pan position 0 (left) to 15 (right), from the low 4 bits.
void gus_voice_set_pan(uint8_t position);
// Position, loop start and end registers; a loop start above the end plays backwards. The mode used.
uint8_t gus_voice_set_addresses(uint32_t start, uint32_t loop_start, uint32_t end, uint8_t mode);
// Runs the voice from its current address in the mode.
void gus_voice_go(uint8_t mode);
// Addresses, then go.
void gus_voice_start(uint32_t start, uint32_t loop_start, uint32_t end, uint8_t mode);
// Stops the voice (and its end interrupt) where it stands.
void gus_voice_stop();
// The voice control's halt bits: 0 while the voice runs.
uint8_t gus_voice_stopped();
// New end address; the voice runs on towards it.
void gus_voice_set_end(uint32_t address);
// New play address.
void gus_voice_set_position(uint32_t address);
// The current play address, 20 bits.
uint32_t gus_voice_position();
// Loop, bidirectional and interrupt bits from mode.
void gus_voice_set_mode(uint8_t mode);
// New loop start and end and the loop and bidirectional bits from mode, on a voice that plays on
// from where it is: a position past the new end wraps into the loop at the boundary, and a voice
// that is no longer bidirectional runs forwards.
void gus_voice_set_loop(uint32_t loop_start, uint32_t end, uint8_t mode);
// The current 12-bit volume.
void gus_set_volume(uint16_t volume);
uint16_t gus_get_volume();
// Halts the volume ramp.
void gus_ramp_stop();
// Slides the volume from one 12-bit volume to another at a rate byte, in the ramp mode.
void gus_ramp(uint16_t from, uint16_t to, uint8_t rate, uint8_t mode);
// gus_ramp's writes but the last: the slide set up and not started; false (nothing written) when
// from equals to. control is the byte that starts it.
bool gus_ramp_prepare(uint16_t from, uint16_t to, uint8_t rate, uint8_t mode, uint8_t* control);

// A voice whose addresses and levels are written, waiting to run (and its slide to start).
struct GusVoiceStart {
  uint8_t voice = 0;
  uint8_t voice_mode = 0;    // as gus_voice_go takes it
  bool ramps = false;        // a slide was prepared
  uint8_t ramp_control = 0;  // what starts it
};
// Starts the voices (and their slides) as nearly together as the bus allows.
void gus_voices_go(const GusVoiceStart* starts, uint8_t count);
// Slides from the current volume.
void gus_ramp_to(uint16_t target, uint8_t rate, uint8_t mode);
// The ramp control's halt bits: 0 while a ramp runs.
uint8_t gus_ramp_stopped();
// The rate byte that covers from..to in about that many milliseconds.
uint8_t gus_ramp_rate(uint16_t from, uint16_t to, uint32_t milliseconds);
// Volume from a linear index 0..511.
void gus_set_table_volume(uint16_t index);
// The 12-bit volume of a linear index (past the table: its last entry).
uint16_t gus_table_volume(uint16_t index);
// A ramp between two linear indices over a time.
void gus_ramp_table(uint16_t from_index, uint16_t to_index, uint32_t milliseconds, uint8_t mode);
// A ramp from the current volume to a linear index.
void gus_ramp_to_table(uint16_t index, uint8_t rate, uint8_t mode);
