#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Log.h"

namespace {

using kzu::log::Level;
namespace log = kzu::log;

struct Seen {
  Level level;
  std::string tag;
  std::string text;
};

// Collects what reaches one sink.
class Collector {
 public:
  explicit Collector(log::Filter filter = {})
      : sink_(
            [this](const log::Record& r) {
              std::lock_guard lock(mutex_);
              seen_.push_back({r.level, std::string(r.tag), std::string(r.text)});
            },
            std::move(filter)) {}
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const Seen& s : seen()) out.push_back(s.text);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
  log::ScopedSink sink_;  // last: removed before what it fills
};

// Keeps this file's test records off the terminal.
struct QuietConsole {
  QuietConsole() { log::removeSink(log::consoleSinkId()); }
  ~QuietConsole() { log::restoreConsoleSink(); }
};

TEST(Log, ThresholdOfATagDecidesWhichLevelsReachTheSinks) {
  QuietConsole quiet;
  struct Case {
    Level threshold;
    const char* expected;  // initials of the levels that got through
  };
  constexpr Case cases[] = {
      {Level::Debug, "DIWE"}, {Level::Info, "IWE"}, {Level::Warn, "WE"}, {Level::Error, "E"}, {Level::Off, ""},
  };
  Collector all;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.threshold));
    log::setThreshold("t.levels", c.threshold);
    Collector one({"t.levels"});
    log::debug("t.levels", "D");
    log::info("t.levels", "I");
    log::warn("t.levels", "W");
    log::error("t.levels", "E{}", "");
    std::string got;
    for (const std::string& t : one.texts()) got += t;
    EXPECT_EQ(got, c.expected);
  }
  // Another tag keeps the default threshold (Info).
  log::debug("t.other", "d");
  log::info("t.other", "i");
  auto seen = all.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().tag, "t.other");
  EXPECT_EQ(seen.back().text, "i");
  EXPECT_EQ(seen.back().level, Level::Info);
  EXPECT_EQ(seen[seen.size() - 2].tag, "t.levels");
  EXPECT_FALSE(log::enabled(Level::Off, "t.other"));
}

TEST(Log, SinksTakeTheirTagAndOriginOnly) {
  QuietConsole quiet;
  int writerA = 0, writerB = 0;
  Collector tagged({"t.a"});
  Collector ownedByA({"t.a", &writerA});
  log::write(Level::Info, "t.a", "from A", {}, &writerA);
  log::write(Level::Info, "t.a", "from B", {}, &writerB);
  log::write(Level::Info, "t.a", "from nobody");
  log::write(Level::Info, "t.b", "other tag", {}, &writerA);
  EXPECT_EQ(tagged.texts(), (std::vector<std::string>{"from A", "from B", "from nobody"}));
  EXPECT_EQ(ownedByA.texts(), (std::vector<std::string>{"from A"}));
}

TEST(Log, RemovedSinkIsNeverCalledAgainAndSinksCannotHurtTheWriter) {
  QuietConsole quiet;
  int calls = 0;
  log::SinkId id = log::addSink([&](const log::Record&) { ++calls; }, {"t.remove"});
  log::info("t.remove", "one");
  log::removeSink(id);
  log::info("t.remove", "two");
  EXPECT_EQ(calls, 1);

  // A sink that throws, and one that logs from inside (that record is
  // dropped instead of waiting for the lock the sink runs under).
  log::ScopedSink thrower([](const log::Record&) { throw std::runtime_error("sink"); }, {"t.hostile"});
  log::ScopedSink relogger([](const log::Record& r) { log::info("t.hostile", "again: {}", r.text); }, {"t.hostile"});
  Collector seen({"t.hostile"});
  EXPECT_NO_THROW(log::info("t.hostile", "first"));
  EXPECT_EQ(seen.texts(), std::vector<std::string>{"first"});
}

// What the console shows for each subsystem is the shape its log always had.
TEST(Log, ConsoleKeepsEachSubsystemsLineShape) {
  struct Case {
    const char* tag;
    Level level;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"archive", Level::Info, "[INFO] m\n", ""},
      {"archive", Level::Error, "", "[ERROR] m\n"},
      {"net", Level::Error, "", "[net] m\n"},
      {"ui", Level::Error, "", "m\n"},
      {"account", Level::Info, "m\n", ""},
      {"account", Level::Error, "m\n", ""},
      {"update", Level::Info, "", ""},  // the update log writes its own lines
      {"update", Level::Error, "", "m\n"},
      {"http", Level::Error, "", ""},  // only where a tool asks
      {"t.plain", Level::Info, "m\n", ""},
      {"t.plain", Level::Warn, "", "m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(static_cast<int>(c.level)));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    log::write(c.level, c.tag, "m");
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
  // Without the console sink nothing is written; it can be put back.
  log::removeSink(log::consoleSinkId());
  testing::internal::CaptureStdout();
  log::info("t.plain", "m");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  log::restoreConsoleSink();
  testing::internal::CaptureStdout();
  log::info("t.plain", "m");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "m\n");
}

