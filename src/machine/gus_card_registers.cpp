// The card's register file and port decoding. Choices where GF1 sources disagree:
// - 8-bit registers take the high byte of the data word; a byte write to the data low port only
//   latches, the data high port or a word write to the data low port executes; selecting a register
//   clears the latch.
// - Start and end keep a 4-bit fraction (low register bits 8..5), the position all 9 bits.
// - The active voice count is (value & 31) + 1, held within 14..32; a reset leaves it alone.
// - A reset (bit 0 clear) stops every voice and ramp, silences them and centres their pan; addresses,
//   frequencies and ramp bounds stay, and on-board memory is never cleared.
// - The latch port reaches the DMA or IRQ latch (mix control bit 6) only while the register control
//   port holds 0; other register-control selections reach board registers we do not model.
// - Memory beyond what is fitted reads 0 and ignores writes, so presence and size probes fail there.
#include <algorithm>
#include <new>

#include "machine/gus_card.h"
#include "machine/gus_card_voice.h"

namespace machine {

namespace {
constexpr uint32_t KB = 1024;
constexpr uint32_t DRAM_ADDRESS_MASK = 0xFFFFFF;
constexpr uint8_t ACTIVE_VOICES_MASK = 0x1F;
constexpr uint8_t PAN_MASK = 0x0F;
constexpr uint8_t CENTRE_PAN = 7;
constexpr uint8_t FORCE_PENDING = 0xA0;  // pending and interrupt bits together force the flag
constexpr uint8_t CONTROL_MASK = 0x7F;
constexpr uint8_t DMA_TC_PENDING = 0x40;
constexpr int32_t ADDRESS_HIGH_MASK = 0x1FFF;
constexpr int32_t ADDRESS_BITS_MASK = 0x1FFFFFFF;  // 20.9 fixed point
constexpr int32_t BOUND_LOW_MASK = 0xFFE0;
constexpr int VOLUME_FRACTION_BITS = 10;
constexpr int VOLUME_REGISTER_SHIFT = 4;

uint8_t high_byte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }

int32_t with_high(int32_t acc, uint16_t word) {
  return ((acc & 0xFFFF) | ((word & ADDRESS_HIGH_MASK) << 16)) & ADDRESS_BITS_MASK;
}
int32_t with_low(int32_t acc, uint16_t word, int32_t mask) {
  return ((acc & ADDRESS_BITS_MASK) & ~0xFFFF) | (word & mask);
}
uint16_t high_of(int32_t acc) { return static_cast<uint16_t>(((acc & ADDRESS_BITS_MASK) >> 16) & ADDRESS_HIGH_MASK); }
uint16_t low_of(int32_t acc) { return static_cast<uint16_t>(acc & 0xFFFF); }
}  // namespace

GusCard::GusCard(Machine& m, uint16_t base_port, uint32_t dram_kb)
    : machine_(m),
      base_port_(base_port),
      dram_bytes_(std::min<uint32_t>(dram_kb / 256 * 256, GUS_DRAM_MAX_BYTES / KB) * KB),
      dram_(static_cast<uint8_t*>(std::calloc(GUS_DRAM_MAX_BYTES + gus_engine::DRAM_PADDING, 1))),
      rendered_tick_(m.now()),
      frame_anchor_tick_(m.now()) {
  if (!dram_) throw std::bad_alloc();
  schedule_next_frame();
  set_mixer(gus_fastest_mixer());
  if (dram_bytes_ == 0) return;  // no card: the ports stay open bus
  m.bus().attach(this, base_port, GUS_PORT_GROUP_SIZE);
  m.bus().attach(this, static_cast<uint16_t>(base_port + GUS_HIGH_PORT_GROUP), GUS_PORT_GROUP_SIZE);
  m.set_card(this);
  m.bus().set_direct_window(PortBus::Direct::card, this, static_cast<uint16_t>(base_port + GUS_VOICE_SELECT_PORT), WINDOW_PORTS);
}

GusCard::~GusCard() {
  machine_.bus().detach(this);
  if (machine_.card() == this) machine_.set_card(nullptr);
}

