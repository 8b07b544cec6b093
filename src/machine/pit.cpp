/*
 * Models three timer counters without stepping them: a channel stores the tick its run began and
 * the clocks counted before that, and its value and OUT level are computed from the elapsed clocks
 * when asked. Port accesses and gate changes first bring the channel up to date with at(), then
 * act on it. For channel 0 the next rising edge is kept ready as the next event tick, and
 * advance_to raises the interrupt when that tick is reached. Port 61h drives channel 2's gate and
 * reads back its OUT.
 */
#include "machine/pit.h"

namespace machine {

namespace {

using pc::PIT_CW_ACCESS_HIGH;
using pc::PIT_CW_ACCESS_LATCH;
using pc::PIT_CW_ACCESS_LOW;
using pc::PIT_CW_ACCESS_LOW_HIGH;
using pc::PIT_CW_ACCESS_MASK;

enum Mode : uint8_t {
  MODE_TERMINAL_COUNT = 0,  // one-shot, OUT rises at the end
  MODE_ONE_SHOT = 1,        // gate-triggered one-shot
  MODE_RATE = 2,            // one-clock low pulse every N
  MODE_SQUARE = 3,          // square wave, counts by two
  MODE_SOFTWARE_STROBE = 4,
  MODE_HARDWARE_STROBE = 5,
};
constexpr uint8_t MODE_ALIAS_BIT = 0x04;  // modes 6 and 7 are 2 and 3

constexpr uint32_t FULL_COUNT = 65536;
constexpr uint16_t COUNTER_MASK = 0xFFFF;
constexpr uint8_t CONTROL_BITS = 0x3F;
constexpr uint8_t WRITE_ONLY_READ = 0xFF;  // the control register does not answer reads
constexpr int FIRST_READ_BACK_BIT = 1;
// Channel 1 refreshes DRAM every 18 ticks; port 61h bit 4 toggles with it.
constexpr uint64_t REFRESH_TICKS = 18;

bool periodic(uint8_t mode) { return mode == MODE_RATE || mode == MODE_SQUARE; }
bool gate_triggered(uint8_t mode) { return mode == MODE_ONE_SHOT || mode == MODE_HARDWARE_STROBE; }

uint8_t low_byte(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t high_byte(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

}  // namespace

Pit::Pit(Machine& clock, IrqSink* irq) : clock_(clock), irq_(irq) {}

// While a count is still loading (t before run_start) the base is returned, which also keeps the
// unsigned subtraction from wrapping.
uint64_t Pit::elapsed(const Channel& c, uint64_t t) const {
  if (!c.loaded || !c.counting || t < c.run_start) return c.base_elapsed;
  return c.base_elapsed + (t - c.run_start);
}

// Works on a copy, so const queries can use it; callers that change the channel store the result
// back. With run_start 101, base 0 and pending_at 36, the reload falls on tick 137.
Pit::Channel Pit::at(const Channel& c, uint64_t t) const {
  Channel r = c;
  if (!r.reload_pending || !r.counting) return r;
  const uint64_t reload_tick = r.run_start + (r.pending_at - r.base_elapsed);
  if (reload_tick > t) return r;
  r.run_start = reload_tick;
  r.base_elapsed = 0;
  // Takes the count register as it stands now, so of several counts written during one cycle the
  // last wins.
  r.cycle = r.count;
  r.reload_pending = false;
  return r;
}

uint16_t Pit::value_at(const Channel& c, uint64_t t) const {
  if (!c.loaded) return c.held;
  const uint64_t e = elapsed(c, t);
  const uint64_t n = c.cycle;
  uint64_t v;
  if (c.mode == MODE_RATE) {
    // A cycle of 3 reads 3, 2, 1, 3; a full 65536 is masked to 0 below.
    v = n - e % n;
  } else if (c.mode == MODE_SQUARE) {
    const uint64_t half = n / 2 ? n / 2 : 1;
    // A cycle of 4 reads 4, 2, 4, 2: the counter runs through twice per period, once for each OUT
    // level.
    v = n - 2 * (e % half);
  } else {
    v = n - e;  // one-shots keep counting past zero, wrapping
  }
  return static_cast<uint16_t>(v & COUNTER_MASK);
}

bool Pit::out_at(const Channel& c, uint64_t t) const {
  if (!c.loaded) return !c.out_low_held;
  const uint64_t e = elapsed(c, t);
  const uint64_t n = c.cycle;
  switch (c.mode) {
    case MODE_TERMINAL_COUNT:
    case MODE_ONE_SHOT:
      return e >= n;
    case MODE_RATE:
      return !c.gate || e % n != n - 1;
    case MODE_SQUARE:
      // An odd cycle gives the high half the extra clock: 5 is 3 high and 2 low.
      return !c.gate || e % n < (n + 1) / 2;
    default:  // the strobes pulse low for one clock at terminal count
      return e != n;
  }
}

uint64_t Pit::next_rising_edge(const Channel& c, uint64_t after) const {
  if (!c.loaded || !c.counting) return NEVER;
  // The smallest elapsed count whose tick lies after `after`.
  const uint64_t e_min = after >= c.run_start ? c.base_elapsed + (after - c.run_start) + 1 : c.base_elapsed;
  const uint64_t n = c.cycle;
  uint64_t e_edge;
  switch (c.mode) {
    case MODE_TERMINAL_COUNT:
    case MODE_ONE_SHOT:
      e_edge = n;
      break;
    case MODE_RATE:
    case MODE_SQUARE:
      // A pending reload ends the old cycle at pending_at, so later multiples of the old cycle no
      // longer apply.
      if (c.reload_pending && e_min <= c.pending_at) {
        e_edge = c.pending_at;
      } else {
        // Rounds up to a multiple of n, at least one, since elapsed 0 is the load and no edge. For
        // n = 18, e_min 10 gives 18 and e_min 19 gives 36.
        const uint64_t k = (e_min + n - 1) / n;
        e_edge = (k ? k : 1) * n;
      }
      break;
    default:
      e_edge = n + 1;
  }
  // A one-shot whose edge has passed has no further one until it is started again.
  if (e_edge < e_min) return NEVER;
  return c.run_start + (e_edge - c.base_elapsed);
}

void Pit::update_next_edge(uint64_t after) {
  Channel& c0 = channels_[0];
  c0.next_edge = next_rising_edge(c0, after);
  clock_.reschedule();
}

void Pit::advance_to(uint64_t tick) {
  // IRQ 0 is edge-triggered and latched by the controller: edges that pass
  // before it is served count as one request.
  if (channels_[0].next_edge <= tick) {
    ++irq0_edges_;
    if (irq_) irq_->raise_irq(pc::IRQ_TIMER);
  }
  for (Channel& c : channels_) c = at(c, tick);
  // Searches strictly after tick, so the edge just raised is not found again.
  update_next_edge(tick);
}

void Pit::start(Channel& c, uint64_t t) {
  c.loaded = true;
  c.cycle = c.count;
  c.base_elapsed = 0;
  c.run_start = t + 1;  // the count loads on the next clock
  // Modes 1 and 5 run once triggered, whatever the gate does next; the others load but stand still
  // while the gate is low.
  c.counting = c.gate || gate_triggered(c.mode);
  c.out_low_held = false;
  c.reload_pending = false;
}

void Pit::load_count(Channel& c, uint32_t count, uint64_t t) {
  // Also keeps cycle above zero, which the periodic modes divide by.
  if (count == 0) count = FULL_COUNT;
  // 1 is no valid count for the periodic modes; the chip behaves as for 2.
  if (periodic(c.mode) && count == 1) count = 2;
  c.count = count;
  c.armed = true;
  if (gate_triggered(c.mode)) return;  // waits for a gate trigger
  if (periodic(c.mode) && c.loaded) {
    // With the gate low no reload is scheduled, because the rising gate calls start(), which picks
    // up the new count.
    if (c.counting && !c.reload_pending) {
      // The end of the current cycle: with a cycle of 18 and 20 clocks elapsed, (20 / 18 + 1) * 18
      // = 36.
      c.pending_at = (elapsed(c, t) / c.cycle + 1) * c.cycle;
      c.reload_pending = true;
    }
    return;
  }
  start(c, t);
}

void Pit::write_control(uint8_t value) {
  const int index = value >> pc::PIT_CW_CHANNEL_SHIFT;
  Channel& c = channels_[index];
  const uint64_t t = now();
  c = at(c, t);
  if ((value & PIT_CW_ACCESS_MASK) == PIT_CW_ACCESS_LATCH) {
    if (!c.count_latched) {  // repeated latches wait until the first is read
      c.latched_count = value_at(c, t);
      c.count_latched = true;
    }
    return;
  }
  // A new mode stops the counter until a count arrives; it keeps its value.
  c.held = value_at(c, t);
  // Must follow the value_at call above, since an unloaded channel answers with held itself.
  c.loaded = false;
  c.counting = false;
  c.armed = false;
  c.reload_pending = false;
  c.count_latched = false;
  c.status_latched = false;
  c.write_high_next = false;
  c.read_high_next = false;
  c.control = value & CONTROL_BITS;
  c.access = value & PIT_CW_ACCESS_MASK;
  uint8_t mode = (value & pc::PIT_CW_MODE_MASK) >> pc::PIT_CW_MODE_SHIFT;
  if (mode > MODE_HARDWARE_STROBE) mode &= static_cast<uint8_t>(~MODE_ALIAS_BIT);
  c.mode = mode;
  c.out_low_held = mode == MODE_TERMINAL_COUNT;
  if (index == 0) update_next_edge(t);
}

uint8_t Pit::status_of(const Channel& c, uint64_t t) const {
  const bool null_count = !c.loaded || t < c.run_start || c.reload_pending;
  return static_cast<uint8_t>((out_at(c, t) ? pc::PIT_STATUS_OUT : 0) | (null_count ? pc::PIT_STATUS_NULL_COUNT : 0) |
                              c.control);
}

void Pit::read_back(uint8_t value) {
  const uint64_t t = now();
  for (int index = 0; index < pc::PIT_CHANNELS; ++index) {
    if (!(value & (1u << (FIRST_READ_BACK_BIT + index)))) continue;
    Channel& c = channels_[index];
    c = at(c, t);
    // The two option bits suppress a latch when set, and a latch not yet read keeps its older
    // value.
    if (!(value & pc::PIT_READ_BACK_NO_COUNT) && !c.count_latched) {
      c.latched_count = value_at(c, t);
      c.count_latched = true;
    }
    if (!(value & pc::PIT_READ_BACK_NO_STATUS) && !c.status_latched) {
      c.latched_status = status_of(c, t);
      c.status_latched = true;
    }
  }
}

void Pit::write_count(int index, uint8_t value) {
  Channel& c = channels_[index];
  const uint64_t t = now();
  c = at(c, t);
  switch (c.access) {
    case PIT_CW_ACCESS_LOW:
      load_count(c, value, t);
      break;
    case PIT_CW_ACCESS_HIGH:
      load_count(c, static_cast<uint32_t>(value) << 8, t);
      break;
    default:
      if (!c.write_high_next) {
        c.low_byte = value;
        c.write_high_next = true;
        if (c.mode == MODE_TERMINAL_COUNT) {
          // The first byte of a new count stops mode 0 and drops OUT.
          c.held = value_at(c, t);
          c.loaded = false;
          c.counting = false;
          c.out_low_held = true;
        }
      } else {
        c.write_high_next = false;
        load_count(c, c.low_byte | (static_cast<uint32_t>(value) << 8), t);
      }
  }
  if (index == 0) update_next_edge(t);
}

uint8_t Pit::read8(uint16_t port) {
  if (port == pc::PIT_CONTROL_PORT) return WRITE_ONLY_READ;
  Channel& c = channels_[port - pc::PIT_CHANNEL0_PORT];
  const uint64_t t = now();
  c = at(c, t);
  if (c.status_latched) {
    c.status_latched = false;
    return c.latched_status;
  }
  const uint16_t v = c.count_latched ? c.latched_count : value_at(c, t);
  bool last_byte = true;
  uint8_t result;
  switch (c.access) {
    case PIT_CW_ACCESS_LOW:
      result = low_byte(v);
      break;
    case PIT_CW_ACCESS_HIGH:
      result = high_byte(v);
      break;
    default:
      result = c.read_high_next ? high_byte(v) : low_byte(v);
      last_byte = c.read_high_next;
      c.read_high_next = !c.read_high_next;
  }
  // In two-byte access the latch is held until the high byte is read, so a low-high pair comes
  // from one value.
  if (last_byte) c.count_latched = false;
  return result;
}

void Pit::write8(uint16_t port, uint8_t value) {
  if (port != pc::PIT_CONTROL_PORT) {
    write_count(port - pc::PIT_CHANNEL0_PORT, value);
  } else if ((value & pc::PIT_CW_READ_BACK) == pc::PIT_CW_READ_BACK) {
    read_back(value);
  } else {
    write_control(value);
  }
}

void Pit::set_gate(int channel, bool high) {
  if (channel != 2) return;
  Channel& c = channels_[channel];
  const uint64_t t = now();
  c = at(c, t);
  // Only a change of level counts: rewriting port 61h with the same gate bit triggers and reloads
  // nothing.
  if (c.gate == high) return;
  c.gate = high;
  if (gate_triggered(c.mode)) {
    if (high && c.armed) start(c, t);  // a rising gate triggers
  } else if (!high) {
    // Computed before counting is cleared, because elapsed() leaves out the running part once it
    // is false.
    c.base_elapsed = elapsed(c, t);
    c.counting = false;
  } else if (periodic(c.mode)) {
    if (c.armed) start(c, t);  // a rising gate reloads the rate generators
  } else if (c.loaded) {
    // base_elapsed still holds the clocks already counted: stopped after 4 of 10, mode 0 raises
    // OUT at t + 7.
    c.run_start = t + 1;  // the one-shots go on where they stopped
    c.counting = true;
  }
}

bool Pit::output(int channel) const {
  const uint64_t t = now();
  return out_at(at(channels_[channel], t), t);
}

uint16_t Pit::counter(int channel) const {
  const uint64_t t = now();
  return value_at(at(channels_[channel], t), t);
}

uint8_t SystemControlPort::read8(uint16_t) {
  // 0 for ticks 0 to 17, 1 for 18 to 35, and so on. It follows the clock and not channel 1, so
  // reprogramming channel 1 does not alter it.
  const bool refresh = (clock_.now() / REFRESH_TICKS) & 1;
  return static_cast<uint8_t>(latch_ | (refresh ? pc::SYSTEM_CONTROL_REFRESH_TOGGLE : 0) |
                              (pit_.output(2) ? pc::SYSTEM_CONTROL_PIT2_OUT : 0));
}

void SystemControlPort::write8(uint16_t, uint8_t value) {
  latch_ = value & pc::SYSTEM_CONTROL_WRITABLE;
  pit_.set_gate(2, (value & pc::SYSTEM_CONTROL_PIT2_GATE) != 0);
}

}  // namespace machine
