#include "gus/gus.h"

#include <cstdarg>
#include <cstdio>

#include "driver/sample_stream.h"
#include "gus/gus_config.h"
#include "gus/gus_heap.h"
#include "gus/gus_io.h"
#include "gus/gus_state.h"
#include "gus/gus_voice.h"
#include "base/error.h"
#include "base/services.h"

const SoundDriver gus_driver = {
    nullptr,
    "Gravis Ultrasound",
    "Tonvek GUS Driver v1.0 by the Tonvek developers",
    gus_detect,
    gus_load_sample,
    gus_unload_sample,
    gus_open,
    gus_close,
    gus_start,
    gus_stop,
    gus_tick,
    gus_memory_free,
    gus_memory_size,
};

namespace {
constexpr const char* NO_CARD_TEXT = "Couldn't detect gus, please check env. string";
constexpr uint16_t MODE_FLAGS_GUS = 0x0003;
constexpr int16_t OPEN_VOICES = 14;
constexpr uint16_t VOLUME_TO_INDEX = 6;
constexpr uint8_t FASTEST_RATE = 63;  // range 0, increment 63
constexpr uint8_t PAN_SHIFT = 4;
constexpr uint32_t END_INTO_TAIL = 2;  // a voice without loop runs this far into the zeroed tail
// Clean restarts slide between the note's volume and this one, 48 dB below full (amplitude
// 1/256): from there a step to silence or to the new note's first sample is below the music's.
constexpr uint16_t CLEAN_FLOOR_VOLUME = 0x800;
constexpr uint32_t CLEAN_SLIDE_UNITS = 0x1000 - CLEAN_FLOOR_VOLUME;  // 256 units a halving
// How long the slide over the 48 dB takes. The card's slides are steps of its logarithmic
// volume, so the amplitude falls by about 4 % a frame at 44.1 kHz: no more than a tone's own
// step at a few hundred hertz.
constexpr uint32_t CLEAN_RAMP_MILLISECONDS = 3;
// Rounds of polling the sliding voices before their restarts go ahead anyway: three port
// accesses a voice a round make it 10 ms at the least, well past the slide, so a card that never
// ends one cannot hang the tick. The card plays on while we poll: each access is bus time.
constexpr uint32_t CLEAN_WAIT_ROUNDS = 4096;

// The block address of a loaded handle, or 0 for a free or unknown one.
uint32_t sample_block(uint16_t handle) {
  return handle < GUS_SAMPLE_HANDLES ? gus_state().gus_sample_address[handle] : 0;
}

void set_voice_volume_and_pan(const VoiceState& v) {
  gus_ramp_to_table(static_cast<uint16_t>(v.volume * VOLUME_TO_INDEX), FASTEST_RATE, 0);
  gus_voice_set_pan(v.panning >> PAN_SHIFT);
}

void set_voice_levels(const VoiceState& v) {
  gus_voice_set_frequency(v.frequency);
  set_voice_volume_and_pan(v);
}

// The slide rate (range 0: units a frame) that crosses the 48 dB above the clean floor in
// CLEAN_RAMP_MILLISECONDS at the card's present output rate.
uint8_t clean_ramp_rate() {
  const uint32_t frame_us = GUS_FRAME_TIME[gus_state().gus_active_voices];
  const uint32_t span_us = CLEAN_RAMP_MILLISECONDS * 1000;
  const uint32_t increment = (CLEAN_SLIDE_UNITS * frame_us + span_us / 2) / span_us;
  return static_cast<uint8_t>(increment < 1 ? 1 : increment > FASTEST_RATE ? FASTEST_RATE : increment);
}

// Sets up the selected voice's slide down to the clean floor, to be started by control; false
// when it is already silent enough (stopped, or at or below the floor) and can restart at once.
bool prepare_clean_ramp_down(uint8_t* control) {
  if (gus_voice_stopped()) return false;
  const uint16_t volume = gus_get_volume();
  if (volume <= CLEAN_FLOOR_VOLUME) return false;
  gus_ramp_stop();
  return gus_ramp_prepare(volume, CLEAN_FLOOR_VOLUME, clean_ramp_rate(), 0, control);
}

// Reads of a running voice's address that outlast a frame at the card's slowest rate (52 us at 32
// voices; a read is three bus accesses).
constexpr uint32_t FRAME_EDGE_READS = 32;

// A tick whose voices are all stopped has no running voice to watch, so in clean mode a voice the
// song does not use runs silently (volume 0) round the memory below the heap as a frame clock; -1
// when the song uses every voice the card runs.
int frame_clock_voice() {
  const DriverState& d = driver_state();
  const uint8_t active = gus_state().gus_active_voices;
  if (!d.clean_restarts || d.voice_count >= active) return -1;
  return active - 1;
}

// About a sample a frame: any step would do, as long as the address moves every frame.
constexpr uint32_t FRAME_CLOCK_HZ = 44100;

void start_frame_clock() {
  const int clock = frame_clock_voice();
  if (clock < 0) return;
  gus_select_voice(static_cast<uint8_t>(clock));
  gus_voice_set_frequency(FRAME_CLOCK_HZ);
  gus_voice_start(0, 0, GUS_HEAP_START, GUS_VOICE_LOOP);
}

// Returns once the selected running voice's address (fraction included) steps on.
void await_address_step() {
  const uint16_t first = gus_read_word(GUS_REG_POSITION_LOW | GUS_REG_READ);
  for (uint32_t i = 0; i < FRAME_EDGE_READS; ++i) {
    if (gus_read_word(GUS_REG_POSITION_LOW | GUS_REG_READ) != first) return;
  }
}

// Returns once a running voice's address steps on: the card has just begun a frame, so writes that
// follow at once land in it. Without a running voice or a frame clock it returns at once.
void await_frame_start(uint8_t count) {
  for (uint8_t v = 0; v < count; ++v) {
    gus_select_voice(v);
    if (gus_voice_stopped()) continue;
    await_address_step();
    return;
  }
  const int clock = frame_clock_voice();
  if (clock < 0) return;
  gus_select_voice(static_cast<uint8_t>(clock));
  await_address_step();
}

// Polls the voices marked in sliding until each slide has ended (or the rounds run out).
void wait_for_ramps(bool (&sliding)[MAX_VOICES], uint8_t count) {
  for (uint32_t round = 0; round < CLEAN_WAIT_ROUNDS; ++round) {
    bool any = false;
    for (uint8_t v = 0; v < count; ++v) {
      if (!sliding[v]) continue;
      gus_select_voice(v);
      sliding[v] = !gus_ramp_stopped();
      any = any || sliding[v];
    }
    if (!any) return;
  }
}

// Moves a playing voice's loop to the one voice_set_loop left, without a restart.
void move_loop(VoiceState& v) {
  v.loop_changed = 0;
  const uint32_t base = sample_block(v.handle);
  if (base == 0) return;
  const uint32_t width = (v.sample_flags & SAMPLE_16BIT) ? 2 : 1;
  if (v.sample_flags & SAMPLE_LOOP) {
    const uint8_t mode = (v.sample_flags & SAMPLE_PINGPONG) ? GUS_VOICE_LOOP | GUS_VOICE_BIDIRECTIONAL : GUS_VOICE_LOOP;
    gus_voice_set_loop(base + v.loop_start * width, base + v.loop_end * width, mode);
  } else {
    gus_voice_set_loop(base, base + v.length * width + END_INTO_TAIL, 0);
  }
}

// A voice that goes on playing: its levels, and its loop when that moved.
void update_voice(VoiceState& v) {
  set_voice_levels(v);
  if (v.loop_changed) move_loop(v);
}

// Restarts the selected voice on its new note. With deferred (clean restarts) everything but the
// start is written and deferred says how to start it, so that the tick's voices start together;
// false when there is nothing to start.
bool restart_voice(VoiceState& v, GusVoiceStart* deferred = nullptr) {
  v.loop_changed = 0;
  v.kick = 0;
  const uint32_t base = sample_block(v.handle);
  if (base == 0) {
    // No sample behind the handle: the voice is stopped and stays silent.
    gus_voice_stop();
    return false;
  }
  uint32_t s = v.start_position, n = v.length, ls = v.loop_start, le = v.loop_end;
  if (v.sample_flags & SAMPLE_16BIT) {
    s *= 2;
    n *= 2;
    ls *= 2;
    le *= 2;
  }
  gus_voice_stop();
  if (deferred) {
    gus_voice_set_frequency(v.frequency);
    gus_ramp_stop();
    const uint16_t target = gus_table_volume(static_cast<uint16_t>(v.volume * VOLUME_TO_INDEX));
    deferred->ramps = target > CLEAN_FLOOR_VOLUME
                          ? gus_ramp_prepare(CLEAN_FLOOR_VOLUME, target, clean_ramp_rate(), 0, &deferred->ramp_control)
                          : gus_ramp_prepare(gus_get_volume(), target, FASTEST_RATE, 0, &deferred->ramp_control);
    gus_voice_set_pan(v.panning >> PAN_SHIFT);
  } else {
    set_voice_levels(v);
  }
  uint8_t mode = (v.sample_flags & SAMPLE_16BIT) ? GUS_VOICE_16BIT : 0;
  uint32_t loop_start = base + s, end = base + n + END_INTO_TAIL;
  if (v.sample_flags & SAMPLE_LOOP) {
    mode |= GUS_VOICE_LOOP;
    if (v.sample_flags & SAMPLE_PINGPONG) mode |= GUS_VOICE_BIDIRECTIONAL;
    loop_start = base + ls;
    end = base + le;
  }
  if (!deferred) {
    gus_voice_start(base + s, loop_start, end, mode);
    return true;
  }
  deferred->voice_mode = gus_voice_set_addresses(base + s, loop_start, end, mode);
  return true;
}
}  // namespace

