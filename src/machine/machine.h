// The emulated PC: one CPU (interrupt flag and vector table), the port bus and emulated time.
// Owns: time in PIT input ticks, the vector table, interrupt dispatch. Does not own the devices.
// Called by: the port layer, the system services (vectors, idle waits), the front ends and tests.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/port_bus.h"

namespace machine {

using InterruptHandler = void (*)();

inline constexpr uint32_t PIT_INPUT_HZ = 1193181;
// One ISA bus access takes about a microsecond; a PIT tick is 0.84 us.
inline constexpr uint64_t PORT_ACCESS_TICKS = 1;
// Host stack guard: interrupts nested this deep are held until one returns.
inline constexpr int MAX_INTERRUPT_NESTING = 32;

// A device whose state moves with time (the PIT, the display, the card).
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // The tick at which the device next changes something the CPU can see.
  virtual uint64_t next_event_tick() const = 0;
  virtual void advance_to(uint64_t tick) = 0;
};

// The interrupt controller as the CPU sees it.
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // The vector of the interrupt to take now, marking it in service, or -1.
  virtual int take_pending_vector() = 0;
};

class Machine {
 public:
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  // The machine the port layer and system services act on. A default machine
  // stands in while none is installed, so nothing reaches a null machine.
  static Machine& current();
  static void install(Machine* machine);  // null restores the default machine

  PortBus& bus() { return bus_; }
  uint64_t now() const { return now_; }

  void add_timed_device(TimedDevice* device);
  void remove_timed_device(TimedDevice* device);
  void set_interrupt_controller(InterruptController* controller) { controller_ = controller; }

  bool interrupts_enabled() const { return interrupts_enabled_; }
  void disable_interrupts() { interrupts_enabled_ = false; }
  void enable_interrupts();  // takes a pending interrupt at once, as after STI

  InterruptHandler vector(uint8_t number) const { return vectors_[number]; }
  void set_vector(uint8_t number, InterruptHandler handler) { vectors_[number] = handler; }

  // A port access by the running code (IN/OUT): the access happens, its bus time passes, then
  // pending interrupts are taken.
  uint8_t cpu_in8(uint16_t port);
  void cpu_out8(uint16_t port, uint8_t value);
  uint16_t cpu_in16(uint16_t port);
  void cpu_out16(uint16_t port, uint16_t value);

  // Time spent by the running code (a port access, a service call).
  void elapse(uint64_t ticks);
  // A point between two of the system's steps: pending interrupts are taken here.
  void service_point();
  // Calls a handler as the CPU calls an interrupt handler: flags saved,
  // interrupts disabled inside, flags restored on return.
  void call_handler(InterruptHandler handler);
  // The foreground idles (halts) until the given tick, serving interrupts.
  void run_until(uint64_t tick);

  int interrupt_depth() const { return interrupt_depth_; }

 private:
  void finish_access();
  void update_devices();
  uint64_t next_device_event() const;

  PortBus bus_;
  uint64_t now_ = 0;
  bool interrupts_enabled_ = true;
  int interrupt_depth_ = 0;
  InterruptHandler vectors_[256] = {};
  std::vector<TimedDevice*> devices_;
  InterruptController* controller_ = nullptr;
};

// Installs a machine for the lifetime of a scope (tests, front ends).
class MachineScope {
 public:
  explicit MachineScope(Machine& machine) : previous_(&Machine::current()) { Machine::install(&machine); }
  ~MachineScope() { Machine::install(previous_); }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace machine
