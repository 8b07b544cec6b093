#include "timer/timer.h"

#include "hw/pc_registers.h"
#include "base/services.h"

namespace {

using namespace pc;

constexpr uint8_t TIMER_VECTOR = PIC_VECTOR_BASE + IRQ_TIMER;
// Mode 0 interrupts once per loaded count, so each interrupt has to load the next one.
constexpr uint8_t PIT0_ONE_SHOT = PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE0;  // 30h
constexpr uint8_t PIT0_RATE = PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE2;      // 34h
constexpr uint8_t PIT0_LATCH = PIT_CW_CHANNEL0 | PIT_CW_ACCESS_LATCH;                       // 00h
constexpr uint8_t PIT2_RATE = PIT_CW_CHANNEL2 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE2;      // B4h
// Reprogramming channel 2 stops it and freezes its counter for reading: 0B0h.
constexpr uint8_t PIT2_FREEZE = PIT_CW_CHANNEL2 | PIT_CW_ACCESS_LOW_HIGH | PIT_CW_MODE0;
constexpr uint8_t VGA_BEAM_BITS = VGA_STATUS_DISPLAY_DISABLED | VGA_STATUS_VERTICAL_RETRACE;

// 1193181 x 125: the ticks of one beat at 1 bpm, over 50 (two slot calls per 5 beats).
constexpr int32_t BPM_TICKS = 149147625;
static_assert(static_cast<int64_t>(TIMER_PIT_HZ) * 125 == BPM_TICKS);
constexpr int32_t BPM_CALLS_DIVISOR = 50;

constexpr uint16_t TICKS_MODULO_MASK = 0xFFFF;

void null_callback() {}

bool valid_slot(int16_t slot) { return slot >= 0 && slot < TIMER_SLOTS; }

// The control word, then the count, low byte first.
void load_pit_count(uint8_t control, uint16_t port, uint16_t count) {
  port_out8(PIT_CONTROL_PORT, control);
  port_out8(port, static_cast<uint8_t>(count & 0xFF));
  port_out8(port, static_cast<uint8_t>(count >> 8));
}

uint16_t read_pit_count(uint16_t port) {
  const uint8_t low = port_in8(port);
  const uint8_t high = port_in8(port);
  return static_cast<uint16_t>(low | (high << 8));
}

// Reads the display status until (status & mask) == want; false after RETRACE_WAIT_READS reads.
bool wait_status(uint8_t mask, uint8_t want) {
  for (uint32_t reads = 0; reads < RETRACE_WAIT_READS; ++reads) {
    if ((port_in8(VGA_INPUT_STATUS_PORT) & mask) == want) return true;
  }
  return false;
}

// Waiting for the bit to clear first means a call made during a retrace waits for the next one, so
// two calls in a row span one whole frame.
bool wait_retrace_start() {
  return wait_status(VGA_STATUS_VERTICAL_RETRACE, 0) &&
         wait_status(VGA_STATUS_VERTICAL_RETRACE, VGA_STATUS_VERTICAL_RETRACE);
}

}  // namespace

// ---- Hardware operations ----

void pit0_set_count(uint16_t count) { load_pit_count(PIT0_ONE_SHOT, PIT_CHANNEL0_PORT, count); }

// Ticks since a count of 0 was loaded, which the PIT treats as 65536: a reading of 65000 gives
// 536. The latch keeps both bytes from the same instant. Valid for waits shorter than 65536 ticks.
uint16_t pit0_elapsed() {
  port_out8(PIT_CONTROL_PORT, PIT0_LATCH);
  return static_cast<uint16_t>(0 - read_pit_count(PIT_CHANNEL0_PORT));
}

void pit2_start() {
  port_out8(SYSTEM_CONTROL_PORT, static_cast<uint8_t>(port_in8(SYSTEM_CONTROL_PORT) | SYSTEM_CONTROL_PIT2_GATE));
  load_pit_count(PIT2_RATE, PIT_CHANNEL2_PORT, 0);
}

uint16_t pit2_elapsed() {
  port_out8(PIT_CONTROL_PORT, PIT2_FREEZE);
  return static_cast<uint16_t>(0 - read_pit_count(PIT_CHANNEL2_PORT));
}

void wait_retrace() { wait_retrace_start(); }

