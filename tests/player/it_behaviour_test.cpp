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
  static Ints voice_pans(uint32_t n) {
    return record(n, [] { return static_cast<int>(driver_state().voices[0].panning); });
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
    // Either way the pitch slides from the first note's: 64 on row 2's second tick.
    EXPECT_EQ(periods[4], periods[0]) << c.name;
    EXPECT_EQ(periods[5], periods[0] - 64) << c.name;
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

}  // namespace
