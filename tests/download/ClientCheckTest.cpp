// What a downloaded client must be before it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "download/ClientCheck.h"
#include "tests/support/TestSupport.h"

namespace dl {
namespace {

namespace fs = std::filesystem;

// A DOS header whose e_lfanew (at 0x3c) points at `at`, then `signature` there.
std::string peFile(uint32_t at, const std::string& signature) {
  // The buffer is at least the 64-byte DOS header, so bytes 0x3c..0x3f always exist. For at = 0x80
  // and a four-byte signature it is 132 bytes long.
  std::string bytes(std::max<size_t>(at + signature.size(), 64), '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // Stores `at` low byte first, so 0x80 becomes 80 00 00 00 at 0x3c..0x3f.
  for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>(at >> (8 * i) & 0xff);
  bytes.replace(at, signature.size(), signature);
  // 4096 filler bytes follow, so the headers are never the whole file.
  return bytes + std::string(4096, 'x');
}

TEST(ClientCheck, OnlyProgramsPass) {
  kzu::test::Sandbox box("kzu-clientcheck");
  struct Row {
    const char* name;
    std::string bytes;
    bool program;
  };
  // In the "PE offset past the end" row, the cut to 64 bytes leaves e_lfanew holding 0x40, which
  // is the first offset past the end of the file.
  const Row rows[] = {
      {"windows program", peFile(0x80, std::string("PE\0\0", 4)), true},
      {"ELF",
       std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(100, '\0'),
       true},
      {"script", "#!/bin/sh\necho hi\n", true},
      {"HTML error page", "<!DOCTYPE html><html><body>404 Not Found</body></html>", false},
      {"MZ without a PE header", peFile(0x80, "NOPE"), false},
      {"PE offset past the end", peFile(0x40, std::string("PE\0\0", 4)).substr(0, 64) + "", false},
      {"zip archive", "PK\x03\x04 rest of an archive", false},
      {"empty", "", false},
  };
  // Every row reuses the one path, and each write replaces the file the previous row left.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = box.path() / "client";
    kzu::test::writeText(file, row.bytes);
    EXPECT_EQ(looksLikeProgram(file.string()), row.program);
    // An empty hash with size -1 asks for no match, so the program check alone decides between Ok
    // and NotAProgram.
    EXPECT_EQ(checkClient(file.string(), "", -1), row.program ? ClientCheck::Ok : ClientCheck::NotAProgram);
  }
}

TEST(ClientCheck, SizeAndHashMustMatchAndAPassIsRememberedUntilTheFileChanges) {
  kzu::test::Sandbox box("kzu-clientcheck");
  // The name holds non-ASCII characters and a space.
  const fs::path file = box.path() / "客户 端";
  const std::string bytes = "#!/bin/sh\nexit 0\n";
  kzu::test::writeText(file, bytes);
  const std::string sha = sha256OfFile(file.string());
  ASSERT_EQ(sha.size(), 64u);
  const std::string other(64, 'a');
  const int64_t size = static_cast<int64_t>(bytes.size());
  struct Row {
    std::string sha;
    int64_t size;
    ClientCheck expected;
  };
  // Size -1 skips the size check. An empty hash does not excuse a wrong size, so the last row
  // still fails.
  const Row rows[] = {{sha, size, ClientCheck::Ok},
                      {sha, -1, ClientCheck::Ok},
                      {other, size, ClientCheck::Mismatch},
                      {sha, size + 1, ClientCheck::Mismatch},
                      {"", size + 1, ClientCheck::Mismatch}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sha + " " + std::to_string(row.size));
    EXPECT_EQ(checkClient(file.string(), row.sha, row.size), row.expected);
  }
  // Upper-case hexadecimal in a record is the same hash.
  std::string upper = sha;
  // The cast to unsigned char keeps std::toupper defined for bytes above 0x7f.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(checkClient(file.string(), upper, size), ClientCheck::Ok);

  // The passes above are remembered for this hash only, not for any hash.
  EXPECT_TRUE(verifiedBefore(file.string(), sha));
  EXPECT_FALSE(verifiedBefore(file.string(), other));
  // Swapped for another file of the same size: checked again.
  kzu::test::writeText(file, "#!/bin/sh\nexit 1\n");
  // Both scripts are 17 bytes long. Moving the time 2 s forward gives the new file a timestamp
  // that differs from the checked one even on a coarse clock.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  EXPECT_FALSE(verifiedBefore(file.string(), sha));
  EXPECT_EQ(checkClient(file.string(), sha, size), ClientCheck::Mismatch);
  // A missing file is Unreadable even with no size to compare.
  EXPECT_EQ(checkClient((box.path() / "missing").string(), sha, -1), ClientCheck::Unreadable);
}

TEST(ClientCheck, AStopEndsTheHash) {
  kzu::test::Sandbox box("kzu-clientcheck");
  const fs::path file = box.path() / "big";
  // The leading #! would pass the program check, so the Stopped result below comes from the stop
  // and not from a rejected file or the wrong hash.
  kzu::test::writeText(file, "#!" + std::string(4 << 20, 'x'));
  std::atomic<bool> stop{true};
  EXPECT_EQ(checkClient(file.string(), std::string(64, 'a'), -1, &stop), ClientCheck::Stopped);
  // A stop set before the call leaves no hash, only an empty string.
  EXPECT_EQ(sha256OfFile(file.string(), &stop), "");
}

}  // namespace
}  // namespace dl
