/*
 * Keeps the list of sound drivers, selects one and passes calls on through its function pointers.
 * Drivers have to be registered before driver_open, which sets the current_driver that start,
 * stop, tick and the sample calls go through. The voice functions call no driver: they write the
 * current system's voice records, where kick marks a new start and loop_changed a new loop.
 */
#include "driver/driver.h"

#include "base/error.h"

namespace {
constexpr const char* NO_DEVICE_TEXT = "You don't have any of the supported sound-devices";
constexpr const char* DEVICE_RANGE_TEXT = "Device number out of range";
constexpr uint32_t VOICE_START_FREQUENCY = 10000;

// The next link is left out, since the registered copy has its own.
bool same_record(const SoundDriver& a, const SoundDriver& b) {
  return a.name == b.name && a.version == b.version && a.detect == b.detect && a.load_sample == b.load_sample &&
         a.unload_sample == b.unload_sample && a.open == b.open && a.close == b.close && a.start == b.start &&
         a.stop == b.stop && a.tick == b.tick && a.memory_free == b.memory_free &&
         a.memory_size == b.memory_size;
}

}  // namespace

void driver_register(const SoundDriver* driver) {
  DriverState& s = driver_state();
  // Linked a second time, the record would point at itself and detection would never end.
  for (const SoundDriver* d = s.driver_list; d; d = d->next) {
    if (same_record(*d, *driver)) return;
  }
  if (s.registered_count == MAX_DRIVERS) return;
  SoundDriver& copy = s.registered[s.registered_count++];
  copy = *driver;
  // Set after the copy, which overwrites next. The newest driver heads the list: register A, then
  // B, and B is device 1 and probed first.
  copy.next = s.driver_list;
  s.driver_list = &copy;
}

uint16_t driver_open() {
  DriverState& d = driver_state();
  // Device 0 means detect. The number found is stored, so a later open skips the probing: if only
  // the second driver answers, device_number becomes 2.
  if (d.device_number == 0) {
    int16_t number = 1;
    SoundDriver* candidate = d.driver_list;
    while (candidate && candidate->detect() == 0) {
      candidate = candidate->next;
      ++number;
    }
    if (!candidate) {
      error_state().last_error = NO_DEVICE_TEXT;
      return 0;
    }
    d.device_number = number;
  }
  int16_t number = 1;
  d.current_driver = d.driver_list;
  // Counts from 1; a number beyond the list, such as 3 with two drivers, ends on null and is
  // refused below.
  while (d.current_driver && number != d.device_number) {
    d.current_driver = d.current_driver->next;
    ++number;
  }
  if (!d.current_driver) {
    error_state().last_error = DEVICE_RANGE_TEXT;
    return 0;
  }
  return d.current_driver->open();
}

void driver_close() { driver_state().current_driver->close(); }

void driver_start() {
  DriverState& d = driver_state();
  if (d.playing) return;
  // The limit is written back, so voice_count itself stays within the voices array.
  if (d.voice_count > MAX_VOICES) d.voice_count = MAX_VOICES;
  for (uint8_t v = 0; v < d.voice_count; ++v) {
    VoiceState& s = d.voices[v];
    s.kick = 0;
    s.loop_changed = 0;
    s.sample_flags = 0;
    s.handle = 0;
    s.frequency = VOICE_START_FREQUENCY;
    s.volume = 0;
    s.panning = (v % 2 == 0) ? 255 : 0;
  }
  d.current_driver->start();
  // Set only once the driver has started, and cleared before it stops, so a driver_tick arriving
  // during either call does nothing.
  d.playing = 1;
}

void driver_stop() {
  DriverState& d = driver_state();
  if (!d.playing) return;
  d.playing = 0;
  d.current_driver->stop();
}

void driver_tick() {
  DriverState& d = driver_state();
  if (d.playing) d.current_driver->tick();
}

int16_t driver_load_sample(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags) {
  DriverState& d = driver_state();
  return d.current_driver->load_sample(file, length, loop_start, loop_end, flags);
}

uint32_t driver_memory_free() {
  const SoundDriver* d = driver_state().current_driver;
  return d && d->memory_free ? d->memory_free() : DRIVER_MEMORY_UNLIMITED;
}

uint32_t driver_memory_size() {
  const SoundDriver* d = driver_state().current_driver;
  return d && d->memory_size ? d->memory_size() : DRIVER_MEMORY_UNLIMITED;
}

void driver_unload_sample(uint16_t handle) { driver_state().current_driver->unload_sample(handle); }

void voice_set_volume(uint8_t voice, uint8_t volume) {
  DriverState& d = driver_state();
  if (voice < MAX_VOICES) d.voices[voice].volume = volume;
}

void voice_set_frequency(uint8_t voice, uint32_t frequency) {
  DriverState& d = driver_state();
  if (voice < MAX_VOICES) d.voices[voice].frequency = frequency;
}

void voice_set_panning(uint8_t voice, uint8_t panning) {
  DriverState& d = driver_state();
  if (voice < MAX_VOICES) d.voices[voice].panning = panning;
}

void voice_play(uint8_t voice, uint16_t handle, uint32_t start, uint32_t length, uint32_t loop_start,
                uint32_t loop_end, uint16_t flags) {
  // A refused start leaves the voice as it was; length 0 is refused for every start.
  if (voice >= MAX_VOICES || start >= length) return;
  if ((flags & SAMPLE_LOOP) && loop_end > length) loop_end = length;
  VoiceState& s = driver_state().voices[voice];
  s.sample_flags = flags;
  s.handle = handle;
  s.start_position = start;
  s.length = length;
  s.loop_start = loop_start;
  s.loop_end = loop_end;
  s.loop_changed = 0;
  // The start carries its own loop, so a loop change still waiting was dropped above.
  s.kick = 1;
}

void voice_set_loop(uint8_t voice, uint32_t loop_start, uint32_t loop_end, uint16_t flags) {
  if (voice >= MAX_VOICES) return;
  VoiceState& s = driver_state().voices[voice];
  constexpr uint16_t LOOP_BITS = SAMPLE_LOOP | SAMPLE_PINGPONG;
  // Unlike voice_play, which shortens the loop, this turns looping off: with length 1000, a loop
  // from 200 to 1200 loses both bits. The voice's other flags survive.
  if ((flags & SAMPLE_LOOP) && (loop_end > s.length || loop_start >= loop_end)) flags &= ~LOOP_BITS;
  s.sample_flags = static_cast<uint16_t>((s.sample_flags & ~LOOP_BITS) | (flags & LOOP_BITS));
  s.loop_start = loop_start;
  s.loop_end = loop_end;
  // A voice still to start takes the loop with its start.
  if (!s.kick) s.loop_changed = 1;
}
