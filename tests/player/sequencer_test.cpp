/*
 * Checks which position and row the player reaches on each tick: the end of the song, jumps,
 * breaks, pattern loops and delays, and moves asked for from outside. Most songs run at speed 1,
 * where a tick is a row, so a list of places reads as the path through the song. Moves are
 * requested between ticks or by a row's effects and show up on a later tick. Further tests cover
 * speed and tempo commands, absent tracks, the sharing of voices among channels and the tick
 * trace.
 */
#include <vector>

#include "player/tick_trace.h"
#include "player_fixture.h"
#include "base/services.h"

namespace {

using Ints = std::vector<int>;

class Sequencer : public PlayerTest {
 protected:
  // `patterns` patterns of `rows` rows on `channels` channels, speed 1, played in order.
  void patterns(uint8_t count, uint16_t rows = 8, uint8_t channels = 1) {
    song(channels).speed(1);
    std::vector<uint8_t> orders;
    for (uint8_t p = 0; p < count; ++p) {
      builder_->add_pattern(rows);
      orders.push_back(p);
    }
    builder_->orders(orders);
    instrument();
  }
  // Position * 100 + row after each tick.
  static Ints places(uint32_t n) {
    return record(n, [] { return player_song().song_position * 100 + player_song().row; });
  }
};

TEST_F(Sequencer, TwoSilentTicksThenRowZeroWithOutput) {
  patterns(1);
  builder_->cell(0, 0, 0).note(48).instrument(0);
  start(false);
  // A planted value: it is still there after two ticks only if the start-up ticks leave the voices
  // alone.
  driver_state().voices[0].volume = 77;
  ticks(2);
  EXPECT_FALSE(kicked(0));
  EXPECT_EQ(driver_state().voices[0].volume, 77);
  EXPECT_EQ(ch().kick, 0);
  tick();
  EXPECT_TRUE(kicked(0));
  EXPECT_EQ(driver_state().voices[0].volume, 63);
  EXPECT_EQ(driver_state().voices[0].frequency, 8363u);
  EXPECT_EQ(player_song().row, 0);
  EXPECT_EQ(player_song().song_position, 0);
}

TEST_F(Sequencer, EndOfSongStopsOrLoops) {
  for (uint16_t loop : {0, 1}) {
    SetUp();
    patterns(2, 2);
    builder_->speed(2).cell(0, 0, 0).note(48).instrument(0).effect(EFFECT_SET_SPEED, 1);
    builder_->cell(1, 1, 0).effect(EFFECT_SET_TEMPO, 90);
    start();
    player_settings().loop_song = loop;
    EXPECT_EQ(places(4), (Ints{0, 1, 100, 101}));
    tick();
    if (loop) {
      EXPECT_EQ(player_song().song_position, 0);
      EXPECT_EQ(player_song().row, 0);
      EXPECT_TRUE(kicked(0));
      EXPECT_EQ(player_at_end(), 0);
      EXPECT_EQ(player_settings().tempo, 90);  // speed and tempo carry on
    } else {
      EXPECT_EQ(player_at_end(), 1);
      EXPECT_FALSE(kicked(0));
      driver_state().voices[0].volume = 5;
      ticks(3);
      EXPECT_EQ(driver_state().voices[0].volume, 5);  // nothing writes the voice any more
      EXPECT_EQ(player_song().song_position, 2);
    }
  }
}

TEST_F(Sequencer, NextAndPreviousPosition) {
  patterns(3, 8);
  start();
  ticks(3);
  player_next_position();
  EXPECT_EQ(places(2), (Ints{100, 101}));
  player_prev_position();
  EXPECT_EQ(places(1), (Ints{0}));
  player_prev_position();  // from the first position: the last one
  EXPECT_EQ(places(2), (Ints{200, 201}));
  EXPECT_EQ(player_at_end(), 0);
}

TEST_F(Sequencer, PreviousPositionOnThePatternsLastRowStillGoesBack) {
  patterns(3, 4);
  start();
  ticks(4 + 4);  // position 1, row 3
  ASSERT_EQ(player_song().song_position * 100 + player_song().row, 103);
  // Row 3 is the last of four, so the requested move and the pattern's own end fall together. The
  // request has to win: 103 is followed by 0, not by 200.
  player_prev_position();
  EXPECT_EQ(places(1), (Ints{0}));
}

TEST_F(Sequencer, RestartAfterAOneRowPatternBeginsAtPositionZero) {
  patterns(1, 1);
  start();
  ticks(1);  // the pattern's row count, 1, stays behind in the song state
  ASSERT_EQ(player_song().row_count, 1);
  patterns(2, 4);
  start();
  // The first boundary reaches row 1 with the start's move pending: it is not a pattern end.
  EXPECT_EQ(places(2), (Ints{0, 1}));
}

TEST_F(Sequencer, EmptyOrderListNeverPlaysARow) {
  patterns(1);
  builder_->orders({}).cell(0, 0, 0).note(48).instrument(0);
  start();
  driver_state().voices[0].volume = 9;
  ticks(10);
  EXPECT_EQ(player_at_end(), 1);
  EXPECT_EQ(ch().instrument, nullptr);
  EXPECT_EQ(driver_state().voices[0].volume, 9);
  // With no orders there is no last position to wrap to, so stepping back must not decode a row
  // either.
  player_prev_position();
  ticks(2);
  EXPECT_EQ(ch().instrument, nullptr);
}

TEST_F(Sequencer, JumpAndBreakOnTheSameRowDependOnTheirOrder) {
  for (bool break_after_jump : {true, false}) {
    SetUp();
    patterns(6, 32, 2);
    builder_->cell(0, 0, break_after_jump ? 0 : 1).effect(EFFECT_POSITION_JUMP, 5);
    // Channels are played from 0 up. A break after the jump keeps position 5 and sets row 16,
    // giving 516; a jump after the break puts the row back to 0, giving 500.
    builder_->cell(0, 0, break_after_jump ? 1 : 0).effect(EFFECT_PATTERN_BREAK, 0x16);
    start();
    EXPECT_EQ(places(2)[1], break_after_jump ? 516 : 500) << break_after_jump;
  }
}

TEST_F(Sequencer, PatternBreakRowsAreDecimalAndEndAPatternTheyOvershoot) {
  patterns(3, 64);
  // The two hex digits are read as decimal ones: 0x32 is row 32, not 50.
  builder_->cell(0, 0, 0).effect(EFFECT_PATTERN_BREAK, 0x32);
  // Read as 99 and held to 64, hence the 264 below.
  builder_->cell(1, 33, 0).effect(EFFECT_PATTERN_BREAK, 0x99);  // row 64: beyond the 64 rows
  start();
  EXPECT_EQ(places(4), (Ints{0, 132, 133, 264}));
  EXPECT_EQ(places(2), (Ints{300, 300}));  // row 64 of position 2 ends it: the song is over
  EXPECT_EQ(player_at_end(), 1);
}

TEST_F(Sequencer, BreakIntoAShorterPatternEndsItAtTheNextBoundary) {
  song(1).speed(1);
  builder_->add_pattern(64);
  builder_->add_pattern(16);
  builder_->add_pattern(8);
  builder_->orders({0, 1, 2});
  instrument();
  // The player spends one tick at 140, a row the pattern does not have, and only then goes on to
  // 200.
  builder_->cell(0, 0, 0).effect(EFFECT_PATTERN_BREAK, 0x40);  // row 40 of a 16-row pattern
  start();
  EXPECT_EQ(places(4), (Ints{0, 140, 200, 201}));
}

TEST_F(Sequencer, PositionJumpToZeroLoopsRegardlessOfLoopSong) {
  patterns(2, 4);
  builder_->cell(1, 1, 0).effect(EFFECT_POSITION_JUMP, 0);
  start();
  EXPECT_EQ(places(4), (Ints{0, 1, 2, 3}));
  // The jump leaves the position one below its target and the boundary after the row adds the one
  // back. For target 0 it reads -1 in between, so it must be signed and -1 must not count as an
  // end.
  Ints p = places(3);
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[1], -100 + 1);  // position -1 while the jump row plays
  EXPECT_EQ(player_at_end(), 0);
  EXPECT_EQ(p[2], 0);
}

