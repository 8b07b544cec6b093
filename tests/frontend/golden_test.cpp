// The bundled song's whole render and tick trace against committed digests: any change to what
// playback does shows here. scripts/update-goldens.sh writes them anew when a change is meant.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/run_program.h"

namespace {

std::string digests_of(const std::string& dir) {
  const std::string command = "cd '" + dir + "' && sha256sum song.wav trace.csv";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// --card-exact is the card's own port sequence, so its render is the one the first golden has
// always held; the default, clean restarts, has a golden of its own. The trace is the player's
// voice table before the driver takes it, the same in both.
TEST(Golden, BundledSongRendersAndTracesAsCommitted) {
  struct Case {
    const char* golden;
    std::vector<std::string> mode;
  } cases[] = {
      {"tests/goldens/bundled-song.sha256", {"--card-exact"}},
      {"tests/goldens/bundled-song-clean.sha256", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string dir = make_temp_dir("golden");
    std::vector<std::string> args = c.mode;
    for (const std::string& a : {std::string("--trace"), dir + "/trace.csv", source_path("data/testmod.uni"),
                                 dir + "/song.wav"}) {
      args.push_back(a);
    }
    ProgramRun run = render_run(args);
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::ifstream committed(source_path(c.golden));
    std::stringstream expected;
    expected << committed.rdbuf();
    ASSERT_FALSE(expected.str().empty());
    EXPECT_EQ(digests_of(dir), expected.str()) << "playback changed; if that is meant, run scripts/update-goldens.sh";
  }
}

}  // namespace
