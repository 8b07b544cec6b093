#include <gtest/gtest.h>

#include <cmath>

#include "player/pitch.h"
#include "player/player_state.h"

namespace {

class PitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player_song().player_module = &module_;
  }
  Module module_{};
};

struct PeriodCase {
  uint8_t flags;
  uint8_t note;
  uint16_t fine;
  uint16_t period;
  uint32_t frequency;
};

TEST_F(PitchTest, NotePeriodAndFrequencyInEachModel) {
  const PeriodCase cases[] = {
      // Amiga: fine is the base rate of note 48
      {0, 48, 8363, 1712, 8363},
      {0, 0, 8363, 27392, 522},
      {0, 60, 8363, 856, 16726},
      {0, 48, 16726, 856, 16726},
      {0, 30, 0, 4242, 3375},  // base rate 0
      // logarithmic: finetune, 128 = centre
      {MODULE_FINETUNE_PERIODS, 48, 128, 1712, 8363},
      {MODULE_FINETUNE_PERIODS, 48, 0, 1814, 7893},    // one semitone down
      {MODULE_FINETUNE_PERIODS, 48, 255, 1616, 8860},  // the next semitone's centre
      {MODULE_FINETUNE_PERIODS, 59, 240, 862, 16610},  // B, entry 103
      {MODULE_FINETUNE_PERIODS, 59, 255, 856, 16726},  // B towards entry 104, the next C
      {MODULE_FINETUNE_PERIODS, 48, 8363, 1616, 8860},  // finetune out of range: as 255
      {MODULE_FINETUNE_PERIODS, 255, 128, 0, 0},        // octave 21 shifts everything out
      // linear: 64 per semitone
      {MODULE_FINETUNE_PERIODS | MODULE_LINEAR_PERIODS, 48, 128, 4608, 8363},
      {MODULE_FINETUNE_PERIODS | MODULE_LINEAR_PERIODS, 0, 0, 7744, 493},  // octave -1
      {MODULE_FINETUNE_PERIODS | MODULE_LINEAR_PERIODS, 95, 255, 1537, 133684},
      // only the linear bit: Amiga periods, linear frequencies
      {MODULE_LINEAR_PERIODS, 48, 8363, 1712, 114152},
  };
  for (const PeriodCase& c : cases) {
    module_.module_flags = c.flags;
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " note " << int(c.note) << " fine " << c.fine);
    EXPECT_EQ(note_period(c.note, c.fine), c.period);
    if (c.period) {
      EXPECT_EQ(period_to_frequency(c.period), c.frequency);
    }
  }
}

TEST(LinearFrequency, CoversEveryPeriodWithoutLeavingTheTable) {
  const struct {
    uint16_t period;
    uint32_t frequency;
  } cases[] = {
      {7680, 522},  {4608, 8363}, {1537, 133684},      // octaves 0..7
      {1536, 133808}, {769, 267368}, {40, 516240},     // octaves 8 and 9 go on doubling
      {7681, 522},  {7744, 493},  {8000, 391},                       // octave -1: shift right by 8
      {26880, 0},   {65535, 0},                                      // far below: shifted out
  };
  for (const auto& c : cases) EXPECT_EQ(linear_frequency(c.period), c.frequency) << c.period;
}

TEST(PitchTables, LinearFrequenciesFollowTheirFormula) {
  for (int i = 0; i < LINEAR_STEPS_PER_OCTAVE; ++i) {
    const long double exact = 16726.0L * std::exp2(static_cast<long double>(i) / 768.0L);
    uint16_t expected = static_cast<uint16_t>(std::floor(exact));
    if (i == 188 || i == 703) expected = static_cast<uint16_t>(std::ceil(exact));  // a hair below a whole number
    EXPECT_EQ(linear_frequencies[i], expected) << i;
  }
  EXPECT_EQ(linear_frequencies[188], 19819);
  EXPECT_EQ(linear_frequencies[703], 31546);
  EXPECT_EQ(linear_frequencies[767], 33421);
}

TEST(PitchTables, FinetuneTableJoinsTheNoteTable) {
  EXPECT_EQ(finetune_periods[8], note_periods[0]);
  EXPECT_EQ(finetune_periods[104], finetune_periods[8] / 2);  // the C above the last row
  for (int i = 1; i < FINETUNE_PERIOD_ENTRIES; ++i) EXPECT_LT(finetune_periods[i], finetune_periods[i - 1]) << i;
}

TEST(Interpolate, TruncatesTowardZeroAndKeepsTheFullProduct) {
  const struct {
    int16_t x, x1, x2, y1, y2, result;
  } cases[] = {
      {5, 0, 10, 0, 100, 50},
      {3, 7, 7, 9, 1, 9},       // one point: y1
      {1, 0, 3, 0, -2, 0},      // -2/3 truncates to 0
      {2, 0, 3, 0, -2, -1},     // -4/3 truncates to -1
      {15, 0, 15, 29024, 27392, 27392},
      {150, 0, 200, 0, 256, 192},   // 150 x 256 does not fit 16 bits; the full product is kept
      {300, 0, 600, 256, 0, 128},   // 300 x -256 likewise
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interpolate(c.x, c.x1, c.x2, c.y1, c.y2), c.result)
        << c.x << " " << c.x1 << " " << c.x2 << " " << c.y1 << " " << c.y2;
  }
}

}  // namespace
