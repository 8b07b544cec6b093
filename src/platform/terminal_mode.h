// Key mode on a terminal: no line editing and no echo, signals kept. The terminal's own mode comes
// back on every way out (the end of the scope, a terminating or fatal signal, a stop with Ctrl-Z),
// and key mode is applied again when the program continues in the foreground.
// Owns: the saved mode and the signal handlers while a key mode is active (one at a time).
// Called by: the key wait and the programs' interactive screens.
#pragma once

#include <signal.h>

class TerminalKeyMode {
 public:
  // Enters key mode when fd is a terminal and no other key mode is active; otherwise nothing
  // changes and active() is false. Whenever the terminal is handed back (the destructor, a
  // signal, a stop) leave_text is written to out_fd first (null: nothing; it must outlive the
  // object), so a screen can put the cursor and the screen buffer back.
  explicit TerminalKeyMode(int fd, const char* leave_text = nullptr, int out_fd = -1);
  ~TerminalKeyMode();
  TerminalKeyMode(const TerminalKeyMode&) = delete;
  TerminalKeyMode& operator=(const TerminalKeyMode&) = delete;

  bool active() const { return active_; }
  // True once each time key mode came back: after a continue from a stop, or when the program
  // came to the foreground from the background (a shell's fg of a running job sends no signal,
  // so this call notices it: call it between keys and draws). Whatever the program drew is to be
  // drawn afresh then.
  bool take_resumed();

 private:
  bool active_ = false;
};

// Holds off the stop and the ending signals while a screen is written, so the terminal is never
// handed back in the middle of a draw (the rest would land on the shell's screen, or a draw of the
// old screen would follow the stop). resumed(): take_resumed() as of the hold's start.
class TerminalDrawHold {
 public:
  explicit TerminalDrawHold(TerminalKeyMode& mode);
  ~TerminalDrawHold();  // what came meanwhile is handled now
  TerminalDrawHold(const TerminalDrawHold&) = delete;
  TerminalDrawHold& operator=(const TerminalDrawHold&) = delete;
  bool resumed() const { return resumed_; }

 private:
  sigset_t before_{};
  bool resumed_ = false;
};

// True when this process is in the terminal's foreground process group (false for no terminal):
// only then may it read keys, change the mode or draw without being stopped or in the way. A
// terminal that is not the controlling one counts as foreground.
bool terminal_in_foreground(int fd);
