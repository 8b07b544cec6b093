// A fixture for load tests: the recording driver opened, the loader registry empty, and the
// number of memory blocks at the start, so that a test can show that nothing leaked.
// Used by: tests/loader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/pipeline.h"
#include "base/error.h"
#include "base/services.h"
#include "loader/uni_convert.h"
#include "player/player.h"
#include "player/player_state.h"
#include "player/tick_trace.h"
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

// Loads every cut of whole, from no bytes to all but the last: a cut that loads reads no sample
// data past its end, one that is refused says why and leaves no sample in the driver, and
// neither leaves a memory block behind. The number of cuts that loaded.
inline uint32_t sweep_truncations(const std::vector<uint8_t>& whole) {
  const uint32_t blocks_before = mem_blocks_in_use();
  uint32_t loaded = 0;
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(testing::Message() << "cut to " << size << " bytes");
    const std::vector<uint8_t> file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    install_recording_driver();
    Module* m = load_bytes(file);
    if (m) {
      ++loaded;
      for (const SampleLoad& l : recording.loads) EXPECT_LE(l.file_position + l.data.size(), size);
      module_free(m);
    } else {
      EXPECT_NE(error_state().last_error, nullptr);
      EXPECT_EQ(samples_still_loaded(), 0);
    }
    EXPECT_EQ(mem_blocks_in_use(), blocks_before);
  }
  return loaded;
}

// The voice table after each of the first ticks of the module played from its start, on a
// fresh player, as CSV.
inline std::string trace_of(Module* m, uint32_t ticks) {
  player_state() = PlayerState{};
  for (VoiceState& v : driver_state().voices) v = VoiceState{};
  player_start(m);
  return tick_trace_csv(tick_trace_run(ticks));
}

// The song converted to UNI plays the trace the song itself plays, for ticks ticks.
inline void expect_converted_plays_the_same(const std::vector<uint8_t>& file, uint32_t ticks) {
  install_recording_driver();
  Module* original = load_bytes(file);
  ASSERT_NE(original, nullptr);
  const std::string expected = trace_of(original, ticks);
  module_free(original);
  install_recording_driver();
  const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
  std::vector<uint8_t> image;
  ASSERT_TRUE(uni_convert_handle(h, &image)) << error_state().last_error;
  file_close(h);
  install_recording_driver();
  Module* converted = load_bytes(image);
  ASSERT_NE(converted, nullptr) << error_state().last_error;
  EXPECT_EQ(trace_of(converted, ticks), expected);
  module_free(converted);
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
