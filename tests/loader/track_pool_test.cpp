/*
 * Checks how finished tracks are stored in the loader's module and when equal ones share an index.
 * The builder makes a track, track_pool_keep takes it over, and the index it writes says where the
 * track ended up. The fixture supplies what both need: an open builder and a loader module with
 * room for three tracks.
 */
#include "loader/track_pool.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/services.h"
#include "loader/loader_state.h"
#include "loader/pipeline.h"
#include "loader/track.h"

namespace {

// A track of 4 rows with one note on row 0.
Track track_with_note(uint8_t note) {
  // Needs an open builder. The caller owns the finished track until it hands it to the pool.
  track_reset();
  track_put_note(note);
  for (int row = 0; row < 4; ++row) EXPECT_NE(track_end_row(), 0);
  return track_finish();
}

class TrackPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(track_builder_open(), 1);
    Module& m = loader_state().loader_module;
    m = Module{};
    m.track_count = 3;
    ASSERT_EQ(loader_alloc_tracks(), 1);
    // Counted after the builder and the track table are allocated, so later differences come from
    // tracks and the pool alone.
    blocks_ = mem_blocks_in_use();
  }
  void TearDown() override {
    track_builder_close();
    module_free_contents(&loader_state().loader_module);
    loader_state().loader_module = Module{};
  }
  uint32_t blocks_ = 0;
};

TEST_F(TrackPoolTest, EqualTracksAreSharedAndAFullTableRefuses) {
  TrackPool pool;
  ASSERT_EQ(track_pool_open_shared(pool, 3), 1);
  uint16_t index[4] = {};
  ASSERT_EQ(track_pool_keep(pool, track_with_note(5), &index[0]), 1);
  ASSERT_EQ(track_pool_keep(pool, track_with_note(7), &index[1]), 1);
  ASSERT_EQ(track_pool_keep(pool, track_with_note(5), &index[2]), 1);
  EXPECT_EQ(index[0], 0);
  EXPECT_EQ(index[1], 1);
  EXPECT_EQ(index[2], 0) << "the equal track is shared, the copy freed";
  EXPECT_EQ(pool.used, 2);
  ASSERT_EQ(track_pool_keep(pool, track_with_note(9), &index[3]), 1);
  // Clears older errors, so the text checked below comes from this refusal.
  error_clear();
  EXPECT_EQ(track_pool_keep(pool, track_with_note(11), &index[3]), 0);
  EXPECT_STREQ(error_state().last_error, "Error loading pattern");
  EXPECT_STREQ(error_detail(), "more than 3 tracks (one block of track references)");
  track_pool_close(pool);
  EXPECT_EQ(mem_blocks_in_use(), blocks_ + 3) << "three kept tracks; the digests, the copy and the refused one freed";
}

TEST_F(TrackPoolTest, WithoutSharingEveryTrackIsKept) {
  // Never opened for sharing, so the second equal track gets its own index. Both start at 9 to
  // show that 0 and 1 were really written.
  TrackPool pool;
  uint16_t a = 9;
  uint16_t b = 9;
  ASSERT_EQ(track_pool_keep(pool, track_with_note(5), &a), 1);
  ASSERT_EQ(track_pool_keep(pool, track_with_note(5), &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

}  // namespace
