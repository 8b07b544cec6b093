// FastTracker 2's ways that the XM loader turns on with module flags, tick by tick; and the same
// bytes without the flags (a UNI file's).
#include <vector>

#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

constexpr uint8_t WIDE = MODULE_WIDE_EFFECTS;
constexpr uint8_t LINEAR = MODULE_FINETUNE_PERIODS | MODULE_LINEAR_PERIODS;
// A case's flags in one word: the module flags in the low byte, the tracker flags above.
using CaseFlags = uint64_t;
constexpr CaseFlags ft2(uint32_t tracker_flag) { return CaseFlags{tracker_flag} << 8; }
constexpr uint8_t module_part(CaseFlags flags) { return static_cast<uint8_t>(flags & 0xFF); }
constexpr uint32_t tracker_part(CaseFlags flags) { return static_cast<uint32_t>(flags >> 8); }

class XmBehaviour : public PlayerTest {
 protected:
  RowCell& row(uint16_t r, uint8_t channel = 0) { return builder_->cell(0, r, channel); }
  // One channel at the given speed with one instrument of `length` samples.
  void one_channel(uint8_t speed, CaseFlags flags, uint32_t length = 10000) {
    song(1).speed(speed).orders({0}).flags(module_part(flags)).tracker_flags(tracker_part(flags)).channel_pan(0, 128);
    instrument({}, length);
    builder_->add_pattern(16);
  }
  // A fresh one-channel song at speed 2 with two instruments: the first's sample at volume 50, the
  // second's at 30 and an octave up.
  void two_instrument_song(CaseFlags flags) {
    SetUp();
    song(1).speed(2).orders({0}).flags(module_part(flags)).tracker_flags(tracker_part(flags)).channel_pan(0, 128);
    SampleSpec first;
    first.volume = 50;
    SampleSpec second;
    second.volume = 30;
    second.transpose = 12;
    instrument(first);
    instrument(second);
    builder_->add_pattern(16);
  }
  // One channel of linear periods at the centre finetune, where note n is 7680 - 64 n.
  void linear_channel(uint8_t speed, CaseFlags flags) {
    SampleSpec spec;
    spec.base_rate = 128;
    song(1).speed(speed).orders({0}).flags(module_part(flags | LINEAR)).tracker_flags(tracker_part(flags)).channel_pan(0, 128);
    instrument(spec);
    builder_->add_pattern(16);
  }
  // The instrument gets a long falling volume envelope and a slow fade-out.
  void with_envelope() {
    Instrument& in = builder_->instrument(0);
    in.volume_env.flags = ENV_ON;
    in.volume_env.point_count = 2;
    in.volume_env.points[0] = {0, 256};
    in.volume_env.points[1] = {100, 0};
    in.fadeout = 1000;
  }
  static Ints voice_volumes(uint32_t n) {
    return record(n, [] { return static_cast<int>(driver_state().voices[0].volume); });
  }
};

