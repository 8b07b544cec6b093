/*
 * Moves emulated time from one device event to the next and runs interrupt handlers in between.
 * Time spent by running code reaches update_devices once it passes the cached next event, while
 * run_until jumps there directly. Devices raise requests at the controller, and service points
 * then turn them into handler calls. The cached event time must be refreshed whenever the device
 * list or a device's schedule changes.
 */
#include "machine/machine.h"

#include <algorithm>
#include <limits>

#include "base/services.h"

namespace machine {

Machine::Machine() = default;

Machine::~Machine() {
  if (current_system.parts.machine == this) install(nullptr);
}

void Machine::install(Machine* machine) {
  set_current_machine(machine);
  // The system's service calls are points where this machine takes pending interrupts.
  if (machine) {
    services_set_interrupt_point([] { Machine::current().service_point(); });
  } else {
    services_set_interrupt_point(nullptr);
  }
}

void Machine::add_timed_device(TimedDevice* device) {
  devices_.push_back(device);
  reschedule();
}

void Machine::remove_timed_device(TimedDevice* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  reschedule();
}

void Machine::enable_interrupts() {
  interrupts_enabled_ = true;
  service_point();
}

uint64_t Machine::next_device_event() const {
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (const TimedDevice* d : devices_) next = std::min(next, d->next_event_tick());
  return next;
}

uint8_t Machine::bus_in8(uint16_t port) { return bus_.read8(port); }
void Machine::bus_out8(uint16_t port, uint8_t value) { bus_.write8(port, value); }
uint16_t Machine::bus_in16(uint16_t port) { return bus_.read16(port); }
void Machine::bus_out16(uint16_t port, uint16_t value) { bus_.write16(port, value); }

void Machine::update_devices() {
  for (TimedDevice* d : devices_) {
    if (d->next_event_tick() <= now_) d->advance_to(now_);
  }
  reschedule();
}

void Machine::take_interrupts() {
  // A handler that enables interrupts re-enters this loop, so the depth is checked before each
  // request is taken. Leaving through this condition keeps may_have_pending_ set, so a held
  // request is looked for again at the next service point.
  while (interrupts_enabled_ && interrupt_depth_ < MAX_INTERRUPT_NESTING) {
    const int v = controller_->take_pending_vector();
    if (v < 0) {
      controller_->may_have_pending_ = false;
      break;
    }
    call_handler(vectors_[static_cast<uint8_t>(v)]);
  }
}

void Machine::call_handler(InterruptHandler handler) {
  const bool saved = interrupts_enabled_;
  interrupts_enabled_ = false;
  ++interrupt_depth_;
  if (handler) handler();
  --interrupt_depth_;
  interrupts_enabled_ = saved;
}

void Machine::run_until(uint64_t tick) {
  service_point();
  while (now_ < tick) {
    // Time stops at each event on the way: from 100 with an event at 150 and a target of 400, it
    // goes to 150 first. The max keeps an overdue event from moving time backwards.
    now_ = std::max(now_, std::min(tick, next_event_));
    update_devices();
    service_point();
  }
}

}  // namespace machine