TEST_F(Sequencer, PatternLoopPlaysRowsFourToSevenThreeTimes) {
  patterns(1, 12);
  for (uint8_t r = 0; r < 12; ++r) builder_->cell(0, r, 0).note(static_cast<uint8_t>(10 + r));
  builder_->cell(0, 4, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
  // The parameter counts repeats, not passes: 2 gives three passes. With rows 0 to 3 before and 8
  // and 9 after, that is 4 + 3 * 4 + 2 = 18 ticks.
  builder_->cell(0, 7, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 2));
  start();
  // The row decoded on each tick, told by its note.
  EXPECT_EQ(record(18, [] { return ch().note - 10; }),
            (Ints{0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Sequencer, PatternDelayRepeatsTheRowAndItsTickZeroEffects) {
  patterns(1, 8);
  builder_->cell(0, 0, 0).note(48).instrument(0);
  // A delay of 2 adds two passes to the first, and each pass lowers the volume by one: 64 becomes
  // 63, 62, 61.
  builder_->cell(0, 1, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 2)).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 1));
  start();
  Ints rows, volumes;
  for (int t = 0; t < 5; ++t) {
    tick();
    rows.push_back(player_song().row);
    volumes.push_back(ch().volume);
  }
  EXPECT_EQ(rows, (Ints{0, 1, 1, 1, 2}));
  EXPECT_EQ(volumes, (Ints{64, 63, 62, 61, 61}));
}

