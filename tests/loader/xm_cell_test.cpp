/*
 * Turns small hand-written XM patterns into files, loads them and compares the opcodes of one
 * track row with what that row should hold. Most cases are table rows for XmCells::run, which uses
 * a fresh one-channel song per case and also checks the load report. Effect memory builds up while
 * a song is converted, so many cases set a value in an early row and look only at a later one. The
 * tests at the end build their songs themselves, because their results depend on the instruments,
 * the key map or the order list.
 */
#include "loader/xm_cell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/xm_format.h"
#include "xm_fixture.h"

namespace {

using namespace xm_test;

// One song in miniature and the single row of it that is checked. The other rows only prepare
// state, such as a remembered parameter, so a wrong opcode in them goes unnoticed by the case.
struct CellCase {
  const char* name;
  std::vector<XmNote> cells;  // on channel 0, rows as given
  uint16_t row;               // the row whose opcodes are compared
  std::vector<Op> expected;
  // Null is a demand too: run() then expects a report with no lines at all, so a case that starts
  // to cause a note fails until that note is named here.
  const char* report = nullptr;  // a note the load report must hold
};

// Note and instrument stay 0, which XM reads as none, so that the row's opcodes can come from the
// volume column and the effect alone. The parameters do not follow the cell's order: volume is
// last here but stands before the effect in XmNote.
XmNote fx_cell(uint16_t row, uint8_t effect, uint8_t param, uint8_t volume = 0) {
  return XmNote{row, 0, 0, 0, volume, effect, param};
}
XmNote vol_cell(uint16_t row, uint8_t volume) { return XmNote{row, 0, 0, 0, volume}; }

class XmCells : public XmLoad {
 protected:
  // The ASSERT inside leaves run() at the first song that fails to load, so the remaining cases of
  // that table are then not tried. Mismatched opcodes or reports are EXPECTs and let the loop go
  // on.
  void run(const std::vector<CellCase>& cases) {
    for (const CellCase& c : cases) {
      SCOPED_TRACE(c.name);
      XmSong song = one_pattern_song(c.cells, 8, 1);
      Module* m = load(song);
      ASSERT_NE(m, nullptr);
      // Order counts in this comparison: the opcodes must stand in the row exactly as listed. A
      // row without any entry gives an empty vector, which is how the cases with {} state that
      // nothing was written.
      EXPECT_EQ(row_ops(*m, 0, 0, c.row), c.expected);
      if (c.report) {
        // reported() matches the beginning of a line, so a case may give the text without a
        // trailing count.
        EXPECT_TRUE(reported(c.report)) << c.report;
      } else {
        // The streamed text is evaluated only when the expectation fails, that is when there is at
        // least one line, so front() is not called on an empty vector.
        EXPECT_TRUE(report_lines().empty()) << report_lines().front();
      }
    }
  }
};

// These effects need nothing from earlier rows, so each case is one cell. They pin the limits as
// well: C50 is volume 80 and becomes 64, F1F (31) is still a speed while F20 (32) is a tempo, and
// D32 keeps its digits as written while D70 turns into 0. In E45 the low bits select waveform 1
// and the bit worth 4 moves to the one worth 8, giving 1 + 8 = 9.
TEST_F(XmCells, EffectsWithoutMemoryMapOneToOne) {
  using namespace xm;
  run({
      {"000 is nothing", {fx_cell(0, FX_ARPEGGIO, 0)}, 0, {}},
      {"037 arpeggio", {fx_cell(0, FX_ARPEGGIO, 0x37)}, 0, {fx(EFFECT_ARPEGGIO, 0x37)}},
      {"712 tremolo", {fx_cell(0, FX_TREMOLO, 0x12)}, 0, {fx(EFFECT_TREMOLO, 0x12)}},
      {"880 panning", {fx_cell(0, FX_PANNING, 0x80)}, 0, {fx(EFFECT_SET_PANNING, 0x80)}},
      {"910 offset", {fx_cell(0, FX_OFFSET, 0x10)}, 0, {fx(EFFECT_SAMPLE_OFFSET, 0x10)}},
      {"B02 jump", {fx_cell(0, FX_JUMP, 2)}, 0, {fx(EFFECT_POSITION_JUMP, 2)}},
      {"C30 volume", {fx_cell(0, FX_VOLUME, 0x30)}, 0, {fx(EFFECT_SET_VOLUME, 0x30)}},
      {"C50 volume clamped", {fx_cell(0, FX_VOLUME, 0x50)}, 0, {fx(EFFECT_SET_VOLUME, 64)}},
      {"D32 break", {fx_cell(0, FX_BREAK, 0x32)}, 0, {fx(EFFECT_PATTERN_BREAK, 0x32)}},
      {"D70 breaks to row 0", {fx_cell(0, FX_BREAK, 0x70)}, 0, {fx(EFFECT_PATTERN_BREAK, 0)}},
      {"F1F speed", {fx_cell(0, FX_SPEED, 0x1F)}, 0, {fx(EFFECT_SET_SPEED, 31)}},
      {"F20 tempo", {fx_cell(0, FX_SPEED, 0x20)}, 0, {fx(EFFECT_SET_TEMPO, 32)}},
      {"E45 waveform keeps its phase bit", {fx_cell(0, FX_EXTENDED, 0x45)}, 0,
       {fx(EFFECT_EXTENDED, extended_param(EXT_VIBRATO_WAVE, 9))}},
      {"E73 waveform 3 plays square", {fx_cell(0, FX_EXTENDED, 0x73)}, 0,
       {fx(EFFECT_EXTENDED, extended_param(EXT_TREMOLO_WAVE, 2))}},
      {"E63 pattern loop", {fx_cell(0, FX_EXTENDED, 0x63)}, 0,
       {fx(EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 3))}},
      {"E93 retrigger", {fx_cell(0, FX_EXTENDED, 0x93)}, 0, {fx(EFFECT_EXTENDED, extended_param(EXT_RETRIGGER, 3))}},
      {"E90 restarts once on tick 0", {fx_cell(0, FX_EXTENDED, 0x90)}, 0,
       {fx(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 0))}},
      {"EC2 cut", {fx_cell(0, FX_EXTENDED, 0xC2)}, 0, {fx(EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 2))}},
      {"ED2 delay", {fx_cell(0, FX_EXTENDED, 0xD2)}, 0, {fx(EFFECT_EXTENDED, extended_param(EXT_NOTE_DELAY, 2))}},
      {"ED0 is ignored", {fx_cell(0, FX_EXTENDED, 0xD0)}, 0, {}},
      {"EE3 row delay", {fx_cell(0, FX_EXTENDED, 0xE3)}, 0,
       {fx(EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 3))}},
      {"E0x, E8x, EFx do nothing in FT2", {fx_cell(0, FX_EXTENDED, 0x81)}, 0, {}},
      {"K08 at speed 6 never comes", {fx_cell(0, FX_KEY_OFF, 8)}, 0, {}},
  });
}

