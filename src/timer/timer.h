// The timer service: owns interrupt 8 and PIT channel 0, runs four periodic slots at their own
// periods in PIT ticks, keeps the BIOS clock running and can lock a client to the vertical retrace.
// Does not own the callbacks' work. Called by: the main sequence (install, slot 0, remove).
#pragma once

#include <cstdint>

#include "base/system.h"
#include "platform/ports.h"

using TimerCallback = void (*)();

inline constexpr int TIMER_SLOTS = 4;
inline constexpr uint32_t TIMER_PIT_HZ = 1193181;
inline constexpr int32_t TIMER_CLOCK_PERIOD = 65536;  // PIT ticks between two BIOS clock calls
inline constexpr int32_t RETRACE_LEAD = 1024;         // ticks the retrace client starts before the frame
inline constexpr uint16_t RETRACE_TARGET_CHANGES = 5;  // status changes the retrace wait aims at
inline constexpr int32_t RETRACE_CORRECTION = 10;     // ticks the retrace period moves per frame
// Without a display the frame is taken to be a 70 Hz one: 449 lines at 31469 Hz.
inline constexpr uint16_t FALLBACK_FRAME_TICKS = 17024;
// A wait for a display status change gives up after this many reads (some 3 frames).
inline constexpr uint32_t RETRACE_WAIT_READS = 65536;
// The retrace period never shrinks below this, even when no display answers.
inline constexpr int32_t RETRACE_MIN_PERIOD = RETRACE_LEAD;

// timer_mode bits.
inline constexpr uint8_t TIMER_MODE_RETRACE = 1;
inline constexpr uint8_t TIMER_MODE_BIOS_CLOCK = 2;

struct TimerSlot {
  uint16_t enabled = 0;             // 1: scheduled; 0: skipped, its countdown stands still
  int32_t period = 0;               // PIT ticks between two calls
  int32_t countdown = 0;            // PIT ticks to the next call; reloaded by adding period
  TimerCallback callback = nullptr; // null marks a free slot
};

struct TimerState {
  TimerSlot slots[TIMER_SLOTS] = {};
  uint16_t timer_installed = 0;              // 1 while the service owns interrupt 8
  uint8_t timer_mode = 0;                    // TIMER_MODE_* bits
  InterruptHandler old_timer_vector = nullptr;  // the handler found at install
  int32_t clock_period = 0;                  // ticks between two calls of old_timer_vector
  int32_t clock_countdown = 0;               // ticks to the next call of old_timer_vector
  int32_t timer_interval = 0;                // the count now running in channel 0, charged at the next interrupt
  int32_t retrace_period = 0;                // ticks between two runs of the retrace client
  int32_t retrace_countdown = 0;             // ticks to the next run of the retrace client
  TimerCallback retrace_pre_callback = nullptr;  // before the wait for the retrace
  TimerCallback retrace_callback = nullptr;      // at the start of the retrace
};

// ---- Service ----------------------------------------------------------------
// Takes over interrupt 8 (measuring the display frame first); nothing if installed.
void timer_install();
// Gives interrupt 8 back and sets channel 0 to 65536 in mode 2; nothing if not installed.
void timer_remove();
// timer_mode = mode (TIMER_MODE_BIOS_CLOCK, TIMER_MODE_RETRACE, both or none).
void timer_set_mode(uint8_t mode);

// ---- Slots (numbers 0 to 3; others are ignored) -----------------------------
// The lowest free slot, taken and disabled with period 65536, or -1.
int16_t timer_slot_alloc();
// Frees a slot: disabled, no callback, period 0.
void timer_slot_free(int16_t slot);
// Sets the routine called when the slot expires. Call it only while the slot is disabled: the
// interrupt could see a half-written pointer.
void timer_slot_set_callback(int16_t slot, TimerCallback callback);
// Sets the period in ticks (a disabled slot's countdown too); periods <= 0 are refused.
void timer_slot_set_period(int16_t slot, int32_t ticks);
// Sets the period to timer_bpm_period(bpm) ticks; bpm 0 is refused (the period stays).
void timer_slot_set_bpm(int16_t slot, uint8_t bpm);
// Sets the period, the run now counting down included: the slot's next call moves by the
// change, and channel 0 is cut short when that call now comes before its count runs out. For a
// callback whose own work sets the length of the run it started (a disabled slot: set_period).
void timer_slot_retime(int16_t slot, int32_t ticks);
// The period of a slot called twice per 5 beats at bpm: 149147625 / (bpm x 50) ticks; bpm > 0.
int32_t timer_bpm_period(uint8_t bpm);
void timer_slot_enable(int16_t slot);
void timer_slot_disable(int16_t slot);

// ---- Retrace lock -------------------------------------------------------------
void retrace_set_pre_callback(TimerCallback callback);
void retrace_set_callback(TimerCallback callback);
// Returns at the start of the next vertical retrace (or after a bounded wait without display).
void wait_retrace();

// ---- Hardware operations --------------------------------------------------------
// Channel 0 as a one-shot (mode 0) of count ticks; 0 means 65536.
void pit0_set_count(uint16_t count);
// Ticks since channel 0 was loaded with 65536.
uint16_t pit0_elapsed();
// Opens channel 2's gate and lets it count down from 65536 in mode 2.
void pit2_start();
// Ticks since pit2_start.
uint16_t pit2_elapsed();
// Busy-waits for the vertical retrace; the display status changes seen on the way.
uint16_t count_to_retrace();
// PIT ticks in one display frame (FALLBACK_FRAME_TICKS when no display answers).
uint16_t measure_frame_ticks();

// The handler of interrupt 8 while the service is installed.
void timer_interrupt();

// The current system's timer service.
inline TimerState& timer_state() { return *current_system.parts.timer; }
