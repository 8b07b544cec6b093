// The emulated 8253/8254 programmable interval timer (ports 40h to 43h) and port 61h,
// which holds the gate of channel 2. Channel 0's output raises IRQ 0.
// Owns: the three counters and port 61h's latch. Called by: the port bus and Machine time.
#pragma once

#include <cstdint>
#include <limits>

#include "machine/machine.h"
#include "hw/pc_registers.h"
#include "machine/pic.h"
#include "machine/port_bus.h"

namespace machine {

// Duties: control words, counter latches and the 8254 read-back; counts in the
// programmed byte order (count 0 means 65536); modes 0 to 5, counting in binary;
// channel 0's rising OUT edges go to IRQ 0. Time comes only from the machine's clock:
// a count written at tick t loads at t + 1, so mode 0 raises OUT at t + 1 + N.
class Pit : public PortDevice, public TimedDevice {
 public:
  static constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

  // irq may be null (a PIT tested alone); channel 0's edges are then only counted. The clock is
  // told whenever a write moves channel 0's next edge.
  Pit(Machine& clock, IrqSink* irq);

  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;
  uint64_t next_event_tick() const override { return channels_[0].next_edge; }
  void advance_to(uint64_t tick) override;

  // Only channel 2's gate is wired to software (port 61h); 0 and 1 stay high.
  void set_gate(int channel, bool high);
  bool output(int channel) const;       // OUT at the clock's current tick
  uint16_t counter(int channel) const;  // counter element now (65536 reads as 0)
  uint8_t mode(int channel) const { return channels_[channel].mode; }
  uint64_t irq0_edges() const { return irq0_edges_; }

 private:
  struct Channel {
    uint8_t control = pc::PIT_CW_ACCESS_LOW_HIGH;  // bits 5-0 of the last control word
    uint8_t mode = 0;
    uint8_t access = pc::PIT_CW_ACCESS_LOW_HIGH;
    uint32_t count = 65536;        // count register in ticks, 1 to 65536
    bool armed = false;            // a count was written since the last control word
    uint32_t cycle = 65536;        // the count the counter element runs with
    uint8_t low_byte = 0;          // LSB of a two-byte count, waiting for its MSB
    bool write_high_next = false;
    bool read_high_next = false;
    // Counter element: elapsed clocks since the count loaded = base + (t - run_start) while counting.
    bool loaded = false;           // holds a count (false after a control word)
    bool counting = false;         // clocks are counted (gate and trigger allow it)
    bool out_low_held = false;     // mode 0 between a control word or first byte and the count
    uint64_t run_start = 0;
    uint64_t base_elapsed = 0;
    uint16_t held = 0;             // counter element while nothing is loaded
    // A count written while modes 2 and 3 run takes effect at the next reload.
    bool reload_pending = false;
    uint32_t pending_count = 0;
    uint64_t pending_at = 0;       // elapsed clocks at that reload
    bool count_latched = false;
    uint16_t latched_count = 0;
    bool status_latched = false;
    uint8_t latched_status = 0;
    bool gate = true;
    uint64_t next_edge = NEVER;    // channel 0 only: the next rising OUT edge
  };

  uint64_t now() const { return clock_.now(); }
  Channel at(const Channel& c, uint64_t t) const;  // with a due reload applied
  uint64_t elapsed(const Channel& c, uint64_t t) const;
  uint64_t next_rising_edge(const Channel& c, uint64_t after) const;
  uint16_t value_at(const Channel& c, uint64_t t) const;
  bool out_at(const Channel& c, uint64_t t) const;
  void write_control(uint8_t value);
  void read_back(uint8_t value);
  void write_count(int index, uint8_t value);
  void load_count(Channel& c, uint32_t count, uint64_t t);
  void start(Channel& c, uint64_t t);
  void update_next_edge(uint64_t after);
  uint8_t status_of(const Channel& c, uint64_t t) const;

  Machine& clock_;
  IrqSink* irq_;
  Channel channels_[pc::PIT_CHANNELS];
  uint64_t irq0_edges_ = 0;
};

// Port 61h: the gate of channel 2 and the speaker enable (bits 0 and 1), with the
// refresh toggle (bit 4, every 15 us) and channel 2's OUT (bit 5) read back.
class SystemControlPort : public PortDevice {
 public:
  SystemControlPort(const Machine& clock, Pit& pit) : clock_(clock), pit_(pit) {}
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;

 private:
  const Machine& clock_;
  Pit& pit_;
  uint8_t latch_ = 0;
};

}  // namespace machine
