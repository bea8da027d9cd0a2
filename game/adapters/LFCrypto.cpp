/*
 * Builds the LF client's start arguments. The start text is enciphered with AES-128-CTR under the
 * LF key, encoded in Base64, and paired with the CRC-32 of the plain text.
 */
#include "game/adapters/LFCrypto.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <vector>

namespace GameInterface::lf {

std::optional<std::string> Aes128Ctr(std::string_view key, std::string_view data) {
  if (key.size() != 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  // The initial counter block is all zeros on every call, so the output depends only on the key
  // and the data.
  const unsigned char counter[16] = {};
  // One spare block of room is allowed, but counter mode writes as many bytes as it reads, and the
  // resize keeps only n + tail.
  std::string out(data.size() + 16, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         counter) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

uint32_t Crc32(std::string_view data) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Base64(std::string_view data) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a
  // terminating zero: 5 bytes need 8 + 1 = 9.
  std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
  int n =
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

std::string StartText(const StartGameInfo& i) {
  return fmt::format("Run {} {} {} {} {} {} {}*{}", i.host, i.port, i.extraText, i.option1, i.account, i.option2,
                     i.option3, i.option4);
}

std::optional<std::vector<std::string>> StartArguments(const StartGameInfo& info, std::string_view key) {
  std::string text = StartText(info);
  auto enciphered = Aes128Ctr(key, text);
  if (!enciphered) return std::nullopt;
  // The CRC covers the plain start text, not the enciphered bytes.
  return std::vector<std::string>{"0", Base64(*enciphered), std::to_string(Crc32(text))};
}

}  // namespace GameInterface::lf
