/*
 * Runs a table of option names and values through apply_load_option and checks the result of each
 * call: whether the name is known, the error text and the two option fields.
 */
#include "host/load_arguments.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadArguments, StereoAndAmigaPitchAreReadAndBadValuesSayWhy) {
  struct Case {
    const char* name;
    const char* value;
    // True whenever the name is recognised, even if its value is refused; --loop, a name not
    // recognised here, gives false and no error text.
    bool known;
    const char* error;  // "" when the value is good
    int stereo;
    bool amiga;
  } cases[] = {
      {"--stereo", "0", true, "", 0, false},
      {"--stereo", "100", true, "", 100, false},
      {"--stereo", "37", true, "", 37, false},
      {"--stereo", "101", true, "--stereo: '101' is not a percentage from 0 to 100", 100, false},
      {"--stereo", "-5", true, "--stereo: '-5' is not a percentage from 0 to 100", 100, false},
      {"--stereo", "", true, "--stereo: '' is not a percentage from 0 to 100", 100, false},
      {"--stereo", "5000", true, "--stereo: '5000' is not a percentage from 0 to 100", 100, false},
      {"--amiga-pitch", "", true, "", 100, true},
      {"--loop", "", false, "", 100, false},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so a refused value such as 101 must leave stereo_percent at its
    // default of 100.
    LoadOptions options;
    std::string error;
    EXPECT_EQ(host::apply_load_option(c.name, c.value, &options, &error), c.known) << c.name << " " << c.value;
    EXPECT_EQ(error, c.error) << c.name << " " << c.value;
    EXPECT_EQ(options.stereo_percent, c.stereo) << c.name << " " << c.value;
    EXPECT_EQ(options.amiga_pitch, c.amiga) << c.name;
  }
  EXPECT_TRUE(host::load_option_takes_value("--stereo"));
  EXPECT_FALSE(host::load_option_takes_value("--amiga-pitch"));
}

}  // namespace
