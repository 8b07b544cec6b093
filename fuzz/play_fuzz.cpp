// Fuzz target: every input that loads, in any format, is played for a few seconds of song time
// through the whole chain (player, timer slot, GUS driver, emulated card, resampler); afterwards
// nothing may be left behind. Sanitizers report the rest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/services.h"
#include "host/engine.h"
#include "host/sink.h"

namespace {

constexpr int PLAY_SLICES = 130;  // about three seconds at 44100 Hz

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "play_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The song as a file of its own, opened by path as a user's would be.
  const int fd = memfd_create("song", 0);
  check(fd >= 0, "no memory file");
  check(write(fd, data, size) == static_cast<ssize_t>(size), "short write to the memory file");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    audio::NullSink sink;
    host::Engine engine(audio::CardSettings{}, sink, audio::Pacing::offline);
    std::string error;
    host::SongOptions options;
    options.loop = (size & 1) != 0;  // both ways of meeting the order list's end
    if (engine.open_song(path, options, &error)) {
      for (int i = 0; i < PLAY_SLICES && !engine.output_failed(); ++i) engine.run_slice();
      engine.close_song();
    } else {
      check(!error.empty(), "a failed open gave no reason");
    }
    check(engine.finish_output(), "the output failed");
    check(engine.memory_blocks_in_use() == 0, "memory blocks leaked");
  }
  close(fd);
  return 0;
}
