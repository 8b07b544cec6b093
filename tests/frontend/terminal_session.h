// A program on a pseudo-terminal as a user runs it from a shell: the terminal is its controlling
// one and it runs in the terminal's foreground process group, under a small stand-in for the
// shell. When the program stops (Ctrl-Z) the stand-in does what a shell does: it takes the
// terminal back, notes the mode the program left and puts line mode back, prints
// "[stopped: line mode]" (or "[stopped: key mode]"), and a moment later continues the program in
// the foreground as fg does, printing "[continued]". A program may also start in the background
// and be brought to the foreground as fg does for a running job: with no signal. Before the
// program the stand-in writes SHELL_COMMAND_LINE, after it SHELL_PROMPT, as a shell shows them.
#pragma once

#include <sys/types.h>

#include <string>

#include "frontend/run_program.h"

inline constexpr const char* SHELL_COMMAND_LINE = "$ run the program\r\n";
inline constexpr const char* SHELL_PROMPT = "$ ";

enum class StartIn {
  foreground,
  background,  // the foreground follows a moment later, announced as "[foreground]"
};

class TerminalSession {
 public:
  // Starts run.program with run.args and run's environment changes in a terminal of the given size.
  explicit TerminalSession(const ProgramRun& run, unsigned columns = 100, unsigned rows = 30,
                           StartIn start = StartIn::foreground);
  ~TerminalSession();  // a program still running is killed
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Types bytes at the terminal's keyboard.
  void type(const std::string& bytes);
  // Reads what the program shows until text appears after position from in the output (or the
  // timeout passes); true when it did.
  bool wait_for(const std::string& text, size_t from = 0, double timeout_seconds = 10);
  // Reads for the given time.
  void read_for(double seconds);
  const std::string& output() const { return output_; }
  // Sends a signal to the program (not the stand-in shell).
  void signal(int signal_number);
  // Changes the terminal's size; the program gets SIGWINCH.
  void resize(unsigned columns, unsigned rows);
  // The terminal's local modes (termios c_lflag) now.
  unsigned lflag() const;
  // Waits for the program to end: its exit code, 128 + the signal that ended it, or -1 when it
  // was still running after the timeout.
  int wait_exit(double timeout_seconds = 20);

 private:
  bool read_available(int timeout_ms);  // true when something was read

  int master_ = -1;
  int terminal_ = -1;  // our own handle on the program's side, to read its modes
  pid_t shell_ = -1;
  pid_t program_ = -1;
  int exit_code_ = -1;
  std::string output_;
};
