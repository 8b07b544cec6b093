/*
 * Checks what the player hands to the driver's voices and how the note and instrument entries of a
 * row change a channel. A test fills cells through builder_, then calls start(), which builds the
 * module and already spends the two start-up ticks, so cells have to be complete by then. After
 * that it steps tick by tick and reads the voice table or ch(). Tests that play several songs in a
 * loop call SetUp() before each, so that the channels let go of the previous module.
 */
#include <vector>

#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

class Output : public PlayerTest {
 protected:
  RowCell& row(uint16_t r, uint8_t c = 0) { return builder_->cell(0, r, c); }
  // Makes a new builder, so it has to run before row(), instrument() or any other use of builder_.
  void one_pattern(uint8_t speed, uint8_t channels = 1) {
    song(channels).speed(speed).orders({0});
    builder_->add_pattern(16);
  }
  static Ints voice_volumes(uint32_t n, uint8_t v = 0) {
    return record(n, [v] { return driver_state().voices[v].volume; });
  }
  static void flat_envelope(Envelope& e, int16_t value) {
    e.flags = ENV_ON;
    e.point_count = 2;
    e.points[0] = {0, value};
    e.points[1] = {10, value};
  }
};

TEST_F(Output, KeyOffFadesOutFromTheNextTick) {
  one_pattern(2);
  instrument();
  flat_envelope(builder_->instrument(0).volume_env, 256);
  // Each step takes off a quarter of the level: 63 becomes 47, 31, 15 and, after the fourth step
  // of 8192, 0.
  builder_->instrument(0).fadeout = 8192;
  row(0).note(48).instrument(0);
  row(1).key_off();
  start();
  EXPECT_EQ(voice_volumes(8), (Ints{63, 63,  // held
                                    63,      // key-off tick still at the full level
                                    47, 31, 15, 0, 0}));
  EXPECT_EQ(ch().fade_volume, 0);
  EXPECT_EQ(ch().volume, 64);  // the envelope is on: the volume itself stays
}

TEST_F(Output, KeyOffWithoutVolumeEnvelopeSilencesAtOnce) {
  one_pattern(2, 2);
  instrument();
  // Has no part in the result: without a volume envelope the level goes from 63 straight to 0,
  // with no 47 or 31 on the way.
  builder_->instrument(0).fadeout = 8192;
  row(0).note(48).instrument(0);
  row(1).key_off();
  row(1, 1).key_off();  // a channel that never had an instrument
  start();
  EXPECT_EQ(voice_volumes(4), (Ints{63, 63, 0, 0}));
  EXPECT_EQ(ch(1).key_on, 0);
  EXPECT_EQ(ch(1).fade_volume, 0);
  EXPECT_EQ(driver_state().voices[1].volume, 0);
}

TEST_F(Output, ChannelWithoutInstrumentStaysSilentAndStartsNothing) {
  one_pattern(1);
  instrument();
  row(0).note(48).effect(EFFECT_SET_VOLUME, 64);
  row(1).note(50).effect(EFFECT_EXTENDED, extended_param(EXT_RETRIGGER, 1));
  start();
  // No sample here has handle 7, so a note or retrigger that wrote the voice's handle would show.
  driver_state().voices[0].handle = 7;
  ticks(1);
  EXPECT_FALSE(kicked(0));
  EXPECT_EQ(driver_state().voices[0].volume, 0);
  ticks(1);
  EXPECT_FALSE(kicked(0));
  EXPECT_EQ(driver_state().voices[0].handle, 7);
  EXPECT_EQ(ch().kick, 0);
}

TEST_F(Output, MasterVolumeScalesTheProduct) {
  const struct {
    // The full level 63 is scaled by master / 100 and truncated: 50 gives 31.5, kept as 31, and
    // 200 gives 126, so values above 100 are not cut back to 63.
    uint8_t master;
    int volume;
  } cases[] = {{100, 63}, {50, 31}, {0, 0}, {200, 126}};
  for (const auto& c : cases) {
    SetUp();
    one_pattern(1);
    instrument();
    row(0).note(48).instrument(0);
    start();
    player_settings().master_volume = c.master;
    tick();
    EXPECT_EQ(driver_state().voices[0].volume, c.volume) << int(c.master);
  }
}