// Counts display status changes until the retrace begins, as a measure of how early the caller
// was; 0 when it is already under way. The read limit covers the whole wait, not one change.
uint16_t count_to_retrace() {
  uint16_t n = 0;
  uint32_t reads = 0;
  while (!(port_in8(VGA_INPUT_STATUS_PORT) & VGA_STATUS_VERTICAL_RETRACE)) {
    const uint8_t noted = port_in8(VGA_INPUT_STATUS_PORT) & VGA_BEAM_BITS;
    while ((port_in8(VGA_INPUT_STATUS_PORT) & VGA_BEAM_BITS) == noted) {
      if (++reads >= RETRACE_WAIT_READS) return n;  // a display that never changes
    }
    ++n;
  }
  return n;
}

// Interrupts stay off so that no handler delays the readings, and are on at return whatever they
// were before. At 70 frames a second the result is about 17045.
uint16_t measure_frame_ticks() {
  cpu_disable_interrupts();
  bool answered = wait_retrace_start();
  pit2_start();
  answered = answered && wait_retrace_start();
  const uint16_t ticks = pit2_elapsed();
  cpu_enable_interrupts();
  return answered ? ticks : FALLBACK_FRAME_TICKS;
}

// ---- Service ----

void timer_install() {
  TimerState& state = timer_state();
  if (state.timer_installed) return;
  for (TimerSlot& s : state.slots) {
    s.enabled = 0;
    s.callback = nullptr;
  }
  state.old_timer_vector = vector_get(TIMER_VECTOR);
  state.retrace_pre_callback = null_callback;
  state.retrace_callback = null_callback;
  state.timer_mode = TIMER_MODE_BIOS_CLOCK;
  state.clock_period = TIMER_CLOCK_PERIOD;
  state.clock_countdown = TIMER_CLOCK_PERIOD;
  const int32_t retrace = static_cast<uint16_t>((measure_frame_ticks() - RETRACE_LEAD) & TICKS_MODULO_MASK);
  state.retrace_period = retrace;
  state.retrace_countdown = retrace;
  state.timer_interval = TIMER_CLOCK_PERIOD;
  vector_set(TIMER_VECTOR, timer_interrupt);
  pit0_set_count(0);
  state.timer_installed = 1;
}

void timer_remove() {
  TimerState& state = timer_state();
  if (!state.timer_installed) return;
  vector_set(TIMER_VECTOR, state.old_timer_vector);
  load_pit_count(PIT0_RATE, PIT_CHANNEL0_PORT, 0);
  state.timer_installed = 0;
}

void timer_set_mode(uint8_t mode) { timer_state().timer_mode = mode; }

// ---- Slots ----

int16_t timer_slot_alloc() {
  TimerState& state = timer_state();
  for (int16_t i = 0; i < TIMER_SLOTS; ++i) {
    TimerSlot& s = state.slots[i];
    if (s.callback) continue;
    s.enabled = 0;
    s.period = TIMER_CLOCK_PERIOD;
    s.callback = null_callback;
    return i;
  }
  return -1;
}

void timer_slot_free(int16_t slot) {
  TimerState& state = timer_state();
  if (!valid_slot(slot)) return;
  TimerSlot& s = state.slots[slot];
  s.enabled = 0;
  s.callback = nullptr;
  s.period = 0;
}

void timer_slot_set_callback(int16_t slot, TimerCallback callback) {
  TimerState& state = timer_state();
  if (valid_slot(slot)) state.slots[slot].callback = callback;
}

void timer_slot_set_period(int16_t slot, int32_t ticks) {
  TimerState& state = timer_state();
  // A period of 0 or less would let the slot expire on every interrupt and stall the clocks.
  if (!valid_slot(slot) || ticks <= 0) return;
  TimerSlot& s = state.slots[slot];
  if (!s.enabled) s.countdown = ticks;
  s.period = ticks;
}

void timer_slot_set_bpm(int16_t slot, uint8_t bpm) {
  if (bpm == 0) return;  // no tempo: the slot keeps its period
  timer_slot_set_period(slot, timer_bpm_period(bpm));
}

