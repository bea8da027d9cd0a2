/*
 * Wraps message text as '#', a sequence digit, the text and '!', optionally putting the body in
 * the envelope first. The digit counter and the envelope switch are process-wide atomics.
 */
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"

#include <atomic>

#include "lib/launcher_process/vad/login/utils/Envelope.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"

namespace kzu::gate {

namespace {

std::atomic<int> g_sequence{1};
std::atomic<bool> g_envelope{false};

}  // namespace

int NextSequenceDigit() {
  int cur = g_sequence.load();
  // On a lost race cur is reloaded and the step is retried, so each caller gets its own digit. At
  // 9 the call returns 9 and stores 1.
  while (!g_sequence.compare_exchange_weak(cur, cur >= 9 ? 1 : cur + 1)) {
  }
  return cur;
}

void EnableEnvelope() { g_envelope.store(true); }
bool EnvelopeEnabled() { return g_envelope.load(); }
bool SetEnvelopeEnabled(bool on) { return g_envelope.exchange(on); }

std::optional<std::string> FramePacketWith(std::string_view text, int digit, bool envelope) {
  std::string out = "#" + std::to_string(digit);
  if (envelope && text.size() > static_cast<size_t>(kEncodedHeaderSize)) {
    std::string_view body = text.substr(kEncodedHeaderSize);
    if (body.size() > kMaxEnvelopedBodyChars) return std::nullopt;
    std::string encoded = EncodeBytes(WrapBody(body));
    if (encoded.empty()) return std::nullopt;
    out.append(text.substr(0, kEncodedHeaderSize));
    out.append(encoded);
  } else {
    out.append(text);
  }
  out.push_back('!');
  return out;
}

std::optional<std::string> FramePacket(std::string_view text) {
  bool envelope = EnvelopeEnabled();
  // Checked here before a digit is taken. The switch is read once, so the check and the framing
  // agree.
  if (envelope && text.size() > kEncodedHeaderSize + kMaxEnvelopedBodyChars) return std::nullopt;
  return FramePacketWith(text, NextSequenceDigit(), envelope);
}

}  // namespace kzu::gate
