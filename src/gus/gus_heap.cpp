/*
 * Keeps a free list inside the card's own memory, sorted by address, and cuts blocks in multiples
 * of 32 bytes from it. A free block begins with its size and then the address of the next free
 * block, 0 at the end; the host holds only the head, so walking the list means port accesses for
 * each block. gus_heap_init must run before the first allocation, because a head of 0 reads as an
 * empty list. The allocators unlink or split blocks, and gus_dram_free inserts them in order again
 * so that neighbours can be found and merged.
 */
#include "gus/gus_heap.h"

#include "gus/gus_io.h"
#include "gus/gus_state.h"
#include "platform/ports.h"

namespace {
constexpr uint32_t BANK_64K = 0x10000;
constexpr uint32_t NEXT_FIELD = 4;
constexpr uint32_t SPLIT_MINIMUM = 8;  // a rest this large holds a header of its own

uint32_t round_to_granule(uint32_t size) { return (size + (GUS_BLOCK_GRANULE - 1)) & ~(GUS_BLOCK_GRANULE - 1); }
}  // namespace

// The high address byte is set once, so a run that crossed a 64 KB boundary would wrap: two bytes
// from 0x1FFFF would land at 0x1FFFF and 0x10000.
void gus_dram_write_run(uint32_t address, const uint8_t* source, uint32_t count) {
  if (count == 0) return;
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), GUS_REG_DRAM_ADDRESS_HIGH);
  port_out8(gus_port(GUS_DATA_HIGH_PORT), static_cast<uint8_t>((address >> 16) & 0xFF));
  // The register selection stays on the low address word for the whole run.
  port_out8(gus_port(GUS_REGISTER_SELECT_PORT), GUS_REG_DRAM_ADDRESS_LOW);
  const uint16_t data_low_port = gus_port(GUS_DATA_LOW_PORT);
  const uint16_t dram_port = gus_port(GUS_DRAM_PORT);
  for (uint32_t i = 0; i < count; ++i) {
    port_out16(data_low_port, static_cast<uint16_t>(address & 0xFFFF));
    port_out8(dram_port, source[i]);
    ++address;
  }
}

void gus_dram_write(uint32_t address, const uint8_t* source, uint32_t count) {
  // The first chunk ends at the bank boundary: 0x20 bytes at 0x1FFF0 go out as 0x10 there and 0x10
  // at 0x20000. A count of 0 gives a chunk of 0 and skips the loop.
  uint32_t chunk = BANK_64K - (address & 0xFFFF);
  if (chunk > count) chunk = count;
  while (chunk != 0) {
    gus_dram_write_run(address, source, chunk);
    address += chunk;
    source += chunk;
    count -= chunk;
    chunk = count > 0xFFFF ? BANK_64K : count;
  }
}

uint32_t gus_dram_read32(uint32_t address) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(gus_peek(address + i)) << (8 * i);
  return value;
}

void gus_dram_write32(uint32_t address, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  gus_dram_write(address, bytes, 4);
}

void gus_heap_init() {
  // The heap starts above address 0, which leaves 0 free to mean no block in links and results.
  gus_state().gus_free_list = GUS_HEAP_START;
  const uint32_t kb = gus_dram_size();
  gus_state().gus_dram_bytes = kb * 1024;
  gus_dram_write32(GUS_HEAP_START, kb * 1024 - GUS_HEAP_START);
  gus_dram_write32(GUS_HEAP_START + NEXT_FIELD, 0);
}

uint32_t gus_dram_alloc(uint32_t size) {
  // A request within 31 bytes of 4 GB rounds to 0 as well; no block is that large.
  size = round_to_granule(size);
  if (size == 0) return 0;
  uint32_t prev = 0;
  uint32_t cur = gus_state().gus_free_list;
  while (cur != 0) {
    uint32_t next = gus_dram_read32(cur + NEXT_FIELD);
    const uint32_t have = gus_dram_read32(cur);
    if (have >= size) {
      // Sizes are multiples of 32, so the rest is either 0 or large enough for a header. Asking
      // for 100 bytes from a block of 262112 at 32 takes 128 and leaves 261984 at 160.
      if (have - size >= SPLIT_MINIMUM) {
        const uint32_t rest = cur + size;
        gus_dram_write32(rest, have - size);
        gus_dram_write32(rest + NEXT_FIELD, next);
        next = rest;
      }
      if (prev != 0) {
        gus_dram_write32(prev + NEXT_FIELD, next);
      } else {
        gus_state().gus_free_list = next;
      }
      // The caller's data may overwrite this size, since gus_dram_free writes it again from its
      // own argument.
      gus_dram_write32(cur, size);
      return cur;
    }
    prev = cur;
    cur = next;
  }
  return 0;
}

