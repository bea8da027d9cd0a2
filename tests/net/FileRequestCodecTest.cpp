// The encrypted file request format: cipher, padding, framing and their errors.
#include <gtest/gtest.h>

#include <stdexcept>

#include "net/FileClient.h"
#include "net/FileRequestCodec.h"

namespace fr = kzu::net::filerequest;

namespace {

// The 32 characters pass the 32-byte key length check, which fails for the short key tried at the
// end of the broken-response test.
const std::string kKey = "0123456789abcdef0123456789abcdef";

// Turns each pair of hex digits into one byte. A trailing odd digit is skipped because the loop
// needs two characters left, and a non-hex pair makes std::stoi throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Returns the what() text of a std::runtime_error thrown by f, or "(no error)" when f returns
// normally. Any other exception type passes through to the test.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(FileRequestCodec, MatchesTheAes256CbcKnownAnswer) {
  // NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt, first block.
  std::string key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
  // The explicit IV makes the output reproducible, and encrypt puts it in front of the ciphertext,
  // as the substring checks below expect.
  std::string blob = fr::encrypt(key, unhex("6bc1bee22e409f96e93d7e117393172a"), iv);
  ASSERT_EQ(blob.size(), 16u + 32u);  // IV, the block, a whole block of padding
  EXPECT_EQ(blob.substr(0, 16), iv);
  EXPECT_EQ(blob.substr(16, 16), unhex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"));
  EXPECT_EQ(fr::decrypt(key, blob), unhex("6bc1bee22e409f96e93d7e117393172a"));
}

TEST(FileRequestCodec, RoundTripsAndGivesEachMessageAFreshIv) {
  // Sizes around the 16-byte block edge: 15 and 17 end in a partial block, while 0 and 16 each
  // gain a whole block of padding.
  for (size_t size : {0, 1, 15, 16, 17, 4096}) {
    std::string content(size, 'a');
    std::string blob = fr::encodeResponse(kKey, content);
    EXPECT_EQ(blob.size() % 16, 0u);
    EXPECT_EQ(fr::decodeResponse(kKey, blob), content) << size;
  }
  // Without an IV argument each call picks its own, so two encodings of the same name already
  // differ in their first 16 bytes.
  std::string a = fr::encodeRequest(kKey, "list.txt"), b = fr::encodeRequest(kKey, "list.txt");
  EXPECT_NE(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a, b);
}

TEST(FileRequestCodec, RequestIsRecognisedOnlyWhenWhole) {
  std::string request = fr::encodeRequest(kKey, std::string(100, 'p'));
  // Every strict prefix, down to the empty string, must yield no value and no exception.
  for (size_t n = 0; n < request.size(); ++n) EXPECT_FALSE(fr::tryDecodeRequest(kKey, request.substr(0, n))) << n;
  EXPECT_EQ(fr::tryDecodeRequest(kKey, request), std::string(100, 'p'));
  // An empty name decodes to an empty string, which is distinct from the no-value result.
  EXPECT_EQ(fr::tryDecodeRequest(kKey, fr::encodeRequest(kKey, "")), "");
}

TEST(FileRequestCodec, BrokenResponsesGiveTheirMessages) {
  std::string good = fr::encrypt(kKey, fr::frame("abc"));
  // Encrypting 16 bytes gives IV, data block and padding block, 48 bytes in all. Keeping 32 leaves
  // the data block last, and its final plain byte 'x' is no valid pad count.
  std::string badPadding = fr::encrypt(kKey, std::string(16, 'x')).substr(0, 32);  // padding block cut off
  struct Case {
    std::string blob;
    std::string message;
  };
  // In order: 10 bytes cannot hold the IV; 16 leave no ciphertext; 20 leave 4, not a block
  // multiple; "ab" is shorter than the 4-byte length prefix; and a prefix announcing 10 bytes is
  // followed by only 3.
  const Case cases[] = {
      {std::string(10, 'x'), "decrypt: data too short, no IV"},
      {std::string(16, 'x'), "decrypt: invalid ciphertext length"},
      {std::string(20, 'x'), "decrypt: invalid ciphertext length"},
      {badPadding, "decrypt: invalid PKCS#7 padding"},
      {fr::encrypt(kKey, "ab"), "parse_response: payload too short"},
      {fr::encrypt(kKey, std::string("\x0a\0\0\0abc", 7)), "parse_response: payload length mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { fr::decodeResponse(kKey, c.blob); }), c.message);
  EXPECT_EQ(fr::decodeResponse(kKey, good), "abc");
  // Bytes after the announced content are ignored.
  EXPECT_EQ(fr::decodeResponse(kKey, fr::encrypt(kKey, std::string("\x02\0\0\0abc", 7))), "ab");
  EXPECT_EQ(errorOf([&] { fr::encrypt("short key", "x"); }), "file request key must be 32 bytes");
}

TEST(FileClient, SplitsConnectionStrings) {
  struct Case {
    const char* conn;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  };
  // The path starts after the first slash following the port and keeps later colons. A missing
  // host, an empty or non-digit port, and ports outside 1 to 65535 all fail.
  const Case cases[] = {
      {"1.2.3.4:9000/list.txt", true, "1.2.3.4", 9000, "list.txt"},
      {"1.2.3.4:9000", true, "1.2.3.4", 9000, ""},
      {"1.2.3.4:9000/", true, "1.2.3.4", 9000, ""},
      {"host.example:1/a/b:c", true, "host.example", 1, "a/b:c"},
      {":9000/x", false, "", 0, ""},
      {"1.2.3.4", false, "", 0, ""},
      {"1.2.3.4:", false, "", 0, ""},
      {"1.2.3.4:/x", false, "", 0, ""},
      {"1.2.3.4:90a0", false, "", 0, ""},
      {"1.2.3.4:-1", false, "", 0, ""},
      {"1.2.3.4:0", false, "", 0, ""},
      {"1.2.3.4:65536", false, "", 0, ""},
      {"1.2.3.4:4294967297", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    kzu::net::FileClient::Target t;
    // For a failing case the target's contents are not checked.
    ASSERT_EQ(kzu::net::FileClient::parseConnectionString(c.conn, t), c.ok) << c.conn;
    if (!c.ok) continue;
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.path, c.path);
  }
}
