// The simulated gate reads what our client writes: it undoes the envelope for
// any body and rejects damaged ones.
#include <gtest/gtest.h>

#include <random>

#include "tools/kzu-gatesim/EnvelopeUnwrap.h"
#include "lib/launcher_process/vad/login/utils/Envelope.h"
#include "tools/kzu-gatesim/GateSession.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"

namespace {

// Three thousand bodies of 0 to 419 random bytes, zero bytes included, from a fixed seed so a
// failing round can be replayed; each must be seen as enveloped and come back byte for byte.
TEST(GateSimEnvelope, UndoesRandomBodies) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    std::string body(rng() % 420, '\0');
    for (char& b : body) b = static_cast<char>(rng());
    std::string wrapped = WrapBody(body);
    ASSERT_TRUE(kzu::gatesim::LooksEnveloped(wrapped));
    kzu::gatesim::Unwrapped u = kzu::gatesim::UnwrapEnvelope(wrapped);
    ASSERT_EQ(u.error, kzu::gatesim::UnwrapError::None) << "round " << round << " size " << body.size();
    ASSERT_EQ(u.body, body) << "round " << round;
  }
}

// Each case flips the low bit of one byte of a wrapped body and names the error the unwrapper must
// report: byte 0 falls in what it checks as magic, byte 19 in the length, bytes 23 and 30 under
// the checksum.
TEST(GateSimEnvelope, RejectsDamage) {
  std::string wrapped = WrapBody("account\told\tnew");
  struct Case {
    size_t at;
    kzu::gatesim::UnwrapError expect;
  };
  const Case cases[] = {
      {0, kzu::gatesim::UnwrapError::BadMagic},
      {19, kzu::gatesim::UnwrapError::BadLength},
      {23, kzu::gatesim::UnwrapError::BadChecksum},
      {30, kzu::gatesim::UnwrapError::BadChecksum},
  };
  for (const auto& c : cases) {
    // A fresh copy per case, so the damaged envelope differs from the good one in a single byte.
    std::string damaged = wrapped;
    damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x01);
    EXPECT_EQ(kzu::gatesim::UnwrapEnvelope(damaged).error, c.expect) << "byte " << c.at;
  }
  // A 20-byte prefix must be reported as too short rather than failing one of the checks above.
  EXPECT_EQ(kzu::gatesim::UnwrapEnvelope(wrapped.substr(0, 20)).error, kzu::gatesim::UnwrapError::TooShort);
}

// Feeds framed client packets to a session and collects the gate's answers.
struct SessionHarness {
  kzu::gatesim::GateAccounts accounts;
  std::vector<std::string> log;
  kzu::gatesim::GateSession session{accounts, kzu::gatesim::GateOptions{},
                                    [this](const std::string& l) { log.push_back(l); }};

  // Builds a message from ident, recog and param, frames it with digit 3, enveloped or not, and
  // feeds it whole to the session; each '#' to '!' span of the reply is decoded as one header.
  std::vector<DefaultMessage> send(uint16_t ident, uint32_t recog, uint16_t param, const std::string& body,
                                   bool envelope) {
    auto text = MakeMessage(recog, 0, ident, param, 0, 0, body.c_str());
    std::string wire = *kzu::gate::FramePacketWith(*text, 3, envelope);
    std::string answer = session.Feed(wire);
    std::vector<DefaultMessage> out;
    size_t at = 0;
    // Resuming at the '!' makes the next search start after this packet's text.
    while ((at = answer.find('#', at)) != std::string::npos) {
      size_t end = answer.find('!', at);
      out.push_back(*DecodeHeader(answer.substr(at + 1, end - at - 1)));
      at = end;
    }
    return out;
  }
};

TEST(GateSimSession, EnvelopedAndPlainRequestsGiveTheSameAnswer) {
  SessionHarness h;
  // The handshake: the 5011 answer shows the session took it; the next test sends requests without
  // this exact one and gets no answer at all.
  ASSERT_EQ(h.send(3015, 0x01020304, 1, "EDCB", false).at(0).Ident, 5011);
  kzu::gatesim::Account a;
  a.password = "secret1";
  h.accounts.Add("player1", a);
  // The same wrong-password request, plain and enveloped, must get the same single answer with
  // Recog -1.
  for (bool envelope : {false, true}) {
    auto wrong = h.send(3011, 0, 0, "player1\tnope\tsecret2", envelope);
    ASSERT_EQ(wrong.size(), 1u);
    EXPECT_EQ(wrong[0].Ident, 1004);
    EXPECT_EQ(static_cast<int32_t>(wrong[0].Recog), -1);
  }
  // The right old password gets 1003 and really replaces the stored password.
  EXPECT_EQ(h.send(3011, 0, 0, "player1\tsecret1\tsecret2", true).at(0).Ident, 1003);
  EXPECT_EQ(h.accounts.Find("player1")->password, "secret2");
}

TEST(GateSimSession, RequestsBeforeHandshakeAreIgnored) {
  SessionHarness h;
  EXPECT_TRUE(h.send(3011, 0, 0, "a\tb\tc", false).empty());
  EXPECT_TRUE(h.send(3015, 0x01020305, 1, "EDCB", false).empty());
  EXPECT_TRUE(h.session.WantsClose());
}

}  // namespace
