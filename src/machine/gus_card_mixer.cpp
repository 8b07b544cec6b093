// The card's mixer: time to frames, the voice loop (each voice mixed as far as it is due when it is
// touched) and the stereo output. Choices:
// - volume law: the 12-bit volume is exponent e (bits 11..8) and mantissa m, gain (1 + m/256) * 2^(e-16),
//   linear inside each octave, as the GF1 builds it; volume 0 is silence;
// - pan law: left sqrt((15 - p) / 15), right sqrt(p / 15), the GF1's documented attenuation table
//   in linear form (constant power; 0 and 15 mute the far side);
// - headroom: a voice at full volume and full scale reaches half of full scale (-6 dB) on its side;
//   the sum is clipped to 16 bits, never wrapped;
// - voices at or above the active count are not processed; a stopped voice is not heard (its ramp
//   still runs); nothing moves while the synthesizer is in reset or its converter is off, and the
//   output is silent then and while the line output is off;
// - a voice's level for meters is not taken frame by frame (the voice loop runs at about a cycle
//   a frame, so even that would show): the mixer notes the span of memory it plays and its loudest
//   volume, and the peak is worked out from those when it is taken or the voice jumps elsewhere:
//   the largest sample of the span at the loudest gain of its side, rounded up. The voice's own
//   largest value is lower only by the interpolation between samples and a ramp's way down.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "machine/gus_card.h"
#include "machine/gus_card_mix.h"
#include "machine/gus_card_ramp.h"
#include "machine/gus_card_voice.h"

