/*
 * Exercises the card set-up code against a simulated Ultrasound: reading the ULTRASND variable,
 * coding and programming the DMA and IRQ latches, resetting the chip, and opening, restarting and
 * closing the card. A test fits a card, fills the shared driver state or the environment, then
 * calls the driver. Results are checked in that state, in the card's own registers and memory, or
 * as the exact sequence of port accesses. Expected traces give ports as offsets from the card's
 * base.
 */
#include <gtest/gtest.h>

#include "gus/gus_config.h"
#include "gus/gus_heap.h"
#include "gus_fixture.h"

namespace gus_test {
namespace {

class GusConfig : public GusFixture {};

// A rejected number is itself stored, but nothing after it is, so a failing row shows how far
// reading got: "220,1,1,16,5" leaves irq1 at 16 and irq2 at 0.
struct GrammarCase {
  const char* value;  // null: the variable is not set
  uint16_t result;
  uint16_t port, dma1, dma2, irq1, irq2;  // what is stored (also after a failure)
};

TEST_F(GusConfig, UltrasndGrammar) {
  const GrammarCase cases[] = {
      {"220,1,1,5,5", 1, 0x220, 1, 1, 5, 5},
      {"240,1,3,5,11", 1, 0x240, 1, 3, 5, 11},
      {"220 5 5 7 7", 1, 0x220, 5, 5, 7, 7},            // blanks alone separate
      {"220 , 1 , 1 , 5 , 5", 1, 0x220, 1, 1, 5, 5},    // blanks on both sides of the commas
      {"\t2a0,\t7,6,15,12 and more", 1, 0x2A0, 7, 6, 15, 12},  // nothing after the fifth number is read
      {"2A0,1,1,5,5", 1, 0x2A0, 1, 1, 5, 5},
      {nullptr, 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
      {"220,1,1,5", 0, 0x220, 1, 1, 5, 0},              // four numbers
      {"220,0,1,5,5", 0, 0x220, 0, 0, 0, 0},            // a zero number
      {"220,,1,5,5", 0, 0x220, 0, 0, 0, 0},             // an absent number
      {"0,1,1,5,5", 0, 0, 0, 0, 0, 0},
      {"220,8,1,5,5", 0, 0x220, 8, 0, 0, 0},            // no DMA channel above 7
      {"220,1,1,16,5", 0, 0x220, 1, 1, 16, 0},          // no IRQ above 15
      {"220,1,1,5,65541", 0, 0x220, 1, 1, 5, 5},        // beyond the table before its 16 bits are kept
      {"220,1,1,5,5,", 1, 0x220, 1, 1, 5, 5},
      {"260,1,1,5,5", 0, 0x260, 1, 1, 5, 5},            // no card answers there
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Without a fresh state, numbers from the previous row would remain in the fields this row
    // expects to be 0.
    gus_state() = GusState{};
    // The card sits at the row's port so that it answers there. The 0x260 row gets a card at 0x220
    // instead, which makes its five good numbers fail for want of a card.
    fit_card(1024, c.port == 0x260 ? 0x220 : (c.port ? c.port : 0x220));
    // Cleared after fitting, so a port seen below can only come from gus_configure; rows that
    // expect port 0 rely on this.
    gus_state().gus_base_port = 0;
    if (c.value) {
      setenv("ULTRASND", c.value, 1);
    } else {
      unsetenv("ULTRASND");
    }
    EXPECT_EQ(gus_configure(), c.result);
    const GusState& s = gus_state();
    EXPECT_EQ(s.gus_base_port, c.port);
    EXPECT_EQ(s.gus_dma1, c.dma1);
    EXPECT_EQ(s.gus_dma2, c.dma2);
    EXPECT_EQ(s.gus_irq1, c.irq1);
    EXPECT_EQ(s.gus_irq2, c.irq2);
  }
}

TEST(GusSeparator, SkipsBlanksAndOneComma) {
  const char* text = " \t, ,5";
  // Offsets 0 and 1 are blanks and 2 is the comma, so the result is the blank at 3. The second
  // comma is left over, which is how "220,,1,5,5" comes to have an absent number.
  EXPECT_EQ(gus_skip_separator(text), text + 3);
  EXPECT_EQ(gus_skip_separator(nullptr), nullptr);
  // Reaching the end of the text gives null, whether or not a comma was passed.
  EXPECT_EQ(gus_skip_separator("  "), nullptr);
  EXPECT_EQ(gus_skip_separator(" ,"), nullptr);
}

// The first channel's code goes in bits 0 to 2, the second's in bits 3 to 5. An equal, non-zero
// pair sets 0x40 and leaves the second field 0. DMA 7 and 6 have codes 5 and 4: 5 | 4 << 3 is
// 0x25.
struct LatchCase {
  uint16_t dma1, dma2, irq1, irq2;
  uint8_t dma, irq;
};

TEST(GusLatches, LatchBytes) {
  const LatchCase cases[] = {
      {1, 1, 5, 5, 0x41, 0x42},   // equal and non-zero: shared
      {1, 3, 5, 11, 0x11, 0x2A},  // 1 | 2 << 3, 2 | 5 << 3
      {5, 5, 7, 7, 0x43, 0x44},
      {0, 0, 0, 0, 0x00, 0x00},   // equal but zero: not shared
      {7, 6, 15, 12, 0x25, 0x37},
      {2, 4, 9, 13, 0x00, 0x00},  // channels without a code program code 0
  };
  for (const LatchCase& c : cases) {
    EXPECT_EQ(gus_latch_byte(GUS_DMA_LATCH, 8, c.dma1, c.dma2), c.dma);
    EXPECT_EQ(gus_latch_byte(GUS_IRQ_LATCH, 16, c.irq1, c.irq2), c.irq);
  }
  // A channel outside the table has no code rather than reading past it.
  EXPECT_EQ(gus_latch_byte(GUS_DMA_LATCH, 8, 9, 1), 0x08);
}

TEST_F(GusConfig, LatchProgrammingSequence) {
  machine::GusCard& card = fit_card();
  gus_state().gus_mix_control = 0x0B;
  const auto t = traffic_of([] { gus_set_latches(1, 1, 5, 5); });
  // Offset 0x00B reaches the DMA or the IRQ latch depending on bit 0x40 of the mixer byte written
  // before it: 0x0B selects DMA, 0x4B IRQ. The DMA byte goes out first with 0x80 added, 0xC1, and
  // then plain, 0x41.
  const Trace want = Trace{}
                         .out8(0x00F, 5)
                         .out8(0x000, 0x0B)
                         .out8(0x00B, 0)
                         .out8(0x00F, 0)
                         .out8(0x000, 0x0B)
                         .out8(0x00B, 0xC1)
                         .out8(0x000, 0x4B)
                         .out8(0x00B, 0x42)
                         .out8(0x000, 0x0B)
                         .out8(0x00B, 0x41)
                         .out8(0x000, 0x4B)
                         .out8(0x00B, 0x42)
                         .out8(0x102, 0)
                         .out8(0x000, 0x0B)
                         .out8(0x102, 0);
  EXPECT_EQ(t, want.events);
  EXPECT_EQ(gus_state().gus_mix_control, 0x0B);
  EXPECT_EQ(card.dma_latch(), 0x41);
  EXPECT_EQ(card.irq_latch(), 0x42);
  // The write under register control 5 reached neither latch.
  gus_state().gus_mix_control = 0x02;
  // Starting from 0x02, the stored mixer byte still ends as 0x0B, so the call itself sets bits
  // 0x08 and 0x01.
  gus_set_latches(1, 3, 5, 11);
  EXPECT_EQ(gus_state().gus_mix_control, 0x0B);
  EXPECT_EQ(card.dma_latch(), 0x11);
  EXPECT_EQ(card.irq_latch(), 0x2A);
}

// The reset's expected traffic, written out from its steps.
Trace reset_trace(uint8_t voices) {
  Trace t;
  // One unit of delay is seven reads of the memory data port, so delay(10) is 70 reads.
  const auto delay = [&t](int n) {
    for (int i = 0; i < 7 * n; ++i) t.in8(0x107, 0);
  };
  const auto reg8 = [&t](uint8_t r, uint8_t v) { t.out8(0x103, r).out8(0x105, v); };
  const auto reg16 = [&t](uint8_t r, uint16_t v) { t.out8(0x103, r).out16(0x104, v); };
  // These reads acknowledge interrupts pending on the card; their values are not used.
  const auto clear_status = [&t] {
    t.in8(0x006, 0);
    for (uint8_t r : {0x41, 0x49, 0x8F}) t.out8(0x103, r).in8(0x105, 0);
  };
  // Four zero bytes at address 0.
  t.out8(0x103, 0x44).out8(0x105, 0).out8(0x103, 0x43);
  // Index 0x43 stays selected, so each byte needs only its low address word and the data write.
  for (uint16_t a = 0; a < 4; ++a) t.out16(0x104, a).out8(0x107, 0);
  reg8(0x4C, 0);
  delay(10);
  reg8(0x4C, 1);
  delay(10);
  t.out8(0x100, 3);
  delay(10);
  t.out8(0x100, 0);
  reg8(0x41, 0);
  reg8(0x45, 0);
  reg8(0x49, 0);
  // The register takes the count less one with the top two bits set: 14 voices give 0xCD, 32 give
  // 0xDF.
  reg8(0x0E, static_cast<uint8_t>((voices - 1) | 0xC0));
  clear_status();
  for (uint8_t v = 0; v < voices; ++v) {
    t.out8(0x102, v);
    // Voice and ramp are both halted, with a short wait, before addresses and volume change under
    // them.
    reg8(0x00, 3);
    reg8(0x0D, 3);
    delay(1);
    reg16(0x01, 0x0400);
    reg16(0x02, 0);
    reg16(0x03, 0);
    reg16(0x04, 0);
    reg16(0x05, 0);
    reg8(0x06, 1);
    reg8(0x07, 0x10);
    reg8(0x08, 0xE0);
    reg16(0x09, 0);
    reg16(0x0A, 0);
    reg16(0x0B, 0);
    reg8(0x0C, 7);
  }
  // Repeated so that nothing raised during the voice loop is still pending when 0x4C gets its
  // final value.
  clear_status();
  reg8(0x4C, 3);
  return t;
}

TEST_F(GusConfig, ResetTraffic) {
  fit_card();
  const auto t = traffic_of([] { gus_reset(14); });
  expect_same_traffic(t, reset_trace(14).events);
}

TEST_F(GusConfig, ResetClampsTheVoiceCount) {
  machine::GusCard& card = fit_card();
  const struct {
    int16_t asked;
    uint8_t runs;
  } cases[] = {{0, 14}, {40, 32}, {-5, 14}, {14, 14}, {32, 32}, {20, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    // The card is not refitted between rows, so this also shows that a reset does not depend on
    // the voice count before it.
    const auto t = traffic_of([&] { gus_reset(c.asked); });
    expect_same_traffic(t, reset_trace(c.runs).events);
    EXPECT_EQ(gus_state().gus_active_voices, c.runs);
    EXPECT_EQ(card.active_voices(), c.runs);
    // The rate falls as voices are added: 44100 Hz at 14, 30870 Hz at 20.
    EXPECT_EQ(card.output_rate_hz(), 617400u / c.runs);
  }
}

TEST_F(GusConfig, ResetLeavesEveryVoiceStoppedAndSilentAtZero) {
  machine::GusCard& card = fit_card();
  const uint8_t junk[4] = {9, 9, 9, 9};
  // Non-zero bytes first, so the zeros found later must have been written by the reset.
  card.load_dram(0, junk, 4);
  gus_reset(16);
  for (uint8_t v = 0; v < 16; ++v) {
    const machine::Gf1Voice& voice = card.voice(v);
    EXPECT_EQ(voice.control, 3);
    EXPECT_EQ(voice.ramp_control, 3);
    EXPECT_EQ(voice.volume, 0);
    EXPECT_EQ(voice.position, 0);
    EXPECT_EQ(voice.pan, 7);
    EXPECT_EQ(voice.frequency, 0x0400);
  }
  for (uint32_t a = 0; a < 4; ++a) EXPECT_EQ(card.peek_dram(a), 0);
  EXPECT_EQ(card.reset_register(), GUS_RESET_RUN | GUS_RESET_DAC);
}

TEST_F(GusConfig, CardOpenWritesTheMixerThreeTimesAndStartsAFreshHeap) {
  machine::GusCard& card = fit_card(512);
  GusState& s = gus_state();
  // Opening takes the channels from the state, where gus_configure would have put them.
  s.gus_dma1 = s.gus_dma2 = 1;
  s.gus_irq1 = s.gus_irq2 = 5;
  const auto t = traffic_of([] { gus_card_open(14); });
  ASSERT_GE(t.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t[i], (PortEvent{PortAccess::Write8, 0x220, 0x0B}));
  EXPECT_EQ(s.gus_mix_control, 0x0B);
  EXPECT_EQ(card.mix_control(), 0x0B);
  EXPECT_EQ(s.gus_free_list, GUS_HEAP_START);
  // The heap leaves out the first 32 bytes, so the zeros at address 0, where reset voices rest,
  // are not handed out to samples.
  EXPECT_EQ(gus_dram_free_total(), 512u * 1024 - 32);
  for (uint32_t a = 0; a < 4; ++a) EXPECT_EQ(card.peek_dram(a), 0);
  EXPECT_EQ(card.dma_latch(), 0x41);
  EXPECT_EQ(card.irq_latch(), 0x42);
}

TEST_F(GusConfig, RestartKeepsTheHeapAndCloseRunsFourteenVoices) {
  machine::GusCard& card = fit_card(256);
  gus_card_open(14);
  const uint32_t a = gus_dram_alloc(1000);
  const uint8_t data[3] = {1, 2, 3};
  gus_dram_write(a, data, 3);
  gus_card_restart(24);
  EXPECT_EQ(card.active_voices(), 24);
  // 1000 bytes take 1024, as blocks are multiples of 32. The restart has kept that block and its
  // data.
  EXPECT_EQ(gus_dram_free_total(), 256u * 1024 - 32 - 1024);
  EXPECT_EQ(card.peek_dram(a + 2), 3);
  gus_card_close();
  EXPECT_EQ(card.active_voices(), 14);
  EXPECT_EQ(card.mix_control() & GUS_MIX_LINE_OUT_OFF, GUS_MIX_LINE_OUT_OFF);
  // Closing resets the chip but gives no memory back; the block is still counted as taken.
  EXPECT_EQ(gus_dram_free_total(), 256u * 1024 - 32 - 1024);
}

}  // namespace
}  // namespace gus_test
