// Impulse Tracker's ways that the IT loader turns on with tracker flags, tick by tick; and the same
// bytes without the flags (a UNI file's).
#include <vector>

#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

// Per tick: whether the voice started, and its volume.
struct Sounded {
  Ints starts;
  Ints volumes;
};

class ItBehaviour : public PlayerTest {
 protected:
  static Sounded sounded(uint32_t n) {
    Sounded out;
    out.volumes = record(n, [&out] {
      out.starts.push_back(kicked(0) ? 1 : 0);
      return static_cast<int>(driver_state().voices[0].volume);
    });
    return out;
  }
  static void expect_heard(const Sounded& want, const char* name) {
    const Sounded heard = sounded(static_cast<uint32_t>(want.volumes.size()));
    EXPECT_EQ(heard.starts, want.starts) << name;
    EXPECT_EQ(heard.volumes, want.volumes) << name;
  }
  // A fresh one-channel song at speed 2, its instrument's sample `length` samples long, and an
  // empty pattern for the rows.
  void two_tick_song(uint32_t tracker_flags, uint32_t length = 10000) {
    SetUp();
    song(1).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(tracker_flags).channel_pan(0, 0x80);
    instrument({}, length);
    builder_->add_pattern(16);
  }
  RowCell& row(uint16_t r) { return builder_->cell(0, r, 0); }
  // Periods per tick from row 0 at speed 2: row 2's portamento of 0x10 slides from the first
  // note's pitch, 64 on its second tick.
  static void expect_slide_from_first_note(const Ints& periods, const char* name) {
    EXPECT_EQ(periods[4], periods[0]) << name;
    EXPECT_EQ(periods[5], periods[0] - 64) << name;
  }
  // One centred channel with one instrument of one sample of `length` samples, and a pattern.
  void one_channel(uint8_t speed, uint32_t tracker_flags, uint32_t length = 10000) {
    song(1).speed(speed).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(tracker_flags).channel_pan(0, 0x80);
    instrument({}, length);
    builder_->add_pattern(16);
  }
  static Ints voice_pans(uint32_t n) {
    return record(n, [] { return static_cast<int>(driver_state().voices[0].panning); });
  }
  // The output period minus the note's over the 9 ticks of row 1's vibrato 0x82 in the given
  // shape, at speed 9.
  Ints vibrato_row_offsets(uint32_t tracker_flags, uint8_t shape) {
    SetUp();
    song(1).speed(9).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(tracker_flags).channel_pan(0, 0x80);
    instrument();
    builder_->add_pattern(16);
    row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_VIBRATO_WAVE, shape));
    row(1).effect(EFFECT_VIBRATO, 0x82);
    start();
    ticks(9);
    return wave_offsets(false, 9);
  }
  // The vibrato's (output period) or the tremolo's (output volume) offsets over n ticks.
  static Ints wave_offsets(bool tremolo, uint32_t n) {
    return record(n, [tremolo] {
      return tremolo ? ch().output_volume - ch().volume : ch().output_period - ch().period;
    });
  }
  static Ints voice_volumes(uint32_t n) {
    return record(n, [] { return static_cast<int>(driver_state().voices[0].volume); });
  }
  // Instrument 0's volume envelope: from first (at 0) to last (at last_position).
  Instrument& with_volume_envelope(int16_t first, uint16_t last_position, int16_t last) {
    Instrument& in = builder_->instrument(0);
    in.volume_env.flags = ENV_ON;
    in.volume_env.point_count = 2;
    in.volume_env.points[0] = {0, first};
    in.volume_env.points[1] = {last_position, last};
    return in;
  }
};

