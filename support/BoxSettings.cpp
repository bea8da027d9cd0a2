/*
 * Serialises BoxSettings into the varint record described in its header and reads it back. The put
 * helpers append unsigned varints, sign-in-first-byte varints and length-prefixed strings. Reader
 * is a bounds-checked cursor whose methods return false instead of reading past the data. encode
 * writes the fields in a fixed order behind a body-length prefix, and decode replays that same
 * order as a list of steps, so the two sequences must change together.
 */
#include "support/BoxSettings.h"

#include <functional>
#include <system_error>

#include "platform/Platform.h"

namespace kzu {
namespace {

// Seven bits per byte, low group first, with the high bit set on every byte but the last; 300
// encodes as 0xAC 0x02.
void putUvar(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Sign in bit 6 of the first byte only, so the first byte carries 6 bits of
// magnitude like every later one.
void putSvar(std::string& out, int32_t v) {
  // The magnitude is taken in unsigned arithmetic, so INT32_MIN yields 0x80000000 without signed
  // overflow. Worked: -100 has magnitude 100, so the first byte is 0x24 | 0x40 | 0x80 = 0xE4, then
  // 0x01.
  uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  uint8_t b = static_cast<uint8_t>(mag & 0x3F) | (v < 0 ? 0x40 : 0);
  mag >>= 6;
  while (mag != 0) {
    out += static_cast<char>(b | 0x80);
    b = static_cast<uint8_t>(mag & 0x3F);
    mag >>= 6;
  }
  out += static_cast<char>(b);
}

void putBytes(std::string& out, const std::string& s) {
  putUvar(out, s.size());
  out += s;
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }
  size_t left() const { return data_.size() - pos_; }

  bool uvar(uint64_t& v) {
    v = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (pos_ >= data_.size()) return false;
      uint8_t b = static_cast<uint8_t>(data_[pos_++]);
      // Groups past 64 bits cannot matter to any length we accept.
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
  }

  bool svar(int32_t& v) {
    if (pos_ >= data_.size()) return false;
    uint8_t b = static_cast<uint8_t>(data_[pos_++]);
    bool negative = b & 0x40;
    uint64_t mag = b & 0x3F;
    // Later bytes carry six bits each and their bit 6 is ignored, matching putSvar; E4 01 decodes
    // to 36 + 1 * 64 = 100, then negated.
    for (unsigned shift = 6; b & 0x80; shift += 6) {
      if (pos_ >= data_.size()) return false;
      b = static_cast<uint8_t>(data_[pos_++]);
      if (shift < 64) mag |= static_cast<uint64_t>(b & 0x3F) << shift;
    }
    uint32_t low = static_cast<uint32_t>(mag);
    // Negation happens on the low 32 bits as unsigned, so the result wraps instead of overflowing.
    v = static_cast<int32_t>(negative ? 0u - low : low);
    return true;
  }

  bool bytes(std::string& s) {
    uint64_t n = 0;
    // The length is checked against the remaining bytes before substr, so a forged length fails
    // rather than copying a short tail.
    if (!uvar(n) || n > left()) return false;
    s.assign(data_.substr(pos_, n));
    pos_ += n;
    return true;
  }

  bool list(std::vector<std::string>& items) {
    uint64_t count = 0;
    if (!uvar(count)) return false;
    // Every string takes at least one byte, so a larger count is malformed;
    // checking first keeps a forged count from reserving memory.
    if (count > left()) return false;
    items.clear();
    for (uint64_t i = 0; i < count; ++i) {
      std::string s;
      if (!bytes(s)) return false;
      items.push_back(std::move(s));
    }
    return true;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

std::string BoxSettings::encode() const {
  std::string body;
  body.reserve(1024);
  putSvar(body, reserved1);
  putSvar(body, reserved2);
  for (const std::string* s : {&account, &password, &name, &birthday, &question1, &answer1, &question2, &answer2,
                               &email, &reservedText1, &reservedText2, &token, &verifiedName, &accountId})
    putBytes(body, *s);
  for (const auto* l : {&reservedList1, &reservedList2}) {
    putUvar(body, l->size());
    for (const auto& s : *l) putBytes(body, s);
  }
  putSvar(body, resolutionIndex);
  putSvar(body, windowMode);
  putBytes(body, machineCode);
  std::string out;
  // The prefix is the body's byte count, which is why the body is built first in its own string.
  putUvar(out, body.size());
  return out + body;
}

bool BoxSettings::decode(std::string_view data) {
  if (data.empty()) return true;
  Reader r(data);
  uint64_t length = 0;
  if (!r.uvar(length)) return false;
  // A zero-length body is accepted as no fields, leaving every member as it was.
  if (length == 0) return true;
  if (length > r.left()) return false;
  const size_t start = r.pos();
  auto done = [&] { return r.pos() - start >= length; };

  // Each step reads one field; the record may end after any of them.
  std::vector<std::function<bool()>> steps;
  steps.reserve(21);
  for (int32_t* i : {&reserved1, &reserved2}) steps.push_back([&r, i] { return r.svar(*i); });
  for (std::string* s : {&account, &password, &name, &birthday, &question1, &answer1, &question2, &answer2, &email,
                         &reservedText1, &reservedText2, &token, &verifiedName, &accountId})
    steps.push_back([&r, s] { return r.bytes(*s); });
  for (auto* l : {&reservedList1, &reservedList2}) steps.push_back([&r, l] { return r.list(*l); });
  for (int32_t* i : {&resolutionIndex, &windowMode}) steps.push_back([&r, i] { return r.svar(*i); });
  steps.push_back([&r, this] { return r.bytes(machineCode); });

  for (auto& step : steps) {
    if (!step()) return false;
    // Stopping once the consumed bytes reach the stated length lets an older, shorter record
    // decode; the later fields keep their current values (the defaults on a fresh record).
    if (done()) return true;
  }
  // Skip whatever a newer program appended.
  r.seek(start + length);
  return true;
}

bool BoxSettings::read(const std::filesystem::path& path) {
  auto data = platform::readFile(path);
  // An empty file counts as failure here, unlike decode, which accepts empty data.
  if (!data || data->empty()) return false;
  return decode(*data);
}

bool BoxSettings::write(const std::filesystem::path& path) const {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return false;
  }
  return platform::writeFileAtomic(path, encode(), 0600);
}

}  // namespace kzu
