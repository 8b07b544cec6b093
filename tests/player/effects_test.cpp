#include <vector>

#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

class Effects : public PlayerTest {
 protected:
  // One channel, one instrument, a note and the instrument on row 0 followed by the given cells.
  RowCell& row(uint16_t r) { return builder_->cell(0, r, 0); }
  void one_channel(uint8_t speed = 6, SampleSpec spec = {}, uint32_t length = 10000) {
    song(1).speed(speed).orders({0});
    instrument(spec, length);
    builder_->add_pattern(64);
  }
  static Ints output_periods(uint32_t n) {
    return record(n, [] { return ch().output_period; });
  }
  static Ints output_volumes(uint32_t n) {
    return record(n, [] { return ch().output_volume; });
  }
};

TEST_F(Effects, PortamentoUpWrapsBelowZeroAndTheOutputClampsTo8000) {
  SampleSpec spec;
  spec.base_rate = 9481;  // note 95 then has period 100
  one_channel(6, spec);
  row(0).note(95).instrument(0).effect(EFFECT_PORTA_UP, 8);  // 32 per later tick
  start();
  Ints periods, outputs;
  for (int t = 0; t < 5; ++t) {
    tick();
    periods.push_back(ch().period);
    outputs.push_back(ch().output_period);
  }
  EXPECT_EQ(periods, (Ints{100, 68, 36, 4, 65508}));  // 16-bit wrap
  EXPECT_EQ(outputs, (Ints{100, 68, 40, 40, 8000}));
  EXPECT_EQ(driver_state().voices[0].frequency, 1789u);  // 14318184 / 8000
}

TEST_F(Effects, PortamentoDownAndMemory) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_PORTA_DOWN, 2);
  row(1).effect(EFFECT_PORTA_DOWN, 0);   // repeats 8
  row(2).effect(EFFECT_PORTA_UP, 0);     // shares the memory
  start();
  EXPECT_EQ(output_periods(9), (Ints{1712, 1720, 1728, 1728, 1736, 1744, 1744, 1736, 1728}));
}

// The slides that act on later ticks only take their parameter into memory only then: a row at
// speed 1 has no later tick and leaves the memory to the row before it.
TEST_F(Effects, LaterTickSlidesRememberOnlyOnTicksTheyAct) {
  enum Reads { PERIOD, VOLUME, PANNING };
  const struct {
    uint8_t effect, first, skipped;
    Reads reads;
    Ints values;  // row 0 at speed 3, row 1 at speed 1, row 2 at speed 3 with parameter 0
  } cases[] = {
      {EFFECT_PORTA_UP, 0x01, 0x05, PERIOD, {1712, 1708, 1704, 1704, 1704, 1700, 1696}},
      {EFFECT_PORTA_DOWN, 0x01, 0x05, PERIOD, {1712, 1716, 1720, 1720, 1720, 1724, 1728}},
      {EFFECT_COARSE_VOLUME_SLIDE, 0x01, 0x40, VOLUME, {32, 31, 30, 30, 30, 29, 28}},
      {EFFECT_PANNING_SLIDE, 0x20, 0x05, PANNING, {0, 2, 4, 4, 4, 6, 8}},
  };
  for (const auto& c : cases) {
    SetUp();
    SampleSpec spec;
    spec.volume = 32;
    one_channel(3, spec);
    row(0).note(48).instrument(0).effect(c.effect, c.first);
    row(1).effect(EFFECT_SET_SPEED, 1).effect(c.effect, c.skipped);
    row(2).effect(EFFECT_SET_SPEED, 3).effect(c.effect, 0);
    start();
    const Reads reads = c.reads;
    EXPECT_EQ(record(7,
                     [reads] {
                       return reads == PERIOD ? ch().output_period : reads == VOLUME ? ch().volume : ch().panning;
                     }),
              c.values)
        << int(c.effect);
  }
}

TEST_F(Effects, TonePortamentoSlidesFromTheHeardPeriodAndArrives) {
  song(1).speed(6).orders({0});
  SampleSpec far;
  far.base_rate = 14317;  // note 48: period 1000
  SampleSpec near;
  near.base_rate = 14760;  // note 48: period 970
  instrument(far);
  instrument(near);
  builder_->add_pattern(64);
  row(0).note(48).instrument(0);
  row(1).note(48).instrument(1).effect(EFFECT_TONE_PORTA, 4);  // speed 16
  row(2).effect(EFFECT_TONE_PORTA, 0);
  start();
  EXPECT_EQ(output_periods(6), (Ints{1000, 1000, 1000, 1000, 1000, 1000}));
  Ints periods, kicks;
  for (int t = 0; t < 8; ++t) {
    tick();
    periods.push_back(ch().output_period);
    kicks.push_back(kicked(0));
  }
  EXPECT_EQ(periods, (Ints{1000, 984, 970, 970, 970, 970,  // the distance 14 is below the speed
                           970, 970}));
  EXPECT_EQ(kicks, (Ints{0, 0, 0, 0, 0, 0, 0, 0}));  // the note does not restart the voice
  EXPECT_EQ(ch().period, 970);
}