TEST_F(XmBehaviour, AGlobalVolumeChangeReachesTheChannelsLeftOfItOnTheRowsSecondTick) {
  // Three channels sounding at full volume; row 1 halves the global volume from the middle one.
  using Volumes = std::vector<Ints>;  // per tick: the three voices' volumes, 63 full and 31 half
  const Ints full = {63, 63, 63};
  const struct {
    const char* name;
    CaseFlags flags;
    Volumes volumes;  // rows 0 and 1 at speed 2
  } cases[] = {
      {"by channel", WIDE | ft2(TRACKER_GLOBAL_VOLUME_BY_CHANNEL),
       {full, full,
        {63, 63, 31},    // only the channel right of the command hears it on the first tick
        {31, 31, 31}}},  // every channel from the second
      {"at once", WIDE, {full, full, {31, 31, 31}, {31, 31, 31}}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(3).speed(2).orders({0}).flags(module_part(c.flags)).tracker_flags(tracker_part(c.flags));
    instrument();
    builder_->add_pattern(16);
    for (uint8_t ch = 0; ch < 3; ++ch) row(0, ch).note(48).instrument(0);
    row(1, 1).effect(EFFECT_GLOBAL_VOLUME, 32);
    start();
    Volumes heard;
    for (int t = 0; t < 4; ++t) {
      tick();
      Ints v;
      for (uint8_t voice = 0; voice < 3; ++voice) v.push_back(static_cast<int>(driver_state().voices[voice].volume));
      heard.push_back(v);
    }
    EXPECT_EQ(heard, c.volumes) << c.name;
  }
}

TEST_F(XmBehaviour, APanningSustainReachedBeforeTheReleaseOutlastsIt) {
  // At speed 1 the pan envelope goes from the centre to the left in two ticks, holds there (its
  // sustain point) while the key is down, and comes back to the centre two ticks later.
  const struct {
    const char* name;
    uint8_t envelope_flags;
    uint16_t release_row;
    Ints pans;  // the voice's, per tick
  } cases[] = {
      {"released after the hold", ENV_ON | ENV_SUSTAIN | ENV_SUSTAIN_OUTLASTS_RELEASE, 4,
       {128, 64, 0, 0,   // to the sustain point, held
        0, 0, 0, 0}},    // and held on past the release
      {"released as it comes", ENV_ON | ENV_SUSTAIN | ENV_SUSTAIN_OUTLASTS_RELEASE, 2,
       {128, 64, 0, 64,  // a release on the tick it comes to the point lets it go on
        128, 128, 128, 128}},
      {"plain, released after the hold", ENV_ON | ENV_SUSTAIN, 4,
       {128, 64, 0, 0,
        0, 64, 128, 128}},  // the release lets it go on
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(1).orders({0}).flags(WIDE).channel_pan(0, 128);
    SampleSpec spec;  // an XM sample's own pan, which the envelope moves
    spec.flags |= SAMPLE_OWN_PANNING;
    spec.panning = 128;
    instrument(spec);
    builder_->add_pattern(16);
    Instrument& in = builder_->instrument(0);
    in.panning_env.flags = c.envelope_flags;
    in.panning_env.point_count = 3;
    in.panning_env.sustain_point = 1;
    in.panning_env.points[0] = {0, 128};
    in.panning_env.points[1] = {2, 0};
    in.panning_env.points[2] = {4, 128};
    row(0).note(48).instrument(0);
    row(c.release_row).note(KEY_OFF);
    start();
    EXPECT_EQ(record(8, [] { return static_cast<int>(driver_state().voices[0].panning); }), c.pans) << c.name;
  }
}

TEST_F(XmBehaviour, PatternDelayRepeatsRunAsLaterTicks) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints periods;  // the period below the note's, per tick
  } cases[] = {
      // A fine slide of 4 on row 0's first tick only; the two repeats add nothing.
      {"repeats have no first tick", WIDE | ft2(TRACKER_DELAY_REPEATS_LATER_TICKS), {4, 4, 4, 4, 4, 4, 4}},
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
    CaseFlags flags;
    Ints kicks;  // per tick, over the row and its two repeats
  } cases[] = {
      {"repeats have no first tick", WIDE | ft2(TRACKER_DELAY_REPEATS_LATER_TICKS), {1, 0, 0, 0, 0, 0}},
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
  one_channel(3, WIDE | ft2(TRACKER_DELAY_REPEATS_LATER_TICKS));
  row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 1));
  row(0).effect(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 1));
  start();
  EXPECT_EQ(record(6, [] { return kicked(0) ? 1 : 0; }), (Ints{0, 1, 0,    // the row
                                                               0, 1, 0}));  // its repeat
}

TEST_F(XmBehaviour, SampleOffsetPastTheEndStopsTheVoice) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints volumes;  // the voice's volume per tick
  } cases[] = {
      {"stops", WIDE | ft2(TRACKER_OFFSET_PAST_END_STOPS),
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
  one_channel(2, WIDE | ft2(TRACKER_OFFSET_PAST_END_STOPS), 513);
  row(0).note(48).instrument(0).effect(EFFECT_SAMPLE_OFFSET, 2);
  start();
  tick();
  EXPECT_TRUE(kicked(0));
  EXPECT_EQ(driver_state().voices[0].start_position, 512u);
  EXPECT_EQ(driver_state().voices[0].volume, 63);
}

TEST_F(XmBehaviour, AnInstrumentNumberRestartsTheEnvelopesAndAVoiceStartAloneDoesNot) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints keys;       // key down, per tick
    Ints positions;  // the volume envelope's position after the tick
  } cases[] = {
      {"by the instrument", WIDE | ft2(TRACKER_INSTRUMENT_RESTARTS_ENVELOPES),
       {1, 1, 0, 0,    // note and instrument; key-off
        1, 1, 0, 0,    // the instrument alone presses the key again
        0, 0, 0, 0,    // a note alone does not; nor an instrument beside a key-off
        0, 0},         // a plain retrigger restarts only the sample
       {1, 2, 3, 4,    //
        1, 2, 3, 4,    // the envelope from its start
        5, 6, 7, 8,    // runs on
        9, 10}},
      {"by every start", WIDE,
       {1, 1, 0, 0,    //
        0, 0, 0, 0,    // the instrument alone leaves the key up
        1, 1, 0, 0,    // the note presses it
        1, 1},         // and so does the retrigger
       {1, 2, 3, 4,    //
        5, 6, 7, 8,    //
        1, 2, 3, 4,    //
        1, 1}},        // R01 restarts it on every tick
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.flags);
    with_envelope();
    row(0).note(48).instrument(0);
    row(1).key_off();
    row(2).instrument(0);
    row(3).key_off();
    row(4).note(48);
    row(5).key_off().instrument(0);
    row(6).effect(EFFECT_RETRIGGER, 0x01);
    start();
    Ints keys;
    const Ints positions = record(14, [&keys] {
      keys.push_back(ch().key_on);
      return ch().volume_envelope.position;
    });
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(positions, c.positions) << c.name;
  }
}

