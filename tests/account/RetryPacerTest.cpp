#include "RetryPacer.h"

#include <gtest/gtest.h>

namespace {

using kzu::account::RetryPacer;
using namespace std::chrono_literals;

const RetryPacer::Clock::time_point t0{std::chrono::hours(1)};

TEST(RetryPacer, AnsweringServiceKeepsTheFlowsOwnPace) {
  RetryPacer pacer;
  EXPECT_EQ(pacer.delayBeforeNext(10ms, t0), 10ms) << "nothing sent yet";
  pacer.sent(t0);
  pacer.answered();
  EXPECT_EQ(pacer.delayBeforeNext(0ms, t0 + 5ms), 0ms);
  EXPECT_EQ(pacer.delayBeforeNext(1010ms, t0 + 5ms), 1010ms);
}

TEST(RetryPacer, FailuresSpaceRequestStartsASecondApart) {
  struct Case {
    const char* name;
    std::chrono::milliseconds normal;
    std::chrono::milliseconds repliedAfter;  // since the request went out
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {"fast failure waits out the second", 10ms, 5ms, 995ms},
      {"immediate step waits too", 0ms, 200ms, 800ms},
      {"slow failure (a time-out) goes again soon", 10ms, 30s, 10ms},
      {"the poll interval is longer than the second", 1010ms, 5ms, 1010ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryPacer pacer;
    pacer.sent(t0);
    pacer.failed();
    EXPECT_EQ(pacer.delayBeforeNext(c.normal, t0 + c.repliedAfter), c.expected);
  }
}

TEST(RetryPacer, ADownServiceSeesOneRequestASecondAndTheFirstAnswerEndsIt) {
  RetryPacer pacer;
  auto now = t0;
  int requests = 0;
  int announced = 0;
  // The old flow retried every 10 ms: about 1000 requests in these 10 s.
  while (now < t0 + 10s) {
    pacer.sent(now);
    ++requests;
    now += 2ms;  // refused at once
    if (pacer.failed()) ++announced;
    now += pacer.delayBeforeNext(10ms, now);
  }
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(announced, 1) << "the failing stretch is told once";

  pacer.sent(now);
  pacer.answered();
  EXPECT_FALSE(pacer.failing());
  EXPECT_EQ(pacer.delayBeforeNext(0ms, now + 5ms), 0ms);
  EXPECT_TRUE(pacer.failed()) << "a new stretch is told again";
}

}  // namespace
