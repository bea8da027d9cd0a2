/*
 * Implements the file request format with OpenSSL. frame() prepends a u32le length, encrypt()
 * applies PKCS#7 padding itself and prefixes a fresh IV, and runCipher() does the AES-256-CBC pass
 * with OpenSSL's padding off; decrypt() and unframe() reverse this. Requests go path, frame,
 * encrypt; responses go content, frame, encrypt, and decodeResponse undoes the latter.
 * tryDecodeRequest lets a server test a growing buffer for a whole request without exceptions.
 */
#include "net/FileRequestCodec.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace kzu::net::filerequest {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Runs AES-256-CBC over whole blocks; padding is ours, so OpenSSL's is off.
std::string runCipher(bool encrypting, const std::string& key, const std::string& iv, const char* data, size_t size) {
  // Checked here so every encrypt and decrypt path rejects a wrong-size key before OpenSSL reads
  // 32 bytes from it.
  if (key.size() != kKeySize) throw std::runtime_error("file request key must be 32 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("cipher: out of memory");
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    throw std::runtime_error("cipher: init failed");
  }
  // With padding off and whole blocks in, CBC puts out exactly as many bytes as it takes in.
  std::string out(size, '\0');
  int len = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(data), static_cast<int>(size)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1) {
    throw std::runtime_error("cipher: failed");
  }
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

uint32_t readU32le(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // Little-endian; callers check for at least four bytes first.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string makeIv() {
  std::string iv(kIvSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(kIvSize)) != 1) {
    throw std::runtime_error("random: no IV available");
  }
  return iv;
}

std::string encrypt(const std::string& key, const std::string& plain, const std::string& iv) {
  // pad is 1..16, never 0: 20 bytes get pad 12 for 32 bytes in all, and 16 bytes get a full extra
  // block of 16s.
  size_t pad = kBlockSize - plain.size() % kBlockSize;
  std::string padded = plain + std::string(pad, static_cast<char>(pad));
  if (padded.empty() || padded.size() % kBlockSize != 0) throw std::runtime_error("Inavlid datasize specified.");
  return iv + runCipher(true, key, iv, padded.data(), padded.size());
}

std::string encrypt(const std::string& key, const std::string& plain) { return encrypt(key, plain, makeIv()); }

std::string decrypt(const std::string& key, const std::string& blob) {
  if (blob.size() < kIvSize) throw std::runtime_error("decrypt: data too short, no IV");
  size_t cipherSize = blob.size() - kIvSize;
  // An IV alone, or a length off the block grid, cannot be valid CBC output.
  if (cipherSize == 0 || cipherSize % kBlockSize != 0) throw std::runtime_error("decrypt: invalid ciphertext length");
  std::string plain = runCipher(false, key, blob.substr(0, kIvSize), blob.data() + kIvSize, cipherSize);
  auto p = static_cast<unsigned char>(plain.back());
  // A pad byte of 0 or above 16 cannot come from PKCS#7; the size bound keeps the loop inside
  // `plain`.
  bool ok = p >= 1 && p <= 16 && p <= plain.size();
  // Every one of the last p bytes must equal p, e.g. a tail of three 0x03 bytes.
  for (size_t i = 0; ok && i < p; ++i) ok = static_cast<unsigned char>(plain[plain.size() - 1 - i]) == p;
  if (!ok) throw std::runtime_error("decrypt: invalid PKCS#7 padding");
  plain.resize(plain.size() - p);
  return plain;
}

std::string frame(const std::string& payload) {
  auto n = static_cast<uint32_t>(payload.size());
  std::string out{char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24 & 0xFF)};
  return out + payload;
}

std::string unframe(const std::string& plain) {
  if (plain.size() < 4) throw std::runtime_error("parse_response: payload too short");
  uint64_t n = readU32le(plain);
  // n is widened to 64 bits for the comparison; bytes past the n announced ones are dropped.
  if (plain.size() - 4 < n) throw std::runtime_error("parse_response: payload length mismatch");
  return plain.substr(4, static_cast<size_t>(n));
}

std::string encodeRequest(const std::string& key, const std::string& path) { return encrypt(key, frame(path)); }

std::string decodeResponse(const std::string& key, const std::string& blob) { return unframe(decrypt(key, blob)); }

std::string encodeResponse(const std::string& key, const std::string& content) { return encrypt(key, frame(content)); }

std::optional<std::string> tryDecodeRequest(const std::string& key, const std::string& blob) {
  // Too short or off the block grid cannot be a whole request, so these buffers are refused
  // without decrypting.
  if (blob.size() < kIvSize + kBlockSize || (blob.size() - kIvSize) % kBlockSize != 0) return std::nullopt;
  try {
    std::string plain = decrypt(key, blob);
    // A prefix of the ciphertext may happen to end in valid padding; only an
    // exact length field marks the end of the request.
    if (plain.size() < 4 || readU32le(plain) != plain.size() - 4) return std::nullopt;
    // Unlike unframe(), the length field must match the rest exactly.
    return plain.substr(4);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace kzu::net::filerequest
