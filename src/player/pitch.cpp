#include "player/pitch.h"

#include "loader/module.h"
#include "player/player_state.h"

namespace {

constexpr uint8_t SEMITONES = 12;
constexpr uint16_t FINETUNE_MAX = 255;
constexpr uint8_t FINETUNE_STEPS = 8;  // table entries per semitone
constexpr int32_t LINEAR_TOP_OCTAVE = 7;
constexpr int32_t LINEAR_SHIFT_LIMIT = 31;

const Module* playing_module() { return player_song().player_module; }

uint16_t period_model_flags() {
  const Module* m = playing_module();
  return m ? m->module_flags : 0;
}

}  // namespace

int16_t interpolate(int16_t x, int16_t x1, int16_t x2, int16_t y1, int16_t y2) {
  if (x1 == x2) return y1;
  const int16_t dx = static_cast<int16_t>(x - x1);
  const int16_t dy = static_cast<int16_t>(y2 - y1);
  const int16_t span = static_cast<int16_t>(x2 - x1);
  const int32_t product = static_cast<int32_t>(dx) * dy;  // |product| <= 2^30
  return static_cast<int16_t>(y1 + product / span);
}

uint16_t amiga_period(uint8_t note, uint16_t fine) {
  if (fine == 0) return ZERO_RATE_PERIOD;
  const uint8_t s = note % SEMITONES;
  const uint8_t o = note / SEMITONES;  // at most 21: the shift stays inside 32 bits
  const uint32_t scaled = (static_cast<uint32_t>(note_periods[s]) * 8363u) >> o;
  return static_cast<uint16_t>(scaled / fine);
}

uint16_t log_period(uint8_t note, uint16_t fine) {
  // A finetune above 255 (a base rate in the wrong model) would index past the table.
  if (fine > FINETUNE_MAX) fine = FINETUNE_MAX;
  const uint8_t s = note % SEMITONES;
  const uint8_t o = note / SEMITONES;
  const uint16_t i = static_cast<uint16_t>(FINETUNE_STEPS * s + (fine >> 4));  // at most 103
  const int16_t p = interpolate(static_cast<int16_t>(fine & 15), 0, 15, static_cast<int16_t>(finetune_periods[i]),
                                static_cast<int16_t>(finetune_periods[i + 1]));
  return static_cast<uint16_t>(static_cast<uint16_t>(p) >> o);
}

uint16_t linear_period(uint8_t note, uint16_t fine) {
  return static_cast<uint16_t>(LINEAR_PERIOD_BASE - 64 * note - (fine >> 1));
}

uint32_t linear_frequency(uint16_t period) {
  const int32_t x = LINEAR_PERIOD_OCTAVE0 - period;
  // Floor division: periods above 7680 fall into octave -1 (and lower) instead of a negative step.
  int32_t o = x / LINEAR_STEPS_PER_OCTAVE;
  int32_t r = x % LINEAR_STEPS_PER_OCTAVE;
  if (r < 0) {
    r += LINEAR_STEPS_PER_OCTAVE;
    --o;
  }
  const uint32_t base = static_cast<uint32_t>(linear_frequencies[r]) * 4u;
  // Above octave 7 (notes a sample's relative note lifts past B-7) the octaves go on doubling, as
  // FastTracker 2 plays them; the output period's floor of 40 keeps this inside octave 9.
  if (o > LINEAR_TOP_OCTAVE) return base << (o - LINEAR_TOP_OCTAVE);
  const int32_t shift = LINEAR_TOP_OCTAVE - o;
  if (shift > LINEAR_SHIFT_LIMIT) return 0;
  return base >> shift;
}

uint16_t note_period(uint8_t note, uint16_t fine) {
  const uint16_t flags = period_model_flags();
  if (!(flags & MODULE_FINETUNE_PERIODS)) return amiga_period(note, fine);
  if (flags & MODULE_LINEAR_PERIODS) return linear_period(note, fine);
  return log_period(note, fine);
}

uint32_t period_to_frequency(uint16_t period) {
  if (period_model_flags() & MODULE_LINEAR_PERIODS) return linear_frequency(period);
  if (period == 0) return 0;
  return PERIOD_CLOCK_HZ / period;
}
