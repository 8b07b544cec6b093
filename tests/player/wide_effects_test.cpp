// The wide effects, tick by tick, in modules with MODULE_WIDE_EFFECTS; and what the same bytes
// mean in a module without the flag (a UNI file's).
#include <vector>

#include "player/envelope.h"
#include "player/pitch.h"
#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

class WideEffects : public PlayerTest {
 protected:
  RowCell& row(uint16_t r, uint8_t channel = 0) { return builder_->cell(0, r, channel); }
  // One channel at the given speed, one instrument, a 64-row pattern; the wide vocabulary on.
  SongBuilder& one_channel(uint8_t speed, SampleSpec spec = {}, uint8_t flags = MODULE_WIDE_EFFECTS) {
    SongBuilder& b = song(1).speed(speed).orders({0}).flags(flags).channel_pan(0, 128);
    instrument(spec);
    builder_->add_pattern(64);
    return b;
  }
  static Ints output_periods(uint32_t n) {
    return record(n, [] { return ch().output_period; });
  }
};

TEST_F(WideEffects, GlobalVolumeSetSlideAndFineSlide) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_GLOBAL_VOLUME, 32);
  row(1).effect(EFFECT_GLOBAL_VOLUME_SLIDE, 0x02);
  row(2).effect(EFFECT_GLOBAL_VOLUME_SLIDE, 0xF1);
  row(3).effect(EFFECT_GLOBAL_VOLUME_SLIDE, 0);  // memory: the fine slide again
  row(4).effect(EFFECT_GLOBAL_VOLUME_SLIDE, 0x1F);
  row(5).effect(EFFECT_GLOBAL_VOLUME_SLIDE, 0x30);
  start();
  EXPECT_EQ(record(18, [] { return player_song().global_volume; }),
            (Ints{32, 32, 32,    // set
                  32, 30, 28,    // down 2 on later ticks
                  27, 27, 27,    // fine down 1 on tick 0
                  26, 26, 26,    // the same from memory
                  27, 27, 27,    // fine up 1
                  27, 30, 33}))  // up 3 on later ticks
      ;
}

TEST_F(WideEffects, GlobalAndChannelVolumeScaleTheVoice) {
  const struct {
    uint8_t effect, parameter;
    int voice_volume;
  } cases[] = {
      {EFFECT_GLOBAL_VOLUME, 64, 63},   // full: the product as without the wide effects
      {EFFECT_GLOBAL_VOLUME, 32, 31},   // half
      {EFFECT_CHANNEL_VOLUME, 16, 15},  // a quarter
      {EFFECT_CHANNEL_VOLUME, 0, 0},
      {EFFECT_GLOBAL_VOLUME, 80, 63},   // held at 64
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(3);
    row(0).note(48).instrument(0).effect(c.effect, c.parameter);
    start();
    tick();
    EXPECT_EQ(driver_state().voices[0].volume, c.voice_volume) << int(c.effect) << " " << int(c.parameter);
  }
}

TEST_F(WideEffects, ChannelsStartAtTheModulesChannelVolume) {
  for (const uint8_t flags : {MODULE_WIDE_EFFECTS, uint8_t{0}}) {
    SetUp();
    one_channel(3, {}, flags).channel_volume(0, 16);
    row(0).note(48).instrument(0);
    start();
    tick();
    EXPECT_EQ(ch().channel_volume, flags ? 16 : 64) << "a UNI file's channels start at full";
    EXPECT_EQ(driver_state().voices[0].volume, flags ? 15 : 63);
  }
}

TEST_F(WideEffects, ChannelVolumeSlidesOnItsOwnMemory) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_CHANNEL_VOLUME, 60);
  row(1).effect(EFFECT_CHANNEL_VOLUME_SLIDE, 0x30);
  row(2).effect(EFFECT_CHANNEL_VOLUME_SLIDE, 0);
  row(3).effect(EFFECT_CHANNEL_VOLUME_SLIDE, 0x0F);  // down 15 on later ticks, no fine form
  start();
  EXPECT_EQ(record(12, [] { return ch().channel_volume; }),
            (Ints{60, 60, 60,     //
                  60, 63, 64,     // up 3, held at 64
                  64, 64, 64,     // memory
                  64, 49, 34}));  // down 15
}

