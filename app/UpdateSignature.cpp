/*
 * Provides Base64 helpers, Ed25519 key generation, signing and verification through OpenSSL's EVP
 * interface, file SHA-256, and signed release statements. A release statement is a fixed four-line
 * body (header, version, size, sha256) followed by a "signature=" line holding the Base64 Ed25519
 * signature of exactly those body bytes. makeReleaseStatement builds such a statement, and
 * verifyReleaseStatement splits it at the last "\nsignature=", parses the body strictly and
 * verifies it. Keys and signatures are carried as Base64 of raw bytes and length-checked with
 * decodeExact before OpenSSL sees them. Failures return an empty string, nullopt or a check value,
 * which signatureCheckText and statementCheckText turn into text.
 */
#include "app/UpdateSignature.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

namespace kzu::app {
namespace {

// Raw Ed25519 key size (public or private) and signature size, in bytes.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// Deleters that let unique_ptr free OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Removes spaces, tabs, CR and LF anywhere in the text, so Base64 wrapped over lines or ending in
// a newline still decodes, and a key made only of blanks counts as absent (NoKey).
std::string stripBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  return out;
}

// Base64 that must decode to exactly `size` bytes. A 32-byte key is 44 characters ending in one
// "=", which base64Decode turns into 33 - 1 = 32 bytes. Any other length gives nullopt, so a
// signature given as a key fails here.
std::optional<std::vector<std::uint8_t>> decodeExact(const std::string& text, std::size_t size) {
  auto bytes = base64Decode(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// The header is the body's first line; its presence is also what separates a statement from a bare
// signature.
constexpr std::string_view kStatementHeader = "kzu-release 1\n";
constexpr std::string_view kSignatureKey = "signature=";

// Versions are limited to 1 to 64 letters, digits or ". - + _", so a version can never hold a line
// break or "=" that would shift the line layout.
bool validVersion(const std::string& v) {
  if (v.empty() || v.size() > 64) return false;
  for (unsigned char c : v) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-' ||
              c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Only 64 lowercase hex digits, the form fileSha256Hex produces, so the hashes can be compared as
// plain strings; uppercase hex is rejected.
bool validSha256(const std::string& h) {
  if (h.size() != 64) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The exact bytes that get signed. For example, version 1.2.3 and size 100 give "kzu-release
// 1\nversion=1.2.3\nsize=100\nsha256=<64 hex>\n". parseBody accepts only this layout, so signing
// and verifying see the same bytes.
std::string statementBody(const ReleaseStatement& s) {
  return std::string(kStatementHeader) + "version=" + s.version + "\nsize=" + std::to_string(s.size) +
         "\nsha256=" + s.sha256 + "\n";
}

// Reads the signed lines strictly: exactly the four lines in their order, LF
// line ends. Anything else is not a statement we wrote.
bool parseBody(std::string_view body, ReleaseStatement& out) {
  // `body` ends with the LF before "signature=", because the caller keeps that LF.
  if (body.substr(0, kStatementHeader.size()) != kStatementHeader) return false;
  body.remove_prefix(kStatementHeader.size());
  // Each field must start the remaining text and runs up to the next LF, which is consumed. A CR
  // before that LF stays in the value and later fails the version, hash or digit checks.
  auto field = [&body](std::string_view key, std::string& value) {
    if (body.substr(0, key.size()) != key) return false;
    std::size_t end = body.find('\n');
    if (end == std::string_view::npos) return false;
    value.assign(body.substr(key.size(), end - key.size()));
    body.remove_prefix(end + 1);
    return true;
  };
  std::string size;
  ReleaseStatement s;
  if (!field("version=", s.version) || !field("size=", size) || !field("sha256=", s.sha256) || !body.empty())
    return false;
  if (!validVersion(s.version) || !validSha256(s.sha256)) return false;
  // At most 18 digits, so std::stoll cannot overflow; an empty value or a sign is refused.
  if (size.empty() || size.size() > 18 || size.find_first_not_of("0123456789") != std::string::npos) return false;
  // Leading zeros are refused so each size has one spelling: "0" is accepted, "07" is not.
  if (size.size() > 1 && size[0] == '0') return false;
  s.size = std::stoll(size);
  out = s;
  return true;
}

}  // namespace

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
  // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock writes;
  // 32 bytes need 44 + 1. resize(n) then drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(const std::string& text) {
  const std::string clean = stripBlanks(text);
  // Unpadded Base64, whose length is not a multiple of 4 after blank removal, is rejected.
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock accepts padding in the middle; only trailing padding is Base64.
  std::size_t padding = 0;
  while (padding < 2 && clean[clean.size() - 1 - padding] == '=') ++padding;
  // Only characters before the trailing padding are checked, and at most two "=" count as padding,
  // so a third "=" fails as a non-alphabet character.
  for (std::size_t i = 0; i < clean.size() - padding; ++i) {
    char c = clean[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  // Three bytes per four characters, which is what EVP_DecodeBlock writes, zero bytes for padding
  // included.
  std::vector<std::uint8_t> out(clean.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  // EVP_DecodeBlock counts padded positions as output, so they are subtracted: "AAE=" gives n = 3,
  // minus one padding, leaving 2 bytes.
  if (n < 0 || static_cast<std::size_t>(n) < padding) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Returns both halves as Base64 of their raw 32 bytes; the raw private bytes are zeroed once
// encoded.
std::optional<Ed25519KeyPair> generateEd25519KeyPair() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return std::nullopt;
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &raw) <= 0) return std::nullopt;
  Pkey key(raw);
  std::vector<std::uint8_t> pub(kKeyBytes), priv(kKeyBytes);
  std::size_t pubLen = pub.size(), privLen = priv.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pubLen) <= 0 || pubLen != kKeyBytes) return std::nullopt;
  if (EVP_PKEY_get_raw_private_key(key.get(), priv.data(), &privLen) <= 0 || privLen != kKeyBytes) return std::nullopt;
  Ed25519KeyPair pair{base64Encode(pub), base64Encode(priv)};
  std::fill(priv.begin(), priv.end(), 0);
  return pair;
}

// Ed25519 signs the whole message in one pass, hence no digest in the init call and a one-shot
// EVP_DigestSign. Returns an empty string on a malformed key or any failure.
std::string signEd25519(const std::string& data, const std::string& privateKeyBase64) {
  auto priv = decodeExact(privateKeyBase64, kKeyBytes);
  if (!priv) return {};
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv->data(), priv->size()));
  // The decoded private bytes are wiped right after the key is built, before the result is
  // checked, so no return path leaves them in the buffer.
  std::fill(priv->begin(), priv->end(), 0);
  if (!key) return {};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0) return {};
  std::vector<std::uint8_t> sig(kSignatureBytes);
  std::size_t sigLen = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &sigLen, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) <= 0 ||
      sigLen != kSignatureBytes)
    return {};
  return base64Encode(sig);
}

