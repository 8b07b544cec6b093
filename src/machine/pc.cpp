/*
 * Wires the devices to the machine's bus, clock and interrupt controller, then programs the timer
 * through its own ports as start-up code would. The constructor makes the finished machine
 * current, and the destructor puts back the one that was current before.
 */
#include "machine/pc.h"

#include "hw/pc_registers.h"

namespace machine {

namespace {
// What the BIOS programs at start-up.
constexpr uint8_t BIOS_CHANNEL0_CONTROL = pc::PIT_CW_CHANNEL0 | pc::PIT_CW_ACCESS_LOW_HIGH | pc::PIT_CW_MODE3;
constexpr uint8_t BIOS_CHANNEL1_CONTROL = pc::PIT_CW_CHANNEL1 | pc::PIT_CW_ACCESS_LOW | pc::PIT_CW_MODE2;
// 1193181 / 18 is about 66288 Hz, one refresh every 15 us.
constexpr uint8_t BIOS_REFRESH_COUNT = 18;
constexpr uint8_t BIOS_CHANNEL2_CONTROL = pc::PIT_CW_CHANNEL2 | pc::PIT_CW_ACCESS_LOW_HIGH | pc::PIT_CW_MODE3;
constexpr uint16_t BIOS_BEEP_COUNT = 1331;  // about 896 Hz
constexpr uint8_t VGA_STATUS_PORTS = 1;
constexpr uint8_t PIC_PORTS = 2;
constexpr uint8_t PIT_PORTS = 4;
}  // namespace

Pc::Pc()
    : pit_(machine_, &pic_),
      system_control_(machine_, pit_),
      vga_(machine_),
      previous_(current_system.parts.machine) {
  PortBus& bus = machine_.bus();
  bus.attach(&pic_, pc::PIC_COMMAND_PORT, PIC_PORTS);
  bus.attach(&pit_, pc::PIT_CHANNEL0_PORT, PIT_PORTS);
  bus.attach(&system_control_, pc::SYSTEM_CONTROL_PORT, 1);
  bus.attach(&vga_, pc::VGA_INPUT_STATUS_PORT, VGA_STATUS_PORTS);
  machine_.set_display(&vga_);
  // This must follow the attach of the same ports: a window whose ports do not belong to its
  // device in the port map lapses at once.
  bus.set_direct_window(PortBus::Direct::display, &vga_, pc::VGA_INPUT_STATUS_PORT, VGA_STATUS_PORTS);
  machine_.add_timed_device(&pit_);
  machine_.set_interrupt_controller(&pic_);

  pit_.write8(pc::PIT_CONTROL_PORT, BIOS_CHANNEL0_CONTROL);
  // Low byte, then high byte; a count of 0 stands for 65536.
  pit_.write8(pc::PIT_CHANNEL0_PORT, 0);
  pit_.write8(pc::PIT_CHANNEL0_PORT, 0);
  pit_.write8(pc::PIT_CONTROL_PORT, BIOS_CHANNEL1_CONTROL);
  pit_.write8(pc::PIT_CHANNEL1_PORT, BIOS_REFRESH_COUNT);
  pit_.write8(pc::PIT_CONTROL_PORT, BIOS_CHANNEL2_CONTROL);
  // 1331 is 0x0533, so 0x33 goes first and 0x05 second.
  pit_.write8(pc::PIT_CHANNEL2_PORT, static_cast<uint8_t>(BIOS_BEEP_COUNT & 0xFF));
  pit_.write8(pc::PIT_CHANNEL2_PORT, static_cast<uint8_t>(BIOS_BEEP_COUNT >> 8));

  machine_.set_vector(pc::PIC_VECTOR_BASE + pc::IRQ_TIMER, bios_timer_handler);
  Machine::install(&machine_);
}

Pc::~Pc() {
  // Restores only if this machine is still current, so one installed later stays in place.
  if (current_system.parts.machine == &machine_) Machine::install(previous_);
}

}  // namespace machine
