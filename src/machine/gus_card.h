// The emulated Gravis UltraSound: GF1 register file, on-board memory, voice engines, ramps and mixer.
// Owns: the card's registers and memory, and the stereo frames it renders. Does not own the machine.
// Called by: the port bus (the driver's accesses), audio sinks and tests (advance_to, take_output).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "hw/gf1_registers.h"
#include "machine/frame_rate.h"
#include "machine/machine.h"
#include "machine/port_bus.h"

namespace machine {

namespace gus_mix {
struct VectorKernels;
}

// How the card runs its voice loop: frame by frame (the reference), or across the frames between
// two boundaries with SSE2 or AVX2 vectors. All give the same bytes.
enum class GusMixer : uint8_t { reference, sse2, avx2 };
bool gus_mixer_supported(GusMixer mixer);
// AVX2 where the host has it, else SSE2; what a card starts with.
GusMixer gus_fastest_mixer();

// One GF1 voice, in the forms the renderer works on.
struct Gf1Voice {
  uint8_t control = GUS_VOICE_STOPPED;  // voice control without the pending flag
  bool wave_irq_pending = false;
  uint16_t frequency = 0;  // FC register: step in samples per frame, 6.9 fixed point in bits 15..1
  int32_t start = 0;       // 20.9 fixed point: loop start address.fraction
  int32_t end = 0;         // 20.9 fixed point: loop end, or where a voice without loop stops
  int32_t position = 0;    // 20.9 fixed point: current address.fraction
  uint8_t ramp_rate = 0;   // range in bits 7..6 (every 1, 8, 64, 512 frames), increment in 5..0
  uint8_t ramp_start = 0;  // lower bound, bits 11..4 of a 12-bit volume
  uint8_t ramp_end = 0;    // upper bound, bits 11..4 of a 12-bit volume
  uint8_t ramp_control = GUS_RAMP_STOPPED;  // ramp control without the pending flag
  bool ramp_irq_pending = false;
  int32_t volume = 0;  // 12.10 fixed point: 12-bit logarithmic volume.ramp fraction
  uint8_t pan = 7;     // 0 left .. 15 right
};

// A GUS at a base port with 0 to 1024 KB of on-board memory (rounded down to whole 256 KB banks);
// with 0 KB no card answers and its ports read as open bus.
// Duties:
// - answers ports base+0x0..0xF and base+0x100..0x10F as the GF1 does for everything the driver uses;
// - keeps its rendering in step with the machine's clock: before a port access that changes what
//   a voice plays, that voice is mixed up to Machine::now(), so a register write is heard from that
//   moment on; a read of what playing changes in a voice sees it moved on to then without mixing
//   it; before an access that concerns the whole card (memory, mix control, reset, voice count,
//   interrupt status) all voices are mixed, and the frames go out;
// - renders 16-bit stereo frames at exactly 617400 / active voices Hz, clipped.
class GusCard : public PortDevice {
 public:
  GusCard(Machine& m, uint16_t base_port = 0x220, uint32_t dram_kb = 1024);
  ~GusCard() override;
  GusCard(const GusCard&) = delete;
  GusCard& operator=(const GusCard&) = delete;

  uint8_t read8(uint16_t port) override;
  void write8(uint16_t port, uint8_t value) override;
  uint16_t read16(uint16_t port) override;
  void write16(uint16_t port, uint16_t value) override;

