#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "gus/gus.h"
#include "gus/gus_heap.h"
#include "gus/gus_io.h"
#include "gus/gus_voice.h"
#include "gus_fixture.h"
#include "listening.h"
#include "base/services.h"

namespace gus_test {
namespace {

// An opened driver on a card at 0x220.
class GusDriver : public GusFixture {
 protected:
  // The string names port 0x220, where the card has to be. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void open_card(uint32_t kb = 1024) {
    fit_card(kb);
    setenv("ULTRASND", "220,1,1,5,5", 1);
    ASSERT_EQ(gus_open(), 1);
  }

  // Loads bytes as a sample of that many samples; the handle or -1.
  int16_t load(const std::vector<uint8_t>& bytes, uint32_t length, uint32_t loop_start, uint32_t loop_end,
               uint16_t flags) {
    // Lengths and loop points count samples, not bytes, so 16-bit data has twice as many bytes as
    // its length says. The file is closed after a failed load too, so tests that expect -1 leave
    // none open.
    const int16_t f = file_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const int16_t h = gus_load_sample(f, length, loop_start, loop_end, flags);
    file_close(f);
    return h;
  }

  // Steps of 3 modulo 256 repeat only after 256 bytes, so a copy taken from a slightly wrong
  // offset cannot match by chance.
  static std::vector<uint8_t> ramp_bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 3 + 1);
    return b;
  }

  // Card address of the handle's block; 0 marks a handle without a sample.
  uint32_t block(int16_t h) { return gus_state().gus_sample_address[h]; }

  void kick(uint8_t v, int16_t h, uint32_t start, uint32_t length, uint32_t ls, uint32_t le, uint16_t flags) {
    driver_state().voices[v].kick = 1;
    driver_state().voices[v].handle = static_cast<uint16_t>(h);
    driver_state().voices[v].start_position = start;
    driver_state().voices[v].length = length;
    driver_state().voices[v].loop_start = ls;
    driver_state().voices[v].loop_end = le;
    driver_state().voices[v].sample_flags = flags;
    driver_state().voices[v].frequency = 44100;
    driver_state().voices[v].volume = 64;
    driver_state().voices[v].panning = 128;
  }
};

TEST_F(GusDriver, RecordAndDetect) {
  EXPECT_STREQ(gus_driver.name, "Gravis Ultrasound");
  // rfind with position 0 can match only at the start, so this checks the prefix and lets the rest
  // of the version text vary.
  EXPECT_EQ(std::string(gus_driver.version).rfind("Tonvek GUS Driver v1.0 ", 0), 0u);
  EXPECT_EQ(gus_driver.tick, &gus_tick);
  // Detection asks only whether the variable exists: it fails while unset and succeeds with an
  // empty string, which gus_open() then refuses.
  EXPECT_EQ(gus_detect(), 0);
  setenv("ULTRASND", "", 1);
  EXPECT_EQ(gus_detect(), 1);
}

TEST_F(GusDriver, OpenFailsWithItsMessageAndStillClearsAndSetsModeFlags) {
  fit_card();
  gus_state().gus_sample_address[3] = 1234;
  driver_state().mode_flags = 0x10;
  for (const char* value : {"", "220,1,1,5", "240,1,1,5,5"}) {
    SCOPED_TRACE(value);
    setenv("ULTRASND", value, 1);
    error_state().last_error = nullptr;
    EXPECT_EQ(gus_open(), 0);
    EXPECT_STREQ(error_state().last_error, "Couldn't detect gus, please check env. string");
  }
  EXPECT_EQ(gus_state().gus_sample_address[3], 0u);
  EXPECT_EQ(driver_state().mode_flags, 0x13);
}

TEST_F(GusDriver, OpenStartStopClose) {
  open_card(512);
  EXPECT_EQ(card_->active_voices(), 14);
  EXPECT_EQ(card_->mix_control(), 0x0B);
  EXPECT_EQ(gus_dram_free_total(), 512u * 1024 - 32);
  driver_state().voice_count = 4;
  gus_start();
  EXPECT_EQ(card_->active_voices(), 14);  // at least 14
  EXPECT_EQ(card_->mix_control(), 0x09);  // line output on
  gus_stop();
  EXPECT_EQ(card_->mix_control(), 0x0B);
  driver_state().voice_count = 30;
  gus_start();
  EXPECT_EQ(card_->active_voices(), 30);
  gus_close();
  EXPECT_EQ(card_->active_voices(), 14);
}