// The same bytes in a module without the flag: opcode 28 has no argument, and the byte after it
// is an opcode of its own (15, set volume, here without its argument: 0).
TEST_F(WideEffects, WithoutTheFlagTheOpcodesKeepTheirUniMeaning) {
  for (const bool wide : {false, true}) {
    SetUp();
    one_channel(3, {}, wide ? MODULE_WIDE_EFFECTS : 0);
    row(0).note(48).instrument(0).effect(EFFECT_GLOBAL_VOLUME, effect_opcode(EFFECT_SET_VOLUME));
    start();
    tick();
    EXPECT_EQ(player_song().global_volume, wide ? 15 : 64) << wide;
    EXPECT_EQ(ch().volume, wide ? 64 : 0) << wide;
  }
}

TEST_F(WideEffects, KeyOffAtATick) {
  one_channel(6);
  row(0).note(48).instrument(0).effect(EFFECT_KEY_OFF_AT, 2);
  start();
  // Without a volume envelope nothing would fade the note: the volume goes at once, as at key-off.
  EXPECT_EQ(record(4, [] { return ch().key_on * 100 + ch().volume; }), (Ints{164, 164, 0, 0}));
}

TEST_F(WideEffects, FinePatternDelayAddsTicksToTheRow) {
  one_channel(3);
  row(0).note(48).instrument(0).effect(EFFECT_FINE_PATTERN_DELAY, 2);
  row(1).effect(EFFECT_PORTA_DOWN, 1);
  start();
  EXPECT_EQ(record(9, [] { return player_song().row; }), (Ints{0, 0, 0, 0, 0, 1, 1, 1, 2}));
}

// The row-once fine slide acts on the row's first tick only, where the effect column's fine slide
// acts again on each repeat of a pattern delay.
TEST_F(WideEffects, ARowOnceFineSlideIsNotRepeatedByAPatternDelay) {
  one_channel(2);
  row(0).note(48).instrument(0).effect(EFFECT_SET_VOLUME, 32);
  row(1).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 2)).effect(EFFECT_ROW_FINE_VOLUME_SLIDE, 0x40);
  row(2).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 2)).effect(EFFECT_ROW_FINE_VOLUME_SLIDE, 0x03);
  row(3).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 1)).effect(EFFECT_FINE_VOLUME_SLIDE, 0x1F);
  start();
  EXPECT_EQ(record(16, [] { return int{ch().volume}; }),
            (Ints{32, 32,              // row 0
                  36, 36, 36, 36, 36, 36,  // row 1 three times: up 4 once
                  33, 33, 33, 33, 33, 33,  // row 2: down 3 once
                  34, 34}));               // row 3: the effect column's fine slide, on every repeat
  EXPECT_EQ(record(2, [] { return int{ch().volume}; }), (Ints{35, 35}));
}

TEST_F(WideEffects, FineVibratoIsAQuarterAsDeep) {
  for (const bool fine : {false, true}) {
    SetUp();
    one_channel(6);
    row(0).note(48).instrument(0).effect(fine ? EFFECT_FINE_VIBRATO : EFFECT_VIBRATO, 0x48);
    start();
    // Speed 16 a tick, depth 8; sine 97 and 180 at positions 16 and 32.
    EXPECT_EQ(output_periods(4), fine ? (Ints{1712, 1712, 1718, 1723}) : (Ints{1712, 1712, 1736, 1756})) << fine;
  }
}

TEST_F(WideEffects, SetFinetuneRetunesTheRowsNote) {
  SampleSpec spec;
  spec.base_rate = 128;
  one_channel(3, spec, MODULE_FINETUNE_PERIODS | MODULE_WIDE_EFFECTS);
  row(0).note(48).instrument(0);
  row(1).note(48).effect(EFFECT_SET_FINETUNE, 128 + 64);  // half a semitone up
  row(2).note(48).instrument(0);                          // the sample's finetune again
  start();
  const int centre = log_period(48, 128);
  const int raised = log_period(48, 192);
  EXPECT_LT(raised, centre);
  EXPECT_EQ(output_periods(9), (Ints{centre, centre, centre, raised, raised, raised, centre, centre, centre}));
}

