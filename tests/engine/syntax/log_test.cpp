// The log threshold set at run time: it governs every target, loggers made
// before it included, and the tests' guard puts the previous one back.
#include "engine/syntax/log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace parvela {
namespace {

TEST(Log, ThresholdSetAtRunTimeGovernsEveryLogger) {
  const std::optional<log::Level> before = log::threshold();
  {
    const test::LogThresholdGuard warn(log::Level::Warn);
    // Made here, at warning level, before the threshold changes below.
    testing::internal::CaptureStderr();
    log::warn("parvela::test::early", "first warning");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("first warning"), std::string::npos);
    {
      const test::LogThresholdGuard off(std::nullopt);
      EXPECT_EQ(log::threshold(), std::nullopt);
      EXPECT_FALSE(log::enabled(log::kParser, log::Level::Error));
      testing::internal::CaptureStderr();
      log::error("parvela::test::early", "silenced");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      {
        const test::LogThresholdGuard debug(log::Level::Debug);
        EXPECT_TRUE(log::enabled("any", log::Level::Debug));
        EXPECT_FALSE(log::enabled("any", log::Level::Trace));
        testing::internal::CaptureStderr();
        log::debug("parvela::test::early", "now shown");
        EXPECT_NE(testing::internal::GetCapturedStderr().find("now shown"), std::string::npos);
      }
      EXPECT_EQ(log::threshold(), std::nullopt);
    }
    EXPECT_EQ(log::threshold(), log::Level::Warn);
  }
  EXPECT_EQ(log::threshold(), before);
}

}  // namespace
}  // namespace parvela