TEST_F(XmBehaviour, DelayedNotesAndTheExtendedRetriggerRestartTheEnvelopesWithTheSample) {
  one_channel(3, WIDE | ft2(TRACKER_INSTRUMENT_RESTARTS_ENVELOPES));
  with_envelope();
  row(0).note(48).instrument(0);
  row(1).key_off();
  row(2).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 2));
  row(3).key_off();
  row(4).effect(EFFECT_EXTENDED, extended_param(EXT_RETRIGGER, 2));
  start();
  Ints keys;
  const Ints positions = record(15, [&keys] {
    keys.push_back(ch().key_on);
    return ch().volume_envelope.position;
  });
  EXPECT_EQ(keys, (Ints{1, 1, 1,      //
                       0, 0, 0,       // key-off
                       0, 0, 1,       // the instrument waits for its delayed note
                       0, 0, 0,       // key-off
                       1, 1, 1}));    // E92 restarts on tick 0 and tick 2
  EXPECT_EQ(positions, (Ints{1, 2, 3,  //
                             4, 5, 6,  //
                             7, 8, 1,  //
                             2, 3, 4,  //
                             1, 2, 1}));
}

TEST_F(XmBehaviour, RetriggerCountsUpToItsInterval) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints kicks;
    Ints volumes;
  } cases[] = {
      {"counting up", WIDE | ft2(TRACKER_RETRIGGER_COUNTS_UP),
       {1, 1, 0, 1, 0, 1,   // the note; then every second tick from the first
        0, 1, 0, 1, 0, 1,   // the count runs on over the row
        0, 0, 1, 0, 1, 0},  // beside a volume command tick 0 does not count
       {64, 63, 63, 62, 62, 61,  // R12: one down at each restart
        61, 60, 60, 59, 59, 58,  //
        40, 40, 39, 39, 38, 38}},
      {"from the row's start", WIDE,
       {1, 0, 1, 0, 1, 0,   // the first restart is the row's first tick
        1, 0, 1, 0, 1, 0,   //
        1, 0, 1, 0, 1, 0},  //
       {64, 64, 63, 63, 62, 62,  // the volume changes on later ticks only
        62, 62, 61, 61, 60, 60,  //
        40, 40, 39, 39, 38, 38}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(6, c.flags);
    row(0).note(48).instrument(0).effect(EFFECT_RETRIGGER, 0x12);
    row(1).effect(EFFECT_RETRIGGER, 0);
    row(2).effect(EFFECT_SET_VOLUME, 40).effect(EFFECT_RETRIGGER, 0);
    start();
    Ints kicks;
    const Ints volumes = record(18, [&kicks] {
      kicks.push_back(kicked(0) ? 1 : 0);
      return ch().volume;
    });
    EXPECT_EQ(kicks, c.kicks) << c.name;
    EXPECT_EQ(volumes, c.volumes) << c.name;
  }
}

