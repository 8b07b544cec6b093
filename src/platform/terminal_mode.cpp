#include "platform/terminal_mode.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Signals after which the terminal must not stay in key mode: the handler hands the terminal
// back, puts the previous action back and raises the signal again.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int ENDING_SIGNAL_COUNT = sizeof(ENDING_SIGNALS) / sizeof(ENDING_SIGNALS[0]);
// Signals around a stop: the terminal is handed back before it, key mode comes back after it.
constexpr int JOB_SIGNALS[] = {SIGTSTP, SIGCONT};
constexpr int JOB_SIGNAL_COUNT = sizeof(JOB_SIGNALS) / sizeof(JOB_SIGNALS[0]);
// The ending signals sent from outside, which a draw holds off; a fault within it must still
// reach its handler.
constexpr int SENT_ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the signal handlers, so plain data set before the handlers go in.
struct KeyModeState {
  volatile sig_atomic_t active = 0;            // a key mode object exists
  volatile sig_atomic_t terminal_changed = 0;  // the terminal is in key mode now
  volatile sig_atomic_t continued = 0;
  int fd = -1;
  int out_fd = -1;
  const char* leave_text = nullptr;
  size_t leave_length = 0;
  termios saved_mode{};
  termios key_mode{};
  struct sigaction previous_ending[ENDING_SIGNAL_COUNT] = {};
  bool ending_installed[ENDING_SIGNAL_COUNT] = {};
  struct sigaction previous_job[JOB_SIGNAL_COUNT] = {};
  bool job_installed[JOB_SIGNAL_COUNT] = {};
};

KeyModeState state;

// A terminal that is not the process's controlling one has no say over it: foreground too.
bool in_foreground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

// Async-signal-safe: leave text, then the terminal's own mode.
void hand_back_terminal() {
  if (!state.terminal_changed) return;
  if (state.leave_text && state.out_fd >= 0) {
    size_t done = 0;
    while (done < state.leave_length) {
      const ssize_t n = write(state.out_fd, state.leave_text + done, state.leave_length - done);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  tcsetattr(state.fd, TCSANOW, &state.saved_mode);
  state.terminal_changed = 0;
}

// Async-signal-safe. Applied even when it should be in place already: while the program was
// stopped, the shell may have put its own mode back. In the background the mode stays as the
// shell has it: the continue that brings the program to the foreground applies it then.
void apply_key_mode() {
  if (!state.active || !in_foreground(state.fd)) return;
  if (tcsetattr(state.fd, TCSANOW, &state.key_mode) == 0) state.terminal_changed = 1;
}

void hand_back_and_reraise(int sig) {
  hand_back_terminal();
  for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
    if (ENDING_SIGNALS[i] == sig && state.ending_installed[i]) {
      sigaction(sig, &state.previous_ending[i], nullptr);
      state.ending_installed[i] = false;
    }
  }
  raise(sig);
}

void stop_with_terminal_handed_back(int) {
  const int saved_errno = errno;
  hand_back_terminal();
  // Stop as the default action would, with this handler out of the way until the continue.
  struct sigaction stop_default{};
  struct sigaction ours{};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  sigaction(SIGTSTP, &stop_default, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  // Here after the continue, or at once when the kernel discards the stop (an orphaned process
  // group), in which case no SIGCONT follows.
  sigaction(SIGTSTP, &ours, nullptr);
  apply_key_mode();
  state.continued = 1;
  errno = saved_errno;
}

void continue_in_key_mode(int) {
  const int saved_errno = errno;
  apply_key_mode();
  state.continued = 1;
  errno = saved_errno;
}

void install_handlers() {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_handler = hand_back_and_reraise;
  for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
    struct sigaction current{};
    sigaction(ENDING_SIGNALS[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
    state.previous_ending[i] = current;
    state.ending_installed[i] = sigaction(ENDING_SIGNALS[i], &action, nullptr) == 0;
  }
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < JOB_SIGNAL_COUNT; ++i) {
    action.sa_handler = JOB_SIGNALS[i] == SIGTSTP ? stop_with_terminal_handed_back : continue_in_key_mode;
    struct sigaction current{};
    sigaction(JOB_SIGNALS[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    state.previous_job[i] = current;
    state.job_installed[i] = sigaction(JOB_SIGNALS[i], &action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
    if (!state.ending_installed[i]) continue;
    sigaction(ENDING_SIGNALS[i], &state.previous_ending[i], nullptr);
    state.ending_installed[i] = false;
  }
  for (int i = 0; i < JOB_SIGNAL_COUNT; ++i) {
    if (!state.job_installed[i]) continue;
    sigaction(JOB_SIGNALS[i], &state.previous_job[i], nullptr);
    state.job_installed[i] = false;
  }
}

}  // namespace

TerminalKeyMode::TerminalKeyMode(int fd, const char* leave_text, int out_fd) {
  termios mode{};
  if (state.active || !isatty(fd) || tcgetattr(fd, &mode) != 0) return;
  state.fd = fd;
  state.out_fd = out_fd;
  state.leave_text = leave_text;
  state.leave_length = leave_text ? std::strlen(leave_text) : 0;
  state.saved_mode = mode;
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  state.key_mode = mode;
  state.continued = 0;
  install_handlers();
  state.active = 1;
  active_ = true;
  apply_key_mode();
}

TerminalKeyMode::~TerminalKeyMode() {
  if (!active_) return;
  hand_back_terminal();
  remove_handlers();
  state.active = 0;
}

bool TerminalKeyMode::take_resumed() {
  if (!active_) return false;
  if (!state.terminal_changed && in_foreground(state.fd)) {
    // The handlers act on the same state: held off meanwhile.
    sigset_t job_signals, before;
    sigemptyset(&job_signals);
    for (int sig : JOB_SIGNALS) sigaddset(&job_signals, sig);
    sigprocmask(SIG_BLOCK, &job_signals, &before);
    apply_key_mode();
    if (state.terminal_changed) state.continued = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  if (!state.continued) return false;
  state.continued = 0;
  return true;
}

TerminalDrawHold::TerminalDrawHold(TerminalKeyMode& mode) {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : JOB_SIGNALS) sigaddset(&held, sig);
  for (int sig : SENT_ENDING_SIGNALS) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before_);
  resumed_ = mode.take_resumed();
}

TerminalDrawHold::~TerminalDrawHold() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

bool terminal_in_foreground(int fd) { return isatty(fd) && in_foreground(fd); }
