// Impulse Tracker's ways that the IT loader turns on with tracker flags, tick by tick; and the same
// bytes without the flags (a UNI file's).
#include <vector>

#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

class ItBehaviour : public PlayerTest {
 protected:
  RowCell& row(uint16_t r) { return builder_->cell(0, r, 0); }
  static Ints voice_pans(uint32_t n) {
    return record(n, [] { return static_cast<int>(driver_state().voices[0].panning); });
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
    // Either way the pitch slides from the first note's: 64 on row 2's second tick.
    EXPECT_EQ(periods[4], periods[0]) << c.name;
    EXPECT_EQ(periods[5], periods[0] - 64) << c.name;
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
