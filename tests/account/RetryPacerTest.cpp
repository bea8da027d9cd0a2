/*
 * Tests RetryPacer. After failed(t), the next request waits until one second after t, or for the
 * flow's own delay if that is longer. answered() ends the failing stretch, and failed() returns
 * true only for the first failure of a stretch. Each test runs on fixed time points, with no real
 * clock.
 */
#include "account/RetryPacer.h"

#include <gtest/gtest.h>

namespace {

using kzu::account::RetryPacer;
using namespace std::chrono_literals;

// A fixed instant one hour past the clock's epoch that every case adds offsets to.
const RetryPacer::Clock::time_point t0{std::chrono::hours(1)};

TEST(RetryPacer, AnsweringServiceKeepsTheFlowsOwnPace) {
  RetryPacer pacer;
  EXPECT_EQ(pacer.delayBeforeNext(10ms, t0), 10ms) << "nothing failed yet";
  pacer.failed(t0);
  pacer.answered();
  EXPECT_EQ(pacer.delayBeforeNext(0ms, t0 + 5ms), 0ms);
  EXPECT_EQ(pacer.delayBeforeNext(1010ms, t0 + 5ms), 1010ms);
}

TEST(RetryPacer, AfterAFailureTheNextRequestWaitsASecond) {
  struct Case {
    const char* name;
    std::chrono::milliseconds normal;
    std::chrono::milliseconds askedAfter;  // since the failed reply
    std::chrono::milliseconds expected;
  };
  // For "asked again later", 300 ms have passed since the failure, so only 1000 - 300 = 700 ms
  // remain. Once the flow's own delay reaches a second, that delay wins.
  const Case cases[] = {
      {"a retry meant for 10 ms later", 10ms, 0ms, 1000ms},
      {"an immediate step (a new QR code)", 0ms, 0ms, 1000ms},
      {"asked again later, only the rest", 10ms, 300ms, 700ms},
      {"long after, the step's own delay", 10ms, 5s, 10ms},
      {"the poll interval is longer than the second", 1010ms, 0ms, 1010ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryPacer pacer;
    pacer.failed(t0);
    EXPECT_EQ(pacer.delayBeforeNext(c.normal, t0 + c.askedAfter), c.expected);
  }
}

TEST(RetryPacer, ADownServiceSeesOneRequestASecondAndTheFirstAnswerEndsIt) {
  RetryPacer pacer;
  auto now = t0;
  int requests = 0;
  int announced = 0;
  // The old flow retried every 10 ms: about 1000 requests in these 10 s.
  while (now < t0 + 10s) {
    ++requests;
    now += 2ms;  // refused at once
    if (pacer.failed(now)) ++announced;
    now += pacer.delayBeforeNext(10ms, now);
  }
  EXPECT_LE(requests, 10);
  EXPECT_GE(requests, 9);
  EXPECT_EQ(announced, 1) << "the failing stretch is told once";

  pacer.answered();
  EXPECT_FALSE(pacer.failing());
  EXPECT_EQ(pacer.delayBeforeNext(0ms, now + 5ms), 0ms);
  // After answered(), the next failure starts a new stretch, so failed() returns true again.
  EXPECT_TRUE(pacer.failed(now)) << "a new stretch is told again";
}

}  // namespace