// A jump or break beside a pattern delay: with MODULE_DELAY_HOLDS_MOVES (ST3) it leaves after the
// row's last pass, to the row it names; without (ProTracker, UNI) after the first pass, and the
// row after the named one comes next.
TEST_F(Sequencer, AMoveBesideAPatternDelayLeavesAsTheSongsTrackerDid) {
  const struct {
    uint8_t move, flags;
    Ints played;  // position x 100 + row whose entries play, per tick
  } cases[] = {
      {EFFECT_PATTERN_BREAK, MODULE_DELAY_HOLDS_MOVES, {0, 1, 1, 1, 102, 103}},
      {EFFECT_POSITION_JUMP, MODULE_DELAY_HOLDS_MOVES, {0, 1, 1, 1, 200, 201}},
      {EFFECT_PATTERN_BREAK, 0, {0, 1, 1, 1, 103, 200}},
      {EFFECT_POSITION_JUMP, 0, {0, 1, 1, 1, 201, 202}},
  };
  for (const auto& c : cases) {
    SetUp();
    patterns(3, 4);
    builder_->flags(c.flags);
    // Row 1 gets three passes. The break names row 2 of the next pattern and the jump names
    // position 2, so a held move lands on 102 or 200, and one made after the first pass on 103 or
    // 201.
    builder_->cell(0, 1, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 2)).effect(c.move, c.move == EFFECT_PATTERN_BREAK ? 0x02 : 2);
    start();
    // Reads the decoded place because song_position and row can already have moved on while the
    // delay still repeats row 1.
    EXPECT_EQ(record(6, [] { return player_song().decoded_position * 100 + player_song().decoded_row; }), c.played)
        << int(c.move) << " " << int(c.flags);
  }
}

TEST_F(Sequencer, SpeedAndTempoCommands) {
  // 0x7D is 125: the combined command makes it the tempo when sets_tempo is 1 and the speed when
  // it is 0, while 31 is a speed even with the setting on. An expected tempo of 100 means that the
  // song's own tempo was left alone.
  const struct {
    uint8_t effect, p;
    uint16_t sets_tempo;
    int speed, tempo;
  } cases[] = {
      {EFFECT_SET_SPEED_OR_TEMPO, 0x7D, 1, 1, 125}, {EFFECT_SET_SPEED_OR_TEMPO, 0x7D, 0, 125, 100},
      {EFFECT_SET_SPEED_OR_TEMPO, 31, 1, 31, 100},  {EFFECT_SET_SPEED_OR_TEMPO, 0, 1, 1, 100},
      {EFFECT_SET_SPEED_OR_TEMPO, 0, 0, 1, 100},    {EFFECT_SET_SPEED, 0x7D, 1, 125, 100},
      {EFFECT_SET_SPEED, 0, 1, 1, 100},             {EFFECT_SET_TEMPO, 150, 1, 1, 150},
      {EFFECT_SET_TEMPO, 0, 1, 1, 100},  // never 0 for the timer
  };
  for (const auto& c : cases) {
    SetUp();
    patterns(1);
    builder_->tempo(100).cell(0, 0, 0).effect(c.effect, c.p);
    start();
    player_settings().speed_sets_tempo = c.sets_tempo;
    tick();
    EXPECT_EQ(player_song().speed, c.speed) << int(c.effect) << " " << int(c.p);
    EXPECT_EQ(player_settings().tempo, c.tempo) << int(c.effect) << " " << int(c.p);
  }
}

