// tonvek-songgen OUT.uni: writes the bundled song, the same bytes on every run.
#include <cstdio>

#include "composition.h"
#include "loader/module.h"
#include "loader/uni_writer.h"
#include "score.h"
#include "shell/system.h"

int main(int argc, char** argv) {
  FreshSystem system;  // the loader, driver and memory services this program uses
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: tonvek-songgen OUT.uni\n");
    return 2;
  }
  SongBuilder song(SONG_CHANNELS);
  try {
    compose(song);
  } catch (const score::ScoreError& e) {
    std::fprintf(stderr, "tonvek-songgen: %s\n", e.what());
    return 1;
  }
  Module* module = song.build();
  if (!module) {
    std::fprintf(stderr, "tonvek-songgen: out of memory\n");
    return 1;
  }
  const bool written = uni_write_file(argv[1], *module, song.sample_data());
  module_free(module);
  if (!written) {
    std::fprintf(stderr, "tonvek-songgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
