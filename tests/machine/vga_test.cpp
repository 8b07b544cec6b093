#include "machine/vga.h"

#include <gtest/gtest.h>

#include "hw/pc_registers.h"

namespace {

using namespace pc;

// The first tick at or after character `c` of line `line` of frame `frame`
// (a tick is about 2.6 characters long).
uint64_t tick_of(uint64_t frame, uint64_t line, uint64_t c) {
  const uint64_t chars = (frame * machine::VGA_LINES_PER_FRAME + line) * machine::VGA_CHARS_PER_LINE + c;
  const uint64_t per_second = uint64_t{machine::VGA_LINE_RATE_HZ} * machine::VGA_CHARS_PER_LINE;
  return (chars * machine::PIT_INPUT_HZ + per_second - 1) / per_second;
}

constexpr uint8_t BLANK = VGA_STATUS_DISPLAY_DISABLED;
constexpr uint8_t SYNC = VGA_STATUS_VERTICAL_RETRACE;

TEST(Vga, StatusBitsFollowTheBeam) {
  machine::Machine m;
  machine::Vga vga(m);
  struct Case {
    uint64_t frame, line, c;
    uint8_t status;
  } cases[] = {
      {0, 0, 0, 0},               // active video
      {0, 0, 79, 0},
      {0, 0, 80, BLANK},          // horizontal blanking
      {0, 0, 95, BLANK},
      {0, 1, 0, 0},
      {0, 399, 50, 0},
      {0, 400, 0, BLANK},         // from the display end on, blanked all line long
      {0, 411, 95, BLANK},
      {0, 412, 0, BLANK | SYNC},  // vertical sync: two lines
      {0, 413, 95, BLANK | SYNC},
      {0, 414, 0, BLANK},
      {0, 448, 95, BLANK},
      {1, 0, 0, 0},               // the next frame
      {70, 412, 1, BLANK | SYNC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << " line " << c.line << " char " << c.c);
    EXPECT_EQ(vga.status_at(tick_of(c.frame, c.line, c.c)), c.status);
  }
}

TEST(Vga, SeventyFramesASecond) {
  machine::Machine m;
  machine::Vga vga(m);
  int retraces = 0;
  uint64_t first = 0, last = 0;
  uint8_t previous = 0;
  for (uint64_t t = 0; t < machine::PIT_INPUT_HZ; ++t) {
    const uint8_t s = vga.status_at(t) & SYNC;
    if (s && !previous) {
      if (retraces == 0) first = t;
      last = t;
      ++retraces;
    }
    previous = s;
  }
  EXPECT_EQ(retraces, 70);  // 70.086 Hz
  // 449 lines at 31469 Hz: 17024.25 ticks a frame.
  EXPECT_NEAR(static_cast<double>(last - first) / (retraces - 1), 17024.25, 0.5);
}

TEST(Vga, ReadsThroughThePortAtTheMachinesTime) {
  machine::Machine m;
  machine::Vga vga(m);
  m.elapse(tick_of(0, 412, 10));
  EXPECT_EQ(vga.read8(VGA_INPUT_STATUS_PORT), BLANK | SYNC);
  m.elapse(tick_of(0, 414, 0) - m.now());
  EXPECT_EQ(vga.read8(VGA_INPUT_STATUS_PORT), BLANK);
}

// The port holds a status for the ticks it lasts: polled at every tick, or in strides that land
// just before and after each change, it must answer as the beam's position does at that tick.
TEST(Vga, APolledStatusChangesAtTheTickTheBeamDoes) {
  for (const uint64_t stride : {uint64_t{1}, uint64_t{7}, uint64_t{38}, uint64_t{1000}}) {
    SCOPED_TRACE(testing::Message() << "stride " << stride);
    machine::Machine m;
    machine::Vga vga(m);
    m.elapse(tick_of(3, 395, 0));
    const uint64_t end = tick_of(4, 20, 0);
    while (m.now() < end) {
      ASSERT_EQ(vga.read8(VGA_INPUT_STATUS_PORT), vga.status_at(m.now())) << "tick " << m.now();
      m.elapse(stride);
    }
  }
}

}  // namespace
