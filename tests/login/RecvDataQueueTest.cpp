// Cutting the gate's byte stream into packets.
#include <gtest/gtest.h>

#include "lib/launcher_process/vad/login/socket/LoginSK.h"
#include "tests/login/LoginTestSupport.h"
#include "platform/Platform.h"
#include "lib/launcher_process/vad/login/utils/RecvDataQueue.h"

namespace {

std::vector<std::string> drain(RecvDataQueue& q) {
  std::vector<std::string> out;
  std::string p;
  while (q.Pop(p)) out.push_back(p);
  return out;
}

TEST(RecvDataQueue, CutsAtBangAfterHash) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> packets;
    size_t pending;
  };
  const Case cases[] = {
      {{"#A!#B"}, {"A"}, 2},            // B waits for its '!'
      {{"#A!#B", "!"}, {"A", "B"}, 0},  // ... which a later read brings
      {{"xx!"}, {}, 0},                 // no '#': discarded up to the '!'
      {{"#one!#two!"}, {"one", "two"}, 0},
      {{"noise#pa", "ck", "et!tail"}, {"packet"}, 4},
      {{"#a#b!"}, {"b"}, 0},  // the '#' nearest the '!' starts the packet
      {{"#!"}, {""}, 0},
  };
  for (const auto& c : cases) {
    RecvDataQueue q;
    for (const auto& r : c.reads) ASSERT_TRUE(q.Append(r));
    EXPECT_EQ(drain(q), c.packets) << c.reads.front();
    EXPECT_EQ(q.PendingSize(), c.pending) << c.reads.front();
  }
}

TEST(RecvDataQueue, TextWithoutEndIsCapped) {
  RecvDataQueue q(16);
  EXPECT_TRUE(q.Append("#0123456789abcde"));  // 16 bytes: at the cap
  EXPECT_FALSE(q.Append("f"));
  EXPECT_EQ(q.PendingSize(), 0u);
  // Complete packets never count against the cap.
  RecvDataQueue big(8);
  EXPECT_TRUE(big.Append("#" + std::string(100, 'x') + "!#ab"));
  EXPECT_EQ(drain(big).size(), 1u);
}

TEST(RecvDataQueue, RunOfBangsAfterLongNoiseIsCutInOnePass) {
  // Each '!' once searched all the text before it for a '#': a gate that sent
  // a long text without one and then a run of '!' held the network thread
  // for minutes. Now the search ends at the previous '!'.
  RecvDataQueue q;
  ASSERT_TRUE(q.Append(std::string(RecvDataQueue::kDefaultPendingCap, 'x')));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.Append(std::string(512 * 1024, '!')));
  ASSERT_TRUE(q.Append("#ok!"));
  EXPECT_EQ(drain(q), std::vector<std::string>{"ok"});
  EXPECT_EQ(q.PendingSize(), 0u);
}

TEST(LoginSK, ReadPastTheCapIsNotDispatchedLater) {
  // The read that overflows ends the session; the packet it completed used
  // to stay queued and reach the callback with the next connection's data.
  auto dm = std::make_shared<DataMessage>();
  kzu::logintest::RecordingCallback callback;
  dm->SetPoster([](std::function<void()> fn) { fn(); });
  dm->SetCallback(&callback);
  dm->Socket()->SetConnection(std::make_shared<kzu::logintest::RecordingLink>());
  auto sk = std::make_shared<LoginSK>();
  sk->SetDataMessage(dm);
  ASSERT_TRUE(dm->ChangePassword("hero", "pw1234", "pw5678"));

  sk->_readerRecvDataQueue("#" + kzu::logintest::gatePacket(1001, 0) + "!#" +
                           std::string(RecvDataQueue::kDefaultPendingCap, 'x'));
  // The session ended: the request that was waiting fails at once.
  auto results = callback.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, "change");
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(kzu::platform::gbkToUtf8(results[0].text), DataMessage::kConnectionLostText);

  // The next request is answered by what comes next, not by the packet of
  // the overflowing read (which would fail it as the wrong answer).
  dm->Socket()->SetConnection(std::make_shared<kzu::logintest::RecordingLink>());  // the next connection
  ASSERT_TRUE(dm->ChangePassword("hero", "pw1234", "pw5678"));
  sk->_readerRecvDataQueue("#" + kzu::logintest::gatePacket(1003, 0) + "!");
  results = callback.results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].kind, "change");
  EXPECT_TRUE(results[1].ok) << kzu::platform::gbkToUtf8(results[1].text);
}

}  // namespace