TEST_F(GusDriver, LoopedEightBitSampleCopiesTheLoopStartBehindTheEnd) {
  open_card();
  const auto bytes = ramp_bytes(1000);
  const int16_t h = load(bytes, 1000, 200, 1000, SAMPLE_LOOP | SAMPLE_SIGNED);
  ASSERT_EQ(h, 0);
  const uint32_t a = block(h);
  EXPECT_EQ(gus_state().gus_sample_size[h], 1008u);
  EXPECT_EQ(gus_dram_alloc(1), a + 1024);  // 1008 asked, 1024 taken
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(card_->peek_dram(a + i), bytes[i]) << i;
  for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(card_->peek_dram(a + 1000 + j), bytes[200 + j]);
  driver_state().voice_count = 1;
  gus_start();
  kick(0, h, 0, 1000, 200, 1000, SAMPLE_LOOP);
  driver_state().voices[0].frequency = 0;  // holds the position where the tick put it
  gus_tick();
  const machine::Gf1Voice& v = card_->voice(0);
  EXPECT_EQ(v.position, static_cast<int32_t>(a << 9));
  EXPECT_EQ(v.start, static_cast<int32_t>((a + 200) << 9));
  EXPECT_EQ(v.end, static_cast<int32_t>((a + 1000) << 9));
  EXPECT_EQ(v.control, GUS_VOICE_LOOP);
  EXPECT_EQ(driver_state().voices[0].kick, 0);
}

TEST_F(GusDriver, ShortLoopOverwritesBytesAtTheLoopEndOnly) {
  open_card();
  // The filler tells bytes that were never written from bytes written as zero.
  std::vector<uint8_t> junk(2000, 0x77);
  card_->load_dram(40, junk.data(), 2000);  // behind the free block's header
  const auto bytes = ramp_bytes(1000);
  const int16_t h = load(bytes, 1000, 100, 500, SAMPLE_LOOP | SAMPLE_SIGNED);
  const uint32_t a = block(h);
  // The loop ends at 500, inside the data, so bytes 500 to 507 give way to the loop's start. The
  // tail at 1000 is reserved but not written, as the voice never gets there.
  for (uint32_t j = 0; j < 8; ++j) {
    EXPECT_EQ(card_->peek_dram(a + 500 + j), bytes[100 + j]);
    EXPECT_EQ(card_->peek_dram(a + 1000 + j), 0x77);
  }
}

TEST_F(GusDriver, LoopEndBeyondTheLengthStaysInsideTheBlock) {
  open_card();
  const auto bytes = ramp_bytes(100);
  // The loop end of 300 is cut to the length of 100, which puts the copy at bytes 100 to 107. The
  // block asked for 108 bytes and takes 128, so the next sample starts at a + 128.
  const int16_t h = load(bytes, 100, 10, 300, SAMPLE_LOOP | SAMPLE_SIGNED);
  const int16_t next = load(ramp_bytes(64), 64, 0, 0, SAMPLE_SIGNED);
  const uint32_t a = block(h);
  ASSERT_EQ(block(next), a + 128);
  for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(card_->peek_dram(a + 100 + j), bytes[10 + j]);
  // The next sample's block is untouched.
  for (uint32_t j = 0; j < 64; ++j) EXPECT_EQ(card_->peek_dram(a + 128 + j), ramp_bytes(64)[j]);
}

TEST_F(GusDriver, SixteenBitSampleWithoutLoop) {
  open_card();
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < 1000; ++i) bytes[i] = static_cast<uint8_t>(0x80 + i);
  std::vector<uint8_t> junk(1200, 0x55);
  card_->load_dram(40, junk.data(), 1200);
  const int16_t h = load(bytes, 500, 0, 0, SAMPLE_16BIT | SAMPLE_SIGNED);
  const uint32_t a = block(h);
  EXPECT_EQ(gus_state().gus_sample_size[h], 1008u);
  EXPECT_EQ(card_->peek_dram(a + 999), bytes[999]);
  for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(card_->peek_dram(a + 1000 + j), 0);
  driver_state().voice_count = 1;
  gus_start();
  kick(0, h, 10, 500, 0, 0, SAMPLE_16BIT);
  driver_state().voices[0].frequency = 0;
  gus_tick();
  const machine::Gf1Voice& v = card_->voice(0);
  EXPECT_EQ(v.position, static_cast<int32_t>(gus_address_16bit(a + 20) << 9));
  EXPECT_EQ(v.start, static_cast<int32_t>(gus_address_16bit(a + 20) << 9));
  EXPECT_EQ(v.end, static_cast<int32_t>(gus_address_16bit(a + 1002) << 9));
  EXPECT_EQ(v.control, GUS_VOICE_16BIT);
}

