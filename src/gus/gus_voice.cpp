/*
 * Programs playback and volume slides on the voice selected last, so callers must select one
 * first; only gus_voices_go selects voices itself. Callers pass byte addresses, which are
 * converted when the voice plays 16-bit data. Functions that alter a running voice read its
 * control byte back from the card, change some bits and write it twice through write_control. A
 * slide is set up by gus_ramp_prepare and begins when its control byte is written, either at once
 * by gus_ramp or together with other voices by gus_voices_go.
 */
#include "gus/gus_voice.h"

#include "gus/gus_io.h"
#include "gus/gus_state.h"

namespace {
constexpr uint8_t VOICE_MODE_BITS = 0x38;  // loop, bidirectional, interrupt
// The complement of VOICE_MODE_BITS; it keeps the halt bits, so a mode change does not restart a
// stopped voice.
constexpr uint8_t VOICE_KEEP_BITS = 0xC7;
constexpr uint8_t VOICE_LOOP_BITS = GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL;
constexpr uint8_t VOICE_RUN_MASK = 0xFC;
constexpr uint8_t VOICE_END_KEEP = 0x7C;   // clears both halt bits and the pending flag
constexpr uint8_t RAMP_MODE_BITS = 0x78;   // loop, bidirectional, interrupt, downwards
// The ramp limit registers take the upper 8 of the 12 volume bits, so these bounds are written as
// 0x04 and 0xFC.
constexpr uint16_t RAMP_LOWEST = 0x040;
constexpr uint16_t RAMP_HIGHEST = 0xFC0;
constexpr uint8_t RAMP_RANGE_SHIFT = 6;
constexpr uint8_t RAMP_INCREMENT_MAX = 0x3F;
constexpr uint8_t RAMP_RANGES_TRIED = 3;
constexpr uint8_t RAMP_SLOWEST = 0xC1;  // range 3, increment 1
// Range 0 at the largest increment: the fastest slide, for changes with no time to spread over.
constexpr uint8_t RAMP_FASTEST = RAMP_INCREMENT_MAX;

// The double write every control change gets, with one delay between.
void write_control(uint8_t reg, uint8_t value) {
  gus_write_byte(reg, value);
  gus_delay();
  gus_write_byte(reg, value);
}

// Rollover sits in the ramp control register but governs the voice at its end address. The other
// ramp bits are written back as read.
void clear_rollover() {
  const uint8_t r = static_cast<uint8_t>(gus_read_byte(GUS_REG_RAMP_CONTROL | GUS_REG_READ) & ~GUS_RAMP_ROLLOVER);
  write_control(GUS_REG_RAMP_CONTROL, r);
}

// Between the two writes the pair holds half of the old address and half of the new; the caller
// chooses which half changes first.
void write_address(uint8_t high_reg, uint8_t low_reg, uint32_t address, bool low_first) {
  if (low_first) {
    gus_write_word(low_reg, gus_address_low(address));
    gus_write_word(high_reg, gus_address_high(address));
  } else {
    gus_write_word(high_reg, gus_address_high(address));
    gus_write_word(low_reg, gus_address_low(address));
  }
}

// Keeps the table index in range and away from the zero entries, which would make
// gus_voice_set_frequency divide by 0.
uint8_t active_voices() {
  const uint8_t n = gus_state().gus_active_voices;
  if (n < GUS_MIN_ACTIVE_VOICES) return GUS_MIN_ACTIVE_VOICES;
  return n > GUS_MAX_ACTIVE_VOICES ? GUS_MAX_ACTIVE_VOICES : n;
}

}  // namespace

uint16_t gus_table_volume(uint16_t index) {
  return GUS_VOLUME_TABLE[index < GUS_VOLUME_TABLE_SIZE ? index : GUS_VOLUME_TABLE_SIZE - 1];
}

void gus_voice_set_frequency(uint32_t frequency) {
  const uint32_t rate = GUS_PLAYBACK_RATE[active_voices()];
  // With 14 voices the rate is 44100, so 22050 Hz gives 256 and the register gets 512. The doubled
  // value must fit 16 bits, which limits the frequency to just under 64 times the output rate.
  const uint32_t fc = (frequency * 512 + rate / 2) / rate;
  gus_write_word(GUS_REG_FREQUENCY, static_cast<uint16_t>(fc * 2));
}

void gus_voice_set_pan(uint8_t position) { gus_write_byte(GUS_REG_PAN, position & 0x0F); }

// The returned mode is the one to pass to gus_voice_go, since the backward bit may have been added
// here. A loop start of 5000 with an end of 1000 is written as 1000 and 5000, played backwards.
uint8_t gus_voice_set_addresses(uint32_t start, uint32_t loop_start, uint32_t end, uint8_t mode) {
  if (loop_start > end) {
    const uint32_t t = loop_start;
    loop_start = end;
    end = t;
    mode |= GUS_VOICE_BACKWARD;
  }
  // The width comes from the mode, not from the card, because the voice control is written only
  // later.
  if (mode & GUS_VOICE_16BIT) {
    start = gus_address_16bit(start);
    loop_start = gus_address_16bit(loop_start);
    end = gus_address_16bit(end);
  }
  clear_rollover();
  write_address(GUS_REG_POSITION_HIGH, GUS_REG_POSITION_LOW, start, true);
  write_address(GUS_REG_START_HIGH, GUS_REG_START_LOW, loop_start, false);
  write_address(GUS_REG_END_HIGH, GUS_REG_END_LOW, end, false);
  return mode;
}