namespace machine {

namespace gus_mix {

const GainTables& gain_tables() {
  static const GainTables tables = [] {
    GainTables t;
    for (int32_t i = 1; i < 4096; ++i) {
      const int32_t exponent = i >> 8;
      const int32_t mantissa = i & 0xFF;
      t.volume[i] = ((256 + mantissa) << exponent) >> 8;
    }
    const double full = (1 << PAN_BITS) - 1;
    for (int32_t p = 0; p < PAN_POSITIONS; ++p) {
      t.left[p] = static_cast<int32_t>(std::lround(full * std::sqrt((15.0 - p) / 15.0)));
      t.right[p] = static_cast<int32_t>(std::lround(full * std::sqrt(p / 15.0)));
    }
    return t;
  }();
  return tables;
}

}  // namespace gus_mix

namespace {
using gus_engine::AddressEngine;
using gus_engine::RampEngine;
using gus_mix::GainTables;
using gus_mix::VectorKernels;
using gus_mix::VoiceGains;

// A step of time this long keeps ticks * rate + remainder within 64 bits.
constexpr uint64_t MAX_TICKS_PER_STEP = uint64_t{1} << 40;

// One frame of a running voice into mix[0], mix[1], and its step; true at a boundary or where the
// ramp stops.
template <bool Sixteen, bool Ramp, bool Backward>
inline bool mix_frame(const GainTables& t, const uint8_t* dram, AddressEngine& e, RampEngine& r, uint8_t pan,
                      int32_t* __restrict mix) {
  const VoiceGains g = gus_mix::gains_for(t, r.volume, pan);
  const int32_t s = Sixteen ? gus_engine::fetch16(dram, e.position) : gus_engine::fetch8(dram, e.position);
  mix[0] += (s * g.left) >> gus_mix::MIX_SHIFT;
  mix[1] += (s * g.right) >> gus_mix::MIX_SHIFT;
  // The frame is heard at the volume before its ramp update.
  bool changed = gus_engine::step_address<Backward>(e);
  if constexpr (Ramp) changed |= gus_engine::step_ramp(r);
  return changed;
}

// Mixes one running voice until the block ends, a boundary is crossed or its ramp stops; frames done.
// The engines are worked on as locals so the mix stores cannot make the compiler reload them.
// This frame-by-frame loop is the reference: the vector kernels must give its bytes.
template <bool Sixteen, bool Ramp, bool Backward>
uint32_t run_voice(const GainTables& t, const uint8_t* dram, AddressEngine& engine, RampEngine& ramp, uint8_t pan,
                   int32_t* __restrict mix, uint32_t frames) {
  AddressEngine e = engine;
  RampEngine r = ramp;
  uint32_t i = 0;
  while (i < frames) {
    const bool changed = mix_frame<Sixteen, Ramp, Backward>(t, dram, e, r, pan, mix + 2 * i);
    ++i;
    if (changed) break;
  }
  engine = e;
  ramp = r;
  return i;
}

// How many steps of size step stay short of a bound distance away (a step that reaches it is a
// boundary); limit when none can.
uint32_t steps_short_of(int32_t distance, int32_t step, uint32_t limit) {
  if (distance <= 0) return 0;
  if (step == 0) return limit;
  return std::min<uint32_t>(static_cast<uint32_t>((distance - 1) / step), limit);
}

// The frames before the one whose step crosses a boundary or stops the ramp: frame i plays at
// position +- i * step and volume +- i * ramp step, and its step reaches no bound.
template <bool Ramp, bool Backward>
uint32_t frames_inside(const AddressEngine& e, const RampEngine& r, uint32_t frames) {
  uint32_t n = steps_short_of(Backward ? e.position - e.start : e.end - e.position, e.step, frames);
  if constexpr (Ramp) {
    const bool down = (r.control & GUS_RAMP_DOWNWARDS) != 0;
    n = steps_short_of(down ? r.volume - r.low : r.high - r.volume, r.step, n);
  }
  return n;
}

static_assert(GusCard::MIX_SLACK_FRAMES >= gus_mix::MAX_VECTOR_FRAMES);

// Whether the kernels may work on frames at positions from, from + step, ... (count of them): all
// within 0 .. 2^29, and for 16-bit data short of a bank's last word, whose next word wraps to the
// bank's first (the frame-by-frame loop does that).
template <bool Sixteen>
bool kernels_fit(int32_t from, int32_t step, uint32_t count) {
  const int64_t to = from + static_cast<int64_t>(count - 1) * step;
  const int64_t low = std::min<int64_t>(from, to), high = std::max<int64_t>(from, to);
  if (low < 0 || high > gus_engine::POSITION_MASK) return false;
  if constexpr (Sixteen) {
    const auto a = static_cast<uint32_t>(low >> gus_engine::POSITION_FRACTION_BITS);
    const auto b = static_cast<uint32_t>(high >> gus_engine::POSITION_FRACTION_BITS);
    if ((a | gus_engine::WORD_IN_BANK_MASK) <= b) return false;
  }
  return true;
}

// Loops up to this many steps long are gone round inside the kernels; a longer one's end comes
// seldom enough to be met by the frame-by-frame step.
constexpr int64_t SHORT_LOOP_STEPS = 1024;

// Whether the kernels can take the voice round its loop: forwards, not ping-pong, from inside a
// short loop of at least a vector's steps whose memory they may read.
template <bool Sixteen>
bool goes_round(const AddressEngine& e) {
  if ((e.control & (GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL)) != GUS_VOICE_LOOP || e.step <= 0) return false;
  const int64_t length = int64_t{e.end} - e.start;
  return length >= int64_t{gus_mix::MAX_VECTOR_FRAMES} * e.step && length <= SHORT_LOOP_STEPS * e.step &&
         e.position >= e.start && e.position < e.end && kernels_fit<Sixteen>(e.start, e.end - 1 - e.start, 2);
}

// Vector kernels up to the next boundary, then the reference loop for the boundary frame (and for
// what the vectors left where a last vector could not reach past the run); on while the voice and
// its ramp keep their course.
template <bool Sixteen, bool Ramp, bool Backward>
uint32_t run_voice_vectors(const VectorKernels& k, const GainTables& t, const uint8_t* dram, AddressEngine& e,
                           RampEngine& r, uint8_t pan, int32_t* mix, uint32_t frames) {
  const int32_t step = Backward ? -e.step : e.step;
  const uint8_t control = e.control;
  const uint8_t ramp_control = r.control;
  uint32_t done = 0;
  while (done < frames) {
    // Fewer frames than a vector (a port access in the middle of a tick): not worth setting one up.
    if (frames - done < k.width) {
      return done + run_voice<Sixteen, Ramp, Backward>(t, dram, e, r, pan, mix + 2 * done, frames - done);
    }
    if constexpr (!Backward) {
      if (k.goes_round_loops && goes_round<Sixteen>(e)) {
        // Round and round a forward loop in one run: only the ramp's bound ends it.
        uint32_t n = frames - done;
        int32_t volume_step = 0;
        if constexpr (Ramp) {
          const bool down = (r.control & GUS_RAMP_DOWNWARDS) != 0;
          n = steps_short_of(down ? r.volume - r.low : r.high - r.volume, r.step, n);
          volume_step = down ? -r.step : r.step;
        }
        if (n > 0) {
          const int32_t length = e.end - e.start;
          const gus_mix::VoiceRun run{dram, e.position, step, r.volume, volume_step, pan, e.end, length};
          const gus_mix::RunKernel kernel = Sixteen ? (Ramp ? k.ramp16 : k.steady16) : (Ramp ? k.ramp8 : k.steady8);
          kernel(t, run, mix + 2 * done, n);
          const int64_t travelled = int64_t{e.position - e.start} + int64_t{n} * step;
          if (travelled >= length && (e.control & GUS_VOICE_IRQ)) e.irq = true;
          e.position = e.start + static_cast<int32_t>(travelled % length);
          r.volume += static_cast<int32_t>(n) * volume_step;
          done += n;
          if (done == frames) break;
        }
        // The frame whose ramp step reaches the bound.
        mix_frame<Sixteen, Ramp, Backward>(t, dram, e, r, pan, mix + 2 * done);
        ++done;
        if (e.control != control || r.control != ramp_control) break;
        continue;
      }
    }
    const uint32_t inside = frames_inside<Ramp, Backward>(e, r, frames - done);
    // All of them where the last vector's reach allows, else whole vectors, else none.
    uint32_t n = inside;
    if (n > 0 && !kernels_fit<Sixteen>(e.position, step, (n + k.width - 1) & ~(k.width - 1))) {
      n &= ~(k.width - 1);
      if (n > 0 && !kernels_fit<Sixteen>(e.position, step, n)) n = 0;
    }
    if (n > 0) {
      int32_t volume_step = 0;
      if constexpr (Ramp) volume_step = (r.control & GUS_RAMP_DOWNWARDS) ? -r.step : r.step;
      const gus_mix::VoiceRun run{dram, e.position, step, r.volume, volume_step, pan};
      const gus_mix::RunKernel kernel = Sixteen ? (Ramp ? k.ramp16 : k.steady16) : (Ramp ? k.ramp8 : k.steady8);
      kernel(t, run, mix + 2 * done, n);
      e.position += static_cast<int32_t>(n) * step;
      r.volume += static_cast<int32_t>(n) * volume_step;
      done += n;
      if (done == frames) break;
    }
    const uint32_t scalar = std::min(inside - n + 1, frames - done);
    // Mostly the one frame at the boundary (short loops cross one every few vectors): inline.
    uint32_t ran = 1;
    if (scalar == 1) {
      mix_frame<Sixteen, Ramp, Backward>(t, dram, e, r, pan, mix + 2 * done);
    } else {
      ran = run_voice<Sixteen, Ramp, Backward>(t, dram, e, r, pan, mix + 2 * done, scalar);
    }
    done += ran;
    if (ran < scalar || e.control != control || r.control != ramp_control) break;
  }
  return done;
}

template <bool Sixteen, bool Ramp, bool Backward>
uint32_t run_voice_with(const VectorKernels* k, const GainTables& t, const uint8_t* dram, AddressEngine& e,
                        RampEngine& r, uint8_t pan, int32_t* mix, uint32_t frames) {
  return k ? run_voice_vectors<Sixteen, Ramp, Backward>(*k, t, dram, e, r, pan, mix, frames)
           : run_voice<Sixteen, Ramp, Backward>(t, dram, e, r, pan, mix, frames);
}

// A stopped voice whose ramp still runs: only the volume moves.
void run_ramp(RampEngine& r, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    if (gus_engine::step_ramp(r)) return;
  }
}

bool halted(uint8_t control) { return (control & GUS_HALT_BITS) != 0; }

template <bool Sixteen, bool Ramp>
uint32_t run_direction(const VectorKernels* k, const GainTables& t, const uint8_t* dram, AddressEngine& e,
                       RampEngine& r, uint8_t pan, int32_t* mix, uint32_t frames) {
  return (e.control & GUS_VOICE_BACKWARD) ? run_voice_with<Sixteen, Ramp, true>(k, t, dram, e, r, pan, mix, frames)
                                          : run_voice_with<Sixteen, Ramp, false>(k, t, dram, e, r, pan, mix, frames);
}

// The inner loop specialised for the voice's width, ramp and direction; k null for the reference.
uint32_t run_dispatch(const VectorKernels* k, const GainTables& t, const uint8_t* dram, AddressEngine& e,
                      RampEngine& r, uint8_t pan, int32_t* mix, uint32_t frames, bool sixteen, bool ramping) {
  if (sixteen) {
    return ramping ? run_direction<true, true>(k, t, dram, e, r, pan, mix, frames)
                   : run_direction<true, false>(k, t, dram, e, r, pan, mix, frames);
  }
  return ramping ? run_direction<false, true>(k, t, dram, e, r, pan, mix, frames)
                 : run_direction<false, false>(k, t, dram, e, r, pan, mix, frames);
}

// A voice's registers as the engines work on them, and what the engines change back into them.
AddressEngine address_engine_of(const Gf1Voice& v) {
  return AddressEngine{v.position, v.start, v.end, v.frequency >> 1, v.control,
                       (v.ramp_control & GUS_RAMP_ROLLOVER) != 0, false};
}

RampEngine ramp_engine_of(const Gf1Voice& v) {
  return gus_engine::make_ramp(v.volume, v.ramp_rate, v.ramp_start, v.ramp_end, v.ramp_control);
}

void store_engines(Gf1Voice& v, const AddressEngine& e, const RampEngine& r) {
  v.position = e.position;
  v.control = e.control;
  v.wave_irq_pending = v.wave_irq_pending || e.irq;
  v.volume = r.volume;
  v.ramp_control = r.control;
  v.ramp_irq_pending = v.ramp_irq_pending || r.irq;
}

// True when the voice was heard in the block.
bool render_voice(const VectorKernels* k, const GainTables& t, const uint8_t* dram, Gf1Voice& v, int32_t* mix,
                  uint32_t frames) {
  if (halted(v.control) && halted(v.ramp_control)) return false;
  const bool heard = !halted(v.control);
  AddressEngine e = address_engine_of(v);
  RampEngine r = ramp_engine_of(v);
  const bool sixteen = (v.control & GUS_VOICE_16BIT) != 0;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t left = frames - done;
    int32_t* at = mix + 2 * done;
    const bool ramping = !halted(r.control);
    if (halted(e.control)) {
      if (ramping) run_ramp(r, left);
      break;
    }
    done += run_dispatch(k, t, dram, e, r, v.pan, at, left, sixteen, ramping);
  }
  store_engines(v, e, r);
  return heard;
}

