#include "composition.h"

#include <string>
#include <utility>
#include <vector>

#include "instruments.h"
#include "loader/track.h"
#include "score.h"

// "Glass Harbour": A minor, 125 beats per minute, a row is a sixteenth note (speed 6),
// a pattern four bars. Form:
//   intro (pads swell in, chip arpeggios, bell echoes; then drums, bass and a rising lead),
//   theme (two phrases: Am F C G, Am F C E), variation (F G Em Am, Dm F G E, closing on a
//   held fermata), breakdown (a looped bar over a gated pad, then a snare roll and a riser),
//   theme again with a bell counter-melody, and an ending that slows down to a last A minor
//   chord which fades away before the song stops.
namespace {

using score::PatternWriter;

enum Channel : uint8_t { CH_KIT, CH_HATS, CH_BASS, CH_LEAD, CH_PAD_LOW, CH_PAD_HIGH, CH_CHIP, CH_BELL };

constexpr uint16_t BAR_ROWS = 16;
constexpr uint16_t PATTERN_ROWS = 64;


constexpr uint8_t SPEED = 6;
constexpr uint8_t TEMPO = 125;

struct Chord {
  const char* name;
  uint8_t bass;     // root, E1..D2
  uint8_t pad_low;  // two upper chord tones for the pads
  uint8_t pad_high;
  uint8_t chip;  // root in the chip's octave
  bool minor;
};

constexpr Chord CHORDS[] = {
    {"Am", 21, 48, 52, 57, true}, {"F", 17, 45, 48, 53, false}, {"C", 24, 48, 52, 60, false},
    {"G", 19, 47, 50, 55, false}, {"E", 16, 44, 47, 52, false}, {"Dm", 26, 45, 53, 50, true},
    {"Em", 16, 43, 47, 52, true},
};

using Progression = std::vector<std::string>;  // one chord per bar

const Chord& chord(const std::string& name) {
  for (const Chord& c : CHORDS)
    if (name == c.name) return c;
  throw score::ScoreError("unknown chord " + name);
}

uint8_t third(const Chord& c) { return c.minor ? 3 : 4; }

// The step of a rhythm text for a row: a one-bar text repeats, a longer one runs on.
char step_at(const std::string& rhythm, uint16_t row) {
  if (rhythm.size() == BAR_ROWS) return rhythm[row % BAR_ROWS];
  if (row >= rhythm.size()) throw score::ScoreError("rhythm \"" + rhythm + "\" too short");
  return rhythm[row];
}

// ---- Drums: one character per sixteenth. ----
// Kit: K kick, k soft kick, S snare, s ghost snare (started into its tail), L M H toms falling
// in pitch, R/r snare roll getting louder fast (start/continue), Q/q the same more slowly.
const std::vector<std::pair<char, std::string>> KIT = {
    {'K', "C3"},      {'k', "C3{C28}"},      {'S', "D3"},     {'s', "D3{C18}{906}"}, {'L', "F3{203}"}, {'M', "G3{203}"},
    {'H', "B3{202}"}, {'R', "D3{C14}{LB3}"}, {'r', ".{LB3}"}, {'Q', "D3{C0C}{LA3}"}, {'q', ".{LA3}"},
};
// Hats: c closed, h soft closed a little late (the shuffle), o open, t a closed roll,
// l and r closed hats on the left and right.
const std::vector<std::pair<char, std::string>> HATS = {
    {'c', "C4"},           {'h', "C4{C1A}{ED2}"}, {'o', "F#4"},
    {'t', "C4{C1E}{E93}"}, {'l', "C4{C1E}{E84}"}, {'r', "C4{C1A}{E8C}"},
};

constexpr const char* KIT_HALF = "K.......S.......";
constexpr const char* KIT_HALF_PUSH = "K.....K.S.......";
constexpr const char* KIT_GROOVE = "K...S..KK.K.S..s";
constexpr const char* KIT_FILL = "K...S..KK.K.HHML";
constexpr const char* KIT_ROLL = "K.......Rrrrrrrr";
constexpr const char* HATS_EIGHTHS = "c.c.c.c.c.c.c.c.";
constexpr const char* HATS_SHUFFLE = "c.chc.chc.chc.o.";
constexpr const char* HATS_SIXTEENTHS = "chchchchchchchco";
constexpr const char* HATS_PANNED = "lrlrlrlrlrlrlrlr";

// ---- Bass: one character per sixteenth: 1 root, 5 fifth, 7 seventh, 8 octave, x cut. ----
constexpr const char* BASS_DRIVE = "1..18.1.1..18.5.";
constexpr const char* BASS_FUNK = "1.x1.x8x1.x1.58x";
constexpr const char* BASS_LONG = "1.......5...8...";
constexpr const char* BASS_WALK = "1...5...8...5...";

// ---- Chip: x a stab (note and arpeggio), - the arpeggio goes on, c cut. ----
constexpr const char* CHIP_DOTTED = "x-----x-----x---";
constexpr const char* CHIP_STABS = "x-c...x-c...x-c.";

// ---- Lead and bell, one text per bar. ----
const std::vector<std::string> THEME_A = {
    "A4 . . . C5 . E5 .{461} ~ ~ D5 . C5 . B4 .",
    "A4 . . .{461} ~ ~ ~ ~ C5 . . . F5 . E5 .",
    "E5 . . . G5 . E5 . D5 . C5 . . . D5 .",
    "B4 . . .{461} ~ ~ ~ .{I02} G4 . A4 . B4 . D5 .",
};
const std::vector<std::string> THEME_B = {
    "A4 . . . C5 . E5 . . . A5 . G5 . E5 .",
    "F5 . . . E5 . C5 . . . A4 . C5 . F5 .",
    "E5 . . .{461} ~ ~ D5 . C5 . . . B4 . C5 .",
    "B4 . . .{461} ~ ~ ~ ~ G#4 . . . E4 . G#4 .",
};
const std::vector<std::string> VARIATION_A = {
    "A5 . . .{461} ~ ~ ~ ~ G5 . F5 . E5 . F5 .",
    "G5{E42}{4C1} ~ ~ ~ ~ ~ D5{E40} . . . . . B4 . D5 .",  // a square-wave flutter
    "E5 . . . . . . . /B4{302} ~ ~ ~ E5 . G5 .",
    "/A5{301} ~ ~ ~ .{461} ~ ~ ~ ~ ~ ~ ~ .{602} ~ ~ ~",
};
const std::vector<std::string> VARIATION_B = {
    "F5{E23} .{E13} . . E5 . D5 . . . A4 . D5 . F5 .",  // scooped up into the note
    "A5{IE8} .{JE8} . . G5 . F5 . . . C5 . F5 . A5 .",
    "G5 . . . F5 . D5 . . . B4 . D5 . G5 .",
    "G#5 . . .{461} ~ ~ ~ ~ /E5{301} ~ ~ ~ .{501} ~ ~ ~",
};
// The riser: a low E sliding up nearly an octave while it grows louder.
constexpr const char* LEAD_RISER = "E4{C08}{101}{N10} .{101}{N10}*7 .{101}*7 ^";

// Bell echoes: the note, then two quieter repeats a dotted eighth apart.
const std::vector<std::string> BELL_INTRO = {
    "E5 . . /E5{EB8} . . /E5{EB8} . . . C5 . . /C5{EB8} . .",
    "F5 . . /F5{EB8} . . /F5{EB8} . . . C5 . . /C5{EB8} . .",
    "G5 . . /G5{EB8} . . /G5{EB8} . . . E5 . . /E5{EB8} . .",
    "D5 . . /D5{EB8} . . /D5{EB8} . . . B4 . . /B4{EB8} . .",
};
// Answers while the theme's lead holds a long note: the first phrase ends on G, the second
// on E, where the answer outlines E7 (G sharp, not the G of the first phrase).
const std::vector<std::string> BELL_ANSWERS = {
    "-*16",
    ". . C6 . A5 . F5 . /F5{EB8} . . /F5{EB8} . . . .",
    "-*16",
    ". . D6 . B5 . G5 . /G5{EB8} . . /G5{EB8} . . . .",
};
const std::vector<std::string> BELL_ANSWERS_E = {
    BELL_ANSWERS[0],
    BELL_ANSWERS[1],
    BELL_ANSWERS[2],
    ". . D6 . B5 . G#5 . /G#5{EB8} . . /G#5{EB8} . . . .",
};
const std::vector<std::string> BELL_COUNTER_A = {
    "C6 . . . . . . . B5 . . . A5 . . .",
    "A5 . . . . . . . C6 . . . . . . .",
    "G5 . . . . . . . E5 . . . G5 . . .",
    "D6 . . . . . . . B5 . . . G5 . . .",
};
const std::vector<std::string> BELL_COUNTER_B = {
    "E5 . . . . . . . A5 . . . C6 . . .",
    "C6 . . . . . . . A5 . . . F5 . . .",
    "G5 . . . . . . . E5 . . . G5 . . .",
    "B5 . . . . . . . G#5 . . . E5 . . .",
};

// ---- The parts, written bar by bar from the texts and chords above. ----

PatternWriter new_pattern(SongBuilder& song) {
  return PatternWriter(song, song.add_pattern(PATTERN_ROWS), PATTERN_ROWS);
}

void bars(PatternWriter& w, uint8_t channel, uint8_t instrument, const std::vector<std::string>& texts) {
  for (uint16_t b = 0; b < texts.size(); ++b) w.line(channel, instrument, b * BAR_ROWS, texts[b]);
}

void drums(PatternWriter& w, uint8_t channel, const std::vector<const char*>& bars) {
  const bool kit = channel == CH_KIT;
  for (uint16_t b = 0; b < bars.size(); ++b)
    w.hits(channel, kit ? INS_KIT : INS_HATS, b * BAR_ROWS, bars[b], kit ? KIT : HATS);
}

void bass(PatternWriter& w, const Progression& chords, const std::string& rhythm) {
  for (uint16_t b = 0; b < chords.size(); ++b) {
    const Chord& c = chord(chords[b]);
    for (uint16_t step = 0; step < BAR_ROWS; ++step) {
      const uint16_t row = b * BAR_ROWS + step;
      switch (step_at(rhythm, row)) {
        case '1':
          w.note(CH_BASS, row, c.bass, INS_BASS);
          break;
        case '5':
          w.note(CH_BASS, row, c.bass + 7, INS_BASS);
          break;
        case '7':
          w.note(CH_BASS, row, c.bass + 10, INS_BASS);
          break;
        case '8':
          w.note(CH_BASS, row, c.bass + 12, INS_BASS);
          break;
        case 'x':
          w.effect(CH_BASS, row, EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 0));
          break;
        default:
          break;
      }
    }
  }
}

