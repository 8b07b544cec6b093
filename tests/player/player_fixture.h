// Builds small songs in code, starts the player on them and steps it tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/driver.h"
#include "loader/module.h"
#include "loader/song_builder.h"
#include "loader/track.h"
#include "player/effects.h"
#include "player/player.h"
#include "player/player_state.h"

class PlayerTest : public ::testing::Test {
 protected:
  // A test that plays one song after another lets go of the last, as the program does before a
  // new song: its channels would otherwise start the next one pointing into the old module.
  void SetUp() override { player_release_module(player_song().player_module); }

  void TearDown() override {
    // The handles were set by hand; nothing is loaded in a driver.
    for (Module* m : modules_) {
      for (uint16_t i = 0; i < m->instrument_count; ++i) {
        Instrument& in = m->instruments[i];
        for (uint8_t s = 0; s < in.sample_count; ++s) in.samples[s].handle = -1;
      }
      module_free(m);
    }
  }

  SongBuilder& song(uint8_t channels = 1) {
    builder_ = std::make_unique<SongBuilder>(channels);
    return *builder_;
  }

  // An instrument with one sample of `length` samples.
  uint16_t instrument(SampleSpec spec = {}, uint32_t length = 10000) {
    const uint16_t i = builder_->add_instrument();
    builder_->add_sample(i, spec, std::vector<int16_t>(length, 0));
    return i;
  }

  // Builds the module, gives sample k (counted over all instruments) the handle k, starts the player
  // and runs the two start-up ticks: the next tick is row 0, tick 0.
  Module* start(bool skip_startup = true) {
    Module* m = builder_->build();
    EXPECT_NE(m, nullptr);
    modules_.push_back(m);
    int16_t handle = 0;
    for (uint16_t i = 0; i < m->instrument_count; ++i) {
      Instrument& in = m->instruments[i];
      for (uint8_t s = 0; s < in.sample_count; ++s) in.samples[s].handle = handle++;
    }
    player_start(m);
    if (skip_startup) ticks(2);
    return m;
  }

  static void ticks(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) tick();
  }

  // One player tick; the kick flags are then taken back as the driver's tick would.
  static void tick() {
    player_tick();
    last_kick_ = 0;
    for (uint8_t v = 0; v < MAX_VOICES; ++v) {
      if (driver_state().voices[v].kick) last_kick_ |= 1u << v;
      driver_state().voices[v].kick = 0;
    }
  }
  static bool kicked(uint8_t voice) { return (last_kick_ >> voice) & 1u; }

  // Per tick, a value read after the tick.
  template <typename F>
  static std::vector<int> record(uint32_t n, F read) {
    std::vector<int> out;
    for (uint32_t i = 0; i < n; ++i) {
      tick();
      out.push_back(static_cast<int>(read()));
    }
    return out;
  }

  static ChannelState& ch(uint8_t c = 0) { return player_channel(c); }

  std::unique_ptr<SongBuilder> builder_;
  std::vector<Module*> modules_;
  static inline uint32_t last_kick_ = 0;
};