const char* signatureCheckText(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::Valid: return "signature valid";
    case SignatureCheck::NoKey: return "no update_public_key configured";
    case SignatureCheck::BadKey: return "update_public_key is not Base64 of an Ed25519 public key";
    case SignatureCheck::MalformedSignature: return "signature is not Base64 of 64 bytes";
    case SignatureCheck::Mismatch: return "signature does not match the package";
    case SignatureCheck::Unreadable: return "package unreadable";
  }
  return "unknown";
}

// The order of checks decides what the caller sees: blank key, then undecodable key, then bad
// signature length. A failed context setup and a wrong signature both give Mismatch.
SignatureCheck verifyEd25519(const std::string& data, const std::string& signatureBase64,
                             const std::string& publicKeyBase64) {
  if (stripBlanks(publicKeyBase64).empty()) return SignatureCheck::NoKey;
  auto pub = decodeExact(publicKeyBase64, kKeyBytes);
  if (!pub) return SignatureCheck::BadKey;
  auto sig = decodeExact(signatureBase64, kSignatureBytes);
  if (!sig) return SignatureCheck::MalformedSignature;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size()));
  if (!key) return SignatureCheck::BadKey;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) <= 0)
    return SignatureCheck::Mismatch;
  int ok = EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  // EVP_DigestVerify gives 1 only for a valid signature; both 0 and negative results mean
  // Mismatch.
  return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Mismatch;
}

