// Voices beyond the channels: a new note hands the one still sounding to a voice of its own with
// its instrument's new-note action, duplicate checks act on the notes a channel keeps, and the
// fade follows the module's rule. Traced tick by tick on the voice table.
#include <vector>

#include "player/voices.h"
#include "player_fixture.h"

namespace {

using Ints = std::vector<int>;

constexpr uint32_t SELECTIVE = TRACKER_SELECTIVE_FADE;

class Voices : public PlayerTest {
 protected:
  RowCell& row(uint16_t r, uint8_t channel = 0) { return builder_->cell(0, r, channel); }

  // Channels at speed 2 with one looping instrument of the given new-note action.
  Instrument& song_of(uint8_t channels, uint8_t action, uint32_t tracker_flags = SELECTIVE) {
    song(channels).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(tracker_flags);
    SampleSpec looped;
    looped.loop_end = 1000;
    looped.flags = SAMPLE_SIGNED | SAMPLE_LOOP;
    instrument(looped);
    builder_->add_pattern(64);
    Instrument& ins = builder_->instrument(0);
    ins.new_note_action = action;
    return ins;
  }

  // Starts the song on `voices` card voices, past the start-up ticks.
  Module* start_on(uint8_t voices) {
    Module* m = start(false);
    m->voice_count = voices;
    player_start(m);
    ticks(2);
    return m;
  }

