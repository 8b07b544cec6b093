/*
 * Checks the line print_error makes of the shared last_error, alone and at the end of a whole
 * program_main run. Each path sets last_error back to null, so no message is carried into later
 * code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/program.h"

namespace {

std::string captured_error_line(const char* message) {
  error_state().last_error = message;
  testing::internal::CaptureStdout();
  print_error();
  error_state().last_error = nullptr;
  return testing::internal::GetCapturedStdout();
}

TEST(ErrorLine, IsBelPrefixAndMessageWithoutLineEnd) {
  // The hex escape ends at 07 because T is not a hex digit.
  EXPECT_EQ(captured_error_line("Error opening file"), std::string("\x07Tonvek error: Error opening file"));
}

TEST(ErrorLine, PrintsNothingWithoutAnError) { EXPECT_EQ(captured_error_line(nullptr), ""); }

TEST(ProgramMain, PrintsTheBannerThenTheErrorLineAndReturnsZero) {
  unsetenv("ULTRASND");
  testing::internal::CaptureStdout();
  const uint8_t code = program_main();
  const std::string out = testing::internal::GetCapturedStdout();
  error_state().last_error = nullptr;
  EXPECT_EQ(code, 0);
  // Searching backwards from position 0 can match just there, so a result of 0 means the output
  // begins with this text.
  EXPECT_EQ(out.rfind("Tonvek 2.03 ", 0), 0u);
  EXPECT_EQ(out, std::string(BANNER_TEXT) + "\x07Tonvek error: You don't have any of the supported sound-devices");
}

}  // namespace