TEST_F(ItBehaviour, ASamplesOwnPanningComesWithANoteNotWithALoneInstrumentNumber) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    bool own_panning;  // the sample pans itself to 0x40; the channel's pan is 0x20
    Ints pans;         // one row a tick
  } cases[] = {
      {"own, by note", TRACKER_PANNING_WITH_NOTE, true,
       {0x40, 0xC0,  // the note's own pan, then a pan command
        0xC0,        // a lone instrument number keeps the pan
        0xC0, 0x40}},  // a note without an instrument number brings the sample's pan back
      {"own, by instrument", 0, true,
       {0x40, 0xC0,
        0x40,          // the instrument number brings it back
        0xC0, 0xC0}},  // the note alone does not
      {"none, by note", TRACKER_PANNING_WITH_NOTE, false,
       {0x20, 0xC0,
        0xC0,
        0xC0, 0xC0}},  // without a pan of its own the command's stays
      {"none, by instrument", 0, false,
       {0x20, 0xC0,
        0x20,          // the channel's pan again
        0xC0, 0xC0}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(1).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x20);
    SampleSpec spec;
    if (c.own_panning) {
      spec.flags = SAMPLE_SIGNED | SAMPLE_OWN_PANNING;
      spec.panning = 0x40;
    }
    instrument(spec);
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(1).effect(EFFECT_SET_PANNING, 0xC0);
    row(2).instrument(0);
    row(3).effect(EFFECT_SET_PANNING, 0xC0);
    row(4).note(48);
    start();
    EXPECT_EQ(voice_pans(5), c.pans) << c.name;
  }
}

TEST_F(ItBehaviour, ATonePortamentoOntoAnEndedNoteStartsTheRowsNote) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    uint32_t length;  // 400 samples play out in 3 ticks; 10000 still sound
    Ints slid;        // the period below the first note's, per tick after the first
  } cases[] = {
      // Row 3's note at once, an octave up: half of 1712.
      {"ended, as a note", TRACKER_PORTA_STARTS_ENDED_NOTE, 400, {0, 0, 0, 0, 0, 856, 856}},
      // The portamento's first step of 64 on row 3's second tick.
      {"sounding, slides", TRACKER_PORTA_STARTS_ENDED_NOTE, 10000, {0, 0, 0, 0, 0, 0, 64}},
      {"ended, slides", 0, 400, {0, 0, 0, 0, 0, 0, 64}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    instrument({}, c.length);
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(3).note(60).effect(EFFECT_TONE_PORTA, 0x10);
    start();
    tick();
    const int first = ch().output_period;
    EXPECT_EQ(record(7, [first] { return first - ch().output_period; }), c.slid) << c.name;
  }
}

TEST_F(ItBehaviour, AnOffsetBesideATonePortamentoRestartsTheSampleThereAtTheSlidingPitch) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints starts;  // the voice's start position, per tick: row 2 has the note, portamento and offset
  } cases[] = {
      {"restarts", TRACKER_OFFSET_BESIDE_PORTA_RESTARTS, {0, 0, 0, 0, 0x1000, 0x1000}},
      {"waits for a note", 0, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    instrument();
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(2).note(60).effect(EFFECT_TONE_PORTA, 0x10).effect(EFFECT_SAMPLE_OFFSET, 0x10);
    start();
    Ints periods;
    EXPECT_EQ(record(6,
                     [&periods] {
                       periods.push_back(ch().output_period);
                       return static_cast<int>(driver_state().voices[0].start_position);
                     }),
              c.starts)
        << c.name;
    expect_slide_from_first_note(periods, c.name);
  }
}