bool hasShape(const std::string& text, const std::string& pattern) {  // '9' stands for any digit
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST(Log, GateLineFormat) {
  struct Case {
    const char* pretty;
    const char* owner;
  };
  const Case cases[] = {
      {"void DataMessage::DecodeMessagePacket(const string&)", "DataMessage"},
      {"bool GameInterface::VadInterface::Connect(const string&, int)", "VadInterface"},
      {"int main(int, char**)", "main"},
      {"LoginSK::Content_Login(const string&, int, std::function<void(bool)>)::<lambda()>", "LoginSK"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::format::ownerOf(c.pretty), c.owner) << c.pretty;

  log::Record r;
  r.level = Level::Error;
  r.tag = "gate";
  r.text = "msg";
  r.where = {"/src/lib/x/MySocket.cpp", 42, "bool CMySocket::SendText(const string&)"};
  r.time = std::chrono::system_clock::now();
  r.thread = std::this_thread::get_id();
  std::string line = log::format::gateLine(r);
  // "LOGE <thread> MySocket.cpp 42 [CMySocket] YYYY-MM-DD hh:mm:ss msg"
  std::istringstream words(line);
  std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  ASSERT_EQ(w.size(), 8u) << line;
  EXPECT_EQ(w[0], "LOGE");
  EXPECT_FALSE(w[1].empty());
  EXPECT_TRUE(
      std::all_of(w[1].begin(), w[1].end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }));
  EXPECT_EQ(w[2], "MySocket.cpp");
  EXPECT_EQ(w[3], "42");
  EXPECT_EQ(w[4], "[CMySocket]");
  EXPECT_TRUE(hasShape(w[5], "9999-99-99")) << line;
  EXPECT_TRUE(hasShape(w[6], "99:99:99")) << line;
  EXPECT_EQ(w[7], "msg");
  r.level = Level::Info;
  EXPECT_EQ(log::format::gateLine(r).rfind("logi ", 0), 0u);
  // The update log's line: "[YYYY-MM-DD hh:mm:ss] <prefix> <text>".
  EXPECT_TRUE(hasShape(log::format::updateLine(r, "[kzu]"), "[9999-99-99 99:99:99] [kzu] msg"))
      << log::format::updateLine(r, "[kzu]");
}

TEST(Log, LimiterAdmitsABurstPerWindow) {
  using log::CallSiteLimiter;
  CallSiteLimiter limiter;
  auto t0 = CallSiteLimiter::Clock::time_point{} + std::chrono::hours(1);
  uint64_t leftOut = 99;
  int admitted = 0;
  for (int i = 0; i < 100; ++i) admitted += limiter.admit(t0 + std::chrono::milliseconds(i), leftOut);
  EXPECT_EQ(admitted, CallSiteLimiter::kLinesPerWindow);
  EXPECT_EQ(leftOut, 0u);  // as told by the last admitted line
  // The next window admits again and reports what was left out.
  ASSERT_TRUE(limiter.admit(t0 + CallSiteLimiter::kWindow, leftOut));
  EXPECT_EQ(leftOut, 100u - CallSiteLimiter::kLinesPerWindow);
  ASSERT_TRUE(limiter.admit(t0 + CallSiteLimiter::kWindow + std::chrono::milliseconds(1), leftOut));
  EXPECT_EQ(leftOut, 0u);
}

TEST(Log, LimitedWritesCountPerCallSite) {
  QuietConsole quiet;
  Collector seen({"t.limited"});
  for (int i = 0; i < 100; ++i) {
    log::writeLimited(Level::Info, "t.limited", "a", KZU_LOG_HERE);
    log::writeLimited(Level::Info, "t.limited", "b", KZU_LOG_HERE);
  }
  auto texts = seen.texts();
  // Within one window (a loaded machine may just reach a second one, which
  // then starts with the note of what was left out).
  const auto n = static_cast<std::ptrdiff_t>(log::CallSiteLimiter::kLinesPerWindow);
  EXPECT_GE(std::count(texts.begin(), texts.end(), "a"), n);
  EXPECT_GE(std::count(texts.begin(), texts.end(), "b"), n);
  EXPECT_LT(texts.size(), 200u);
}

// Many writers while sinks come and go and thresholds change: every record
// reaches the sink that stayed, sinks are never entered twice at once (run
// under ThreadSanitizer in the tsan build).
TEST(Log, ConcurrentWritersAndSinkChanges) {
  QuietConsole quiet;
  constexpr int kWriters = 4;
  constexpr int kEach = 2000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> count{0};
  log::ScopedSink steady(
      [&](const log::Record&) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        count.fetch_add(1, std::memory_order_relaxed);
        inside.fetch_sub(1);
      },
      {"t.threads"});
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      log::SinkId id = log::addSink([](const log::Record&) {}, {"t.threads"});
      log::setThreshold("t.churn", Level::Debug);
      log::removeSink(id);
      log::setThreshold("t.churn", Level::Info);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) log::info("t.threads", "writer {} line {}", w, i);
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  churn.join();
  EXPECT_EQ(count.load(), kWriters * kEach);
  EXPECT_FALSE(overlapped.load());
}

}  // namespace
