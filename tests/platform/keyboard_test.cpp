#include "platform/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "machine/pacing.h"
#include "machine/pc.h"
#include "timer/timer.h"

namespace {

// Puts fd in place of standard input for the lifetime of the object.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_;
};

// An offline pacer that runs a hook before each slice, to act while the key wait idles.
class HookPacer : public machine::TimePacer {
 public:
  explicit HookPacer(std::function<void(int)> hook) : hook_(std::move(hook)) {}
  void run_slice(machine::Machine& m) override {
    hook_(++slices);
    m.run_until(m.now() + SLICE_TICKS);
  }
  static constexpr uint64_t SLICE_TICKS = 1000;
  int slices = 0;

 private:
  std::function<void(int)> hook_;
};

class PacerScope {
 public:
  explicit PacerScope(machine::TimePacer* p) { machine::Machine::current().set_time_pacer(p); }
  ~PacerScope() { machine::Machine::current().set_time_pacer(nullptr); }
};

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_write();
    close(read_end);
  }
  void put(const std::string& s) const { EXPECT_EQ(write(write_end, s.data(), s.size()), ssize_t(s.size())); }
  void close_write() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  int read_end = -1;
  int write_end = -1;
};

TEST(KeyWait, FromAPipeOneByteAtATimeThenEndOfInput) {
  Pipe p;
  StdinFrom in(p.read_end);
  p.put("ab\n");
  p.close_write();
  EXPECT_EQ(dos_read_key(), 'a');
  EXPECT_EQ(dos_read_key(), 'b');
  EXPECT_EQ(dos_read_key(), '\n');
  EXPECT_EQ(dos_read_key(), 0);  // end of input counts as a key
  EXPECT_EQ(dos_read_key(), 0);
}

TEST(KeyWait, FromAFileAndFromAnEmptyFile) {
  char path[] = "/tmp/tonvek_keyXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    StdinFrom in(fd);
    EXPECT_EQ(dos_read_key(), 0);  // empty
    ASSERT_EQ(write(fd, "xy", 2), 2);
    lseek(fd, 0, SEEK_SET);
    EXPECT_EQ(dos_read_key(), 'x');
    EXPECT_EQ(dos_read_key(), 'y');
  }
  close(fd);
  unlink(path);
}

int slot_calls = 0;
void count_call() { ++slot_calls; }

TEST(KeyWait, EmulatedTimeAndTheTimerRunWhileItWaits) {
  machine::Pc pc;
  timer_install();
  slot_calls = 0;
  const int16_t s = timer_slot_alloc();
  timer_slot_set_callback(s, count_call);
  timer_slot_set_bpm(s, 125);
  timer_slot_enable(s);

  Pipe p;
  StdinFrom in(p.read_end);
  HookPacer pacer([&](int slice) {
    if (slice == 300) p.put("k");  // a key after 300 idle slices
  });
  PacerScope scope(&pacer);
  const uint64_t t = pc.machine().now();
  EXPECT_EQ(dos_read_key(), 'k');
  EXPECT_EQ(pacer.slices, 300);
  // An interrupt taken at the end of a slice may run a few ticks past it.
  EXPECT_GE(pc.machine().now() - t, 300 * HookPacer::SLICE_TICKS);
  EXPECT_LE(pc.machine().now() - t, 300 * HookPacer::SLICE_TICKS + 50);
  EXPECT_GT(slot_calls, 5);  // 300000 ticks: the slot ran meanwhile
  timer_remove();
}

// ---- In a terminal ----

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  tcflag_t lflag() const {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
  int master = -1;
  int slave = -1;
};

// Whatever the terminal sent back (echo), read without waiting.
std::string drain(int fd) {
  std::string out;
  char buf[64];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 20) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(KeyWait, InATerminalOneKeyWithoutEnterOrEchoThenTheModeIsBack) {
  Pty pty;
  ASSERT_NE(pty.lflag() & ICANON, 0u);
  ASSERT_NE(pty.lflag() & ECHO, 0u);
  StdinFrom in(pty.slave);
  tcflag_t during = 0;
  HookPacer pacer([&](int slice) {
    if (slice != 2) return;
    during = pty.lflag();
    EXPECT_EQ(write(pty.master, "q", 1), 1);  // no Enter follows
  });
  PacerScope scope(&pacer);
  EXPECT_EQ(dos_read_key(), 'q');
  EXPECT_EQ(during & (ICANON | ECHO), 0u);
  EXPECT_EQ(pty.lflag() & (ICANON | ECHO), ICANON | ECHO);
  EXPECT_EQ(drain(pty.master), "");  // nothing echoed
}

TEST(KeyWait, AfterAStopAndContinueOneKeyStillEndsTheWait) {
  Pty pty;
  StdinFrom in(pty.slave);
  tcflag_t after_continue = ICANON | ECHO;
  HookPacer pacer([&](int slice) {
    if (slice == 2) {
      // While the program was stopped, the shell put its own line mode back; fg continues it.
      termios line_mode{};
      tcgetattr(pty.slave, &line_mode);
      line_mode.c_lflag |= ICANON | ECHO;
      tcsetattr(pty.slave, TCSANOW, &line_mode);
      raise(SIGCONT);
    } else if (slice == 3) {
      after_continue = pty.lflag();
      EXPECT_EQ(write(pty.master, "q", 1), 1);
    } else if (slice == 200) {
      EXPECT_EQ(write(pty.master, "\n", 1), 1);  // line mode would wait for this
    }
  });
  PacerScope scope(&pacer);
  EXPECT_EQ(dos_read_key(), 'q');
  EXPECT_LT(pacer.slices, 200);
  EXPECT_EQ(after_continue & (ICANON | ECHO), 0u);
  EXPECT_EQ(drain(pty.master), "");  // nothing echoed
  EXPECT_EQ(pty.lflag() & (ICANON | ECHO), ICANON | ECHO);
}

TEST(KeyWaitDeathTest, TerminalModeIsRestoredWhenASignalEndsTheWait) {
  // The child shares the parent's terminal (fork), so the parent sees the mode it left behind.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGABRT}) {
    SCOPED_TRACE(sig);
    Pty pty;
    EXPECT_EXIT(
        {
          dup2(pty.slave, STDIN_FILENO);
          HookPacer pacer([&](int slice) {
            if (slice == 3) raise(sig);
          });
          machine::Machine::current().set_time_pacer(&pacer);
          dos_read_key();
          std::exit(0);
        },
        testing::KilledBySignal(sig), "");
    EXPECT_EQ(pty.lflag() & (ICANON | ECHO), ICANON | ECHO);
  }
}

}  // namespace