TEST_F(Effects, VibratoPhaseAdvancesOnLaterTicksOnly) {
  one_channel(6);
  row(0).note(48).instrument(0).effect(EFFECT_VIBRATO, 0x48);
  row(1).effect(EFFECT_VIBRATO, 0);
  start();
  EXPECT_EQ(output_periods(8), (Ints{1712, 1712,  // phase 0 on ticks 0 and 1
                                     1736,        // phase 16: w 97, +24
                                     1756, 1768, 1772,
                                     1768,        // next row, tick 0: phase 80, not advanced
                                     1768}));     // tick 1: still phase 80, then 96
  EXPECT_EQ(ch().period, 1712);
}

TEST_F(Effects, VibratoWaveformsOnBothHalves) {
  // 0x48: tick 2 at phase 16 (q 4). 0xFF: phases 0, 0, 60, 120, then 180 = -76 (q 13) on tick 4.
  const struct {
    uint8_t shape, p;
    int tick, period;
  } cases[] = {
      {0, 0x48, 2, 1736},
      {1, 0x48, 2, 1712 + ((32 * 8) >> 7) * 4},
      {2, 0x48, 2, 1712 + ((255 * 8) >> 7) * 4},
      {3, 0x48, 2, 1736},
      {0, 0xFF, 4, 1712 - ((244 * 15) >> 7) * 4},  // below the period on the negative half
      {1, 0xFF, 4, 1712 - ((151 * 15) >> 7) * 4},  // the ramp runs 255 - 8q there
      {2, 0xFF, 4, 1712 - ((255 * 15) >> 7) * 4},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(6);
    row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_VIBRATO_WAVE, c.shape)).effect(EFFECT_VIBRATO, c.p);
    start();
    EXPECT_EQ(output_periods(static_cast<uint32_t>(c.tick + 1))[c.tick], c.period) << int(c.shape) << " " << int(c.p);
  }
}

TEST_F(Effects, FineVolumeSlideForms) {
  const struct {
    uint8_t p;
    Ints volumes;
  } cases[] = {
      {0x0F, {17, 2, 0}},    // down 15 on every tick
      {0xF0, {47, 62, 64}},  // up 15 on every tick
      {0x1F, {33, 33, 33}},  // fine up 1 on tick 0
      {0xF1, {31, 31, 31}},  // fine down 1 on tick 0
      {0x23, {32, 32, 32}},  // nothing
  };
  for (const auto& c : cases) {
    SetUp();
    SampleSpec spec;
    spec.volume = 32;
    one_channel(3, spec);
    row(0).note(48).instrument(0).effect(EFFECT_FINE_VOLUME_SLIDE, c.p);
    start();
    EXPECT_EQ(output_volumes(3), c.volumes) << std::hex << int(c.p);
  }
}

TEST_F(Effects, VolumeSlidesAndSetVolume) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_SET_VOLUME, 70).effect(EFFECT_VOLUME_SLIDE, 0x20);
  row(1).effect(EFFECT_VOLUME_SLIDE, 0x53);             // +2 per later tick, from 64 clamps
  row(2).effect(EFFECT_SET_VOLUME, 10).effect(EFFECT_VOLUME_SLIDE, 0x53);
  row(3).effect(EFFECT_COARSE_VOLUME_SLIDE, 0x04);      // low nibble: down 4
  row(4).effect(EFFECT_COARSE_VOLUME_SLIDE, 0);         // memory
  row(5).effect(EFFECT_COARSE_VOLUME_SLIDE, 0x31);      // high nibble wins: up 3
  start();
  EXPECT_EQ(output_volumes(18), (Ints{64, 64, 64,  //
                                      64, 64, 64,  //
                                      10, 12, 14,  //
                                      14, 10, 6,   //
                                      6, 2, 0,     //
                                      0, 3, 6}));
}

TEST_F(Effects, ArpeggioPlaysFromTheNoteAndLeavesThePeriod) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_PORTA_DOWN, 1);
  row(1).effect(EFFECT_ARPEGGIO, 0x4C);
  row(2).effect(EFFECT_ARPEGGIO, 0);  // nothing: back to period
  start();
  // Note 52 is 1356, note 60 is 856.
  EXPECT_EQ(output_periods(9), (Ints{1712, 1716, 1720, 1712, 1356, 856, 1720, 1720, 1720}));
}

