#include "machine/port_bus.h"

namespace machine {

namespace {
constexpr uint32_t PORT_SPACE = 0x10000;
}  // namespace

uint16_t PortDevice::read16(uint16_t port) {
  const uint8_t low = read8(port);
  const uint8_t high = read8(static_cast<uint16_t>(port + 1));
  return static_cast<uint16_t>(low | (high << 8));
}

void PortDevice::write16(uint16_t port, uint16_t value) {
  write8(port, static_cast<uint8_t>(value & 0xFF));
  write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

PortBus::PortBus() : devices_(PORT_SPACE, nullptr) {}

void PortBus::attach(PortDevice* device, uint16_t first, uint16_t count) {
  for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p < PORT_SPACE; ++p) {
    devices_[p] = device;
  }
  update_direct_ports();
}

void PortBus::detach(PortDevice* device) {
  for (auto& d : devices_) {
    if (d == device) d = nullptr;
  }
  if (device == direct_device_) direct_device_ = nullptr;
  update_direct_ports();
}

void PortBus::set_direct_ports(PortDevice* device, uint16_t byte_port, uint16_t word_port, uint16_t select_port) {
  direct_device_ = device;
  byte_port_ = byte_port;
  word_port_ = word_port;
  select_port_ = select_port;
  update_direct_ports();
}

void PortBus::update_direct_ports() {
  // Claimed by another device: the direct ports lapse for good.
  if (direct_device_ && (devices_[byte_port_ & 0xFFFF] != direct_device_ || devices_[word_port_ & 0xFFFF] != direct_device_ ||
                         devices_[select_port_ & 0xFFFF] != direct_device_ ||
                         devices_[(select_port_ + 1) & 0xFFFF] != direct_device_)) {
    direct_device_ = nullptr;
  }
  const bool live = direct_device_ && !recording_;
  live_byte_port_ = live ? byte_port_ : NO_DIRECT_PORT;
  live_word_port_ = live ? word_port_ : NO_DIRECT_PORT;
  live_select_port_ = live ? select_port_ : NO_DIRECT_PORT;
}

void PortBus::record(PortAccess access, uint16_t port, uint16_t value) { traffic_.push_back({access, port, value}); }

}  // namespace machine