uint32_t gus_dram_alloc_in_bank(uint32_t size) {
  size = round_to_granule(size);
  if (size == 0 || size > GUS_BANK_BYTES) return 0;
  uint32_t prev = 0;
  uint32_t cur = gus_state().gus_free_list;
  while (cur != 0) {
    const uint32_t next = gus_dram_read32(cur + NEXT_FIELD);
    const uint32_t have = gus_dram_read32(cur);
    uint32_t start = cur;
    // Compares the banks of the first and last byte: 0x40 bytes at 0x3FFE0 would end at 0x4001F,
    // so the start moves up to 0x40000.
    if (start / GUS_BANK_BYTES != (start + size - 1) / GUS_BANK_BYTES) {
      start = (start / GUS_BANK_BYTES + 1) * GUS_BANK_BYTES;
    }
    if (static_cast<uint64_t>(start) + size <= static_cast<uint64_t>(cur) + have) {
      // Bank boundaries are multiples of the granule, so every piece stays a whole block.
      const uint32_t rest = cur + have - (start + size);
      uint32_t after = next;
      if (rest != 0) {
        gus_dram_write32(start + size, rest);
        gus_dram_write32(start + size + NEXT_FIELD, next);
        after = start + size;
      }
      // The space below the boundary keeps its address, so the link that leads to it stays valid
      // and only its size and next link change.
      if (start != cur) {
        gus_dram_write32(cur, start - cur);
        gus_dram_write32(cur + NEXT_FIELD, after);
      } else if (prev != 0) {
        gus_dram_write32(prev + NEXT_FIELD, after);
      } else {
        gus_state().gus_free_list = after;
      }
      gus_dram_write32(start, size);
      return start;
    }
    prev = cur;
    cur = next;
  }
  return 0;
}

void gus_dram_free(uint32_t size, uint32_t address) {
  // No allocation has a size that rounds to 0, so there is nothing to give back.
  size = round_to_granule(size);
  if (size == 0) return;
  gus_dram_write32(address, size);
  uint32_t prev = 0;
  uint32_t cur = gus_state().gus_free_list;
  // Stops at the first free block above the address, which keeps the list sorted.
  while (cur != 0 && cur <= address) {
    prev = cur;
    cur = gus_dram_read32(cur + NEXT_FIELD);
  }
  if (prev != 0) {
    gus_dram_write32(prev + NEXT_FIELD, address);
  } else {
    gus_state().gus_free_list = address;
  }
  // This link must be in place before the merges, because gus_blocks_merge copies the next link of
  // the block it absorbs.
  gus_dram_write32(address + NEXT_FIELD, cur);
  // The lower merge moves address to the start of the joined block, so the second test can join
  // all three pieces.
  if (gus_blocks_adjacent(prev, address)) address = gus_blocks_merge(prev, address);
  if (gus_blocks_adjacent(address, cur)) gus_blocks_merge(address, cur);
}

uint32_t gus_dram_free_total() {
  uint32_t total = 0;
  for (uint32_t cur = gus_state().gus_free_list; cur != 0; cur = gus_dram_read32(cur + NEXT_FIELD)) {
    total += gus_dram_read32(cur);
  }
  return total;
}

// A 0 stands for a missing neighbour at either end of the list.
uint16_t gus_blocks_adjacent(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return 0;
  return a + gus_dram_read32(a) == b ? 1 : 0;
}

uint32_t gus_blocks_merge(uint32_t a, uint32_t b) {
  gus_dram_write32(a, gus_dram_read32(a) + gus_dram_read32(b));
  gus_dram_write32(a + NEXT_FIELD, gus_dram_read32(b + NEXT_FIELD));
  return a;
}