TEST_F(Output, PanningEnvelopeAppliesOnlyToSamplesWithTheirOwnPanning) {
  for (bool own : {true, false}) {
    SetUp();
    one_pattern(1);
    // Channel and sample both ask for 64, so the 96 of the flagged case can only come from the
    // envelope, and a plain 64 in the other case means the envelope was passed over.
    builder_->channel_pan(0, 64);
    SampleSpec spec;
    spec.panning = 64;
    if (own) spec.flags |= SAMPLE_OWN_PANNING;
    instrument(spec);
    flat_envelope(builder_->instrument(0).panning_env, 192);
    row(0).note(48).instrument(0);
    start();
    tick();
    EXPECT_EQ(driver_state().voices[0].panning, own ? 96 : 64) << own;
  }
}

TEST_F(Output, OwnPanningVersusChannelDefault) {
  one_pattern(1, 4);
  SampleSpec own;
  own.panning = 40;
  own.flags |= SAMPLE_OWN_PANNING;
  instrument();     // 0: channel default
  instrument(own);  // 1
  for (uint8_t c = 0; c < 3; ++c) row(0, c).note(48).instrument(0);
  row(0, 3).note(48).instrument(1);
  start();
  tick();
  EXPECT_EQ((Ints{driver_state().voices[0].panning, driver_state().voices[1].panning, driver_state().voices[2].panning, driver_state().voices[3].panning}),
            (Ints{0, 255, 255, 40}));
}

class Decode : public Output {
 protected:
  // Instrument 0 with two samples: notes 60 and up map to sample 1 (volume 20, handle 1).
  void two_samples() {
    one_pattern(1);
    instrument();
    SampleSpec high;
    high.volume = 20;
    // Twice the 8363 of the first sample, so a note has half the period here: note 60 is 856 on
    // sample 0 and 428 on sample 1.
    high.base_rate = 16726;
    builder_->add_sample(0, high, std::vector<int16_t>(500, 0));
    for (int n = 60; n < INSTRUMENT_NOTES; ++n) builder_->instrument(0).note_sample[n] = 1;
  }
};

TEST_F(Decode, NoteAloneRestartsTheCurrentSampleAndInstrumentAloneDoesNot) {
  two_samples();
  row(0).note(48).instrument(0).effect(EFFECT_SET_VOLUME, 30);
  row(1).note(60);        // still sample 0, at volume 30
  row(2).instrument(0);   // now sample 1 by note 60: volume 20, no restart
  start();
  Ints kicks, handles, volumes, periods;
  for (int t = 0; t < 3; ++t) {
    tick();
    kicks.push_back(kicked(0));
    handles.push_back(ch().handle);
    volumes.push_back(ch().volume);
    periods.push_back(ch().period);
  }
  EXPECT_EQ(kicks, (Ints{1, 1, 0}));
  EXPECT_EQ(handles, (Ints{0, 0, 1}));
  EXPECT_EQ(volumes, (Ints{30, 30, 20}));
  EXPECT_EQ(periods, (Ints{1712, 856, 428}));  // sample 1 plays an octave higher
}

TEST_F(Decode, InstrumentBeforeNotePicksTheSampleByThePreviousNote) {
  for (bool instrument_first : {true, false}) {
    SetUp();
    two_samples();
    row(0).note(48).instrument(0);
    // A cell's entries are played in the order they were added. The instrument entry looks up its
    // sample with the note the channel holds at that moment, which is 48 or 60 depending on this
    // order.
    if (instrument_first) {
      row(1).instrument(0).note(60);
    } else {
      row(1).note(60).instrument(0);
    }
    start();
    ticks(2);
    // First: sample 0 by note 48, the new note at its base rate; else sample 1 by note 60.
    EXPECT_EQ(ch().handle, instrument_first ? 0 : 1) << instrument_first;
    EXPECT_EQ(ch().volume, instrument_first ? 64 : 20) << instrument_first;
    EXPECT_EQ(ch().period, instrument_first ? 856 : 428) << instrument_first;
    EXPECT_EQ(driver_state().voices[0].handle, instrument_first ? 0 : 1) << instrument_first;
  }
}

