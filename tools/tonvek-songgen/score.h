// Writes the song's patterns from short texts, one token per row, in a tracker's terms.
// Owns: the token syntax. Knows nothing of the music itself (composition.cpp) or of sounds.
// Called by: the composition.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loader/song_builder.h"

// A row token, separated from the next by blanks ("|" between tokens is ignored):
//   C4 G#3 Bb5   a note with the line's instrument (note 48 is C4)
//   /C4          a note without an instrument: keeps volume and sample (slides, echoes)
//   ^            key-off
//   . or -       nothing
//   ~            the previous token's effects again, without its note
// followed by any number of effects {Epp}: E the effect number as one character, 0-9 then
// A-O for 10-24 (the classic letters: 0 arpeggio, 1/2 slide up/down, 3 tone portamento,
// 4 vibrato, ... C volume, D break, E extended, F speed/tempo), pp the parameter in hex;
// and by *N to fill N rows: the note on the first, the effects on each.
namespace score {

class ScoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Note number of a name such as "C4", "F#2" or "Bb4".
uint8_t note_number(const std::string& name);

class PatternWriter {
 public:
  PatternWriter(SongBuilder& song, uint16_t pattern, uint16_t rows) : song_(song), pattern_(pattern), rows_(rows) {}

  // Writes the tokens of text on channel from first_row on; returns the row after the last.
  uint16_t line(uint8_t channel, uint8_t instrument, uint16_t first_row, const std::string& text);
  // One character per row, each standing for the token the map gives it ('.' is nothing).
  uint16_t hits(uint8_t channel, uint8_t instrument, uint16_t first_row, const std::string& steps,
                const std::vector<std::pair<char, std::string>>& map);
  // A note with its instrument, in that order: the instrument then picks its sample by the note.
  void note(uint8_t channel, uint16_t row, uint8_t note, uint8_t instrument);
  // A note alone: the channel keeps its sample, volume and panning.
  void note_only(uint8_t channel, uint16_t row, uint8_t note);
  void effect(uint8_t channel, uint16_t row, uint8_t effect, uint8_t parameter);
  // True when nothing has been written on channel at row.
  bool empty(uint8_t channel, uint16_t row) { return cell(channel, row).empty(); }
  uint16_t rows() const { return rows_; }

 private:
  RowCell& cell(uint8_t channel, uint16_t row);

  SongBuilder& song_;
  uint16_t pattern_;
  uint16_t rows_;
};

}  // namespace score
