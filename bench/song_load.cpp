/*
 * Times repeated loads of one in-memory song, each freed before the next. Formats and driver are
 * registered once, ahead of the timed loop. Sample data ends in one shared buffer that each read
 * overwrites.
 */
#include "shell/system.h"
#include "song_load.h"

#include "base/services.h"
#include "driver/driver.h"
#include "driver/sample_stream.h"
#include "loader/formats.h"
#include "loader/module.h"
#include "loader/pipeline.h"

namespace {

constexpr uint32_t PIECE = 1024;  // bytes per stream read, as the GUS driver uploads
uint8_t piece_buffer[PIECE];
int16_t next_handle = 0;

int16_t stream_load(int16_t file, uint32_t length, uint32_t, uint32_t, uint16_t flags) {
  // Length counts samples, so 600 of 16 bits make 1200 bytes, read as 1024 and then 176.
  const uint64_t bytes = static_cast<uint64_t>(length) * ((flags & SAMPLE_16BIT) ? 2 : 1);
  // Only the signed bit can differ between the two flag sets, so the sample width stays the same.
  sample_stream_open(file, flags, static_cast<uint16_t>(flags | SAMPLE_SIGNED));
  for (uint64_t done = 0; done < bytes; done += PIECE) {
    sample_stream_read(piece_buffer, static_cast<uint32_t>(bytes - done < PIECE ? bytes - done : PIECE));
  }
  benchmark::DoNotOptimize(piece_buffer);
  return next_handle++;
}
void stream_unload(uint16_t) {}
uint16_t stream_yes() { return 1; }
void stream_nothing() {}

SoundDriver stream_driver = {nullptr,     "Stream",       "bench",        stream_yes,     stream_load,   stream_unload,
                             stream_yes,  stream_nothing, stream_nothing, stream_nothing, stream_nothing, nullptr,
                             nullptr};

}  // namespace

void benchmark_song_load(benchmark::State& state, const std::vector<uint8_t>& file, const char* what) {
  FreshSystem system;
  loader_register_all_formats();
  driver_register(&stream_driver);
  driver_open();
  for (auto _ : state) {
    // Restarting at 0 keeps the 16-bit handle from growing with the iteration count.
    next_handle = 0;
    const int16_t h = file_open_memory(file.data(), static_cast<uint32_t>(file.size()));
    Module* m = module_load_handle(h);
    // Closed before the check, so a failed load leaves no file open.
    file_close(h);
    if (!m) {
      state.SkipWithError(what);
      break;
    }
    module_free(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
