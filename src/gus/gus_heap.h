// The heap inside the card's on-board memory, and the bulk writes that fill it.
// Owns: the free-block list (headers live in the card's memory; the host keeps only its head).
// Called by: the card sequences (fresh heap, zeroed rest address) and the driver's sample loading.
#pragma once

#include <cstdint>

inline constexpr uint32_t GUS_HEAP_START = 32;
inline constexpr uint32_t GUS_BLOCK_GRANULE = 32;
inline constexpr uint32_t GUS_BANK_BYTES = 0x40000;  // what a voice playing 16-bit data can address

// Host bytes into on-board memory; a run must stay within one 64 KB bank, gus_dram_write may not.
void gus_dram_write_run(uint32_t address, const uint8_t* source, uint32_t count);
void gus_dram_write(uint32_t address, const uint8_t* source, uint32_t count);
// Little-endian 32-bit values in on-board memory.
uint32_t gus_dram_read32(uint32_t address);
void gus_dram_write32(uint32_t address, uint32_t value);
// One free block from GUS_HEAP_START to the end of the memory the card has.
void gus_heap_init();
// First fit in 32-byte units; the block's address, or 0.
uint32_t gus_dram_alloc(uint32_t size);
// As gus_dram_alloc, for 16-bit data: the block lies within one 256 KB bank, since a voice playing
// 16-bit data addresses one bank only. Where the first fit would cross a bank boundary the block
// starts at the boundary instead and the space below it stays free. 0 when no block can.
uint32_t gus_dram_alloc_in_bank(uint32_t size);
// Gives back a block with the size asked for it; merges with free neighbours.
void gus_dram_free(uint32_t size, uint32_t address);
// Sum of the free blocks' sizes.
uint32_t gus_dram_free_total();
// 1 when both blocks exist and a ends where b begins.
uint16_t gus_blocks_adjacent(uint32_t a, uint32_t b);
// b joins a; returns a.
uint32_t gus_blocks_merge(uint32_t a, uint32_t b);