uint8_t GusCard::peek_dram(uint32_t address) const { return address < dram_bytes_ ? dram_[address] : 0; }

void GusCard::load_dram(uint32_t address, const uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (address + i < dram_bytes_) dram_[address + i] = data[i];
  }
}

void GusCard::set_active_voices(uint8_t count) {
  count = std::clamp<uint8_t>(count, GUS_MIN_ACTIVE_VOICES, GUS_MAX_ACTIVE_VOICES);
  // The ticks so far count, and their frames go out, at the old rate; less than a frame is left over.
  render_due();
  settle();
  // That part of a frame carries over in the new rate's units, rounded down: deterministic, and
  // exact when the count stays the same.
  frame_remainder_ = frame_remainder_ * count / active_voices_;
  active_voices_ = count;
  next_frame_tick_ = next_due_tick();
}

void GusCard::enter_reset() {
  for (VoiceProjection& p : projections_) p.valid = false;
  for (Gf1Voice& v : voices_) {
    v.control = GUS_VOICE_STOPPED;
    v.ramp_control = GUS_RAMP_STOPPED;
    v.wave_irq_pending = false;
    v.ramp_irq_pending = false;
    v.volume = 0;
    v.pan = CENTRE_PAN;
  }
  dma_control_ = 0;
  timer_control_ = 0;
  sampling_control_ = 0;
  voice_select_ = 0;
  dram_address_ = 0;
}

// ---- Ports ------------------------------------------------------------------

// Rendering catches up only before an access that reads what playing changes in the whole card
// (status, global registers) or changes what is played (registers, memory, mix control), and a
// voice register write only needs its voice; a voice register read sees the voice worked forward
// without its mix. The others, such as the selects, the data latch, memory reads and the driver's
// delay loop, leave the frames as they would be.
uint8_t GusCard::read8(uint16_t port) {
  const auto offset = static_cast<uint16_t>(port - base_port_);
  const uint32_t at = offset - GUS_VOICE_SELECT_PORT;
  if (at < WINDOW_PORTS) return read_window8(at);
  if (offset == GUS_IRQ_STATUS_PORT) {
    catch_up();
    return irq_status();
  }
  return OPEN_BUS_BYTE;
}

void GusCard::write8(uint16_t port, uint8_t value) {
  const auto offset = static_cast<uint16_t>(port - base_port_);
  const uint32_t at = offset - GUS_VOICE_SELECT_PORT;
  if (at < WINDOW_PORTS) {
    write_window8(at, value);
    return;
  }
  switch (offset) {
    case GUS_MIX_CONTROL_PORT:
      catch_up();
      mix_control_ = value;
      break;
    case GUS_LATCH_PORT:
      if (register_control_ != 0) break;
      if (mix_control_ & GUS_MIX_IRQ_LATCH_SELECT) {
        irq_latch_ = value;
      } else {
        dma_latch_ = value;
      }
      break;
    case GUS_REGISTER_CONTROL_PORT:
      register_control_ = value;
      break;
    case GUS_MIDI_CONTROL_PORT:
      midi_control_ = value;
      break;
    default:
      break;
  }
}

uint16_t GusCard::read16(uint16_t port) {
  if (static_cast<uint16_t>(port - base_port_) != GUS_DATA_LOW_PORT) return PortDevice::read16(port);
  return read_data_word();
}

void GusCard::write16(uint16_t port, uint16_t value) {
  if (static_cast<uint16_t>(port - base_port_) != GUS_DATA_LOW_PORT) {
    PortDevice::write16(port, value);
    return;
  }
  write_data_word(value);
}

void GusCard::write_dram(uint8_t value) {
  // Frames due before the byte changes are rendered from the memory as it was.
  catch_up();
  if (dram_address_ < dram_bytes_) dram_[dram_address_] = value;
}

void GusCard::write_data_high(uint8_t value) {
  data_word_ = static_cast<uint16_t>((data_word_ & 0x00FF) | (value << 8));
  execute(register_select_, data_word_);
}

