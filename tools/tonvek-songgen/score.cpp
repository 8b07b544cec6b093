/*
 * Turns score text into the cells of one pattern in a SongBuilder. A line is split at whitespace
 * into tokens, and each token puts a note, a key-off or nothing, plus its effects, on one or more
 * successive rows. Drum steps are first spelled out as such tokens and then take the same path.
 * Each write passes the row check in cell; malformed notes, effects or steps throw ScoreError, and
 * cells written before the throw stay in the song.
 */
#include "score.h"

#include <cctype>
#include <sstream>

#include "loader/track.h"

namespace score {

namespace {

struct Effect {
  uint8_t number;
  uint8_t parameter;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Effect numbers run past hex: A to O stand for 10 to 24, so K is 20. Unlike parameter digits,
// lowercase letters are rejected.
int effect_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'O') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint8_t note_number(const std::string& name) {
  static constexpr int SEMITONE[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() < 2 || name[0] < 'A' || name[0] > 'G') throw ScoreError("bad note \"" + name + "\"");
  int semitone = SEMITONE[name[0] - 'A'];
  size_t i = 1;
  if (name[i] == '#')
    ++semitone, ++i;
  else if (name[i] == 'b')
    --semitone, ++i;
  if (i + 1 != name.size() || !std::isdigit(static_cast<unsigned char>(name[i])))
    throw ScoreError("bad note \"" + name + "\"");
  // Twelve notes to an octave, starting at C: G#4 is 4 * 12 + 7 + 1 = 56. Cb0 gives -1, so the
  // range is checked before narrowing to uint8_t.
  const int n = (name[i] - '0') * 12 + semitone;
  if (n < 0 || n >= KEY_OFF) throw ScoreError("note out of range \"" + name + "\"");
  return static_cast<uint8_t>(n);
}

RowCell& PatternWriter::cell(uint8_t channel, uint16_t row) {
  if (row >= rows_) throw ScoreError("row " + std::to_string(row) + " past the pattern's end");
  return song_.cell(pattern_, row, channel);
}

void PatternWriter::note(uint8_t channel, uint16_t row, uint8_t n, uint8_t instrument) {
  // The note first: the instrument then picks its sample by this note.
  cell(channel, row).note(n).instrument(instrument);
}

void PatternWriter::note_only(uint8_t channel, uint16_t row, uint8_t n) { cell(channel, row).note(n); }

void PatternWriter::effect(uint8_t channel, uint16_t row, uint8_t number, uint8_t parameter) {
  cell(channel, row).effect(number, parameter);
}

uint16_t PatternWriter::line(uint8_t channel, uint8_t instrument, uint16_t first_row, const std::string& text) {
  std::istringstream in(text);
  std::string token;
  std::vector<Effect> previous;
  uint16_t row = first_row;
  while (in >> token) {
    if (token == "|") continue;
    const std::string whole = token;
    uint32_t repeat = 1;
    // The repeat count is cut off before the effects are parsed: ".{A10}*6" becomes ".{A10}" and
    // 6.
    if (const size_t star = token.rfind('*'); star != std::string::npos && star > 0) {
      repeat = static_cast<uint32_t>(std::stoul(token.substr(star + 1)));
      token.resize(star);
    }
    const size_t brace = token.find('{');
    const std::string head = token.substr(0, brace);
    std::vector<Effect> effects;
    // Takes over the effects of the token just before. Effects of its own are appended, and the
    // whole set passes on to a following "~"; a plain "." in between clears it.
    if (head == "~") effects = previous;
    for (size_t i = brace; i != std::string::npos && i < token.size();) {
      if (token.size() < i + 5 || token[i] != '{' || token[i + 4] != '}') throw ScoreError("bad effect in " + whole);
      const int number = effect_digit(token[i + 1]);
      const int high = hex_digit(token[i + 2]);
      const int low = hex_digit(token[i + 3]);
      if (number < 0 || high < 0 || low < 0) throw ScoreError("bad effect in " + whole);
      effects.push_back({static_cast<uint8_t>(number), static_cast<uint8_t>(high * 16 + low)});
      i += 5;
    }
    // Only the first row gets the note or key-off, while the effects go on every row: "C4{A10}*3"
    // strikes once and slides for three rows.
    for (uint32_t r = 0; r < repeat; ++r, ++row) {
      if (r == 0 && head == "^") {
        cell(channel, row).key_off();
      } else if (r == 0 && !head.empty() && head[0] == '/') {
        note_only(channel, row, note_number(head.substr(1)));
      } else if (r == 0 && head != "." && head != "-" && head != "~" && !head.empty()) {
        note(channel, row, note_number(head), instrument);
      } else if (r == 0 && head.empty()) {
        throw ScoreError("empty token " + whole);
      }
      for (const Effect& e : effects) effect(channel, row, e.number, e.parameter);
    }
    previous = effects;
  }
  return row;
}

uint16_t PatternWriter::hits(uint8_t channel, uint8_t instrument, uint16_t first_row, const std::string& steps,
                             const std::vector<std::pair<char, std::string>>& map) {
  std::string text;
  for (char c : steps) {
    if (c == ' ' || c == '|') continue;
    std::string token = c == '.' ? "." : "";
    // A map entry for '.' would replace the plain rest, and the last of two equal keys wins.
    for (const auto& [key, value] : map)
      if (key == c) token = value;
    if (token.empty()) throw ScoreError(std::string("no token for step '") + c + "'");
    text += token + ' ';
  }
  return line(channel, instrument, first_row, text);
}

}  // namespace score
