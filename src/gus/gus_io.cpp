/*
 * Turns register numbers, memory addresses and mix switches into port accesses on the card. A
 * register access is a pair, the number to the select port and then the data, and nothing may
 * select another register in between. Memory bytes go through the DRAM port at the address set
 * just before, and the presence and size probes are built on those single-byte accesses. Ports are
 * computed from the base port in gus_state(), which must be set first.
 */
#include "gus/gus_io.h"

#include "gus/gus_state.h"
#include "platform/ports.h"

namespace {
constexpr int DELAY_READS = 7;
constexpr uint8_t PRESENCE_BYTE_0 = 0xAA;
constexpr uint8_t PRESENCE_BYTE_1 = 0x55;
constexpr uint8_t PROBE_BYTE = 0xAA;
constexpr uint32_t BANK_PROBES = 4;
constexpr uint16_t BANK_KB = 256;

void set_mix_bits(uint8_t bits, bool on) {
  GusState& s = gus_state();
  s.gus_mix_control = on ? static_cast<uint8_t>(s.gus_mix_control | bits) : static_cast<uint8_t>(s.gus_mix_control & ~bits);
  port_out8(gus_port(GUS_MIX_CONTROL_PORT), s.gus_mix_control);
}

// Leaves the high address register selected, so code that streams low words must select the low
// register itself.
void set_dram_address(uint32_t address) {
  gus_write_word(GUS_REG_DRAM_ADDRESS_LOW, static_cast<uint16_t>(address & 0xFFFF));
  gus_write_byte(GUS_REG_DRAM_ADDRESS_HIGH, static_cast<uint8_t>((address >> 16) & 0xFF));
}
}  // namespace

uint16_t gus_port(uint16_t offset) { return static_cast<uint16_t>(gus_state().gus_base_port + offset); }

void gus_write_byte(uint8_t reg, uint8_t value) {
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), reg);
  port_out8(gus_port(GUS_DATA_HIGH_PORT), value);
}

void gus_write_word(uint8_t reg, uint16_t value) {
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), reg);
  port_out16(gus_port(GUS_DATA_LOW_PORT), value);
}

uint8_t gus_read_byte(uint8_t reg) {
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), reg);
  return port_in8(gus_port(GUS_DATA_HIGH_PORT));
}

uint16_t gus_read_word(uint8_t reg) {
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), reg);
  return port_in16(gus_port(GUS_DATA_LOW_PORT));
}

void gus_delay() {
  for (int i = 0; i < DELAY_READS; ++i) port_in8(gus_port(GUS_DRAM_PORT));
}

uint8_t gus_peek(uint32_t address) {
  set_dram_address(address);
  return port_in8(gus_port(GUS_DRAM_PORT));
}

void gus_poke(uint32_t address, uint8_t value) {
  set_dram_address(address);
  port_out8(gus_port(GUS_DRAM_PORT), value);
}

void gus_select_voice(uint8_t voice) { port_out8(gus_port(GUS_VOICE_SELECT_PORT), voice); }

// The line bits switch off when set, while the microphone bit switches on when set.
void gus_line_in_off() { set_mix_bits(GUS_MIX_LINE_IN_OFF, true); }
void gus_line_in_on() { set_mix_bits(GUS_MIX_LINE_IN_OFF, false); }
void gus_output_off() { set_mix_bits(GUS_MIX_LINE_OUT_OFF, true); }
void gus_output_on() { set_mix_bits(GUS_MIX_LINE_OUT_OFF, false); }
void gus_mic_on() { set_mix_bits(GUS_MIX_MIC_ON, true); }
void gus_mic_off() { set_mix_bits(GUS_MIX_MIC_ON, false); }

uint16_t gus_present() {
  gus_write_byte(GUS_REG_RESET, 0);
  gus_delay();
  gus_delay();
  gus_write_byte(GUS_REG_RESET, GUS_RESET_RUN);
  gus_delay();
  gus_delay();
  // Both bytes are saved before either is overwritten, so they can be put back afterwards.
  const uint8_t a = gus_peek(0);
  const uint8_t b = gus_peek(1);
  gus_poke(0, PRESENCE_BYTE_0);
  const uint8_t c = gus_peek(0);
  gus_poke(1, PRESENCE_BYTE_1);
  const uint8_t d = gus_peek(1);
  gus_poke(0, a);
  gus_poke(1, b);
  // The two patterns differ, so a bus that returns one fixed value cannot match both.
  return (c == PRESENCE_BYTE_0 && d == PRESENCE_BYTE_1) ? 1 : 0;
}

uint16_t gus_probe_dram(uint32_t address) {
  const uint8_t saved = gus_peek(address);
  gus_poke(address, PROBE_BYTE);
  const uint8_t back = gus_peek(address);
  gus_poke(address, saved);
  return back == PROBE_BYTE ? 1 : 0;
}

// Counting stops at the first bank that fails: if banks 0 and 1 answer and bank 2 does not, the
// result is 512, whatever bank 3 would do.
uint16_t gus_dram_size() {
  for (uint32_t bank = 0; bank < BANK_PROBES; ++bank) {
    if (!gus_probe_dram(bank * GUS_DRAM_BANK_BYTES)) return static_cast<uint16_t>(bank * BANK_KB);
  }
  return static_cast<uint16_t>(BANK_PROBES * BANK_KB);
}

// Halves the offset within the 256 KB bank and keeps the bank bits 18 and 19: 0x40010 becomes
// 0x40008. The lowest address bit is lost.
uint32_t gus_address_16bit(uint32_t address) { return ((address >> 1) & 0x1FFFF) | (address & 0xC0000); }

// Joins the two register halves, then for a 16-bit voice doubles the offset within the bank:
// 0x40008 becomes 0x40010 again.
uint32_t gus_address_from_registers(uint16_t low, uint16_t high, uint8_t control) {
  uint32_t x = (static_cast<uint32_t>(high) << 7) | ((low >> 9) & 0x7F);
  if (control & GUS_VOICE_16BIT) x = ((x << 1) & 0x3FFFF) | (x & 0xC0000);
  return x;
}

// Bits 7 to 19 go into the high register and bits 0 to 6 into the top of the low one: 0x12345
// splits into 0x0246 and 0x8A00.
uint16_t gus_address_high(uint32_t address) { return static_cast<uint16_t>((address >> 7) & 0x1FFF); }

uint16_t gus_address_low(uint32_t address) { return static_cast<uint16_t>((address & 0x7F) << 9); }