TEST_F(WideEffects, GlissandoSoundsTheSlideInSemitones) {
  for (const bool glissando : {false, true}) {
    SetUp();
    one_channel(6);
    row(0).note(48).instrument(0).effect(EFFECT_GLISSANDO, glissando ? 1 : 0);
    row(1).note(50).effect(EFFECT_TONE_PORTA, 10);  // 40 a later tick, 1712 to 1524
    start();
    ticks(6);
    // Notes 48, 49, 50: periods 1712, 1616, 1524; the glissando sounds the nearest at or above.
    EXPECT_EQ(output_periods(7), glissando ? (Ints{1712, 1616, 1616, 1524, 1524, 1524, 1524})
                                           : (Ints{1712, 1672, 1632, 1592, 1552, 1524, 1524}))
        << glissando;
    EXPECT_EQ(ch().period, 1524);
  }
}

TEST_F(WideEffects, PanbrelloSwingsThePanning) {
  one_channel(6);
  row(0).note(48).instrument(0).effect(EFFECT_PANBRELLO, 0x48);  // 4 steps of 256 a tick, depth 8
  row(1).effect(EFFECT_SET_VOLUME, 64);
  start();
  // (sine x depth + 2) / 8: sine 0, 6, 12, 19, 24, 30 at positions 0, 4, ..., 20; the swing ends with the effect.
  EXPECT_EQ(record(7, [] { return driver_state().voices[0].panning; }),
            (Ints{128, 134, 140, 147, 152, 158, 128}));
}

TEST_F(WideEffects, AutoVibratoRunsFromTheNotesStart) {
  const struct {
    AutoVibrato vibrato;
    Ints periods;
  } cases[] = {
      {{0, 0, 4, 64}, {1708, 1712, 1716, 1712, 1708}},  // sine: a quarter cycle a tick, pitch up first
      {{0, 2, 4, 64}, {1710, 1712, 1716, 1712, 1708}},  // half the depth on the first tick of the sweep
      {{1, 0, 4, 64}, {1708, 1716, 1716, 1708, 1708}},  // square
      // ramp up, depth 8: (pos / 2 + 64) & 127 - 64 is 16, 32, 48, then -64, -48 at positions 32 .. 160
      {{2, 0, 8, 32}, {1714, 1716, 1718, 1704, 1706}},
      {{0, 0, 0, 64}, {1712, 1712, 1712, 1712, 1712}},  // depth 0: none
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(6);
    builder_->instrument(0).auto_vibrato = c.vibrato;
    row(0).note(48).instrument(0);
    start();
    EXPECT_EQ(output_periods(5), c.periods) << int(c.vibrato.type) << " sweep " << int(c.vibrato.sweep);
  }
}

TEST_F(WideEffects, TremorPhasesCountDownAndTheirSilenceOutlastsTheEffect) {
  one_channel(4, {}, MODULE_WIDE_EFFECTS | MODULE_TREMOR_PHASES);
  row(0).note(48).instrument(0).effect(EFFECT_TREMOR, 0x12);  // on 2, off 3
  row(1).effect(EFFECT_TREMOR, 0x12);
  row(2).effect(EFFECT_TREMOR, 0x30);  // read at the next switch
  row(3).effect(EFFECT_TREMOR, 0x11);
  row(4).effect(EFFECT_TREMOR, 0x11);
  row(5).effect(EFFECT_TREMOR, 0x01);
  row(7).effect(EFFECT_SET_VOLUME, 32);
  start();
  EXPECT_EQ(record(32, [] { return ch().output_volume; }),
            (Ints{64, 64, 64, 0,   // tick 0 rests; the on phase starts on tick 1
                  0, 0, 0, 64,     // the off phase goes on through tick 0
                  64, 64, 0, 64,   // off for 0 + 1, then on for 3 + 1
                  64, 64, 64, 64,  //
                  64, 0, 0, 64,    // T11: off 2, on 2
                  64, 64, 0, 0,    // ends in an off phase
                  0, 0, 0, 0,      // an empty row keeps the silence
                  32, 32, 32, 32}));  // a volume command ends it
}