TEST_F(ItBehaviour, ARetriggerRestartsOnlyTheSampleAndNotAnEndedNote) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints kicks;      // the voice started, per tick
    Ints keys;       // key down
    Ints positions;  // the volume envelope's position after the tick
  } cases[] = {
      {"the sample alone", TRACKER_RETRIGGER_SAMPLE_ONLY,
       {1, 1, 1, 1, 1, 1,  // the note, then Q01 on every tick, over the key-off
        0, 0, 0, 0,        // the sample plays out
        0, 0},             // Q01 does not bring the ended note back
       {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // the retrigger leaves the key up
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // the envelope runs on through every restart
      {"the whole note", 0,
       {1, 1, 1, 1, 1, 1,
        0, 0, 0, 0,
        1, 1},             // it starts again
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // each start presses the key again
       {1, 1, 1, 1, 1, 1,  // and restarts the envelope
        2, 3, 4, 5,
        1, 1}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.tracker_flags, 400);  // the sample plays out in 3 ticks
    Instrument& in = builder_->instrument(0);
    in.volume_env.flags = ENV_ON;
    in.volume_env.point_count = 2;
    in.volume_env.points[0] = {0, 256};
    in.volume_env.points[1] = {100, 0};
    row(0).note(48).instrument(0).effect(EFFECT_RETRIGGER, 0x01);
    row(1).key_off().effect(EFFECT_RETRIGGER, 0x00);
    row(2).effect(EFFECT_RETRIGGER, 0x01);
    row(5).effect(EFFECT_RETRIGGER, 0x01);
    start();
    Ints kicks;
    Ints keys;
    const Ints positions = record(12, [&] {
      kicks.push_back(kicked(0) ? 1 : 0);
      keys.push_back(ch().key_on);
      return ch().volume_envelope.position;
    });
    EXPECT_EQ(kicks, c.kicks) << c.name;
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(positions, c.positions) << c.name;
  }
}

TEST_F(ItBehaviour, ATonePortamentoOntoAnotherSampleStartsItOnTheNotesVoice) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints kicks;    // voice 0 started, per tick
    Ints handles;  // the sample voice 0 plays
  } cases[] = {
      {"switches", TRACKER_PORTA_SWITCHES_SAMPLE,
       {1, 0, 0, 0,   // the first note, on sample 0
        1, 0, 0, 0,   // row 2's portamento onto note 60 brings sample 1: it starts
        0, 0},        // row 4's onto note 62 keeps sample 1: nothing starts
       {0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"plays on", 0,
       {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(2, c.tracker_flags);
    builder_->add_sample(0, {}, std::vector<int16_t>(10000, 0));
    Instrument& in = builder_->instrument(0);
    for (uint8_t n = 60; n < INSTRUMENT_NOTES; ++n) in.note_sample[n] = 1;
    in.new_note_action = NOTE_ACTION_CONTINUE;  // a note's start would keep the old one on voice 1
    row(0).note(48).instrument(0);
    row(2).note(60).instrument(0).effect(EFFECT_TONE_PORTA, 0x10);
    row(4).note(62).instrument(0).effect(EFFECT_TONE_PORTA, 0x10);
    Module* m = start(false);
    m->voice_count = 2;
    player_start(m);
    ticks(2);
    Ints kicks;
    Ints periods;
    bool second_voice = false;
    const Ints handles = record(10, [&] {
      kicks.push_back(kicked(0) ? 1 : 0);
      second_voice = second_voice || kicked(1);
      periods.push_back(ch().output_period);
      return static_cast<int>(driver_state().voices[0].handle);
    });
    EXPECT_EQ(kicks, c.kicks) << c.name;
    EXPECT_EQ(handles, c.handles) << c.name;
    EXPECT_EQ(ch().voice, 0) << c.name;
    EXPECT_FALSE(second_voice) << c.name << ": no new-note action";
    expect_slide_from_first_note(periods, c.name);
  }
}

TEST_F(ItBehaviour, ATonePortamentoAndAPitchSlideOfOneCellMoveOnePitch) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints raised;  // the period below the note's, per tick from row 1
  } cases[] = {
      {"together", TRACKER_PORTA_SLIDES_TOGETHER,
       {0, 16, 24,    // the slide up 16, the portamento back down 8 from there
        24, 24, 24,   // the pitch stays where both left it
        24, 32, 40}},  // slide first: the portamento goes on from the slid pitch
      {"apart", 0,
       {0, 0, 0,      // the portamento's pitch stands
        16, 16, 16,   // the slide's last tick surfaces once the portamento stops
        16, 8, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    one_channel(3, c.tracker_flags);
    row(0).note(48).instrument(0);
    row(1).note(48).effect(EFFECT_TONE_PORTA, 0x02).effect(EFFECT_FINE_PORTA_UP, 0x04);
    row(3).effect(EFFECT_FINE_PORTA_UP, 0x04).effect(EFFECT_TONE_PORTA, 0x02);
    start();
    tick();
    const int note = ch().output_period;
    ticks(2);
    EXPECT_EQ(record(9, [note] { return note - ch().output_period; }), c.raised) << c.name;
  }
}

TEST_F(ItBehaviour, ACutStopsTheNoteSoOnlyANewStartSoundsAgain) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Sounded heard;  // two ticks a row; the voice volume is 0..63
  } cases[] = {
      {"stops", TRACKER_CUT_STOPS_NOTE,
       {{1, 0, 0, 0, 0, 0, 1, 0},
        {63, 63,   // the note
         63, 0,    // cut on tick 1
         0, 0,     // a volume command does not bring it back
         31, 31}}},  // a note without an instrument number does, at that volume
      {"silences", 0,
       {{1, 0, 0, 0, 0, 0, 1, 0},
        {63, 63,
         63, 0,
         31, 31,   // the volume command sounds the note again
         31, 31}}},
  };
  for (const auto& c : cases) {
    two_tick_song(c.tracker_flags);
    row(0).note(48).instrument(0);
    row(1).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 1));
    row(2).effect(EFFECT_SET_VOLUME, 32);
    row(3).note(48);
    start();
    expect_heard(c.heard, c.name);
  }
}