// ---- Registers --------------------------------------------------------------

void GusCard::write_voice_register(Gf1Voice& v, uint8_t reg, uint16_t word) {
  const uint8_t byte = high_byte(word);
  switch (reg) {
    case GUS_REG_VOICE_CONTROL:
      v.control = byte & CONTROL_MASK;
      v.wave_irq_pending = (byte & FORCE_PENDING) == FORCE_PENDING;
      break;
    case GUS_REG_FREQUENCY:
      v.frequency = word;
      break;
    case GUS_REG_START_HIGH:
      v.start = with_high(v.start, word);
      break;
    case GUS_REG_START_LOW:
      v.start = with_low(v.start, word, BOUND_LOW_MASK);
      break;
    case GUS_REG_END_HIGH:
      v.end = with_high(v.end, word);
      break;
    case GUS_REG_END_LOW:
      v.end = with_low(v.end, word, BOUND_LOW_MASK);
      break;
    case GUS_REG_RAMP_RATE:
      v.ramp_rate = byte;
      break;
    case GUS_REG_RAMP_START:
      v.ramp_start = byte;
      break;
    case GUS_REG_RAMP_END:
      v.ramp_end = byte;
      break;
    case GUS_REG_VOLUME:
      v.volume = (word >> VOLUME_REGISTER_SHIFT) << VOLUME_FRACTION_BITS;
      break;
    case GUS_REG_POSITION_HIGH:
      v.position = with_high(v.position, word);
      break;
    case GUS_REG_POSITION_LOW:
      v.position = with_low(v.position, word, 0xFFFF);
      break;
    case GUS_REG_PAN:
      v.pan = byte & PAN_MASK;
      break;
    case GUS_REG_RAMP_CONTROL:
      v.ramp_control = byte & CONTROL_MASK;
      v.ramp_irq_pending = (byte & FORCE_PENDING) == FORCE_PENDING;
      break;
    default:
      break;
  }
}

void GusCard::execute(uint8_t reg, uint16_t word) {
  const uint8_t byte = high_byte(word);
  advance_time(machine_.now());
  if (reg < GUS_VOICE_REGISTER_COUNT) {
    // A control write may start the voice: the silent frames before it fall due first.
    if (reg == GUS_REG_VOICE_CONTROL || reg == GUS_REG_RAMP_CONTROL) wake();
    catch_up_voice();
    write_voice_register(voices_[voice_select_], reg, word);
    projections_[voice_select_].valid = false;
    return;
  }
  if (reg == GUS_REG_ACTIVE_VOICES || reg == GUS_REG_RESET) wake();
  settle();
  switch (reg) {
    case GUS_REG_ACTIVE_VOICES:
      set_active_voices(static_cast<uint8_t>((byte & ACTIVE_VOICES_MASK) + 1));
      break;
    case GUS_REG_DMA_CONTROL:
      dma_control_ = byte;
      break;
    case GUS_REG_DMA_ADDRESS:
      dma_address_ = word;
      break;
    case GUS_REG_DRAM_ADDRESS_LOW:
      set_dram_address_low(word);
      break;
    case GUS_REG_DRAM_ADDRESS_HIGH:
      dram_address_ = ((dram_address_ & 0xFFFF) | (static_cast<uint32_t>(byte) << 16)) & DRAM_ADDRESS_MASK;
      break;
    case GUS_REG_TIMER_CONTROL:
      timer_control_ = byte;
      break;
    case GUS_REG_TIMER1_COUNT:
      timer_count_[0] = byte;
      break;
    case GUS_REG_TIMER2_COUNT:
      timer_count_[1] = byte;
      break;
    case GUS_REG_SAMPLING_RATE:
      sampling_rate_ = byte;
      break;
    case GUS_REG_SAMPLING_CONTROL:
      sampling_control_ = byte;
      break;
    case GUS_REG_JOYSTICK_TRIM:
      joystick_trim_ = byte;
      break;
    case GUS_REG_RESET:
      if (!(byte & GUS_RESET_RUN)) enter_reset();
      reset_ = byte;
      break;
    default:
      break;
  }
}

