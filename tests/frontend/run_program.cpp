/*
 * Runs a program as a child process and collects its output, exit status and peak memory.
 * run_program sets up the pipes or terminals and the ExecArrays before it forks; the child wires
 * up its descriptors and calls execve, while the parent loops until both output streams end and
 * only then waits for the status. Temporary folders go into one static list, whose destructor
 * removes them at normal process exit.
 */
#include "frontend/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace {

// A pseudo-terminal as a pair like pipe()'s: [0] the program's side, [1] ours.
void open_terminal(int ends[2]) {
  ends[1] = posix_openpt(O_RDWR | O_NOCTTY);
  if (ends[1] < 0 || grantpt(ends[1]) || unlockpt(ends[1])) throw std::runtime_error("pty");
  ends[0] = open(ptsname(ends[1]), O_RDWR | O_NOCTTY);
  if (ends[0] < 0) throw std::runtime_error("pty");
}

// Takes at most 4096 bytes a call. End of stream and a failed read both leave into unchanged,
// which run_program relies on.
void drain(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
}

}  // namespace

// Both string lists are complete before the first pointer is taken, since growing them later could
// move the strings and leave the pointers dangling. A copy of this object would still point into
// the original's strings.
ExecArrays::ExecArrays(const ProgramRun& run) : env_strings(program_environment(run)), arg_strings{run.program} {
  arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
}

ProgramResult run_program(const ProgramRun& run) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(out_pipe)) throw std::runtime_error("pipe");
  if (!run.stdin_on_terminal) {
    if (pipe(in_pipe)) throw std::runtime_error("pipe");
  } else {
    open_terminal(in_pipe);
  }
  if (!run.stderr_on_terminal) {
    if (pipe(err_pipe)) throw std::runtime_error("pipe");
  } else {
    open_terminal(err_pipe);
    std::swap(err_pipe[0], err_pipe[1]);  // we read the terminal's far side
  }
  ExecArrays exec(run);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The program uses the dup2 copies. A leftover write end of its own input pipe would keep it
    // from seeing end of input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!run.working_dir.empty() && chdir(run.working_dir.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec; a handled one goes back to its default.
    for (int s : run.ignored_signals) signal(s, SIG_IGN);
    execve(run.program.c_str(), exec.argv.data(), exec.envp.data());
    // _exit skips static destructors; a plain exit here would run the one of temp_dirs and delete
    // folders the parent still uses.
    _exit(127);
  }
  // The program's side of a terminal stays open here, to read its modes after the run.
  if (!run.stdin_on_terminal) close(in_pipe[0]);
  // With a write end still open here, the stream would never report its end and the loop below
  // would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  signal(SIGPIPE, SIG_IGN);

  ProgramResult result;
  const auto start = std::chrono::steady_clock::now();
  bool input_sent = false;
  bool signal_sent = run.signal_number == 0;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!input_sent && elapsed >= run.input_delay_seconds) {
      if (!run.input.empty()) {
        const ssize_t w = write(in_pipe[1], run.input.data(), run.input.size());
        (void)w;
      }
      close(in_pipe[1]);
      input_sent = true;
    }
    if (!signal_sent && elapsed >= run.signal_delay_seconds) {
      kill(pid, run.signal_number);
      signal_sent = true;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // The 20 ms limit brings the loop round to the input and signal times even while the program
    // is silent.
    poll(fds, 2, 20);
    for (int i = 0; i < 2; ++i) {
      // A terminal whose last writer has gone reports an error instead of the end.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        std::string& into = i == 0 ? result.out : result.err;
        const size_t before = into.size();
        drain(fds[i].fd, into);
        // A hang-up can come with data still buffered, so a stream counts as ended only when a
        // read adds nothing. With 10,000 bytes left, passes take 4096, 4096 and 1808, and the next
        // one ends it.
        if (into.size() == before && (fds[i].revents & (POLLHUP | POLLERR))) (i == 0 ? out_open : err_open) = false;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.max_resident_kib = usage.ru_maxrss;
  if (run.stdin_on_terminal) {
    termios mode{};
    if (tcgetattr(in_pipe[0], &mode) == 0) result.stdin_lflag_after = static_cast<unsigned>(mode.c_lflag);
    close(in_pipe[0]);
  }
  if (!input_sent) close(in_pipe[1]);
  // A program ended by SIGTERM (15) gives 128 + 15 = 143.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> program_environment(const ProgramRun& run) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A replaced variable is dropped here so that its name appears once. A name in both set_env
    // and unset_env ends up set, since the additions come last.
    bool drop = run.set_env.count(name) > 0;
    for (const std::string& u : run.unset_env) drop = drop || u == name;
    if (!drop) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : run.set_env) env_strings.push_back(name + "=" + value);
  return env_strings;
}

ProgramRun render_run(const std::vector<std::string>& args) {
  ProgramRun run;
  run.program = binary_path("tonvek-render");
  run.args = args;
  run.unset_env = {"ULTRASND", "TONVEK_GUS_PORT", "TONVEK_GUS_DRAM"};
  return run;
}

namespace {
// Every folder a test made goes when its process ends, whatever the test's outcome.
struct TempDirs {
  std::vector<std::filesystem::path> made;
  ~TempDirs() {
    std::error_code ignored;
    for (const auto& dir : made) std::filesystem::remove_all(dir, ignored);
  }
};
TempDirs temp_dirs;
}  // namespace

std::string make_temp_dir(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") /
                              ("tonvek-" + name + "-" + std::to_string(getpid()));
  // The same name gives the same path within a process, so a repeated call empties the folder made
  // before.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  temp_dirs.made.push_back(dir);
  return dir.string();
}

std::string binary_path(const std::string& name) { return std::string(TONVEK_BINARY_DIR) + "/" + name; }

std::string source_path(const std::string& relative) { return std::string(TONVEK_SOURCE_DIR) + "/" + relative; }
