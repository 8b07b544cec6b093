// FastTracker 2's ways that the XM loader turns on with module flags, tick by tick; and the same
// bytes without the flags (a UNI file's).
#include <vector>

#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

constexpr uint8_t WIDE = MODULE_WIDE_EFFECTS;

class XmBehaviour : public PlayerTest {
 protected:
  RowCell& row(uint16_t r, uint8_t channel = 0) { return builder_->cell(0, r, channel); }
  // One channel at the given speed with one instrument of `length` samples.
  void one_channel(uint8_t speed, uint8_t flags, uint32_t length = 10000) {
    song(1).speed(speed).orders({0}).flags(flags).channel_pan(0, 128);
    instrument({}, length);
    builder_->add_pattern(16);
  }
  static Ints voice_volumes(uint32_t n) {
    return record(n, [] { return static_cast<int>(driver_state().voices[0].volume); });
  }
};

TEST_F(XmBehaviour, PatternDelayRepeatsRunAsLaterTicks) {
  const struct {
    const char* name;
    uint8_t flags;
    Ints periods;  // the period below the note's, per tick
  } cases[] = {
      // A fine slide of 4 on row 0's first tick only; the two repeats add nothing.
      {"repeats have no first tick", WIDE | MODULE_DELAY_REPEATS_LATER_TICKS, {4, 4, 4, 4, 4, 4, 4}},
      // Each repeat's tick 0 slides again.
      {"each repeat a first tick", WIDE, {4, 4, 8, 8, 12, 12, 12}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.flags);
    row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_PORTA_UP, 1));
    row(0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 2));
    start();
    EXPECT_EQ(record(7, [] { return ch().target_period - ch().period; }), c.periods) << c.name;
  }
}

TEST_F(XmBehaviour, NoteDelayOfZeroRestartsOnlyOnTheRowsFirstTick) {
  const struct {
    const char* name;
    uint8_t flags;
    Ints kicks;  // per tick, over the row and its two repeats
  } cases[] = {
      {"repeats have no first tick", WIDE | MODULE_DELAY_REPEATS_LATER_TICKS, {1, 0, 0, 0, 0, 0}},
      {"each repeat a first tick", WIDE, {1, 0, 1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.flags);
    row(0).note(48).instrument(0);
    row(2).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 0));
    row(2).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 2));
    start();
    ticks(4);
    EXPECT_EQ(record(6, [] { return kicked(0) ? 1 : 0; }), c.kicks) << c.name;
  }
}

TEST_F(XmBehaviour, NoteDelayWithinTheRowFiresOnEveryRepeat) {
  one_channel(3, WIDE | MODULE_DELAY_REPEATS_LATER_TICKS);
  row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 1));
  row(0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 1));
  start();
  EXPECT_EQ(record(6, [] { return kicked(0) ? 1 : 0; }), (Ints{0, 1, 0,    // the row
                                                               0, 1, 0}));  // its repeat
}

TEST_F(XmBehaviour, SampleOffsetPastTheEndStopsTheVoice) {
  const struct {
    const char* name;
    uint8_t flags;
    Ints volumes;  // the voice's volume per tick
  } cases[] = {
      {"stops", WIDE | MODULE_OFFSET_PAST_END_STOPS,
       {63, 63,    // row 0: the note from the sample's start
        0, 0,      // row 1: an offset at the end stops it
        0, 0,      // row 2: a tone portamento does not bring it back
        0, 0,      // row 3: nor a volume
        63, 63}},  // row 4: a note inside the sample does
      // The start is refused and the voice plays on as it was.
      {"plays on", WIDE, {63, 63, 63, 63, 63, 63, 63, 63, 63, 63}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.flags, 512);
    row(0).note(48).instrument(0);
    row(1).note(48).effect(EFFECT_SAMPLE_OFFSET, 2);  // 512: the sample's length
    row(2).note(50).effect(EFFECT_TONE_PORTA, 4);
    row(3).effect(EFFECT_SET_VOLUME, 64);
    row(4).note(48).effect(EFFECT_SAMPLE_OFFSET, 1);
    start();
    EXPECT_EQ(voice_volumes(10), c.volumes) << c.name;
  }
}

TEST_F(XmBehaviour, SampleOffsetJustInsideTheEndStillSounds) {
  one_channel(2, WIDE | MODULE_OFFSET_PAST_END_STOPS, 513);
  row(0).note(48).instrument(0).effect(EFFECT_SAMPLE_OFFSET, 2);
  start();
  tick();
  EXPECT_TRUE(kicked(0));
  EXPECT_EQ(driver_state().voices[0].start_position, 512u);
  EXPECT_EQ(driver_state().voices[0].volume, 63);
}

}  // namespace