  // The run of ports from the voice select to the DRAM port, which every register access, sample
  // upload and delay loop of the driver uses, is the bus's direct window (machine/cpu_ports.h):
  // what follows does what the accesses above do there, by offset from the voice select port.
  static constexpr uint32_t WINDOW_PORTS = GUS_DRAM_PORT - GUS_VOICE_SELECT_PORT + 1;
  static constexpr uint32_t WINDOW_DATA_LOW = GUS_DATA_LOW_PORT - GUS_VOICE_SELECT_PORT;
  static constexpr uint32_t WINDOW_DRAM = GUS_DRAM_PORT - GUS_VOICE_SELECT_PORT;
  uint8_t read_window8(uint32_t at) {
    switch (at + GUS_VOICE_SELECT_PORT) {
      case GUS_DRAM_PORT:
        return read_dram();
      case GUS_DATA_HIGH_PORT:
        return static_cast<uint8_t>(read_register(register_select_) >> 8);
      case GUS_DATA_LOW_PORT:
        return static_cast<uint8_t>(read_register(register_select_) & 0xFF);
      case GUS_VOICE_SELECT_PORT:
        return voice_select_;
      case GUS_REGISTER_SELECT_PORT:
        return register_select_;
      default:
        return OPEN_BUS_BYTE;
    }
  }
  void write_window8(uint32_t at, uint8_t value) {
    switch (at + GUS_VOICE_SELECT_PORT) {
      case GUS_DRAM_PORT:
        store_dram(value);
        break;
      case GUS_DATA_HIGH_PORT:
        write_data_high(value);
        break;
      case GUS_DATA_LOW_PORT:
        data_word_ = static_cast<uint16_t>((data_word_ & 0xFF00) | value);
        break;
      case GUS_VOICE_SELECT_PORT:
        voice_select_ = value & VOICE_SELECT_MASK;
        break;
      case GUS_REGISTER_SELECT_PORT:
        // The selects render nothing.
        register_select_ = value;
        data_word_ = 0;
        break;
      default:
        break;
    }
  }
  // Uploads write every sample byte to the DRAM port, mostly with no frame due: then the
  // catch-up would only bring the clock up, done inline.
  void store_dram(uint8_t value) {
    const uint64_t now = machine_.now();
    if (now < next_frame_tick_ && emitted_frames_ == due_frames_) {
      rendered_tick_ = std::max(rendered_tick_, now);
      if (dram_address_ < dram_bytes_) dram_[dram_address_] = value;
    } else {
      write_dram(value);
    }
  }
  uint16_t read_data_word() { return read_register(register_select_); }
  void write_data_word(uint16_t word) {
    // Uploads set the low address word before every sample byte, and the address changes nothing
    // that is played.
    if (register_select_ == GUS_REG_DRAM_ADDRESS_LOW) {
      data_word_ = word;
      set_dram_address_low(word);
      return;
    }
    data_word_ = word;
    execute(register_select_, word);
  }
  uint8_t read_dram() const { return dram_address_ < dram_bytes_ ? dram_[dram_address_] : 0; }

  // Renders the frames that fall due up to that emulated PIT tick; earlier ticks do nothing. A port
  // access at a tick the card has already rendered past takes effect at the rendered tick.
  void advance_to(uint64_t tick) {
    advance_time(tick);
    settle();
  }
  // The rate frames are rendered at now, exactly, and in whole Hz (rounded down, as the GF1's
  // tables give it).
  FrameRate frame_rate() const { return FrameRate(OUTPUT_CLOCK_HZ, active_voices_); }
  uint32_t output_rate_hz() const { return frame_rate().whole_hz(); }
  // Appends the interleaved stereo frames rendered since the last call, all at one rate, and
  // returns that rate; frames rendered after a rate change wait for the next call.
  FrameRate take_output(std::vector<int16_t>& dest);
  // Frames not kept because the pending output was full (nobody took it), as of the last take.
  uint64_t dropped_frames() const { return dropped_frames_; }
  // The largest magnitude voice v has added to either side of the output since the last take, as of
  // the last advance_to or take_output (0 to 16384 of the 16-bit full scale 32768); starts it afresh.
  int32_t take_voice_peak(uint8_t v);

  // Inspection and set-up for tests and benchmarks.
  uint32_t dram_kb() const { return dram_bytes_ / 1024; }
  uint8_t peek_dram(uint32_t address) const;
  // Copies bytes into fitted memory, as uploads would; bytes beyond it are ignored.
  void load_dram(uint32_t address, const uint8_t* data, uint32_t count);
  // A voice as of the last advance_to or take_output (port accesses bring only what they need up).
  const Gf1Voice& voice(uint8_t v) const { return voices_[v % GUS_MAX_ACTIVE_VOICES]; }
  uint8_t active_voices() const { return active_voices_; }
  uint8_t reset_register() const { return reset_; }
  uint8_t mix_control() const { return mix_control_; }
  uint8_t dma_latch() const { return dma_latch_; }
  uint8_t irq_latch() const { return irq_latch_; }
  // False, and nothing changes, when the host cannot run that one.
  bool set_mixer(GusMixer mixer);
  GusMixer mixer() const { return mixer_; }