void gus_voice_go(uint8_t mode) { write_control(GUS_REG_VOICE_CONTROL, mode & VOICE_RUN_MASK); }

void gus_voice_start(uint32_t start, uint32_t loop_start, uint32_t end, uint8_t mode) {
  gus_voice_go(gus_voice_set_addresses(start, loop_start, end, mode));
}

void gus_voice_stop() {
  clear_rollover();
  uint8_t c = gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ);
  // The width and loop bits stay, so later calls that read the control byte still convert
  // addresses correctly.
  c = static_cast<uint8_t>((c & ~GUS_VOICE_IRQ) | GUS_HALT_BITS);
  write_control(GUS_REG_VOICE_CONTROL, c);
}

uint8_t gus_voice_stopped() { return gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ) & GUS_HALT_BITS; }

uint8_t gus_ramp_stopped() { return gus_read_byte(GUS_REG_RAMP_CONTROL | GUS_REG_READ) & GUS_HALT_BITS; }

void gus_voice_set_end(uint32_t address) {
  uint8_t c = gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ);
  if (c & GUS_VOICE_16BIT) address = gus_address_16bit(address);
  write_address(GUS_REG_END_HIGH, GUS_REG_END_LOW, address, true);
  // Clearing the halt bits lets a voice that had stopped at its old end run again, which is why
  // the new end is written first.
  c &= VOICE_END_KEEP;
  write_control(GUS_REG_VOICE_CONTROL, c);
}

// Leaves the control byte alone, so a halted voice stays halted at the new address.
void gus_voice_set_position(uint32_t address) {
  const uint8_t c = gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ);
  if (c & GUS_VOICE_16BIT) address = gus_address_16bit(address);
  write_address(GUS_REG_POSITION_HIGH, GUS_REG_POSITION_LOW, address, false);
}

uint32_t gus_voice_position() {
  const uint16_t high = gus_read_word(GUS_REG_POSITION_HIGH | GUS_REG_READ);
  const uint16_t low = gus_read_word(GUS_REG_POSITION_LOW | GUS_REG_READ);
  const uint8_t c = gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ);
  return gus_address_from_registers(low, high, c) & 0xFFFFF;
}

void gus_voice_set_mode(uint8_t mode) {
  clear_rollover();
  // A control byte of 0x0C with mode 0x20 gives 0x24: the loop bit goes, the interrupt bit comes
  // and the width bit stays.
  const uint8_t c = static_cast<uint8_t>((gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ) & VOICE_KEEP_BITS) |
                                         (mode & VOICE_MODE_BITS));
  write_control(GUS_REG_VOICE_CONTROL, c);
}

void gus_voice_set_loop(uint32_t loop_start, uint32_t end, uint8_t mode) {
  uint8_t c = gus_read_byte(GUS_REG_VOICE_CONTROL | GUS_REG_READ);
  if (c & GUS_VOICE_16BIT) {
    loop_start = gus_address_16bit(loop_start);
    end = gus_address_16bit(end);
  }
  // The addresses first: with the loop bit still as it was, the old end cannot stop the voice
  // before the new one is in place.
  write_address(GUS_REG_START_HIGH, GUS_REG_START_LOW, loop_start, false);
  write_address(GUS_REG_END_HIGH, GUS_REG_END_LOW, end, false);
  // The voice interrupt is switched off here too, as only the loop and bidirectional bits are
  // taken from mode. The halt bits are kept.
  c = static_cast<uint8_t>((c & VOICE_KEEP_BITS & ~GUS_VOICE_IRQ_PENDING) | (mode & VOICE_LOOP_BITS));
  // A voice caught on its backward leg would otherwise keep running down.
  if (!(mode & GUS_VOICE_BIDIRECTIONAL)) c = static_cast<uint8_t>(c & ~GUS_VOICE_BACKWARD);
  clear_rollover();
  write_control(GUS_REG_VOICE_CONTROL, c);
}

// The 12-bit volume occupies bits 4 to 15 of the register: 0xFFF is written as 0xFFF0.
void gus_set_volume(uint16_t volume) { gus_write_word(GUS_REG_VOLUME, static_cast<uint16_t>(volume << 4)); }

uint16_t gus_get_volume() { return gus_read_word(GUS_REG_VOLUME | GUS_REG_READ) >> 4; }

void gus_ramp_stop() {
  const uint8_t r = gus_read_byte(GUS_REG_RAMP_CONTROL | GUS_REG_READ) | GUS_HALT_BITS;
  write_control(GUS_REG_RAMP_CONTROL, r);
}