// Advances of at most this many frames first try whether they stay short of every bound.
constexpr uint64_t SHORT_ADVANCE_FRAMES = 64;

// Whether frames more steps of the running address and ramp stay short of their bounds.
bool short_of_bounds(const AddressEngine& e, const RampEngine& r, int32_t frames) {
  if (!halted(e.control)) {
    const int32_t distance = (e.control & GUS_VOICE_BACKWARD) ? e.position - e.start : e.end - e.position;
    if (frames * e.step >= distance) return false;
  }
  if (!halted(r.control)) {
    const int32_t distance = (r.control & GUS_RAMP_DOWNWARDS) ? r.volume - r.low : r.high - r.volume;
    if (frames * r.step >= distance) return false;
  }
  return true;
}

// Moves a voice on by frames as render_voice would, without its audio: straight to the frame
// before its next boundary or ramp bound, then that frame by the same steps as the mix takes.
void advance_voice(Gf1Voice& v, uint64_t frames) {
  if (halted(v.control) && halted(v.ramp_control)) return;
  AddressEngine e = address_engine_of(v);
  RampEngine r = ramp_engine_of(v);
  // A poll mostly finds a frame or two more due, far from any bound: no division for that.
  if (frames <= SHORT_ADVANCE_FRAMES && short_of_bounds(e, r, static_cast<int32_t>(frames))) {
    const auto n = static_cast<int32_t>(frames);
    if (!halted(e.control)) e.position += n * ((e.control & GUS_VOICE_BACKWARD) ? -e.step : e.step);
    if (!halted(r.control)) r.volume += n * ((r.control & GUS_RAMP_DOWNWARDS) ? -r.step : r.step);
    frames = 0;
  }
  while (frames > 0) {
    const bool playing = !halted(e.control);
    const bool ramping = !halted(r.control);
    if (!playing && !ramping) break;
    const bool backward = (e.control & GUS_VOICE_BACKWARD) != 0;
    const bool down = (r.control & GUS_RAMP_DOWNWARDS) != 0;
    const auto limit = static_cast<uint32_t>(std::min<uint64_t>(frames, GusCard::MIX_WINDOW_FRAMES));
    uint32_t n = limit;
    if (playing) n = steps_short_of(backward ? e.position - e.start : e.end - e.position, e.step, n);
    if (ramping) n = steps_short_of(down ? r.volume - r.low : r.high - r.volume, r.step, n);
    if (playing) e.position += static_cast<int32_t>(n) * (backward ? -e.step : e.step);
    if (ramping) r.volume += static_cast<int32_t>(n) * (down ? -r.step : r.step);
    frames -= n;
    if (frames == 0 || n == limit) continue;
    if (playing) {
      if (backward) {
        gus_engine::step_address<true>(e);
      } else {
        gus_engine::step_address<false>(e);
      }
    }
    if (ramping) gus_engine::step_ramp(r);
    --frames;
  }
  store_engines(v, e, r);
}

