// A note's start: envelopes begun or carried, pitch envelopes as pitch, pitch-pan separation and
// the instruments' random variation, tick by tick on the voice table.
#include <cmath>
#include <set>
#include <vector>

#include "player/envelope.h"
#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

TEST(PitchEnvelope, MovesTheFrequencyByHalfSemitones) {
  // 1/256 half-semitones: a frequency times 2^(value / 6144), within a hertz of the exact one.
  for (const int16_t value : {0, 128, 256, 255, 24 * 256, -24 * 256, -1, -256, -300, 32 * 256, -32 * 256}) {
    const double exact = 10000.0 * std::exp2(value / (24.0 * 256.0));
    EXPECT_NEAR(envelope_pitch_frequency(10000, value), exact, 1.0) << value;
  }
  EXPECT_EQ(envelope_pitch_frequency(10000, 24 * 256), 20000u) << "an octave doubles it exactly";
  EXPECT_EQ(envelope_pitch_frequency(10000, 0), 10000u);
}

class NoteStart : public PlayerTest {
 protected:
  RowCell& row(uint16_t r) { return builder_->cell(0, r, 0); }
  Instrument& one_channel(uint8_t speed = 2) {
    song(1).speed(speed).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(TRACKER_SELECTIVE_FADE).channel_pan(0, 128);
    SampleSpec looped;
    looped.loop_end = 1000;
    looped.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
    instrument(looped);
    builder_->add_pattern(64);
    return builder_->instrument(0);
  }
  static const VoiceState& voice() { return driver_state().voices[0]; }
};

TEST_F(NoteStart, APitchEnvelopeBendsTheNote) {
  Instrument& ins = one_channel(8);
  ins.pitch_env = Envelope{ENV_ON, 2, 0, 0, 0, 0, 0, {{0, 0}, {4, 24 * 256}}};  // an octave up over 4 ticks
  row(0).note(48).instrument(0);
  start();
  tick();
  const int base = static_cast<int>(voice().frequency);
  const Ints ratios = record(5, [base] { return static_cast<int>(voice().frequency * 1000 / base); });
  EXPECT_EQ(ratios, (Ints{1189, 1414, 1681, 2000, 2000}))  // 2^(k/4) on ticks 1 to 4, then held
      << base;
}

TEST_F(NoteStart, ACarriedEnvelopeGoesOnWhereTheNoteBeforeHadIt) {
  struct Case {
    bool carry;
    bool cut;  // the note before is cut on its last tick
    Ints volumes;
  } cases[] = {
      {false, false, {63, 59, 55, 51}},
      {true, false, {47, 43, 39, 35}},  // on from the old note's tick 4
      {true, true, {63, 59, 55, 51}},   // a cut note is not carried
  };
  for (const Case& c : cases) {
    SetUp();
    Instrument& ins = one_channel(4);
    ins.volume_env = Envelope{ENV_ON, 2, 0, 0, 0, 0, 0, {{0, 256}, {16, 0}}};  // down 16 a tick
    ins.envelope_carry = c.carry ? CARRY_VOLUME : 0;
    row(0).note(48).instrument(0);
    if (c.cut) row(0).effect(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 3));
    row(1).note(50).instrument(0);
    start();
    ticks(4);
    EXPECT_EQ(record(4, [] { return voice().volume; }), c.volumes) << "carry " << c.carry << " cut " << c.cut;
  }
}

TEST_F(NoteStart, PitchPanSeparationPansByTheNoteUntilAPanningCommand) {
  Instrument& ins = one_channel();
  ins.pitch_pan_separation = 8;  // (note - centre) x 4 steps
  ins.pitch_pan_centre = 48;
  row(0).note(48).instrument(0);
  row(1).note(60).instrument(0);
  row(2).note(40).instrument(0);
  row(3).effect(EFFECT_SET_PANNING, 100);
  row(4).note(60).instrument(0).effect(EFFECT_SET_PANNING, 100);
  row(5).note(60).instrument(0);
  start();
  EXPECT_EQ(record(12, [] { return voice().panning; }), (Ints{128, 128, 176, 176, 96, 96, 100, 100,
                                                              100, 100,  // a pan beside the note wins at once
                                                              176, 176}));
}

TEST_F(NoteStart, RandomVariationIsTheSameOnEveryPlayAndStaysInItsRange) {
  auto play = [this] {
    Instrument& ins = one_channel(1);
    ins.random_volume = 50;
    ins.random_pan = 40;
    for (uint16_t r = 0; r < 16; ++r) row(r).note(48).instrument(0).effect(EFFECT_SET_VOLUME, 32);
    start();
    std::vector<std::pair<int, int>> heard;
    for (int t = 0; t < 16; ++t) {
      tick();
      heard.emplace_back(voice().volume, voice().panning);
    }
    return heard;
  };
  const auto first = play();
  SetUp();
  EXPECT_EQ(play(), first) << "the generator starts from the same seed";
  std::set<int> volumes;
  std::set<int> pans;
  for (const auto& [volume, pan] : first) {
    EXPECT_GE(volume, 15);  // 32 less half: 16, as the voice hears it 15
    EXPECT_LE(volume, 47);
    EXPECT_GE(pan, 88);
    EXPECT_LE(pan, 168);
    volumes.insert(volume);
    pans.insert(pan);
  }
  EXPECT_GT(volumes.size(), 4u) << "the notes vary";
  EXPECT_GT(pans.size(), 4u);
}

}  // namespace
