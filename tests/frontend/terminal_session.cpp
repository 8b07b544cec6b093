#include "frontend/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace {

constexpr useconds_t SHELL_PAUSE_US = 300000;  // between a stop and the fg that follows

void say(int fd, const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  const ssize_t written = write(fd, text, n);
  (void)written;
}

// The stand-in shell, in the child: a session of its own on the terminal, the program in a
// process group of its own in the foreground. Never returns.
[[noreturn]] void run_shell(const char* terminal_name, const ProgramRun& run, char* const* argv, char* const* envp,
                            int pid_pipe, StartIn start) {
  // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so setsid
  // must come first.
  setsid();
  const int tty = open(terminal_name, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(125);
  // A shell takes the terminal back while it is in the background of it.
  signal(SIGTTOU, SIG_IGN);
  // Its text before the program and its prompt after it: what must be there as it was.
  say(tty, SHELL_COMMAND_LINE);
  const pid_t program = fork();
  if (program < 0) _exit(125);
  if (program == 0) {
    // Parent and child both set the group, so it exists before either relies on it, whichever runs
    // first.
    setpgid(0, 0);
    if (start == StartIn::foreground) tcsetpgrp(tty, getpid());  // whichever of the two comes first
    // An ignored signal stays ignored across execve, so the default is put back, but only after
    // tcsetpgrp, which would otherwise stop a background caller.
    signal(SIGTTOU, SIG_DFL);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (tty > 2) close(tty);
    close(pid_pipe);
    if (!run.working_dir.empty() && chdir(run.working_dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(program, program);
  if (start == StartIn::background) {
    usleep(SHELL_PAUSE_US);
    say(tty, "[foreground]\r\n");
  }
  tcsetpgrp(tty, program);
  // Sent only once the program's group has the foreground, so the constructor's blocking read also
  // waits for that; a background start therefore holds it for the pause as well.
  const ssize_t sent = write(pid_pipe, &program, sizeof program);
  (void)sent;
  close(pid_pipe);
  for (;;) {
    int status = 0;
    // WUNTRACED makes waitpid report stops as well as the end.
    if (waitpid(program, &status, WUNTRACED) < 0) _exit(125);
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      say(tty, SHELL_PROMPT);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (!WIFSTOPPED(status)) continue;
    tcsetpgrp(tty, getpgrp());
    termios mode{};
    tcgetattr(tty, &mode);
    // Line mode means both flags are set; a program that left just one of them off counts as key
    // mode.
    const bool line_mode = (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    say(tty, line_mode ? "[stopped: line mode]\r\n" : "[stopped: key mode]\r\n");
    mode.c_lflag |= ICANON | ECHO;
    tcsetattr(tty, TCSANOW, &mode);
    usleep(SHELL_PAUSE_US);
    // The foreground is handed over before SIGCONT, so the program can change the terminal's modes
    // as soon as it wakes. The negative id continues its whole group.
    tcsetpgrp(tty, program);
    say(tty, "[continued]\r\n");
    kill(-program, SIGCONT);
  }
}

}  // namespace

TerminalSession::TerminalSession(const ProgramRun& run, unsigned columns, unsigned rows, StartIn start) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) || unlockpt(master_)) throw std::runtime_error("pty");
  const std::string terminal_name = ptsname(master_);
  // Keeping this side open lets lflag work after the program ends and keeps the terminal from
  // hanging up before the last output is read.
  terminal_ = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
  if (terminal_ < 0) throw std::runtime_error("pty");
  // Set before the fork, so the program finds the right size when it starts.
  resize(columns, rows);

  ExecArrays exec(run);

  int pid_pipe[2];
  if (pipe(pid_pipe)) throw std::runtime_error("pipe");
  shell_ = fork();
  if (shell_ < 0) throw std::runtime_error("fork");
  if (shell_ == 0) {
    close(pid_pipe[0]);
    close(master_);
    close(terminal_);
    run_shell(terminal_name.c_str(), run, exec.argv.data(), exec.envp.data(), pid_pipe[1], start);
  }
  // With this copy of the write end closed, a shell that fails early gives the read below an end
  // of file instead of blocking it, and program_ becomes -1.
  close(pid_pipe[1]);
  if (read(pid_pipe[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
  close(pid_pipe[0]);
}

TerminalSession::~TerminalSession() {
  // A negative exit_code_ means the shell has not been reaped yet. Killing the program lets the
  // shell's own wait return, so the waitpid here can finish.
  if (exit_code_ < 0 && shell_ > 0) {
    if (program_ > 0) kill(program_, SIGKILL);
    waitpid(shell_, nullptr, 0);
  }
  close(terminal_);
  close(master_);
}

void TerminalSession::type(const std::string& bytes) {
  const ssize_t written = write(master_, bytes.data(), bytes.size());
  (void)written;
}

bool TerminalSession::read_available(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
  char buffer[8192];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool TerminalSession::wait_for(const std::string& text, size_t from, double timeout_seconds) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The whole output after from is searched each time, so text split between two reads is found.
    // Pass output().size() as from to match only what comes later.
    if (output_.find(text, std::min(from, output_.size())) != std::string::npos) return true;
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout_seconds) return false;
    read_available(20);
  }
}

void TerminalSession::read_for(double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) read_available(20);
}

void TerminalSession::signal(int signal_number) {
  if (program_ > 0) kill(program_, signal_number);
}

void TerminalSession::resize(unsigned columns, unsigned rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

unsigned TerminalSession::lflag() const {
  termios mode{};
  tcgetattr(terminal_, &mode);
  return static_cast<unsigned>(mode.c_lflag);
}

int TerminalSession::wait_exit(double timeout_seconds) {
  // The shell can be reaped only once, so later calls answer from the stored code.
  if (exit_code_ >= 0) return exit_code_;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    // The program's last output is read while waiting, so a full terminal never holds it up.
    read_available(20);
    if (waitpid(shell_, &status, WNOHANG) == shell_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Output may still be queued when the shell is gone, its prompt included; reading goes on
      // until 50 ms pass with nothing new.
      while (read_available(50)) {
      }
      return exit_code_;
    }
    // exit_code_ stays negative on a timeout, so the wait can be repeated and the destructor still
    // ends the program.
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout_seconds) return -1;
  }
}
