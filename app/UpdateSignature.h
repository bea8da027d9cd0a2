// Ed25519 signatures of box update packages (OpenSSL EVP).
//
// Key and signature formats, all one line of standard Base64 (padding kept;
// blanks and line ends around it are ignored):
//   public key  - the 32 raw bytes of the Ed25519 public key (kzu.ini
//                 "update_public_key", kzu-sign's *.pub file)
//   private key - the 32 raw bytes of the Ed25519 private key (seed)
//   signature   - the 64 raw bytes of the Ed25519 signature over the whole
//                 package file (the "<box_url>.sig" file beside the package)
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
[[nodiscard]] SignatureCheck verifyEd25519File(const std::filesystem::path& file, const std::string& signatureBase64,
                                               const std::string& publicKeyBase64);

}  // namespace kzu::app
