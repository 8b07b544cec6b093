// Playback set-up and teardown on the emulated PC and card: what each failure leaves undone,
// what the teardown gives back, and a second playback in the same process.
#include "shell/playback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "frontend/run_program.h"
#include "frontend/test_songs.h"
#include "gus/gus.h"
#include "gus/gus_state.h"
#include "loader/formats.h"
#include "loader/loader_state.h"
#include "loader/track.h"
#include "loader/pipeline.h"
#include "loader/uni_loader.h"
#include "machine/gus_card.h"
#include "machine/pc.h"
#include "hw/pc_registers.h"
#include "player/player_state.h"
#include "base/error.h"
#include "base/services.h"
#include "support/xm_writer.h"
#include "timer/timer.h"

namespace {

constexpr uint16_t CARD_PORT = 0x220;
// With the base at 0x220 the second block starts at 0x320, so is_card_port accepts 0x220 to 0x22F
// and 0x320 to 0x32F.
constexpr uint16_t CARD_HIGH_PORTS = CARD_PORT + 0x100;
constexpr uint16_t CARD_PORT_SPAN = 0x10;

bool is_card_port(uint16_t port) {
  return (port >= CARD_PORT && port < CARD_PORT + CARD_PORT_SPAN) ||
         (port >= CARD_HIGH_PORTS && port < CARD_HIGH_PORTS + CARD_PORT_SPAN);
}

// Tests call begin, start recording the bus, then hand the stage begin returned to playback_end
// and look at what is left. A test that wants a card builds it in its own body, so the card is
// gone before pc_ is.
class Playback : public testing::Test {
 protected:
  void SetUp() override {
    error_state().last_error = nullptr;
    // The first field is the card's port in hex and must agree with CARD_PORT, where the tests
    // plug in their GusCard.
    setenv("ULTRASND", "220,1,1,5,5", 1);
    dir_ = make_temp_dir(testing::UnitTest::GetInstance()->current_test_info()->name());
    // Taken before begin allocates anything, so an equal count after playback_end shows that each
    // block was given back.
    blocks_before_ = mem_blocks_in_use();
  }
  void TearDown() override {
    unsetenv("ULTRASND");
    error_state().last_error = nullptr;
  }

  std::string one_note_song() {
    SongBuilder song(2);
    song.speed(6).tempo(125);
    add_sine_instrument(song);
    const uint16_t p = song.add_pattern(16);
    song.cell(p, 0, 0).note(48).instrument(0);
    song.orders({0});
    const std::string path = dir_ + "/song.uni";
    write_song(song, path);
    return path;
  }

  // Returns how far the set-up came; the caller must pass that same stage to playback_end, which
  // undoes the set-up from there.
  PlaybackStage begin(const std::string& path) {
    PlaybackOptions options;
    options.song_path = path.c_str();
    options.announce = false;
    return playback_begin(options);
  }

  // The timer as the BIOS had it: its handler in vector 8, channel 0 at 65536 in mode 2,
  // 34h the last control word.
  void expect_timer_given_back(const std::vector<machine::PortEvent>& traffic) {
    // Expects traffic recorded from just before playback_end; control words written by the set-up
    // would otherwise be in the list too.
    EXPECT_EQ(timer_state().timer_installed, 0);
    EXPECT_EQ(pc_.machine().vector(8), machine::bios_timer_handler);
    EXPECT_EQ(pc_.pit().mode(0), 2);
    // No byte equals -1, so a teardown that writes no control word at all fails the comparison
    // with 0x34.
    int last_control = -1;
    for (const machine::PortEvent& e : traffic) {
      if (e.access == machine::PortAccess::Write8 && e.port == pc::PIT_CONTROL_PORT) last_control = e.value;
    }
    EXPECT_EQ(last_control, 0x34);
  }

