/*
 * Checks driver registration, device selection, start/stop/tick handling and the voice table
 * against fake drivers whose callbacks append their names to one shared string. The fixture
 * registers A and then B before each test, so B heads the list as device 1 and A is device 2. Most
 * tests then open a driver, clear or extend the log, and compare it as exact text, which catches
 * missing, extra and misordered calls alike. Voice tests read the results directly from the table
 * in the driver state.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "shell/system.h"

namespace {

// Two drivers whose calls are logged in order, and whose detection can be switched.
std::string calls;
// Nonzero makes the matching detect function report its device as found. Tests set these before
// driver_open, since detection reads them at that moment.
uint16_t a_present = 0;
uint16_t b_present = 0;

uint16_t detect_a() { calls += "detect A;"; return a_present; }
uint16_t detect_b() { calls += "detect B;"; return b_present; }
// The two open functions log different letters, so the log shows which driver was chosen. The
// start, stop and tick functions below are shared and don't tell the drivers apart.
uint16_t open_a() { calls += "open A;"; return 1; }
uint16_t open_b() { calls += "open B;"; return 1; }
void start_x() { calls += "start;"; }
void stop_x() { calls += "stop;"; }
void tick_x() { calls += "tick;"; }
void none() {}
int16_t load_x(int16_t, uint32_t, uint32_t, uint32_t, uint16_t) { return 0; }
void unload_x(uint16_t) {}

// Filled in by position, so the order has to follow SoundDriver's fields. The leading null is the
// list link, which a later test expects to remain null after registration.
SoundDriver driver_a = {nullptr, "A", "1", detect_a, load_x, unload_x, open_a, none, start_x, stop_x, tick_x, nullptr, nullptr};
SoundDriver driver_b = {nullptr, "B", "1", detect_b, load_x, unload_x, open_b, none, start_x, stop_x, tick_x, nullptr, nullptr};

// The names of the registered drivers, from the head of the list.
std::string driver_names() {
  std::string names;
  // Ends only at a null link, so a list that looped back on itself would hang here instead of
  // failing.
  for (const SoundDriver* d = driver_state().driver_list; d; d = d->next) names += d->name;
  return names;
}

class DriverTest : public testing::Test {
 protected:
  // The log and the presence switches are globals that outlive a test, so they are cleared first.
  // Registration order matters: the device numbers expected below rely on B being added last.
  void SetUp() override {
    calls.clear();
    a_present = b_present = 0;
    error_state().last_error = nullptr;
    driver_register(&driver_a);
    driver_register(&driver_b);
  }
};

TEST_F(DriverTest, NewestDriverIsNumberOneAndDetectedFirst) {
  EXPECT_EQ(driver_names(), "BA");
  // With both present, only B is asked: detection stops at the first driver that answers.
  a_present = b_present = 1;
  EXPECT_EQ(driver_open(), 1);
  EXPECT_EQ(calls, "detect B;open B;");
  EXPECT_EQ(driver_state().device_number, 1);
}

TEST_F(DriverTest, RegisteringALinkedDriverAgainChangesNothing) {
  // Covers the tail (A) and the head (B) of the list. Pushing the linked A to the front again
  // would point it at B while B still points at A, making a cycle.
  driver_register(&driver_a);
  driver_register(&driver_b);
  EXPECT_EQ(driver_names(), "BA") << "the list must still end";
}

// The list links the system's own copies: the program's records stay as they were, and another
// system registering them gets a list of its own.
TEST_F(DriverTest, EachSystemLinksItsOwnCopiesOfTheRecords) {
  EXPECT_EQ(driver_a.next, nullptr);
  EXPECT_EQ(driver_b.next, nullptr);
  {
    // While this object lives, driver_state() refers to its system, whose list starts empty.
    // Leaving the block brings the earlier system and its BA list back.
    FreshSystem other;
    EXPECT_EQ(driver_names(), "");
    driver_register(&driver_a);
    EXPECT_EQ(driver_names(), "A");
  }
  EXPECT_EQ(driver_names(), "BA");
}

TEST_F(DriverTest, DeviceSelection) {
  struct Case {
    int16_t device;
    uint16_t a, b;
    uint16_t result;
    const char* error;
    const char* calls;
    int16_t device_after;
    const char* current;  // the name of the driver opened
  };
  const Case cases[] = {
      // detection walks from the head and stores the number it found
      {0, 1, 0, 1, nullptr, "detect B;detect A;open A;", 2, "A"},
      {0, 0, 0, 0, "You don't have any of the supported sound-devices", "detect B;detect A;", 0, nullptr},
      // an explicit number opens without detecting
      {2, 0, 0, 1, nullptr, "open A;", 2, "A"},
      {3, 1, 1, 0, "Device number out of range", "", 3, nullptr},
      {-1, 1, 1, 0, "Device number out of range", "", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    calls.clear();
    error_state().last_error = nullptr;
    // Cleared so that a driver left by the previous case can't satisfy the check for this one.
    driver_state().current_driver = nullptr;
    driver_state().device_number = c.device;
    a_present = c.a;
    b_present = c.b;
    EXPECT_EQ(driver_open(), c.result);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(driver_state().device_number, c.device_after);
    if (c.error) {
      ASSERT_NE(error_state().last_error, nullptr);
      EXPECT_STREQ(error_state().last_error, c.error);
    } else {
      EXPECT_EQ(error_state().last_error, nullptr);
      ASSERT_NE(driver_state().current_driver, nullptr);
      EXPECT_STREQ(driver_state().current_driver->name, c.current);
    }
  }
}

TEST_F(DriverTest, SecondOpenAfterDetectionDoesNotDetectAgain) {
  a_present = 1;
  ASSERT_EQ(driver_open(), 1);
  calls.clear();
  // The first open stored 2 as the device number, so this one takes the explicit-number path and
  // goes straight to A.
  EXPECT_EQ(driver_open(), 1);
  EXPECT_EQ(calls, "open A;");
}

TEST_F(DriverTest, TickOnlyWhilePlayingAndStartStopIgnoreRepeats) {
  a_present = 1;
  ASSERT_EQ(driver_open(), 1);
  driver_tick();
  driver_stop();
  driver_start();
  driver_start();
  driver_tick();
  driver_stop();
  driver_stop();
  driver_tick();
  // The first tick and stop come before any start and leave no trace. The second start, the second
  // stop and the final tick are dropped too, leaving one of each.
  EXPECT_EQ(calls, "detect B;detect A;open A;start;tick;stop;");
}

// A timer tick can come in while the driver starts or stops: it must find playing clear.
void start_with_tick() {
  // Called from inside driver_start. If playing were already set, both the longer text and an
  // extra "tick;" from the nested call would break the exact comparison in the test.
  calls += driver_state().playing ? "start while driver_state().playing;" : "start;";
  driver_tick();
}
void stop_with_tick() {
  calls += driver_state().playing ? "stop while driver_state().playing;" : "stop;";
  driver_tick();
}

TEST_F(DriverTest, PlayingIsSetAfterStartAndClearedBeforeStop) {
  // As the newest driver, C is asked first, and it answers through detect_a, so a_present selects
  // it here.
  SoundDriver c = {nullptr, "C", "1", detect_a, load_x, unload_x, open_a, none, start_with_tick, stop_with_tick,
                   tick_x, nullptr, nullptr};
  driver_register(&c);
  a_present = 1;
  ASSERT_EQ(driver_open(), 1);
  calls.clear();
  driver_start();
  EXPECT_EQ(driver_state().playing, 1);
  driver_tick();
  driver_stop();
  EXPECT_EQ(driver_state().playing, 0);
  EXPECT_EQ(calls, "start;tick;stop;");
}

TEST_F(DriverTest, StartInitialisesOnlyTheVoicesInUse) {
  a_present = 1;
  ASSERT_EQ(driver_open(), 1);
  // Distinct values in every voice show which fields a start resets and which it leaves alone.
  for (VoiceState& v : driver_state().voices) v = VoiceState{1, 7, 9, 11, 12, 13, 14, 15, 16, 17, 0};
  driver_state().voice_count = 4;
  driver_start();
  // Even voices go to 255 and odd ones to 0.
  const uint8_t pans[] = {255, 0, 255, 0};
  for (uint8_t v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(driver_state().voices[v].kick, 0);
    EXPECT_EQ(driver_state().voices[v].sample_flags, 0);
    EXPECT_EQ(driver_state().voices[v].handle, 0);
    EXPECT_EQ(driver_state().voices[v].frequency, 10000u);
    EXPECT_EQ(driver_state().voices[v].volume, 0);
    EXPECT_EQ(driver_state().voices[v].panning, pans[v]);
    // positions and loop points keep what they held
    EXPECT_EQ(driver_state().voices[v].start_position, 11u);
    EXPECT_EQ(driver_state().voices[v].loop_end, 14u);
  }
  // Voice 4 is the first beyond the count of 4, so it must still hold its filler values.
  EXPECT_EQ(driver_state().voices[4].kick, 1);
  EXPECT_EQ(driver_state().voices[4].frequency, 15u);
  EXPECT_EQ(driver_state().voices[4].panning, 17);
}

TEST_F(DriverTest, StartClampsVoiceCountToTheTable) {
  a_present = 1;
  ASSERT_EQ(driver_open(), 1);
  driver_state().voice_count = 200;
  driver_start();
  EXPECT_EQ(driver_state().voice_count, MAX_VOICES);
  // Index 31 is the last voice, so the clamped count still reaches the end of the table; being
  // odd, it gets panning 0.
  EXPECT_EQ(driver_state().voices[31].frequency, 10000u);
  EXPECT_EQ(driver_state().voices[31].panning, 0);
}

TEST_F(DriverTest, VoicePlay) {
  struct Case {
    uint32_t start, length, loop_start, loop_end;
    uint16_t flags;
    uint8_t kick;
    uint32_t stored_loop_end;
  };
  const Case cases[] = {
      {0, 400, 100, 500, SAMPLE_LOOP, 1, 400},    // looping: loop end clamped to the length
      {0, 400, 100, 500, 0, 1, 500},              // not looping: kept
      {0, 400, 100, 300, SAMPLE_LOOP, 1, 300},    // inside: kept
      {399, 400, 0, 0, 0, 1, 0},                  // last sample still starts
      {400, 400, 0, 0, 0, 0, 99},                 // start at the length: nothing changes
      {500, 400, 0, 0, SAMPLE_LOOP, 0, 99},       // beyond it: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // The 99 lands in loop_end, and kick starts at 0, so a refused play is recognised by both
    // being unchanged.
    driver_state().voices[3] = VoiceState{0, 0, 0, 0, 0, 0, 99, 0, 0, 0, 0};
    voice_play(3, 5, c.start, c.length, c.loop_start, c.loop_end, c.flags);
    EXPECT_EQ(driver_state().voices[3].kick, c.kick);
    EXPECT_EQ(driver_state().voices[3].loop_end, c.stored_loop_end);
    if (c.kick) {
      EXPECT_EQ(driver_state().voices[3].handle, 5);
      EXPECT_EQ(driver_state().voices[3].start_position, c.start);
      EXPECT_EQ(driver_state().voices[3].length, c.length);
      EXPECT_EQ(driver_state().voices[3].loop_start, c.loop_start);
      EXPECT_EQ(driver_state().voices[3].sample_flags, c.flags);
    }
  }
}

TEST_F(DriverTest, VoiceOperationsStoreAndIgnoreIndexesBeyondTheTable) {
  voice_set_volume(31, 64);
  voice_set_frequency(31, 44100);
  voice_set_panning(31, 128);
  EXPECT_EQ(driver_state().voices[31].volume, 64);
  EXPECT_EQ(driver_state().voices[31].frequency, 44100u);
  EXPECT_EQ(driver_state().voices[31].panning, 128);
  // Index 32 and above lie outside the table: nothing anywhere changes.
  VoiceState before[MAX_VOICES];
  for (uint8_t v = 0; v < MAX_VOICES; ++v) before[v] = driver_state().voices[v];
  voice_set_volume(32, 1);
  voice_set_frequency(255, 1);
  voice_set_panning(32, 1);
  // Start 0 lies inside length 10, so the index alone can be the reason this play is ignored.
  voice_play(32, 1, 0, 10, 0, 0, 0);
  for (uint8_t v = 0; v < MAX_VOICES; ++v) {
    EXPECT_EQ(driver_state().voices[v].kick, before[v].kick);
    EXPECT_EQ(driver_state().voices[v].volume, before[v].volume);
    EXPECT_EQ(driver_state().voices[v].frequency, before[v].frequency);
    EXPECT_EQ(driver_state().voices[v].panning, before[v].panning);
    EXPECT_EQ(driver_state().voices[v].length, before[v].length);
  }
}

}  // namespace
