#include "player/song_walk.h"

#include <gtest/gtest.h>

#include "player/player.h"
#include "player_fixture.h"
#include "timer/timer.h"

namespace {

class SongWalk : public PlayerTest {};

// Two 4-row patterns at speed 3: 24 ticks of rows after the two start-up ticks.
SongBuilder& two_patterns(SongBuilder& s) {
  s.speed(3).tempo(125);
  s.add_pattern(4);
  s.add_pattern(4);
  s.orders({0, 1});
  return s;
}

TEST_F(SongWalk, DryRunEndsWhereTheOrderListEnds) {
  two_patterns(song());
  Module* m = start(false);
  const DryRun run = song_dry_run(m, UINT64_MAX);
  EXPECT_EQ(run.end, SongEnd::ORDER_LIST_DONE);
  // Start-up (2), the rows (8 x 3), then the tick that finds the end.
  EXPECT_EQ(run.player_ticks, 2u + 24u + 1u);
  EXPECT_EQ(run.pit_ticks, uint64_t{run.player_ticks} * timer_bpm_period(125));
}

TEST_F(SongWalk, EachTickLastsThePeriodOfTheTempoBeforeIt) {
  SongBuilder& s = two_patterns(song());
  s.cell(1, 0, 0).effect(EFFECT_SET_TEMPO, 250);  // from the second pattern on, twice as fast
  Module* m = start(false);
  const DryRun run = song_dry_run(m, UINT64_MAX);
  EXPECT_EQ(run.end, SongEnd::ORDER_LIST_DONE);
  // 2 + 12 ticks at 125 and the tick that sets 250, then 11 ticks and the end at 250.
  EXPECT_EQ(run.pit_ticks, 15u * timer_bpm_period(125) + 12u * timer_bpm_period(250));
}

TEST_F(SongWalk, ASongThatJumpsBackIsMeasuredToItsLoopPoint) {
  struct Case {
    const char* name;
    uint8_t effect, parameter;
    uint8_t row;
    uint32_t ticks;  // until the row already played comes again
  } cases[] = {
      {"jump to the start at the last row", EFFECT_POSITION_JUMP, 0, 3, 2 + 24 + 1},
      {"jump to the second position", EFFECT_POSITION_JUMP, 1, 3, 2 + 24 + 1},
      // Both channels end the one pattern loop on row 2: the first one's jump always finds the
      // count that the second one has just run down.
      {"pattern loops that feed each other", EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 1), 2, 0},
  };
  for (const Case& c : cases) {
    SongBuilder& s = two_patterns(song(2));
    s.cell(1, c.row, 0).effect(c.effect, c.parameter);
    if (c.effect == EFFECT_EXTENDED) {
      s.cell(1, 1, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
      s.cell(1, 2, 1).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 1));
    }
    Module* m = start(false);
    const DryRun run = song_dry_run(m, 60ull * 1193181);
    EXPECT_EQ(run.end, SongEnd::LOOPED) << c.name;
    if (c.ticks) {
      EXPECT_EQ(run.player_ticks, c.ticks) << c.name;
    }
  }
}

TEST_F(SongWalk, ASongLongerThanTheLimitIsCapped) {
  SongBuilder& s = song();
  s.speed(31).tempo(32);
  for (int p = 0; p < 100; ++p) s.add_pattern(64);
  std::vector<uint8_t> orders;
  for (int p = 0; p < 100; ++p) orders.push_back(static_cast<uint8_t>(p));
  s.orders(orders);
  Module* m = start(false);
  const DryRun run = song_dry_run(m, 10ull * 1193181);
  EXPECT_EQ(run.end, SongEnd::CAPPED);
  EXPECT_GT(run.pit_ticks, 10ull * 1193181);
}

}  // namespace