TEST_F(XmBehaviour, AKeyOffBesideANoteDelayWaitsForItAndPressesTheKeyAgain) {
  const struct {
    const char* name;
    CaseFlags flags;
    bool envelope;
    Ints volumes, keys, kicks;  // per tick over the note's row and the key-off's
    bool instrument_beside = false;  // the key-off's row has the instrument number; the note's sets volume 20
  } cases[] = {
      // No volume envelope: silent from the delay's tick on, the sample not restarted.
      {"waits", WIDE | ft2(TRACKER_INSTRUMENT_RESTARTS_ENVELOPES) | ft2(TRACKER_DELAYED_KEY_OFF), false,
       {64, 64, 64, 64, 64, 0}, {1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}},
      // With one only the envelope restarts (below); nothing fades.
      {"waits, with an envelope", WIDE | ft2(TRACKER_INSTRUMENT_RESTARTS_ENVELOPES) | ft2(TRACKER_DELAYED_KEY_OFF), true,
       {64, 64, 64, 64, 64, 64}, {1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}},
      // At once on tick 0, and the delay restarts the sample.
      {"at once", WIDE, false, {64, 64, 64, 0, 0, 0}, {1, 1, 1, 0, 0, 1}, {1, 0, 0, 0, 0, 1}},
      // The instrument number's recall waits with the key-off: the sample's volume comes back on
      // the delay's tick, after the key went up, and sounds.
      {"waits, an instrument beside",
       WIDE | ft2(TRACKER_INSTRUMENT_RESTARTS_ENVELOPES) | ft2(TRACKER_DELAYED_KEY_OFF) |
           ft2(TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE),
       false, {20, 20, 20, 20, 20, 64}, {1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(3, c.flags);
    if (c.envelope) with_envelope();
    row(0).note(48).instrument(0);
    row(1).key_off().effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 2));
    if (c.instrument_beside) {
      row(0).effect(EFFECT_SET_VOLUME, 20);
      row(1).instrument(0);
    }
    start();
    Ints keys, kicks, positions;
    const Ints volumes = record(6, [&] {
      keys.push_back(ch().key_on);
      kicks.push_back(kicked(0) ? 1 : 0);
      positions.push_back(ch().volume_envelope.position);
      return ch().volume;
    });
    EXPECT_EQ(volumes, c.volumes) << c.name;
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(kicks, c.kicks) << c.name;
    if (c.envelope) {
      EXPECT_EQ(positions, (Ints{1, 2, 3, 4, 5, 1})) << "the envelope restarts on the delay's tick";
    }
  }
}

TEST_F(XmBehaviour, ArpeggioCountsFromTheSoundingPitchInACountedDownOrder) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints periods;  // output periods over rows 1 and 2
  } cases[] = {
      {"from the pitch", WIDE | LINEAR | ft2(TRACKER_ARPEGGIO_FROM_PITCH),
       {4468, 4032, 4288, 4468, 4032, 4288,    // the slid pitch 4468 is nearest note 50: base, +7, +3
        1664, 1540, 1664, 1664, 1540, 1664}},  // note 94 + 5 stops at note 96 a step low; + 0
      {"from the row's note", WIDE | LINEAR,
       {4608, 4416, 4160, 4608, 4416, 4160,    // note 48: base, +3, +7
        1664, 1664, 1344, 1664, 1664, 1344}},  // note 94: + 0, + 5 unbounded
  };
  for (const auto& c : cases) {
    SetUp();
    linear_channel(6, c.flags);
    row(0).note(48).instrument(0).effect(EFFECT_PORTA_UP, 7);  // 28 a tick: 140 over the row
    row(1).effect(EFFECT_ARPEGGIO, 0x37);
    row(2).note(94).effect(EFFECT_ARPEGGIO, 0x05);
    start();
    ticks(6);
    EXPECT_EQ(record(12, [] { return ch().output_period; }), c.periods) << c.name;
  }
}

TEST_F(XmBehaviour, ArpeggioPastSixteenTicksReadsTheVibratoTable) {
  linear_channel(18, WIDE | ft2(TRACKER_ARPEGGIO_FROM_PITCH));
  row(0).note(48).instrument(0).effect(EFFECT_ARPEGGIO, 0x37);
  start();
  EXPECT_EQ(record(6, [] { return ch().output_period; }),
            (Ints{4608,        // tick 0: the base
                  4160,        // count 17: the vibrato table's 24 picks the second note
                  4608, 4608,  // count 16: its 0, the base; count 15: the table's 0
                  4160, 4416}));  // 14 % 3 = 2, 13 % 3 = 1
}