// With equal volumes nothing is written, so the volume is not set to from either.
void gus_ramp(uint16_t from, uint16_t to, uint8_t rate, uint8_t mode) {
  uint8_t control = 0;
  if (gus_ramp_prepare(from, to, rate, mode, &control)) write_control(GUS_REG_RAMP_CONTROL, control);
}

bool gus_ramp_prepare(uint16_t from, uint16_t to, uint8_t rate, uint8_t mode, uint8_t* control) {
  if (from == to) return false;
  mode &= RAMP_MODE_BITS;
  uint16_t low = from;
  uint16_t high = to;
  // The start register takes the lower volume and the end register the higher; the downwards bit
  // gives the direction.
  if (from > to) {
    low = to;
    high = from;
    mode |= GUS_RAMP_DOWNWARDS;
  }
  // Only the ramp limits are clamped. A slide from 0xFFF to 0 starts at 0xFFF but has the limits
  // 0xFC0 and 0x040.
  if (low < RAMP_LOWEST) low = RAMP_LOWEST;
  if (high > RAMP_HIGHEST) high = RAMP_HIGHEST;
  gus_write_byte(GUS_REG_RAMP_RATE, rate);
  gus_write_byte(GUS_REG_RAMP_START, static_cast<uint8_t>(low >> 4));
  gus_write_byte(GUS_REG_RAMP_END, static_cast<uint8_t>(high >> 4));
  gus_set_volume(from);
  // The control byte replaces the whole register, so a rollover bit already set must be carried
  // over or the voice would lose it.
  if (gus_read_byte(GUS_REG_RAMP_CONTROL | GUS_REG_READ) & GUS_RAMP_ROLLOVER) mode |= GUS_RAMP_ROLLOVER;
  *control = mode;
  return true;
}

// The last voice in the list stays selected afterwards, so a caller working on another voice has
// to select it again.
void gus_voices_go(const GusVoiceStart* starts, uint8_t count) {
  // Every change is written twice with a delay between; here each write goes to every voice in
  // turn, so the voices start a few bus accesses apart instead of a delay apart.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass) gus_delay();
    for (uint8_t i = 0; i < count; ++i) {
      gus_select_voice(starts[i].voice);
      if (starts[i].ramps) gus_write_byte(GUS_REG_RAMP_CONTROL, starts[i].ramp_control);
      gus_write_byte(GUS_REG_VOICE_CONTROL, starts[i].voice_mode & VOICE_RUN_MASK);
    }
  }
}

void gus_ramp_to(uint16_t target, uint8_t rate, uint8_t mode) {
  // The ramp is halted first so that the volume read next no longer moves.
  gus_ramp_stop();
  gus_ramp(gus_get_volume(), target, rate, mode);
}

uint8_t gus_ramp_rate(uint16_t from, uint16_t to, uint32_t milliseconds) {
  const uint16_t d = static_cast<uint16_t>(from > to ? from - to : to - from);
  if (d == 0) return RAMP_FASTEST;
  // The time in microseconds for each volume step. The product fits 32 bits up to 4294967
  // milliseconds.
  const uint32_t q = (milliseconds * 1000) / d;
  // A short time over a long distance rounds to 0, as 1 ms over 2000 steps does, and would be a
  // divisor below.
  if (q == 0) return RAMP_FASTEST;
  uint32_t p = GUS_FRAME_TIME[active_voices()];
  // Each range updates the volume 8 times less often than the one before, and the first whose
  // period exceeds the time per step is used. With 14 voices a frame is 23 microseconds; 100 ms
  // over 2000 steps gives q = 50, so range 1 with period 184 is chosen, increment 276 / 50 = 5,
  // rate byte 0x45.
  for (uint8_t r = 0; r < RAMP_RANGES_TRIED; ++r) {
    if (p > q) {
      uint32_t increment = (p + p / 2) / q;
      // Only six bits reach the register; a larger step is capped rather than wrapped.
      if (increment > RAMP_INCREMENT_MAX) increment = RAMP_INCREMENT_MAX;
      return static_cast<uint8_t>((r << RAMP_RANGE_SHIFT) | increment);
    }
    p *= 8;
  }
  return RAMP_SLOWEST;
}

void gus_set_table_volume(uint16_t index) { gus_set_volume(gus_table_volume(index)); }

void gus_ramp_table(uint16_t from_index, uint16_t to_index, uint32_t milliseconds, uint8_t mode) {
  const uint16_t a = gus_table_volume(from_index);
  const uint16_t b = gus_table_volume(to_index);
  // Different indices can give equal volumes, for example 600 and 700, which both read the last
  // entry.
  if (a == b) return;
  gus_ramp(a, b, gus_ramp_rate(a, b, milliseconds), mode);
}

void gus_ramp_to_table(uint16_t index, uint8_t rate, uint8_t mode) {
  gus_ramp_stop();
  gus_ramp(gus_get_volume(), gus_table_volume(index), rate, mode);
}