TEST_F(WideEffects, TremoloRampTurnsByTheVibratosPhaseWhereTheSongSaysSo) {
  const struct {
    const char* name;
    uint8_t flags;
    std::vector<int> volumes;
  } cases[] = {
      // Ticks 0 and 1 read phase 0. The vibrato is at -128: its negative half turns the ramp
      // down (255 - 8q).
      {"by the vibrato", MODULE_WIDE_EFFECTS | MODULE_TREMOLO_RAMP_BY_VIBRATO, {63, 63, 59, 55, 51}},
      // The tremolo's own phase is in its positive half: the ramp runs up (8q).
      {"by its own phase", MODULE_WIDE_EFFECTS, {32, 32, 36, 40, 44}},
  };
  for (const auto& c : cases) {
    SampleSpec spec;
    spec.volume = 32;
    one_channel(5, spec, c.flags);
    // A ramp tremolo; the vibrato's phase moves 32 a tick, without depth.
    row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, 0x71).effect(EFFECT_VIBRATO, 0x80);
    row(1).effect(EFFECT_TREMOLO, 0x48);  // phase +16 a tick, depth 8: volume 32 +- w / 8
    start();
    ticks(5);
    EXPECT_EQ(ch().vibrato_position, -128) << c.name;
    EXPECT_EQ(record(5, [] { return ch().output_volume; }), c.volumes) << c.name;
  }
}

TEST_F(WideEffects, SetEnvelopePositionMovesTheVolumeEnvelope) {
  one_channel(3);
  Envelope& e = builder_->instrument(0).volume_env;
  e.flags = ENV_ON;
  e.point_count = 2;
  e.points[0] = {0, 256};
  e.points[1] = {64, 0};
  row(0).note(48).instrument(0);
  row(1).effect(EFFECT_SET_ENVELOPE_POSITION, 32);
  row(2).effect(EFFECT_SET_ENVELOPE_POSITION, 200);  // past the last point: held there
  start();
  EXPECT_EQ(record(8, [] { return ch().volume_envelope.position; }), (Ints{1, 2, 3, 33, 34, 35, 64, 64}));
}

TEST(EnvelopePosition, LandsInTheSegmentThatHoldsIt) {
  Envelope e{};
  e.flags = ENV_ON;
  e.point_count = 3;
  e.points[0] = {0, 0};
  e.points[1] = {10, 200};
  e.points[2] = {20, 100};
  const struct {
    uint16_t position;
    int value;
  } cases[] = {{0, 0}, {5, 100}, {10, 200}, {15, 150}, {20, 100}, {300, 100}};
  for (const auto& c : cases) {
    EnvelopeState s;
    envelope_start(&s, &e);
    envelope_set_position(&s, c.position);
    EXPECT_EQ(envelope_interpolate(&s), c.value) << c.position;
  }
}

}  // namespace

namespace {

// The same two-row loop (E60, then E62) in both channels: with a loop per channel each counts its
// own two, so the rows play three times and the song goes on; with one loop for all (a UNI file,
// an S3M) the second channel runs the first one's count down again and the loop never ends.
TEST_F(PlayerTest, PatternLoopsArePerChannelOnlyWhereTheSongKeepsThemSo) {
  const struct {
    const char* name;
    uint8_t flags;
    std::vector<int> rows;
  } cases[] = {
      {"a loop per channel", MODULE_CHANNEL_LOOPS, {0, 1, 0, 1, 0, 1, 2, 3}},
      {"one loop for all", 0, {0, 1, 0, 1, 0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    song(2).speed(1).orders({0}).flags(c.flags);
    instrument();
    builder_->add_pattern(4);
    builder_->cell(0, 0, 0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
    builder_->cell(0, 0, 1).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
    builder_->cell(0, 1, 0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 2));
    builder_->cell(0, 1, 1).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 2));
    start();
    // One tick a row: the row each tick plays.
    EXPECT_EQ(record(8, [] { return player_song().decoded_row; }), c.rows);
  }
}

TEST_F(WideEffects, TempoSlidesOnTheLaterTicksWithinItsLimits) {
  one_channel(3);
  builder_->tempo(40);
  row(0).note(48).instrument(0).effect(EFFECT_TEMPO_SLIDE, 0x04);
  row(1).effect(EFFECT_TEMPO_SLIDE, 0x13);
  row(2).effect(EFFECT_SET_TEMPO, 250);
  row(3).effect(EFFECT_TEMPO_SLIDE, 0x1F);
  start();
  EXPECT_EQ(record(12, [] { return player_settings().tempo; }),
            (Ints{40, 36, 32,      // down 4 on later ticks, held at 32
                  32, 35, 38,      // up 3
                  250, 250, 250,   // set
                  250, 255, 255}));  // up 15, held at 255
}

}  // namespace

