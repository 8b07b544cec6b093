/*
 * Turns the ULTRASND text into port, DMA and IRQ settings in the shared GusState and runs the
 * card's open, restart and close sequences. gus_configure has to succeed first, because open and
 * restart pass the channels it stored to gus_set_latches. Both quiet the mixer, reset the
 * synthesizer and then program the latches; open also builds a new heap, while close ends after
 * the reset.
 */
#include "gus/gus_config.h"

#include "gus/gus_heap.h"
#include "gus/gus_io.h"
#include "gus/gus_state.h"
#include "platform/ports.h"
#include "base/services.h"

namespace {
constexpr int16_t RADIX_PORT = 16;
constexpr int16_t RADIX_CHANNEL = 10;
constexpr uint16_t DMA_LATCH_SIZE = sizeof(GUS_DMA_LATCH);
constexpr uint16_t IRQ_LATCH_SIZE = sizeof(GUS_IRQ_LATCH);
constexpr int RESET_DELAYS = 10;
constexpr uint8_t MIDI_RESET = 3;
constexpr uint8_t LATCH_SHARED = 0x40;
constexpr uint8_t DMA_LATCH_FIRST_WRITE = 0x80;
constexpr uint8_t REGISTER_CONTROL_SELECT = 5;
constexpr uint8_t LATCHES_AND_LINE_IN_OFF = GUS_MIX_LATCHES_ON | GUS_MIX_LINE_IN_OFF;
constexpr uint8_t MIX_CONTROL_OPEN = GUS_MIX_LATCHES_ON | GUS_MIX_LINE_OUT_OFF | GUS_MIX_LINE_IN_OFF;
constexpr uint8_t CENTRE_PAN = 7;
constexpr uint16_t RESET_FREQUENCY = 0x0400;
constexpr uint8_t RESET_RAMP_RATE = 1;
constexpr uint8_t RESET_RAMP_START = 0x10;
constexpr uint8_t RESET_RAMP_END = 0xE0;

void delays(int n) {
  for (int i = 0; i < n; ++i) gus_delay();
}

// Reads one decimal field into dest; 0 when the text ended or the number is 0 or beyond limit.
bool read_channel(const char*& p, uint16_t& dest, uint16_t limit) {
  p = gus_skip_separator(p);
  if (!p) return false;
  // Leaves p on the first non-digit, normally the comma that the next call skips.
  const uint32_t value = parse_number(p, &p, RADIX_CHANNEL);
  dest = static_cast<uint16_t>(value);
  // The limit is tested on the full 32-bit value: 65537 is stored as 1 but still fails against 8
  // or 16.
  return dest != 0 && value < limit;
}

// The values read are dropped; on this card the reads themselves acknowledge pending interrupts.
void clear_pending_status() {
  port_in8(gus_port(GUS_IRQ_STATUS_PORT));
  gus_read_byte(GUS_REG_DMA_CONTROL);
  gus_read_byte(GUS_REG_SAMPLING_CONTROL);
  gus_read_byte(GUS_REG_IRQ_SOURCE);
}

// Works on the voice selected last, so gus_select_voice must come before it. Oscillator and ramp
// are stopped before their addresses and levels are rewritten.
void write_voice_defaults() {
  gus_write_byte(GUS_REG_VOICE_CONTROL, GUS_VOICE_STOPPED | GUS_VOICE_STOP);
  gus_write_byte(GUS_REG_RAMP_CONTROL, GUS_RAMP_STOPPED | GUS_RAMP_STOP);
  gus_delay();
  gus_write_word(GUS_REG_FREQUENCY, RESET_FREQUENCY);
  gus_write_word(GUS_REG_START_HIGH, 0);
  gus_write_word(GUS_REG_START_LOW, 0);
  gus_write_word(GUS_REG_END_HIGH, 0);
  gus_write_word(GUS_REG_END_LOW, 0);
  gus_write_byte(GUS_REG_RAMP_RATE, RESET_RAMP_RATE);
  gus_write_byte(GUS_REG_RAMP_START, RESET_RAMP_START);
  gus_write_byte(GUS_REG_RAMP_END, RESET_RAMP_END);
  gus_write_word(GUS_REG_VOLUME, 0);
  gus_write_word(GUS_REG_POSITION_HIGH, 0);
  gus_write_word(GUS_REG_POSITION_LOW, 0);
  gus_write_byte(GUS_REG_PAN, CENTRE_PAN);
}
}  // namespace

const char* gus_skip_separator(const char* text) {
  if (!text) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  // Skips a single comma, so an empty field is not passed over: from ",,5" the result is ",5",
  // which holds no number at its start and is refused by read_channel.
  if (*text == ',') ++text;
  return *text == '\0' ? nullptr : text;
}

uint16_t gus_configure() {
  GusState& s = gus_state();
  const char* p = env_lookup(GUS_ENV_NAME);
  if (!p) return 0;
  // The port is read as hexadecimal and the channels as decimal: "220,1,1,11,7" gives port 0x220,
  // DMA 1 and 1, IRQ 11 and 7. A later failure leaves the fields already stored in place.
  s.gus_base_port = static_cast<uint16_t>(parse_number(p, &p, RADIX_PORT));
  if (s.gus_base_port == 0) return 0;
  // Channels beyond the latch tables have no code to program, so they are refused.
  if (!read_channel(p, s.gus_dma1, DMA_LATCH_SIZE)) return 0;
  if (!read_channel(p, s.gus_dma2, DMA_LATCH_SIZE)) return 0;
  if (!read_channel(p, s.gus_irq1, IRQ_LATCH_SIZE)) return 0;
  if (!read_channel(p, s.gus_irq2, IRQ_LATCH_SIZE)) return 0;
  return gus_present();
}

