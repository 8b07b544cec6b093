// The fuzz regression inputs as a user meets them: tonvek-render refuses each that must be
// refused with its message, and renders three seconds of each that plays to the committed
// digest. scripts/update-regressions.sh writes the list anew when a change to playback is meant.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frontend/run_program.h"
#include "support/regressions.h"

namespace {

std::string sha256_of(const std::string& path) {
  std::FILE* pipe = popen(("sha256sum < '" + path + "'").c_str(), "r");
  if (!pipe) return "";
  char digest[65] = {};
  const size_t read = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, read);
}

TEST(FuzzRegressionsRendered, TonvekRenderRefusesOrPlaysEachInputAsListed) {
  const std::string dir = make_temp_dir("fuzz-regressions");
  const auto inputs = test_support::regression_inputs();
  ASSERT_FALSE(inputs.empty());
  for (const test_support::RegressionInput& input : inputs) {
    SCOPED_TRACE(input.name);
    ProgramRun run = render_run({"--seconds", "3", input.name, dir + "/out.wav"});
    run.working_dir = test_support::regressions_folder();
    const ProgramResult result = run_program(run);
    if (input.plays) {
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(sha256_of(dir + "/out.wav"), input.expected)
          << "playback changed; if that is meant, run scripts/update-regressions.sh";
    } else {
      EXPECT_EQ(result.exit_code, 1);
      // The fixed text, then what the loader saw.
      const std::string said = "tonvek-render: " + input.name + ": " + input.expected;
      EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
      EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
  }
}

}  // namespace
