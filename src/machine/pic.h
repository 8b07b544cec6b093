// The emulated 8259 interrupt controller (the master, IRQ 0 to 7) at ports 20h and 21h.
// Owns: the request, in-service and mask registers. Does not own the devices that raise lines.
// Called by: the PIT (IRQ 0), the CPU model (take_pending_vector) and the port bus.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "hw/pc_registers.h"
#include "machine/port_bus.h"

namespace machine {

// Something that raises interrupt request lines (edge-triggered).
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  virtual void raise_irq(uint8_t line) = 0;
};

// Duties: latch rising edges in the request register; hand the CPU the
// highest-priority request that outranks everything in service (IRQ 0 first);
// keep a level in service until an end-of-interrupt command clears it.
class Pic : public PortDevice, public InterruptController, public IrqSink {
 public:
  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;
  int take_pending_vector() override;
  void raise_irq(uint8_t line) override;

  uint8_t in_service_register() const { return isr_; }

 private:
  void write_command(uint8_t value);
  void write_data(uint8_t value);

  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0;
  uint8_t vector_base_ = pc::PIC_VECTOR_BASE;
  bool read_isr_ = false;  // OCW3 choice for command-port reads
  enum class InitStep : uint8_t { None, Icw2, Icw3, Icw4 };
  InitStep init_step_ = InitStep::None;  // the initialisation word expected next
  bool expect_icw4_ = false;
  bool single_ = false;
};

}  // namespace machine
