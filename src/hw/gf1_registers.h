// The Gravis UltraSound's ports, GF1 synthesizer registers and their bits.
// Owns: the names of every port offset, register index and bit the driver and the emulated card share.
// Called by: the GUS driver (src/gus/) and the emulated card (src/machine/gus_card*).
#pragma once

#include <cstdint>

// ---- Ports, as offsets from the card's base port ---------------------------
inline constexpr uint16_t GUS_MIX_CONTROL_PORT = 0x000;       // write
inline constexpr uint16_t GUS_IRQ_STATUS_PORT = 0x006;        // read
inline constexpr uint16_t GUS_LATCH_PORT = 0x00B;             // write: DMA or IRQ latch (mix bit 6)
inline constexpr uint16_t GUS_REGISTER_CONTROL_PORT = 0x00F;  // write: what the latch port reaches
inline constexpr uint16_t GUS_MIDI_CONTROL_PORT = 0x100;      // write
inline constexpr uint16_t GUS_MIDI_DATA_PORT = 0x101;
inline constexpr uint16_t GUS_VOICE_SELECT_PORT = 0x102;
inline constexpr uint16_t GUS_REGISTER_SELECT_PORT = 0x103;
inline constexpr uint16_t GUS_DATA_LOW_PORT = 0x104;   // 16-bit register data
inline constexpr uint16_t GUS_DATA_HIGH_PORT = 0x105;  // 8-bit register data, or the high byte
inline constexpr uint16_t GUS_DRAM_PORT = 0x107;       // on-board memory byte at the DRAM address

// The card decodes two groups of 16 ports.
inline constexpr uint16_t GUS_PORT_GROUP_SIZE = 0x10;
inline constexpr uint16_t GUS_HIGH_PORT_GROUP = 0x100;

// ---- Synthesizer registers --------------------------------------------------
// Voice registers act on the selected voice; a voice register reads at its index + 0x80.
inline constexpr uint8_t GUS_REG_READ = 0x80;
inline constexpr uint8_t GUS_REG_VOICE_CONTROL = 0x00;   // 8
inline constexpr uint8_t GUS_REG_FREQUENCY = 0x01;       // 16: step, 6.9 fixed point in bits 15..1
inline constexpr uint8_t GUS_REG_START_HIGH = 0x02;      // 16: loop start, address bits 19..7
inline constexpr uint8_t GUS_REG_START_LOW = 0x03;       // 16: address bits 6..0 in 15..9, fraction below
inline constexpr uint8_t GUS_REG_END_HIGH = 0x04;        // 16
inline constexpr uint8_t GUS_REG_END_LOW = 0x05;         // 16
inline constexpr uint8_t GUS_REG_RAMP_RATE = 0x06;       // 8: range in bits 7..6, increment in 5..0
inline constexpr uint8_t GUS_REG_RAMP_START = 0x07;      // 8: lower bound, bits 11..4 of a volume
inline constexpr uint8_t GUS_REG_RAMP_END = 0x08;        // 8: upper bound, bits 11..4 of a volume
inline constexpr uint8_t GUS_REG_VOLUME = 0x09;          // 16: 12-bit volume in bits 15..4
inline constexpr uint8_t GUS_REG_POSITION_HIGH = 0x0A;   // 16: play address bits 19..7
inline constexpr uint8_t GUS_REG_POSITION_LOW = 0x0B;    // 16: bits 6..0 in 15..9, 9-bit fraction
inline constexpr uint8_t GUS_REG_PAN = 0x0C;             // 8: 0 left .. 15 right
inline constexpr uint8_t GUS_REG_RAMP_CONTROL = 0x0D;    // 8
inline constexpr uint8_t GUS_REG_ACTIVE_VOICES = 0x0E;   // 8: count - 1, with bits 7 and 6 set
inline constexpr uint8_t GUS_REG_IRQ_SOURCE = 0x8F;      // 8, read only
inline constexpr uint8_t GUS_REG_DMA_CONTROL = 0x41;     // 8
inline constexpr uint8_t GUS_REG_DMA_ADDRESS = 0x42;     // 16
inline constexpr uint8_t GUS_REG_DRAM_ADDRESS_LOW = 0x43;   // 16: address bits 15..0
inline constexpr uint8_t GUS_REG_DRAM_ADDRESS_HIGH = 0x44;  // 8: address bits 23..16
inline constexpr uint8_t GUS_REG_TIMER_CONTROL = 0x45;   // 8
inline constexpr uint8_t GUS_REG_TIMER1_COUNT = 0x46;    // 8
inline constexpr uint8_t GUS_REG_TIMER2_COUNT = 0x47;    // 8
inline constexpr uint8_t GUS_REG_SAMPLING_RATE = 0x48;   // 8
inline constexpr uint8_t GUS_REG_SAMPLING_CONTROL = 0x49;  // 8
inline constexpr uint8_t GUS_REG_JOYSTICK_TRIM = 0x4B;   // 8
inline constexpr uint8_t GUS_REG_RESET = 0x4C;           // 8

