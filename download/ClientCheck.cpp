/*
 * Checks a downloaded client against an optional size and SHA-256, then sniffs its first bytes for
 * an ELF, "#!" or PE program. After a pass that included a hash, it writes a stamp of hash, size
 * and modification time beside the file. verifiedBefore rebuilds that stamp and compares it with
 * the record, so an unchanged file is not hashed again.
 */
#include "download/ClientCheck.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/Platform.h"

namespace dl {
namespace fs = std::filesystem;
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "<sha256> <size> <mtime in ns>" of the file as it is now; empty when it cannot be read.
std::string stamp(const std::string& path, const std::string& sha256) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  const auto written = fs::last_write_time(path, ec);
  if (ec) return {};
  // The hash is lower-cased so a record made from an upper-case hash still matches; the time is
  // the file clock's raw tick count.
  return lower(sha256) + " " + std::to_string(size) + " " + std::to_string(written.time_since_epoch().count());
}

}  // namespace

std::string verifiedRecordPath(const std::string& path) { return path + ".verified"; }

bool looksLikeProgram(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char head[64] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  bool program = false;
  if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    program = true;
  } else if (n >= 2 && head[0] == '#' && head[1] == '!') {
    program = true;
  } else if (n == sizeof head && head[0] == 'M' && head[1] == 'Z') {
    // e_lfanew: where the "PE\0\0" signature stands.
    const long at =
        static_cast<long>(head[0x3c] | head[0x3d] << 8 | head[0x3e] << 16 | static_cast<uint32_t>(head[0x3f]) << 24);
    unsigned char signature[4] = {};
    // Requiring at >= 0x40 keeps the signature beyond the header bytes already read.
    program = at >= 0x40 && std::fseek(f, at, SEEK_SET) == 0 && std::fread(signature, 1, 4, f) == 4 &&
              signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
  }
  std::fclose(f);
  return program;
}

std::string sha256OfFile(const std::string& path, const std::atomic<bool>* stop) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return {};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    // Checked before each block, so a stop is noticed within one 1 MiB read.
    if (stop != nullptr && stop->load()) return {};
    const size_t n = std::fread(block.data(), 1, block.size(), f.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), block.data(), n) != 1) return {};
    // A short read means end of file or an error. For example, a 2.5 MiB file reads 1, 1 and then
    // 0.5 MiB and stops.
    if (n < block.size()) break;
  }
  if (std::ferror(f.get())) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

ClientCheck checkClient(const std::string& path, const std::string& sha256, int64_t size,
                        const std::atomic<bool>* stop) {
  std::error_code ec;
  const auto actual = fs::file_size(path, ec);
  if (ec) return ClientCheck::Unreadable;
  // The cheap size test runs first so a wrong size skips hashing.
  if (size >= 0 && static_cast<int64_t>(actual) != size) return ClientCheck::Mismatch;
  if (!sha256.empty()) {
    const std::string got = sha256OfFile(path, stop);
    // This is tested before the empty-result check, since an empty result also comes back when
    // stopped.
    if (stop != nullptr && stop->load()) return ClientCheck::Stopped;
    if (got.empty()) return ClientCheck::Unreadable;
    if (got != lower(sha256)) return ClientCheck::Mismatch;
  }
  if (!looksLikeProgram(path)) return ClientCheck::NotAProgram;
  if (!sha256.empty()) {
    // Unwritten, the record only costs the next start another hash.
    const std::string now = stamp(path, sha256);
    if (!now.empty()) (void)kzu::platform::writeFileAtomic(verifiedRecordPath(path), now + "\n");
  }
  return ClientCheck::Ok;
}

bool verifiedBefore(const std::string& path, const std::string& sha256) {
  const auto record = kzu::platform::readFile(verifiedRecordPath(path));
  const std::string now = stamp(path, sha256);
  // Any change of hash, size or modification time makes the record differ, so the check is done
  // afresh.
  return record && !now.empty() && *record == now + "\n";
}

}  // namespace dl