TEST_F(XmCells, EffectsWithoutEquivalentAreDroppedAndReported) {
  using namespace xm;
  run({
      {"F00", {fx_cell(0, FX_SPEED, 0)}, 0, {}, "effect F00 (speed 0, playback stalls) dropped"},
      {"X3y", {fx_cell(0, FX_EXTRA_FINE_PORTA, 0x31)}, 0, {}, "effect X3x (not an extra fine portamento) dropped"},
      {"Ixx", {fx_cell(0, 18, 0x11)}, 0, {}, "effect Ixx (no FT2 effect) dropped"},
  });
}

// In H23 and HF2 the high nibble wins and the low one is cleared, so the player never sees both
// directions at once. H00 stays 0 after H03 because here the memory is the player's, not the
// loader's. K03 is written since tick 3 exists at speed 6, unlike K08 in the table of plain
// effects. E52 needs a note on its row, and its argument is the nibble times 16: 2 x 16 = 0x20.
TEST_F(XmCells, EffectsBeyondAUniFileBecomeWideEffects) {
  using namespace xm;
  run({
      {"E31 glissando on", {fx_cell(0, FX_EXTENDED, 0x31)}, 0, {fx(EFFECT_GLISSANDO, 1)}},
      {"G20 global volume", {fx_cell(0, FX_GLOBAL_VOLUME, 0x20)}, 0, {fx(EFFECT_GLOBAL_VOLUME, 0x20)}},
      {"G50 global volume clamped", {fx_cell(0, FX_GLOBAL_VOLUME, 0x50)}, 0, {fx(EFFECT_GLOBAL_VOLUME, 64)}},
      {"H23 global slide, up wins", {fx_cell(0, FX_GLOBAL_VOLUME_SLIDE, 0x23)}, 0,
       {fx(EFFECT_GLOBAL_VOLUME_SLIDE, 0x20)}},
      {"HF2 is no fine slide in FT2", {fx_cell(0, FX_GLOBAL_VOLUME_SLIDE, 0xF2)}, 0,
       {fx(EFFECT_GLOBAL_VOLUME_SLIDE, 0xF0)}},
      {"H00 takes the player's memory", {fx_cell(0, FX_GLOBAL_VOLUME_SLIDE, 0x03), fx_cell(1, FX_GLOBAL_VOLUME_SLIDE, 0)},
       1, {fx(EFFECT_GLOBAL_VOLUME_SLIDE, 0)}},
      {"K03 at speed 6", {fx_cell(0, FX_KEY_OFF, 3)}, 0, {fx(EFFECT_KEY_OFF_AT, 3)}},
      {"L05 envelope position", {fx_cell(0, FX_ENVELOPE_POSITION, 5)}, 0, {fx(EFFECT_SET_ENVELOPE_POSITION, 5)}},
      {"E52 with a note", {XmNote{0, 0, 49, 0, 0, FX_EXTENDED, 0x52}}, 0,
       {note_op(48), fx(EFFECT_SET_FINETUNE, 0x20)}},  // finetune 2 x 16 - 128
      {"E5x without a note does nothing", {fx_cell(0, FX_EXTENDED, 0x52)}, 0, {}},
  });
}

