// The pause before asking a failing service again grows and is capped; an
// answer brings the normal rhythm back.
#include <gtest/gtest.h>

#include "support/RetryBackoff.h"

namespace kzu {
namespace {

TEST(RetryBackoff, PausesDoubleUpToTheCapAndAnAnswerStartsOver) {
  RetryBackoff backoff(2000, 180000);
  EXPECT_TRUE(backoff.may_try(0));
  EXPECT_EQ(backoff.pause_ms(), 0);

  std::int64_t now = 1000;
  const std::int64_t pauses[] = {2000, 4000, 8000, 16000, 32000, 64000, 128000, 180000, 180000};
  for (std::int64_t pause : pauses) {
    SCOPED_TRACE(pause);
    backoff.failed(now);
    EXPECT_EQ(backoff.pause_ms(), pause);
    EXPECT_FALSE(backoff.may_try(now));
    EXPECT_FALSE(backoff.may_try(now + pause - 1));
    EXPECT_TRUE(backoff.may_try(now + pause));
    now += pause;
  }

  backoff.answered();
  EXPECT_TRUE(backoff.may_try(now));
  backoff.failed(now);
  EXPECT_EQ(backoff.pause_ms(), 2000);
}

}  // namespace
}  // namespace kzu
