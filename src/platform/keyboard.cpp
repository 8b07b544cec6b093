#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "machine/pacing.h"
#include "platform/terminal_mode.h"

namespace {

constexpr uint8_t END_OF_INPUT_KEY = 0;
constexpr uint8_t ESCAPE_KEY = 27;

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
  TerminalKeyMode key_mode(fd);
  machine::Machine& m = machine::Machine::current();
  for (;;) {
    key_mode.take_resumed();  // nothing to draw afresh here; the mode itself is what counts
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
    machine::run_idle_slice(m);
  }
}
