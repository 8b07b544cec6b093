/*
 * Exercises the driver's low-level port layer: card detection, memory sizing, indirect register
 * access, peek and poke, the delay, the mix control and 16-bit address translation. Tests that
 * need a card fit an emulated one, call the driver, then check either the card's own state or the
 * recorded port traffic. The two views complement each other, since traffic shows order and width
 * while the card shows the effect. The address test is pure arithmetic and needs no machine.
 */
#include <gtest/gtest.h>

#include "gus/gus_io.h"
#include "gus_fixture.h"

namespace gus_test {
namespace {

class GusIo : public GusFixture {};

struct SizeCase {
  uint32_t fitted_kb;
  uint16_t present;
  uint16_t size_kb;
};

TEST_F(GusIo, PresenceAndSizeFollowTheFittedMemory) {
  const SizeCase cases[] = {{0, 0, 0}, {256, 1, 256}, {512, 1, 512}, {768, 1, 768}, {1024, 1, 1024}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.fitted_kb);
    fit_card(c.fitted_kb);
    EXPECT_EQ(gus_present(), c.present);
    EXPECT_EQ(gus_dram_size(), c.size_kb);
  }
}

TEST_F(GusIo, NoCardAtTheConfiguredBase) {
  fit_card(1024, 0x240);
  // fit_card pointed the driver at 0x240, so the base has to be moved away again afterwards.
  gus_state().gus_base_port = 0x220;
  EXPECT_EQ(gus_present(), 0);
  EXPECT_EQ(gus_dram_size(), 0);
}

TEST_F(GusIo, PresenceTestLeavesTheProbedBytesAsFound) {
  machine::GusCard& card = fit_card(256);
  const uint8_t before[2] = {0x12, 0x34};
  card.load_dram(0, before, 2);
  ASSERT_EQ(gus_present(), 1);
  EXPECT_EQ(card.peek_dram(0), 0x12);
  EXPECT_EQ(card.peek_dram(1), 0x34);
  // Left running with the converter off.
  EXPECT_EQ(card.reset_register(), GUS_RESET_RUN);
}

TEST_F(GusIo, SizeProbeStopsAtTheFirstMissingBank) {
  fit_card(512);
  const auto t = traffic_of([] { EXPECT_EQ(gus_dram_size(), 512); });
  std::vector<uint8_t> banks;
  // A register select is paired with the data write after it, hence the bound of i + 1. The value
  // is the address shifted right by 16, so 0x40000 shows up as 4.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].port == 0x323 && t[i].value == GUS_REG_DRAM_ADDRESS_HIGH) banks.push_back(static_cast<uint8_t>(t[i + 1].value));
  }
  // Each probe sets the address four times (peek, poke, peek, poke); the one at 0xC0000 is never made.
  EXPECT_EQ(banks, std::vector<uint8_t>({0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8}));
}

TEST_F(GusIo, RegisterAccessSelectsThenMovesData) {
  fit_card();
  const auto t = traffic_of([] {
    gus_write_byte(GUS_REG_PAN, 9);
    gus_write_word(GUS_REG_FREQUENCY, 0x1234);
    gus_select_voice(3);
  });
  // Byte data goes to offset 0x105 and word data to 0x104, each after its register number at
  // 0x103; the voice select at 0x102 stands alone.
  const Trace want = Trace{}.out8(0x103, 0x0C).out8(0x105, 9).out8(0x103, 0x01).out16(0x104, 0x1234).out8(0x102, 3);
  EXPECT_EQ(t, want.events);
  // The recorded calls ended on voice 3, while pan and frequency went to voice 0, so voice 0 is
  // selected again before the registers are read back.
  gus_select_voice(0);
  EXPECT_EQ(card_->voice(0).pan, 9);
  EXPECT_EQ(card_->voice(0).frequency, 0x1234);
  EXPECT_EQ(gus_read_word(GUS_REG_FREQUENCY | GUS_REG_READ), 0x1234);
  EXPECT_EQ(gus_read_byte(GUS_REG_PAN | GUS_REG_READ), 9);
}

TEST_F(GusIo, PeekAndPokeReachOnBoardMemory) {
  machine::GusCard& card = fit_card(768);
  gus_poke(0xBFFFF, 0x5A);
  EXPECT_EQ(card.peek_dram(0xBFFFF), 0x5A);
  EXPECT_EQ(gus_peek(0xBFFFF), 0x5A);
  gus_poke(0xC0000, 0x5A);  // not fitted: ignored, reads 0
  EXPECT_EQ(gus_peek(0xC0000), 0);
}

TEST_F(GusIo, DelayIsSevenDramReads) {
  fit_card();
  const auto t = traffic_of([] { gus_delay(); });
  ASSERT_EQ(t.size(), 7u);
  for (const PortEvent& e : t) EXPECT_EQ(e.port, 0x327);
}

TEST_F(GusIo, MixOperationsTouchOnlyTheirBit) {
  fit_card();
  // Each operation makes a single write and no read, so the other bits come from this stored copy.
  // The steps build on one another: from 0x0B, output on clears bit 1 to give 0x09, and output off
  // sets it again.
  gus_state().gus_mix_control = 0x0B;
  struct Step {
    void (*op)();
    uint8_t written;
  };
  const Step steps[] = {{gus_output_on, 0x09},  {gus_output_off, 0x0B}, {gus_line_in_on, 0x0A},
                        {gus_line_in_off, 0x0B}, {gus_mic_on, 0x0F},     {gus_mic_off, 0x0B}};
  for (const Step& s : steps) {
    const auto t = traffic_of(s.op);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], (PortEvent{PortAccess::Write8, 0x220, s.written}));
    EXPECT_EQ(card_->mix_control(), s.written);
  }
}

TEST(GusAddress, SixteenBitTranslationAndBack) {
  // The top two of the 20 address bits stay and the low 18 shift right by one: 0x40002 keeps
  // 0x40000 and turns 2 into 1.
  EXPECT_EQ(gus_address_16bit(0x40002), 0x40001u);
  EXPECT_EQ(gus_address_16bit(0x3FFFE), 0x1FFFFu);
  EXPECT_EQ(gus_address_16bit(0xC0000), 0xC0000u);
  EXPECT_EQ(gus_address_from_registers(0x0200, 0x0800, GUS_VOICE_16BIT), 0x40002u);
  EXPECT_EQ(gus_address_from_registers(0x0200, 0x0800, 0), 0x40001u);
  // The high register's bits 15..13 land in bits 22..20.
  EXPECT_EQ(gus_address_from_registers(0, 0xE000, 0), 0x700000u);
  // Only even addresses survive the round trip, because the shift drops bit 0.
  for (uint32_t a : {0x00000u, 0x3FFFEu, 0x40002u, 0x7FFFEu, 0xFFFFEu}) {
    const uint32_t r = gus_address_16bit(a);
    EXPECT_EQ(gus_address_from_registers(gus_address_low(r), gus_address_high(r), GUS_VOICE_16BIT), a);
  }
}

}  // namespace
}  // namespace gus_test