// Pads: two chord tones, each panned to its own side, the instrument's envelope swinging them.
// They remember what they hold, so that a chord tone shared by two bars sounds on instead of
// starting again.
class Pads {
 public:
  // bar_effects (a token such as ".{763}") is added to every row of its bar.
  void play(PatternWriter& w, const Progression& chords, const std::vector<std::string>& bar_effects = {}) {
    constexpr uint8_t CHANNEL[2] = {CH_PAD_LOW, CH_PAD_HIGH};
    constexpr uint8_t PANNING[2] = {0x50, 0xB0};
    for (uint16_t b = 0; b < chords.size(); ++b) {
      const Chord& c = chord(chords[b]);
      const uint8_t notes[2] = {c.pad_low, c.pad_high};
      for (int k = 0; k < 2; ++k) {
        if (notes[k] != pad_note_[k]) {
          w.note(CHANNEL[k], b * BAR_ROWS, notes[k], INS_PAD);
          w.effect(CHANNEL[k], b * BAR_ROWS, EFFECT_SET_PANNING, PANNING[k]);
          pad_note_[k] = notes[k];
        }
        if (b < bar_effects.size() && !bar_effects[b].empty())
          w.line(CHANNEL[k], INS_PAD, b * BAR_ROWS, bar_effects[b] + "*16");
      }
    }
  }