// The frames a voice plays on from where it stands before its address or ramp reaches a bound
// (at most `limit`), and its position and volume steps per frame meanwhile: advance_voice over
// those frames only adds the steps.
uint32_t steady_frames(const Gf1Voice& v, uint32_t limit, int32_t& position_step, int32_t& volume_step) {
  const AddressEngine e = address_engine_of(v);
  const RampEngine r = ramp_engine_of(v);
  uint32_t n = limit;
  position_step = 0;
  volume_step = 0;
  if (!halted(e.control)) {
    const bool backward = (e.control & GUS_VOICE_BACKWARD) != 0;
    n = steps_short_of(backward ? e.position - e.start : e.end - e.position, e.step, n);
    position_step = backward ? -e.step : e.step;
  }
  if (!halted(r.control)) {
    const bool down = (r.control & GUS_RAMP_DOWNWARDS) != 0;
    n = steps_short_of(down ? r.volume - r.low : r.high - r.volume, r.step, n);
    volume_step = down ? -r.step : r.step;
  }
  return n;
}

const VectorKernels* kernels_of(GusMixer mixer) {
  switch (mixer) {
    case GusMixer::sse2:
      return gus_mix::sse2_kernels();
    case GusMixer::avx2:
      return gus_mix::avx2_kernels();
    default:
      return nullptr;
  }
}
}  // namespace

