// The emulated PC's I/O bus: routes port accesses to the devices that claim them.
// Owns: the port map and the optional traffic recorder. Does not own the devices.
// Called by: the port layer (src/platform/ports.h) and by tests that attach devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine {

// A device answers the ports it claims. Word accesses default to two byte
// accesses (low port first), as an 8-bit ISA card sees them.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t read8(uint16_t port) = 0;
  virtual void write8(uint16_t port, uint8_t value) = 0;
  virtual uint16_t read16(uint16_t port);
  virtual void write16(uint16_t port, uint16_t value);
};

enum class PortAccess : uint8_t { Read8, Write8, Read16, Write16 };

struct PortEvent {
  PortAccess access;
  uint16_t port;
  uint16_t value;
  bool operator==(const PortEvent&) const = default;
};

class PortBus {
 public:
  PortBus();

  // Claims ports [first, first + count) for device; a later claim wins.
  void attach(PortDevice* device, uint16_t first, uint16_t count);
  void detach(PortDevice* device);

  // Inline: the driver's every port access passes here.
  uint8_t read8(uint16_t port) {
    PortDevice* d = devices_[port];
    const uint8_t v = d ? d->read8(port) : OPEN_BUS_BYTE;
    if (recording_) record(PortAccess::Read8, port, v);
    return v;
  }
  void write8(uint16_t port, uint8_t value) {
    if (recording_) record(PortAccess::Write8, port, value);
    if (PortDevice* d = devices_[port]) d->write8(port, value);
  }
  uint16_t read16(uint16_t port) {
    PortDevice* d = devices_[port];
    const uint16_t v = d ? d->read16(port) : OPEN_BUS_WORD;
    if (recording_) record(PortAccess::Read16, port, v);
    return v;
  }
  void write16(uint16_t port, uint16_t value) {
    if (recording_) record(PortAccess::Write16, port, value);
    if (PortDevice* d = devices_[port]) d->write16(port, value);
  }

  // Runs of ports of one device each that the CPU's accesses reach without the table and the
  // virtual call (machine/cpu_ports.h): the card's register ports, the display's status. One
  // lapses when another device claims any of its ports, when its device is detached, and while a
  // recording is on (it sees every access).
  enum class Direct : uint8_t { card, display };
  void set_direct_window(Direct which, PortDevice* device, uint16_t first, uint16_t count);
  // The window's first port, or NO_DIRECT_PORT (which no 16-bit port equals).
  static constexpr uint32_t NO_DIRECT_PORT = 0x10000;
  uint32_t direct_window(Direct which) const { return windows_[static_cast<size_t>(which)].live; }

  // Recording keeps every access in order, claimed or not.
  void start_recording() {
    recording_ = true;
    traffic_.clear();
    update_direct_window();
  }
  void stop_recording() {
    recording_ = false;
    update_direct_window();
  }
  const std::vector<PortEvent>& traffic() const { return traffic_; }

 private:
  // An open ISA bus floats high.
  static constexpr uint8_t OPEN_BUS_BYTE = 0xFF;
  static constexpr uint16_t OPEN_BUS_WORD = 0xFFFF;

  void record(PortAccess access, uint16_t port, uint16_t value);
  void update_direct_window();

  std::vector<PortDevice*> devices_;  // one entry per port, null when unclaimed
  bool recording_ = false;
  std::vector<PortEvent> traffic_;
  struct Window {
    PortDevice* device = nullptr;
    uint32_t first = NO_DIRECT_PORT;  // as set
    uint32_t ports = 0;
    uint32_t live = NO_DIRECT_PORT;  // as in force now
  };
  Window windows_[2];
};

}  // namespace machine