  static const VoiceState& voice(uint8_t v) { return driver_state().voices[v]; }
  // Per tick: each voice's volume, after the tick.
  static std::vector<Ints> volumes(uint32_t n, uint8_t voices) {
    std::vector<Ints> out(n);
    for (uint32_t t = 0; t < n; ++t) {
      tick();
      for (uint8_t v = 0; v < voices; ++v) out[t].push_back(voice(v).volume);
    }
    return out;
  }
};

TEST_F(Voices, ContinueKeepsTheOldNoteSoundingOnAFurtherVoice) {
  song_of(1, NOTE_ACTION_CONTINUE);
  row(0).note(48).instrument(0);
  row(1).note(60).instrument(0).effect(EFFECT_SET_VOLUME, 32);
  start_on(4);
  tick();
  const uint32_t low = voice(0).frequency;
  EXPECT_TRUE(kicked(0));
  ticks(1);
  tick();  // row 1: the new note
  EXPECT_FALSE(kicked(0)) << "the old note goes on where it sounds";
  EXPECT_TRUE(kicked(1)) << "the new note starts on the next free voice";
  EXPECT_EQ(ch().voice, 1);
  EXPECT_EQ(voice(0).frequency, low);
  EXPECT_EQ(voice(0).volume, 63) << "at the old note's volume";
  EXPECT_NEAR(voice(1).frequency, 2.0 * low, low / 100.0) << "an octave up";
  EXPECT_EQ(voice(1).volume, 31);
  EXPECT_TRUE(player_state().background[0].active);
  ticks(20);
  EXPECT_EQ(voice(0).volume, 63) << "without a fade it sounds on";
}

TEST_F(Voices, WithCutOrWithoutSpareVoicesTheNoteRestartsWhereItSounds) {
  for (const auto& [action, voices] : {std::pair{NOTE_ACTION_CUT, 4}, std::pair{NOTE_ACTION_CONTINUE, 1}}) {
    SetUp();
    song_of(1, action);
    row(0).note(48).instrument(0);
    row(1).note(60).instrument(0);
    start_on(static_cast<uint8_t>(voices));
    ticks(3);
    EXPECT_TRUE(kicked(0)) << int{action} << " on " << voices;
    EXPECT_EQ(ch().voice, 0);
    EXPECT_FALSE(player_state().background[0].active);
  }
}

TEST_F(Voices, FadeAndNoteOffEndTheKeptNote) {
  // Fade: 32767 less 8192 a tick, the voice at fade / 512.
  {
    Instrument& ins = song_of(1, NOTE_ACTION_FADE);
    ins.fadeout = 8192;
    row(0).note(48).instrument(0);
    row(1).note(50).instrument(0);
    start_on(2);
    ticks(2);
    EXPECT_EQ(volumes(6, 2), (std::vector<Ints>{{63, 63}, {47, 63}, {31, 63}, {15, 63}, {0, 63}, {0, 63}}));
    EXPECT_FALSE(player_state().background[0].active) << "the faded voice is free again";
  }
  // Note off: the sustained envelope goes on to its end at 0, and that ends the note.
  {
    SetUp();
    Instrument& ins = song_of(1, NOTE_ACTION_OFF);
    ins.volume_env = Envelope{ENV_ON | ENV_SUSTAIN, 3, 1, 0, 0, 0, 0, {{0, 256}, {2, 256}, {4, 0}}};
    row(0).note(48).instrument(0);
    row(4).note(50).instrument(0);
    start_on(2);
    ticks(8);  // rows 0 to 3: the old note held at its sustain point
    EXPECT_EQ(voice(0).volume, 63);
    EXPECT_EQ(volumes(5, 2)[0][0], 63) << "released on the new note's tick";
    EXPECT_FALSE(player_state().background[0].active);
    EXPECT_EQ(voice(0).volume, 0);
    EXPECT_EQ(voice(1).volume, 63) << "the new note, held at its own sustain";
  }
}

TEST_F(Voices, ADuplicateCheckActsOnTheChannelsKeptNotesOfTheSameInstrument) {
  struct Case {
    uint8_t check, duplicate_action;
    uint8_t second_note;
    bool old_note_kept;  // after the second note, the first still sounds
  } cases[] = {
      {DUPLICATE_CHECK_NONE, DUPLICATE_ACTION_CUT, 48, true},
      {DUPLICATE_CHECK_NOTE, DUPLICATE_ACTION_CUT, 48, false},  // the same note: cut
      {DUPLICATE_CHECK_NOTE, DUPLICATE_ACTION_CUT, 50, true},   // another note is no duplicate
      {DUPLICATE_CHECK_SAMPLE, DUPLICATE_ACTION_CUT, 50, false},
      {DUPLICATE_CHECK_INSTRUMENT, DUPLICATE_ACTION_CUT, 50, false},
  };
  for (const Case& c : cases) {
    SetUp();
    Instrument& ins = song_of(1, NOTE_ACTION_CONTINUE);
    ins.duplicate_check = c.check;
    ins.duplicate_action = c.duplicate_action;
    row(0).note(48).instrument(0);
    row(1).note(c.second_note).instrument(0);
    start_on(4);
    ticks(3);
    EXPECT_EQ(player_state().background[0].active, c.old_note_kept) << int{c.check} << " note " << int{c.second_note};
    EXPECT_EQ(ch().voice, c.old_note_kept ? 1 : 0) << "a cut duplicate leaves its voice to the new note";
    EXPECT_EQ(voice(0).volume, 63);
  }
}

TEST_F(Voices, ADuplicateFadesOrReleasesTheKeptNoteInsteadOfItsNewNoteAction) {
  Instrument& ins = song_of(1, NOTE_ACTION_CONTINUE);
  ins.duplicate_check = DUPLICATE_CHECK_NOTE;
  ins.duplicate_action = DUPLICATE_ACTION_FADE;
  ins.fadeout = 16384;
  row(0).note(48).instrument(0);
  row(1).note(50).instrument(0);  // kept: continue
  row(2).note(48).instrument(0);  // the first note's duplicate fades; the second is kept on
  start_on(4);
  ticks(4);
  EXPECT_EQ(volumes(3, 3), (std::vector<Ints>{{63, 63, 63}, {31, 63, 63}, {0, 63, 63}}));
  EXPECT_EQ(ch().voice, 2);
}

TEST_F(Voices, WithNoVoiceFreeTheQuietestKeptNoteMakesRoom) {
  song_of(1, NOTE_ACTION_CONTINUE);
  row(0).note(48).instrument(0);
  row(1).note(50).instrument(0).effect(EFFECT_SET_VOLUME, 16);
  row(2).note(52).instrument(0).effect(EFFECT_SET_VOLUME, 40);
  row(3).note(53).instrument(0);
  start_on(3);
  ticks(6);
  EXPECT_EQ((Ints{voice(0).volume, voice(1).volume, voice(2).volume}), (Ints{63, 15, 39}));
  ticks(1);  // row 3: voices 0 and 1 keep notes, the channel sounds on 2
  EXPECT_EQ(ch().voice, 1) << "the note at 15 was the quietest";
  EXPECT_TRUE(kicked(1));
  EXPECT_EQ((Ints{voice(0).volume, voice(1).volume, voice(2).volume}), (Ints{63, 63, 39}));
}

TEST_F(Voices, AKeptNoteWithoutALoopEndsWhereItsSamplePlaysOut) {
  song(1).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(SELECTIVE);
  instrument({}, 400);  // 8363 Hz at 125 BPM plays 167 samples a tick: out after 3 ticks
  builder_->add_pattern(64);
  builder_->instrument(0).new_note_action = NOTE_ACTION_CONTINUE;
  row(0).note(48).instrument(0);
  row(1).note(48).instrument(0);
  start_on(2);
  ticks(2);
  tick();
  EXPECT_TRUE(player_state().background[0].active);
  ticks(1);
  EXPECT_FALSE(player_state().background[0].active) << "played through: its voice is free";
}

// Released keys under the module's fade rule: fadeout 4096 a tick takes 8 ticks from full.
TEST_F(Voices, AReleasedNoteFadesAsTheModulesRuleSays) {
  struct Case {
    uint16_t flags;
    Envelope envelope;
    Ints volumes;  // the voice from the key-off's tick on
  } cases[] = {
      // Every released note fades; without an envelope the key-off silences it at once.
      {0, Envelope{}, {0, 0, 0}},
      // Selective, no envelope: the fade begins with the key-off.
      {SELECTIVE, Envelope{}, {63, 55, 47}},
      // Selective, a sustained envelope: released, it runs on to its end and the fade begins there...
      {SELECTIVE, Envelope{ENV_ON | ENV_SUSTAIN, 2, 0, 0, 0, 0, 0, {{0, 256}, {1, 256}}}, {63, 63, 55}},
      // ... or, ending at nothing, ends the note.
      {SELECTIVE, Envelope{ENV_ON | ENV_SUSTAIN, 2, 0, 0, 0, 0, 0, {{0, 256}, {2, 0}}}, {63, 31, 0}},
      // Selective, a looping envelope: the fade begins with the key-off.
      {SELECTIVE, Envelope{ENV_ON | ENV_LOOP, 2, 0, 0, 1, 0, 0, {{0, 256}, {1, 256}}}, {63, 55, 47}},
  };
  for (const Case& c : cases) {
    SetUp();
    Instrument& ins = song_of(1, NOTE_ACTION_CUT, c.flags);
    ins.fadeout = 4096;
    ins.volume_env = c.envelope;
    row(0).note(48).instrument(0);
    row(1).key_off();
    start_on(1);
    ticks(2);
    EXPECT_EQ(record(3, [] { return voice(0).volume; }), c.volumes) << int{c.flags} << " " << int{c.envelope.flags};
  }
}

TEST_F(Voices, ANoteFadeFadesWithTheKeyStillDown) {
  Instrument& ins = song_of(1, NOTE_ACTION_CUT);
  ins.fadeout = 8192;
  ins.volume_env = Envelope{ENV_ON | ENV_SUSTAIN, 2, 0, 0, 0, 0, 0, {{0, 256}, {2, 0}}};  // held at full
  row(0).note(48).instrument(0);
  row(1).effect(EFFECT_NOTE_FADE, 0);
  start_on(1);
  ticks(2);
  EXPECT_EQ(record(5, [] { return voice(0).volume; }), (Ints{63, 47, 31, 15, 0}));
  EXPECT_EQ(ch().key_on, 1) << "the sustain still holds the envelope";
}

TEST_F(Voices, ANoteActionCommandActsOnTheNoteItsRowStartsUntilTheNextNote) {
  song_of(1, NOTE_ACTION_CUT);
  row(0).note(48).instrument(0).effect(EFFECT_NOTE_ACTION, NOTE_COMMAND_ACTION_CUT + NOTE_ACTION_CONTINUE);
  row(1).note(50).instrument(0);  // the first note continues; this one has its instrument's cut
  row(2).note(52).instrument(0);
  start_on(4);
  ticks(2);
  ticks(1);
  EXPECT_EQ(ch().voice, 1) << "the continued note keeps voice 0";
  EXPECT_TRUE(player_state().background[0].active);
  ticks(2);
  EXPECT_EQ(ch().voice, 1) << "cut: the third note restarts voice 1";
  EXPECT_TRUE(kicked(1));
  EXPECT_FALSE(player_state().background[1].active);
}

TEST_F(Voices, PastNoteCommandsCutReleaseOrFadeTheChannelsKeptNotes) {
  struct Case {
    uint8_t command;
    Ints volumes;  // the kept note's voice from the command's tick
  } cases[] = {
      {NOTE_COMMAND_CUT_KEPT, {0, 0, 0}},
      {NOTE_COMMAND_RELEASE_KEPT, {63, 47, 31}},  // no envelope: the release fades it
      {NOTE_COMMAND_FADE_KEPT, {63, 47, 31}},
      {NOTE_COMMAND_ACTION_FADE, {63, 63, 63}},  // the channel's own note, not the kept one
  };
  for (const Case& c : cases) {
    SetUp();
    Instrument& ins = song_of(1, NOTE_ACTION_CONTINUE);
    ins.fadeout = 8192;
    row(0).note(48).instrument(0);
    row(1).note(50).instrument(0);
    row(2).effect(EFFECT_NOTE_ACTION, c.command);
    start_on(2);
    ticks(4);
    EXPECT_EQ(record(3, [] { return voice(0).volume; }), c.volumes) << int{c.command};
  }
}

TEST_F(Voices, EnvelopeCommandsSwitchTheNotesVolumeEnvelope) {
  Instrument& ins = song_of(1, NOTE_ACTION_CUT);
  ins.volume_env = Envelope{ENV_ON | ENV_SUSTAIN, 2, 0, 0, 0, 0, 0, {{0, 128}, {2, 128}}};  // held at half
  row(0).note(48).instrument(0).effect(EFFECT_NOTE_ACTION, NOTE_COMMAND_VOLUME_ENVELOPE_OFF);
  row(1).effect(EFFECT_NOTE_ACTION, NOTE_COMMAND_VOLUME_ENVELOPE_OFF + 1);
  start_on(1);
  EXPECT_EQ(record(4, [] { return voice(0).volume; }), (Ints{63, 63, 31, 31}));
}

// More channels than voices: a channel takes a voice when its note starts and gives it back when
// the note has ended; with none free the note heard least gives way.
TEST_F(Voices, SixtyFourChannelsTakeVoicesAsTheirNotesStartAndGiveThemBack) {
  song(64).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(SELECTIVE);
  instrument({}, 400);  // without a loop: played through after 3 ticks
  builder_->add_pattern(64);
  row(0, 40).note(48).instrument(0);
  row(0, 63).note(60).instrument(0);
  row(3, 50).note(48).instrument(0);
  start_on(32);
  tick();
  const uint8_t v40 = ch(40).voice;
  const uint8_t v63 = ch(63).voice;
  ASSERT_LT(v40, MAX_VOICES);
  ASSERT_LT(v63, MAX_VOICES);
  EXPECT_TRUE(kicked(v40) && kicked(v63));
  EXPECT_EQ(voice(v40).frequency, 8363u);
  EXPECT_EQ(voice(v63).frequency, 16726u);
  EXPECT_EQ(player_voice_channel(v40), 40);
  EXPECT_EQ(player_voice_channel(v63), 63);
  for (uint8_t c : {0, 1, 39, 41, 62}) EXPECT_EQ(ch(c).voice, PLAYER_NO_VOICE) << int{c};
  ticks(3);
  EXPECT_EQ(ch(40).voice, PLAYER_NO_VOICE) << "its sample played through: the voice is free";
  EXPECT_EQ(ch(63).voice, PLAYER_NO_VOICE);
  EXPECT_EQ(voice(v40).volume, 0);
  EXPECT_EQ(player_voice_channel(v40), PLAYER_NO_CHANNEL);
  ticks(2);
  tick();  // row 3
  EXPECT_LT(ch(50).voice, MAX_VOICES);
  EXPECT_TRUE(kicked(ch(50).voice));
  EXPECT_EQ(voice(ch(50).voice).volume, 63);
}

TEST_F(Voices, WithMoreNotesThanVoicesTheQuietestGivesWay) {
  song_of(40, NOTE_ACTION_CUT);
  // Row 0: channels 0 to 31 take every voice, channel c at volume 20 + c but channel 7 at 5 and
  // channel 12 at 10; row 1 adds channel 35, row 2 channel 36.
  for (uint8_t c = 0; c < 32; ++c) {
    const uint8_t volume = c == 7 ? 5 : c == 12 ? 10 : static_cast<uint8_t>(20 + c);
    row(0, c).note(48).instrument(0).effect(EFFECT_SET_VOLUME, volume);
  }
  row(1, 35).note(60).instrument(0);
  row(2, 36).note(60).instrument(0);
  start_on(32);
  tick();
  const uint8_t quietest = ch(7).voice;
  const uint8_t next = ch(12).voice;
  ASSERT_LT(quietest, MAX_VOICES);
  ASSERT_LT(next, MAX_VOICES);
  ticks(1);
  tick();  // row 1
  EXPECT_EQ(ch(35).voice, quietest) << "the note at volume 5 was heard least";
  EXPECT_EQ(ch(7).voice, PLAYER_NO_VOICE);
  EXPECT_TRUE(kicked(quietest));
  EXPECT_EQ(voice(quietest).frequency, 16726u);
  ticks(1);
  tick();  // row 2
  EXPECT_EQ(ch(36).voice, next) << "then the one at 10, not the new note at full volume";
  EXPECT_EQ(ch(35).voice, quietest);
  for (uint8_t c = 0; c < 32; ++c) {
    if (c == 7 || c == 12) continue;
    EXPECT_LT(ch(c).voice, MAX_VOICES) << "channel " << int{c} << " sounds on";
  }
}

TEST_F(Voices, WithTheVoicesSharedAKeptNoteTakesAVoiceLikeAnyOther) {
  song_of(33, NOTE_ACTION_CONTINUE);
  // Channels 0 to 29 and 32 leave one voice free; channel 0 sounds as softly as channel 32's first note.
  for (uint8_t c = 0; c < 30; ++c) row(0, c).note(48).instrument(0).effect(EFFECT_SET_VOLUME, c == 0 ? 20 : 40);
  row(0, 32).note(48).instrument(0).effect(EFFECT_SET_VOLUME, 20);
  row(1, 32).note(60).instrument(0);
  row(2, 32).note(62).instrument(0);
  start_on(32);
  tick();
  const uint8_t first = ch(32).voice;
  ticks(1);
  tick();  // row 1: the one free voice takes the new note; the old one goes on where it sounds
  EXPECT_TRUE(player_state().background[first].active);
  EXPECT_EQ(voice(first).volume, 19);
  const uint8_t second = ch(32).voice;
  ASSERT_LT(second, MAX_VOICES);
  EXPECT_NE(second, first);
  ticks(1);
  tick();  // row 2: nothing free; the kept note at 20 is the quietest, and on a level with channel 0
  EXPECT_EQ(ch(32).voice, first) << "a kept note gives way before a channel's own";
  EXPECT_TRUE(kicked(first));
  EXPECT_TRUE(player_state().background[second].active) << "the note of row 1 goes on";
  for (uint8_t c = 0; c < 30; ++c) EXPECT_LT(ch(c).voice, MAX_VOICES) << int{c};
}

// A sample's sustain loop plays while the key is down; the key let go (note off, a note-off
// new-note action, a past-note release) moves the playing voice into the sample's own loop, or
// to no loop at all, without restarting it. Per tick: the voice's loop start, -1 without a loop.
TEST_F(Voices, ASustainLoopPlaysUntilTheKeyIsLetGoThenTheLoop) {
  constexpr int NO_LOOP = -1;
  struct Entry {
    uint16_t row;
    uint8_t note;  // with instrument 0 below KEY_OFF
    bool release_kept;
  };
  struct Case {
    const char* name;
    uint16_t loop_flags;  // the sample's own loop, 10..50, when SAMPLE_LOOP
    uint8_t action;
    std::vector<Entry> rows;
    Ints voice0;  // from row 0, tick 0
    Ints voice1;
  } cases[] = {
      {"note off, then the loop", SAMPLE_LOOP, NOTE_ACTION_CUT,
       {{0, 48, false}, {2, KEY_OFF, false}, {4, 48, false}},
       {100, 100, 100, 100,  // rows 0 and 1: the sustain loop
        10, 10, 10, 10,      // rows 2 and 3: released into the loop
        100, 100},           // row 4: a new note holds its sustain loop again
       {}},
      {"note off without a loop: on to the end", 0, NOTE_ACTION_CUT,
       {{0, 48, false}, {1, KEY_OFF, false}},
       {100, 100, NO_LOOP, NO_LOOP, NO_LOOP, NO_LOOP}, {}},
      {"note-off action: the old note released on its voice", SAMPLE_LOOP, NOTE_ACTION_OFF,
       {{0, 48, false}, {2, 50, false}},
       {100, 100, 100, 100, 10, 10, 10, 10},
       {NO_LOOP, NO_LOOP, NO_LOOP, NO_LOOP, 100, 100, 100, 100}},  // the new note on voice 1, held
      {"past-note release: the kept note let go", SAMPLE_LOOP, NOTE_ACTION_CONTINUE,
       {{0, 48, false}, {1, 50, false}, {3, 0, true}},
       {100, 100, 100, 100, 100, 100, 10, 10},
       {NO_LOOP, NO_LOOP, 100, 100, 100, 100, 100, 100}},  // the channel's own note still held
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (VoiceState& v : driver_state().voices) v = VoiceState{};
    song(1).speed(2).orders({0}).flags(MODULE_WIDE_EFFECTS).tracker_flags(SELECTIVE);
    SampleSpec spec;
    spec.loop_start = 10;
    spec.loop_end = c.loop_flags ? 50 : 0;
    spec.flags = static_cast<uint16_t>(SAMPLE_SIGNED | c.loop_flags);
    spec.sustain_start = 100;
    spec.sustain_end = 200;
    instrument(spec);
    builder_->add_pattern(64);
    builder_->instrument(0).new_note_action = c.action;
    for (const Entry& e : c.rows) {
      if (e.release_kept) {
        row(e.row).effect(EFFECT_NOTE_ACTION, NOTE_COMMAND_RELEASE_KEPT);
      } else if (e.note == KEY_OFF) {
        row(e.row).note(KEY_OFF);
      } else {
        row(e.row).note(e.note).instrument(0);
      }
    }
    start_on(c.voice1.empty() ? 1 : 2);
    auto loop_of = [](const VoiceState& v) {
      return (v.sample_flags & SAMPLE_LOOP) ? static_cast<int>(v.loop_start) : NO_LOOP;
    };
    Ints got0, got1;
    for (size_t t = 0; t < c.voice0.size(); ++t) {
      tick();
      got0.push_back(loop_of(voice(0)));
      if (!c.voice1.empty()) got1.push_back(loop_of(voice(1)));
      if (got0.back() != NO_LOOP) {
        EXPECT_EQ(voice(0).loop_end, got0.back() == 100 ? 200u : 50u) << "tick " << t;
      }
    }
    EXPECT_EQ(got0, c.voice0);
    if (!c.voice1.empty()) {
      EXPECT_EQ(got1, c.voice1);
    }
  }
}

}  // namespace
