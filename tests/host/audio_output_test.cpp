#include "host/audio_output.h"

#include <time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/card_source.h"
#include "machine/gus_card.h"
#include "machine/machine.h"

namespace {

using audio::AudioPacer;
using audio::AudioPump;
using audio::NullSink;
using audio::Pacing;
using machine::PIT_INPUT_HZ;

// A card stand-in: renders frames at its rate up to the tick it is advanced to, exactly (frame n
// of a segment is due at tick start + n * PIT / rate); the rate can change at a given tick.
class FakeCard : public audio::FrameSource {
 public:
  struct Change {
    uint64_t tick;
    uint32_t rate_hz;
  };
  explicit FakeCard(std::vector<Change> changes) : changes_(std::move(changes)) {}

  void advance_to(uint64_t tick) override {
    ++advances;
    last_tick = tick;
    while (next_change_ < changes_.size() && changes_[next_change_].tick <= tick) {
      render_to(changes_[next_change_].tick);
      if (!pending_.empty()) return;  // one rate per take: the new rate waits for the next one
      switch_rate();
    }
    render_to(tick);
  }

  machine::FrameRate take_output(std::vector<int16_t>& dest) override {
    dest.insert(dest.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return rate_hz_;
  }

  uint64_t advances = 0;
  uint64_t last_tick = 0;

 private:
  void switch_rate() {
    rate_hz_ = changes_[next_change_].rate_hz;
    segment_start_ = changes_[next_change_].tick;
    segment_frames_ = 0;
    ++next_change_;
  }
  void render_to(uint64_t tick) {
    if (rate_hz_ == 0 || tick <= segment_start_) return;
    const uint64_t due = (tick - segment_start_) * rate_hz_ / PIT_INPUT_HZ;
    for (; segment_frames_ < due; ++segment_frames_) {
      const double s = 8000 * std::sin(static_cast<double>(total_frames_++) * 0.05);
      pending_.push_back(static_cast<int16_t>(s));
      pending_.push_back(static_cast<int16_t>(-s));
    }
  }

  std::vector<Change> changes_;
  size_t next_change_ = 0;
  uint32_t rate_hz_ = 0;
  uint64_t segment_start_ = 0;
  uint64_t segment_frames_ = 0;
  uint64_t total_frames_ = 0;
  std::vector<int16_t> pending_;
};

constexpr uint64_t SECOND = PIT_INPUT_HZ;
constexpr uint16_t GUS_BASE = 0x220;

TEST(AudioPacer, SlicesAddUpToEmulatedTimeWithoutDrift) {
  machine::Machine m;
  m.elapse(12345);  // the pacer starts wherever the machine is
  FakeCard card({{0, 44100}});
  NullSink sink;
  AudioPump pump(card, sink);
  AudioPacer pacer(pump, Pacing::offline);
  for (uint64_t k = 1; k <= 10000; ++k) {
    pacer.run_slice(m);
    if (k % 2500 == 0) {
      EXPECT_EQ(m.now(), 12345 + k * 1024 * PIT_INPUT_HZ / 44100) << k;
    }
  }
  EXPECT_EQ(card.last_tick, m.now());
  EXPECT_EQ(card.advances, 10000u);
}

TEST(AudioPump, WritesFortyFourThousandOneHundredFramesPerEmulatedSecond) {
  struct Case {
    const char* what;
    std::vector<FakeCard::Change> changes;
  };
  const Case cases[] = {
      {"14 voices, passed through", {{0, 44100}}},
      {"32 voices", {{0, 19293}}},
      {"20 voices", {{0, 30870}}},
      {"voice count changes", {{0, 44100}, {10 * SECOND + 777, 19293}, {30 * SECOND, 30870}, {45 * SECOND + 5, 44100}}},
  };
  constexpr uint64_t SECONDS = 60;
  for (const Case& c : cases) {
    machine::Machine m;
    FakeCard card(c.changes);
    NullSink sink;
    AudioPump pump(card, sink);
    AudioPacer pacer(pump, Pacing::offline);
    while (m.now() < SECONDS * SECOND) {
      pacer.run_slice(m);
      // The resampler holds some frames back while it streams (its filter and transform blocks),
      // never more than a small bound, and never runs ahead.
      const int64_t held = static_cast<int64_t>(m.now() * 44100 / PIT_INPUT_HZ) - static_cast<int64_t>(pump.frames_written());
      ASSERT_GE(held, 0) << c.what;
      ASSERT_LT(held, 1536) << c.what;
    }
    ASSERT_TRUE(pump.finish()) << c.what;
    EXPECT_EQ(pump.frames_written(), sink.frames_written());
    // The last slice ends a little past the minute; what counts is the machine's time.
    EXPECT_NEAR(static_cast<double>(sink.frames_written()), static_cast<double>(m.now()) * 44100 / PIT_INPUT_HZ, 3.0)
        << c.what;
    EXPECT_GE(m.now(), SECONDS * SECOND);
  }
}

// A sound device stand-in (which does not block) whose writes fail once it has taken fail_at frames.
class FailingSink : public audio::AudioSink {
 public:
  explicit FailingSink(uint64_t fail_at) : fail_at(fail_at) {}
  bool write(const int16_t*, size_t count) override {
    ++writes;
    frames += count;
    return frames < fail_at;
  }
  bool finish() override { return true; }
  bool paces_real_time() const override { return true; }
  uint64_t fail_at;
  int writes = 0;
  uint64_t frames = 0;
};

TEST(AudioPump, StopsWritingToASinkThatFailed) {
  FakeCard card({{0, 44100}});
  FailingSink sink(5000);
  AudioPump pump(card, sink);
  bool ok = true;
  for (uint64_t t = 1; t <= 20; ++t) {
    ok = pump.pump_to(t * SECOND / 100) && ok;
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(pump.failed());
  EXPECT_EQ(sink.writes, 12);  // 441 frames a call: the 12th takes it past 5000
  EXPECT_FALSE(pump.finish());
}

TEST(AudioPacer, InRealTimeTheWallClockPacesUnlessADeviceDoes) {
  struct Case {
    const char* what;
    bool device;            // a sink that paces real time itself
    uint64_t fail_at;       // frames after which the device fails
    bool wall_clock_waits;
  };
  const Case cases[] = {
      {"WAV or null sink", false, 0, true},
      {"sound device", true, UINT64_MAX, false},
      {"sound device that has failed", true, 1, true},
  };
  constexpr int SLICES = 20;
  // The first slice sets the clock's origin; each one after it takes its emulated time.
  constexpr double PACED_SECONDS = (SLICES - 1) * 1024 / 44100.0;
  for (const Case& c : cases) {
    machine::Machine m;
    FakeCard card({{0, 44100}});
    NullSink null_sink;
    FailingSink device(c.fail_at);
    AudioPump pump(card, c.device ? static_cast<audio::AudioSink&>(device) : null_sink);
    AudioPacer pacer(pump, Pacing::real_time);
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < SLICES; ++i) pacer.run_slice(m);
    clock_gettime(CLOCK_MONOTONIC, &b);
    const double elapsed = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
    if (c.wall_clock_waits) {
      EXPECT_GE(elapsed, PACED_SECONDS) << c.what;
    } else {
      EXPECT_LT(elapsed, PACED_SECONDS / 2) << c.what;
    }
  }
}

// A device sink that takes frames at once (ALSA's null device) must not let the machine race:
// beyond the lead a real device never reaches, the wall clock holds it back.
TEST(AudioPacer, ADeviceThatDoesNotBlockIsHeldBackOnceFarAhead) {
  machine::Machine m;
  FakeCard card({{0, 44100}});
  FailingSink device(UINT64_MAX);
  AudioPump pump(card, device);
  AudioPacer pacer(pump, Pacing::real_time);
  constexpr int SLICES = 100;
  const double emulated = (SLICES - 1) * 1024 / 44100.0;
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < SLICES; ++i) pacer.run_slice(m);
  clock_gettime(CLOCK_MONOTONIC, &b);
  const double elapsed = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
  EXPECT_GE(elapsed, emulated - audio::AUDIO_DEVICE_LEAD_NS * 1e-9);
  EXPECT_LT(elapsed, emulated);
}

TEST(AudioPump, TakesEveryRateTheCardRenderedSinceTheLastCall) {
  // The card keeps one stretch of output per rate; a pump that took only the oldest would leave
  // the rest behind a slice late, and lose it at the end.
  machine::Machine m;
  machine::GusCard card(m);
  audio::CardSource source(card);
  NullSink sink;
  AudioPump pump(source, sink);
  m.elapse(SECOND / 2);
  card.write8(GUS_BASE + GUS_REGISTER_SELECT_PORT, GUS_REG_ACTIVE_VOICES);
  card.write8(GUS_BASE + GUS_DATA_HIGH_PORT, GUS_ACTIVE_VOICES_FLAGS | (20 - 1));
  ASSERT_EQ(card.output_rate_hz(), 30870u);
  m.elapse(SECOND / 2);
  ASSERT_TRUE(pump.pump_to(m.now()));
  EXPECT_GE(pump.frames_written(), 44100u - 1536);  // all but what the resampler holds back
  ASSERT_TRUE(pump.finish());
  EXPECT_NEAR(static_cast<double>(sink.frames_written()), 44100.0, 2.0);
}

}  // namespace
