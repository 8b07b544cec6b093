// Every input the fuzz targets keep as a regression, through every loader: refused with its
// message, or loaded; either way nothing stays allocated or loaded in the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "loader/formats.h"
#include "support/load_fixture.h"
#include "support/regressions.h"

namespace {

using test_support::load_bytes;
using test_support::samples_still_loaded;

class FuzzRegressionsLoaded : public test_support::LoadTest {
 protected:
  void SetUp() override {
    LoadTest::SetUp();
    loader_register_all_formats();
  }
};

TEST_F(FuzzRegressionsLoaded, EachInputIsRefusedWithItsMessageOrLoadsAndLeavesNothingBehind) {
  const std::vector<test_support::RegressionInput> inputs = test_support::regression_inputs();
  std::set<std::string> listed;
  for (const test_support::RegressionInput& input : inputs) {
    SCOPED_TRACE(input.name);
    listed.insert(input.name);
    std::ifstream in(test_support::regressions_folder() + "/" + input.name, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    error_state().last_error = nullptr;
    Module* m = load_bytes(file);
    if (input.plays) {
      EXPECT_NE(m, nullptr) << (error_state().last_error ? error_state().last_error : "");
      // What the driver is handed holds together: every loop lies inside its sample.
      for (uint16_t i = 0; m && i < m->instrument_count; ++i) {
        for (uint8_t j = 0; j < m->instruments[i].sample_count; ++j) {
          const Sample& s = m->instruments[i].samples[j];
          if (s.flags & SAMPLE_LOOP) {
            EXPECT_TRUE(s.loop_start < s.loop_end && s.loop_end <= s.length) << "instrument " << i + 1;
          }
        }
      }
    } else {
      EXPECT_EQ(m, nullptr);
      EXPECT_STREQ(error_state().last_error, input.expected.c_str());
    }
    module_free(m);
    EXPECT_EQ(blocks_leaked(), 0u);
    EXPECT_EQ(samples_still_loaded(), 0);
  }
  // Every format has its inputs, and every input in the folder says what it must give.
  std::set<std::string> extensions;
  for (const auto& entry : std::filesystem::directory_iterator(test_support::regressions_folder())) {
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path().filename() << " is not listed";
    extensions.insert(entry.path().extension().string());
  }
  for (const char* format : {".uni", ".mod", ".s3m", ".xm"}) EXPECT_TRUE(extensions.count(format)) << format;
}

}  // namespace