TEST_F(GusDriver, SixteenBitSampleIsPlacedWithinOneBankEightBitOneIsNot) {
  open_card(512);
  // An 8-bit sample fills bank 0 up to 2 KB below its end.
  const std::vector<uint8_t> filler(0x40000 - 32 - 0x800 - 8, 0);
  ASSERT_EQ(block(load(filler, static_cast<uint32_t>(filler.size()), 0, 0, SAMPLE_SIGNED)), 32u);
  const std::vector<uint8_t> data = ramp_bytes(0x1000);
  const int16_t eight = load(data, 0x1000, 0, 0, SAMPLE_SIGNED);
  EXPECT_EQ(block(eight), 0x40000u - 0x800) << "8-bit driver_state().voices address all memory: first fit stands";
  gus_unload_sample(static_cast<uint16_t>(eight));
  const int16_t sixteen = load(data, 0x800, 0, 0, SAMPLE_16BIT | SAMPLE_SIGNED);
  EXPECT_EQ(block(sixteen), 0x40000u) << "first fit would cross into bank 1";
  EXPECT_EQ(card_->peek_dram(0x40000 + 0xFFF), data[0xFFF]);
}

TEST_F(GusDriver, UnsignedDataIsStoredSigned) {
  open_card();
  // Flipping the top bit turns unsigned into signed: 0x00 becomes 0x80, the lowest value, and 0x80
  // becomes 0, the middle.
  const int16_t h = load({0x00, 0x80, 0xFF}, 3, 0, 0, 0);
  const uint32_t a = block(h);
  EXPECT_EQ(card_->peek_dram(a), 0x80);
  EXPECT_EQ(card_->peek_dram(a + 1), 0x00);
  EXPECT_EQ(card_->peek_dram(a + 2), 0x7F);
}

TEST_F(GusDriver, BidirectionalLoopModesAndZeroTail) {
  open_card();
  std::vector<uint8_t> junk(200, 0x66);
  card_->load_dram(40, junk.data(), 200);
  const int16_t h8 = load(ramp_bytes(40), 40, 0, 40, SAMPLE_LOOP | SAMPLE_PINGPONG);
  for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(card_->peek_dram(block(h8) + 40 + j), 0);
  const int16_t h16 = load(ramp_bytes(80), 40, 0, 40, SAMPLE_LOOP | SAMPLE_PINGPONG | SAMPLE_16BIT);
  driver_state().voice_count = 2;
  gus_start();
  kick(0, h8, 0, 40, 0, 40, SAMPLE_LOOP | SAMPLE_PINGPONG);
  kick(1, h16, 0, 40, 0, 40, SAMPLE_LOOP | SAMPLE_PINGPONG | SAMPLE_16BIT);
  gus_tick();
  EXPECT_EQ(card_->voice(0).control & ~GUS_VOICE_BACKWARD, 0x18);
  EXPECT_EQ(card_->voice(1).control & ~GUS_VOICE_BACKWARD, 0x1C);
}

TEST_F(GusDriver, HandlesRunOutAndFreedOnesAreReused) {
  open_card();
  const std::vector<uint8_t> one = {1};
  for (int i = 0; i < 128; ++i) ASSERT_EQ(load(one, 1, 0, 0, 0), i);
  const uint32_t free_before = gus_dram_free_total();
  error_state().last_error = nullptr;
  EXPECT_EQ(load(one, 1, 0, 0, 0), -1);
  EXPECT_STREQ(error_state().last_error, "Out of sample-handles");
  EXPECT_EQ(gus_dram_free_total(), free_before);
  gus_unload_sample(5);
  EXPECT_EQ(gus_dram_free_total(), free_before + 32);
  EXPECT_EQ(load(one, 1, 0, 0, 0), 5);
}

TEST_F(GusDriver, UnloadOfAFreeOrUnknownHandleIsIgnored) {
  open_card(256);
  const int16_t h = load({1, 2, 3}, 3, 0, 0, 0);
  gus_unload_sample(static_cast<uint16_t>(h));
  const uint32_t total = gus_dram_free_total();
  gus_unload_sample(static_cast<uint16_t>(h));  // already free
  gus_unload_sample(7);                         // never loaded
  gus_unload_sample(128);
  // 0xFFFF is what a failed load's -1 becomes when it is passed on as a handle.
  gus_unload_sample(0xFFFF);
  EXPECT_EQ(gus_dram_free_total(), total);
  // The whole heap is free again, and the second unload has not counted the block twice.
  EXPECT_EQ(total, 256u * 1024 - 32);
}