TEST_F(ItBehaviour, ALoneInstrumentNumberRestartsANoteCutOnALaterTick) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Sounded heard;  // two ticks a row; the voice volume is 0..63
  } cases[] = {
      {"restarts", TRACKER_CUT_STOPS_NOTE | TRACKER_LONE_INSTRUMENT_RESTARTS,
       {{1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {63, 0,     // the note, cut on tick 1
         63, 63,    // the lone number starts it again
         0, 0,      // cut on the row's first tick: the note is gone
         0, 0,      // so the lone number has none to start
         15, 15,    // a new note
         63, 63}}},  // a lone number on a sounding note brings back the volume only
      {"stays cut", TRACKER_CUT_STOPS_NOTE,
       {{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {63, 0,
         0, 0,
         0, 0,
         0, 0,
         15, 15,
         63, 63}}},
      {"silenced", 0,
       {{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
        {63, 0,
         63, 63,    // the number's volume sounds the silenced note on
         0, 0,
         63, 63,
         15, 15,
         63, 63}}},
  };
  for (const auto& c : cases) {
    two_tick_song(c.tracker_flags);
    row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 1));
    row(1).instrument(0);
    row(2).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 0));
    row(3).instrument(0);
    row(4).note(48).effect(EFFECT_SET_VOLUME, 16);
    row(5).instrument(0);
    start();
    expect_heard(c.heard, c.name);
  }
}

// A note cut by SCx has stopped its sample: a lone number starts it again even beside a tone
// portamento, which lets a start onto an ended note through.
TEST_F(ItBehaviour, ALoneInstrumentNumberBesideATonePortamentoStartsACutNoteAgain) {
  two_tick_song(TRACKER_CUT_STOPS_NOTE | TRACKER_LONE_INSTRUMENT_RESTARTS | TRACKER_INSTRUMENT_WAKES_ENDED_NOTE |
                TRACKER_PORTA_STARTS_ENDED_NOTE);
  row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 1));
  row(1).instrument(0).effect(EFFECT_TONE_PORTA, 4);
  start();
  expect_heard({{1, 0, 1, 0}, {63, 0, 63, 63}}, "cut, then a number beside a portamento");
}

TEST_F(ItBehaviour, ALoneInstrumentNumberStartsAPlayedOutNoteAgain) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints starts;  // per tick after the note's first
    Ints slid;    // the period below the note's first, per tick after it
  } cases[] = {
      // 400 samples play out in 3 ticks; row 2's lone number starts the note again, unslid.
      {"restarts", TRACKER_LONE_INSTRUMENT_RESTARTS, {0, 0, 0, 1, 0}, {64, 64, 64, 0, 0}},
      {"stays ended", 0, {0, 0, 0, 0, 0}, {64, 64, 64, 0, 0}},  // the number sets the pitch, nothing starts
  };
  for (const auto& c : cases) {
    two_tick_song(c.tracker_flags, 400);
    row(0).note(48).instrument(0).effect(EFFECT_PORTA_UP, 0x10);
    row(2).instrument(0);
    start();
    tick();
    const int note_period = ch().output_period;
    Ints starts;
    EXPECT_EQ(record(5,
                     [&] {
                       starts.push_back(kicked(0) ? 1 : 0);
                       return note_period - ch().output_period;
                     }),
              c.slid)
        << c.name;
    EXPECT_EQ(starts, c.starts) << c.name;
  }
}

// Per tick of voice 0: whether it started, and the sample it plays.
struct Started {
  Ints starts;
  Ints handles;
};