TEST_F(Effects, TremoloAndTremor) {
  one_channel(6);
  row(0).note(48).instrument(0).effect(EFFECT_TREMOLO, 0x48);
  row(1).effect(EFFECT_TREMOR, 0x21);  // on 3, off 2
  row(2).effect(EFFECT_TREMOR, 0x21);
  start();
  // Tremolo: phases 0, 0, 16, 32, 48, 64 on 64 can only stay at the top (positive half).
  EXPECT_EQ(output_volumes(6), (Ints{64, 64, 64, 64, 64, 64}));
  EXPECT_EQ(output_volumes(12), (Ints{64, 64, 64, 0, 0, 64,  // counter 0..4, then 5 mod 5
                                      64, 64, 0, 0, 64, 64}));
}

TEST_F(Effects, TremoloNegativeHalfLowersTheVolume) {
  SampleSpec spec;
  spec.volume = 40;
  one_channel(5, spec);
  row(0).note(48).instrument(0).effect(EFFECT_TREMOLO, 0xF4);  // phase step 60, depth 4
  start();
  EXPECT_EQ(output_volumes(6), (Ints{40, 40,  // phase 0
                                     55,      // phase 60: q 15, w 253, +15
                                     43,      // phase 120: q 30, w 49, +3
                                     25,      // phase -76: q 13, w 244, -15
                                     40}));   // next row: no tremolo
}

TEST_F(Effects, RetriggerWithVolumeChange) {
  SampleSpec spec;
  spec.volume = 32;
  one_channel(6, spec);
  row(0).note(48).instrument(0).effect(EFFECT_RETRIGGER, 0x93);  // +1, every 3 ticks
  start();
  EXPECT_EQ(record(6, [] { return kicked(0) * 1000 + ch().output_volume; }),
            (Ints{1032, 32, 32, 1033, 33, 33}));  // restart on 0 and 3; volume only at tick 3
}

TEST_F(Effects, RetriggerVolumeCodes) {
  const struct {
    uint8_t code;
    uint8_t volume;
    int after;
  } cases[] = {{15, 64, 64}, {15, 20, 40}, {14, 20, 30}, {6, 20, 13}, {7, 21, 10}, {5, 10, 0},
               {3, 10, 6},   {13, 60, 64}, {8, 20, 20},  {0, 20, 20}};
  for (const auto& c : cases) {
    SetUp();
    SampleSpec spec;
    spec.volume = c.volume;
    one_channel(6, spec);
    row(0).note(48).instrument(0).effect(EFFECT_RETRIGGER, static_cast<uint8_t>(c.code << 4 | 1));
    start();
    EXPECT_EQ(output_volumes(2), (Ints{c.volume, c.after})) << int(c.code) << " " << int(c.volume);
  }
}

TEST_F(Effects, RetriggerRemembersIntervalAndCode) {
  SampleSpec spec;
  spec.volume = 32;
  one_channel(2, spec);
  row(0).note(48).instrument(0).effect(EFFECT_RETRIGGER, 0x91);  // +1 every tick
  row(1).effect(EFFECT_RETRIGGER, 0x01);                         // an interval resets the code to 0
  row(2).effect(EFFECT_RETRIGGER, 0x00);                         // both remembered
  row(3).effect(EFFECT_RETRIGGER, 0xA0);                         // code +2, interval kept
  start();
  EXPECT_EQ(output_volumes(8), (Ints{32, 33, 33, 33, 33, 33, 33, 35}));
}