  // Pending output beyond this many frames is dropped, so an unattended card cannot grow without end.
  static constexpr uint32_t OUTPUT_LIMIT_FRAMES = 1u << 23;
  // Rate changes (resets) between two takes; more are dropped like frames beyond the limit.
  static constexpr uint32_t OUTPUT_SEGMENTS = 8;
  // Frames handed out per pass of the output stage.
  static constexpr uint32_t MIX_BLOCK_FRAMES = 1024;
  // Frames that voices can be mixed ahead of the output; when more are due, all voices catch up.
  static constexpr uint32_t MIX_WINDOW_FRAMES = 4096;
  // The mix's room past the window for the vector kernels' last vector.
  static constexpr uint32_t MIX_SLACK_FRAMES = 8;
  // The voice select port keeps bits 4..0.
  static constexpr uint8_t VOICE_SELECT_MASK = 0x1F;
  // 9.8784 MHz / 16: the GF1 serves one voice per clock.
  static constexpr uint32_t OUTPUT_CLOCK_HZ = 617400;
  // Ports the card does not answer read as an open ISA bus, high.
  static constexpr uint8_t OPEN_BUS_BYTE = 0xFF;

 private:
  struct OutputSegment {
    FrameRate rate;
    std::vector<int16_t> samples;  // interleaved left, right
  };

  // Register file (gus_card_registers.cpp).
  void execute(uint8_t reg, uint16_t word);
  // Out of line, so that the selects and the latch inline into the driver's port calls stay short.
  void write_dram(uint8_t value);
  void write_data_high(uint8_t value);
  // Inline for the voice registers, which the driver polls.
  uint16_t read_register(uint8_t reg) {
    const auto voice_reg = static_cast<uint8_t>(reg - GUS_REG_READ);
    if (voice_reg <= GUS_VOICE_REGISTER_COUNT) return read_voice_register(voice_for_read(), voice_reg);
    return read_card_register(reg);
  }
  uint16_t read_card_register(uint8_t reg);
  void write_voice_register(Gf1Voice& v, uint8_t reg, uint16_t word);
  uint16_t read_voice_register(const Gf1Voice& v, uint8_t reg) const;
  void enter_reset();
  void set_dram_address_low(uint16_t word) { dram_address_ = (dram_address_ & 0xFF0000) | word; }
  void set_active_voices(uint8_t count);
  uint8_t irq_status() const;
  uint8_t take_irq_source();
  // Before an access that concerns the whole card, and before one that concerns the selected voice.
  void catch_up() { advance_to(machine_.now()); }
  void catch_up_voice() {
    advance_time(machine_.now());
    if (voice_frame_[voice_select_] < due_frames_) mix_voice(voice_select_, due_frames_);
  }
  // The selected voice as it stands at the frames due, for a read: worked out without mixing it.
  // Inline: the driver polls, and most polls find no frame due since the last.
  const Gf1Voice& voice_for_read() {
    advance_time(machine_.now());
    const uint8_t v = voice_select_;
    if (voice_frame_[v] >= due_frames_) return voices_[v];
    const VoiceProjection& p = projections_[v];
    if (p.valid && p.frame == due_frames_) return p.voice;
    return project_voice(v);
  }
  const Gf1Voice& project_voice(uint8_t v);

  // Mixer (gus_card_mixer.cpp).
  bool synthesizer_running() const {
    return (reset_ & (GUS_RESET_RUN | GUS_RESET_DAC)) == (GUS_RESET_RUN | GUS_RESET_DAC);
  }
  // Inline: every port access that matters comes here first, and most find no frame due.
  void advance_time(uint64_t tick) {
    if (tick <= rendered_tick_) return;
    rendered_tick_ = tick;
    if (tick >= next_frame_tick_) render_due();
  }
  void settle() {
    if (emitted_frames_ != due_frames_) settle_all();
  }
  void render_due();
  uint64_t next_due_tick() const;
  void schedule_next_frame();
  void wake();
  void mix_voice(uint8_t v, uint64_t to);
  void settle_all();
  // Audible frames go out clipped and leave the mix at 0; silent ones go out as 0.
  void emit(int32_t* mix, uint32_t frames, bool audible);
  // Levels: voice v has played frames from position at volume (the mix's units) on to where it is.
  void note_played(uint8_t v, int32_t position, int32_t volume, uint32_t frames);
  // The noted span's peak into voice_peak_, and the span started afresh.
  void fold_span(uint8_t v);

  Machine& machine_;
  uint16_t base_port_;
  uint32_t dram_bytes_;
  // Always the full address space plus padding; unfitted bytes stay 0. From calloc, so the pages
  // come zeroed from the system and cost no memory until a sample is uploaded into them.
  struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<uint8_t[], FreeBytes> dram_;

