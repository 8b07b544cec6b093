// The emulated PC: one CPU (interrupt flag and vector table), the port bus and emulated time.
// Owns: time in PIT input ticks, the vector table, interrupt dispatch. Does not own the devices.
// Called by: the port layer, the system services (vectors, idle waits), the front ends and tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/system.h"
#include "machine/port_bus.h"

namespace machine {

class TimePacer;
class GusCard;
class Vga;

using InterruptHandler = void (*)();

inline constexpr uint32_t PIT_INPUT_HZ = 1193181;
// One ISA bus access takes about a microsecond; a PIT tick is 0.84 us.
inline constexpr uint64_t PORT_ACCESS_TICKS = 1;
// The part of the BIOS data area (segment 0040h) that the timer handler keeps.
struct BiosData {
  uint32_t tick_count = 0;    // 0040:006C, ticks since midnight (about 18.2 per second)
  uint8_t midnight_flag = 0;  // 0040:0070, set when the count passes midnight
};

// Host stack guard: interrupts nested this deep are held until one returns.
inline constexpr int MAX_INTERRUPT_NESTING = 32;

// A device whose state moves with time (the PIT, the display, the card).
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // The tick at which the device next changes something the CPU can see. The machine keeps it
  // between calls: it asks again after advance_to, and a device whose next event moves for any
  // other reason (a port write) calls Machine::reschedule.
  virtual uint64_t next_event_tick() const = 0;
  virtual void advance_to(uint64_t tick) = 0;
};

// The interrupt controller as the CPU sees it.
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // The vector of the interrupt to take now, marking it in service, or -1. Giving -1 changes nothing.
  virtual int take_pending_vector() = 0;

 protected:
  // Every change that can let a request through (a request, a mask, an end of interrupt) calls
  // this; without one since the last -1 the CPU does not ask again.
  void note_change() { may_have_pending_ = true; }

 private:
  friend class Machine;
  bool may_have_pending_ = true;
};

class Machine {
 public:
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  // The machine of the current system: the one the port layer and system services act on.
  static Machine& current() { return *current_system.parts.machine; }
  // Makes machine the current system's machine (null: none).
  static void install(Machine* machine);

  PortBus& bus() { return bus_; }
  uint64_t now() const { return now_; }

  void add_timed_device(TimedDevice* device);
  void remove_timed_device(TimedDevice* device);
  // A timed device's next event moved outside advance_to.
  void reschedule() { next_event_ = next_device_event(); }
  void set_interrupt_controller(InterruptController* controller) { controller_ = controller; }

  bool interrupts_enabled() const { return interrupts_enabled_; }
  void disable_interrupts() { interrupts_enabled_ = false; }
  void enable_interrupts();  // takes a pending interrupt at once, as after STI

  InterruptHandler vector(uint8_t number) const { return vectors_[number]; }
  void set_vector(uint8_t number, InterruptHandler handler) { vectors_[number] = handler; }

  // A port access by the running code (IN/OUT): the access happens, its bus time passes, then
  // pending interrupts are taken. Defined in machine/cpu_ports.h: every access the driver makes
  // comes through here, and the card's hot ports are reached there without the bus's dispatch.
  uint8_t cpu_in8(uint16_t port);
  void cpu_out8(uint16_t port, uint8_t value);
  uint16_t cpu_in16(uint16_t port);
  void cpu_out16(uint16_t port, uint16_t value);
  // The GUS card whose direct ports (PortBus::set_direct_ports) cpu_ports.h reaches.
  GusCard* card() const { return card_; }
  void set_card(GusCard* card) { card_ = card; }
  // The display whose status port is the bus's other direct window.
  void set_display(Vga* display) { display_ = display; }

  // Time spent by the running code (a port access, a service call).
  void elapse(uint64_t ticks) {
    now_ += ticks;
    if (now_ >= next_event_) update_devices();
  }
  // A point between two of the system's steps: pending interrupts are taken here.
  void service_point() {
    if (controller_ && controller_->may_have_pending_) take_interrupts();
  }
  // Calls a handler as the CPU calls an interrupt handler: flags saved,
  // interrupts disabled inside, flags restored on return.
  void call_handler(InterruptHandler handler);
  // The foreground idles (halts) until the given tick, serving interrupts.
  void run_until(uint64_t tick);

  int interrupt_depth() const { return interrupt_depth_; }

  // The BIOS data area of this PC's memory.
  BiosData& bios_data() { return bios_data_; }
  // How idle waits let time pass on this machine (null: offline, as fast as the host allows).
  TimePacer* time_pacer() const { return time_pacer_; }
  void set_time_pacer(TimePacer* pacer) { time_pacer_ = pacer; }

 private:
  void finish_access() {
    elapse(PORT_ACCESS_TICKS);
    service_point();
  }
  // The accesses the direct windows do not take, through the bus; out of line, so that the
  // direct ones inline into the driver's port calls stay short.
  uint8_t bus_in8(uint16_t port);
  void bus_out8(uint16_t port, uint8_t value);
  uint16_t bus_in16(uint16_t port);
  void bus_out16(uint16_t port, uint16_t value);
  void update_devices();
  uint64_t next_device_event() const;
  void take_interrupts();

  PortBus bus_;
  uint64_t now_ = 0;
  uint64_t next_event_ = UINT64_MAX;  // the earliest next_event_tick of the devices
  bool interrupts_enabled_ = true;
  int interrupt_depth_ = 0;
  InterruptHandler vectors_[256] = {};
  std::vector<TimedDevice*> devices_;
  InterruptController* controller_ = nullptr;
  GusCard* card_ = nullptr;
  Vga* display_ = nullptr;
  BiosData bios_data_;
  TimePacer* time_pacer_ = nullptr;
};

// Installs a machine in the current system for the lifetime of a scope (tests, front ends).
class MachineScope {
 public:
  explicit MachineScope(Machine& machine) : previous_(current_system.parts.machine) { Machine::install(&machine); }
  ~MachineScope() { Machine::install(previous_); }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace machine
