// What a terminal shows after a program's output: the text of its main screen and of its second
// screen (the one full-screen programs switch to), and where the cursor stands. It follows the
// sequences Tonvek's programs and a shell write: text with line wrap, CR, LF, backspace, cursor
// position and moves, erase in display and line, the second screen (1049h/l, which saves and
// restores the cursor); colours and other modes are read and ignored.
#pragma once

#include <string>
#include <vector>

class ScreenModel {
 public:
  ScreenModel(unsigned columns, unsigned rows);
  void feed(const std::string& bytes);

  // The screen in view: main unless the second screen is up.
  bool on_second_screen() const { return second_; }
  // Each row of the main screen (or the second), trailing blanks trimmed.
  std::vector<std::string> main_rows() const { return rows_of(main_); }
  std::vector<std::string> second_rows() const { return rows_of(alternate_); }
  // The main screen's rows that hold any text, top to bottom.
  std::vector<std::string> main_text() const;
  unsigned cursor_row() const { return row_; }
  unsigned cursor_column() const { return column_; }

 private:
  using Grid = std::vector<std::string>;
  std::vector<std::string> rows_of(const Grid& grid) const;
  Grid& grid() { return second_ ? alternate_ : main_; }
  void put(char c);
  void line_feed();
  void control_sequence(const std::string& parameters, char final_byte);

  unsigned columns_;
  unsigned rows_;
  Grid main_;
  Grid alternate_;
  bool second_ = false;
  unsigned row_ = 0;
  unsigned column_ = 0;
  bool wrap_pending_ = false;  // the last column was written: the next character starts a new line
  unsigned saved_row_ = 0;
  unsigned saved_column_ = 0;
  // A sequence cut between two feeds.
  std::string partial_;
};