bool gus_mixer_supported(GusMixer mixer) { return mixer == GusMixer::reference || kernels_of(mixer) != nullptr; }

GusMixer gus_fastest_mixer() {
  static const GusMixer fastest = gus_mixer_supported(GusMixer::avx2)   ? GusMixer::avx2
                                  : gus_mixer_supported(GusMixer::sse2) ? GusMixer::sse2
                                                                        : GusMixer::reference;
  return fastest;
}

bool GusCard::set_mixer(GusMixer mixer) {
  if (!gus_mixer_supported(mixer)) return false;
  mixer_ = mixer;
  kernels_ = kernels_of(mixer);
  return true;
}

// Exact: frames due = (ticks * clock + carried remainder) / (voices * PIT rate), the remainder
// kept for next time.
void GusCard::render_due() {
  uint64_t ticks = rendered_tick_ - frame_anchor_tick_;
  uint64_t frames = 0;
  const uint64_t per_frame = frame_ticks();
  while (ticks > 0) {
    const uint64_t part = std::min(ticks, MAX_TICKS_PER_STEP);
    const uint64_t due = part * OUTPUT_CLOCK_HZ + frame_remainder_;
    frames += due / per_frame;
    frame_remainder_ = due % per_frame;
    ticks -= part;
  }
  frame_anchor_tick_ = rendered_tick_;
  due_frames_ += frames;
  schedule_next_frame();
}

uint64_t GusCard::next_due_tick() const {
  return frame_anchor_tick_ + (frame_ticks() - frame_remainder_ + OUTPUT_CLOCK_HZ - 1) / OUTPUT_CLOCK_HZ;
}

// Silence changes no state, so its frames can wait: uploads then cost no rendering at all.
void GusCard::schedule_next_frame() {
  next_frame_tick_ = (!synthesizer_running() || voices_idle_) ? NEVER : next_due_tick();
}

// Before a write that may end the silence: the silent frames so far fall due first.
void GusCard::wake() {
  if (next_frame_tick_ == NEVER) render_due();
  voices_idle_ = false;
  next_frame_tick_ = next_due_tick();
}


