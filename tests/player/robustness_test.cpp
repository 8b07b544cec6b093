// Random songs within the loader's checks: the player stays inside its tables (the sanitizer build
// watches the reads) and keeps every output in range.
#include <random>
#include <vector>

#include "player_fixture.h"

namespace {

class RandomSongs : public PlayerTest {
 protected:
  // A fixed seed, so a failing song number can be played again. The distribution's results depend
  // on the standard library, so another one may draw other songs.
  std::mt19937 rng_{20261222};
  // Set before random_song(): it shapes the envelope points, and the test reads it again to decide
  // whether the voice volume has an upper bound.
  bool rising_ = true;
  // Both ends are included, which is why indices are drawn up to count - 1.
  int any(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void random_envelope(Envelope& e) {
    e = Envelope{};
    if (any(0, 3) == 0) return;  // off
    // The shift binds before the or: a draw of 3 adds 6, so the two bits above the lowest are set
    // or clear in any combination.
    e.flags = static_cast<uint8_t>(ENV_ON | any(0, 3) << 1);
    e.point_count = static_cast<uint8_t>(any(2, ENVELOPE_POINTS));
    e.sustain_point = static_cast<uint8_t>(any(0, e.point_count - 1));
    e.loop_end_point = static_cast<uint8_t>(any(0, e.point_count - 1));
    // Drawn last because its upper limit is the loop end: the loop may be a single point but never
    // runs backwards.
    e.loop_start_point = static_cast<uint8_t>(any(0, e.loop_end_point));
    uint16_t position = 0;
    for (auto& p : e.points) {
      // Rising positions from 0 keep the values between the points; others may extrapolate.
      if (&p != &e.points[0]) position = static_cast<uint16_t>(rising_ ? position + any(1, 20) : any(0, 60));
      p = {position, static_cast<int16_t>(any(0, 256))};
    }
  }

  void random_song() {
    const uint8_t channels = static_cast<uint8_t>(any(1, MAX_CHANNELS));
    song(channels).speed(static_cast<uint8_t>(any(1, 8))).tempo(static_cast<uint8_t>(any(0, 255)));
    builder_->flags(static_cast<uint8_t>(any(0, 3)));
    const int instruments = any(1, 3);
    for (int i = 0; i < instruments; ++i) {
      const uint16_t in = builder_->add_instrument();
      const int samples = any(1, 3);
      for (int s = 0; s < samples; ++s) {
        SampleSpec spec;
        // The field is a rate in one pitch model and a finetune of 0 to 255 in the others, so half
        // the draws stay in the small range. 0 is possible in both.
        spec.base_rate = static_cast<uint16_t>(any(0, 1) ? any(0, 255) : any(0, 65535));
        spec.transpose = static_cast<uint8_t>(any(0, 255));
        spec.volume = static_cast<uint8_t>(any(0, 64));
        spec.panning = static_cast<uint8_t>(any(0, 255));
        spec.flags = static_cast<uint16_t>(SAMPLE_SIGNED | (any(0, 1) ? SAMPLE_OWN_PANNING : 0) |
                                           (any(0, 1) ? SAMPLE_LOOP : 0));
        // Drawn apart from the length below, so a loop may end past the sample data, and the
        // sample may be empty.
        spec.loop_end = static_cast<uint32_t>(any(0, 3000));
        builder_->add_sample(in, spec, std::vector<int16_t>(static_cast<size_t>(any(0, 2000)), 0));
      }
      Instrument& record = builder_->instrument(in);
      for (auto& n : record.note_sample) n = static_cast<uint8_t>(any(0, 1) ? any(0, samples - 1) : any(0, 255));
      random_envelope(record.volume_env);
      random_envelope(record.panning_env);
      record.fadeout = static_cast<uint16_t>(any(0, 4096));
    }
    const int patterns = any(1, 4);
    std::vector<uint8_t> orders;
    for (int p = 0; p < patterns; ++p) {
      const uint16_t rows = static_cast<uint16_t>(any(1, 64));
      builder_->add_pattern(rows);
      for (uint16_t r = 0; r < rows; ++r) {
        for (uint8_t c = 0; c < channels; ++c) {
          RowCell& cell = builder_->cell(static_cast<uint16_t>(p), r, c);
          if (any(0, 2) == 0) cell.note(static_cast<uint8_t>(any(0, 3) ? any(0, 96) : any(97, 255)));
          // The upper end is one past the last instrument, so some entries name an instrument that
          // does not exist.
          if (any(0, 3) == 0) cell.instrument(static_cast<uint8_t>(any(0, instruments)));
          for (int e = any(0, 3); e > 0; --e) {
            cell.effect(static_cast<uint8_t>(any(0, EFFECT_COUNT - 1)), static_cast<uint8_t>(any(0, 255)));
          }
        }
      }
    }
    // Zero draws leave the order list empty, a song that has no row to play.
    for (int o = any(0, 8); o > 0; --o) orders.push_back(static_cast<uint8_t>(any(0, patterns - 1)));
    builder_->orders(orders);
  }
};

TEST_F(RandomSongs, StayInRange) {
  for (int song_number = 0; song_number < 60; ++song_number) {
    SetUp();
    rising_ = song_number % 4 != 3;
    random_song();
    start(false);
    player_settings().loop_song = static_cast<uint16_t>(song_number % 2);
    // Master volume 100 allows a voice at most 63; 255 allows 63 * 255 / 100, truncated to 160.
    player_settings().master_volume = static_cast<uint8_t>(song_number % 3 == 0 ? 100 : 255);
    for (int t = 0; t < 1500; ++t) {
      // Forces a move forward at ticks 499 and 1499 and one back at tick 999, wherever the song
      // happens to be.
      if (t % 500 == 499) (t % 1000 == 499) ? player_next_position() : player_prev_position();
      tick();
      ASSERT_GE(player_settings().tempo, 1) << song_number << " tick " << t;
      // Every voice sounds one note at most: a channel's, or a kept one in the background.
      uint32_t held = 0;
      // One bit per voice, first for the notes kept in the background. Each channel then has to
      // find its voice's bit clear before setting it, so a voice shared by two notes fails at the
      // second.
      for (uint8_t v = 0; v < MAX_VOICES; ++v) held |= player_state().background[v].active ? 1u << v : 0;
      for (uint8_t c = 0; c < player_settings().player_channels; ++c) {
        const ChannelState& s = ch(c);
        if (s.voice != PLAYER_NO_VOICE) {
          ASSERT_LT(s.voice, player_settings().player_voices) << song_number << " tick " << t << " channel " << int(c);
          ASSERT_FALSE(held & (1u << s.voice)) << song_number << " tick " << t << " channel " << int(c);
          held |= 1u << s.voice;
        }
        ASSERT_GE(s.volume, 0) << song_number << " tick " << t << " channel " << int(c);
        ASSERT_LE(s.volume, 64) << song_number << " tick " << t << " channel " << int(c);
        ASSERT_GE(s.output_volume, 0);
        ASSERT_LE(s.output_volume, 64);
        ASSERT_GE(s.fade_volume, 0);
        if (t < 2 || player_at_end()) continue;  // no output stage on these ticks
        ASSERT_GE(s.output_period, 40);
        ASSERT_LE(s.output_period, 8000);
        // Points that do not rise can extrapolate beyond their own values, so the bound holds only
        // for songs with rising envelopes.
        if (rising_ && s.voice != PLAYER_NO_VOICE) {
          ASSERT_LE(driver_state().voices[s.voice].volume, 63 * player_settings().master_volume / 100) << song_number << " tick " << t;
        }
      }
    }
  }
}

}  // namespace
