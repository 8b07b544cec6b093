/*
 * Replays terminal output into two character grids and one cursor that both screens share. feed
 * splits the bytes into text, CR, LF, backspace and escape sequences, and passes them on to put,
 * line_feed or control_sequence, which act on whichever grid is in view. Every row stays exactly
 * columns_ characters long, which put's indexing relies on.
 */
#include "frontend/screen_model.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr char ESC = 0x1b;

std::vector<int> numbers(const std::string& parameters) {
  std::vector<int> out;
  std::string field;
  // The added semicolon closes the last field: "5;10" gives 5 and 10, "?1049" gives 1049, and an
  // empty string gives a single 0.
  for (char c : parameters + ";") {
    if (c == ';') {
      out.push_back(field.empty() ? 0 : std::atoi(field.c_str()));
      field.clear();
    } else if (c >= '0' && c <= '9') {
      field += c;
    }
  }
  return out;
}

}  // namespace

ScreenModel::ScreenModel(unsigned columns, unsigned rows)
    : columns_(columns), rows_(rows), main_(rows, std::string(columns, ' ')), alternate_(rows, std::string(columns, ' ')) {}

std::vector<std::string> ScreenModel::rows_of(const Grid& grid) const {
  std::vector<std::string> out;
  for (std::string row : grid) {
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    row.erase(row.find_last_not_of(' ') + 1);
    out.push_back(row);
  }
  return out;
}

std::vector<std::string> ScreenModel::main_text() const {
  std::vector<std::string> out;
  for (const std::string& row : rows_of(main_)) {
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

void ScreenModel::line_feed() {
  // The column is left alone, as only CR resets it. On the bottom row the grid scrolls instead:
  // the top row is lost.
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  Grid& g = grid();
  g.erase(g.begin());
  g.push_back(std::string(columns_, ' '));
}

void ScreenModel::put(char c) {
  // The wrap waits for the next character, so a line that exactly fills the row and then sends CR
  // LF leaves no empty row behind it.
  if (wrap_pending_) {
    column_ = 0;
    line_feed();
    wrap_pending_ = false;
  }
  grid()[row_][column_] = c;
  if (column_ + 1 < columns_) {
    ++column_;
  } else {
    wrap_pending_ = true;
  }
}

void ScreenModel::control_sequence(const std::string& parameters, char final_byte) {
  const bool private_mode = !parameters.empty() && parameters[0] == '?';
  const std::vector<int> n = numbers(parameters);
  const int first = n.empty() ? 0 : n[0];
  const auto clamp_row = [&](int r) { return static_cast<unsigned>(std::clamp(r, 0, static_cast<int>(rows_) - 1)); };
  const auto clamp_column = [&](int c) {
    return static_cast<unsigned>(std::clamp(c, 0, static_cast<int>(columns_) - 1));
  };
  Grid& g = grid();
  wrap_pending_ = false;
  switch (final_byte) {
    case 'H':
    case 'f':
      // Positions count from 1, and a missing or zero number means 1: "5;10" puts the cursor at
      // row 4, column 9.
      row_ = clamp_row((first ? first : 1) - 1);
      column_ = clamp_column((n.size() > 1 && n[1] ? n[1] : 1) - 1);
      break;
    case 'A': row_ = clamp_row(static_cast<int>(row_) - std::max(first, 1)); break;
    case 'B': row_ = clamp_row(static_cast<int>(row_) + std::max(first, 1)); break;
    case 'C': column_ = clamp_column(static_cast<int>(column_) + std::max(first, 1)); break;
    case 'D': column_ = clamp_column(static_cast<int>(column_) - std::max(first, 1)); break;
    case 'J':
      if (first == 2 || first == 3) {
        for (std::string& row : g) row.assign(columns_, ' ');
      } else if (first == 0) {
        // Erases from the cursor's own cell to the end of the row; the replacement is as long as
        // what it replaces, so the row keeps its width.
        g[row_].replace(column_, columns_ - column_, columns_ - column_, ' ');
        for (unsigned r = row_ + 1; r < rows_; ++r) g[r].assign(columns_, ' ');
      }
      break;
    case 'K':
      if (first == 0) g[row_].replace(column_, columns_ - column_, columns_ - column_, ' ');
      if (first == 2) g[row_].assign(columns_, ' ');
      break;
    case 'h':
    case 'l':
      if (private_mode && first == 1049) {
        const bool enter = final_byte == 'h';
        // Entering twice must not overwrite the saved cursor. The second screen is blanked on
        // entry, not on leaving, so its last contents can still be read afterwards.
        if (enter && !second_) {
          saved_row_ = row_;
          saved_column_ = column_;
          second_ = true;
          for (std::string& row : alternate_) row.assign(columns_, ' ');
        } else if (!enter && second_) {
          second_ = false;
          row_ = saved_row_;
          column_ = saved_column_;
        }
      }
      break;
    default: break;  // colours and other modes change nothing this model keeps
  }
}

void ScreenModel::feed(const std::string& bytes) {
  const std::string text = partial_ + bytes;
  partial_.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ESC) {
      // What follows ESC decides its kind, so a trailing ESC waits in partial_ for the next feed.
      if (i + 1 >= text.size()) {
        partial_ = text.substr(i);
        return;
      }
      if (text[i + 1] != '[') {
        ++i;  // a two-byte sequence (ESC 7, ESC =, ...): nothing kept
        continue;
      }
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      if (end >= text.size()) {
        partial_ = text.substr(i);
        return;
      }
      control_sequence(text.substr(i + 2, end - i - 2), text[end]);
      i = end;
    } else if (c == '\r') {
      column_ = 0;
      wrap_pending_ = false;
    } else if (c == '\n') {
      line_feed();
      wrap_pending_ = false;
    } else if (c == '\b') {
      if (column_ > 0) --column_;
      wrap_pending_ = false;
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
      // Bytes from 0x80 up arrive here too, so a multi-byte UTF-8 character takes one cell per
      // byte.
      put(c);
    }
  }
}