TEST_F(GusDriver, SampleTooBigForTheCard) {
  open_card(256);
  std::vector<uint8_t> bytes(300000, 1);
  error_state().last_error = nullptr;
  EXPECT_EQ(load(bytes, 300000, 0, 0, 0), -1);
  EXPECT_STREQ(error_state().last_error, "Sample too big, out of memory");
  EXPECT_EQ(gus_state().gus_sample_address[0], 0u);
  EXPECT_EQ(gus_dram_free_total(), 256u * 1024 - 32);
  // Lengths no card could hold are refused before their byte counts can wrap.
  error_state().last_error = nullptr;
  EXPECT_EQ(load(bytes, 0x80000000u, 0, 0, SAMPLE_16BIT), -1);
  EXPECT_STREQ(error_state().last_error, "Sample too big, out of memory");
  EXPECT_EQ(load(bytes, 0xFFFFFFF8u, 0, 0, 0), -1);
  // The handle is still free for a sample that fits.
  EXPECT_EQ(load(bytes, 1000, 0, 0, 0), 0);
}

// The voice numbers selected, in order.
std::vector<uint16_t> voice_selects(const std::vector<PortEvent>& t) {
  std::vector<uint16_t> v;
  for (const PortEvent& e : t) {
    // 0x322 is the voice select port: 0x102 above the base of 0x220.
    if (e.port == 0x322 && e.access == PortAccess::Write8) v.push_back(e.value);
  }
  return v;
}

TEST_F(GusDriver, TickRampsKickedVoicesDownFirstThenServesEveryVoice) {
  open_card();
  const int16_t h = load(ramp_bytes(100), 100, 0, 100, SAMPLE_LOOP);
  driver_state().voice_count = 3;
  gus_start();
  for (uint8_t v = 0; v < 3; ++v) kick(v, h, 0, 100, 0, 100, SAMPLE_LOOP);
  gus_tick();
  m_.run_until(m_.now() + 5000);  // the ramps up to volume 64 finish
  driver_state().voices[1].kick = 1;
  driver_state().voices[2].volume = 32;
  driver_state().voices[2].panning = 255;
  driver_state().voices[2].frequency = 22050;
  const auto t = traffic_of([] { gus_tick(); });
  EXPECT_EQ(voice_selects(t), (std::vector<uint16_t>{0, 1, 2, 0, 1, 2}));
  // Pass 1 touches only the kicked voice: between selecting voice 1 and voice 2 it ramps to the bottom.
  size_t sel1 = 0, sel2 = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].port == 0x322 && t[i].value == 1 && sel1 == 0) sel1 = i;
    if (t[i].port == 0x322 && t[i].value == 2 && sel2 == 0) sel2 = i;
  }
  bool ramp_start_4 = false;
  for (size_t i = sel1; i + 1 < sel2; ++i) {
    if (t[i].port == 0x323 && t[i].value == GUS_REG_RAMP_START && t[i + 1].value == 4) ramp_start_4 = true;
  }
  EXPECT_TRUE(ramp_start_4);
  for (size_t i = 0; i < sel1; ++i) EXPECT_NE(t[i].port, 0x324) << "pass 1 wrote to voice 0";
  EXPECT_EQ(driver_state().voices[1].kick, 0);
  EXPECT_EQ(card_->voice(2).pan, 15);
  EXPECT_EQ(card_->voice(2).frequency, 0x0200);
  // Ramping down from entry 384 to entry 32 * 6.
  EXPECT_EQ(card_->voice(2).ramp_start, GUS_VOLUME_TABLE[192] >> 4);
  EXPECT_EQ(card_->voice(2).ramp_end, 0xF8);
  EXPECT_EQ(card_->voice(2).ramp_control, GUS_RAMP_DOWNWARDS);
  EXPECT_EQ(card_->voice(0).ramp_end, 0xF8);  // volume 64: entry 384, 0xF80
  driver_state().voice_count = 0;
  EXPECT_TRUE(traffic_of([] { gus_tick(); }).empty());
}

// The tick's register accesses: 0x100 + v for a voice select, else the register index selected.
std::vector<uint16_t> tick_steps(const std::vector<PortEvent>& t) {
  // The offset of 0x100 keeps voice 1 apart from register 1. Data writes are dropped, so the list
  // shows order and not values.
  std::vector<uint16_t> steps;
  for (const PortEvent& e : t) {
    if (e.access != PortAccess::Write8) continue;
    if (e.port == 0x322) steps.push_back(static_cast<uint16_t>(0x100 + e.value));
    if (e.port == 0x323) steps.push_back(e.value);
  }
  return steps;
}

