// A fixture for load tests: the recording driver opened, the loader registry empty, and the
// number of memory blocks at the start, so that a test can show that nothing leaked.
// Used by: tests/loader.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "loader/pipeline.h"
#include "base/error.h"
#include "base/services.h"
#include "support/recording_driver.h"

namespace test_support {

// Loads the bytes through the pipeline from an in-memory file.
inline Module* load_bytes(const std::vector<uint8_t>& bytes) {
  const int16_t h = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Module* m = module_load_handle(h);
  file_close(h);
  return m;
}

// What loading one file with each of its allocations failing in turn showed.
struct AllocationSweep {
  uint32_t allocations = 0;  // the allocations a whole load makes
  uint32_t refused = 0;      // loads that failed for want of memory
};

// Loads the bytes with the 1st, 2nd, ... allocation failing, until a load needs no more than
// that. A load that fails must say "Error allocating structure" and leave no memory block and no
// sample in the driver; one that succeeds (a part that can do without memory left out) is freed
// and must leave nothing either. Every breach is a test failure naming the allocation.
inline AllocationSweep sweep_allocation_failures(const std::vector<uint8_t>& bytes) {
  AllocationSweep sweep;
  const uint32_t blocks_before = mem_blocks_in_use();
  for (uint32_t n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " failing");
    install_recording_driver();
    mem_fail_allocation_after(n);
    Module* m = load_bytes(bytes);
    const bool reached = !mem_failure_pending();
    mem_fail_allocation_after(0);
    if (m) module_free(m);
    if (!m) {
      ++sweep.refused;
      EXPECT_STREQ(error_state().last_error, "Error allocating structure");
      EXPECT_EQ(samples_still_loaded(), 0);
    }
    EXPECT_EQ(mem_blocks_in_use(), blocks_before);
    if (!reached) {
      EXPECT_NE(m, nullptr) << "the load fails with all the memory it asks for";
      sweep.allocations = n - 1;
      return sweep;
    }
    if (n > 100000) {
      ADD_FAILURE() << "a load that never ends its allocations";
      return sweep;
    }
  }
}

class LoadTest : public testing::Test {
 protected:
  void SetUp() override {
    install_recording_driver();
    error_state().last_error = nullptr;
    blocks_at_start_ = mem_blocks_in_use();
  }
  void TearDown() override {
    mem_fail_allocation_after(0);
    mem_set_budget(MEM_DEFAULT_BUDGET);
  }
  uint32_t blocks_leaked() const { return mem_blocks_in_use() - blocks_at_start_; }

  uint32_t blocks_at_start_ = 0;
};

}  // namespace test_support
