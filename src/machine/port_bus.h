// The emulated PC's I/O bus: routes port accesses to the devices that claim them.
// Owns: the port map and the optional traffic recorder. Does not own the devices.
// Called by: the port layer (src/platform/ports.h) and by tests that attach devices.
#pragma once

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

  // A byte port and a word port of one device that the CPU's accesses reach without the table and
  // the virtual call (machine/cpu_ports.h). They lapse when another device claims either port,
  // when the device is detached, and while a recording is on (it sees every access).
  // Byte writes to select_port and the port after it (the card's two selects) go direct too.
  void set_direct_ports(PortDevice* device, uint16_t byte_port, uint16_t word_port, uint16_t select_port);
  // The direct ports, or NO_DIRECT_PORT (which no 16-bit port equals).
  static constexpr uint32_t NO_DIRECT_PORT = 0x10000;
  uint32_t direct_byte_port() const { return live_byte_port_; }
  uint32_t direct_word_port() const { return live_word_port_; }
  uint32_t direct_select_port() const { return live_select_port_; }

  // Recording keeps every access in order, claimed or not.
  void start_recording() {
    recording_ = true;
    traffic_.clear();
    update_direct_ports();
  }
  void stop_recording() {
    recording_ = false;
    update_direct_ports();
  }
  const std::vector<PortEvent>& traffic() const { return traffic_; }

 private:
  // An open ISA bus floats high.
  static constexpr uint8_t OPEN_BUS_BYTE = 0xFF;
  static constexpr uint16_t OPEN_BUS_WORD = 0xFFFF;

  void record(PortAccess access, uint16_t port, uint16_t value);
  void update_direct_ports();

  std::vector<PortDevice*> devices_;  // one entry per port, null when unclaimed
  bool recording_ = false;
  std::vector<PortEvent> traffic_;
  PortDevice* direct_device_ = nullptr;
  uint32_t byte_port_ = NO_DIRECT_PORT;  // as set
  uint32_t word_port_ = NO_DIRECT_PORT;
  uint32_t select_port_ = NO_DIRECT_PORT;
  uint32_t live_byte_port_ = NO_DIRECT_PORT;  // as in force now
  uint32_t live_word_port_ = NO_DIRECT_PORT;
  uint32_t live_select_port_ = NO_DIRECT_PORT;
};

}  // namespace machine
