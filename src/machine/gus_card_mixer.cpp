// The card's mixer: time to frames, the voice loop and the stereo output. Choices:
// - volume law: the 12-bit volume is exponent e (bits 11..8) and mantissa m, gain (1 + m/256) * 2^(e-16),
//   linear inside each octave, as the GF1 builds it; volume 0 is silence;
// - pan law: left sqrt((15 - p) / 15), right sqrt(p / 15), the GF1's documented attenuation table
//   in linear form (constant power; 0 and 15 mute the far side);
// - headroom: a voice at full volume and full scale reaches half of full scale (-6 dB) on its side;
//   the sum is clipped to 16 bits, never wrapped;
// - voices at or above the active count are not processed; a stopped voice is not heard (its ramp
//   still runs); nothing moves while the synthesizer is in reset or its converter is off, and the
//   output is silent then and while the line output is off.
#include <algorithm>
#include <array>
#include <cmath>

#include "machine/gus_card.h"
#include "machine/gus_card_ramp.h"
#include "machine/gus_card_voice.h"

namespace machine {

namespace {
using gus_engine::AddressEngine;
using gus_engine::RampEngine;

// A step of time this long keeps ticks * rate + remainder within 64 bits.
constexpr uint64_t MAX_TICKS_PER_STEP = uint64_t{1} << 40;
constexpr int GAIN_BITS = 16;                 // volume gains in Q16
constexpr int PAN_BITS = 15;                  // pan gains in Q15
constexpr int MIX_SHIFT = GAIN_BITS + 1;      // the extra bit is the -6 dB headroom
constexpr int32_t PAN_POSITIONS = 16;
constexpr int32_t SAMPLE_MIN = -32768;
constexpr int32_t SAMPLE_MAX = 32767;

struct GainTables {
  std::array<int32_t, 4096> volume{};  // Q16 linear gain by 12-bit volume
  std::array<int32_t, PAN_POSITIONS> left{};
  std::array<int32_t, PAN_POSITIONS> right{};
};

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

struct VoiceGains {
  int32_t left;  // Q16
  int32_t right;
};

inline VoiceGains gains_for(const GainTables& t, int32_t volume, uint8_t pan) {
  const int32_t g = t.volume[static_cast<uint32_t>(volume) >> gus_engine::VOLUME_FRACTION_BITS];
  return VoiceGains{(g * t.left[pan]) >> PAN_BITS, (g * t.right[pan]) >> PAN_BITS};
}

// Mixes one running voice until the block ends, a boundary is crossed or its ramp stops; frames done.
// The engines are worked on as locals so the mix stores cannot make the compiler reload them.
template <bool Sixteen, bool Ramp, bool Backward>
uint32_t run_voice(const GainTables& t, const uint8_t* dram, AddressEngine& engine, RampEngine& ramp, uint8_t pan,
                   int32_t* __restrict mix, uint32_t frames) {
  AddressEngine e = engine;
  RampEngine r = ramp;
  VoiceGains g = gains_for(t, r.volume, pan);
  uint32_t i = 0;
  while (i < frames) {
    if constexpr (Ramp) g = gains_for(t, r.volume, pan);
    const int32_t s = Sixteen ? gus_engine::fetch16(dram, e.position) : gus_engine::fetch8(dram, e.position);
    mix[2 * i] += (s * g.left) >> MIX_SHIFT;
    mix[2 * i + 1] += (s * g.right) >> MIX_SHIFT;
    ++i;
    // The frame is heard at the volume before its ramp update.
    bool changed = gus_engine::step_address<Backward>(e);
    if constexpr (Ramp) changed |= gus_engine::step_ramp(r);
    if (changed) break;
  }
  engine = e;
  ramp = r;
  return i;
}

// A stopped voice whose ramp still runs: only the volume moves.
void run_ramp(RampEngine& r, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) {
    if (gus_engine::step_ramp(r)) return;
  }
}

bool halted(uint8_t control) { return (control & GUS_HALT_BITS) != 0; }

template <bool Sixteen, bool Ramp>
uint32_t run_direction(const GainTables& t, const uint8_t* dram, AddressEngine& e, RampEngine& r, uint8_t pan,
                       int32_t* mix, uint32_t frames) {
  return (e.control & GUS_VOICE_BACKWARD) ? run_voice<Sixteen, Ramp, true>(t, dram, e, r, pan, mix, frames)
                                          : run_voice<Sixteen, Ramp, false>(t, dram, e, r, pan, mix, frames);
}

// The inner loop specialised for the voice's width, ramp and direction.
uint32_t run_dispatch(const GainTables& t, const uint8_t* dram, AddressEngine& e, RampEngine& r, uint8_t pan,
                      int32_t* mix, uint32_t frames, bool sixteen, bool ramping) {
  if (sixteen) {
    return ramping ? run_direction<true, true>(t, dram, e, r, pan, mix, frames)
                   : run_direction<true, false>(t, dram, e, r, pan, mix, frames);
  }
  return ramping ? run_direction<false, true>(t, dram, e, r, pan, mix, frames)
                 : run_direction<false, false>(t, dram, e, r, pan, mix, frames);
}

int16_t clip(int32_t v) { return static_cast<int16_t>(std::clamp(v, SAMPLE_MIN, SAMPLE_MAX)); }

// True when the voice was heard in the block.
bool render_voice(const GainTables& t, const uint8_t* dram, Gf1Voice& v, int32_t* mix, uint32_t frames) {
  if (halted(v.control) && halted(v.ramp_control)) return false;
  const bool heard = !halted(v.control);
  AddressEngine e{v.position, v.start, v.end, v.frequency >> 1, v.control,
                  (v.ramp_control & GUS_RAMP_ROLLOVER) != 0, false};
  RampEngine r = gus_engine::make_ramp(v.volume, v.ramp_rate, v.ramp_start, v.ramp_end, v.ramp_control);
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
    done += run_dispatch(t, dram, e, r, v.pan, at, left, sixteen, ramping);
  }
  v.position = e.position;
  v.control = e.control;
  v.wave_irq_pending = v.wave_irq_pending || e.irq;
  v.volume = r.volume;
  v.ramp_control = r.control;
  v.ramp_irq_pending = v.ramp_irq_pending || r.irq;
  return heard;
}
}  // namespace

