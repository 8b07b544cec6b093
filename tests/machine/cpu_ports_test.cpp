// The CPU's port accesses reach the card's selects, data and DRAM ports directly, past the bus: they
// must leave the card and the clock exactly as the bus's dispatch does, and give way to a
// recording or to another device on those ports.
#include "machine/cpu_ports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/gf1_registers.h"
#include "hw/pc_registers.h"
#include "machine/pc.h"

namespace {

constexpr uint16_t BASE = 0x220;
constexpr uint16_t VOICE = BASE + GUS_VOICE_SELECT_PORT;
constexpr uint16_t SELECT = BASE + GUS_REGISTER_SELECT_PORT;
constexpr uint16_t DATA_LOW = BASE + GUS_DATA_LOW_PORT;
constexpr uint16_t DATA_HIGH = BASE + GUS_DATA_HIGH_PORT;
constexpr uint16_t DRAM = BASE + GUS_DRAM_PORT;
constexpr uint16_t UNANSWERED = DATA_HIGH + 1;

struct Outcome {
  std::vector<uint8_t> read_back;
  uint64_t now;
  bool operator==(const Outcome&) const = default;
};

// The driver's upload sequence for bytes at 0x1FFF0 on (across a 64 KB bank), then the delay
// loop's dummy reads and a read back of each byte.
Outcome upload_and_read(machine::Machine& m, const std::vector<uint8_t>& bytes) {
  constexpr uint32_t AT = 0x1FFF0;
  Outcome o{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t address = AT + static_cast<uint32_t>(i);
    m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_HIGH);
    m.cpu_out8(DATA_HIGH, static_cast<uint8_t>(address >> 16));
    m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_LOW);
    m.cpu_out16(DATA_LOW, static_cast<uint16_t>(address));
    m.cpu_out8(DRAM, bytes[i]);
  }
  for (int i = 0; i < 7; ++i) m.cpu_in8(DRAM);
  // The voice select keeps bits 4..0; a register select drops a latched data low byte.
  for (const uint8_t voice : {0xE5, 0x1F, 0x20}) {
    m.cpu_out8(VOICE, voice);
    o.read_back.push_back(m.cpu_in8(VOICE));
  }
  // A voice's registers through the data ports: a word, and a latched low byte that the high byte
  // executes; read back as bytes and as a word. The port inside the run that nothing answers floats.
  m.cpu_out8(VOICE, 3);
  m.cpu_out8(SELECT, GUS_REG_FREQUENCY);
  m.cpu_out16(DATA_LOW, 0x1234);
  m.cpu_out8(SELECT, GUS_REG_PAN);
  m.cpu_out8(DATA_LOW, 0x99);
  m.cpu_out8(DATA_HIGH, 0x0B);
  m.cpu_out8(SELECT, GUS_REG_FREQUENCY | GUS_REG_READ);
  o.read_back.push_back(m.cpu_in8(DATA_LOW));
  o.read_back.push_back(m.cpu_in8(DATA_HIGH));
  m.cpu_out8(SELECT, GUS_REG_PAN | GUS_REG_READ);
  o.read_back.push_back(static_cast<uint8_t>(m.cpu_in16(DATA_LOW) >> 8));
  o.read_back.push_back(m.cpu_in8(UNANSWERED));
  m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_LOW);
  m.cpu_out8(DATA_LOW, 0x34);
  m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_HIGH);
  m.cpu_out8(DATA_HIGH, 0x01);
  o.read_back.push_back(m.cpu_in8(SELECT));
  o.read_back.push_back(static_cast<uint8_t>(m.cpu_in16(DATA_LOW)));
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t address = AT + static_cast<uint32_t>(i);
    m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_HIGH);
    m.cpu_out8(DATA_HIGH, static_cast<uint8_t>(address >> 16));
    m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_LOW);
    m.cpu_out16(DATA_LOW, static_cast<uint16_t>(address));
    o.read_back.push_back(m.cpu_in8(DRAM));
  }
  o.now = m.now();
  return o;
}

