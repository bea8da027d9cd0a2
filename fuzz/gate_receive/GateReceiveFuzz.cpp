// The bytes a login gate sends, cut into reads at places the input chooses:
// the receive queue must cut the same packets as a plain reading of the
// stream, keep what it holds under its cap, and every packet goes on to the
// session's message handling as on the network thread.
#include "fuzz/gate_common/GateFuzzSupport.h"
#include "lib/launcher_process/vad/login/utils/RecvDataQueue.h"
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

using kzu::gatefuzz::check;

namespace {

// The stream read one character at a time: a packet is what lies between
// the last '#' and the next '!'; text with no '#' before its '!' is noise.
struct PlainReading {
  std::string held;
  std::deque<std::string> packets;

  void feed(std::string_view read) {
    for (char c : read) {
      if (c != '!') {
        held.push_back(c);
        continue;
      }
      size_t hash = held.rfind('#');
      if (hash != std::string::npos) packets.push_back(held.substr(hash + 1));
      held.clear();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  size_t cap = in.ConsumeIntegralInRange<size_t>(1, 2048);
  RecvDataQueue queue(cap);
  PlainReading plain;
  kzu::gatefuzz::Session session;

  while (in.remaining_bytes() > 0) {
    size_t length = in.ConsumeIntegralInRange<size_t>(0, 512);
    std::string read = in.ConsumeBytesAsString(length);
    bool kept = queue.Append(read);
    plain.feed(read);
    // Past the cap the session ends; what was complete before still counts.
    check(kept == (plain.held.size() <= cap));
    std::string packet;
    while (queue.Pop(packet)) {
      check(!plain.packets.empty() && packet == plain.packets.front());
      plain.packets.pop_front();
      session.dm.DecodeMessagePacket(packet);
    }
    check(plain.packets.empty());
    if (!kept) {
      check(queue.PendingSize() == 0);
      break;
    }
    check(queue.PendingSize() == plain.held.size());
  }
  return 0;
}
