#include "base/shared_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a program says when a library it loads on demand is missing names the library.
TEST(SharedLibrary, AMissingLibraryOrFunctionIsRefusedWithItsName) {
  std::string error;
  SharedLibrary missing;
  EXPECT_FALSE(missing.open("libtonvek-no-such-library.so.0", &error));
  EXPECT_NE(error.find("libtonvek-no-such-library.so.0"), std::string::npos) << error;

  SharedLibrary maths;
  ASSERT_TRUE(maths.open("libm.so.6", &error)) << error;
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(maths.find(&cosine, "cos", &error)) << error;
  EXPECT_EQ(cosine(0.0), 1.0);
  void (*none)() = nullptr;
  error.clear();
  EXPECT_FALSE(maths.find(&none, "tonvek_no_such_function", &error));
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(error.find("libm.so.6"), std::string::npos) << error;
}

}  // namespace
