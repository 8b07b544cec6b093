// GUS register access and probes: ports, synthesizer registers, single on-board memory bytes, mix control.
// Owns: the port arithmetic and the access sequences. Keeps no state beyond the driver's record.
// Called by: the rest of the GUS driver; tests.
#pragma once

#include <cstdint>

// Synthesizer registers: the index goes to the register select port, the data through a data port.
void gus_write_byte(uint8_t reg, uint8_t value);
void gus_write_word(uint8_t reg, uint16_t value);
uint8_t gus_read_byte(uint8_t reg);
uint16_t gus_read_word(uint8_t reg);
// The driver's only wait: seven discarded reads of the DRAM port.
void gus_delay();
// One on-board memory byte.
uint8_t gus_peek(uint32_t address);
void gus_poke(uint32_t address, uint8_t value);
// The voice the voice registers reach from now on.
void gus_select_voice(uint8_t voice);
// Mix control: each changes one bit of the shadow and writes the whole byte.
void gus_output_on();
void gus_output_off();
void gus_line_in_on();
void gus_line_in_off();
void gus_mic_on();
void gus_mic_off();
// 1 when a card answers at the base port: resets it and checks two memory bytes, leaving them as found.
uint16_t gus_present();
// 1 when the byte at address keeps a written value; the byte is restored.
uint16_t gus_probe_dram(uint32_t address);
// On-board memory in KB: 0, 256, 512, 768 or 1024.
uint16_t gus_dram_size();
// Byte address to the word-in-bank form a 16-bit voice takes, and back.
uint32_t gus_address_16bit(uint32_t address);
uint32_t gus_address_from_registers(uint16_t low, uint16_t high, uint8_t control);
// The two registers of an address pair for a 20-bit byte address.
uint16_t gus_address_high(uint32_t address);
uint16_t gus_address_low(uint32_t address);
// A port of the card: its offset from the base port.
uint16_t gus_port(uint16_t offset);