// Reads the whole file into memory and verifies it as one message.
SignatureCheck verifyEd25519File(const std::filesystem::path& file, const std::string& signatureBase64,
                                 const std::string& publicKeyBase64) {
  // Key and signature are judged before the package is read.
  if (stripBlanks(publicKeyBase64).empty()) return SignatureCheck::NoKey;
  if (!decodeExact(publicKeyBase64, kKeyBytes)) return SignatureCheck::BadKey;
  if (!decodeExact(signatureBase64, kSignatureBytes)) return SignatureCheck::MalformedSignature;
  std::ifstream in(file, std::ios::binary);
  if (!in) return SignatureCheck::Unreadable;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() separates a read error from the normal end of file that stops the iterator.
  if (in.bad()) return SignatureCheck::Unreadable;
  return verifyEd25519(data, signatureBase64, publicKeyBase64);
}

// Hashes in 64 KiB blocks and returns 64 lowercase hex digits, or an empty string if the file will
// not open or a step fails.
std::string fileSha256Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) <= 0) return {};
  std::vector<char> block(64 * 1024);
  // The last short read sets eof and fail, but gcount still holds its bytes, so they are hashed
  // before the loop test ends the loop.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    std::streamsize n = in.gcount();
    if (n > 0 && EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) <= 0) return {};
  }
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) <= 0) return {};
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Invalid fields are refused before signing, so every statement made here parses back. Returns the
// body plus a signature line ending in LF, or an empty string.
std::string makeReleaseStatement(const ReleaseStatement& statement, const std::string& privateKeyBase64) {
  if (!validVersion(statement.version) || statement.size < 0 || !validSha256(statement.sha256)) return {};
  const std::string body = statementBody(statement);
  const std::string signature = signEd25519(body, privateKeyBase64);
  if (signature.empty()) return {};
  return body + std::string(kSignatureKey) + signature + "\n";
}

const char* statementCheckText(StatementCheck check) {
  switch (check) {
    case StatementCheck::Valid: return "release statement valid";
    case StatementCheck::NoKey: return "no update_public_key configured";
    case StatementCheck::BadKey: return "update_public_key is not Base64 of an Ed25519 public key";
    case StatementCheck::TooLarge: return "release statement too large";
    case StatementCheck::BareSignature:
      return "bare package signature without a release statement (sign again with kzu-sign sign --version)";
    case StatementCheck::Malformed: return "release statement malformed";
    case StatementCheck::Mismatch: return "release statement signature does not verify";
  }
  return "unknown";
}

// `out` is filled only on Valid.
StatementCheck verifyReleaseStatement(const std::string& text, const std::string& publicKeyBase64,
                                      ReleaseStatement& out) {
  if (stripBlanks(publicKeyBase64).empty()) return StatementCheck::NoKey;
  if (!decodeExact(publicKeyBase64, kKeyBytes)) return StatementCheck::BadKey;
  if (text.size() > kMaxStatementBytes) return StatementCheck::TooLarge;
  // Text without the header that is exactly Base64 of 64 bytes is an old bare package signature,
  // reported as BareSignature so the message can say how to sign again.
  if (text.compare(0, kStatementHeader.size(), kStatementHeader) != 0)
    return decodeExact(text, kSignatureBytes) ? StatementCheck::BareSignature : StatementCheck::Malformed;
  // The last "\nsignature=" is used; the body runs through that LF, and parseBody rejects anything
  // extra in it.
  const std::size_t at = text.rfind(std::string("\n") + std::string(kSignatureKey));
  if (at == std::string::npos) return StatementCheck::Malformed;
  const std::string body = text.substr(0, at + 1);
  std::string signature = text.substr(at + 1 + kSignatureKey.size());
  // One line end (LF or CR LF) may close the signature line; nothing else follows.
  if (!signature.empty() && signature.back() == '\n') signature.pop_back();
  if (!signature.empty() && signature.back() == '\r') signature.pop_back();
  // After one line end is removed, any remaining blank or line break means trailing content:
  // "…==\n\n" still ends in LF and is Malformed.
  if (signature.find_first_of("\r\n \t") != std::string::npos) return StatementCheck::Malformed;
  ReleaseStatement parsed;
  if (!parseBody(body, parsed)) return StatementCheck::Malformed;
  // The signature length is checked here so that a bad length reads as Malformed rather than
  // Mismatch.
  if (!decodeExact(signature, kSignatureBytes)) return StatementCheck::Malformed;
  SignatureCheck check = verifyEd25519(body, signature, publicKeyBase64);
  // The key was already checked, so any non-Valid result here means the signature does not verify.
  if (check != SignatureCheck::Valid) return StatementCheck::Mismatch;
  out = parsed;
  return StatementCheck::Valid;
}

}  // namespace kzu::app
