// Ed25519 signatures of box update packages (OpenSSL EVP).
//
// Key and signature formats, all one line of standard Base64 (padding kept;
// blanks and line ends around it are ignored):
//   public key  - the 32 raw bytes of the Ed25519 public key (kzu.ini
//                 "update_public_key", kzu-sign's *.pub file)
//   private key - the 32 raw bytes of the Ed25519 private key (seed)
//   signature   - the 64 raw bytes of an Ed25519 signature
//
// A release statement (the "<box_url>.sig" file beside the package) binds the
// version, the size and the SHA-256 of the package together under one
// signature, so none of them can be swapped on the way:
//   kzu-release 1
//   version=1.7
//   size=123456
//   sha256=<64 lowercase hex digits>
//   signature=<Base64 signature over the four lines above, line ends included>
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kzu::app {

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// nullopt unless the text (blanks ignored) is well-formed Base64.
std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text);

struct Ed25519KeyPair {
  std::string publicKey;   // Base64
  std::string privateKey;  // Base64
};
// A fresh key pair from OpenSSL's generator; nullopt on failure.
std::optional<Ed25519KeyPair> generateEd25519KeyPair();
// Base64 signature of the data; empty when the key is unusable.
std::string signEd25519(const std::string& data, const std::string& privateKeyBase64);

enum class SignatureCheck {
  Valid,
  NoKey,               // no public key configured
  BadKey,              // the key is not Base64 of 32 bytes
  MalformedSignature,  // not Base64 of 64 bytes
  Mismatch,            // well-formed but does not verify
  Unreadable,          // the file could not be read
};
const char* signatureCheckText(SignatureCheck check);

[[nodiscard]] SignatureCheck verifyEd25519(const std::string& data, const std::string& signatureBase64,
                                           const std::string& publicKeyBase64);
// Reads the whole file: for small files only. Packages are checked through
// their release statement and fileSha256Hex, which stream.
[[nodiscard]] SignatureCheck verifyEd25519File(const std::filesystem::path& file, const std::string& signatureBase64,
                                               const std::string& publicKeyBase64);

// SHA-256 of a file in one streaming pass, as 64 lowercase hex digits; empty
// when the file cannot be read.
std::string fileSha256Hex(const std::filesystem::path& file);

struct ReleaseStatement {
  std::string version;
  std::int64_t size = -1;
  std::string sha256;  // lowercase hex
};

// Larger statement files are refused unread.
constexpr std::size_t kMaxStatementBytes = 4096;

// The statement text with its signature line; empty when the key is unusable or
// a field cannot be written (a version with blanks or line breaks).
std::string makeReleaseStatement(const ReleaseStatement& statement, const std::string& privateKeyBase64);

enum class StatementCheck {
  Valid,
  NoKey,          // no public key configured
  BadKey,         // the key is not Base64 of 32 bytes
  TooLarge,       // more than kMaxStatementBytes
  BareSignature,  // the earlier form: a signature over the package alone
  Malformed,      // not a statement of our form
  Mismatch,       // well-formed but the signature does not verify
};
const char* statementCheckText(StatementCheck check);

// Checks the signature of a statement text and, when it holds, fills `out`.
[[nodiscard]] StatementCheck verifyReleaseStatement(const std::string& text, const std::string& publicKeyBase64,
                                                    ReleaseStatement& out);

}  // namespace kzu::app
