#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "app/UpdateSignature.h"

using namespace kzu::app;

namespace {

struct Keys {
  Ed25519KeyPair signer = *generateEd25519KeyPair();
  Ed25519KeyPair other = *generateEd25519KeyPair();
};

}  // namespace

TEST(UpdateSignature, SignedDataVerifiesWithItsKeyOnly) {
  Keys keys;
  const std::string data("package\0with a NUL", 18);
  const std::string signature = signEd25519(data, keys.signer.privateKey);
  ASSERT_FALSE(signature.empty());
  EXPECT_EQ(base64Decode(keys.signer.publicKey)->size(), 32u);
  EXPECT_EQ(base64Decode(signature)->size(), 64u);

  EXPECT_EQ(verifyEd25519(data, signature, keys.signer.publicKey), SignatureCheck::Valid);
  // A line end after the Base64 (as kzu-sign writes it) is fine.
  EXPECT_EQ(verifyEd25519(data, signature + "\n", keys.signer.publicKey + "\r\n"), SignatureCheck::Valid);
  EXPECT_EQ(verifyEd25519(data, signature, keys.other.publicKey), SignatureCheck::Mismatch);
  std::string tampered = data;
  tampered[0] ^= 1;
  EXPECT_EQ(verifyEd25519(tampered, signature, keys.signer.publicKey), SignatureCheck::Mismatch);
  EXPECT_EQ(verifyEd25519(data + "x", signature, keys.signer.publicKey), SignatureCheck::Mismatch);
}

TEST(UpdateSignature, MalformedInputsAreToldApart) {
  Keys keys;
  const std::string data = "package";
  const std::string signature = signEd25519(data, keys.signer.privateKey);
  struct Case {
    const char* what;
    std::string signature, key;
    SignatureCheck expected;
  };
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
  for (const Case& c : cases) EXPECT_EQ(verifyEd25519(data, c.signature, c.key), c.expected) << c.what;
}

TEST(UpdateSignature, Base64RoundTripAndRejects) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 31u, 32u, 64u}) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    if (n == 0) continue;
    auto back = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, bytes) << n;
  }
  for (const char* bad : {"", "abc", "ab=c", "a===", "ab c!"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(UpdateSignature, FileCheckReportsUnreadablePackage) {
  Keys keys;
  kzu::test::Sandbox box("kzu-sig");
  const std::string signature = signEd25519("x", keys.signer.privateKey);
  EXPECT_EQ(verifyEd25519File(box / "missing", signature, keys.signer.publicKey), SignatureCheck::Unreadable);
  kzu::test::writeText(box / "pkg", "x");
  EXPECT_EQ(verifyEd25519File(box / "pkg", signature, keys.signer.publicKey), SignatureCheck::Valid);
}