// Adds voice v's frames up to `to` to the mix. Voices are independent until the output sums them,
// so each can be mixed as far as it goes when it is touched: a tick's writes to one voice then
// cost one long run of that voice, not a short pass over every voice at each write.
void GusCard::mix_voice(uint8_t v, uint64_t to) {
  if (to - emitted_frames_ > MIX_WINDOW_FRAMES) {
    settle_all();
    return;
  }
  const uint64_t from = std::max(voice_frame_[v], emitted_frames_);
  if (from >= to) return;
  voice_frame_[v] = to;
  projections_[v].valid = false;
  if (v >= active_voices_ || !synthesizer_running()) return;
  int32_t* at = mix_.data() + 2 * (from - emitted_frames_);
  const int32_t position = voices_[v].position;
  const int32_t volume = voices_[v].volume;
  const auto frames = static_cast<uint32_t>(to - from);
  if (render_voice(kernels_, gus_mix::gain_tables(), dram_.get(), voices_[v], at, frames)) {
    mix_heard_ = true;
    note_played(v, position, volume, frames);
  }
}

// Reads see the voice at the frames due, as mixing it there would leave it; the mix itself waits
// for a write to the voice or for the output. The projection carries on from where the last read
// left it while nothing has touched the voice.
const Gf1Voice& GusCard::project_voice(uint8_t v) {
  VoiceProjection& p = projections_[v];
  if (due_frames_ - emitted_frames_ > MIX_WINDOW_FRAMES) settle_all();
  const uint64_t from = std::max(voice_frame_[v], emitted_frames_);
  // Voices beyond the active count and a card that does not run stand still, as mix_voice has it.
  if (from >= due_frames_ || v >= active_voices_ || !synthesizer_running()) return voices_[v];
  if (!p.valid || p.frame < from) p = VoiceProjection{true, from, voices_[v]};
  const uint64_t frames = due_frames_ - p.frame;
  if (due_frames_ <= p.steady_until) {
    p.voice.position += static_cast<int32_t>(frames) * p.position_step;
    p.voice.volume += static_cast<int32_t>(frames) * p.volume_step;
  } else {
    advance_voice(p.voice, frames);
    p.steady_until = due_frames_ + steady_frames(p.voice, MIX_WINDOW_FRAMES, p.position_step, p.volume_step);
  }
  p.frame = due_frames_;
  return p.voice;
}

// Every active voice up to the frames due, and those frames out, a window at a time. The voices
// take turns a block at a time, so the block of the mix they add to stays in the cache.
void GusCard::settle_all() {
  while (emitted_frames_ < due_frames_) {
    const uint64_t end = std::min(due_frames_, emitted_frames_ + MIX_WINDOW_FRAMES);
    const auto frames = static_cast<uint32_t>(end - emitted_frames_);
    const bool running = synthesizer_running();
    if (running && !voices_idle_) {
      for (uint64_t block = emitted_frames_; block < end; block += MIX_BLOCK_FRAMES) {
        for (uint8_t v = 0; v < active_voices_; ++v) mix_voice(v, std::min(end, block + MIX_BLOCK_FRAMES));
      }
      bool live = false;
      for (uint8_t v = 0; v < active_voices_; ++v) {
        live |= !halted(voices_[v].control) || !halted(voices_[v].ramp_control);
      }
      voices_idle_ = !live;
    }
    const bool audible = running && mix_heard_ && !(mix_control_ & GUS_MIX_LINE_OUT_OFF);
    for (uint32_t done = 0; done < frames; done += MIX_BLOCK_FRAMES) {
      emit(mix_.data() + 2 * done, std::min(frames - done, MIX_BLOCK_FRAMES), audible);
    }
    // An audible mix was cleared as it went out.
    if (mix_heard_ && !audible) std::fill(mix_.begin(), mix_.begin() + 2 * frames, 0);
    mix_heard_ = false;
    emitted_frames_ = end;
  }
}

