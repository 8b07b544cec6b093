/*
 * Runs pt_translate over a table in which a row names a dialect, an effect letter with its
 * parameter byte and whether the cell holds a note, and states the model effect and load report
 * text that must come out. The small dialect functions start from a default ProTrackerDialect and
 * change just the fields in which that tracker differs. The load report is global state, so the
 * loop resets it before each translation and reads it straight after. A second test takes
 * pt_waveform through its eight inputs.
 */
#include "loader/protracker_effects.h"

#include <gtest/gtest.h>

#include <string>

#include "loader/load_report.h"
#include "loader/module.h"
#include "loader/track.h"

namespace {

// The untouched defaults are the baseline for most rows of the table, so changing a default in
// ProTrackerDialect changes what these rows test.
ProTrackerDialect protracker() { return ProTrackerDialect{}; }

ProTrackerDialect soundtracker() {
  ProTrackerDialect d;
  d.vblank_speed = true;
  // The masks throw high bits away instead of clamping: F36 gives 0x36 & 0x0F = 6, and C90 gives
  // 0x90 & 0x7F = 0x10.
  d.speed_mask = 0x0F;
  d.volume_mask = 0x7F;
  return d;
}

ProTrackerDialect startrekker() {
  ProTrackerDialect d;
  d.vblank_speed = true;
  // Here a large speed is held at the limit, not masked: F7D asks for 125 and yields 31.
  d.highest_speed = 31;
  d.extended_are_macros = true;
  return d;
}

ProTrackerDialect ultimate() {
  ProTrackerDialect d = soundtracker();
  d.ultimate_effects = true;
  return d;
}

ProTrackerDialect fasttracker() {
  ProTrackerDialect d;
  // This text ends up inside the brackets of the report line for F00, so the table's expected
  // string has to match it word for word.
  d.speed_zero = "speed 0, playback stalls";
  d.highest_volume = 64;
  d.ft2_volume_slide = true;
  d.amiga_extended_noted = false;
  d.coarse_panning = false;
  // E90 then comes out as sub-command D with value 0, which is why its row expects parameter 0xD0.
  d.retrigger_zero_restarts = true;
  d.note_delay_needs_note = false;
  return d;
}

constexpr uint8_t X = EFFECT_EXTENDED;

struct Case {
  const char* what;
  ProTrackerDialect (*dialect)();
  uint8_t effect;
  uint8_t param;
  bool has_note;
  ModelEffect expected;
  const char* note;  // the load report's one entry, or ""
};

// A row whose expected effect is not written carries zeros that are never compared. Two values
// worth tracing: D64 reads as decimal 64, past the last row 63, so it breaks to row 0; E47 has y =
// 7, waveform 3 (square, 2) plus the phase bit moved to 8, giving 0x4A.
const Case CASES[] = {
    // Letters every dialect reads alike.
    {"arpeggio", protracker, 0x0, 0x37, false, {true, EFFECT_ARPEGGIO, 0x37}, ""},
    {"000 is nothing", protracker, 0x0, 0x00, false, {false, 0, 0}, ""},
    {"porta up", protracker, 0x1, 0x05, false, {true, EFFECT_PORTA_UP, 0x05}, ""},
    {"100 does nothing", protracker, 0x1, 0x00, false, {false, 0, 0}, ""},
    {"5xy: x wins", protracker, 0x5, 0x34, false, {true, EFFECT_TONE_PORTA_VOLUME_SLIDE, 0x30}, ""},
    {"6xy: else y", protracker, 0x6, 0x04, false, {true, EFFECT_VIBRATO_VOLUME_SLIDE, 0x04}, ""},
    {"Axy one way", protracker, 0xA, 0x12, false, {true, EFFECT_VOLUME_SLIDE, 0x10}, ""},
    {"Axy as FT2: both nibbles", fasttracker, 0xA, 0x12, false, {true, EFFECT_COARSE_VOLUME_SLIDE, 0x12}, ""},
    {"8xx", protracker, 0x8, 0x40, false, {true, EFFECT_SET_PANNING, 0x40}, ""},
    // Volume, break, speed: where the trackers differ.
    {"C50 kept", protracker, 0xC, 0x50, false, {true, EFFECT_SET_VOLUME, 0x50}, ""},
    {"C50 held at 64 by FT2", fasttracker, 0xC, 0x50, false, {true, EFFECT_SET_VOLUME, 64}, ""},
    {"C90: Soundtracker reads 7 bits", soundtracker, 0xC, 0x90, false, {true, EFFECT_SET_VOLUME, 0x10}, ""},
    {"D32 row 32", protracker, 0xD, 0x32, false, {true, EFFECT_PATTERN_BREAK, 0x32}, ""},
    {"D64 past the rows: row 0", protracker, 0xD, 0x64, false, {true, EFFECT_PATTERN_BREAK, 0}, ""},
    {"F06 speed", protracker, 0xF, 0x06, false, {true, EFFECT_SET_SPEED, 6}, ""},
    {"F20 tempo", protracker, 0xF, 0x20, false, {true, EFFECT_SET_TEMPO, 0x20}, ""},
    {"F7D vblank speed", startrekker, 0xF, 0x7D, false, {true, EFFECT_SET_SPEED, 31}, ""},
    {"F36 Soundtracker low nibble", soundtracker, 0xF, 0x36, false, {true, EFFECT_SET_SPEED, 6}, ""},
    {"F00 stops", protracker, 0xF, 0x00, false, {false, 0, 0}, "effect F00 (stop) dropped"},
    {"F00 in FT2", fasttracker, 0xF, 0x00, false, {false, 0, 0}, "effect F00 (speed 0, playback stalls) dropped"},
    // Ultimate Soundtracker's two effects.
    {"1xy arpeggio", ultimate, 0x1, 0x37, false, {true, EFFECT_ARPEGGIO, 0x37}, ""},
    {"2x0 bends down", ultimate, 0x2, 0x30, false, {true, EFFECT_PORTA_DOWN, 3}, ""},
    {"2xy bends up by y", ultimate, 0x2, 0x35, false, {true, EFFECT_PORTA_UP, 5}, ""},
    // E sub-commands.
    {"E12 fine porta", protracker, 0xE, 0x12, false, {true, X, 0x12}, ""},
    {"E10 nothing", protracker, 0xE, 0x10, false, {false, 0, 0}, ""},
    {"E47: waveform 3 is square, phase bit moved", protracker, 0xE, 0x47, false, {true, X, 0x4A}, ""},
    {"E85 coarse pan", protracker, 0xE, 0x85, false, {true, X, 0x85}, ""},
    {"E85 ignored by FT2", fasttracker, 0xE, 0x85, false, {false, 0, 0}, ""},
    {"E90 nothing", protracker, 0xE, 0x90, false, {false, 0, 0}, ""},
    {"E90 restarts in FT2", fasttracker, 0xE, 0x90, true, {true, X, 0xD0}, ""},
    {"ED2 without a note", protracker, 0xE, 0xD2, false, {false, 0, 0}, ""},
    {"ED2 with a note", protracker, 0xE, 0xD2, true, {true, X, 0xD2}, ""},
    {"ED2 without a note in FT2", fasttracker, 0xE, 0xD2, false, {true, X, 0xD2}, ""},
    {"ED0 ignored by FT2", fasttracker, 0xE, 0xD0, true, {false, 0, 0}, ""},
    {"E01 filter", protracker, 0xE, 0x01, false, {false, 0, 0}, "effect E0x (Amiga filter) dropped"},
    {"E01 ignored by FT2", fasttracker, 0xE, 0x01, false, {false, 0, 0}, ""},
    {"EF1 invert loop", protracker, 0xE, 0xF1, false, {false, 0, 0}, "effect EFx (invert loop) dropped"},
    {"E31 glissando", protracker, 0xE, 0x31, false, {true, EFFECT_GLISSANDO, 1}, ""},
    {"E5x finetune", protracker, 0xE, 0x52, true, {false, 0, 0}, "effect E5x (set finetune) dropped"},
    {"Startrekker macros", startrekker, 0xE, 0x12, false, {false, 0, 0}, "effect Exy (Startrekker macro) dropped"},
};

TEST(ProTrackerEffects, EachLetterInEachDialect) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    report_reset();
    const ModelEffect e = pt_translate(c.effect, c.param, c.has_note, c.dialect());
    EXPECT_EQ(e.written, c.expected.written);
    if (c.expected.written) {
      EXPECT_EQ(e.effect, c.expected.effect);
      EXPECT_EQ(e.param, c.expected.param);
    }
    // An empty report becomes "", so a row with an empty note also proves that the translation
    // reported nothing.
    const std::string note = load_report().entry_count ? load_report().entries[0].text : "";
    EXPECT_EQ(note, c.note);
  }
}

TEST(ProTrackerEffects, WaveformsKeepThePhaseBitWhereTheModelHasIt) {
  // y: 0 sine, 1 ramp, 2 square, 3 (square); +4 keeps the phase on a new note.
  const uint8_t expected[8] = {0, 1, 2, 2, 8, 9, 10, 10};
  // For example y = 6 is waveform 2 with the phase bit 4, which the model keeps as 8: 2 + 8 = 10.
  for (uint8_t y = 0; y < 8; ++y) EXPECT_EQ(pt_waveform(y), expected[y]) << int(y);
}

}  // namespace
