/*
 * Exercises update signing. Ed25519 keys and signatures travel as Base64 text, and verifyEd25519
 * sorts each failure into its own SignatureCheck value. A release statement wraps version, size
 * and SHA-256 in signed lines, and verifyReleaseStatement checks them before giving any field
 * back. Each test makes fresh key pairs and signs either in memory or through sandbox files. It
 * then changes one input at a time, so that change alone decides the result. The last test covers
 * where DBoxLogic looks for a package's statement relative to its download URL.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "app/DBoxLogic.h"
#include "app/UpdateSignature.h"

using namespace kzu::app;

namespace {

// Two unrelated key pairs per test. signer makes every signature, and other stands for a
// well-formed key that did not sign. Both take the generator's result by dereferencing it
// directly.
struct Keys {
  Ed25519KeyPair signer = *generateEd25519KeyPair();
  Ed25519KeyPair other = *generateEd25519KeyPair();
};

}  // namespace

// Only the exact bytes verify, and only under the exact public key. A wrong key, one flipped bit
// or one extra byte all give Mismatch, not a format error.
TEST(UpdateSignature, SignedDataVerifiesWithItsKeyOnly) {
  Keys keys;
  // The length 18 is passed so that the embedded NUL and the text after it are part of the signed
  // data. A C-string constructor would stop at "package".
  const std::string data("package\0with a NUL", 18);
  const std::string signature = signEd25519(data, keys.signer.privateKey);
  ASSERT_FALSE(signature.empty());
  // The decoded sizes pin the wire forms: a 32-byte public key and a 64-byte signature.
  EXPECT_EQ(base64Decode(keys.signer.publicKey)->size(), 32u);
  EXPECT_EQ(base64Decode(signature)->size(), 64u);

  EXPECT_EQ(verifyEd25519(data, signature, keys.signer.publicKey), SignatureCheck::Valid);
  // A line end after the Base64 (as kzu-sign writes it) is fine.
  EXPECT_EQ(verifyEd25519(data, signature + "\n", keys.signer.publicKey + "\r\n"), SignatureCheck::Valid);
  EXPECT_EQ(verifyEd25519(data, signature, keys.other.publicKey), SignatureCheck::Mismatch);
  std::string tampered = data;
  // Flipping the low bit of the first byte turns 'p' into 'q'. The length stays equal, so only the
  // content differs.
  tampered[0] ^= 1;
  EXPECT_EQ(verifyEd25519(tampered, signature, keys.signer.publicKey), SignatureCheck::Mismatch);
  EXPECT_EQ(verifyEd25519(data + "x", signature, keys.signer.publicKey), SignatureCheck::Mismatch);
}

// Each malformed input has its own result. A missing or blank key gives NoKey, and a key that is
// not Base64 or is 33 bytes gives BadKey. An empty, non-Base64, mid-padded or 63-byte signature
// gives MalformedSignature. Only a well-formed 64-byte signature, even one of all zero bytes,
// reaches the cryptographic check and can fail as Mismatch.
TEST(UpdateSignature, MalformedInputsAreToldApart) {
  Keys keys;
  const std::string data = "package";
  const std::string signature = signEd25519(data, keys.signer.privateKey);
  struct Case {
    const char* what;
    std::string signature, key;
    SignatureCheck expected;
  };
  // In the padding case, characters 4 and 5 become "==" and the rest of the signature follows.
  // Padding therefore appears mid-string while the length stays the same.
  const Case cases[] = {
      {"no key", signature, "", SignatureCheck::NoKey},
      {"blank key", signature, " \n", SignatureCheck::NoKey},
      {"key not Base64", signature, "not-a-key!", SignatureCheck::BadKey},
      {"key of 33 bytes", signature, base64Encode(std::vector<std::uint8_t>(33, 7)), SignatureCheck::BadKey},
      {"empty signature", "", keys.signer.publicKey, SignatureCheck::MalformedSignature},
      {"signature not Base64", "%%%%", keys.signer.publicKey, SignatureCheck::MalformedSignature},
      {"signature padding inside", signature.substr(0, 4) + "==" + signature.substr(6), keys.signer.publicKey,
       SignatureCheck::MalformedSignature},
      {"signature of 63 bytes", base64Encode(std::vector<std::uint8_t>(63, 1)), keys.signer.publicKey,
       SignatureCheck::MalformedSignature},
      {"signature of 64 zero bytes", base64Encode(std::vector<std::uint8_t>(64, 0)), keys.signer.publicKey,
       SignatureCheck::Mismatch},
  };
  // Each case's label is streamed into its failure message, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(verifyEd25519(data, c.signature, c.key), c.expected) << c.what;
}

// Lengths 1, 2 and 3 cover both padding forms and the unpadded form; 32 and 64 are the key and
// signature sizes. The rejected strings are empty input, a length that is not a multiple of 4, '='
// before data, three padding characters, and characters outside the alphabet.
TEST(UpdateSignature, Base64RoundTripAndRejects) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u, 64u}) {
    std::vector<std::uint8_t> bytes(n);
    // i * 37 + 1 wraps modulo 256 in the cast; for example i = 7 gives 260, stored as 4. The bytes
    // vary instead of repeating.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    if (n == 0) continue;
    auto back = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
  }
  for (const char* bad : {"", "abc", "ab=c", "a===", "ab c!"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

// verifyEd25519File reads the package from disk. A path that cannot be read gives Unreadable,
// which is distinct from Mismatch. Once the file holds "x", the same signature is Valid.
TEST(UpdateSignature, FileCheckReportsUnreadablePackage) {
  Keys keys;
  kzu::test::Sandbox box("kzu-sig");
  const std::string signature = signEd25519("x", keys.signer.privateKey);
  EXPECT_EQ(verifyEd25519File(box / "missing", signature, keys.signer.publicKey), SignatureCheck::Unreadable);
  kzu::test::writeText(box / "pkg", "x");
  EXPECT_EQ(verifyEd25519File(box / "pkg", signature, keys.signer.publicKey), SignatureCheck::Valid);
}

namespace {

// Replaces only the first occurrence. The text comes back unchanged when from is absent, so a case
// whose pattern is missing would test the untouched statement.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// A statement verifies only in the exact form makeReleaseStatement writes, apart from CR LF ending
// the signature line. Any changed field, extra or missing line, or trailing text is refused. A
// refused statement must leave the caller's out fields unchanged.
TEST(ReleaseStatement, OnlyTheSignedUntouchedFormVerifies) {
  Keys keys;
  const ReleaseStatement release{"1.7", 28, std::string(64, 'a')};
  const std::string good = makeReleaseStatement(release, keys.signer.privateKey);
  // rfind with position 0 can only match at the start. This asserts the header line and the three
  // fields come first, in this order.
  ASSERT_EQ(good.rfind("kzu-release 1\nversion=1.7\nsize=28\nsha256=", 0), 0u) << good;
  // body is everything before the signature line, which gives the statement with that line
  // removed.
  const std::string body = good.substr(0, good.find("signature="));
  // A lone Base64 signature line is reported as BareSignature rather than Malformed.
  const std::string bare = signEd25519("the package bytes", keys.signer.privateKey) + "\n";
  struct Case {
    const char* what;
    std::string text;
    std::string key;
    StatementCheck expected;
  };
  // The case "truncated inside the fields" keeps 30 bytes: 14 for the header line plus 12 for
  // "version=1.7\n", which ends partway through "size". The case "larger than the cap" appends
  // kMaxStatementBytes newlines, so the text exceeds the cap whatever good's own length is.
  const Case cases[] = {
      {"as written", good, keys.signer.publicKey, StatementCheck::Valid},
      {"CR LF after the signature", good.substr(0, good.size() - 1) + "\r\n", keys.signer.publicKey,
       StatementCheck::Valid},
      {"another key", good, keys.other.publicKey, StatementCheck::Mismatch},
      {"version raised", replaceOnce(good, "version=1.7", "version=9.7"), keys.signer.publicKey,
       StatementCheck::Mismatch},
      {"size changed", replaceOnce(good, "size=28", "size=29"), keys.signer.publicKey, StatementCheck::Mismatch},
      {"hash changed", replaceOnce(good, "sha256=a", "sha256=b"), keys.signer.publicKey, StatementCheck::Mismatch},
      {"signed by another key", makeReleaseStatement(release, keys.other.privateKey), keys.signer.publicKey,
       StatementCheck::Mismatch},
      {"signature line cut", good.substr(0, good.size() - 10), keys.signer.publicKey, StatementCheck::Malformed},
      {"no signature line", body, keys.signer.publicKey, StatementCheck::Malformed},
      {"truncated inside the fields", good.substr(0, 30), keys.signer.publicKey, StatementCheck::Malformed},
      {"CR LF inside the signed lines", replaceOnce(good, "size=28\n", "size=28\r\n"), keys.signer.publicKey,
       StatementCheck::Malformed},
      {"an extra line", replaceOnce(good, "size=28\n", "size=28\nnote=x\n"), keys.signer.publicKey,
       StatementCheck::Malformed},
      {"text after the signature", good + "more\n", keys.signer.publicKey, StatementCheck::Malformed},
      {"larger than the cap", good + std::string(kMaxStatementBytes, '\n'), keys.signer.publicKey,
       StatementCheck::TooLarge},
      {"the earlier bare signature", bare, keys.signer.publicKey, StatementCheck::BareSignature},
      {"empty", "", keys.signer.publicKey, StatementCheck::Malformed},
      {"no key", good, "", StatementCheck::NoKey},
      {"key not Base64", good, "not a key", StatementCheck::BadKey},
  };
  for (const Case& c : cases) {
    // out starts with values no valid statement carries, so any overwrite is visible.
    ReleaseStatement out{"untouched", -1, ""};
    EXPECT_EQ(verifyReleaseStatement(c.text, c.key, out), c.expected) << c.what;
    if (c.expected == StatementCheck::Valid) {
      EXPECT_EQ(out.version, "1.7") << c.what;
      EXPECT_EQ(out.size, 28) << c.what;
      EXPECT_EQ(out.sha256, std::string(64, 'a')) << c.what;
    } else {
      EXPECT_EQ(out.version, "untouched") << c.what << ": a refused statement gives no fields";
    }
  }
}

// makeReleaseStatement returns an empty string rather than write fields its reader would refuse.
// Refused fields are an empty version, a version with a newline that would add a size line, or one
// with a space. So are a negative size, a hash of the wrong length and uppercase hex. An unusable
// private key also gives an empty string.
TEST(ReleaseStatement, FieldsThatCannotBeReadBackAreNotWritten) {
  Keys keys;
  const std::string hash(64, 'c');
  for (const ReleaseStatement& bad :
       {ReleaseStatement{"", 1, hash}, ReleaseStatement{"1.7\nsize=1", 1, hash}, ReleaseStatement{"1 7", 1, hash},
        ReleaseStatement{"1.7", -1, hash}, ReleaseStatement{"1.7", 1, "ABC"},
        ReleaseStatement{"1.7", 1, std::string(64, 'C')}})
    EXPECT_EQ(makeReleaseStatement(bad, keys.signer.privateKey), "") << bad.version << " " << bad.sha256;
  EXPECT_EQ(makeReleaseStatement({"1.7", 1, hash}, "not a key"), "");
}

TEST(ReleaseStatement, Sha256StreamsFilesOfAnySize) {
  kzu::test::Sandbox box("kzu-sha");
  kzu::test::writeText(box / "abc", "abc");
  kzu::test::writeText(box / "empty", "");
  // The expected values are the well-known SHA-256 digests of these inputs, in lowercase hex.
  // Empty content still hashes, while a missing file gives an empty string.
  EXPECT_EQ(fileSha256Hex(box / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fileSha256Hex(box / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(fileSha256Hex(box / "missing"), "");
  // Past one read block: one million "a" (a published test vector).
  kzu::test::writeText(box / "million", std::string(1000000, 'a'));
  EXPECT_EQ(fileSha256Hex(box / "million"), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ReleaseStatement, TheStatementLiesBesideThePathNotInsideTheQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/u/kzu-1.7", "http://h/u/kzu-1.7.sig"},
      {"https://h/get?file=kzu&v=1.7", "https://h/get.sig?file=kzu&v=1.7"},
      {"http://h/kzu?", "http://h/kzu.sig?"},
      {"http://h/kzu#part", "http://h/kzu.sig"},
      {"http://h/kzu?a=1#x?y", "http://h/kzu.sig?a=1"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(kzu::app::DBoxLogic::statement_url(url), expected) << url;
}