// A zero parameter is replaced by the remembered value while loading. The nibbles of Rxy and 4xy
// are remembered separately: R35 then R04 gives 0x34, R35 then R90 gives 0x95, and 448 then 402
// gives 0x42. Axy and 5xy share one slide, whereas 1xx, 2xx, E1x and E2x do not share theirs. With
// nothing remembered, 200 vanishes but 300 is still written, because it keeps the row's note from
// starting anew.
TEST_F(XmCells, MemoriesThePlayerSharesOrLacksAreResolvedAtLoadTime) {
  using namespace xm;
  run({
      {"100 repeats 1xx", {fx_cell(0, FX_PORTA_UP, 0x20), fx_cell(1, FX_PORTA_UP, 0)}, 1, {fx(EFFECT_PORTA_UP, 0x20)}},
      {"1xx and 2xx remember apart",
       {fx_cell(0, FX_PORTA_UP, 0x20), fx_cell(1, FX_PORTA_DOWN, 0x30), fx_cell(2, FX_PORTA_UP, 0)},
       2,
       {fx(EFFECT_PORTA_UP, 0x20)}},
      {"200 with nothing remembered is nothing", {fx_cell(0, FX_PORTA_DOWN, 0)}, 0, {}},
      {"300 carries the speed", {fx_cell(0, FX_TONE_PORTA, 5), fx_cell(1, FX_TONE_PORTA, 0)}, 1,
       {fx(EFFECT_TONE_PORTA, 5)}},
      {"300 with nothing remembered still holds the note", {fx_cell(0, FX_TONE_PORTA, 0)}, 0,
       {fx(EFFECT_TONE_PORTA, 0)}},
      {"500 takes Axy's slide, up wins", {fx_cell(0, FX_VOLUME_SLIDE, 0x23), fx_cell(1, FX_TONE_PORTA_SLIDE, 0)}, 1,
       {fx(EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x20)}},
      {"603 slides down", {fx_cell(0, FX_VIBRATO_SLIDE, 0x03)}, 0, {fx(EFFECT_VIBRATO_VOLUME_SLIDE, 0x03)}},
      {"A00 after 5xy takes 5xy's slide", {fx_cell(0, FX_TONE_PORTA_SLIDE, 0x04), fx_cell(1, FX_VOLUME_SLIDE, 0)}, 1,
       {fx(EFFECT_COARSE_VOLUME_SLIDE, 0x04)}},
      {"E10 repeats E1x", {fx_cell(0, FX_EXTENDED, 0x12), fx_cell(1, FX_EXTENDED, 0x10)}, 1,
       {fx(EFFECT_EXTENDED, extended_param(EXT_FINE_PORTA_UP, 2))}},
      {"E2x apart from E1x", {fx_cell(0, FX_EXTENDED, 0x12), fx_cell(1, FX_EXTENDED, 0x20)}, 1, {}},
      {"EA0 and EB0 apart",
       {fx_cell(0, FX_EXTENDED, 0xA3), fx_cell(1, FX_EXTENDED, 0xB5), fx_cell(2, FX_EXTENDED, 0xA0)},
       2,
       {fx(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_UP, 3))}},
      {"P00 repeats Pxy", {fx_cell(0, FX_PANNING_SLIDE, 0x30), fx_cell(1, FX_PANNING_SLIDE, 0)}, 1,
       {fx(EFFECT_PANNING_SLIDE, 0x30)}},
      {"R0y keeps the volume code", {fx_cell(0, FX_MULTI_RETRIG, 0x35), fx_cell(1, FX_MULTI_RETRIG, 0x04)}, 1,
       {fx(EFFECT_RETRIGGER, 0x34)}},
      {"Rx0 keeps the interval", {fx_cell(0, FX_MULTI_RETRIG, 0x35), fx_cell(1, FX_MULTI_RETRIG, 0x90)}, 1,
       {fx(EFFECT_RETRIGGER, 0x95)}},
      {"T00 repeats Txy", {fx_cell(0, FX_TREMOR, 0x12), fx_cell(1, FX_TREMOR, 0)}, 1, {fx(EFFECT_TREMOR, 0x12)}},
      {"X1y on tick 0 only", {fx_cell(0, FX_EXTRA_FINE_PORTA, 0x13)}, 0, {fx(EFFECT_FINE_PORTA_UP, 0xE3)}},
      {"X20 repeats X2y", {fx_cell(0, FX_EXTRA_FINE_PORTA, 0x24), fx_cell(1, FX_EXTRA_FINE_PORTA, 0x20)}, 1,
       {fx(EFFECT_FINE_PORTA_DOWN, 0xE4)}},
      {"X10 with nothing remembered is nothing", {fx_cell(0, FX_EXTRA_FINE_PORTA, 0x10)}, 0, {}},
      {"40y takes the remembered speed", {fx_cell(0, FX_VIBRATO, 0x48), fx_cell(1, FX_VIBRATO, 0x02)}, 1,
       {fx(EFFECT_VIBRATO, 0x42)}},
  });
}

