// The sweeps of FormatSweeps, which the loader tests of each format instantiate with a rich song.
#include <gtest/gtest.h>

#include "support/format_load_test.h"

namespace test_support {

TEST_P(FormatSweeps, EveryTruncationLoadsOrIsRefusedWithoutReadingPastTheEnd) { sweep_truncations(GetParam().rich()); }

TEST_P(FormatSweeps, AnAllocationFailureAnywhereLeavesNothingBehind) {
  const AllocationSweep sweep = sweep_allocation_failures(GetParam().rich());
  EXPECT_GT(sweep.allocations, 10u);
  EXPECT_GT(sweep.refused, 0u);
}

TEST_P(FormatSweeps, TheConvertedSongPlaysTheSame) {
  expect_converted_plays_the_same(GetParam().convertible(), GetParam().ticks);
}

}  // namespace test_support