  // Both pads released at row (key-off: the envelope leaves its sustain and the fade begins).
  void release(PatternWriter& w, uint16_t row) {
    w.line(CH_PAD_LOW, INS_PAD, row, "^");
    w.line(CH_PAD_HIGH, INS_PAD, row, "^");
    pad_note_[0] = pad_note_[1] = 0;
  }

 private:
  uint8_t pad_note_[2] = {0, 0};
};

// The bell rings for seconds: where a bar brings a new chord and no new bell note, a key-off
// damps the last one, so that it does not ring on against the new harmony.
void damp_bell(PatternWriter& w) {
  for (uint16_t row = 0; row < PATTERN_ROWS; row += BAR_ROWS)
    if (w.empty(CH_BELL, row)) w.line(CH_BELL, INS_BELL, row, "^");
}

// Pads swell in from silence over the first rows of the pattern.
void swell_pads(PatternWriter& w) {
  for (uint8_t channel : {CH_PAD_LOW, CH_PAD_HIGH}) w.line(channel, INS_PAD, 0, ".{C00}{A10} .{A10}*6");
}

// Chip stabs: the chord as a fast arpeggio, each stab panned elsewhere.
void chip_stabs(PatternWriter& w, const Progression& chords, const std::string& rhythm, uint8_t volume) {
  constexpr uint8_t PANNING[3] = {0x40, 0xC0, 0x80};
  int stab = 0;
  for (uint16_t b = 0; b < chords.size(); ++b) {
    const Chord& c = chord(chords[b]);
    const uint8_t arpeggio = static_cast<uint8_t>(third(c) << 4 | 7);
    for (uint16_t step = 0; step < BAR_ROWS; ++step) {
      const uint16_t row = b * BAR_ROWS + step;
      switch (step_at(rhythm, row)) {
        case 'x':
          w.note(CH_CHIP, row, c.chip, INS_CHIP);
          w.effect(CH_CHIP, row, EFFECT_SET_VOLUME, volume);
          w.effect(CH_CHIP, row, EFFECT_SET_PANNING, PANNING[stab++ % 3]);
          w.effect(CH_CHIP, row, EFFECT_ARPEGGIO, arpeggio);
          break;
        case '-':
          w.effect(CH_CHIP, row, EFFECT_ARPEGGIO, arpeggio);
          break;
        case 'c':
          w.effect(CH_CHIP, row, EFFECT_EXTENDED, extended_param(EXT_NOTE_CUT, 0));
          break;
        default:
          break;
      }
    }
  }
}

