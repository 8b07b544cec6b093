#include "machine/port_bus.h"

namespace machine {

namespace {
// An open ISA bus floats high.
constexpr uint8_t OPEN_BUS_BYTE = 0xFF;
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
}

void PortBus::detach(PortDevice* device) {
  for (auto& d : devices_) {
    if (d == device) d = nullptr;
  }
}

void PortBus::record(PortAccess access, uint16_t port, uint16_t value) {
  if (recording_) traffic_.push_back({access, port, value});
}

uint8_t PortBus::read8(uint16_t port) {
  PortDevice* d = devices_[port];
  const uint8_t v = d ? d->read8(port) : OPEN_BUS_BYTE;
  record(PortAccess::Read8, port, v);
  return v;
}

void PortBus::write8(uint16_t port, uint8_t value) {
  record(PortAccess::Write8, port, value);
  if (PortDevice* d = devices_[port]) d->write8(port, value);
}

uint16_t PortBus::read16(uint16_t port) {
  PortDevice* d = devices_[port];
  const uint16_t v = d ? d->read16(port) : static_cast<uint16_t>(OPEN_BUS_BYTE * 0x101);
  record(PortAccess::Read16, port, v);
  return v;
}

void PortBus::write16(uint16_t port, uint16_t value) {
  record(PortAccess::Write16, port, value);
  if (PortDevice* d = devices_[port]) d->write16(port, value);
}

}  // namespace machine
