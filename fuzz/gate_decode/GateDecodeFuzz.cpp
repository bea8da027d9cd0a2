// The login gate's 6-bit codec on any text, and everything we encode coming
// back unchanged: bytes, message headers and enveloped bodies (undone the way
// the gate does it).
#include "tools/kzu-gatesim/EnvelopeUnwrap.h"
#include "lib/launcher_process/vad/login/utils/Envelope.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void decodeAnyText(std::string_view text) {
  // Exactly the room DecodeBuf asks for, so one byte over is an ASan report.
  std::vector<unsigned char> out(text.size() * 3 / 4 + 1);
  int n = DecodeBuf(text.data(), static_cast<int>(text.size()), out.data());
  check(n >= 0 && static_cast<size_t>(n) <= text.size() * 3 / 4);
  check(DecodeString(text) == std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n)));
  auto header = DecodeHeader(text);
  check(!header || text.size() >= static_cast<size_t>(kEncodedHeaderSize));
}

void roundTrip(std::string_view bytes) {
  std::vector<char> chars(bytes.size() * 4 / 3 + 1);
  int n = EncodeBuf(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), chars.data());
  check(static_cast<size_t>(n) == (bytes.size() * 8 + 5) / 6);
  std::string text(chars.data(), static_cast<size_t>(n));
  check(std::all_of(text.begin(), text.end(), [](char c) { return c >= '<' && c <= '{'; }));
  check(DecodeString(text) == bytes);
  check(EncodeBytes(bytes) == text);
}

void headerRoundTrip(std::string_view bytes) {
  if (bytes.size() < kMessageHeaderSize) return;
  DefaultMessage m = UnpackHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
  std::string body(bytes.substr(kMessageHeaderSize));
  body = body.c_str();  // MakeMessage takes a C string
  auto text = MakeMessage(m.Recog, m.Recog2, m.Ident, m.Param, m.Tag, m.Series, body.c_str());
  check(text.has_value());
  auto back = DecodeHeader(*text);
  check(back && back->Recog == m.Recog && back->Recog2 == m.Recog2 && back->Ident == m.Ident &&
        back->Param == m.Param && back->Tag == m.Tag && back->Series == m.Series);
  check(DecodeString(std::string_view(*text).substr(kEncodedHeaderSize)) == body);
}

void envelopeRoundTrip(std::string_view bytes) {
  if (bytes.size() < 5) return;
  EnvelopeKeys keys;
  for (int i = 0; i < 7; ++i) keys.P[i] = static_cast<uint8_t>(i + 1);
  // A permutation of 1..7 picked by the first byte, as the sender shuffles it.
  unsigned pick = static_cast<unsigned char>(bytes[0]);
  for (int i = 6; i >= 1; --i) {
    std::swap(keys.P[i], keys.P[pick % static_cast<unsigned>(i + 1)]);
    pick = pick * 31 + 7;
  }
  keys.A = static_cast<uint8_t>(bytes[1]);
  keys.B = static_cast<uint8_t>(bytes[2]);
  keys.C = static_cast<uint8_t>(bytes[3]);
  keys.K = static_cast<uint8_t>(bytes[4]) ? static_cast<uint8_t>(bytes[4]) : 134;
  std::string_view body = bytes.substr(5);
  std::string wrapped = WrapBodyWith(body, keys);
  check(wrapped.size() == kEnvelopeHeaderSize + body.size());
  auto plain = kzu::gatesim::UnwrapEnvelope(wrapped);
  check(plain.error == kzu::gatesim::UnwrapError::None && plain.body == body);

  // A whole framed packet: the header stays, the body comes back through the envelope.
  if (body.size() > kzu::gate::kMaxEnvelopedBodyChars) return;
  std::string text = std::string(kEncodedHeaderSize, '<') + std::string(body);
  auto framed = kzu::gate::FramePacketWith(text, 1 + pick % 9, true);
  check(framed.has_value() && framed->size() <= 600 + 3);
  check(framed->front() == '#' && framed->back() == '!');
  if (body.empty()) return;
  std::string enveloped = DecodeString(std::string_view(*framed).substr(2 + kEncodedHeaderSize));
  check(kzu::gatesim::UnwrapEnvelope(enveloped).body == body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decodeAnyText(bytes);
  roundTrip(bytes);
  headerRoundTrip(bytes);
  envelopeRoundTrip(bytes);
  // The simulator reads envelopes from any client.
  (void)kzu::gatesim::UnwrapEnvelope(bytes);
  if (size >= 4) {
    uint32_t v;
    std::memcpy(&v, data, 4);
    char number[4];
    int n = EncodeNumber(v, number);
    check(n == 0 || n == 4);
  }
  return 0;
}