// Column values 0x10 to 0x50 are volumes 0 to 64, and the nibble of panning and portamento is
// scaled by 16, so C8 is 128 and F2 is 32. The column is handled first and its memory is visible
// to the effect beside it: B3 next to 440 gives 0x03, then 0x43 with the depth just remembered. A5
// alone writes nothing visible here but supplies the 5 of the later 0x53 and 0x52.
TEST_F(XmCells, VolumeColumnMapsToEffectsBeforeTheEffectColumn) {
  using namespace xm;
  run({
      {"10 volume 0", {vol_cell(0, 0x10)}, 0, {fx(EFFECT_SET_VOLUME, 0)}},
      {"50 volume 64", {vol_cell(0, 0x50)}, 0, {fx(EFFECT_SET_VOLUME, 64)}},
      {"55 nothing", {vol_cell(0, 0x55)}, 0, {}},
      {"65 slide down", {vol_cell(0, 0x65)}, 0, {fx(EFFECT_VOLUME_SLIDE, 0x05)}},
      {"7A slide up", {vol_cell(0, 0x7A)}, 0, {fx(EFFECT_VOLUME_SLIDE, 0xA0)}},
      {"83 fine down", {vol_cell(0, 0x83)}, 0, {fx(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 3))}},
      {"94 fine up", {vol_cell(0, 0x94)}, 0, {fx(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_UP, 4))}},
      {"C8 panning", {vol_cell(0, 0xC8)}, 0, {fx(EFFECT_SET_PANNING, 128)}},
      {"CF panning 240", {vol_cell(0, 0xCF)}, 0, {fx(EFFECT_SET_PANNING, 240)}},
      {"D3 pan left", {vol_cell(0, 0xD3)}, 0, {fx(EFFECT_PANNING_SLIDE, 0x03)}},
      {"E3 pan right", {vol_cell(0, 0xE3)}, 0, {fx(EFFECT_PANNING_SLIDE, 0x30)}},
      {"E0 nothing", {vol_cell(0, 0xE0)}, 0, {}},
      {"F2 portamento", {vol_cell(0, 0xF2)}, 0, {fx(EFFECT_TONE_PORTA, 32)}},
      {"F0 and then 300 keep the column's speed", {vol_cell(0, 0xF2), fx_cell(1, FX_TONE_PORTA, 0)}, 1,
       {fx(EFFECT_TONE_PORTA, 32)}},
      {"A5 then B3: vibrato at the column's speed", {vol_cell(0, 0xA5), vol_cell(1, 0xB3)}, 1,
       {fx(EFFECT_VIBRATO, 0x53)}},
      {"A5 then 402", {vol_cell(0, 0xA5), fx_cell(1, FX_VIBRATO, 0x02)}, 1, {fx(EFFECT_VIBRATO, 0x52)}},
      {"B3 beside 440: both run, the vibrato steps twice a tick", {fx_cell(0, FX_VIBRATO, 0x40, 0xB3)}, 0,
       {fx(EFFECT_VIBRATO, 0x03), fx(EFFECT_VIBRATO, 0x43)}},
      {"the column comes first", {fx_cell(0, FX_VOLUME_SLIDE, 0x20, 0x30)}, 0,
       {fx(EFFECT_SET_VOLUME, 0x20), fx(EFFECT_COARSE_VOLUME_SLIDE, 0x20)}},
      {"D0 sets the pan to 0", {vol_cell(0, 0xD0)}, 0, {fx(EFFECT_SET_PANNING, 0)},
       "volume column D0 (pan slide by 0) written as panning 0"},
      {"F2 beside 305: the column's portamento twice a tick", {fx_cell(0, FX_TONE_PORTA, 5, 0xF2)}, 0,
       {fx(EFFECT_TONE_PORTA, 32), fx(EFFECT_TONE_PORTA, 32)}},
      // A note delay skips the row's first tick, where alone the fine slides act.
      {"83 beside ED2: nothing", {fx_cell(0, FX_EXTENDED, 0xD2, 0x83)}, 0, {fx(EFFECT_EXTENDED, 0xD2)}},
      {"94 beside ED1: nothing", {fx_cell(0, FX_EXTENDED, 0xD1, 0x94)}, 0, {fx(EFFECT_EXTENDED, 0xD1)}},
      {"65 beside ED2: the slide of the later ticks stays", {fx_cell(0, FX_EXTENDED, 0xD2, 0x65)}, 0,
       {fx(EFFECT_VOLUME_SLIDE, 0x05), fx(EFFECT_EXTENDED, 0xD2)}},
      {"83 beside ED0, no delay: the fine slide stays", {fx_cell(0, FX_EXTENDED, 0xD0, 0x83)}, 0,
       {fx(EFFECT_EXTENDED, extended_param(EXT_FINE_VOLUME_DOWN, 3))}},
  });
}

