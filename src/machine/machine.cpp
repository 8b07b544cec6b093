#include "machine/machine.h"

#include <algorithm>
#include <limits>

#include "base/services.h"

namespace machine {

namespace {
Machine& default_machine() {
  static Machine instance;
  return instance;
}
Machine* installed = nullptr;
}  // namespace

Machine::Machine() = default;

Machine::~Machine() {
  if (installed == this) installed = nullptr;
}

uint8_t Machine::cpu_in8(uint16_t port) {
  const uint8_t v = bus_.read8(port);
  finish_access();
  return v;
}

void Machine::cpu_out8(uint16_t port, uint8_t value) {
  bus_.write8(port, value);
  finish_access();
}

uint16_t Machine::cpu_in16(uint16_t port) {
  const uint16_t v = bus_.read16(port);
  finish_access();
  return v;
}

void Machine::cpu_out16(uint16_t port, uint16_t value) {
  bus_.write16(port, value);
  finish_access();
}

void Machine::finish_access() {
  elapse(PORT_ACCESS_TICKS);
  service_point();
}

Machine& Machine::current() { return installed ? *installed : default_machine(); }

void Machine::install(Machine* machine) {
  installed = machine;
  // The system's service calls are points where this machine takes pending interrupts.
  services_set_interrupt_point([] { Machine::current().service_point(); });
}

void Machine::add_timed_device(TimedDevice* device) { devices_.push_back(device); }

void Machine::remove_timed_device(TimedDevice* device) {
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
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

void Machine::update_devices() {
  for (TimedDevice* d : devices_) {
    if (d->next_event_tick() <= now_) d->advance_to(now_);
  }
}

void Machine::elapse(uint64_t ticks) {
  now_ += ticks;
  update_devices();
}

void Machine::service_point() {
  while (interrupts_enabled_ && controller_ && interrupt_depth_ < MAX_INTERRUPT_NESTING) {
    const int v = controller_->take_pending_vector();
    if (v < 0) break;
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
    now_ = std::max(now_, std::min(tick, next_device_event()));
    update_devices();
    service_point();
  }
}

}  // namespace machine