uint32_t GusCard::output_rate_hz() const { return rate_hz_; }

// Exact: frames due = (ticks * rate + carried remainder) / PIT rate, the remainder kept for next time.
void GusCard::render_due() {
  uint64_t ticks = rendered_tick_ - frame_anchor_tick_;
  uint64_t frames = 0;
  while (ticks > 0) {
    const uint64_t part = std::min(ticks, MAX_TICKS_PER_STEP);
    const uint64_t due = part * rate_hz_ + frame_remainder_;
    frames += due / PIT_INPUT_HZ;
    frame_remainder_ = due % PIT_INPUT_HZ;
    ticks -= part;
  }
  frame_anchor_tick_ = rendered_tick_;
  render(frames);
  schedule_next_frame();
}

uint64_t GusCard::next_due_tick() const {
  return frame_anchor_tick_ + (PIT_INPUT_HZ - frame_remainder_ + rate_hz_ - 1) / rate_hz_;
}

// Silence changes no state, so its frames can wait: uploads then cost no rendering at all.
void GusCard::schedule_next_frame() {
  next_frame_tick_ = (!synthesizer_running() || voices_idle_) ? NEVER : next_due_tick();
}

// Before a write that may end the silence: the silent frames so far are rendered first.
void GusCard::wake() {
  if (next_frame_tick_ == NEVER) render_due();
  voices_idle_ = false;
  next_frame_tick_ = next_due_tick();
}

// Moves the anchor to the rendered tick; no frame is due there, so the remainder stays below one frame.
void GusCard::settle_time() {
  frame_remainder_ += (rendered_tick_ - frame_anchor_tick_) * rate_hz_;
  frame_anchor_tick_ = rendered_tick_;
}

void GusCard::render(uint64_t frames) {
  while (frames > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(frames, MIX_BLOCK_FRAMES));
    render_block(n);
    frames -= n;
  }
}

void GusCard::render_block(uint32_t frames) {
  bool heard = false;
  if (synthesizer_running() && !voices_idle_) {
    std::fill(mix_, mix_ + 2 * frames, 0);
    const GainTables& t = gain_tables();
    bool live = false;
    for (uint8_t v = 0; v < active_voices_; ++v) {
      Gf1Voice& voice = voices_[v];
      heard |= render_voice(t, dram_.data(), voice, mix_, frames);
      live |= !halted(voice.control) || !halted(voice.ramp_control);
    }
    voices_idle_ = !live;
  }
  emit(mix_, frames, heard && !(mix_control_ & GUS_MIX_LINE_OUT_OFF));
}

void GusCard::emit(const int32_t* mix, uint32_t frames, bool audible) {
  if (pending_frames_ + frames > OUTPUT_LIMIT_FRAMES) {
    dropped_frames_ += frames;
    return;
  }
  const uint32_t rate = output_rate_hz();
  if (segment_count_ == 0 || segments_[(first_segment_ + segment_count_ - 1) % OUTPUT_SEGMENTS].rate_hz != rate) {
    if (segment_count_ == OUTPUT_SEGMENTS) {
      dropped_frames_ += frames;
      return;
    }
    OutputSegment& fresh = segments_[(first_segment_ + segment_count_) % OUTPUT_SEGMENTS];
    fresh.rate_hz = rate;
    fresh.samples.clear();
    ++segment_count_;
  }
  std::vector<int16_t>& out = segments_[(first_segment_ + segment_count_ - 1) % OUTPUT_SEGMENTS].samples;
  const size_t at = out.size();
  out.resize(at + 2 * static_cast<size_t>(frames));  // silence
  if (audible) {
    int16_t* to = out.data() + at;
    for (uint32_t i = 0; i < 2 * frames; ++i) to[i] = clip(mix[i]);
  }
  pending_frames_ += frames;
}

uint32_t GusCard::take_output(std::vector<int16_t>& dest) {
  if (next_frame_tick_ == NEVER) render_due();
  if (segment_count_ == 0) return output_rate_hz();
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
  return seg.rate_hz;
}

}  // namespace machine
