// Port numbers and register bits of the PC's timing chips: the 8253/8254 PIT, port 61h,
// the 8259 interrupt controller and the VGA input status register.
// Shared by the emulated devices and by the timer service that programs them.
#pragma once

#include <cstdint>

namespace pc {

// ---- 8253/8254 programmable interval timer --------------------------------
inline constexpr uint16_t PIT_CHANNEL0_PORT = 0x40;
inline constexpr uint16_t PIT_CHANNEL1_PORT = 0x41;
inline constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
inline constexpr uint16_t PIT_CONTROL_PORT = 0x43;
inline constexpr int PIT_CHANNELS = 3;

// Control word: counter (bits 7-6), access (bits 5-4), mode (bits 3-1), BCD (bit 0).
inline constexpr uint8_t PIT_CW_CHANNEL_SHIFT = 6;
inline constexpr uint8_t PIT_CW_CHANNEL0 = 0x00;
inline constexpr uint8_t PIT_CW_CHANNEL1 = 0x40;
inline constexpr uint8_t PIT_CW_CHANNEL2 = 0x80;
inline constexpr uint8_t PIT_CW_READ_BACK = 0xC0;  // counter field 11 (8254 only)
inline constexpr uint8_t PIT_CW_ACCESS_MASK = 0x30;
inline constexpr uint8_t PIT_CW_ACCESS_LATCH = 0x00;
inline constexpr uint8_t PIT_CW_ACCESS_LOW = 0x10;
inline constexpr uint8_t PIT_CW_ACCESS_HIGH = 0x20;
inline constexpr uint8_t PIT_CW_ACCESS_LOW_HIGH = 0x30;
inline constexpr uint8_t PIT_CW_MODE_SHIFT = 1;
inline constexpr uint8_t PIT_CW_MODE_MASK = 0x0E;
inline constexpr uint8_t PIT_CW_MODE0 = 0x00;  // interrupt on terminal count (one-shot)
inline constexpr uint8_t PIT_CW_MODE2 = 0x04;  // rate generator
inline constexpr uint8_t PIT_CW_MODE3 = 0x06;  // square wave (the BIOS default)
inline constexpr uint8_t PIT_CW_BCD = 0x01;

// Read-back command: 11 C S c2 c1 c0 0, C and S active low.
inline constexpr uint8_t PIT_READ_BACK_NO_COUNT = 0x20;
inline constexpr uint8_t PIT_READ_BACK_NO_STATUS = 0x10;
inline constexpr uint8_t PIT_READ_BACK_CHANNEL0 = 0x02;
// Status byte: OUT (bit 7), null count (bit 6), then the control word's bits 5-0.
inline constexpr uint8_t PIT_STATUS_OUT = 0x80;
inline constexpr uint8_t PIT_STATUS_NULL_COUNT = 0x40;

// ---- Port 61h: system control port B --------------------------------------
inline constexpr uint16_t SYSTEM_CONTROL_PORT = 0x61;
inline constexpr uint8_t SYSTEM_CONTROL_PIT2_GATE = 0x01;
inline constexpr uint8_t SYSTEM_CONTROL_SPEAKER_DATA = 0x02;
inline constexpr uint8_t SYSTEM_CONTROL_WRITABLE = 0x0F;       // bits 2-3: parity and channel check enables
inline constexpr uint8_t SYSTEM_CONTROL_REFRESH_TOGGLE = 0x10;  // read only
inline constexpr uint8_t SYSTEM_CONTROL_PIT2_OUT = 0x20;        // read only

// ---- 8259 interrupt controller (master) -----------------------------------
inline constexpr uint16_t PIC_COMMAND_PORT = 0x20;
inline constexpr uint16_t PIC_DATA_PORT = 0x21;
inline constexpr uint8_t PIC_EOI = 0x20;             // OCW2: non-specific end of interrupt
inline constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;    // OCW2: end of interrupt for the level in bits 2-0
inline constexpr uint8_t PIC_OCW2_EOI_MASK = 0xE0;
inline constexpr uint8_t PIC_ICW1 = 0x10;            // bit 4 on the command port starts initialisation
inline constexpr uint8_t PIC_ICW1_NEED_ICW4 = 0x01;
inline constexpr uint8_t PIC_ICW1_SINGLE = 0x02;
inline constexpr uint8_t PIC_OCW3 = 0x08;            // bits 4-3 = 01 mark OCW3
inline constexpr uint8_t PIC_OCW3_SELECT_MASK = 0x18;
inline constexpr uint8_t PIC_OCW3_READ_REGISTER = 0x02;
inline constexpr uint8_t PIC_OCW3_READ_ISR = 0x01;
inline constexpr uint8_t PIC_LEVEL_MASK = 0x07;
inline constexpr uint8_t PIC_VECTOR_BASE = 0x08;     // IRQ 0 arrives as interrupt 8
inline constexpr uint8_t IRQ_TIMER = 0;

// ---- VGA input status register 1 ------------------------------------------
inline constexpr uint16_t VGA_INPUT_STATUS_PORT = 0x3DA;
inline constexpr uint8_t VGA_STATUS_DISPLAY_DISABLED = 0x01;  // horizontal or vertical blanking
inline constexpr uint8_t VGA_STATUS_VERTICAL_RETRACE = 0x08;

}  // namespace pc