TEST_F(Decode, NotesAndMapEntriesOutsideTheTablesTakeTheFirstSample) {
  two_samples();
  builder_->instrument(0).note_sample[5] = 9;  // no sample 9
  // Note 70 picks sample 1 first, so the zeros that follow are real choices and not a handle left
  // from the start.
  row(0).note(70).instrument(0);
  row(1).note(200).instrument(0);
  row(2).note(5).instrument(0);
  row(3).note(96 + 1).instrument(0);
  start();
  EXPECT_EQ(record(4, [] { return ch().handle; }), (Ints{1, 0, 0, 0}));
}

TEST_F(Decode, InstrumentIndexOutOfRangeIsIgnored) {
  one_pattern(1);
  instrument();
  row(0).note(48).instrument(0);
  row(1).instrument(3).effect(EFFECT_SET_VOLUME, 12);
  start();
  ticks(2);
  EXPECT_EQ(ch().volume, 12);
  EXPECT_EQ(ch().instrument, &modules_.back()->instruments[0]);
}

TEST_F(Decode, WaveControlDecidesWhichPhasesANoteResets) {
  const struct {
    uint8_t wave_control;
    // The low four bits steer vibrato, the high four tremolo, and the 8 in either half keeps that
    // phase across a new note: 136 is 8 in both. Parameter 0x41 moves a phase by 16 on each of the
    // five ticks after tick 0, hence 80; the seventh tick plays the note of row 1.
    int vibrato, tremolo;
  } cases[] = {{0, 0, 0}, {8, 80, 0}, {128, 0, 80}, {136, 80, 80}};
  for (const auto& c : cases) {
    SetUp();
    one_pattern(6);
    instrument();
    row(0)
        .note(48)
        .instrument(0)
        .effect(EFFECT_EXTENDED, extended_param(EXT_VIBRATO_WAVE, c.wave_control & 15))
        .effect(EFFECT_EXTENDED, extended_param(EXT_TREMOLO_WAVE, c.wave_control >> 4))
        .effect(EFFECT_VIBRATO, 0x41)
        .effect(EFFECT_TREMOLO, 0x41);
    row(1).note(50);
    start();
    ticks(7);
    EXPECT_EQ(ch().wave_control, c.wave_control);
    EXPECT_EQ(ch().vibrato_position, c.vibrato) << int(c.wave_control);
    EXPECT_EQ(ch().tremolo_position, c.tremolo) << int(c.wave_control);
  }
}

TEST_F(Decode, SecondModuleKeepsChannelStateUntilItsRowsReplaceIt) {
  one_pattern(1);
  instrument();
  row(0).note(48).instrument(0);
  Module* first = start();
  tick();
  // No SetUp() between the songs: it would release the first module, and the state carried over is
  // what is tested. Both modules stay allocated until TearDown(), so the channel's pointer into
  // the first one remains valid.
  song(1).speed(1).orders({0});
  builder_->add_pattern(4);
  instrument();
  builder_->cell(0, 1, 0).note(50).instrument(0);
  Module* second = start();
  EXPECT_EQ(ch().instrument, &first->instruments[0]);
  EXPECT_EQ(ch().key_on, 1);
  EXPECT_EQ(ch().volume, 0);  // reset by the start
  tick();
  EXPECT_EQ(ch().instrument, &first->instruments[0]);
  tick();
  EXPECT_EQ(ch().instrument, &second->instruments[0]);
}

}  // namespace