// The voice registers, below which the voice select applies.
inline constexpr uint8_t GUS_VOICE_REGISTER_COUNT = 0x0E;

// ---- Voice control (GUS_REG_VOICE_CONTROL) and ramp control (GUS_REG_RAMP_CONTROL) ----
inline constexpr uint8_t GUS_VOICE_STOPPED = 0x01;  // status
inline constexpr uint8_t GUS_VOICE_STOP = 0x02;     // request
inline constexpr uint8_t GUS_VOICE_16BIT = 0x04;
inline constexpr uint8_t GUS_VOICE_LOOP = 0x08;
inline constexpr uint8_t GUS_VOICE_BIDIRECTIONAL = 0x10;
inline constexpr uint8_t GUS_VOICE_IRQ = 0x20;
inline constexpr uint8_t GUS_VOICE_BACKWARD = 0x40;
inline constexpr uint8_t GUS_VOICE_IRQ_PENDING = 0x80;

inline constexpr uint8_t GUS_RAMP_STOPPED = 0x01;
inline constexpr uint8_t GUS_RAMP_STOP = 0x02;
inline constexpr uint8_t GUS_RAMP_ROLLOVER = 0x04;  // acts on the address engine, not the ramp
inline constexpr uint8_t GUS_RAMP_LOOP = 0x08;
inline constexpr uint8_t GUS_RAMP_BIDIRECTIONAL = 0x10;
inline constexpr uint8_t GUS_RAMP_IRQ = 0x20;
inline constexpr uint8_t GUS_RAMP_DOWNWARDS = 0x40;
inline constexpr uint8_t GUS_RAMP_IRQ_PENDING = 0x80;

// Both halt bits: a voice or ramp runs only while both are clear.
inline constexpr uint8_t GUS_HALT_BITS = 0x03;

// ---- Mix control (GUS_MIX_CONTROL_PORT) --------------------------------------
inline constexpr uint8_t GUS_MIX_LINE_IN_OFF = 0x01;
inline constexpr uint8_t GUS_MIX_LINE_OUT_OFF = 0x02;
inline constexpr uint8_t GUS_MIX_MIC_ON = 0x04;
inline constexpr uint8_t GUS_MIX_LATCHES_ON = 0x08;
inline constexpr uint8_t GUS_MIX_IRQ_LATCH_SELECT = 0x40;

// ---- Reset register (GUS_REG_RESET) -------------------------------------------
inline constexpr uint8_t GUS_RESET_RUN = 0x01;  // 0 holds the synthesizer in reset
inline constexpr uint8_t GUS_RESET_DAC = 0x02;  // digital-to-analog output enabled
inline constexpr uint8_t GUS_RESET_IRQ = 0x04;  // voice interrupts enabled

// ---- Interrupt status (GUS_IRQ_STATUS_PORT) ----------------------------------
inline constexpr uint8_t GUS_IRQ_STATUS_WAVE = 0x20;
inline constexpr uint8_t GUS_IRQ_STATUS_RAMP = 0x40;

// ---- IRQ source (GUS_REG_IRQ_SOURCE), active-low pending flags ----------------
inline constexpr uint8_t GUS_IRQ_SOURCE_VOICE_MASK = 0x1F;
inline constexpr uint8_t GUS_IRQ_SOURCE_ONE = 0x20;
inline constexpr uint8_t GUS_IRQ_SOURCE_NO_RAMP = 0x40;
inline constexpr uint8_t GUS_IRQ_SOURCE_NO_WAVE = 0x80;

// ---- Voices and memory ---------------------------------------------------------
inline constexpr uint8_t GUS_MIN_ACTIVE_VOICES = 14;
inline constexpr uint8_t GUS_MAX_ACTIVE_VOICES = 32;
inline constexpr uint8_t GUS_ACTIVE_VOICES_FLAGS = 0xC0;
inline constexpr uint32_t GUS_DRAM_MAX_BYTES = 1024 * 1024;
inline constexpr uint32_t GUS_DRAM_BANK_BYTES = 256 * 1024;
