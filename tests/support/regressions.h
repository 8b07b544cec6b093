// The fuzz regression inputs (tests/loader/regressions) and what each must give, as
// tests/loader/regressions.txt lists them (scripts/update-regressions.sh writes it).
// Used by: tests/loader and tests/frontend.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct RegressionInput {
  std::string name;    // in the regressions folder
  bool plays = false;  // else refused
  std::string expected;  // the refusal's message, or the SHA-256 of three seconds rendered to WAV
};

inline std::string regressions_folder() { return std::string(TONVEK_SOURCE_DIR) + "/tests/loader/regressions"; }

inline std::vector<RegressionInput> regression_inputs() {
  std::vector<RegressionInput> inputs;
  std::ifstream list(std::string(TONVEK_SOURCE_DIR) + "/tests/loader/regressions.txt");
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    RegressionInput input;
    std::string outcome;
    fields >> input.name >> outcome;
    std::getline(fields >> std::ws, input.expected);
    input.plays = outcome == "plays";
    inputs.push_back(input);
  }
  return inputs;
}

}  // namespace test_support
