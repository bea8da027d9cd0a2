// The encrypted file request format, shared by FileClient and kzu-fileserver.
//
// Both directions: 16-byte IV, then AES-256-CBC ciphertext of the PKCS#7-padded
// plaintext. Request plaintext: u32le path length, path. Response plaintext:
// u32le content length, content (bytes after it are ignored).
// Failures throw std::runtime_error with the message the client reports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kzu::net::filerequest {

constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 16;
constexpr size_t kBlockSize = 16;
// The largest response a client takes, and so the largest a server sends.
constexpr size_t kMaxResponseSize = 16 * 1024 * 1024;

// Bytes on the wire of a response carrying `contentSize` bytes: IV, then the
// length field and content padded to whole blocks (PKCS#7 always pads).
constexpr size_t responseSize(size_t contentSize) {
  return kIvSize + ((4 + contentSize) / kBlockSize + 1) * kBlockSize;
}

// A fresh random IV from the system's cryptographic generator.
std::string makeIv();
// IV + ciphertext of `plain`; `key` must be 32 bytes.
std::string encrypt(const std::string& key, const std::string& plain, const std::string& iv);
std::string encrypt(const std::string& key, const std::string& plain);
// The plaintext with the padding removed.
std::string decrypt(const std::string& key, const std::string& blob);

// u32le length + bytes.
std::string frame(const std::string& payload);
// The framed payload; "parse_response: ..." errors.
std::string unframe(const std::string& plain);

std::string encodeRequest(const std::string& key, const std::string& path);
std::string decodeResponse(const std::string& key, const std::string& blob);
std::string encodeResponse(const std::string& key, const std::string& content);
// The requested path once `blob` holds a whole request; nullopt while it could
// still be a prefix of one (the request has no framing of its own).
std::optional<std::string> tryDecodeRequest(const std::string& key, const std::string& blob);

}  // namespace kzu::net::filerequest