TEST_F(Sequencer, TempoZeroInTheModuleKeeps125) {
  patterns(1);
  // Handled at the start and replaced by 125, unlike a tempo command of 0, which gives 1.
  builder_->tempo(0);
  start();
  EXPECT_EQ(player_settings().tempo, 125);
}

TEST_F(Sequencer, MissingAndNullTracksGiveNoRowData) {
  patterns(1, 8, 3);
  for (uint8_t c = 0; c < 3; ++c) builder_->cell(0, 0, c).note(48).instrument(0);
  Module* m = start(false);
  m->pattern_tracks[1] = 999;  // beyond track_count
  // Freed before the pointer is cleared, or the block would leak; cleared so that it cannot be
  // freed a second time at teardown.
  mem_free(m->tracks[2]);
  m->tracks[2] = nullptr;
  ticks(3);
  EXPECT_TRUE(kicked(0));
  EXPECT_FALSE(kicked(1));
  EXPECT_FALSE(kicked(2));
  EXPECT_EQ(ch(1).row_entry, nullptr);
  EXPECT_EQ(ch(2).row_entry, nullptr);
}

TEST_F(Sequencer, FortyChannelsPlayEveryChannelOnTheCardsVoices) {
  patterns(1, 8, 40);
  builder_->cell(0, 0, 31).note(60).instrument(0);
  builder_->cell(0, 0, 35).note(48).instrument(0);
  start();
  EXPECT_EQ(player_settings().player_channels, 40);
  EXPECT_EQ(player_settings().player_voices, 32);
  tick();
  // With more channels than voices the two numbers need not match, so the voice is looked up
  // through the channel. Both lookups must pass the range checks before they index the voice
  // table.
  const uint8_t high = ch(31).voice;
  const uint8_t low = ch(35).voice;
  ASSERT_LT(high, MAX_VOICES);
  ASSERT_LT(low, MAX_VOICES);
  EXPECT_NE(high, low);
  EXPECT_TRUE(kicked(high) && kicked(low));
  EXPECT_EQ(driver_state().voices[high].frequency, 16726u);  // channel 31's own track
  EXPECT_EQ(driver_state().voices[low].frequency, 8363u) << "channel 35 is played, not dropped";
  EXPECT_EQ(ch(0).voice, PLAYER_NO_VOICE) << "a channel with nothing to sound holds no voice";
}

TEST_F(Sequencer, TickTraceTakesTheVoiceTableAfterEachTick) {
  patterns(1, 2, 2);
  builder_->cell(0, 0, 1).note(48).instrument(0);
  start(false);
  // The trace counts from the first start-up tick, so row 0 is its tick 2.
  const TickTrace trace = tick_trace_run(4);
  ASSERT_EQ(trace.ticks(), 4u);
  EXPECT_EQ(trace.at(2, 1).kick, 1);
  EXPECT_EQ(trace.at(3, 1).kick, 0);  // taken back by the stand-in for the driver's tick
  EXPECT_EQ(tick_trace_csv(trace).substr(0, 53), "tick,voice,kick,handle,start,frequency,volume,panning");
  const std::string csv = tick_trace_csv(trace);
  // The line breaks at both ends make this match a whole line: tick 2, voice 1, kicked, handle 0,
  // start 0, then frequency, volume and the default panning of channel 1.
  EXPECT_NE(csv.find("\n2,1,1,0,0,8363,63,255\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n3,1,0,0,0,8363,63,255\n"), std::string::npos) << csv;
}

}  // namespace