TEST_F(ItBehaviour, ANoteDelayPastTheRowsTicksDropsTheNote) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    uint8_t effect;     // on the other channel of row 1, beside row 1's note delayed by 3 ticks
    uint8_t parameter;
    Started heard;      // three ticks a row
  } cases[] = {
      {"dropped", TRACKER_LATE_DELAY_DROPS_NOTE, EFFECT_SET_VOLUME, 64,
       {{1, 0, 0, 0, 0, 0, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 1, 1, 1}}},  // row 2's note takes row 1's instrument number
      {"a tick delay makes room", TRACKER_LATE_DELAY_DROPS_NOTE, EFFECT_FINE_PATTERN_DELAY, 1,
       {{1, 0, 0, 0, 0, 0, 1, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}}},
      {"a row delay makes none", TRACKER_LATE_DELAY_DROPS_NOTE, EFFECT_EXTENDED,
       extended_param(EXT_PATTERN_DELAY, 1),
       {{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(2).speed(3).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    instrument();
    instrument();
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(1).note(48).instrument(1).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 3));
    builder_->cell(0, 1, 1).effect(c.effect, c.parameter);
    row(2).note(48);
    start();
    Started heard;
    heard.handles = record(static_cast<uint32_t>(c.heard.handles.size()), [&heard] {
      heard.starts.push_back(kicked(0) ? 1 : 0);
      return static_cast<int>(driver_state().voices[0].handle);
    });
    EXPECT_EQ(heard.starts, c.heard.starts) << c.name;
    EXPECT_EQ(heard.handles, c.heard.handles) << c.name;
  }
}

TEST_F(ItBehaviour, ADroppedRowsInstrumentNumberAndVolumeLeaveThePlayingNote) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints volumes;  // three ticks a row; the voice volume is 0..63
  } cases[] = {
      {"dropped", TRACKER_LATE_DELAY_DROPS_NOTE,
       {15, 15, 15,    // the first note at 16
        15, 15, 15,    // row 1's instrument number and volume 32 wait with its note
        15, 15, 15}},  // row 2's note plays row 1's instrument at the channel's volume
      {"taken at once", 0,
       {15, 15, 15,
        31, 31, 31,    // the number and the volume act on the first note
        31, 31, 31}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(3).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    instrument();
    instrument();
    builder_->add_pattern(16);
    row(0).note(48).instrument(0).effect(EFFECT_SET_VOLUME, 16);
    row(1).note(48).instrument(1).effect(EFFECT_SET_VOLUME, 32);
    row(1).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 3));
    row(2).note(48);
    start();
    Ints handles;
    EXPECT_EQ(record(9,
                     [&handles] {
                       handles.push_back(driver_state().voices[0].handle);
                       return static_cast<int>(driver_state().voices[0].volume);
                     }),
              c.volumes)
        << c.name;
    EXPECT_EQ(handles, (Ints{0, 0, 0, 0, 0, 0, 1, 1, 1})) << c.name;  // row 2's note plays the second sample
  }
}