TEST_F(WideEffects, SurroundCentresTheChannelUntilItEndsOrAPanIsSet) {
  one_channel(2);
  row(0).note(48).instrument(0).effect(EFFECT_SET_PANNING, 0x20);
  row(1).effect(EFFECT_SURROUND, 1);
  row(3).effect(EFFECT_SURROUND, 0);
  row(4).effect(EFFECT_SET_PANNING, 0x20);
  row(5).effect(EFFECT_SURROUND, 1).effect(EFFECT_PANBRELLO, 0x48);
  row(6).effect(EFFECT_SET_PANNING, 0xC0);
  start();
  EXPECT_EQ(record(16, [] { return driver_state().voices[0].panning; }),
            (Ints{32, 32,     // the pan
                  128, 128,   // surround: the card's centre
                  128, 128,   // it lasts past its row
                  128, 128,   // off: centred, as surround left it
                  32, 32,     // a pan
                  128, 128,   // surround holds the centre against a panbrello
                  192, 192,   // a pan ends it
                  192, 192}));

  // So does an instrument whose sample has a pan of its own; one without leaves it.
  for (const bool own : {true, false}) {
    SetUp();
    SampleSpec spec;
    if (own) {
      spec.flags = SAMPLE_SIGNED | SAMPLE_OWN_PANNING;
      spec.panning = 0x40;
    }
    one_channel(1, spec).channel_pan(0, 0x20);
    row(0).note(48).instrument(0).effect(EFFECT_SURROUND, 1);
    row(1).note(48).instrument(0);
    start();
    EXPECT_EQ(record(2, [] { return driver_state().voices[0].panning; }), own ? (Ints{128, 0x40}) : (Ints{128, 128}))
        << own;
  }
}

TEST_F(WideEffects, HighOffsetMovesEverySampleOffsetAfterIt) {
  song(1).speed(1).orders({0}).flags(MODULE_WIDE_EFFECTS).channel_pan(0, 128);
  instrument({}, 200000);
  builder_->add_pattern(64);
  row(0).effect(EFFECT_HIGH_OFFSET, 1);
  row(1).note(48).instrument(0).effect(EFFECT_SAMPLE_OFFSET, 0x10);
  row(2).note(48).effect(EFFECT_SAMPLE_OFFSET, 0);  // the offset's memory, still raised
  row(3).note(48);
  row(4).note(48).effect(EFFECT_HIGH_OFFSET, 0).effect(EFFECT_SAMPLE_OFFSET, 0x10);
  row(5).note(48).effect(EFFECT_HIGH_OFFSET, 4).effect(EFFECT_SAMPLE_OFFSET, 0x10);
  start();
  EXPECT_EQ(record(6, [] { return ch().start_position; }),
            (Ints{0,
                  65536 + 4096,  // 1 x 65536 + 10h x 256
                  65536 + 4096,
                  0,             // a note without an offset starts at the beginning
                  4096,          // high offset back at 0
                  200000}));     // past the end: held at it
}

TEST_F(WideEffects, TempoSlidesOnTheLaterTicksDownToTheSongsSlowest) {
  one_channel(4).tempo(125);
  row(0).note(48).instrument(0).effect(EFFECT_TEMPO_SLIDE, 0x05);
  row(1).effect(EFFECT_TEMPO_SLIDE, 0x13);
  row(2).effect(EFFECT_SET_TEMPO, 34);
  row(3).effect(EFFECT_TEMPO_SLIDE, 0x01);
  row(4).effect(EFFECT_TEMPO_SLIDE, 0x0F);
  row(5).effect(EFFECT_SET_TEMPO, 250);
  row(6).effect(EFFECT_TEMPO_SLIDE, 0x1F);
  start();
  EXPECT_EQ(record(28, [] { return player_settings().tempo; }),
            (Ints{125, 120, 115, 110,  // down 5 on the later ticks
                  110, 113, 116, 119,  // up 3
                  34, 34, 34, 34,      // set
                  34, 33, 32, 32,      // down 1, held at 32
                  32, 32, 32, 32,      // and a steeper slide too
                  250, 250, 250, 250,  // set
                  250, 255, 255, 255}));  // held at 255

  SetUp();
  one_channel(4).tempo(40).slowest_slide_tempo(33);  // ST3's floor
  row(0).note(48).instrument(0).effect(EFFECT_TEMPO_SLIDE, 0x03);
  start();
  EXPECT_EQ(record(4, [] { return player_settings().tempo; }), (Ints{40, 37, 34, 33}));
}