TEST(CpuPorts, DirectAccessesLeaveTheCardAndTheClockAsTheBusDoes) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 0x80, 0xFF, 0, 7, 9, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  machine::Machine direct_machine;
  machine::GusCard direct_card(direct_machine, BASE, 256);
  ASSERT_EQ(direct_machine.bus().direct_window(machine::PortBus::Direct::card), VOICE);
  const Outcome direct = upload_and_read(direct_machine, bytes);

  // Recording sees every access, so the bus dispatches them all.
  machine::Machine recorded_machine;
  machine::GusCard recorded_card(recorded_machine, BASE, 256);
  recorded_machine.bus().start_recording();
  EXPECT_EQ(recorded_machine.bus().direct_window(machine::PortBus::Direct::card), machine::PortBus::NO_DIRECT_PORT);
  const Outcome recorded = upload_and_read(recorded_machine, bytes);
  EXPECT_EQ(recorded_machine.bus().traffic().size(), bytes.size() * 10 + 7 + 6 + 12 + 6);
  recorded_machine.bus().stop_recording();
  EXPECT_EQ(recorded_machine.bus().direct_window(machine::PortBus::Direct::card), VOICE);

  std::vector<uint8_t> expected = {0x05, 0x1F, 0x00, 0x34, 0x12, 0x0B, 0xFF, GUS_REG_DRAM_ADDRESS_HIGH, 0x00};
  expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(direct.read_back, expected);
  EXPECT_EQ(direct, recorded);
}

// A device attached later on the DRAM port takes its accesses, and the card's memory stays as it was.
TEST(CpuPorts, ADeviceClaimingTheDramPortGetsItsAccesses) {
  struct Catcher : machine::PortDevice {
    std::vector<uint8_t> written;
    uint8_t read8(uint16_t) override { return 0x5A; }
    void write8(uint16_t, uint8_t value) override { written.push_back(value); }
  };
  machine::Machine m;
  machine::GusCard card(m, BASE, 256);
  Catcher catcher;
  m.bus().attach(&catcher, DRAM, 1);
  EXPECT_EQ(m.bus().direct_window(machine::PortBus::Direct::card), machine::PortBus::NO_DIRECT_PORT);
  m.cpu_out8(SELECT, GUS_REG_DRAM_ADDRESS_LOW);
  m.cpu_out16(DATA_LOW, 0x10);
  m.cpu_out8(DRAM, 0x77);
  EXPECT_EQ(m.cpu_in8(DRAM), 0x5A);
  EXPECT_EQ(catcher.written, std::vector<uint8_t>{0x77});
  EXPECT_EQ(card.read_dram(), 0);
}

}  // namespace

// The display's status port is reached directly too: reads answer as the beam stands, a recording
// sees them, and a device claiming the port afterwards gets them.
TEST(CpuPorts, TheDisplayStatusReachesTheDisplayUntilTheBusNeedsIt) {
  struct Catcher : machine::PortDevice {
    uint8_t read8(uint16_t) override { return 0x5A; }
    void write8(uint16_t, uint8_t) override {}
  };
  machine::Pc pc;
  machine::Machine& m = pc.machine();
  ASSERT_EQ(m.bus().direct_window(machine::PortBus::Direct::display), pc::VGA_INPUT_STATUS_PORT);
  // Strides that land on both sides of the status's changes.
  for (const uint64_t stride : {uint64_t{0}, uint64_t{5}, uint64_t{37}}) {
    for (int i = 0; i < 2000; ++i) {
      const uint64_t tick = m.now();
      ASSERT_EQ(m.cpu_in8(pc::VGA_INPUT_STATUS_PORT), pc.vga().status_at(tick)) << "tick " << tick;
      m.elapse(stride);
    }
  }
  m.bus().start_recording();
  const uint8_t recorded = m.cpu_in8(pc::VGA_INPUT_STATUS_PORT);
  m.bus().stop_recording();
  ASSERT_EQ(m.bus().traffic().size(), 1u);
  EXPECT_EQ(m.bus().traffic()[0], (machine::PortEvent{machine::PortAccess::Read8, pc::VGA_INPUT_STATUS_PORT, recorded}));
  Catcher catcher;
  m.bus().attach(&catcher, pc::VGA_INPUT_STATUS_PORT, 1);
  EXPECT_EQ(m.cpu_in8(pc::VGA_INPUT_STATUS_PORT), 0x5A);
  EXPECT_EQ(m.bus().direct_window(machine::PortBus::Direct::display), machine::PortBus::NO_DIRECT_PORT);
  m.bus().detach(&catcher);
}
