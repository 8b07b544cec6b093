#include "machine/pic.h"

#include "hw/pc_registers.h"

namespace machine {

namespace {
constexpr int PIC_LINES = 8;
constexpr uint8_t VECTOR_BASE_MASK = 0xF8;

// The highest-priority (lowest-numbered) bit set, or PIC_LINES.
int highest_priority(uint8_t bits) {
  for (int line = 0; line < PIC_LINES; ++line) {
    if (bits & (1u << line)) return line;
  }
  return PIC_LINES;
}
}  // namespace

void Pic::raise_irq(uint8_t line) {
  if (line < PIC_LINES) irr_ = static_cast<uint8_t>(irr_ | (1u << line));
  note_change();
}

int Pic::take_pending_vector() {
  if (init_step_ != InitStep::None) return -1;
  const int line = highest_priority(static_cast<uint8_t>(irr_ & ~imr_));
  // A request waits while a level of equal or higher priority is in service.
  if (line >= highest_priority(isr_)) return -1;
  const uint8_t bit = static_cast<uint8_t>(1u << line);
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  isr_ = static_cast<uint8_t>(isr_ | bit);
  return vector_base_ + line;
}

uint8_t Pic::read8(uint16_t port) {
  if (port == pc::PIC_DATA_PORT) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic::write8(uint16_t port, uint8_t value) {
  note_change();
  if (port == pc::PIC_DATA_PORT) {
    write_data(value);
  } else {
    write_command(value);
  }
}

void Pic::write_command(uint8_t value) {
  if (value & pc::PIC_ICW1) {
    // Initialisation forgets requests, in-service levels and the mask.
    irr_ = isr_ = imr_ = 0;
    read_isr_ = false;
    expect_icw4_ = (value & pc::PIC_ICW1_NEED_ICW4) != 0;
    single_ = (value & pc::PIC_ICW1_SINGLE) != 0;
    init_step_ = InitStep::Icw2;
    return;
  }
  if ((value & pc::PIC_OCW3_SELECT_MASK) == pc::PIC_OCW3) {
    if (value & pc::PIC_OCW3_READ_REGISTER) read_isr_ = (value & pc::PIC_OCW3_READ_ISR) != 0;
    return;
  }
  // OCW2. A non-specific EOI with nothing in service changes nothing.
  const uint8_t command = value & pc::PIC_OCW2_EOI_MASK;
  if (command == pc::PIC_EOI) {
    const int line = highest_priority(isr_);
    if (line < PIC_LINES) isr_ = static_cast<uint8_t>(isr_ & ~(1u << line));
  } else if (command == pc::PIC_SPECIFIC_EOI) {
    isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & pc::PIC_LEVEL_MASK)));
  }
}

void Pic::write_data(uint8_t value) {
  const InitStep after_icw3 = expect_icw4_ ? InitStep::Icw4 : InitStep::None;
  switch (init_step_) {
    case InitStep::Icw2:
      vector_base_ = value & VECTOR_BASE_MASK;
      init_step_ = single_ ? after_icw3 : InitStep::Icw3;
      return;
    case InitStep::Icw3:  // cascade wiring: nothing hangs off this controller here
      init_step_ = after_icw3;
      return;
    case InitStep::Icw4:  // 8086 mode, normal EOI: the only mode emulated
      init_step_ = InitStep::None;
      return;
    case InitStep::None:
      imr_ = value;
  }
}

}  // namespace machine