TEST_F(GusDriver, TickStepsInTheirOrder) {
  open_card();
  const int16_t h = load(ramp_bytes(100), 100, 0, 100, SAMPLE_LOOP);
  driver_state().voice_count = 2;
  gus_start();  // every voice silent: volume 0
  kick(0, h, 0, 100, 0, 100, SAMPLE_LOOP);
  driver_state().voices[1].volume = 0;  // its ramp target is where it stands: no ramp
  const std::vector<uint16_t> want = {
      // Pass 1: only the kicked voice ramps to the bottom, from 0 already: stop, read, nothing more.
      0x100, 0x8D, 0x0D, 0x0D, 0x89,
      0x101,
      // Pass 2, kicked: stop the voice
      0x100, 0x8D, 0x0D, 0x0D, 0x80, 0x00, 0x00,
      0x01,                                            // frequency
      0x8D, 0x0D, 0x0D, 0x89,                          // ramp stop, current volume
      0x06, 0x07, 0x08, 0x09, 0x8D, 0x0D, 0x0D,        // ramp to entry 384
      0x0C,                                            // pan
      0x8D, 0x0D, 0x0D, 0x0B, 0x0A, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00,  // addresses, go
      // Pass 2, not kicked: frequency, ramp (none needed), pan; its addresses are left alone.
      0x101, 0x01, 0x8D, 0x0D, 0x0D, 0x89, 0x0C,
  };
  EXPECT_EQ(tick_steps(traffic_of([] { gus_tick(); })), want);
}

// Clean restarts: a kicked voice that sounds slides to 48 dB below full within the tick, and its
// new note then slides up from there; a silent one restarts at once, and the other voices get
// their levels before the wait.
TEST_F(GusDriver, CleanRestartSlidesASoundingVoiceDownBeforeItStartsAgain) {
  constexpr uint8_t FLOOR_BOUND = 0x80;  // 12-bit 0x800, as the bound registers hold it
  constexpr uint64_t MS = machine::PIT_INPUT_HZ / 1000;
  open_card();
  const int16_t h = load(ramp_bytes(100), 100, 0, 100, SAMPLE_LOOP);
  driver_state().voice_count = 2;
  driver_state().clean_restarts = true;
  gus_start();
  kick(0, h, 0, 100, 0, 100, SAMPLE_LOOP);
  uint64_t before = m_.now();
  gus_tick();
  EXPECT_LT(m_.now() - before, MS / 4) << "a silent voice restarts at once";
  EXPECT_EQ(card_->voice(0).ramp_start, FLOOR_BOUND) << "the new note slides up from the floor";
  m_.run_until(m_.now() + 10 * MS);
  card_->advance_to(m_.now());
  ASSERT_EQ(card_->voice(0).volume >> 10, GUS_VOLUME_TABLE[384]);

  kick(0, h, 50, 100, 0, 100, SAMPLE_LOOP);
  driver_state().voices[1].volume = 32;
  before = m_.now();
  const auto t = traffic_of([] { gus_tick(); });
  const uint64_t took = m_.now() - before;
  card_->advance_to(m_.now());
  // 48 dB at 16 units a frame (22.7 us at 14 voices): 128 frames, 2.9 ms.
  EXPECT_GT(took, 2 * MS);
  EXPECT_LT(took, 4 * MS);
  EXPECT_EQ(driver_state().voices[0].kick, 0);
  EXPECT_EQ(card_->voice(0).control & GUS_HALT_BITS, 0) << "running again";
  EXPECT_EQ(card_->voice(0).ramp_start, FLOOR_BOUND);
  EXPECT_EQ(card_->voice(0).ramp_control & (GUS_RAMP_DOWNWARDS | GUS_HALT_BITS), 0) << "sliding up";
  EXPECT_LE(card_->voice(0).volume >> 10, 0x800 + 2 * 16) << "from the floor";
  EXPECT_EQ(card_->voice(1).ramp_end, GUS_VOLUME_TABLE[192] >> 4);
  // Voice 0's slide down set up, voice 1's levels (it is stopped, so they go out at once), the
  // wait for a frame's start on running voice 0, the burst that starts voice 0's slide, the
  // polling, voice 0's restart set up, the wait for a frame's start (both voices stopped now: on
  // the frame clock, the card's last voice), voice 0's start (its control twice).
  const std::vector<uint16_t> selects = voice_selects(t);
  ASSERT_GE(selects.size(), 9u);
  EXPECT_EQ(selects[0], 0);
  EXPECT_EQ(selects[1], 1);
  EXPECT_EQ(selects[2], 0);
  EXPECT_EQ(selects[3], 0);
  EXPECT_EQ(selects[selects.size() - 3], GUS_MIN_ACTIVE_VOICES - 1);
  EXPECT_EQ(selects.back(), 0);
  EXPECT_GT(selects.size(), 100u) << "the slide is waited for by polling voice 0";
}