// XM counts notes and instruments from 1 and the opcodes from 0, hence 49 becomes 48 and
// instrument 1 becomes 0. K00 discards the row's note and instrument yet keeps its volume column.
// A bad note does not take its instrument along, nor a bad instrument its note.
TEST_F(XmCells, NotesInstrumentsAndKeyOffs) {
  using namespace xm;
  run({
      {"note then instrument, then the effects",
       {XmNote{0, 0, 49, 1, 0x40, FX_VOLUME_SLIDE, 0x02}},
       0,
       {note_op(48), instrument_op(0), fx(EFFECT_SET_VOLUME, 0x30), fx(EFFECT_COARSE_VOLUME_SLIDE, 0x02)}},
      {"note 97 is a key-off", {XmNote{0, 0, 97}}, 0, {note_op(KEY_OFF)}},
      {"K00 takes the row's note and instrument", {XmNote{0, 0, 49, 1, 0x20, FX_KEY_OFF, 0}}, 0,
       {note_op(KEY_OFF), fx(EFFECT_SET_VOLUME, 0x10)}},
      {"note 98 is no note", {XmNote{0, 0, 98, 1}}, 0, {instrument_op(0)}, "note numbers above 97 (no note) dropped"},
      {"instrument 2 of 1 is ignored", {XmNote{0, 0, 49, 2}}, 0, {note_op(48)},
       "instrument numbers past the instruments ignored"},
  });
}

// With a relative note of 24, XM note 96 reaches 95 + 24 = 119, one above the 118 that is still
// accepted in the next test, and is dropped.
TEST_F(XmLoad, NoteOutsideFt2sRangeAfterTheRelativeNoteIsDropped) {
  XmSong song = one_pattern_song({XmNote{0, 0, 96, 1}, XmNote{1, 0, 72, 1}}, 4, 1);
  song.instruments[0].samples[0].relative_note = 24;  // note 96 is B-7: 95 + 24 = 119
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_ops(*m, 0, 0, 0), std::vector<Op>{instrument_op(0)});
  // The opcode holds 71, not 95: the relative note only takes part in the range check here and is
  // not added to the written note.
  EXPECT_EQ(row_ops(*m, 0, 0, 1), (std::vector<Op>{note_op(71), instrument_op(0)}));
  EXPECT_TRUE(reported("notes outside FT2's range after the relative note dropped"));
  // 71 + 24 = 95 is B-7, the highest the linear table holds.
  EXPECT_FALSE(reported("notes past the player's pitch range"));
}