// Chip broken chords in sixteenths, sliding across the stereo field bar by bar.
// With crescendo every beat grows a little louder.
void chip_broken(PatternWriter& w, const Progression& chords, const std::vector<uint8_t>& pan_slides, uint8_t volume,
                 bool crescendo) {
  for (uint16_t b = 0; b < chords.size(); ++b) {
    const Chord& c = chord(chords[b]);
    const uint8_t figure[4] = {0, third(c), 7, third(c)};
    for (uint16_t step = 0; step < BAR_ROWS; ++step) {
      const uint16_t row = b * BAR_ROWS + step;
      const uint8_t n = static_cast<uint8_t>(c.chip + figure[step % 4] + (step >= 8 && step % 4 == 2 ? 12 : 0));
      if (row == 0) {
        w.note(CH_CHIP, row, n, INS_CHIP);
        w.effect(CH_CHIP, row, EFFECT_SET_VOLUME, volume);
        w.effect(CH_CHIP, row, EFFECT_SET_PANNING, 0x30);
      } else {
        w.note_only(CH_CHIP, row, n);  // no instrument: the panning slides on
      }
      w.effect(CH_CHIP, row, EFFECT_PANNING_SLIDE, pan_slides[b]);
      if (crescendo && step % 4 == 0) w.effect(CH_CHIP, row, EFFECT_FINE_VOLUME_SLIDE, 0x1F);
    }
  }
}

}  // namespace

