/*
 * Checks how a load makes a song's samples fit the card's memory. The tests write S3M or IT songs
 * from generated waves, load them through the SampleFit fixture and compare the recording driver's
 * copy, the module's own sample fields and the report or error text. How far the sample bytes pass
 * the 1,048,576-byte limit decides which steps are expected: data after the loop cut, then 16-bit
 * made 8-bit, then the rate halved. Two tests also run the player, since start positions and
 * frequencies must follow the reduced data.
 */
#include "loader/sample_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/driver.h"
#include "loader/formats.h"
#include "loader/load_report.h"
#include "loader/loader_state.h"
#include "loader/s3m_format.h"
#include "player/tick_trace.h"
#include "loader/it_format.h"
#include "support/it_writer.h"
#include "support/load_fixture.h"
#include "support/s3m_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using test_support::load_bytes;
using test_support::recording;
using test_support::S3mInstrument;
using test_support::S3mSong;
using test_support::s3m_note;
using test_support::s3m_sample;
using test_support::s3m_write;
using test_support::SampleLoad;

// The report and error texts show this limit as 1,024 KB. They round a need up to the next KB:
// 1,220,000 bytes are 1,191.4 KB and read as 1,192.
constexpr uint32_t CARD_BYTES = 1024 * 1024;
constexpr double PI = 3.14159265358979323846;

// The period is counted in sample values and need not be whole. An amplitude above 32,767 would
// not survive the cast to 16 bits.
std::vector<int16_t> sine(size_t n, double period, double amplitude = 20000) {
  std::vector<int16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * PI * i / period)));
  return w;
}

// Changes its own copy, so the caller's instrument stays as it was. loop_end is the first value
// after the loop: a cut there leaves exactly loop_end values.
S3mInstrument looped(S3mInstrument ins, uint32_t loop_start, uint32_t loop_end) {
  ins.flags |= s3m::SAMPLE_FLAG_LOOP;
  ins.loop_start = loop_start;
  ins.loop_end = loop_end;
  return ins;
}

// The instruments, each played once on its own channel from the first row.
Bytes song_of(const std::vector<S3mInstrument>& instruments) {
  // A channel for each instrument, so that no note cuts off another. The count has to fit in 8
  // bits.
  S3mSong song(static_cast<uint8_t>(instruments.size()));
  song.instruments = instruments;
  song.patterns.resize(1);
  for (size_t i = 0; i < instruments.size(); ++i) {
    // Cells number instruments from 1, while the vector and the channels count from 0.
    song.patterns[0].add({0, static_cast<uint8_t>(i), s3m_note(4, 0), static_cast<uint8_t>(i + 1)});
  }
  return s3m_write(song).bytes;
}

// Copying the texts lets a test compare the whole report at once, so an extra or missing line
// fails as well as a wrong one.
std::vector<std::string> report_lines() {
  std::vector<std::string> lines;
  const LoadReport& r = load_report();
  for (uint16_t i = 0; i < r.entry_count; ++i) lines.emplace_back(r.entries[i].text);
  return lines;
}

// The 8-bit value a 16-bit one becomes: the nearest (halves up), not the truncated.
int8_t nearest_8_bit(int16_t v) {
  // Halves go up on both sides of zero: 128 gives 1 and -128 gives 0. 32,767 would round to 128,
  // which an int8_t can't hold, hence the cap at 127; -32,768 gives -128 and needs none.
  const double r = std::floor(v / 256.0 + 0.5);
  return static_cast<int8_t>(r > 127 ? 127 : r);
}

// Holds one module at a time. Each load() replaces both the module and the driver's recording, so
// whatever a test still needs from an earlier load has to be copied first.
class SampleFit : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
  }
  void TearDown() override {
    module_free(module_);
    LoadTest::TearDown();
  }
  // Loads onto a fresh driver of memory_bytes (0: no limit), reducing or not.
  Module* load(const Bytes& file, uint32_t memory_bytes, bool reduce) {
    // The old module goes before the new driver comes, because its sample handles refer to the
    // recording that is about to be replaced.
    module_free(module_);
    test_support::install_recording_driver();
    recording.memory_bytes = memory_bytes;
    loader_state().load_options.reduce_to_fit = reduce;
    module_ = load_bytes(file);
    return module_;
  }
  // What the driver was given for the instrument's sample.
  const SampleLoad& loaded(uint16_t instrument) const {
    // The handle serves as an index into the recorded loads. at() throws on a handle outside them
    // instead of reading past the end.
    return recording.loads.at(static_cast<size_t>(module_->instruments[instrument].samples[0].handle));
  }
  Module* module_ = nullptr;
};