uint16_t GusCard::read_voice_register(const Gf1Voice& v, uint8_t reg) const {
  const auto as_byte = [](uint8_t b) { return static_cast<uint16_t>(b << 8); };
  switch (reg) {
    case GUS_REG_VOICE_CONTROL:
      return as_byte(static_cast<uint8_t>(v.control | (v.wave_irq_pending ? GUS_VOICE_IRQ_PENDING : 0)));
    case GUS_REG_FREQUENCY:
      return v.frequency;
    case GUS_REG_START_HIGH:
      return high_of(v.start);
    case GUS_REG_START_LOW:
      return low_of(v.start);
    case GUS_REG_END_HIGH:
      return high_of(v.end);
    case GUS_REG_END_LOW:
      return low_of(v.end);
    case GUS_REG_RAMP_RATE:
      return as_byte(v.ramp_rate);
    case GUS_REG_RAMP_START:
      return as_byte(v.ramp_start);
    case GUS_REG_RAMP_END:
      return as_byte(v.ramp_end);
    case GUS_REG_VOLUME:
      return static_cast<uint16_t>((v.volume >> VOLUME_FRACTION_BITS) << VOLUME_REGISTER_SHIFT);
    case GUS_REG_POSITION_HIGH:
      return high_of(v.position);
    case GUS_REG_POSITION_LOW:
      return low_of(v.position);
    case GUS_REG_PAN:
      return as_byte(v.pan);
    case GUS_REG_RAMP_CONTROL:
      return as_byte(static_cast<uint8_t>(v.ramp_control | (v.ramp_irq_pending ? GUS_RAMP_IRQ_PENDING : 0)));
    case GUS_REG_ACTIVE_VOICES:
      return as_byte(static_cast<uint8_t>(GUS_ACTIVE_VOICES_FLAGS | (active_voices_ - 1)));
    default:
      return 0;
  }
}

uint16_t GusCard::read_card_register(uint8_t reg) {
  const auto as_byte = [](uint8_t b) { return static_cast<uint16_t>(b << 8); };
  catch_up();
  if (reg == GUS_REG_IRQ_SOURCE) return as_byte(take_irq_source());
  switch (reg) {
    case GUS_REG_DMA_CONTROL: {
      // Reading acknowledges a terminal count; the card never raises one (no DMA is modelled).
      const uint8_t v = dma_control_ & static_cast<uint8_t>(~DMA_TC_PENDING);
      return as_byte(v);
    }
    case GUS_REG_SAMPLING_CONTROL:
      return as_byte(sampling_control_);
    case GUS_REG_RESET:
      return static_cast<uint16_t>(reset_ | (reset_ << 8));
    default:
      return 0;
  }
}

uint8_t GusCard::irq_status() const {
  uint8_t status = 0;
  for (uint8_t v = 0; v < active_voices_; ++v) {
    if (voices_[v].wave_irq_pending) status |= GUS_IRQ_STATUS_WAVE;
    if (voices_[v].ramp_irq_pending) status |= GUS_IRQ_STATUS_RAMP;
  }
  return status;
}

uint8_t GusCard::take_irq_source() {
  for (uint8_t v = 0; v < active_voices_; ++v) {
    Gf1Voice& voice = voices_[v];
    if (!voice.wave_irq_pending && !voice.ramp_irq_pending) continue;
    // Active low: a clear bit names the kind of interrupt that voice has pending.
    uint8_t source = static_cast<uint8_t>(GUS_IRQ_SOURCE_ONE | v);
    if (!voice.wave_irq_pending) source |= GUS_IRQ_SOURCE_NO_WAVE;
    if (!voice.ramp_irq_pending) source |= GUS_IRQ_SOURCE_NO_RAMP;
    voice.wave_irq_pending = false;
    voice.ramp_irq_pending = false;
    return source;
  }
  return GUS_IRQ_SOURCE_NO_WAVE | GUS_IRQ_SOURCE_NO_RAMP | GUS_IRQ_SOURCE_ONE;
}

}  // namespace machine
