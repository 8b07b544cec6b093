/*
 * Keeps the port map and the direct windows consistent with each other. Each change to the map, a
 * window or the recording state ends in update_direct_window, which works out again which windows
 * are in force.
 */
#include "machine/port_bus.h"

namespace machine {

namespace {
constexpr uint32_t PORT_SPACE = 0x10000;
}  // namespace

uint16_t PortDevice::read16(uint16_t port) {
  const uint8_t low = read8(port);
  // The cast wraps the port after 0xFFFF to 0.
  const uint8_t high = read8(static_cast<uint16_t>(port + 1));
  return static_cast<uint16_t>(low | (high << 8));
}

void PortDevice::write16(uint16_t port, uint16_t value) {
  write8(port, static_cast<uint8_t>(value & 0xFF));
  write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

PortBus::PortBus() : devices_(PORT_SPACE, nullptr) {}

void PortBus::attach(PortDevice* device, uint16_t first, uint16_t count) {
  // The 32-bit counter lets the loop end at the top of the port space: first 0xFFFF with count 2
  // claims just 0xFFFF.
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < PORT_SPACE; ++p) {
    devices_[p] = device;
  }
  update_direct_window();
}

void PortBus::detach(PortDevice* device) {
  for (auto& d : devices_) {
    if (d == device) d = nullptr;
  }
  for (Window& w : windows_) {
    if (w.device == device) w.device = nullptr;
  }
  update_direct_window();
}

void PortBus::set_direct_window(Direct which, PortDevice* device, uint16_t first, uint16_t count) {
  windows_[static_cast<size_t>(which)] = Window{device, first, count, NO_DIRECT_PORT};
  update_direct_window();
}

void PortBus::update_direct_window() {
  for (Window& w : windows_) {
    // Claimed by another device: the window lapses for good.
    for (uint32_t p = w.first; w.device && p < w.first + w.ports; ++p) {
      if (p >= PORT_SPACE || devices_[p] != w.device) w.device = nullptr;
    }
    // Recording hides a window but keeps its device, so the window returns when recording stops. A
    // lapsed window has lost its device and needs a new set_direct_window.
    w.live = w.device && !recording_ ? w.first : NO_DIRECT_PORT;
  }
}

void PortBus::record(PortAccess access, uint16_t port, uint16_t value) { traffic_.push_back({access, port, value}); }

}  // namespace machine
