#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gus/gus_heap.h"
#include "gus_fixture.h"

namespace gus_test {
namespace {

constexpr uint32_t HEAP_256K = 256 * 1024 - 32;

// A fresh heap on a 256 KB card.
class GusHeap : public GusFixture {
 protected:
  void SetUp() override {
    GusFixture::SetUp();
    fit_card(256);
    gus_heap_init();
  }

  // The free list as (address, size) pairs, walked on the card.
  std::vector<std::pair<uint32_t, uint32_t>> free_blocks() {
    std::vector<std::pair<uint32_t, uint32_t>> list;
    for (uint32_t b = gus_state().gus_free_list; b != 0 && list.size() < 100; b = gus_dram_read32(b + 4)) {
      list.emplace_back(b, gus_dram_read32(b));
    }
    return list;
  }
  using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;
};

TEST_F(GusHeap, FreshHeapIsOneBlockAfterTheRestArea) {
  EXPECT_EQ(free_blocks(), (Blocks{{32, HEAP_256K}}));
  EXPECT_EQ(gus_dram_read32(36), 0u);
  EXPECT_EQ(gus_dram_free_total(), HEAP_256K);
}

TEST_F(GusHeap, AllocationRoundsToGranulesAndSplits) {
  EXPECT_EQ(gus_dram_alloc(1), 32u);
  EXPECT_EQ(free_blocks(), (Blocks{{64, HEAP_256K - 32}}));
  EXPECT_EQ(gus_dram_alloc(32), 64u);
  EXPECT_EQ(gus_dram_alloc(33), 96u);
  EXPECT_EQ(free_blocks(), (Blocks{{160, HEAP_256K - 128}}));
  // The allocation stores its size where the owner's data will go.
  EXPECT_EQ(gus_dram_read32(96), 64u);
}

TEST_F(GusHeap, ZeroAndOversizedRequestsFailWithoutChange) {
  EXPECT_EQ(gus_dram_alloc(0), 0u);
  EXPECT_EQ(gus_dram_alloc(HEAP_256K + 1), 0u);
  // Sizes whose rounding up to 32 wraps past 4 GB.
  EXPECT_EQ(gus_dram_alloc(0xFFFFFFE1u), 0u);
  EXPECT_EQ(gus_dram_alloc(0xFFFFFFFFu), 0u);
  gus_dram_free(0xFFFFFFF0u, 64);
  EXPECT_EQ(free_blocks(), (Blocks{{32, HEAP_256K}}));
  // The whole heap in one block leaves no rest and an empty list.
  EXPECT_EQ(gus_dram_alloc(HEAP_256K), 32u);
  EXPECT_EQ(gus_state().gus_free_list, 0u);
  EXPECT_EQ(gus_dram_free_total(), 0u);
  EXPECT_EQ(gus_dram_alloc(1), 0u);
  gus_dram_free(HEAP_256K, 32);
  EXPECT_EQ(free_blocks(), (Blocks{{32, HEAP_256K}}));
}

// 16-bit data must stay inside one 256 KB bank, which plain first fit does not care about.
TEST_F(GusHeap, SixteenBitBlocksStayWithinOneBank) {
  fit_card(512);
  gus_heap_init();
  constexpr uint32_t BANK = 0x40000;
  struct Case {
    uint32_t below;     // bytes allocated first, plain
    uint32_t size;      // then this, within a bank
    uint32_t expected;  // where it lands
  } cases[] = {
      {0x100, 0x1000, 0x120},                  // the first fit already lies within bank 0
      {BANK - 0x1000, 0x2000, BANK},           // it would cross: moved up to bank 1
      {BANK - 32 - 0x2000, 0x2000, BANK - 0x2000},  // it ends exactly at the boundary
  };
  for (const Case& c : cases) {
    gus_heap_init();
    const uint32_t low = gus_dram_alloc(c.below);
    const uint32_t total = gus_dram_free_total();
    const uint32_t block = gus_dram_alloc_in_bank(c.size);
    EXPECT_EQ(block, c.expected) << std::hex << c.below;
    EXPECT_EQ(block / BANK, (block + c.size - 1) / BANK);
    EXPECT_EQ(gus_dram_free_total(), total - c.size) << "the skipped space stays free";
    gus_dram_free(c.size, block);
    gus_dram_free(c.below, low);
    EXPECT_EQ(free_blocks(), (Blocks{{32, 512 * 1024 - 32}})) << "everything merges back";
  }
  EXPECT_EQ(gus_dram_alloc_in_bank(BANK + 32), 0u) << "no bank holds it";
}

TEST_F(GusHeap, FreeingMergesWithNeighboursOnBothSides) {
  const uint32_t a = gus_dram_alloc(100);  // 128 bytes
  const uint32_t b = gus_dram_alloc(200);  // 224
  const uint32_t c = gus_dram_alloc(300);  // 320
  ASSERT_EQ(a, 32u);
  ASSERT_EQ(b, 160u);
  ASSERT_EQ(c, 384u);
  gus_dram_free(100, a);
  EXPECT_EQ(free_blocks(), (Blocks{{32, 128}, {704, HEAP_256K - 672}}));
  gus_dram_free(300, c);
  EXPECT_EQ(free_blocks(), (Blocks{{32, 128}, {384, HEAP_256K - 352}}));
  gus_dram_free(200, b);
  EXPECT_EQ(free_blocks(), (Blocks{{32, HEAP_256K}}));
  // Size 0 gives nothing back.
  gus_dram_free(0, 64);
  EXPECT_EQ(free_blocks(), (Blocks{{32, HEAP_256K}}));
}

TEST_F(GusHeap, FreeingTheOnlyBlockRestoresTheWholeHeap) {
  const uint32_t a = gus_dram_alloc(5000);
  gus_dram_free(5000, a);
  EXPECT_EQ(free_blocks(), (Blocks{{32, HEAP_256K}}));
}

TEST_F(GusHeap, FirstFitSkipsASmallLowBlock) {
  const uint32_t small = gus_dram_alloc(64);
  const uint32_t keep = gus_dram_alloc(64);
  gus_dram_free(64, small);
  ASSERT_EQ(free_blocks().size(), 2u);
  const uint32_t big = gus_dram_alloc(96);
  EXPECT_EQ(big, keep + 64);
  EXPECT_EQ(free_blocks(), (Blocks{{32, 64}, {big + 96, HEAP_256K - 224}}));
  // A request the small block fits takes its first granule; the rest stays first in the list.
  EXPECT_EQ(gus_dram_alloc(10), 32u);
  EXPECT_EQ(free_blocks().front(), (std::pair<uint32_t, uint32_t>{64, 32}));
}

TEST_F(GusHeap, WritesSplitAtSixtyFourKilobyteBoundaries) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  const auto t = traffic_of([&] { gus_dram_write(0xFFFE, bytes, 4); });
  const Trace want = Trace{}
                         .out8(0x103, 0x44).out8(0x105, 0).out8(0x103, 0x43)
                         .out16(0x104, 0xFFFE).out8(0x107, 1)
                         .out16(0x104, 0xFFFF).out8(0x107, 2)
                         .out8(0x103, 0x44).out8(0x105, 1).out8(0x103, 0x43)
                         .out16(0x104, 0x0000).out8(0x107, 3)
                         .out16(0x104, 0x0001).out8(0x107, 4);
  EXPECT_EQ(t, want.events);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(card_->peek_dram(0xFFFE + i), i + 1);
  EXPECT_TRUE(traffic_of([&] { gus_dram_write(0x100, bytes, 0); }).empty());
}

TEST_F(GusHeap, LongWritesCrossSeveralBanks) {
  std::vector<uint8_t> data(0x20010);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  gus_dram_write(0x8, data.data(), static_cast<uint32_t>(data.size()));
  for (uint32_t a : {0x8u, 0xFFFFu, 0x10000u, 0x1FFFFu, 0x20000u, 0x20017u}) EXPECT_EQ(card_->peek_dram(a), data[a - 8]);
  EXPECT_EQ(gus_dram_read32(0x10000), static_cast<uint32_t>(data[0xFFF8] | data[0xFFF9] << 8 | data[0xFFFA] << 16 |
                                                             static_cast<uint32_t>(data[0xFFFB]) << 24));
}

TEST_F(GusHeap, BlocksAdjacentNeedsBothBlocks) {
  const uint32_t a = gus_dram_alloc(32);
  EXPECT_EQ(gus_blocks_adjacent(a, a + 32), 1);
  EXPECT_EQ(gus_blocks_adjacent(a, a + 64), 0);
  EXPECT_EQ(gus_blocks_adjacent(0, a), 0);
  EXPECT_EQ(gus_blocks_adjacent(a, 0), 0);
}

}  // namespace
}  // namespace gus_test
