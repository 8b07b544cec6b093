#include "machine/pic.h"

#include <gtest/gtest.h>

#include "hw/pc_registers.h"

namespace {

using namespace pc;

TEST(Pic, TimerIrqDeliversVector8OnceUntilTheEndOfInterrupt) {
  machine::Pic pic;
  EXPECT_EQ(pic.take_pending_vector(), -1);
  pic.raise_irq(IRQ_TIMER);
  EXPECT_EQ(pic.take_pending_vector(), 8);
  pic.raise_irq(IRQ_TIMER);  // a further edge while in service waits
  pic.raise_irq(IRQ_TIMER);  // and edges collapse into one request
  EXPECT_EQ(pic.take_pending_vector(), -1);
  pic.write8(PIC_COMMAND_PORT, PIC_EOI);
  EXPECT_EQ(pic.take_pending_vector(), 8);
  EXPECT_EQ(pic.take_pending_vector(), -1);
  pic.write8(PIC_COMMAND_PORT, PIC_EOI);
  EXPECT_EQ(pic.in_service_register(), 0);
  pic.write8(PIC_COMMAND_PORT, PIC_EOI);  // nothing in service: no effect
  EXPECT_EQ(pic.take_pending_vector(), -1);
}

TEST(Pic, PriorityMaskAndRegisterReads) {
  machine::Pic pic;
  pic.raise_irq(5);
  EXPECT_EQ(pic.take_pending_vector(), 8 + 5);
  pic.raise_irq(IRQ_TIMER);  // outranks the level in service: nests
  EXPECT_EQ(pic.take_pending_vector(), 8);
  pic.raise_irq(3);  // below IRQ 0 in service: waits
  EXPECT_EQ(pic.take_pending_vector(), -1);
  pic.write8(PIC_COMMAND_PORT, PIC_OCW3 | PIC_OCW3_READ_REGISTER | PIC_OCW3_READ_ISR);
  EXPECT_EQ(pic.read8(PIC_COMMAND_PORT), 0x21);  // levels 0 and 5 in service
  pic.write8(PIC_COMMAND_PORT, PIC_EOI);         // ends the highest: IRQ 0
  EXPECT_EQ(pic.take_pending_vector(), 8 + 3);   // 3 outranks 5
  pic.write8(PIC_COMMAND_PORT, PIC_SPECIFIC_EOI | 5);
  EXPECT_EQ(pic.read8(PIC_COMMAND_PORT), 0x08);

  pic.write8(PIC_COMMAND_PORT, PIC_EOI);
  pic.write8(PIC_DATA_PORT, 0x01);  // mask IRQ 0
  EXPECT_EQ(pic.read8(PIC_DATA_PORT), 0x01);
  pic.raise_irq(IRQ_TIMER);
  EXPECT_EQ(pic.take_pending_vector(), -1);
  pic.write8(PIC_COMMAND_PORT, PIC_OCW3 | PIC_OCW3_READ_REGISTER);
  EXPECT_EQ(pic.read8(PIC_COMMAND_PORT), 0x01);  // requested, masked
  pic.write8(PIC_DATA_PORT, 0x00);
  EXPECT_EQ(pic.take_pending_vector(), 8);
}

TEST(Pic, InitialisationSetsTheVectorBase) {
  machine::Pic pic;
  pic.write8(PIC_COMMAND_PORT, PIC_ICW1 | PIC_ICW1_NEED_ICW4);
  pic.raise_irq(IRQ_TIMER);
  EXPECT_EQ(pic.take_pending_vector(), -1);  // nothing is delivered mid-initialisation
  pic.write8(PIC_DATA_PORT, 0x50);  // ICW2
  pic.write8(PIC_DATA_PORT, 0x04);  // ICW3
  pic.write8(PIC_DATA_PORT, 0x01);  // ICW4
  EXPECT_EQ(pic.take_pending_vector(), 0x50);
}

}  // namespace
