#include "synth.h"

#include <algorithm>
#include <cmath>

namespace synth {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double INT16_FULL = 32767.0;

// Soft saturation, monotonic for |x| < 1.9.
double soft_clip(double x) { return x / (1.0 + 0.28 * x * x); }

// Scales a signal so its largest magnitude is peak (fraction of full scale) and rounds it.
std::vector<int16_t> to_int16(const std::vector<double>& signal, double peak) {
  double largest = 0;
  for (double v : signal) largest = std::fabs(v) > largest ? std::fabs(v) : largest;
  const double gain = largest > 0 ? peak * INT16_FULL / largest : 0;
  std::vector<int16_t> out(signal.size());
  for (size_t i = 0; i < signal.size(); ++i) out[i] = static_cast<int16_t>(std::lround(signal[i] * gain));
  return out;
}

// sin(2 pi j / size) for j = 0..size-1; exact periodicity for waves whose cycle divides size.
std::vector<double> sine_table(uint32_t size) {
  std::vector<double> table(size);
  for (uint32_t j = 0; j < size; ++j) table[j] = sine_turns(static_cast<double>(j) / size);
  return table;
}

// Weight of an attack-only component: 1 at the start, falling smoothly to exactly 0 at end.
double attack_weight(uint32_t n, uint32_t end) {
  if (n >= end) return 0;
  const double r = 1.0 - static_cast<double>(n) / end;
  return r * r * r;
}

uint32_t samples_for(double seconds, uint32_t rate_hz) { return static_cast<uint32_t>(seconds * rate_hz); }

// A one-shot sound ends where the voice stops: its last samples fall smoothly to 0, or the stop
// would click.
void fade_tail(std::vector<double>& s, uint32_t rate_hz) {
  const uint32_t n = std::min<uint32_t>(samples_for(0.012, rate_hz), static_cast<uint32_t>(s.size()));
  for (uint32_t i = 0; i < n; ++i) {
    const double r = static_cast<double>(i) / n;  // 0 at the very end
    s[s.size() - 1 - i] *= r * r;
  }
}

// A struck membrane: a sine whose pitch falls from low_hz + sweep_hz to low_hz, a noise click
// at the strike, and a soft saturation that thickens the body.
struct Membrane {
  double seconds, low_hz, sweep_hz, sweep_s, decay_s, onset_s, click, click_s, drive, peak;
  uint32_t seed;
};

Wave membrane(const Membrane& m) {
  const uint32_t rate = TONE_RATE_HZ;
  const uint32_t n = samples_for(m.seconds, rate);
  std::vector<double> s(n);
  Noise noise(m.seed);
  double phase = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    phase += (m.low_hz + m.sweep_hz * exp_of(-t / m.sweep_s)) / rate;
    const double onset = t < m.onset_s ? t / m.onset_s : 1;
    const double body = sine_turns(phase) * exp_of(-t / m.decay_s) * onset;
    const double click = noise.next() * m.click * exp_of(-t / m.click_s);
    s[i] = soft_clip(m.drive * (body + click));
  }
  fade_tail(s, rate);
  return {to_int16(s, m.peak), rate, 0, 0};
}

// High-passed noise with an exponential decay: the metal of a hi-hat.
Wave hat(double seconds, double decay_s, uint32_t seed, double peak) {
  const uint32_t rate = HAT_RATE_HZ;
  const uint32_t n = samples_for(seconds, rate);
  std::vector<double> s(n);
  Noise noise(seed);
  double x1 = 0;
  double x2 = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double x = noise.next();
    const double high = x - 2 * x1 + x2;  // second difference: only the top octaves remain
    x2 = x1;
    x1 = x;
    const double onset = t < 0.001 ? t / 0.001 : 1;
    s[i] = high * exp_of(-t / decay_s) * onset;
  }
  fade_tail(s, rate);
  return {to_int16(s, peak), rate, 0, 0};
}

}  // namespace

