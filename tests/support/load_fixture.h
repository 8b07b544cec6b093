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