// Two voices playing a sample and its negative, kicked on one tick and then moved in pitch (and
// volume and pan) together, cancel on the card: the clean tick starts the tick's voices in one
// burst and writes the playing voices' pitches, volumes and pans in one, each burst at the start
// of a card frame. That start is found on a running voice, or, when the tick's notes stop them
// all, on the silent voice the card has beyond the song's.
struct CancelCase {
  const char* what;
  uint8_t voice_count;
  bool earlier_note;  // voice 0 already sounds: its new note slides it down first
  bool levels_move;   // volume and pan change on every tick after the notes, as pitch does
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.what; }

class GusDriverCancel : public GusDriver, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(GusDriverCancel, VoicesKickedOnOneTickStartAndMoveTogether) {
  const CancelCase& c = GetParam();
  open_card();
  std::vector<uint8_t> wave(64), negative(64);
  for (int i = 0; i < 64; ++i) {
    wave[i] = static_cast<uint8_t>(i < 27 ? 100 : -100);
    negative[i] = static_cast<uint8_t>(-static_cast<int8_t>(wave[i]));
  }
  const int16_t a = load(wave, 64, 0, 64, SAMPLE_LOOP | SAMPLE_SIGNED);
  const int16_t b = load(negative, 64, 0, 64, SAMPLE_LOOP | SAMPLE_SIGNED);
  driver_state().voice_count = c.voice_count;
  driver_state().clean_restarts = true;
  // The tick lands at every phase of a card frame (27 PIT ticks at 14 voices) in turn.
  for (uint64_t phase = 0; phase < 32; ++phase) {
    gus_start();
    if (c.earlier_note) {
      kick(0, a, 0, 64, 0, 64, SAMPLE_LOOP);
      gus_tick();
    }
    m_.run_until(m_.now() + machine::PIT_INPUT_HZ / 50 + phase);
    kick(0, a, 0, 64, 0, 64, SAMPLE_LOOP);
    kick(3, b, 0, 64, 0, 64, SAMPLE_LOOP);
    for (const uint8_t v : {0, 3}) driver_state().voices[v].panning = 0;
    gus_tick();
    std::vector<int16_t> out;
    card_->advance_to(m_.now());
    card_->take_output(out);
    out.clear();
    for (int t = 0; t < 20; ++t) {
      for (const uint8_t v : {0, 3}) {
        driver_state().voices[v].frequency = 40000 + 300 * (t % 7);
        if (c.levels_move) {
          driver_state().voices[v].volume = static_cast<uint8_t>(t % 2 ? 16 : 64);
          driver_state().voices[v].panning = static_cast<uint8_t>(t % 3 == 0 ? 0 : t % 3 == 1 ? 255 : 128);
        }
      }
      m_.run_until(m_.now() + machine::PIT_INPUT_HZ / 50);
      gus_tick();
    }
    card_->advance_to(m_.now());
    card_->take_output(out);
    // One voice alone: 100 x 256 x 0.75 / 2, 9600; what is left is the mix's rounding.
    for (const size_t side : {0, 1}) {
      EXPECT_LT(rms(channel(out, side)), 2) << c.what << ", phase " << phase << ", side " << side
                                            << ": the two voices sound as one and its negative";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    CleanTicks, GusDriverCancel,
    ::testing::Values(CancelCase{"one slides down, the other was silent, no voice to spare", 14, true, false},
                      CancelCase{"first notes, nothing running", 4, false, false},
                      CancelCase{"one slides down, the other was silent", 4, true, false},
                      CancelCase{"first notes, then volumes and pans move", 4, false, true},
                      CancelCase{"volumes and pans move, no voice to spare", 14, true, true}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return "Case" + std::to_string(info.index); });

// A voice whose loop voice_set_loop moves plays on from where it is: the tick writes the new loop
// start and end and the mode bits, and the card wraps at the new bounds (or, without a loop, runs
// to the sample's end and stops) without a restart.
TEST_F(GusDriver, AMovedLoopChangesWhereThePlayingVoiceWraps) {
  constexpr uint32_t LENGTH = 200;
  const struct {
    const char* name;
    uint16_t width_flag;
    uint16_t sustain_flags;  // the loop the voice starts on, 120..160
    uint16_t moved_flags;    // the loop it is moved to, 20..60
    bool stops;
  } cases[] = {
      {"8-bit: into a loop that lies before", 0, SAMPLE_LOOP, SAMPLE_LOOP, false},
      {"16-bit: into a loop that lies before", SAMPLE_16BIT, SAMPLE_LOOP, SAMPLE_LOOP, false},
      {"ping-pong: into a forward loop", 0, SAMPLE_LOOP | SAMPLE_PINGPONG, SAMPLE_LOOP, false},
      {"into a ping-pong loop", 0, SAMPLE_LOOP, SAMPLE_LOOP | SAMPLE_PINGPONG, false},
      {"no loop: on to the end", 0, SAMPLE_LOOP, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_card();
    const bool wide = c.width_flag & SAMPLE_16BIT;
    const uint16_t sample_flags = static_cast<uint16_t>(c.width_flag | SAMPLE_SIGNED);
    const int16_t h = load(std::vector<uint8_t>(LENGTH * (wide ? 2 : 1), 1), LENGTH, 0, 0, sample_flags);
    ASSERT_GE(h, 0);
    driver_state().voice_count = 14;
    gus_start();
    kick(0, h, 100, LENGTH, 120, 160, static_cast<uint16_t>(sample_flags | c.sustain_flags));
    driver_state().voices[0].frequency = 44100 / 2;  // half a sample a frame at 14 voices
    gus_tick();
    const uint32_t width = wide ? 2 : 1;
    auto where = [&] {
      m_.run_until(m_.now() + machine::PIT_INPUT_HZ / 100);
      card_->advance_to(m_.now());
      gus_select_voice(0);
      return (gus_voice_position() - block(h)) / width;
    };
    for (int i = 0; i < 3; ++i) {
      const uint32_t at = where();
      EXPECT_GE(at, 120u);
      EXPECT_LE(at, 160u) << "in the first loop";
    }
    voice_set_loop(0, 20, 60, static_cast<uint16_t>(sample_flags | c.moved_flags));
    EXPECT_EQ(driver_state().voices[0].loop_changed, 1);
    gus_tick();
    EXPECT_EQ(driver_state().voices[0].loop_changed, 0);
    EXPECT_EQ(driver_state().voices[0].kick, 0);
    const machine::Gf1Voice& v = card_->voice(0);
    EXPECT_EQ(v.control & (GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL),
              (c.moved_flags & SAMPLE_LOOP ? GUS_VOICE_LOOP : 0) | (c.moved_flags & SAMPLE_PINGPONG ? GUS_VOICE_BIDIRECTIONAL : 0));
    if (!(c.moved_flags & SAMPLE_PINGPONG)) {
      EXPECT_EQ(v.control & GUS_VOICE_BACKWARD, 0) << "a plain loop runs forwards";
    }
    for (int i = 0; i < 3; ++i) {
      const uint32_t at = where();
      if (c.stops) {
        EXPECT_NE(v.control & GUS_VOICE_STOPPED, 0) << "stopped at the end";
        EXPECT_GE(at, LENGTH);
      } else {
        EXPECT_EQ(v.control & GUS_HALT_BITS, 0) << "still running";
        EXPECT_GE(at, 20u);
        EXPECT_LE(at, 60u) << "in the moved loop";
      }
    }
    gus_unload_sample(static_cast<uint16_t>(h));
  }
}

// A loop moved before the voice's start is what it starts with: no separate change follows.
TEST_F(GusDriver, ALoopMovedBeforeTheStartGoesWithTheStart) {
  open_card();
  const int16_t h = load(ramp_bytes(100), 100, 0, 0, SAMPLE_SIGNED);
  driver_state().voice_count = 14;
  gus_start();
  voice_play(0, static_cast<uint16_t>(h), 0, 100, 50, 90, SAMPLE_LOOP | SAMPLE_SIGNED);
  voice_set_loop(0, 10, 30, SAMPLE_LOOP | SAMPLE_SIGNED);
  EXPECT_EQ(driver_state().voices[0].loop_changed, 0);
  gus_tick();
  EXPECT_EQ(card_->voice(0).start >> 9, block(h) + 10);
  EXPECT_EQ(card_->voice(0).end >> 9, block(h) + 30);
  voice_set_loop(0, 10, 101, SAMPLE_LOOP | SAMPLE_SIGNED);
  EXPECT_EQ(driver_state().voices[0].sample_flags & SAMPLE_LOOP, 0) << "a loop past the sample's end is none";
}

TEST_F(GusDriver, PanningIsTheHighNibble) {
  open_card();
  driver_state().voice_count = 3;
  gus_start();
  const uint8_t pans[] = {255, 128, 127};
  for (uint8_t v = 0; v < 3; ++v) driver_state().voices[v].panning = pans[v];
  gus_tick();
  EXPECT_EQ(card_->voice(0).pan, 15);
  EXPECT_EQ(card_->voice(1).pan, 8);
  EXPECT_EQ(card_->voice(2).pan, 7);
}

TEST_F(GusDriver, VolumesBeyondTheTableUseItsTopEntry) {
  open_card();
  driver_state().voice_count = 1;
  gus_start();
  driver_state().voices[0].volume = 200;  // index 1200: beyond the 512 entries
  gus_tick();
  EXPECT_EQ(card_->voice(0).ramp_end, 0xFC);  // entry 511, 0xFFF, within the highest bound 0xFC0
}

TEST_F(GusDriver, KickWithoutASampleLeavesTheVoiceStoppedAndSilent) {
  open_card();
  const int16_t h = load(ramp_bytes(100), 100, 0, 100, SAMPLE_LOOP);
  driver_state().voice_count = 2;
  gus_start();
  kick(0, h, 0, 100, 0, 100, SAMPLE_LOOP);
  gus_tick();
  ASSERT_EQ(card_->voice(0).control & GUS_HALT_BITS, 0);
  kick(0, 7, 0, 100, 0, 100, SAMPLE_LOOP);  // a handle never loaded
  kick(1, 200, 0, 100, 0, 100, SAMPLE_LOOP);  // beyond the table
  gus_tick();
  EXPECT_EQ(driver_state().voices[0].kick, 0);
  EXPECT_EQ(driver_state().voices[1].kick, 0);
  EXPECT_NE(card_->voice(0).control & GUS_HALT_BITS, 0);
  EXPECT_NE(card_->voice(1).control & GUS_HALT_BITS, 0);
  std::vector<int16_t> out;
  card_->advance_to(m_.now());
  card_->take_output(out);
  out.clear();
  m_.run_until(m_.now() + 20000);
  card_->advance_to(m_.now());
  card_->take_output(out);
  ASSERT_GT(out.size(), 1000u);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(GusDriver, TheVoiceTablePlaysOnTheCard) {
  open_card();
  std::vector<uint8_t> sine(64);
  for (int i = 0; i < 64; ++i) sine[i] = static_cast<uint8_t>(std::lround(100 * std::sin(i * 2 * 3.14159265358979 / 64)));
  const int16_t h = load(sine, 64, 0, 64, SAMPLE_LOOP | SAMPLE_SIGNED);
  driver_state().voice_count = 1;
  gus_start();
  kick(0, h, 0, 64, 0, 64, SAMPLE_LOOP);
  driver_state().voices[0].frequency = 8363;
  driver_state().voices[0].panning = 0;
  gus_tick();
  m_.run_until(m_.now() + machine::PIT_INPUT_HZ / 10);  // the volume ramps up
  card_->advance_to(m_.now());
  std::vector<int16_t> out;
  card_->take_output(out);
  out.clear();
  m_.run_until(m_.now() + machine::PIT_INPUT_HZ);
  card_->advance_to(m_.now());
  card_->take_output(out);
  const std::vector<double> left = channel(out, 0);
  // 8363 Hz becomes 97 / 512 samples per frame at 44100 Hz: a 64-sample cycle at 130.55 Hz.
  EXPECT_NEAR(crossing_frequency(left, 44100), 44100.0 * 97 / 512 / 64, 0.01);
  // Volume 64 is table entry 384, 0xF80: gain 0.75, then the mix's half.
  EXPECT_NEAR(rms(left), 100 * 256 / std::sqrt(2.0) * 0.75 / 2, 100);
  EXPECT_EQ(rms(channel(out, 1)), 0);
  gus_stop();
  out.clear();
  m_.run_until(m_.now() + 10000);
  card_->advance_to(m_.now());
  card_->take_output(out);
  EXPECT_EQ(rms(channel(out, 0)), 0);
}

}  // namespace
}  // namespace gus_test