TEST_F(Effects, ExtendedRetriggerNoteDelayAndNoteCut) {
  const struct {
    uint8_t command, y;
    Ints kicks;    // per tick of the row
    Ints volumes;  // channel volume per tick
  } cases[] = {
      {EXT_RETRIGGER, 2, {1, 0, 1, 0, 1, 0}, {64, 64, 64, 64, 64, 64}},
      {EXT_NOTE_DELAY, 3, {0, 0, 0, 1, 0, 0}, {64, 64, 64, 64, 64, 64}},
      {EXT_NOTE_DELAY, 7, {0, 0, 0, 0, 0, 0}, {64, 64, 64, 64, 64, 64}},
      {EXT_NOTE_CUT, 0, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      {EXT_NOTE_CUT, 2, {1, 0, 0, 0, 0, 0}, {64, 64, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(6);
    row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(c.command, c.y));
    start();
    Ints kicks, volumes;
    for (int t = 0; t < 6; ++t) {
      tick();
      kicks.push_back(kicked(0));
      volumes.push_back(ch().volume);
    }
    EXPECT_EQ(kicks, c.kicks) << int(c.command) << " " << int(c.y);
    EXPECT_EQ(volumes, c.volumes) << int(c.command) << " " << int(c.y);
  }
}

TEST_F(Effects, FinePortamentoForms) {
  const struct {
    uint8_t effect, p;
    Ints periods;
  } cases[] = {
      {EFFECT_FINE_PORTA_DOWN, 0xF3, {1724, 1724, 1724}},  // 4 x 3 on tick 0
      {EFFECT_FINE_PORTA_DOWN, 0xE3, {1715, 1715, 1715}},  // 3 on tick 0
      {EFFECT_FINE_PORTA_DOWN, 0x02, {1712, 1720, 1728}},  // 4 x 2 on later ticks
      {EFFECT_FINE_PORTA_UP, 0xF3, {1700, 1700, 1700}},
      {EFFECT_FINE_PORTA_UP, 0x02, {1712, 1704, 1696}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(3);
    row(0).note(48).instrument(0).effect(c.effect, c.p);
    start();
    EXPECT_EQ(output_periods(3), c.periods) << int(c.effect) << " " << std::hex << int(c.p);
  }
  // Extended fine slides: 4y on tick 0.
  SetUp();
  one_channel(2);
  row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_PORTA_UP, 2));
  row(1).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_PORTA_DOWN, 5));
  start();
  EXPECT_EQ(output_periods(4), (Ints{1704, 1704, 1724, 1724}));
}

TEST_F(Effects, FineVolumeCommandsClamp) {
  SampleSpec spec;
  spec.volume = 60;
  one_channel(2, spec);
  row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_UP, 9));
  row(1).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 15));
  row(2).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 15));
  row(3).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 15));
  row(4).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 15));
  row(5).effect(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 15));
  start();
  EXPECT_EQ(output_volumes(12), (Ints{64, 64, 49, 49, 34, 34, 19, 19, 4, 4, 0, 0}));
}

TEST_F(Effects, SampleOffsetIsRememberedAndClampedToTheLength) {
  one_channel(2, {}, 8000);
  row(0).note(48).instrument(0).effect(EFFECT_SAMPLE_OFFSET, 0x10);
  row(1).note(50).effect(EFFECT_SAMPLE_OFFSET, 0);
  row(2).note(48).effect(EFFECT_SAMPLE_OFFSET, 0x20);  // 8192 beyond 8000: the start is refused
  start();
  Ints starts;
  for (int t = 0; t < 6; ++t) {
    tick();
    starts.push_back(kicked(0) ? static_cast<int>(driver_state().voices[0].start_position) : -1);
  }
  EXPECT_EQ(starts, (Ints{4096, -1, 4096, -1, -1, -1}));
  EXPECT_EQ(ch().start_position, 8000u);
  EXPECT_EQ(driver_state().voices[0].frequency, 8363u);  // the old voice goes on at the new note's pitch
}

TEST_F(Effects, PanningEffectsAndSlide) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_SET_PANNING, 250);
  row(1).effect(EFFECT_PANNING_SLIDE, 0x30);  // +3, limited to 255
  row(2).effect(EFFECT_EXTENDED, extended_param(EXT_COARSE_PANNING, 1)).effect(EFFECT_PANNING_SLIDE, 0x0A);
  row(3).effect(EFFECT_PANNING_SLIDE, 0x00);  // memory: -10 ... limited to 0
  row(4).effect(EFFECT_PANNING_SLIDE, 0x2F);  // high nibble set: the low one counts as 0
  start();
  EXPECT_EQ(record(15, [] { return driver_state().voices[0].panning; }), (Ints{250, 250, 250,  //
                                                                 250, 253, 255,  // +3, limited
                                                                 16, 6, 6,       // 16 every tick, then -10
                                                                 6, 0, 0,        // -10 from memory, limited
                                                                 0, 2, 4}));
}

TEST_F(Effects, PanningEffectsOffLeavesOnlyTheSlide) {
  one_channel(2);
  builder_->tempo(100);
  player_settings().panning_effects = 0;
  player_settings().speed_sets_tempo = 0;
  row(0).note(48).instrument(0).effect(EFFECT_SET_PANNING, 200);
  row(1).effect(EFFECT_EXTENDED, extended_param(EXT_COARSE_PANNING, 12)).effect(EFFECT_PANNING_SLIDE, 0x40);
  row(2).effect(EFFECT_SET_SPEED_OR_TEMPO, 0x7D);
  start();
  EXPECT_EQ(record(4, [] { return driver_state().voices[0].panning; }), (Ints{0, 0, 0, 4}));  // channel 0 default 0
  tick();
  EXPECT_EQ(player_song().speed, 125);
  EXPECT_EQ(player_settings().tempo, 100);
}

}  // namespace