TEST_F(SampleFit, ASongThatFitsGoesToTheDriverAsItsFileHoldsIt) {
  const std::vector<std::vector<S3mInstrument>> songs = {
      {looped(s3m_sample(sine(70000, 100)), 1000, 50000), s3m_sample(sine(90000, 37), true)},
      {s3m_sample(sine(CARD_BYTES / 2 - 100, 64), true)},  // 16-bit, the memory's whole, nearly
  };
  // The first song takes 70,000 + 180,000 bytes, the second 1,048,376, only 200 below the limit.
  // Each is loaded without a limit for reference, then with the limit and reduction on; both loads
  // must match, even the 20,000 values after the first sample's loop.
  for (const auto& instruments : songs) {
    const Bytes file = song_of(instruments);
    ASSERT_NE(load(file, 0, false), nullptr) << error_state().last_error;
    // A copy, as the next load() starts the recording anew.
    const std::vector<SampleLoad> as_stored = recording.loads;
    ASSERT_NE(load(file, CARD_BYTES, true), nullptr) << error_state().last_error;
    EXPECT_TRUE(report_lines().empty());
    ASSERT_EQ(recording.loads.size(), as_stored.size());
    for (size_t i = 0; i < as_stored.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(recording.loads[i].file_position, as_stored[i].file_position);
      EXPECT_EQ(recording.loads[i].length, as_stored[i].length);
      EXPECT_EQ(recording.loads[i].loop_start, as_stored[i].loop_start);
      EXPECT_EQ(recording.loads[i].loop_end, as_stored[i].loop_end);
      EXPECT_EQ(recording.loads[i].flags, as_stored[i].flags);
      EXPECT_EQ(recording.loads[i].data, as_stored[i].data);
    }
    for (uint16_t i = 0; i < module_->instrument_count; ++i) EXPECT_EQ(module_->instruments[i].samples[0].rate_shift, 0);
  }
}

TEST_F(SampleFit, LoopTailsGoFirstThenTheLongest16BitSamplesBecome8Bit) {
  // After the tail cut 1,180,000 bytes are left, still too many. Narrowing wide_a brings them to
  // 880,000, which fits, so wide_b has to stay 16-bit.
  const std::vector<int16_t> wide_a = sine(300000, 91.3), wide_b = sine(280000, 53.7, 31000);
  const Bytes file = song_of({looped(s3m_sample(sine(60000, 50)), 0, 20000), s3m_sample(wide_a, true),
                              s3m_sample(wide_b, true)});
  // 60,000 + 600,000 + 560,000 bytes: the tail cut saves 40,000, the longer 16-bit sample 300,000.
  ASSERT_NE(load(file, CARD_BYTES, true), nullptr) << error_state().last_error;
  EXPECT_EQ(report_lines(), std::vector<std::string>{"samples reduced from 1,192 KB to fit 1,024 KB of card memory: "
                                                     "1 cut at its loop's end; the longest 16-bit sample played as 8-bit"});
  ASSERT_EQ(recording.loads.size(), 3u);
  EXPECT_EQ(loaded(0).length, 20000u);
  EXPECT_EQ(loaded(0).loop_end, 20000u);
  const SampleLoad& narrowed = loaded(1);
  EXPECT_EQ(narrowed.flags & SAMPLE_16BIT, 0);
  ASSERT_EQ(narrowed.data.size(), wide_a.size());
  int wrong = 0;
  // Counts the mismatches and checks them once, so that a wrong rounding doesn't print up to
  // 300,000 failures.
  for (size_t i = 0; i < wide_a.size(); ++i) wrong += static_cast<int8_t>(narrowed.data[i]) != nearest_8_bit(wide_a[i]);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(loaded(2).flags & SAMPLE_16BIT, SAMPLE_16BIT);
  EXPECT_EQ(loaded(2).data.size(), 2 * wide_b.size());
  // What the player reads matches what the driver holds.
  const Sample& s = module_->instruments[1].samples[0];
  EXPECT_EQ(s.flags & SAMPLE_16BIT, 0);
  EXPECT_EQ(s.length, wide_a.size());
  EXPECT_EQ(recording.memory_used, 20000u + 300000 + 560000);
}