void GusCard::emit(int32_t* mix, uint32_t frames, bool audible) {
  if (pending_frames_ + frames > OUTPUT_LIMIT_FRAMES) {
    dropped_frames_ += frames;
    if (audible) std::fill(mix, mix + 2 * frames, 0);
    return;
  }
  const FrameRate rate = frame_rate();
  if (segment_count_ == 0 || segments_[(first_segment_ + segment_count_ - 1) % OUTPUT_SEGMENTS].rate != rate) {
    if (segment_count_ == OUTPUT_SEGMENTS) {
      dropped_frames_ += frames;
      if (audible) std::fill(mix, mix + 2 * frames, 0);
      return;
    }
    OutputSegment& fresh = segments_[(first_segment_ + segment_count_) % OUTPUT_SEGMENTS];
    fresh.rate = rate;
    fresh.samples.clear();
    ++segment_count_;
  }
  std::vector<int16_t>& out = segments_[(first_segment_ + segment_count_ - 1) % OUTPUT_SEGMENTS].samples;
  const size_t at = out.size();
  out.resize(at + 2 * static_cast<size_t>(frames));  // silence
  if (audible) gus_mix::take_clipped(mix, out.data() + at, 2 * frames);
  pending_frames_ += frames;
}

void GusCard::note_played(uint8_t v, int32_t position, int32_t volume, uint32_t frames) {
  PlayedSpan& s = spans_[v];
  const Gf1Voice& now = voices_[v];
  const bool sixteen = (now.control & GUS_VOICE_16BIT) != 0;
  // Played on from where it stopped, in the same loop, or put elsewhere by the driver.
  if (s.any && (position != s.resume || now.start != s.start || now.end != s.end || sixteen != s.sixteen)) {
    fold_span(v);
  }
  const int32_t low = std::min(position, now.position), high = std::max(position, now.position);
  if (!s.any) {
    s = PlayedSpan{true, false, sixteen, low, high, now.start, now.end, volume, now.pan, now.position};
  } else {
    s.low = std::min(s.low, low);
    s.high = std::max(s.high, high);
  }
  s.volume = std::max({s.volume, volume, now.volume});
  s.pan = now.pan;
  s.resume = now.position;
  // Not as far from where it started as it went: it went round its loop (or turned in it).
  s.went_round |= (now.control & GUS_VOICE_LOOP) && high - low != static_cast<int64_t>(frames) * (now.frequency >> 1);
}

void GusCard::fold_span(uint8_t v) {
  PlayedSpan& s = spans_[v];
  if (!s.any) return;
  s.any = false;
  const int32_t low = s.went_round ? std::min(s.low, s.start) : s.low;
  const int32_t high = s.went_round ? std::max(s.high, s.end) : s.high;
  const auto first = static_cast<uint32_t>(low >> gus_engine::POSITION_FRACTION_BITS) & gus_engine::ADDRESS_MASK;
  const auto last = static_cast<uint32_t>(high >> gus_engine::POSITION_FRACTION_BITS) & gus_engine::ADDRESS_MASK;
  // One more for the sample the last frame interpolated towards.
  uint32_t count = last >= first ? last - first + 2 : gus_engine::ADDRESS_MASK - first + 2;
  int32_t largest;
  if (s.sixteen) {
    count = std::min(count, gus_engine::WORD_IN_BANK_MASK - (first & gus_engine::WORD_IN_BANK_MASK) + 1);
    largest = gus_mix::sample_peak(dram_.get(), gus_engine::word_byte_address(first), count, true);
  } else {
    largest = gus_mix::sample_peak(dram_.get(), first, count, false);
  }
  const VoiceGains g = gus_mix::gains_for(gus_mix::gain_tables(), s.volume, s.pan);
  const int64_t gain = std::max(g.left, g.right);
  const auto peak = static_cast<int32_t>((largest * gain + (int64_t{1} << gus_mix::MIX_SHIFT) - 1) >> gus_mix::MIX_SHIFT);
  voice_peak_[v] = std::max(voice_peak_[v], peak);
}

int32_t GusCard::take_voice_peak(uint8_t v) {
  v %= GUS_MAX_ACTIVE_VOICES;
  fold_span(v);
  return std::exchange(voice_peak_[v], 0);
}

FrameRate GusCard::take_output(std::vector<int16_t>& dest) {
  if (next_frame_tick_ == NEVER) render_due();
  settle();
  if (segment_count_ == 0) return frame_rate();
  OutputSegment& seg = segments_[first_segment_];
  const size_t before = dest.size();
  if (dest.empty()) {
    dest.swap(seg.samples);
  } else {
    dest.insert(dest.end(), seg.samples.begin(), seg.samples.end());
  }
  pending_frames_ -= (dest.size() - before) / 2;
  seg.samples.clear();  // keeps the storage (the taker's old buffer after a swap) for reuse
  first_segment_ = (first_segment_ + 1) % OUTPUT_SEGMENTS;
  --segment_count_;
  return seg.rate;
}

}  // namespace machine