  machine::Pc pc_;
  std::string dir_;
  uint32_t blocks_before_ = 0;
};

// Neither the variable nor a card is present, so set-up stops with the timer in place and no
// driver open.
TEST_F(Playback, WithoutACardOnlyTheTimerIsRemoved) {
  unsetenv("ULTRASND");
  const PlaybackStage stage = begin(one_note_song());
  EXPECT_EQ(stage, PlaybackStage::TIMER_INSTALLED);
  EXPECT_STREQ(error_state().last_error, "You don't have any of the supported sound-devices");
  pc_.machine().bus().start_recording();
  playback_end(stage);
  expect_timer_given_back(pc_.machine().bus().traffic());
  EXPECT_EQ(mem_blocks_in_use(), blocks_before_);
}

// The driver opens and then the missing song stops the set-up. Final state alone cannot show the
// order of the teardown, so the order is read from the recorded port writes.
TEST_F(Playback, AFailedLoadClosesTheDriverBeforeTheTimerIsRemoved) {
  machine::GusCard card(pc_.machine(), CARD_PORT);
  const PlaybackStage stage = begin(dir_ + "/missing.uni");
  EXPECT_EQ(stage, PlaybackStage::DRIVER_OPEN);
  EXPECT_STREQ(error_state().last_error, "Error opening file");
  pc_.machine().bus().start_recording();
  playback_end(stage);
  const std::vector<machine::PortEvent>& traffic = pc_.machine().bus().traffic();
  expect_timer_given_back(traffic);
  // Both hold index + 1 of the latest match, which leaves 0 to mean never seen. If the last card
  // access is event 4 and the 0x34 write event 5, they become 5 and 6, and 6 > 5 passes.
  size_t last_card = 0, timer_given_back = 0;
  for (size_t i = 0; i < traffic.size(); ++i) {
    if (is_card_port(traffic[i].port)) last_card = i + 1;
    if (traffic[i] == machine::PortEvent{machine::PortAccess::Write8, pc::PIT_CONTROL_PORT, 0x34}) {
      timer_given_back = i + 1;
    }
  }
  EXPECT_GT(last_card, 0u) << "the driver was not closed";
  EXPECT_GT(timer_given_back, last_card) << "the timer went before the driver was closed";
  EXPECT_EQ(mem_blocks_in_use(), blocks_before_);
}

TEST_F(Playback, TeardownAfterPlayingGivesEverythingBack) {
  machine::GusCard card(pc_.machine(), CARD_PORT);
  const PlaybackStage stage = begin(one_note_song());
  ASSERT_EQ(stage, PlaybackStage::PLAYING) << (error_state().last_error ? error_state().last_error : "");
  EXPECT_EQ(timer_state().slots[playback_state().play_slot].enabled, 1);
  EXPECT_EQ(timer_state().slots[playback_state().play_slot].callback, play_callback);
  // Half a second of emulated time, about 25 ticks of 20 ms at 125 bpm. The pattern lasts 16 rows
  // of 6 ticks, 96 in all, so the teardown comes in the middle of the song.
  pc_.machine().run_until(pc_.machine().now() + machine::PIT_INPUT_HZ / 2);
  pc_.machine().bus().start_recording();
  playback_end(stage);
  expect_timer_given_back(pc_.machine().bus().traffic());
  // play_slot is read again after the teardown, so this relies on playback_end leaving the slot
  // number as it was.
  EXPECT_EQ(timer_state().slots[playback_state().play_slot].enabled, 0);
  EXPECT_EQ(playback_state().song, nullptr);
  EXPECT_EQ(mem_blocks_in_use(), blocks_before_);
  EXPECT_EQ(error_state().last_error, nullptr);
}

// The emulated tick at which each tick of the song ran, noted by the play callback's observer
// from the song's first tick on (the player idles a few ticks before it).
void note_song_tick_time(void* times) {
  auto& noted = *static_cast<std::vector<uint64_t>*>(times);
  const SongState& s = player_song();
  // The test for row 0, tick 0 applies just while the list is empty; once the first time is noted,
  // each later call is noted whatever the row.
  if (noted.empty() && (s.decoded_row != 0 || s.row_tick != 0)) return;
  noted.push_back(machine::Machine::current().now());
}

// Speed 2 from 125 bpm; row 1 sets 255 bpm, row 2 80 bpm.
std::string tempo_changes_xm(const std::string& dir) {
  test_support::XmSong song;
  song.channels = 2;
  song.speed = 2;
  song.bpm = 125;
  song.patterns = {test_support::XmPattern{.rows = 4,
                                           .cells = {{.row = 1, .channel = 0, .effect = 0xF, .param = 255},
                                                     {.row = 2, .channel = 0, .effect = 0xF, .param = 80}}}};
  const std::vector<uint8_t> bytes = test_support::xm_write(song);
  const std::string path = dir + "/tempo.xm";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The same rows, speed and tempos as the XM song, so that the two cases differ in format and not
// in music.
std::string tempo_changes_uni(const std::string& dir) {
  SongBuilder song(2);
  song.speed(2).tempo(125);
  add_sine_instrument(song);
  const uint16_t p = song.add_pattern(4);
  song.cell(p, 1, 0).effect(EFFECT_SET_TEMPO, 255);
  song.cell(p, 2, 0).effect(EFFECT_SET_TEMPO, 80);
  song.orders({0});
  const std::string path = dir + "/tempo.uni";
  write_song(song, path);
  return path;
}

TEST_F(Playback, ATempoTimesTheTickThatSetsItWhereTheSongsTrackerDidSo) {
  machine::GusCard card(pc_.machine(), CARD_PORT);
  // One case is an XM file, while the other tests here load just UNI songs.
  loader_register_all_formats();
  const int32_t p125 = timer_bpm_period(125), p255 = timer_bpm_period(255), p80 = timer_bpm_period(80);
  struct Case {
    const char* name;
    std::string song;
    // Entry t is the time from tick t to tick t + 1. At speed 2 each row takes two entries, so six
    // entries cover rows 0 to 2.
    std::vector<int32_t> tick_lengths;  // PIT ticks, from the song's first tick
  };
  // Row 1 begins at tick 2. In the XM case tick 2 already lasts p255; in the UNI case it still
  // lasts p125 and tick 3 is the first at p255. Row 2 shifts the same way at ticks 4 and 5.
  const Case cases[] = {
      {"XM: the row's first tick takes its tempo",
       tempo_changes_xm(dir_),
       {p125, p125,   // row 0
        p255, p255,   // row 1 sets 255
        p80, p80}},   // row 2 sets 80
      {"UNI: the tempo reaches the timer a tick later",
       tempo_changes_uni(dir_),
       {p125, p125,
        p125, p255,
        p255, p80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaybackStage stage = begin(c.song);
    ASSERT_EQ(stage, PlaybackStage::PLAYING) << (error_state().last_error ? error_state().last_error : "");
    std::vector<uint64_t> times;
    // The observer keeps a pointer to times, a local of this pass. The loop below runs until there
    // is one time more than there are lengths: seven times give six differences.
    playback_state().play_tick_observer = TickObserver{note_song_tick_time, &times};
    while (times.size() <= c.tick_lengths.size()) pc_.machine().run_until(pc_.machine().now() + 1000);
    // Detached before times goes out of scope, and before the teardown, so that no later tick
    // writes through the pointer.
    playback_state().play_tick_observer = TickObserver{};
    playback_end(stage);
    for (size_t t = 0; t < c.tick_lengths.size(); ++t) {
      // A few ticks of bus time lie between the interrupt and the observer's look at the clock.
      EXPECT_NEAR(static_cast<double>(times[t + 1] - times[t]), c.tick_lengths[t], 16) << "tick " << t;
    }
  }
}

// The number of times a record is in a registry, looking at most a few steps down the chain
// (a record that points at itself would otherwise keep the count going).
template <typename Record>
int times_registered(const Record* list, const Record* record) {
  int found = 0;
  int steps = 0;
  // Compares the name fields, not the record addresses. A record linked to itself is counted 8
  // times, so the check for 1 fails instead of looping for ever.
  for (const Record* r = list; r && steps < 8; r = r->next, ++steps) found += r->name == record->name;
  return found;
}

TEST_F(Playback, ASecondPlaybackInTheSameProcessRegistersNothingTwice) {
  machine::GusCard card(pc_.machine(), CARD_PORT);
  const std::string path = one_note_song();
  // Counting after playback_end in both passes shows two things: the records stay registered
  // through a teardown, and the second set-up does not link them again.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const PlaybackStage stage = begin(path);
    EXPECT_EQ(stage, PlaybackStage::PLAYING);
    playback_end(stage);
    EXPECT_EQ(times_registered(driver_state().driver_list, &gus_driver), 1);
    EXPECT_EQ(times_registered(loader_state().loader_list, &uni_loader), 1);
  }
}

}  // namespace