TEST_F(SampleFit, TheLongestSamplesAreHalvedInRateWithTheirLoopsAndHighsFilteredOut) {
  // 8-bit only: nothing to narrow. The long one keeps a low tone and a tone above the half rate.
  std::vector<int16_t> low = sine(1200000, 400, 12000);
  const std::vector<int16_t> high = sine(1200000, 2.2, 8000);
  // The peaks add up to 20,000 at most, so the sum can't overflow 16 bits.
  for (size_t i = 0; i < low.size(); ++i) low[i] = static_cast<int16_t>(low[i] + high[i]);
  const Bytes file = song_of({looped(s3m_sample(low), 1000, 1200000), s3m_sample(sine(100000, 40))});
  ASSERT_NE(load(file, CARD_BYTES, true), nullptr) << error_state().last_error;
  EXPECT_EQ(report_lines(), std::vector<std::string>{"samples reduced from 1,270 KB to fit 1,024 KB of card memory: "
                                                     "the longest halved in rate"});
  ASSERT_EQ(recording.loads.size(), 2u);
  const SampleLoad& halved = loaded(0);
  EXPECT_EQ(halved.length, 600000u);
  EXPECT_EQ(halved.loop_start, 500u);
  EXPECT_EQ(halved.loop_end, 600000u);
  EXPECT_EQ(module_->instruments[0].samples[0].rate_shift, 1);
  EXPECT_EQ(module_->instruments[1].samples[0].rate_shift, 0);
  EXPECT_EQ(loaded(1).length, 100000u);
  // Every other value of the low tone is left, within a step of 8 bits and the filter's ripple;
  // the tone above the new half rate is gone instead of folding down.
  double worst = 0;
  // Leaves out 1,000 values at either end. The bound is a sum because subtracting from an unsigned
  // size would wrap if the data came out too short.
  for (size_t j = 1000; j + 1000 < halved.data.size(); ++j) {
    const double expected = 12000.0 * std::sin(2 * PI * static_cast<double>(2 * j) / 400) / 256;
    worst = std::max(worst, std::abs(static_cast<int8_t>(halved.data[j]) - expected));
  }
  // Without the filter the high tone would fold down to a period of 11 values with a peak near 31
  // steps, far over this bound.
  EXPECT_LT(worst, 2.0);
}

TEST_F(SampleFit, HalvedSamplesPlayAtTheSamePitchFromTheSameOffsets) {
  // The same sample twice, the second too long to fit unless halved; both play C-4 with offset 0x40.
  const std::vector<int16_t> tone = sine(1100000, 100);
  S3mSong song(2);
  // 20,000 + 1,100,000 bytes are too many; with the second sample halved, 570,000 are left. The
  // first still reaches past the offset, 0x40 * 256 = 16,384.
  song.instruments = {s3m_sample(std::vector<int16_t>(tone.begin(), tone.begin() + 20000)), s3m_sample(tone)};
  song.patterns.resize(1);
  for (uint8_t c = 0; c < 2; ++c) {
    test_support::S3mCell cell{0, c, s3m_note(4, 0), static_cast<uint8_t>(c + 1)};
    // S3M commands are stored as letters counted from A = 1, so O is 15.
    cell.command = 'O' - 'A' + 1;
    cell.info = 0x40;
    song.patterns[0].add(cell);
  }
  ASSERT_NE(load(s3m_write(song).bytes, CARD_BYTES, true), nullptr) << error_state().last_error;
  ASSERT_EQ(module_->instruments[1].samples[0].rate_shift, 1);
  player_state() = PlayerState{};
  player_start(module_);
  const TickTrace trace = tick_trace_run(3);
  const VoiceState& whole = trace.at(2, 0);
  const VoiceState& halved = trace.at(2, 1);
  EXPECT_EQ(whole.start_position, 0x4000u);
  EXPECT_EQ(halved.start_position, 0x2000u);
  // Half the values at half the frequency give the same pitch. The tolerance allows for an odd
  // whole frequency being halved.
  EXPECT_NEAR(static_cast<double>(halved.frequency), whole.frequency / 2.0, 0.5);
  // Two frequencies of 0 would pass the comparison above; this rules that out.
  EXPECT_GT(whole.frequency, 8000u);
}