void compose(SongBuilder& song) {
  song.title("Glass Harbour").comment("An original song for Tonvek, synthesized by tonvek-songgen.");
  song.speed(SPEED).tempo(TEMPO).flags(0);  // Amiga periods: each sample's base rate tunes it
  constexpr uint8_t PAN[SONG_CHANNELS] = {128, 168, 128, 120, 80, 176, 96, 160};
  for (uint8_t c = 0; c < SONG_CHANNELS; ++c) song.channel_pan(c, PAN[c]);
  add_instruments(song);
  Pads pads;

  const Progression THEME_A_CHORDS = {"Am", "F", "C", "G"};
  const Progression THEME_B_CHORDS = {"Am", "F", "C", "E"};
  const Progression VARIATION_A_CHORDS = {"F", "G", "Em", "Am"};
  const Progression VARIATION_B_CHORDS = {"Dm", "F", "G", "E"};

  {  // 0: intro, part one. Row 0 also restores speed and tempo when the song loops.
    PatternWriter w = new_pattern(song);
    w.effect(CH_KIT, 0, EFFECT_SET_SPEED_OR_TEMPO, SPEED);
    w.effect(CH_KIT, 0, EFFECT_SET_SPEED_OR_TEMPO, TEMPO);
    pads.play(w, THEME_A_CHORDS);
    swell_pads(w);
    chip_stabs(w, THEME_A_CHORDS, CHIP_DOTTED, 18);
    bars(w, CH_BELL, INS_BELL, BELL_INTRO);
    // Hats come in softly on the second half and grow with fine volume steps.
    std::string hats = "C4{C08} .";
    for (int i = 1; i < 16; ++i) hats += " /C4{EA2} .";
    w.line(CH_HATS, INS_HATS, 2 * BAR_ROWS, hats);
    damp_bell(w);
  }
  {  // 1: intro, part two: drums and bass enter, a snare roll and the riser lead into the theme.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_HALF, KIT_HALF, KIT_HALF, KIT_ROLL});
    drums(w, CH_HATS, {HATS_EIGHTHS, HATS_EIGHTHS, HATS_EIGHTHS, "c.c.c.c.o...o..."});
    bass(w, THEME_A_CHORDS, BASS_DRIVE);
    w.effect(CH_BASS, 62, EFFECT_PORTA_DOWN, 0x08);  // the last note dives
    w.effect(CH_BASS, 63, EFFECT_PORTA_DOWN, 0x00);
    pads.play(w, THEME_A_CHORDS);
    chip_broken(w, THEME_A_CHORDS, {0x10, 0x10, 0x01, 0x01}, 16, false);
    w.line(CH_LEAD, INS_LEAD, 3 * BAR_ROWS, LEAD_RISER);
    damp_bell(w);
  }
  {  // 2: theme, first phrase.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_GROOVE, KIT_GROOVE, KIT_GROOVE, KIT_GROOVE});
    drums(w, CH_HATS, {HATS_SHUFFLE, HATS_SHUFFLE, HATS_SHUFFLE, HATS_SHUFFLE});
    bass(w, THEME_A_CHORDS, BASS_FUNK);
    pads.play(w, THEME_A_CHORDS);
    chip_stabs(w, THEME_A_CHORDS, CHIP_STABS, 12);
    bars(w, CH_LEAD, INS_LEAD, THEME_A);
    bars(w, CH_BELL, INS_BELL, BELL_ANSWERS);
    damp_bell(w);
  }
  {  // 3: theme, second phrase, ending on E with a tom fill.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_GROOVE, KIT_GROOVE, KIT_GROOVE, KIT_FILL});
    drums(w, CH_HATS, {HATS_SHUFFLE, HATS_SHUFFLE, HATS_SHUFFLE, HATS_SHUFFLE});
    bass(w, THEME_B_CHORDS, BASS_FUNK);
    pads.play(w, THEME_B_CHORDS);
    chip_stabs(w, THEME_B_CHORDS, CHIP_STABS, 12);
    bars(w, CH_LEAD, INS_LEAD, THEME_B);
    bars(w, CH_BELL, INS_BELL, BELL_ANSWERS_E);
    damp_bell(w);
  }
  {  // 4: variation: half-time drums, hats across the field, pads with tremolo.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_HALF, KIT_HALF_PUSH, KIT_HALF, KIT_HALF_PUSH});
    drums(w, CH_HATS, {HATS_PANNED, HATS_PANNED, HATS_PANNED, "lrlrlrlrlrlrtttt"});
    bass(w, VARIATION_A_CHORDS, BASS_LONG);
    pads.play(w, VARIATION_A_CHORDS, {".{E70}{763}", ".{763}", ".{E72}{783}", ".{783}"});
    chip_stabs(w, VARIATION_A_CHORDS, CHIP_DOTTED, 10);
    bars(w, CH_LEAD, INS_LEAD, VARIATION_A);
    damp_bell(w);
  }
  {  // 5: variation, second half, closing on a fermata: the last row plays four times.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_GROOVE, KIT_GROOVE, KIT_GROOVE, "K...S...K.K.S.S."});
    drums(w, CH_HATS, {HATS_SHUFFLE, HATS_SHUFFLE, HATS_SHUFFLE, "c.chc.chc.c.o..."});
    bass(w, VARIATION_B_CHORDS, BASS_WALK);
    pads.play(w, VARIATION_B_CHORDS, {".{E70}", "", "", ""});
    chip_stabs(w, VARIATION_B_CHORDS, CHIP_STABS, 12);
    bars(w, CH_LEAD, INS_LEAD, VARIATION_B);
    w.line(CH_BELL, INS_BELL, BAR_ROWS, BELL_ANSWERS[1]);
    w.effect(CH_KIT, 63, EFFECT_EXTENDED, extended_param(EXT_PATTERN_DELAY, 3));
    damp_bell(w);
  }
  {  // 6: breakdown: bar one twice (pattern loop) over a gated pad, then the build-up; the
     // pattern break at row 31 leaves its second half unplayed.
    PatternWriter w = new_pattern(song);
    w.effect(CH_KIT, 0, EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 0));
    w.effect(CH_KIT, 15, EFFECT_EXTENDED, extended_param(EXT_PATTERN_LOOP, 1));
    w.hits(CH_KIT, INS_KIT, 0, "..........H.M.L.", KIT);
    w.hits(CH_KIT, INS_KIT, BAR_ROWS, "Qqqqqqqqqqqqqqqq", KIT);
    w.effect(CH_KIT, 31, EFFECT_PATTERN_BREAK, 0x00);
    drums(w, CH_HATS, {"....c.......c.tt", "c.c.c.c.c.c.tttt"});
    bass(w, {"Am", "E"}, "1.......8.......");
    pads.play(w, {"Am", "E"}, {".{K22}", ".{H1F}"});  // tremor gate; then fine steps up
    w.line(CH_BELL, INS_BELL, 0, "E5 . . . C5 . . . A4 . . /A4{EB8} . . /A4{EB8} .");
    w.line(CH_LEAD, INS_LEAD, BAR_ROWS, LEAD_RISER);
    damp_bell(w);
  }
  {  // 7: theme again, fuller: sixteenth hats, broken chords growing louder, bell counter-melody.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_GROOVE, KIT_GROOVE, KIT_GROOVE, KIT_GROOVE});
    drums(w, CH_HATS, {HATS_SIXTEENTHS, HATS_SIXTEENTHS, HATS_SIXTEENTHS, HATS_SIXTEENTHS});
    bass(w, THEME_A_CHORDS, BASS_FUNK);
    pads.play(w, THEME_A_CHORDS);
    chip_broken(w, THEME_A_CHORDS, {0x10, 0x10, 0x01, 0x01}, 8, true);
    bars(w, CH_LEAD, INS_LEAD, THEME_A);
    bars(w, CH_BELL, INS_BELL, BELL_COUNTER_A);
    damp_bell(w);
  }
  {  // 8: theme again, second phrase.
    PatternWriter w = new_pattern(song);
    drums(w, CH_KIT, {KIT_GROOVE, KIT_GROOVE, KIT_GROOVE, KIT_FILL});
    drums(w, CH_HATS, {HATS_SIXTEENTHS, HATS_SIXTEENTHS, HATS_SIXTEENTHS, HATS_SHUFFLE});
    bass(w, THEME_B_CHORDS, BASS_FUNK);
    pads.play(w, THEME_B_CHORDS);
    chip_stabs(w, THEME_B_CHORDS, CHIP_STABS, 12);
    bars(w, CH_LEAD, INS_LEAD, THEME_B);
    bars(w, CH_BELL, INS_BELL, BELL_COUNTER_B);
    damp_bell(w);
  }
  {  // 9: ending: F and G slowing down, then A minor held and faded; the jump ends the song.
    PatternWriter w = new_pattern(song);
    const Progression chords = {"F", "G", "Am"};
    drums(w, CH_KIT, {"K...S...K...S...", "K...S...K...MMLL", "K..............."});
    drums(w, CH_HATS, {HATS_EIGHTHS, HATS_EIGHTHS, "o..............."});
    bass(w, {"F", "G"}, BASS_WALK);
    w.note(CH_BASS, 32, chord("Am").bass, INS_BASS);
    w.line(CH_BASS, INS_BASS, 33, ".{A01}*7 ^");
    pads.play(w, chords);
    pads.release(w, 38);
    chip_stabs(w, chords, std::string(CHIP_DOTTED) + CHIP_DOTTED + "x--c............", 10);
    bars(w, CH_LEAD, INS_LEAD,
         {"F5 . . . E5 . C5 . . . A4 . C5 . . .", "D5 . . . . . B4 . . . G4 . B4 . D5 .",
          "A4{461} ~ ~ ~ ~ ~ ~ ~ .{601} ~ ^ . . . . ."});
    w.line(CH_BELL, INS_BELL, 2 * BAR_ROWS, "A5 . . . . . . . ^");
    damp_bell(w);  // before the tempo changes share the bell's rows
    // Ritardando: tempo 120, 115, 110, 100, then speed 7, and 90 at speed 8 for the last chord.
    w.effect(CH_BELL, 0, EFFECT_SET_TEMPO, 120);
    w.effect(CH_BELL, 8, EFFECT_SET_TEMPO, 115);
    w.effect(CH_BELL, 16, EFFECT_SET_SPEED_OR_TEMPO, 110);
    w.effect(CH_BELL, 24, EFFECT_SET_TEMPO, 100);
    w.effect(CH_BELL, 28, EFFECT_SET_SPEED, 7);
    w.effect(CH_BELL, 32, EFFECT_SET_TEMPO, 90);
    w.effect(CH_BELL, 32, EFFECT_SET_SPEED, 8);
    w.effect(CH_KIT, 47, EFFECT_POSITION_JUMP, 10);  // past the last position: the song ends here
  }
  song.orders({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
}