TEST_F(ItBehaviour, ALoneInstrumentNumberWakesANoteItsVolumeEnvelopeEnded) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints volumes;  // one row a tick
  } cases[] = {
      {"wakes", TRACKER_SELECTIVE_FADE | TRACKER_INSTRUMENT_WAKES_ENDED_NOTE,
       {63, 47, 31, 15, 0,  // the envelope falls to its end; row 4's number comes as it sounds it
        0, 0,               // ended
        63, 47, 31, 15, 0,  // row 7's number starts the envelope and the fade again
        0, 0}},             // row 13's beside a tone portamento does not
      // IT has both: row 7's number starts the note anew, to the same volumes; beside the
      // portamento a note faded to silence stays so, its sample still running.
      {"restarts", TRACKER_SELECTIVE_FADE | TRACKER_INSTRUMENT_WAKES_ENDED_NOTE | TRACKER_LONE_INSTRUMENT_RESTARTS,
       {63, 47, 31, 15, 0, 0, 0, 63, 47, 31, 15, 0, 0, 0}},
      {"stays ended", TRACKER_SELECTIVE_FADE, {63, 47, 31, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(1).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    SampleSpec spec;
    spec.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
    spec.loop_end = 10000;
    instrument(spec);
    with_volume_envelope(256, 4, 0);
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(4).instrument(0);
    row(7).instrument(0);
    row(13).instrument(0).effect(EFFECT_TONE_PORTA, 4);
    start();
    EXPECT_EQ(voice_volumes(14), c.volumes) << c.name;
  }
}

TEST_F(ItBehaviour, AVolumeEnvelopeThatEndsAboveNothingStartsTheFadeThereAndACarriedOneGoesOnFading) {
  const struct {
    const char* name;
    uint8_t carry;
    Ints volumes;  // one row a tick; fadeout 8192 takes 4 ticks from full
  } cases[] = {
      {"carried", CARRY_VOLUME,
       {31, 47, 63,            // the envelope rises to its end, the key still down, and the fade begins
        63, 47, 31, 15, 0}},   // row 3's note starts at full fade, where the carried envelope has ended
      {"not carried", 0,
       {31, 47, 63,
        31, 47, 63, 47, 31}},  // the envelope anew, then the fade at its end
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(1).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(TRACKER_SELECTIVE_FADE).channel_pan(0, 0x80);
    instrument();
    Instrument& in = with_volume_envelope(128, 2, 256);
    in.fadeout = 8192;
    in.envelope_carry = c.carry;
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(3).note(48).instrument(0);
    start();
    EXPECT_EQ(voice_volumes(8), c.volumes) << c.name;
  }
}

TEST_F(ItBehaviour, ATonePortamentoBringsInTheNewSampleWithTheKeyAsItWas) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints loops;  // per tick: the voice's handle x 10000 + its loop's end
  } cases[] = {
      {"switches", TRACKER_PORTA_SWITCHES_SAMPLE,
       {100, 100,            // A's sustain loop while the key is down
        1000, 1000,          // released: A's loop
        12000, 12000,        // B comes in under the portamento, released: its loop, not its sustain loop
        1000, 1000}},        // and A again, released
      {"switches, another instrument puts the key down", TRACKER_PORTA_SWITCHES_SAMPLE | TRACKER_PORTA_INSTRUMENT_KEY_DOWN,
       {100, 100, 1000, 1000,
        12000, 12000,        // B takes the key as it was, then the key goes down
        100, 100}},          // so A comes back in its sustain loop
      {"keeps the sample", 0, {100, 100, 1000, 1000, 1000, 1000, 1000, 1000}},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(1).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    for (const uint32_t length : {1000u, 2000u}) {
      SampleSpec spec;
      spec.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
      spec.loop_end = length;
      spec.sustain_end = length / 10;
      instrument(spec, length);
    }
    builder_->add_pattern(16);
    row(0).note(48).instrument(0);
    row(2).key_off();
    row(4).note(50).instrument(1).effect(EFFECT_TONE_PORTA, 4);
    row(6).note(48).instrument(0).effect(EFFECT_TONE_PORTA, 4);
    start();
    EXPECT_EQ(record(8,
                     [] {
                       const VoiceState& v = driver_state().voices[0];
                       return static_cast<int>(v.handle * 10000 + v.loop_end);
                     }),
              c.loops)
        << c.name;
  }
}

}  // namespace

TEST_F(ItBehaviour, OldEffectsVibratoRampClimbsInPitchAndItsSquareStaysBelow) {
  // Vibrato speed 8 (32 of 256 a tick: a cycle in 8 ticks), depth 2: full depth is 12 periods.
  const struct {
    const char* name;
    uint32_t tracker_flags;
    uint8_t shape;  // 0 sine, 1 ramp, 2 square
    Ints offsets;   // output period minus the note's, per tick; the first two at phase 0
  } cases[] = {
      {"old ramp", TRACKER_OLD_EFFECTS_VIBRATO_WAVES, 1,
       {12, 12, 8, 4, 0,  // from full depth below the pitch
        0, -4, -8, -12}},  // to full depth above it
      {"plain ramp", 0, 1, {0, 0, 4, 8, 12, -12, -8, -4, 0}},
      {"old square", TRACKER_OLD_EFFECTS_VIBRATO_WAVES, 2,
       {12, 12, 12, 12, 12,  // below for half the cycle
        0, 0, 0, 0}},        // on the pitch for the other half
      {"plain square", 0, 2, {12, 12, 12, 12, 12, -12, -12, -12, -12}},
      {"old sine", TRACKER_OLD_EFFECTS_VIBRATO_WAVES, 0, {0, 0, 8, 12, 8, 0, -8, -12, -8}},
  };
  for (const auto& c : cases) EXPECT_EQ(vibrato_row_offsets(c.tracker_flags, c.shape), c.offsets) << c.name;
}

