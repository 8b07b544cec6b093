// GUS configuration from "ULTRASND", the synthesizer reset, the latches and the card sequences.
// Owns: the latch tables and the open/restart/close sequences. Keeps its settings in the driver's record.
// Called by: the driver entries open, start and close; tests.
#pragma once

#include <cstdint>

// Latch codes by DMA channel and by interrupt line; 0 for those without a code.
inline constexpr uint8_t GUS_DMA_LATCH[8] = {0, 1, 0, 2, 0, 3, 4, 5};
inline constexpr uint8_t GUS_IRQ_LATCH[16] = {0, 0, 1, 3, 0, 2, 0, 4, 0, 0, 0, 5, 6, 0, 0, 7};

// The environment variable that configures the card.
inline constexpr const char* GUS_ENV_NAME = "ULTRASND";

// 1 when "ULTRASND" holds five non-zero numbers within the latch tables and the card answers.
uint16_t gus_configure();
// The next field after blanks and at most one comma, or null at the end of the text.
const char* gus_skip_separator(const char* text);
// Resets the synthesizer for 14 to 32 voices, every voice stopped and silent at address 0.
void gus_reset(int16_t voices);
// Programs the DMA and IRQ latches and enables them.
void gus_set_latches(uint16_t dma1, uint16_t dma2, uint16_t irq1, uint16_t irq2);
// First opening: mixer quiet, reset, latches, fresh heap.
void gus_card_open(int16_t voices);
// Before playback: as gus_card_open, keeping the heap and the samples.
void gus_card_restart(int16_t voices);
// Mixer quiet, reset for 14 voices.
void gus_card_close();
// The latch byte for two channels: first code, then the second code or the share bit.
uint8_t gus_latch_byte(const uint8_t* table, uint16_t table_size, uint16_t first, uint16_t second);
