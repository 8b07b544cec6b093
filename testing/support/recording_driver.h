// A stand-in sound driver for load tests and the fuzz target: records every sample it is given,
// reads the data through the sample stream as a real driver does, and can refuse the n-th sample.
// Used by: the loader tests and the fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "base/error.h"
#include "base/services.h"

namespace test_support {

struct SampleLoad {
  int32_t file_position;  // where the data began
  uint32_t length;
  uint32_t loop_start;
  uint32_t loop_end;
  uint16_t flags;
  std::vector<uint8_t> data;  // as the stream delivered it: own width, signed
};

struct RecordingDriver {
  std::vector<SampleLoad> loads;
  std::vector<bool> loaded;  // by handle
  std::vector<uint16_t> unloads;
  int refuse_load = -1;  // index of the load to refuse, -1 for none
  int bad_unloads = 0;   // unloads of a handle that holds no sample
  uint32_t memory_bytes = 0;  // sample memory, as a card has it; 0 for no limit
  uint32_t memory_used = 0;   // bytes of the samples loaded, as the driver's memory_free counts them
};

inline RecordingDriver recording;

inline constexpr const char* RECORDING_REFUSAL_TEXT = "Out of sample-handles";
inline constexpr uint32_t RECORDING_PIECE = 1024;  // bytes per stream read, as the GUS driver uploads

inline int16_t recording_load(int16_t file, uint32_t length, uint32_t loop_start, uint32_t loop_end,
                              uint16_t flags) {
  if (static_cast<int>(recording.loads.size()) == recording.refuse_load) {
    error_state().last_error = RECORDING_REFUSAL_TEXT;
    return -1;
  }
  SampleLoad load{file_seek(file, 0, FILE_SEEK_CURRENT), length, loop_start, loop_end, flags, {}};
  const uint64_t bytes = static_cast<uint64_t>(length) * ((flags & SAMPLE_16BIT) ? 2 : 1);
  if (recording.memory_bytes && recording.memory_used + bytes > recording.memory_bytes) {
    error_state().last_error = error_text[ERROR_SAMPLE_TOO_BIG];
    return -1;
  }
  recording.memory_used += static_cast<uint32_t>(bytes);
  load.data.resize(bytes);
  sample_stream_open(file, flags, static_cast<uint16_t>(flags | SAMPLE_SIGNED));
  for (uint64_t done = 0; done < bytes; done += RECORDING_PIECE) {
    const uint64_t piece = bytes - done < RECORDING_PIECE ? bytes - done : RECORDING_PIECE;
    sample_stream_read(load.data.data() + done, static_cast<uint32_t>(piece));
  }
  recording.loads.push_back(std::move(load));
  recording.loaded.push_back(true);
  return static_cast<int16_t>(recording.loaded.size() - 1);
}

inline void recording_unload(uint16_t handle) {
  recording.unloads.push_back(handle);
  if (handle >= recording.loaded.size() || !recording.loaded[handle]) {
    ++recording.bad_unloads;
    return;
  }
  recording.loaded[handle] = false;
  if (handle < recording.loads.size()) recording.memory_used -= static_cast<uint32_t>(recording.loads[handle].data.size());
}

inline uint32_t recording_memory_size() { return recording.memory_bytes ? recording.memory_bytes : UINT32_MAX; }
inline uint32_t recording_memory_free() {
  return recording.memory_bytes ? recording.memory_bytes - recording.memory_used : UINT32_MAX;
}

inline uint16_t recording_yes() { return 1; }
inline void recording_nothing() {}

inline SoundDriver recording_driver = {nullptr,          "Recording", "test", recording_yes, recording_load,
                                       recording_unload, recording_yes, recording_nothing, recording_nothing,
                                       recording_nothing, recording_nothing, recording_memory_free,
                                       recording_memory_size};

// Fresh driver framework with only the recording driver, opened.
inline void install_recording_driver() {
  driver_state() = DriverState{};
  recording = RecordingDriver{};
  driver_register(&recording_driver);
  driver_open();
}

inline int samples_still_loaded() {
  int n = 0;
  for (bool b : recording.loaded) n += b ? 1 : 0;
  return n;
}

}  // namespace test_support
