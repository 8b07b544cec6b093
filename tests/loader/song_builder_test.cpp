/*
 * Checks how a song described in memory becomes a Module, and how its wave values become sample
 * bytes. Instruments, samples, patterns and cells are added first; build() then makes the module,
 * which module_free gives back. The block count is taken just before build(), so whatever a
 * successful or failed build leaves behind shows up as a difference.
 */
#include "loader/song_builder.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/services.h"
#include "loader/track.h"

namespace {

TEST(SongBuilder, SampleDataFollowsInstrumentOrderWhateverTheOrderOfAdding) {
  SongBuilder song(1);
  const uint16_t a = song.add_instrument();
  const uint16_t b = song.add_instrument();
  song.add_sample(b, SampleSpec{}, {0x0100});
  song.add_sample(a, SampleSpec{}, {0x0200});
  song.add_sample(b, SampleSpec{}, {0x0300});
  song.add_sample(a, SampleSpec{}, {0x0400});
  // 8-bit signed data keeps each value's high byte
  const std::vector<std::vector<uint8_t>> expected = {{0x02}, {0x04}, {0x01}, {0x03}};
  EXPECT_EQ(song.sample_data(), expected);
}

TEST(SongBuilder, EncodesSampleDataAsTheFlagsSay) {
  // In 8 bits these are 12h, FFh and 01h; the unsigned form adds 80h and wraps, giving 92h, 7Fh
  // and 81h. Deltas wrap too: FFh - 12h = EDh, 01h - FFh = 02h, and in 16 bits FFFEh - 1234h =
  // EDCAh, stored low byte first as CA ED.
  const std::vector<int16_t> w = {0x1234, -2, 0x0100};
  struct Case {
    uint16_t flags;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {SAMPLE_SIGNED, {0x12, 0xFF, 0x01}},
      {0, {0x92, 0x7F, 0x81}},
      {SAMPLE_SIGNED | SAMPLE_DELTA, {0x12, 0xED, 0x02}},
      {SAMPLE_16BIT | SAMPLE_SIGNED, {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x01}},
      {SAMPLE_16BIT | SAMPLE_SIGNED | SAMPLE_DELTA, {0x34, 0x12, 0xCA, 0xED, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(encode_sample_data(w, c.flags), c.bytes);
  }
}

TEST(SongBuilder, RefusesACellLongerThanARowEntryHolds) {
  struct Case {
    int effects;  // two bytes each
    bool builds;
  } cases[] = {{15, true}, {16, false}};
  for (const Case& c : cases) {
    SongBuilder song(1);
    song.add_pattern(4);
    song.orders({0});
    RowCell& cell = song.cell(0, 2, 0);
    for (int i = 0; i < c.effects; ++i) cell.effect(10, static_cast<uint8_t>(i + 1));
    const uint32_t before = mem_blocks_in_use();
    Module* m = song.build();
    EXPECT_EQ(m != nullptr, c.builds) << c.effects << " effects";
    if (!c.builds) {
      EXPECT_STREQ(error_state().last_error, "Error loading track");
    }
    if (m) {
      const uint8_t* entry = track_find_row(m->tracks[0], 2);
      ASSERT_NE(entry, nullptr);
      // The length counts the header byte: 15 effects give 1 + 30 = 31, the most five bits hold,
      // while 16 would need 33.
      EXPECT_EQ(entry[0] & ROW_LENGTH_MASK, 1 + 2 * c.effects);
      module_free(m);
    }
    EXPECT_EQ(mem_blocks_in_use(), before);
  }
}

TEST(SongBuilder, BuildOutOfMemoryLeavesNothing) {
  SongBuilder song(2);
  song.title("t").comment("c");
  const uint16_t a = song.add_instrument("a");
  song.add_sample(a, SampleSpec{"s", 8363, 0, 64, 128, 0, 0, SAMPLE_SIGNED}, {1, 2});
  song.add_pattern();
  song.cell(0, 3, 1).note(5);
  const uint32_t before = mem_blocks_in_use();
  int failures = 0;
  for (uint32_t n = 1; n < 100; ++n) {
    mem_fail_allocation_after(n);
    Module* m = song.build();
    // Disarms the failure. At n = 14 build() makes fewer allocations than that, so the failure
    // would still be pending and hit a later one.
    mem_fail_allocation_after(0);
    if (m) {
      module_free(m);
      break;
    }
    ++failures;
    ASSERT_EQ(mem_blocks_in_use(), before) << n;
  }
  // record, two texts, instruments, name, samples, sample name, three arrays, builder, two tracks
  EXPECT_EQ(failures, 13);
  EXPECT_EQ(mem_blocks_in_use(), before);
}

}  // namespace