TEST_F(ItBehaviour, ItsOwnVibratoRisesInPitchFirstAndMovesOnBeforeEveryTick) {
  // As above: a cycle in 8 ticks (8 steps of 64), 12 periods at full depth; the note at step 0.
  constexpr uint32_t RISES = TRACKER_VIBRATO_RISES_FIRST;
  constexpr uint32_t ADVANCES = TRACKER_VIBRATO_ADVANCES_FIRST;
  const struct {
    const char* name;
    uint32_t tracker_flags;
    uint8_t shape;  // 0 sine, 1 ramp, 2 square
    Ints offsets;   // output period minus the note's, per tick of the vibrato's row
  } cases[] = {
      {"sine", RISES | ADVANCES, 0,
       {-8, -12, -8, 0,  // up in pitch first, the first tick already a step on
        8, 12, 8, 0, -8}},
      {"ramp", RISES | ADVANCES, 1,
       {-8, -4, 0, 0,       // falling from full depth above the pitch
        4, 8, 12, -12, -8}},  // to full depth below, then above again
      {"square", RISES | ADVANCES, 2,
       {-12, -12, -12,   // above the pitch for half the cycle
        0, 0, 0, 0,      // on it for the other half
        -12, -12}},
      {"mirrored alone", RISES, 0, {0, 0, -8, -12, -8, 0, 8, 12, 8}},
      {"moving first alone", ADVANCES, 0, {8, 12, 8, 0, -8, -12, -8, 0, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(vibrato_row_offsets(c.tracker_flags, c.shape), c.offsets) << c.name;
}

TEST_F(ItBehaviour, TheRandomWaveformTakesANewValueEveryTickOfTheVibratoAndTremolo) {
  // Speed 8: a cycle in 8 ticks. The vibrato's depth 2 is 12 periods at full, the tremolo's 4 15 volume steps.
  const Ints vibrato_sine = {0, 0, 8, 12, 8, 0, -8, -12, -8};
  const Ints tremolo_sine = {0, 0, 11, 15, 11, 0, -11, -15, -11};
  const struct {
    const char* name;
    bool tremolo;
    uint32_t tracker_flags;
  } cases[] = {
      {"random vibrato", false, TRACKER_RANDOM_WAVEFORM},
      {"random tremolo", true, TRACKER_RANDOM_WAVEFORM},
      {"vibrato shape 3 as sine", false, 0},
      {"tremolo shape 3 as sine", true, 0},
  };
  for (const auto& c : cases) {
    std::vector<Ints> plays;
    for (int play = 0; play < 2; ++play) {
      SetUp();
      song(1).speed(9).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
      instrument();
      builder_->add_pattern(16);
      const uint8_t command = c.tremolo ? EXT_TREMOLO_WAVE : EXT_VIBRATO_WAVE;
      row(0).note(48).instrument(0).effect(EFFECT_EXTENDED, extended_param(command, 3)).effect(EFFECT_SET_VOLUME, 32);
      row(1).effect(c.tremolo ? EFFECT_TREMOLO : EFFECT_VIBRATO, c.tremolo ? 0x84 : 0x82);
      start();
      ticks(9);
      plays.push_back(wave_offsets(c.tremolo, 9));
    }
    EXPECT_EQ(plays[0], plays[1]) << c.name << ": the same song plays the same values";
    const Ints& sine = c.tremolo ? tremolo_sine : vibrato_sine;
    if (!c.tracker_flags) {
      EXPECT_EQ(plays[0], sine) << c.name;
      continue;
    }
    EXPECT_NE(plays[0], sine) << c.name;
    for (size_t t = 0; t < plays[0].size(); ++t) {
      EXPECT_LE(std::abs(plays[0][t]), sine[3]) << c.name << ", tick " << t << ": within the depth";
    }
    // The row's first two ticks share the sine's phase; the random waveform moves on regardless.
    EXPECT_NE(plays[0][0], plays[0][1]) << c.name;
  }
}

TEST_F(ItBehaviour, TheRandomPanbrelloHoldsEachValueForItsSpeedInTicks) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
  } cases[] = {{"random", TRACKER_RANDOM_WAVEFORM}, {"shape 3 as sine", 0}};
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(6).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    instrument();
    builder_->add_pattern(16);
    row(0).note(48).instrument(0).effect(EFFECT_PANBRELLO_WAVE, 3);
    row(1).effect(EFFECT_PANBRELLO, 0x3F);  // speed 3, depth 15
    row(2).effect(EFFECT_PANBRELLO, 0x2F);  // speed 2 from the end of the value held
    start();
    ticks(6);
    const Ints swings = record(12, [] { return ch().panning_offset; });
    if (!c.tracker_flags) {
      // The sine from phase 0: 3 steps a tick, then 2.
      EXPECT_EQ(swings, (Ints{0, 9, 17, 26, 35, 43, 50, 56, 62, 67, 71, 77})) << c.name;
      continue;
    }
    const size_t holds[] = {0, 3, 6, 8, 10, 12};  // where each value begins
    for (size_t h = 0; h + 1 < std::size(holds); ++h) {
      for (size_t t = holds[h]; t < holds[h + 1]; ++t) {
        EXPECT_EQ(swings[t], swings[holds[h]]) << c.name << ", tick " << t;
        EXPECT_LE(std::abs(swings[t]), 120) << c.name << ", tick " << t << ": within depth 15";
      }
      if (h > 0) {
        EXPECT_NE(swings[holds[h]], swings[holds[h - 1]]) << c.name << ": a new value at tick " << holds[h];
      }
    }
  }
}

