/*
 * Keeps the registered drivers in a linked list, selects one by its position and forwards calls
 * through its function pointers. The voice functions change just the shared voice table, which the
 * selected driver's tick then reads. driver_open must have selected a driver before driver_close,
 * driver_start or the sample calls run, since they use current_driver without a null check.
 */
#include "driver/driver.h"

#include "base/error.h"

VoiceState voices[MAX_VOICES] = {};
int16_t device_number = 0;
uint16_t mix_frequency = 44100;
uint16_t mode_flags = 0;
uint16_t dma_buffer_size = 8192;
uint8_t voice_count = 0;
SoundDriver* driver_list = nullptr;
SoundDriver* current_driver = nullptr;
uint16_t playing = 0;

namespace {
constexpr const char* NO_DEVICE_TEXT = "You don't have any of the supported sound-devices";
constexpr const char* DEVICE_RANGE_TEXT = "Device number out of range";
constexpr uint32_t VOICE_START_FREQUENCY = 10000;
}  // namespace

void driver_register(SoundDriver* driver) {
  // Linked a second time, the record would point at itself and detection would never end.
  for (const SoundDriver* d = driver_list; d; d = d->next) {
    if (d == driver) return;
  }
  driver->next = driver_list;
  driver_list = driver;
}

uint16_t driver_open() {
  if (device_number == 0) {
    int16_t number = 1;
    SoundDriver* d = driver_list;
    while (d && d->detect() == 0) {
      d = d->next;
      ++number;
    }
    if (!d) {
      last_error = NO_DEVICE_TEXT;
      return 0;
    }
    // Kept for later opens, which then skip detection. With the list C, B, A and B the first to
    // answer, this stores 2.
    device_number = number;
  }
  int16_t number = 1;
  current_driver = driver_list;
  while (current_driver && number != device_number) {
    current_driver = current_driver->next;
    ++number;
  }
  if (!current_driver) {
    last_error = DEVICE_RANGE_TEXT;
    return 0;
  }
  // The driver stays selected even when its own open returns 0.
  return current_driver->open();
}

void driver_close() { current_driver->close(); }

void driver_start() {
  if (playing) return;
  if (voice_count > MAX_VOICES) voice_count = MAX_VOICES;
  for (uint8_t v = 0; v < voice_count; ++v) {
    VoiceState& s = voices[v];
    s.kick = 0;
    s.sample_flags = 0;
    s.handle = 0;
    s.frequency = VOICE_START_FREQUENCY;
    s.volume = 0;
    s.panning = (v % 2 == 0) ? 255 : 0;
  }
  current_driver->start();
  // Set last, so a tick arriving while the driver is still starting does nothing.
  playing = 1;
}

void driver_stop() {
  if (!playing) return;
  // Cleared first, so a tick arriving during the stop no longer reaches the driver.
  playing = 0;
  current_driver->stop();
}

void driver_tick() {
  if (playing) current_driver->tick();
}

int16_t driver_load_sample(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end, uint16_t flags) {
  return current_driver->load_sample(file, length, loop_start, loop_end, flags);
}

void driver_unload_sample(uint16_t handle) { current_driver->unload_sample(handle); }

void voice_set_volume(uint8_t voice, uint8_t volume) {
  if (voice < MAX_VOICES) voices[voice].volume = volume;
}

void voice_set_frequency(uint8_t voice, uint32_t frequency) {
  if (voice < MAX_VOICES) voices[voice].frequency = frequency;
}

void voice_set_panning(uint8_t voice, uint8_t panning) {
  if (voice < MAX_VOICES) voices[voice].panning = panning;
}

void voice_play(uint8_t voice, uint16_t handle, uint32_t start, uint32_t length, uint32_t loop_start,
                uint32_t loop_end, uint16_t flags) {
  // An empty sample is dropped here too, as start 0 is not below length 0; the voice then keeps
  // its earlier state.
  if (voice >= MAX_VOICES || start >= length) return;
  if ((flags & SAMPLE_LOOP) && loop_end > length) loop_end = length;
  VoiceState& s = voices[voice];
  s.sample_flags = flags;
  s.handle = handle;
  s.start_position = start;
  s.length = length;
  s.loop_start = loop_start;
  s.loop_end = loop_end;
  // Raised after the other fields: until then an idle voice shows no kick, so a tick that
  // interrupts here does not start it half filled.
  s.kick = 1;
}

void driver_reset_state() {
  for (VoiceState& v : voices) v = VoiceState{};
  device_number = 0;
  mix_frequency = 44100;
  mode_flags = 0;
  dma_buffer_size = 8192;
  voice_count = 0;
  driver_list = nullptr;
  current_driver = nullptr;
  playing = 0;
}