TEST_F(WideEffects, APeriodRangeHoldsSlidesAndNotes) {
  one_channel(3).period_range(1600, 1800);
  row(0).note(48).instrument(0).effect(EFFECT_PORTA_UP, 0x10);  // 1712 less 64 a later tick
  row(1).effect(EFFECT_PORTA_DOWN, 0x20);                       // 128 more
  row(2).note(36).instrument(0);                                // C-3: 3424, above the range
  start();
  EXPECT_EQ(output_periods(9), (Ints{1712, 1648, 1600,   // held at the lowest
                                     1600, 1728, 1800,   // and at the highest
                                     1800, 1800, 1800}));
  SetUp();
  one_channel(3);  // no range: the slide goes on
  row(0).note(48).instrument(0).effect(EFFECT_PORTA_UP, 0x10);
  start();
  EXPECT_EQ(output_periods(3), (Ints{1712, 1648, 1584}));
}

TEST_F(WideEffects, ProTrackerOffsetsMoveTheChannelsStart) {
  for (const bool protracker : {true, false}) {
    SetUp();
    one_channel(1, {}, protracker ? MODULE_WIDE_EFFECTS | MODULE_PROTRACKER_OFFSETS : MODULE_WIDE_EFFECTS);
    row(0).note(48).instrument(0).effect(EFFECT_SAMPLE_OFFSET, 0x0B);
    row(1).note(48);
    row(2).effect(EFFECT_SAMPLE_OFFSET, 0);
    row(3).note(48);
    row(4).effect(EFFECT_SAMPLE_OFFSET, 0x10);
    row(5).note(48);
    row(6).note(48).instrument(0);
    start();
    EXPECT_EQ(record(7, [] { return ch().start_position; }),
              protracker ? (Ints{2816,     // 0Bh x 256, and the start moves on twice
                                 5632,     // a note alone starts there
                                 5632,     // an offset alone moves it once
                                 8448,
                                 8448,     // 1000h more passes the 10000 samples' end:
                                 10000,    // nothing left to play
                                 0})       // an instrument number brings the start back
                         : (Ints{2816, 0, 2816, 0, 4096, 0, 0}))  // each note from the beginning
        << protracker;
  }
}

// ProTracker: a note delayed past its row sounds on the next row's first tick as a change of
// pitch, unless that row has a note of its own; elsewhere it never sounds.
TEST_F(WideEffects, ANoteDelayedPastItsRowCarriesToTheNextWhereTheSongSaysSo) {
  for (const bool carry : {true, false}) {
    SetUp();
    SongBuilder& b = one_channel(2);
    if (carry) b.late_delays_carry();
    row(0).note(48).instrument(0);
    row(1).note(50).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 5));  // D-4 past speed 2
    row(3).note(52).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 5));  // E-4, then a note
    row(4).note(53).instrument(0);
    start();
    Ints kicks;
    const Ints periods = record(10, [&kicks] {
      kicks.push_back(kicked(0));
      return ch().output_period;
    });
    // C-4 1712, D-4 1524, E-4 1356, F-4 1280.
    EXPECT_EQ(periods, carry ? (Ints{1712, 1712, 1712, 1712, 1524, 1524, 1524, 1524, 1280, 1280})
                             : (Ints{1712, 1712, 1524, 1524, 1524, 1524, 1356, 1356, 1280, 1280}))
        << carry;
    EXPECT_EQ(kicks, (Ints{1, 0, 0, 0, 0, 0, 0, 0, 1, 0})) << "the late notes restart nothing";
  }
}
