// Every test starts on a fresh system, current on the test's thread from before its fixture is
// built until after it is gone: what one test leaves in the driver, the timer, the player or the
// loader never reaches the next.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "shell/system.h"

namespace {

class FreshSystemPerTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    system_ = std::make_unique<System>();
    scope_.emplace(system_->parts);
  }
  void OnTestEnd(const testing::TestInfo&) override {
    scope_.reset();
    system_.reset();
  }

  std::unique_ptr<System> system_;
  std::optional<SystemScope> scope_;
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshSystemPerTest);
  return true;
}();

}  // namespace
