// Well-formed gate messages with any numbers and any body, so that every
// handler sees hostile content (role lists, gate addresses, role records,
// notes), mixed with the account requests the page can send in between.
// Every packet the session answers with is checked by the link, every result
// by the callback.
#include "fuzz/gate_common/GateFuzzSupport.h"
#include "lib/launcher_process/vad/login/utils/GateMessages.h"
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using kzu::gatefuzz::check;

namespace {

std::string message(FuzzedDataProvider& in) {
  uint16_t ident = in.ConsumeBool() ? wire(in.PickValueInArray(kGateSentIdents)) : in.ConsumeIntegral<uint16_t>();
  uint32_t recog = in.ConsumeIntegral<uint32_t>();
  uint16_t param = in.ConsumeIntegral<uint16_t>();
  std::string text =
      *MakeMessage(recog, 0, ident, param, in.ConsumeIntegral<uint16_t>(), in.ConsumeIntegral<uint16_t>(), nullptr);
  std::string body = in.ConsumeRandomLengthString(1024);
  // Mostly a body as the gate encodes it; sometimes raw characters.
  text += in.ConsumeBool() ? EncodeBytes(body) : body;
  return text;
}

void request(FuzzedDataProvider& in, DataMessage& dm) {
  auto field = [&] { return in.ConsumeRandomLengthString(48); };
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      RegisterRequest r;
      for (std::string* f : {&r.account, &r.password, &r.userName, &r.phone, &r.question1, &r.answer1, &r.email,
                             &r.question2, &r.answer2, &r.birthday, &r.mobilePhone})
        *f = field();
      dm.RegisterAccount(r);
      break;
    }
    case 1: dm.ChangePassword(field(), field(), field()); break;
    default: dm.GetPassword(field(), field(), field(), field(), field(), field()); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  kzu::gatefuzz::Session session;
  session.dm.SetAccount(in.ConsumeRandomLengthString(32));
  session.dm.SetRoleGateFunction([](int) {});
  for (int i = 0; i < 16 && in.remaining_bytes() > 0; ++i) {
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
      request(in, session.dm);
    } else {
      session.dm.DecodeMessagePacket(message(in));
    }
  }
  STServerInfo info = session.dm.ServerInfo();
  check(info.version == 230);
  for (const std::string& role : info.roles) check(!role.empty() && role.find('/') == std::string::npos);
  return 0;
}
