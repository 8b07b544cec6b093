#include "player/song_walk.h"

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "player/player.h"
#include "player/player_state.h"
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

namespace {

class Subsongs : public PlayerTest {};

// Three 4-row patterns at speed 3 in the order list 0 1 2; where a jump sits decides the songs.
TEST_F(Subsongs, EachPositionNoEarlierSubsongReachesStartsOne) {
  struct Jump {
    uint16_t pattern;
    uint8_t to;
  };
  struct Expected {
    uint16_t start;
    SongEnd end;
    uint32_t ticks;
  };
  struct Case {
    const char* name;
    std::vector<Jump> jumps;  // on the last row of the pattern
    std::vector<Expected> subsongs;
  } cases[] = {
      {"no jump: one song", {}, {{0, SongEnd::ORDER_LIST_DONE, 2 + 36 + 1}}},
      {"the first pattern loops on itself: the rest is a second song",
       {{0, 0}},
       {{0, SongEnd::LOOPED, 2 + 12 + 1}, {1, SongEnd::ORDER_LIST_DONE, 2 + 24 + 1}}},
      // The second song ends where it comes into the first one's rows, as openmpt counts it.
      {"the second song jumps back into the first",
       {{0, 0}, {2, 0}},
       {{0, SongEnd::LOOPED, 2 + 12 + 1}, {1, SongEnd::JOINS_EARLIER, 2 + 24 + 1}}},
      {"a jump over a position leaves it a song of its own",
       {{0, 2}},
       {{0, SongEnd::ORDER_LIST_DONE, 2 + 24 + 1}, {1, SongEnd::JOINS_EARLIER, 2 + 12 + 1}}},
  };
  for (const Case& c : cases) {
    SongBuilder& s = song();
    s.speed(3).tempo(125);
    for (int p = 0; p < 3; ++p) s.add_pattern(4);
    s.orders({0, 1, 2});
    for (const Jump& j : c.jumps) s.cell(j.pattern, 3, 0).effect(EFFECT_POSITION_JUMP, j.to);
    Module* m = start(false);
    const std::vector<Subsong> found = song_subsongs(m, 60ull * 1193181);
    ASSERT_EQ(found.size(), c.subsongs.size()) << c.name;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start_position, c.subsongs[i].start) << c.name << " " << i;
      EXPECT_EQ(found[i].length.end, c.subsongs[i].end) << c.name << " " << i;
      EXPECT_EQ(found[i].length.player_ticks, c.subsongs[i].ticks) << c.name << " " << i;
    }
    // The walks leave the player where they found it.
    EXPECT_EQ(player_song().song_position, 0) << c.name;
    EXPECT_EQ(player_song().startup_delay, STARTUP_DELAY_TICKS) << c.name;
  }
}

// The silent run stops before the first tick at or after the target, in the state the ticks left.
TEST_F(Subsongs, ASilentRunPlaysEveryTickBeforeThePointAndFollowsTheSamples) {
  SongBuilder& s = song(1);
  s.speed(3).tempo(125);
  SampleSpec looped;
  looped.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
  looped.loop_end = 32;
  const uint16_t sine = instrument(looped, 32);
  s.add_pattern(16);
  s.orders({0});
  s.cell(0, 0, 0).note(48).instrument(static_cast<uint8_t>(sine));
  start(false);
  driver_state().voice_count = 1;
  const uint64_t period = static_cast<uint64_t>(timer_bpm_period(125));
  VoicePlace places[MAX_VOICES] = {};
  const SilentRun run = song_run_silently(10 * period + 1, places);
  EXPECT_FALSE(run.ended);
  EXPECT_EQ(run.song_ticks, 11 * period);  // ticks 0 to 10 ran; 11 comes next
  EXPECT_EQ(player_song().row, (11 - 1 - 2) / 3);
  EXPECT_EQ(driver_state().voices[0].kick, 0);  // taken, as the driver takes it
  ASSERT_TRUE(places[0].sounding);
  // Nine ticks at the note's frequency since it started on tick 2, around its 32-sample loop.
  const uint64_t units = uint64_t{driver_state().voices[0].frequency} * period * 9;
  EXPECT_EQ(places[0].position, units / 1193181 % 32);
  EXPECT_EQ(places[0].fraction, units % 1193181);
}

}  // namespace