// EFFECT_KEYBOARD_SHIFT's parameter where the pattern wrote note `written` and the keyboard played `played`.
uint8_t shift(int written, int played) { return static_cast<uint8_t>(KEYBOARD_SHIFT_NONE + written - played); }

TEST_F(ItBehaviour, PitchPanSeparationReadsThePatternsNoteAndIgnoresKeyOffAndFade) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    Ints pans;  // one row a tick
  } cases[] = {
      {"the pattern's note", TRACKER_PATTERN_NOTE_PANS,
       {128, 128,   // C-4 written, played an octave up: on the centre
        160, 160}},  // the note 8 above the centre, without an instrument number: 8 x 4 steps right
      {"the note played", 0, {176, 176, 176, 176}},  // 12 above the centre both times
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(1).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    instrument();
    builder_->instrument(0).pitch_pan_separation = 8;  // (note - centre) x 4 steps
    builder_->instrument(0).pitch_pan_centre = 48;
    builder_->add_pattern(16);
    row(0).note(60).instrument(0).effect(EFFECT_KEYBOARD_SHIFT, shift(48, 60));
    row(1).note(KEY_OFF);
    row(2).note(60).effect(EFFECT_KEYBOARD_SHIFT, shift(56, 60));
    row(3).effect(EFFECT_NOTE_FADE, 0);
    start();
    EXPECT_EQ(voice_pans(4), c.pans) << c.name;
  }
}

TEST_F(ItBehaviour, TheDuplicateCheckByNoteReadsThePatternsNote) {
  const struct {
    const char* name;
    uint32_t tracker_flags;
    int second_written, second_played;  // the first note is written 48, played 60
    bool first_kept;
  } cases[] = {
      {"the same written note, played elsewhere: a duplicate", TRACKER_PATTERN_NOTE_PANS, 48, 62, false},
      {"another written note, played the same: none", TRACKER_PATTERN_NOTE_PANS, 50, 60, true},
      {"by the note played: another", 0, 48, 62, true},
      {"by the note played: the same", 0, 50, 60, false},
  };
  for (const auto& c : cases) {
    SetUp();
    song(1).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(c.tracker_flags).channel_pan(0, 0x80);
    SampleSpec looped;
    looped.loop_end = 1000;
    looped.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
    instrument(looped);
    Instrument& ins = builder_->instrument(0);
    ins.new_note_action = NOTE_ACTION_CONTINUE;
    ins.duplicate_check = DUPLICATE_CHECK_NOTE;
    ins.duplicate_action = DUPLICATE_ACTION_CUT;
    builder_->add_pattern(16);
    row(0).note(60).instrument(0).effect(EFFECT_KEYBOARD_SHIFT, shift(48, 60));
    row(1).note(static_cast<uint8_t>(c.second_played)).instrument(0)
        .effect(EFFECT_KEYBOARD_SHIFT, shift(c.second_written, c.second_played));
    Module* m = start(false);
    m->voice_count = 4;  // voices beyond the channel keep the first note
    player_start(m);
    ticks(2 + 3);
    EXPECT_EQ(player_state().background[0].active, c.first_kept) << c.name;
  }
}