TEST_F(SampleFit, AStartPastALoopEndCutAwayIsCarriedIntoTheLoopAsTheCardCarriesIt) {
  // 700,000 + 600,000 bytes; without the 680,000 after the loop's end the song fits.
  S3mSong song(1);
  song.instruments = {looped(s3m_sample(sine(700000, 50)), 10000, 20000), s3m_sample(sine(300000, 60), true)};
  song.patterns.resize(1);
  test_support::S3mCell cell{0, 0, s3m_note(4, 0), 1};
  cell.command = 'O' - 'A' + 1;
  cell.info = 0x80;  // 32,768: past the loop's end
  song.patterns[0].add(cell);
  ASSERT_NE(load(s3m_write(song).bytes, CARD_BYTES, true), nullptr) << error_state().last_error;
  ASSERT_EQ(module_->instruments[0].samples[0].length, 20000u);
  player_state() = PlayerState{};
  player_start(module_);
  const TickTrace trace = tick_trace_run(3);
  // On the whole data the card meets the loop's end at once and carries the rest into the loop.
  EXPECT_EQ(trace.at(2, 0).start_position, 10000u + (32768 - 20000) % 10000);
  EXPECT_EQ(trace.at(2, 0).kick, 1);
}

// A sustain loop past the loop plays before the loop does: the cut at the loop's end spares it.
TEST_F(SampleFit, ASustainLoopPastTheLoopKeepsItsDataAndItsPlace) {
  test_support::ItSong song;
  test_support::ItSample held = test_support::it_sample(sine(100000, 50));
  held.flags |= it::SAMPLE_LOOP | it::SAMPLE_SUSTAIN_LOOP;
  held.loop_start = 0;
  held.loop_end = 20000;
  held.sustain_start = 50000;
  held.sustain_end = 60000;
  // Even with the first sample cut to 60,000 values, 1,060,000 remain, more than the card has
  // bytes, so the longer sample has to be halved too.
  song.samples = {held, test_support::it_sample(sine(1000000, 37))};
  song.patterns.resize(1);
  ASSERT_NE(load(test_support::it_write(song).bytes, CARD_BYTES, true), nullptr) << error_state().last_error;
  ASSERT_EQ(recording.loads.size(), 2u);
  EXPECT_EQ(loaded(0).length, 60000u) << "cut at the sustain loop's end, not the loop's";
  const Sample& s = module_->instruments[0].samples[0];
  EXPECT_EQ(s.loop_end, 20000u);
  EXPECT_EQ(s.rate_shift, 0) << "the other, longer sample is the one halved";
  // The places stay as written because this sample keeps its rate; halving would have moved them
  // to 25,000 and 30,000.
  EXPECT_EQ(s.sustain_start, 50000u);
  EXPECT_EQ(s.sustain_end, 60000u);
}

TEST_F(SampleFit, RefusalsGiveTheNeedAndTheMemory) {
  // 1,400,000 bytes as 8-bit, so reduction could make this song fit; it is refused only because
  // the case turns reduction off.
  const Bytes big = song_of({s3m_sample(sine(700000, 50)), s3m_sample(sine(700000, 60))});
  struct Case {
    const char* what;
    const Bytes file;
    bool reduce;
    const char* detail;
  } cases[] = {
      {"not reduced", big, false, "the song's samples need 1,368 KB of card memory; the card has 1,024 KB"},
      {"too much for any reduction", song_of({s3m_sample(sine(4500000, 50))}), true,
       "the song's samples need 4,395 KB of card memory, more than reduced samples can fit in the card's 1,024 KB"},
  };
  // The 4,500,000-byte sample would still take 1,125,000 bytes at a quarter of its rate, but only
  // 562,500 at an eighth. Its refusal therefore also pins that halving stops before a third time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load(c.file, CARD_BYTES, c.reduce), nullptr);
    EXPECT_STREQ(error_state().last_error, "Sample too big, out of memory");
    EXPECT_STREQ(error_detail(), c.detail);
    // A refused load must leave neither samples on the driver nor memory blocks behind.
    EXPECT_EQ(test_support::samples_still_loaded(), 0);
    EXPECT_EQ(blocks_leaked(), 0u);
  }
}

}  // namespace
