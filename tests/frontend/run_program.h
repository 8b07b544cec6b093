// Runs the built programs as a user would: arguments, environment, working folder, standard input.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProgramResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
  unsigned stdin_lflag_after = 0;  // with stdin_on_terminal: the terminal's local modes after the run
  long max_resident_kib = 0;       // the program's peak resident memory
};

struct ProgramRun {
  std::string program;  // path
  std::vector<std::string> args;
  std::map<std::string, std::string> set_env;  // added to a clean copy of the environment
  std::vector<std::string> unset_env;
  std::string working_dir;
  std::string input;             // written to standard input, then it is closed
  double input_delay_seconds = 0;  // wait before writing the input
  int signal_number = 0;            // sent once, signal_delay_seconds after the start
  double signal_delay_seconds = 0;
  std::vector<int> ignored_signals;  // set to SIG_IGN in the program, as nohup does
  bool stderr_on_terminal = false;  // standard error goes to a pseudo-terminal instead of a pipe
  bool stdin_on_terminal = false;   // standard input comes from a pseudo-terminal instead of a pipe
};

ProgramResult run_program(const ProgramRun& run);

// The environment run asks for: a copy of this process's with run's changes, as NAME=VALUE.
std::vector<std::string> program_environment(const ProgramRun& run);

// The argument and environment arrays execve takes for a run, built before fork (the child only
// reads them).
struct ExecArrays {
  explicit ExecArrays(const ProgramRun& run);
  std::vector<std::string> env_strings;
  std::vector<std::string> arg_strings;
  std::vector<char*> envp;
  std::vector<char*> argv;
};

// tonvek-render with the given arguments and its own defaults for the card (ULTRASND and the
// card's jumpers cleared from the environment).
ProgramRun render_run(const std::vector<std::string>& args);

// A fresh folder for the test, removed with everything in it when the test process ends.
std::string make_temp_dir(const std::string& name);

std::string binary_path(const std::string& name);
std::string source_path(const std::string& relative);