void timer_slot_retime(int16_t slot, int32_t ticks) {
  TimerState& state = timer_state();
  if (!valid_slot(slot) || ticks <= 0) return;
  TimerSlot& s = state.slots[slot];
  if (!s.enabled) {
    timer_slot_set_period(slot, ticks);
    return;
  }
  // The countdowns and channel 0 change together: the interrupt must not see one without the other.
  const bool interrupts_were_enabled = cpu_interrupts_enabled();
  cpu_disable_interrupts();
  s.countdown += ticks - s.period;
  s.period = ticks;
  if (s.countdown < state.timer_interval) {
    // The slot is now due before the next interrupt: channel 0 is cut short by the difference,
    // and the interval charged then shrinks by what was cut.
    port_out8(PIT_CONTROL_PORT, PIT0_LATCH);
    const int32_t left = read_pit_count(PIT_CHANNEL0_PORT);
    const int32_t loaded = state.timer_interval & TICKS_MODULO_MASK ? state.timer_interval & TICKS_MODULO_MASK
                                                                     : TIMER_CLOCK_PERIOD;
    // A count run out (0, or wrapped past the one loaded) has its interrupt pending already,
    // and that interrupt finds the slot due.
    if (left > 0 && left <= loaded) {
      const int32_t cut = state.timer_interval - s.countdown;
      const int32_t rest = left > cut ? left - cut : 1;
      state.timer_interval -= left - rest;
      pit0_set_count(static_cast<uint16_t>(rest));
    }
  }
  if (interrupts_were_enabled) cpu_enable_interrupts();
}

// At 125 bpm this is 149147625 / 6250 = 23863 ticks, about 50 calls a second. bpm must not be 0.
int32_t timer_bpm_period(uint8_t bpm) { return BPM_TICKS / (static_cast<int32_t>(bpm) * BPM_CALLS_DIVISOR); }

void timer_slot_enable(int16_t slot) {
  TimerState& state = timer_state();
  if (valid_slot(slot)) state.slots[slot].enabled = 1;
}

void timer_slot_disable(int16_t slot) {
  TimerState& state = timer_state();
  if (valid_slot(slot)) state.slots[slot].enabled = 0;
}

// ---- Retrace lock ----

void retrace_set_pre_callback(TimerCallback callback) { timer_state().retrace_pre_callback = callback; }

void retrace_set_callback(TimerCallback callback) { timer_state().retrace_callback = callback; }

// ---- The interrupt ----

void timer_interrupt() {
  TimerState& state = timer_state();
  // The expired flags belong to this activation: a nested interrupt inside a
  // callback must not swallow the calls still due here.
  bool expired[TIMER_SLOTS] = {};
  int32_t min = TIMER_CLOCK_PERIOD;
  bool chain = false;

  if (state.timer_mode & TIMER_MODE_BIOS_CLOCK) {
    state.clock_countdown -= state.timer_interval;
    if (state.clock_countdown <= 0) {
      state.clock_countdown += state.clock_period;
      chain = true;
    }
    min = state.clock_countdown;
  }

  if (state.timer_mode & TIMER_MODE_RETRACE) {
    state.retrace_countdown -= state.timer_interval;
    if (state.retrace_countdown <= 0) {
      pit0_set_count(0);
      state.retrace_countdown += state.retrace_period;
      if (state.retrace_pre_callback) state.retrace_pre_callback();
      const uint16_t n = count_to_retrace();
      if (state.retrace_callback) state.retrace_callback();
      if (n > RETRACE_TARGET_CHANGES) {
        state.retrace_period += RETRACE_CORRECTION;
      } else if (n < RETRACE_TARGET_CHANGES && state.retrace_period - RETRACE_CORRECTION >= RETRACE_MIN_PERIOD) {
        state.retrace_period -= RETRACE_CORRECTION;
      }
      // The slots are charged for the wait as well; the clock and retrace countdowns are not.
      state.timer_interval += pit0_elapsed();
    }
    if (state.retrace_countdown <= min) min = state.retrace_countdown;
  }

  for (int i = 0; i < TIMER_SLOTS; ++i) {
    TimerSlot& s = state.slots[i];
    if (!s.enabled) continue;
    s.countdown -= state.timer_interval;
    if (s.countdown <= 0) {
      s.countdown += s.period;
      expired[i] = true;
    }
    if (s.countdown < min) min = s.countdown;
  }

  state.timer_interval = min;
  pit0_set_count(static_cast<uint16_t>(min & TICKS_MODULO_MASK));
  cpu_enable_interrupts();

  // The old handler acknowledges the controller itself; one that is missing cannot.
  if (chain && state.old_timer_vector) {
    cpu_call_interrupt_handler(state.old_timer_vector);
  } else {
    port_out8(PIC_COMMAND_PORT, PIC_EOI);
  }

  for (int i = 0; i < TIMER_SLOTS; ++i) {
    if (!expired[i]) continue;
    if (TimerCallback cb = state.slots[i].callback) cb();
  }
}

// ---- Tests ----

