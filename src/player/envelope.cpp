#include "player/envelope.h"

#include "player/pitch.h"

namespace {

// Point indexes run in 8 bits and a loop whose start is its end at slot 11 names slot 12: every
// read goes through here so that no index leaves the 12 slots.
const EnvelopePoint& slot(const EnvelopeState* state, uint16_t index) {
  return state->points[index < ENVELOPE_POINTS ? index : ENVELOPE_POINTS - 1];
}

constexpr int VOLUME_PRODUCT_SHIFT = 23;

}  // namespace

void envelope_start(EnvelopeState* state, const Envelope* envelope) {
  state->flags = envelope->flags;
  state->point_count = envelope->point_count;
  state->sustain_point = envelope->sustain_point;
  state->loop_start_point = envelope->loop_start_point;
  state->loop_end_point = envelope->loop_end_point;
  state->sustain_loop = envelope->sustain_loop;
  state->sustain_start_point = envelope->sustain_start_point;
  state->points = envelope->points;
  state->position = 0;
  state->current_point = 0;
  state->next_point = 1;
  state->end_sounded = false;
  state->sustain_reached = false;
}

void envelope_set_position(EnvelopeState* state, uint16_t position) {
  if (!state->points || state->point_count == 0) return;
  state->end_sounded = false;
  state->sustain_reached = false;
  const uint8_t last = static_cast<uint8_t>((state->point_count < ENVELOPE_POINTS ? state->point_count : ENVELOPE_POINTS) - 1);
  uint8_t a = 0;
  while (a < last && slot(state, static_cast<uint16_t>(a + 1)).position <= position) ++a;
  if (a == last) {
    // Held on the last point, as the walker leaves it.
    state->current_point = last;
    state->next_point = last;
    state->position = slot(state, last).position;
    return;
  }
  state->current_point = a;
  state->next_point = static_cast<uint16_t>(a + 1);
  state->position = position;
}

int16_t envelope_interpolate(const EnvelopeState* state) {
  const EnvelopePoint& a = slot(state, state->current_point);
  const EnvelopePoint& b = slot(state, state->next_point);
  return interpolate(static_cast<int16_t>(state->position), static_cast<int16_t>(a.position),
                     static_cast<int16_t>(b.position), a.value, b.value);
}

int16_t envelope_step(EnvelopeState* state, uint16_t off_value, uint8_t key_on) {
  if (!(state->flags & ENV_ON) || !state->points) return static_cast<int16_t>(off_value);
  const int16_t v = envelope_interpolate(state);
  if (state->current_point == state->next_point && state->current_point + 1 >= state->point_count) state->end_sounded = true;

  const bool sustained = (state->flags & ENV_SUSTAIN) && key_on;
  // Held at the sustain point while the key is down.
  if (sustained && !state->sustain_loop && state->current_point == state->sustain_point &&
      state->position == slot(state, state->sustain_point).position) {
    state->sustain_reached = true;
    return v;
  }
  if (state->sustain_reached && (state->flags & ENV_SUSTAIN_OUTLASTS_RELEASE)) return v;

  uint16_t t = static_cast<uint16_t>(state->position + 1);
  uint8_t a = static_cast<uint8_t>(state->current_point);
  uint8_t b = static_cast<uint8_t>(state->next_point);
  if (slot(state, b).position <= t) {
    a = b;
    b = static_cast<uint8_t>(b + 1);
    if (sustained && state->sustain_loop && b > state->sustain_point) {
      // The sustain loop, while the key is down, goes before the envelope's own loop; one that
      // starts at or past its end holds on its end.
      const bool holds = state->sustain_start_point >= state->sustain_point;
      a = holds ? state->sustain_point : state->sustain_start_point;
      b = holds ? a : static_cast<uint8_t>(a + 1);
      t = slot(state, a).position;
    } else if (state->flags & ENV_LOOP) {
      if (b > state->loop_end_point) {
        a = state->loop_start_point;
        b = static_cast<uint8_t>(state->loop_start_point + 1);
        t = slot(state, state->loop_start_point).position;
      }
    } else if (b >= state->point_count) {
      // Reached the last point: stay on it.
      b = static_cast<uint8_t>(b - 1);
      t = static_cast<uint16_t>(t - 1);
    }
  }
  state->position = t;
  state->current_point = a;
  state->next_point = b;
  return v;
}

int16_t volume_product(int32_t fade, int16_t envelope_value, int16_t volume) {
  // Unsigned so that out-of-scale inputs wrap instead of overflowing; 32767 * 256 * 64 fits.
  const uint32_t product = static_cast<uint32_t>(fade) * static_cast<uint32_t>(static_cast<int32_t>(envelope_value)) *
                           static_cast<uint32_t>(static_cast<int32_t>(volume));
  return static_cast<int16_t>(product >> VOLUME_PRODUCT_SHIFT);
}

int16_t panning_mix(int16_t envelope_value, int16_t panning) {
  const int32_t distance = panning - 128;
  const int32_t room = 128 - (distance < 0 ? -distance : distance);
  return static_cast<int16_t>(panning + ((envelope_value - 128) * room) / 128);
}

namespace {

// round(65536 x 2^(k / 24)): the ratios of the half-semitones of one octave.
constexpr uint32_t HALF_SEMITONE_RATIOS[25] = {65536,  67456,  69433,  71468,  73562,  75717,  77936,  80220,  82570,
                                               84990,  87480,  90043,  92682,  95398,  98193,  101070, 104032, 107080,
                                               110218, 113448, 116772, 120194, 123715, 127341, 131072};
constexpr int32_t HALF_SEMITONES_PER_OCTAVE = 24;
constexpr int RATIO_SHIFT = 16;
constexpr int STEP_SHIFT = 8;  // the envelope's 1/256 half-semitones

}  // namespace

uint32_t envelope_pitch_frequency(uint32_t frequency, int16_t envelope_value) {
  if (envelope_value == 0) return frequency;
  const int32_t halves = envelope_value >> STEP_SHIFT;  // rounds down, also below 0
  const int32_t fraction = envelope_value & ((1 << STEP_SHIFT) - 1);
  int32_t octave = halves / HALF_SEMITONES_PER_OCTAVE;
  int32_t step = halves % HALF_SEMITONES_PER_OCTAVE;
  if (step < 0) {
    step += HALF_SEMITONES_PER_OCTAVE;
    --octave;
  }
  const uint64_t low = HALF_SEMITONE_RATIOS[step];
  const uint64_t ratio = low + (((HALF_SEMITONE_RATIOS[step + 1] - low) * static_cast<uint64_t>(fraction)) >> STEP_SHIFT);
  uint64_t shifted = (uint64_t{frequency} * ratio + (1u << (RATIO_SHIFT - 1))) >> RATIO_SHIFT;
  shifted = octave >= 0 ? shifted << octave : shifted >> -octave;
  return static_cast<uint32_t>(shifted > UINT32_MAX ? UINT32_MAX : shifted);
}