void gus_reset(int16_t voices) {
  int16_t n = voices;
  if (n < GUS_MIN_ACTIVE_VOICES) n = GUS_MIN_ACTIVE_VOICES;
  if (n > GUS_MAX_ACTIVE_VOICES) n = GUS_MAX_ACTIVE_VOICES;
  gus_state().gus_active_voices = static_cast<uint8_t>(n);
  gus_dram_write32(0, 0);
  gus_write_byte(GUS_REG_RESET, 0);
  delays(RESET_DELAYS);
  gus_write_byte(GUS_REG_RESET, GUS_RESET_RUN);
  delays(RESET_DELAYS);
  port_out8(gus_port(GUS_MIDI_CONTROL_PORT), MIDI_RESET);
  delays(RESET_DELAYS);
  port_out8(gus_port(GUS_MIDI_CONTROL_PORT), 0);
  // DMA, timer and sampling control are zeroed before the status is cleared, so they do not raise
  // new interrupts afterwards.
  gus_write_byte(GUS_REG_DMA_CONTROL, 0);
  gus_write_byte(GUS_REG_TIMER_CONTROL, 0);
  gus_write_byte(GUS_REG_SAMPLING_CONTROL, 0);
  // The register takes the count less one: a request for 8 voices is raised to 14 and goes out as
  // 13 combined with the flag bits.
  gus_write_byte(GUS_REG_ACTIVE_VOICES, static_cast<uint8_t>((n - 1) | GUS_ACTIVE_VOICES_FLAGS));
  clear_pending_status();
  for (int16_t v = 0; v < n; ++v) {
    gus_select_voice(static_cast<uint8_t>(v));
    write_voice_defaults();
  }
  // Cleared again so that whatever the voice writes raised is gone before the DAC is enabled.
  clear_pending_status();
  gus_write_byte(GUS_REG_RESET, GUS_RESET_RUN | GUS_RESET_DAC);
}

// Puts the first code in the low bits and the second three bits higher. IRQ 11 and 7 have codes 5
// and 4, giving 5 | 32 = 0x25. DMA 1 used twice gives 1 | 0x40 = 0x41, the share bit replacing the
// second code.
uint8_t gus_latch_byte(const uint8_t* table, uint16_t table_size, uint16_t first, uint16_t second) {
  // A channel outside the table has no code; gus_configure refuses those before they get here.
  const auto code = [&](uint16_t c) -> uint8_t { return c < table_size ? table[c] : 0; };
  uint8_t byte = code(first);
  if (first == second && first != 0) {
    byte |= LATCH_SHARED;
  } else {
    byte = static_cast<uint8_t>(byte | (code(second) << 3));
  }
  return byte;
}

void gus_set_latches(uint16_t dma1, uint16_t dma2, uint16_t irq1, uint16_t irq2) {
  const uint8_t irq = gus_latch_byte(GUS_IRQ_LATCH, IRQ_LATCH_SIZE, irq1, irq2);
  const uint8_t dma = gus_latch_byte(GUS_DMA_LATCH, DMA_LATCH_SIZE, dma1, dma2);
  const uint8_t m = gus_state().gus_mix_control;
  const uint16_t mix = gus_port(GUS_MIX_CONTROL_PORT);
  const uint16_t latch = gus_port(GUS_LATCH_PORT);
  const uint16_t control = gus_port(GUS_REGISTER_CONTROL_PORT);
  const uint16_t voice = gus_port(GUS_VOICE_SELECT_PORT);
  // DMA and IRQ latches sit behind the same port, and this mixer bit picks the one that is
  // written. Each latch write below therefore directly follows its own mixer write; keep the pairs
  // together and in order.
  const uint8_t m_irq = static_cast<uint8_t>(m | GUS_MIX_IRQ_LATCH_SELECT);
  port_out8(control, REGISTER_CONTROL_SELECT);
  port_out8(mix, m);
  port_out8(latch, 0);
  port_out8(control, 0);
  port_out8(mix, m);
  port_out8(latch, static_cast<uint8_t>(dma | DMA_LATCH_FIRST_WRITE));
  port_out8(mix, m_irq);
  port_out8(latch, irq);
  port_out8(mix, m);
  port_out8(latch, dma);
  port_out8(mix, m_irq);
  port_out8(latch, irq);
  port_out8(voice, 0);
  port_out8(mix, static_cast<uint8_t>(m | LATCHES_AND_LINE_IN_OFF));
  port_out8(voice, 0);
  // Must match the byte just sent, because the next call builds its mixer writes from this copy.
  gus_state().gus_mix_control = static_cast<uint8_t>(m | LATCHES_AND_LINE_IN_OFF);
}

void gus_card_open(int16_t voices) {
  GusState& s = gus_state();
  // Set before anything else, since gus_set_latches derives its mixer bytes from it.
  s.gus_mix_control = MIX_CONTROL_OPEN;
  gus_line_in_off();
  gus_mic_off();
  gus_output_off();
  gus_reset(voices);
  gus_set_latches(s.gus_dma1, s.gus_dma2, s.gus_irq1, s.gus_irq2);
  // Block addresses handed out earlier are void from here on; gus_open empties its handle table
  // beforehand.
  gus_heap_init();
}

// Carries on with the mixer byte left by earlier calls, so gus_card_open must have run before.
void gus_card_restart(int16_t voices) {
  GusState& s = gus_state();
  gus_line_in_off();
  gus_mic_off();
  gus_output_off();
  gus_reset(voices);
  gus_set_latches(s.gus_dma1, s.gus_dma2, s.gus_irq1, s.gus_irq2);
}

void gus_card_close() {
  gus_output_off();
  gus_line_in_off();
  gus_mic_off();
  gus_reset(GUS_MIN_ACTIVE_VOICES);
}