double sine_turns(double turns) {
  double x = turns - std::floor(turns + 0.5);  // [-0.5, 0.5)
  x *= 2 * PI;
  if (x > PI / 2) x = PI - x;
  if (x < -PI / 2) x = -PI - x;
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int k = 1; k <= 9; ++k) {
    term *= -x2 / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

double exp_of(double x) {
  int halvings = 0;
  while (std::fabs(x) > 0.5) {
    x /= 2;
    ++halvings;
  }
  double term = 1;
  double sum = 1;
  for (int k = 1; k <= 14; ++k) {
    term *= x / k;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

double Noise::next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<double>(state_) / 2147483648.0 - 1.0;
}

Wave kick() { return membrane({0.32, 46, 120, 0.03, 0.14, 0.002, 0.35, 0.003, 1.4, 0.95, 0x4B1C}); }
Wave tom() { return membrane({0.45, 98, 34, 0.04, 0.16, 0.003, 0.12, 0.01, 1.0, 0.8, 0x7031}); }

Wave snare() {
  const uint32_t rate = TONE_RATE_HZ;
  const uint32_t n = samples_for(0.24, rate);
  std::vector<double> s(n);
  Noise noise(0x5A4E);
  double previous = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double tone = 0.55 * sine_turns(185 * t) * exp_of(-t / 0.05) + 0.25 * sine_turns(330 * t) * exp_of(-t / 0.03);
    const double white = noise.next();
    const double bright = white - 0.65 * previous;  // tilt the noise towards the top
    previous = white;
    s[i] = tone + 0.55 * bright * exp_of(-t / 0.065);
  }
  fade_tail(s, rate);
  return {to_int16(s, 0.95), rate, 0, 0};
}

Wave closed_hat() { return hat(0.06, 0.012, 0xC105, 0.95); }
Wave open_hat() { return hat(0.42, 0.12, 0x09E7, 0.9); }

Wave bass(uint32_t cycle, uint32_t attack_cycles) {
  const uint32_t attack = cycle * attack_cycles;
  const uint32_t n = attack + cycle * 4;  // four steady cycles form the loop
  const std::vector<double> table = sine_table(cycle);
  const uint32_t harmonics = cycle / 2 - 1 < 40 ? cycle / 2 - 1 : 40;
  std::vector<double> s(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double bright = attack_weight(i, attack);  // the pluck opens the tone, then it settles
    double v = 0;
    for (uint32_t k = 1; k <= harmonics; ++k) {
      const double steady = 1.0 / (1.0 + (k / 4.0) * (k / 4.0));
      const double pluck = 1.0 / (1.0 + (k / 14.0) * (k / 14.0));
      const double weight = (steady + bright * (pluck - steady)) / k;
      v += weight * table[(k * i) % cycle];
    }
    s[i] = soft_clip(1.2 * v);
  }
  return {to_int16(s, 0.7), BASS_RATE_HZ, attack, n};
}

Wave lead() {
  constexpr uint32_t CYCLE = 64;
  // Over MEET cycles of the note one oscillator runs MEET - 1 cycles and the other MEET + 1:
  // detuned evenly about the note, so the pair sounds at the note's own pitch.
  constexpr uint32_t MEET = 300;
  constexpr uint32_t LOOP = CYCLE * MEET;
  constexpr uint32_t ATTACK = CYCLE * 16;
  const std::vector<double> table = sine_table(LOOP);
  // One cycle more than the loop: what follows the loop end continues the wave.
  std::vector<double> s(ATTACK + LOOP + CYCLE);
  for (uint32_t i = 0; i < s.size(); ++i) {
    const double blip = attack_weight(i, ATTACK);
    double v = 0;
    for (uint32_t k = 1; k <= 24; ++k) {
      const double weight = (1.0 + blip * (k > 3 ? 1.2 : 0)) / (k * (1.0 + (k / 9.0) * (k / 9.0)));
      const uint64_t a = static_cast<uint64_t>(k) * i * (MEET - 1) % LOOP;
      const uint64_t b = static_cast<uint64_t>(k) * i * (MEET + 1) % LOOP;
      v += weight * (table[a] + 0.8 * table[b]);
    }
    s[i] = v;
  }
  return {to_int16(s, 0.9), TONE_RATE_HZ, ATTACK, ATTACK + LOOP};
}

Wave pad() {
  constexpr uint32_t CYCLE = 128;  // C3 at TONE_RATE_HZ
  constexpr uint32_t START = CYCLE * 8;
  constexpr uint32_t LOOP = CYCLE * 104;
  // Cosine partials are even about every cycle boundary, so turning back there is seamless. The
  // card turns at the loop end between two samples, so one cycle follows it to read from.
  std::vector<double> cosine(CYCLE);
  for (uint32_t j = 0; j < CYCLE; ++j) cosine[j] = sine_turns(static_cast<double>(j) / CYCLE + 0.25);
  std::vector<double> s(START + LOOP + CYCLE);
  for (uint32_t i = 0; i < s.size(); ++i) {
    const double sweep = static_cast<double>(i) / (START + LOOP);
    double v = 0;
    for (uint32_t k = 1; k <= 20; ++k) {
      const double base = (k % 2 ? 1.0 : 0.55) / (k * (1.0 + (k / 6.0) * (k / 6.0)));
      const double motion = 1.0 + 0.6 * sine_turns(sweep * (1 + k % 3) + k * 0.13);
      v += base * motion * cosine[(k * i) % CYCLE];
    }
    s[i] = v;
  }
  return {to_int16(s, 0.8), TONE_RATE_HZ, START, START + LOOP};
}

Wave chip() {
  constexpr uint32_t CYCLE = 32;  // C5 at TONE_RATE_HZ
  constexpr uint32_t HALF = CYCLE * 8;
  std::vector<double> s(HALF * 2);
  double previous = -1;
  for (uint32_t i = 0; i < s.size(); ++i) {
    // Levels chosen so that each duty averages to 0: no offset to click when a note starts.
    const bool square = i < HALF;
    const bool high = (i % CYCLE) < (square ? CYCLE / 2 : CYCLE / 4);
    const double raw = high ? (square ? 1.0 : 1.5) : (square ? -1.0 : -0.5);
    // The loop's first sample follows its last one, a low of the 25% duty.
    if (i == HALF) previous = -0.5;
    s[i] = 0.5 * (raw + previous);  // takes the edge off the corners
    previous = raw;
  }
  return {to_int16(s, 0.8), TONE_RATE_HZ, HALF, HALF * 2};
}

Wave bell() {
  constexpr uint32_t CYCLE = 32;  // C5 at TONE_RATE_HZ
  constexpr uint32_t ATTACK = CYCLE * 128;
  constexpr uint32_t LOOP = CYCLE * 32;
  struct Partial {
    uint32_t ratio;
    double steady;
    double strike;
  };
  constexpr Partial PARTIALS[] = {{1, 1.0, 0.2}, {2, 0.35, 0.4}, {3, 0.1, 0.35}, {4, 0.08, 0.3}, {6, 0.0, 0.25}};
  std::vector<double> cosine(CYCLE);
  for (uint32_t j = 0; j < CYCLE; ++j) cosine[j] = sine_turns(static_cast<double>(j) / CYCLE + 0.25);
  std::vector<double> s(ATTACK + LOOP + CYCLE);  // one cycle past the turn, as for the pad
  for (uint32_t i = 0; i < s.size(); ++i) {
    const double strike = attack_weight(i, ATTACK);
    const double t = static_cast<double>(i) / TONE_RATE_HZ;
    double v = 0;
    for (const Partial& p : PARTIALS) v += (p.steady + p.strike * strike) * cosine[(p.ratio * i) % CYCLE];
    // Inharmonic shimmer of the strike, gone before the loop begins.
    v += 0.3 * strike * strike * sine_turns(2.76 * 523.25 * t);
    s[i] = v;
  }
  return {to_int16(s, 0.95), TONE_RATE_HZ, ATTACK, ATTACK + LOOP};
}

}  // namespace synth
