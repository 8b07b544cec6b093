#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "machine/pacing.h"

namespace {

constexpr uint8_t END_OF_INPUT_KEY = 0;
constexpr uint8_t ESCAPE_KEY = 27;

// Signals after which the terminal must not stay in key mode: the handler
// restores it, puts the previous action back and raises the signal again.
constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int RESTORING_SIGNAL_COUNT = sizeof(RESTORING_SIGNALS) / sizeof(RESTORING_SIGNALS[0]);

// Read by the signal handler, so plain data set before the handlers go in.
struct KeyWaitState {
  volatile sig_atomic_t terminal_changed = 0;
  int fd = -1;
  termios saved_mode{};
  struct sigaction previous[RESTORING_SIGNAL_COUNT] = {};
  bool handler_installed[RESTORING_SIGNAL_COUNT] = {};
};

KeyWaitState state;

void restore_terminal() {
  if (state.terminal_changed) {
    tcsetattr(state.fd, TCSANOW, &state.saved_mode);
    state.terminal_changed = 0;
  }
}

void restore_and_reraise(int sig) {
  restore_terminal();
  for (int i = 0; i < RESTORING_SIGNAL_COUNT; ++i) {
    if (RESTORING_SIGNALS[i] == sig && state.handler_installed[i]) {
      sigaction(sig, &state.previous[i], nullptr);
      state.handler_installed[i] = false;
    }
  }
  raise(sig);
}

void install_signal_handlers() {
  struct sigaction action{};
  action.sa_handler = restore_and_reraise;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < RESTORING_SIGNAL_COUNT; ++i) {
    struct sigaction current{};
    sigaction(RESTORING_SIGNALS[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // an ignored signal stays ignored
    state.previous[i] = current;
    state.handler_installed[i] = sigaction(RESTORING_SIGNALS[i], &action, nullptr) == 0;
  }
}

void remove_signal_handlers() {
  for (int i = 0; i < RESTORING_SIGNAL_COUNT; ++i) {
    if (!state.handler_installed[i]) continue;
    sigaction(RESTORING_SIGNALS[i], &state.previous[i], nullptr);
    state.handler_installed[i] = false;
  }
}

// Key mode for the length of one wait: no line editing, no echo, signals kept.
class KeyMode {
 public:
  explicit KeyMode(int fd) {
    termios mode{};
    if (!isatty(fd) || tcgetattr(fd, &mode) != 0) return;
    state.fd = fd;
    state.saved_mode = mode;
    install_signal_handlers();
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    state.terminal_changed = 1;
    active_ = true;
    if (tcsetattr(fd, TCSANOW, &mode) != 0) state.terminal_changed = 0;
  }
  ~KeyMode() {
    if (!active_) return;
    restore_terminal();
    remove_signal_handlers();
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

enum class Poll { Ready, Idle, Broken };

Poll poll_input(int fd) {
  pollfd p{fd, POLLIN, 0};
  const int r = poll(&p, 1, 0);
  if (r > 0) return Poll::Ready;  // data, end of input, or an error that read reports
  if (r == 0 || errno == EINTR) return Poll::Idle;
  return Poll::Broken;
}

}  // namespace

uint8_t dos_read_key() {
  const int fd = STDIN_FILENO;
  KeyMode key_mode(fd);
  machine::Machine& m = machine::Machine::current();
  for (;;) {
    const Poll p = poll_input(fd);
    if (p == Poll::Broken) return END_OF_INPUT_KEY;
    if (p == Poll::Ready) {
      uint8_t c = 0;
      const ssize_t n = read(fd, &c, 1);
      if (n == 1) {
        // The rest of an escape sequence belongs to the same key press.
        if (key_mode.active() && c == ESCAPE_KEY) tcflush(fd, TCIFLUSH);
        return c;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) return END_OF_INPUT_KEY;
    }
    machine::time_pacer().run_slice(m);
  }
}
