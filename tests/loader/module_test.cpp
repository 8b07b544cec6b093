/*
 * Checks that tearing down a module gives back its memory and hands the driver the handles its
 * samples hold, for records filled to different degrees. The tests build or hand-assemble a
 * Module, free it, then read the fixture's shared record of driver calls and its count of blocks
 * still held, which has to come back to zero.
 */
#include "loader/module.h"

#include <gtest/gtest.h>

#include "loader/song_builder.h"
#include "support/load_fixture.h"

namespace {

using test_support::recording;

class ModuleFree : public test_support::LoadTest {};

// A built module with one instrument of three samples and one without any.
Module* three_sample_module() {
  SongBuilder song(2);
  const uint16_t a = song.add_instrument("lead");
  for (int i = 0; i < 3; ++i) song.add_sample(a, SampleSpec{"s", 8363, 0, 64, 128, 0, 0, SAMPLE_SIGNED}, {1, 2, 3});
  song.add_instrument("empty");
  song.add_pattern();
  song.orders({0});
  return song.build();
}

TEST_F(ModuleFree, NullDoesNothing) {
  module_free(nullptr);
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(ModuleFree, ReleasesEverythingAndUnloadsEachLoadedSampleOnce) {
  struct Case {
    int16_t handles[3];
    std::vector<uint16_t> unloads;
  };
  // A handle of -1 marks a sample the driver does not hold, so {0, -1, 1} gives two unloads. The
  // row {2, 0, 1} shows that unloads follow the order of the samples and not that of the handle
  // numbers.
  const Case cases[] = {
      {{-1, -1, -1}, {}},
      {{0, -1, 1}, {0, 1}},
      {{2, 0, 1}, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unloads.size());
    recording.unloads.clear();
    // The handles are written straight into the samples below with no driver load behind them, so
    // the record is told beforehand that 0, 1 and 2 are in use.
    recording.loaded.assign(3, true);
    Module* m = three_sample_module();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->instruments[1].samples, nullptr);
    for (int j = 0; j < 3; ++j) m->instruments[0].samples[j].handle = c.handles[j];
    module_free(m);
    EXPECT_EQ(recording.unloads, c.unloads);
    EXPECT_EQ(recording.bad_unloads, 0);
    EXPECT_EQ(blocks_leaked(), 0u);
  }
}

TEST_F(ModuleFree, ContentsOfARecordWithOnlyPanningFreeNothing) {
  // This record lives on the stack, so its contents are freed without the record itself;
  // module_free is for records that came from the allocator.
  Module m{};
  for (uint8_t c = 0; c < MAX_CHANNELS; ++c) m.channel_pan[c] = 255;
  m.instrument_count = 3;  // counts without arrays: nothing to walk
  m.track_count = 5;
  module_free_contents(&m);
  EXPECT_TRUE(recording.unloads.empty());
  EXPECT_EQ(blocks_leaked(), 0u);
}

TEST_F(ModuleFree, PartlyFilledArraysAreSkipped) {
  auto* m = static_cast<Module*>(mem_alloc_zeroed(1, sizeof(Module)));
  m->track_count = 4;
  m->tracks = static_cast<Track*>(mem_alloc_zeroed(4, sizeof(Track)));
  m->tracks[1] = static_cast<Track>(mem_alloc(1));
  m->instrument_count = 2;
  m->instruments = static_cast<Instrument*>(mem_alloc_zeroed(2, sizeof(Instrument)));
  m->instruments[0].sample_count = 2;  // samples never allocated
  m->title = static_cast<char*>(mem_alloc(4));
  module_free(m);
  EXPECT_TRUE(recording.unloads.empty());
  EXPECT_EQ(blocks_leaked(), 0u);
}

}  // namespace