// Linear and Amiga periods have different limits, so the cases sit on both sides of the Amiga one.
// Note 23 is index 22, 26 semitones below index 48 with period 1712: 1712 x 2^(26/12) is 7687,
// while one semitone lower gives 8144.
TEST_F(XmLoad, NotesThePlayersPeriodsCannotReachAreReported) {
  struct Case {
    const char* name;
    bool linear;
    uint8_t note;
    int8_t relative;
    bool beyond;
  } cases[] = {
      {"linear B-7", true, 96, 0, false},
      {"linear C-8 after the relative note: the linear octaves go on", true, 96, 1, false},
      {"linear B-9, FT2's highest", true, 96, 23, false},
      {"Amiga A#1: period 7687", false, 23, 0, false},
      {"Amiga A-1: period 8144, past 8000", false, 22, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmSong song = one_pattern_song({XmNote{0, 0, c.note, 1}}, 4, 1);
    song.linear = c.linear;
    song.instruments[0].samples[0].relative_note = c.relative;
    ASSERT_NE(load(song), nullptr);
    // Comparing with the flag checks both directions, so a report for a reachable note fails the
    // case as well.
    EXPECT_EQ(reported("notes past the player's pitch range"), c.beyond);
  }
}

// The loader has to follow which sample the channel holds at every row. The notes here become 48,
// 72, 72, 48 and 49, and only the second and the last need an instrument added, which is the 2x of
// the report.
TEST_F(XmLoad, NoteWithoutInstrumentGetsOneWhereTheKeyMapPicksAnotherSample) {
  // FT2 picks the sample from the key map for every note; the player keeps the channel's.
  XmSong song = one_pattern_song({XmNote{0, 0, 49, 1}, XmNote{1, 0, 73}, XmNote{2, 0, 73}, XmNote{3, 0, 49, 0, 0, 3, 4},
                                  XmNote{4, 0, 50}},
                                 8, 1);
  song.instruments[0].samples.push_back(tone(32));
  // Notes below 60 take the first sample and those from 60 on the second.
  song.instruments[0].keymap = test_support::xm_keymap_split({0, 60});
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_ops(*m, 0, 0, 1), (std::vector<Op>{note_op(72), instrument_op(0)}));
  EXPECT_EQ(row_ops(*m, 0, 0, 2), std::vector<Op>{note_op(72)}) << "the channel holds that sample now";
  EXPECT_EQ(row_ops(*m, 0, 0, 3), (std::vector<Op>{note_op(48), fx(EFFECT_TONE_PORTA, 4)}))
      << "a portamento keeps the sample in FT2 too";
  // Note 49 lies in the first sample's range, but the portamento on the row before left the
  // channel on the second one. Had that row been counted as a change of sample, no instrument
  // would be added here.
  EXPECT_EQ(row_ops(*m, 0, 0, 4), (std::vector<Op>{note_op(49), instrument_op(0)}));
  EXPECT_TRUE(reported("notes without instrument that the key map gives another sample: instrument added "
                       "(volume reset) 2x"));
}

TEST_F(XmLoad, EffectMemoryFollowsSongOrder) {
  // Pattern 1 plays first and leaves 2xx's memory at 0x30 for pattern 0's 200.
  XmSong song;
  song.channels = 1;
  // Pattern 1 plays before pattern 0, and pattern 2 is in no position. Converting in file order
  // would find no memory yet for pattern 0's 200, and would let pattern 2 inherit the 0x30.
  song.orders = {1, 0};
  song.patterns = {XmPattern{.rows = 2, .cells = {fx_cell(0, xm::FX_PORTA_DOWN, 0)}},
                   XmPattern{.rows = 2, .cells = {fx_cell(0, xm::FX_PORTA_DOWN, 0x30)}},
                   XmPattern{.rows = 2, .cells = {fx_cell(0, xm::FX_PORTA_DOWN, 0)}}};
  Module* m = load(song);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(row_ops(*m, 0, 0, 0), std::vector<Op>{fx(EFFECT_PORTA_DOWN, 0x30)});
  EXPECT_TRUE(row_ops(*m, 2, 0, 0).empty()) << "a pattern the song never plays starts with nothing remembered";
}

}  // namespace