  Gf1Voice voices_[GUS_MAX_ACTIVE_VOICES];
  uint8_t active_voices_ = GUS_MIN_ACTIVE_VOICES;
  // No active voice runs or ramps: set by the mixer, cleared by whatever could start one.
  bool voices_idle_ = false;
  uint8_t voice_select_ = 0;
  uint8_t register_select_ = 0;
  uint16_t data_word_ = 0;  // low byte latched by a byte write to the data low port
  uint32_t dram_address_ = 0;
  uint8_t reset_ = 0;  // held in reset until the driver starts it
  uint8_t mix_control_ = GUS_MIX_LATCHES_ON | GUS_MIX_LINE_OUT_OFF | GUS_MIX_LINE_IN_OFF;
  uint8_t register_control_ = 0;
  uint8_t dma_latch_ = 0;
  uint8_t irq_latch_ = 0;
  uint8_t dma_control_ = 0;
  uint16_t dma_address_ = 0;
  uint8_t timer_control_ = 0;
  uint8_t timer_count_[2] = {};
  uint8_t sampling_rate_ = 0;
  uint8_t sampling_control_ = 0;
  uint8_t joystick_trim_ = 0;
  uint8_t midi_control_ = 0;

  // Time: OUTPUT_CLOCK_HZ frames are due per active voices * PIT_INPUT_HZ ticks, accumulated
  // exactly. The count is worked out only when the next frame is due, from the anchor with its remainder.
  uint64_t frame_ticks() const { return uint64_t{active_voices_} * PIT_INPUT_HZ; }  // ticks per frame, * OUTPUT_CLOCK_HZ
  uint64_t rendered_tick_;        // the latest tick the card has been brought to
  uint64_t frame_anchor_tick_;    // where frame_remainder_ holds
  uint64_t frame_remainder_ = 0;  // in units of 1 / frame_ticks() frame
  // The first tick at which another frame is due; NEVER while the card is silent (in reset or no
  // voice running or ramping), whose frames are rendered only once something looks at them.
  uint64_t next_frame_tick_ = 0;
  static constexpr uint64_t NEVER = UINT64_MAX;
  // Frames counted from the card's start: due by now, handed to the output, mixed by each voice.
  // Voices beyond the active count are not processed and keep their count until they are.
  uint64_t due_frames_ = 0;
  uint64_t emitted_frames_ = 0;
  uint64_t voice_frame_[GUS_MAX_ACTIVE_VOICES] = {};
  // A voice moved on from where it was last mixed to where a read found it, without its audio:
  // the driver polls a voice's registers frame after frame, and mixing it each time would cut its
  // mix into runs of a frame or two. Valid until the voice is mixed or written.
  struct VoiceProjection {
    bool valid = false;
    uint64_t frame = 0;  // the frame the voice below stands at
    Gf1Voice voice{};
    // Up to this frame the voice reaches no bound: each frame moves its position and volume by
    // these steps, so a poll moves it on with two multiplications.
    uint64_t steady_until = 0;
    int32_t position_step = 0;
    int32_t volume_step = 0;
  };
  VoiceProjection projections_[GUS_MAX_ACTIVE_VOICES] = {};
  // What each voice has played since its peak was last worked out, and that peak in the mix's units.
  struct PlayedSpan {
    bool any = false;
    bool went_round = false;  // round its loop, so all of the loop was in reach
    bool sixteen = false;
    int32_t low = 0;  // 20.9 fixed point: the lowest and highest positions played
    int32_t high = 0;
    int32_t start = 0;  // the loop it played in
    int32_t end = 0;
    int32_t volume = 0;  // 12.10 fixed point: the loudest
    uint8_t pan = 7;
    int32_t resume = 0;  // where it stood after its last mix
  };
  PlayedSpan spans_[GUS_MAX_ACTIVE_VOICES] = {};
  int32_t voice_peak_[GUS_MAX_ACTIVE_VOICES] = {};
  // The frames from emitted_frames_ on, as the voices mixed so far have added them up.
  std::vector<int32_t> mix_ = std::vector<int32_t>(2 * (MIX_WINDOW_FRAMES + MIX_SLACK_FRAMES));
  bool mix_heard_ = false;  // a running voice has added to it
  // A ring of segments, one per output rate since the last take; their buffers are reused, so
  // rendering inside the timer interrupt allocates nothing once they have grown.
  std::array<OutputSegment, OUTPUT_SEGMENTS> segments_{};
  uint32_t first_segment_ = 0;
  uint32_t segment_count_ = 0;
  uint64_t pending_frames_ = 0;
  uint64_t dropped_frames_ = 0;
  GusMixer mixer_ = GusMixer::reference;
  const gus_mix::VectorKernels* kernels_ = nullptr;  // null for the reference loop
};

}  // namespace machine