namespace {
constexpr uint32_t KB = 1024;

// The card refuses a sample for want of memory, saying in words what did not fit where.
void refuse_too_big(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse_too_big(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  error_set_detailed(error_text[ERROR_SAMPLE_TOO_BIG], format, arguments);
  va_end(arguments);
}

uint32_t kb_up(uint64_t bytes) { return static_cast<uint32_t>((bytes + KB - 1) / KB); }

// The card's memory as a person reads it: "1,024 KB".
struct KbText {
  char text[16];
  explicit KbText(uint32_t kb) {
    if (kb >= 1000) {
      std::snprintf(text, sizeof text, "%u,%03u KB", kb / 1000, kb % 1000);
    } else {
      std::snprintf(text, sizeof text, "%u KB", kb);
    }
  }
};
}  // namespace

uint16_t gus_detect() { return env_lookup(GUS_ENV_NAME) ? 1 : 0; }

uint16_t gus_open() {
  GusState& s = gus_state();
  for (uint16_t h = 0; h < GUS_SAMPLE_HANDLES; ++h) {
    s.gus_sample_address[h] = 0;
    s.gus_sample_size[h] = 0;
  }
  driver_state().mode_flags |= MODE_FLAGS_GUS;
  if (!gus_configure()) {
    error_state().last_error = NO_CARD_TEXT;
    return 0;
  }
  gus_card_open(OPEN_VOICES);
  return 1;
}

void gus_close() { gus_card_close(); }

void gus_start() {
  gus_card_restart(driver_state().voice_count);
  start_frame_clock();
  gus_output_on();
}

void gus_stop() { gus_output_off(); }

int16_t gus_load_sample(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags) {
  GusState& s = gus_state();
  sample_stream_open(file, flags, flags | SAMPLE_SIGNED);
  uint16_t h = 0;
  while (h < GUS_SAMPLE_HANDLES && s.gus_sample_address[h] != 0) ++h;
  if (h == GUS_SAMPLE_HANDLES) {
    error_state().last_error = error_text[ERROR_OUT_OF_HANDLES];
    return -1;
  }
  // No card holds more than 1 MB; refusing here also keeps the byte counts below from wrapping.
  const uint32_t width = (flags & SAMPLE_16BIT) ? 2 : 1;
  if (length > GUS_DRAM_MAX_BYTES / width) {
    refuse_too_big("a sample of %s is larger than any card's %s of sound memory",
                   KbText(kb_up(static_cast<uint64_t>(length) * width)).text, KbText(GUS_DRAM_MAX_BYTES / KB).text);
    return -1;
  }
  length *= width;
  loop_start *= width;
  loop_end *= width;
  const uint32_t a = (flags & SAMPLE_16BIT) ? gus_dram_alloc_in_bank(length + GUS_SAMPLE_TAIL)
                                            : gus_dram_alloc(length + GUS_SAMPLE_TAIL);
  s.gus_sample_address[h] = a;
  if (a == 0) {
    if ((flags & SAMPLE_16BIT) && length + GUS_SAMPLE_TAIL > GUS_BANK_BYTES) {
      refuse_too_big("a 16-bit sample of %s: the card plays 16-bit samples from within one %s bank",
                     KbText(kb_up(length)).text, KbText(GUS_BANK_BYTES / KB).text);
    } else {
      refuse_too_big("a sample of %s finds %s left of the card's %s of sound memory", KbText(kb_up(length)).text,
                     KbText(gus_dram_free_total() / KB).text, KbText(s.gus_dram_bytes / KB).text);
    }
    return -1;
  }
  s.gus_sample_size[h] = length + GUS_SAMPLE_TAIL;
  uint32_t dst = a;
  int32_t remaining = static_cast<int32_t>(length);
  while (remaining > 0) {
    const uint32_t chunk = remaining <= GUS_UPLOAD_CHUNK ? static_cast<uint32_t>(remaining) : GUS_UPLOAD_CHUNK;
    sample_stream_read(s.gus_upload_buffer, chunk);
    gus_dram_write(dst, s.gus_upload_buffer, chunk);
    dst += chunk;
    remaining -= static_cast<int32_t>(chunk);
  }
  if ((flags & SAMPLE_LOOP) && !(flags & SAMPLE_PINGPONG)) {
    // The copy behind the loop end must stay inside the block, whose tail ends 8 bytes after the data.
    if (loop_end > length) loop_end = length;
    for (uint32_t j = 0; j < GUS_SAMPLE_TAIL; ++j) gus_poke(a + loop_end + j, gus_peek(a + loop_start + j));
  } else {
    for (uint32_t j = 0; j < GUS_SAMPLE_TAIL; ++j) gus_poke(a + length + j, 0);
  }
  return static_cast<int16_t>(h);
}

uint32_t gus_memory_size() { return gus_state().gus_dram_bytes; }

uint32_t gus_memory_free() {
  // Counted from the handles, not walked on the card: a walk would be port traffic, and the
  // emulated time it took would show in what the card plays.
  const GusState& s = gus_state();
  if (s.gus_dram_bytes <= GUS_HEAP_START) return 0;
  uint32_t used = 0;
  for (uint16_t h = 0; h < GUS_SAMPLE_HANDLES; ++h) {
    if (s.gus_sample_address[h] != 0) used += (s.gus_sample_size[h] + GUS_BLOCK_GRANULE - 1) / GUS_BLOCK_GRANULE * GUS_BLOCK_GRANULE;
  }
  const uint32_t heap = s.gus_dram_bytes - GUS_HEAP_START;
  return used < heap ? heap - used : 0;
}

void gus_unload_sample(uint16_t handle) {
  const uint32_t a = sample_block(handle);
  if (a == 0) return;  // free or unknown: nothing to give back
  GusState& s = gus_state();
  // The size includes the tail, matching what was allocated.
  gus_dram_free(s.gus_sample_size[handle], a);
  s.gus_sample_address[handle] = 0;
}

namespace {
// What a clean tick's level burst starts on a voice: a slide prepared (to the voice's new
// volume, or down to the clean floor before its note restarts), and for a playing voice its pitch
// and pan.
struct LevelChange {
  bool playing = false;  // running and not kicked: pitch and pan too
  bool ramps = false;
  uint8_t ramp_control = 0;
};

// The selected playing voice's slide to its new volume set up, not started; false when it stays.
bool prepare_volume(const VoiceState& v, uint8_t* control) {
  gus_ramp_stop();
  return gus_ramp_prepare(gus_get_volume(), gus_table_volume(static_cast<uint16_t>(v.volume * VOLUME_TO_INDEX)),
                          FASTEST_RATE, 0, control);
}

// Starts the prepared slides, each voice in turn; true when there was one.
bool write_ramp_controls(const LevelChange* changes, uint8_t count) {
  bool any = false;
  for (uint8_t v = 0; v < count; ++v) {
    if (!changes[v].ramps) continue;
    gus_select_voice(v);
    gus_write_byte(GUS_REG_RAMP_CONTROL, changes[v].ramp_control);
    any = true;
  }
  return any;
}

// Writes every voice's level change in one burst, a register at a time to every voice in turn, so
// that any two voices get each change a few bus accesses apart; the slides' controls go twice
// with a delay between, as every control change does.
void write_levels(const DriverState& d, const LevelChange* changes, uint8_t count) {
  for (uint8_t v = 0; v < count; ++v) {
    if (!changes[v].playing) continue;
    gus_select_voice(v);
    gus_voice_set_frequency(d.voices[v].frequency);
  }
  const bool slides = write_ramp_controls(changes, count);
  for (uint8_t v = 0; v < count; ++v) {
    if (!changes[v].playing) continue;
    gus_select_voice(v);
    gus_voice_set_pan(d.voices[v].panning >> PAN_SHIFT);
  }
  if (!slides) return;
  gus_delay();
  write_ramp_controls(changes, count);
}

// Everything is set up first and started in bursts at the start of a card frame, so that voices
// playing alike stay alike: the playing voices' pitches, volumes and pans with the slides down of
// the kicked voices that still sound; once those slides have ended, every kicked voice restarts,
// all in one burst: notes of one tick start on the same card frames, as a tracker's mixer starts
// them on the same sample.
void clean_tick(DriverState& d, uint8_t count) {
  bool sliding[MAX_VOICES] = {};
  LevelChange levels[MAX_VOICES];
  GusVoiceStart starts[MAX_VOICES];
  uint8_t start_count = 0;
  for (uint8_t v = 0; v < count; ++v) {
    gus_select_voice(v);
    VoiceState& voice = d.voices[v];
    LevelChange& level = levels[v];
    if (!voice.kick) {
      if (gus_voice_stopped()) {
        // Silent: its levels can go out now, and the burst stays short.
        update_voice(voice);
        continue;
      }
      level.playing = true;
      level.ramps = prepare_volume(voice, &level.ramp_control);
      if (voice.loop_changed) move_loop(voice);
    } else if (prepare_clean_ramp_down(&level.ramp_control)) {
      level.ramps = true;
      sliding[v] = true;
    } else if (restart_voice(voice, &starts[start_count])) {
      starts[start_count++].voice = v;
    }
  }
  await_frame_start(count);
  write_levels(d, levels, count);
  bool waiting[MAX_VOICES];
  for (uint8_t v = 0; v < MAX_VOICES; ++v) waiting[v] = sliding[v];
  wait_for_ramps(waiting, count);
  for (uint8_t v = 0; v < count; ++v) {
    if (!sliding[v]) continue;
    gus_select_voice(v);
    if (restart_voice(d.voices[v], &starts[start_count])) starts[start_count++].voice = v;
  }
  if (start_count) await_frame_start(count);
  gus_voices_go(starts, start_count);
}
}  // namespace

void gus_tick() {
  DriverState& d = driver_state();
  const uint8_t count = d.voice_count > MAX_VOICES ? MAX_VOICES : d.voice_count;
  if (d.clean_restarts) {
    clean_tick(d, count);
    return;
  }
  for (uint8_t v = 0; v < count; ++v) {
    gus_select_voice(v);
    if (d.voices[v].kick) gus_ramp_to_table(0, FASTEST_RATE, 0);
  }
  for (uint8_t v = 0; v < count; ++v) {
    gus_select_voice(v);
    VoiceState& voice = d.voices[v];
    if (!voice.kick) {
      update_voice(voice);
    } else {
      restart_voice(voice);
    }
  }
}