TEST_F(XmBehaviour, AnInstrumentWithoutANoteKeepsThePlayingSample) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints volumes;         // per tick over rows 0 to 3
    int periods_changed;  // of the row 2 ticks, how many play another period than row 0
    Ints instruments;     // the channel's instrument per tick
  } cases[] = {
      {"keeps it", WIDE | ft2(TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE),
       {50, 50, 20, 20,     // the first instrument's sample; a volume
        50, 50, 50, 50},    // the playing sample's volume comes back, twice
       0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"takes the new one", WIDE,
       {50, 50, 20, 20,     //
        30, 30, 50, 50},    // the new sample's volume; a key-off's instrument brings the first back
       2, {0, 0, 0, 0, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    two_instrument_song(c.flags);
    row(0).note(48).instrument(0);
    row(1).effect(EFFECT_SET_VOLUME, 20);
    row(2).instrument(1);
    row(3).key_off().instrument(0);
    start();
    int note_period = 0;
    int changed = 0;
    Ints instruments;
    const Instrument* first_instrument = modules_.back()->instruments;
    const Ints volumes = record(8, [&] {
      if (note_period == 0) note_period = ch().output_period;
      instruments.push_back(static_cast<int>(ch().instrument - first_instrument));
      if (player_song().row == 2 && ch().output_period != note_period) ++changed;
      return ch().volume;
    });
    EXPECT_EQ(volumes, c.volumes) << c.name;
    EXPECT_EQ(changed, c.periods_changed) << c.name;
    EXPECT_EQ(instruments, c.instruments) << c.name;
  }
}

TEST_F(XmBehaviour, ANoteAfterALoneInstrumentNumberTakesThatInstrumentsSample) {
  constexpr CaseFlags KEEPS = WIDE | ft2(TRACKER_LONE_INSTRUMENT_KEEPS_SAMPLE);
  const struct {
    const char* name;
    CaseFlags flags;
    bool portamento;  // the note of row 2 has a tone portamento beside it
    Ints samples;     // which instrument's sample the channel plays, per tick over rows 0 to 2
    Ints kicks;
    bool transposed;  // row 2's note plays at the second sample's transpose, an octave up
  } cases[] = {
      {"picks the next sample", KEEPS | ft2(TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE), false,
       {0, 0,    // the note
        0, 0,    // the second instrument's number alone: the first sample plays on
        1, 1},   // the note takes the second instrument's sample
       {1, 0, 0, 0, 1, 0}, true},
      {"plays the playing sample again", KEEPS, false, {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0}, false},
      {"a tone portamento starts no note", KEEPS | ft2(TRACKER_LONE_INSTRUMENT_PICKS_NEXT_SAMPLE), true,
       {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    two_instrument_song(c.flags);
    row(0).note(48).instrument(0);
    row(1).instrument(1);
    row(2).note(48);
    if (c.portamento) row(2).effect(EFFECT_TONE_PORTA, 4);
    start();
    const Module& m = *modules_.back();
    Ints kicks, volumes, instruments, periods;
    const Ints samples = record(6, [&] {
      kicks.push_back(kicked(0) ? 1 : 0);
      periods.push_back(ch().period);
      volumes.push_back(ch().volume);
      instruments.push_back(static_cast<int>(ch().instrument - m.instruments));
      return ch().sample == &m.instruments[1].samples[0] ? 1 : 0;
    });
    EXPECT_EQ(samples, c.samples) << c.name;
    EXPECT_EQ(kicks, c.kicks) << c.name;
    EXPECT_EQ(periods[4] != periods[0], c.transposed) << c.name;
    // The playing instrument and its volume stay: only the sample changes.
    EXPECT_EQ(instruments, (Ints{0, 0, 0, 0, 0, 0})) << c.name;
    EXPECT_EQ(volumes, (Ints{50, 50, 50, 50, 50, 50})) << c.name;
  }
}

TEST_F(XmBehaviour, ASlideUpStopsAtPeriodOneAndALinearPeriodSoundsThere) {
  constexpr CaseFlags STOPS = WIDE | ft2(TRACKER_SLIDE_UP_STOPS_AT_PERIOD_1);
  const struct {
    const char* name;
    CaseFlags flags;
    bool linear;
    Ints periods;  // per tick: note 48, sliding up 1020 a later tick
    Ints outputs;  // the period the output stage plays
  } cases[] = {
      {"stops at 1, sounds there", STOPS, true,
       {4608, 3588, 2568, 1548, 528, 1, 1},  // held at 1
       {4608, 3588, 2568, 1548, 528, 1, 1}},
      {"wraps, the output held at its range", WIDE, true,
       {4608, 3588, 2568, 1548, 528, 65044, 64024},  // the 16-bit period wraps
       {4608, 3588, 2568, 1548, 528, 8000, 8000}},
      // Amiga periods (C-2 is 1712) keep the model's floor: 14318184 / 40 Hz.
      {"stops at 1, Amiga periods", STOPS, false,
       {1712, 692, 1, 1, 1, 1, 1},
       {1712, 692, 40, 40, 40, 40, 40}},
  };
  for (const auto& c : cases) {
    SetUp();
    if (c.linear) {
      linear_channel(7, c.flags);
    } else {
      one_channel(7, c.flags);
    }
    row(0).note(48).instrument(0).effect(EFFECT_PORTA_UP, 0xFF);
    start();
    Ints outputs;
    const Ints periods = record(7, [&] {
      outputs.push_back(ch().output_period);
      return ch().period;
    });
    EXPECT_EQ(periods, c.periods) << c.name;
    EXPECT_EQ(outputs, c.outputs) << c.name;
  }
}

TEST_F(XmBehaviour, AReleasedNoteFadesOnlyWithAVolumeEnvelope) {
  const struct {
    const char* name;
    CaseFlags flags;
    bool envelope;
    Ints fades;  // the fade-out volume per tick: the note, then the key-off's row
  } cases[] = {
      {"no envelope: no fade", WIDE | ft2(TRACKER_FADE_NEEDS_VOLUME_ENVELOPE), false, {32767, 32767, 32767, 32767}},
      {"an envelope: the fade", WIDE | ft2(TRACKER_FADE_NEEDS_VOLUME_ENVELOPE), true, {32767, 32767, 31767, 30767}},
      {"every release fades", WIDE, false, {32767, 32767, 31767, 30767}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.flags);
    if (c.envelope) {
      with_envelope();
    } else {
      builder_->instrument(0).fadeout = 1000;
    }
    row(0).note(48).instrument(0);
    row(1).key_off();
    start();
    EXPECT_EQ(record(4, [] { return ch().fade_volume; }), c.fades) << c.name;
  }
}

TEST_F(XmBehaviour, ARestartWaitingForADelayThatNeverComesEndsWithItsRow) {
  one_channel(3, WIDE | ft2(TRACKER_INSTRUMENT_RESTARTS_ENVELOPES));
  with_envelope();
  row(0).note(48).instrument(0);
  row(1).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 5));  // past the row
  row(3).note(48);  // a note alone restarts only the sample
  start();
  EXPECT_EQ(record(12, [] { return ch().volume_envelope.position; }), (Ints{1, 2, 3,      //
                                                                           4, 5, 6,      // never restarted
                                                                           7, 8, 9,      //
                                                                           10, 11, 12}));
}

TEST_F(XmBehaviour, OnlyANoteBesideATonePortamentoSetsItsTarget) {
  const struct {
    const char* name;
    CaseFlags flags;
    Ints periods;  // output periods over rows 1 to 3; note 48 is 4608, note 60 3840
  } cases[] = {
      {"by the portamento", WIDE | LINEAR | ft2(TRACKER_PORTA_TARGET_BY_PORTA),
       {4608, 4544, 4480,    // row 1: toward note 60
        4608, 4608, 4608,    // row 2: note 48 alone
        4608, 4544, 4480}},  // row 3: toward note 60 still
      {"by every note", WIDE | LINEAR,
       {4608, 4544, 4480,    //
        4608, 4608, 4608,    // note 48 is the target now
        4608, 4608, 4608}},  // and reached
  };
  for (const auto& c : cases) {
    SetUp();
    linear_channel(3, c.flags);
    row(0).note(48).instrument(0);
    row(1).note(60).effect(EFFECT_TONE_PORTA, 0x10);  // 64 a tick
    row(2).note(48);
    row(3).effect(EFFECT_TONE_PORTA, 0);
    start();
    ticks(3);
    EXPECT_EQ(record(9, [] { return ch().output_period; }), c.periods) << c.name;
  }
}

TEST_F(XmBehaviour, ATonePortamentoBeforeAnyTargetStaysPut) {
  linear_channel(3, WIDE | ft2(TRACKER_PORTA_TARGET_BY_PORTA));
  row(0).note(48).instrument(0);
  row(1).effect(EFFECT_TONE_PORTA, 0x10);
  start();
  EXPECT_EQ(record(6, [] { return ch().output_period; }), (Ints{4608, 4608, 4608, 4608, 4608, 4608}));
}

}  // namespace

