// appendFile, which joins the download's part files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(AppendFile, AppendsTheWholeSourceUnlessStopped) {
  kzu::test::Sandbox box;
  // Larger than one kernel copy block, so a stop between blocks is possible.
  const std::string source(70 << 20, 'p');
  kzu::test::writeText(box / "part1", source);
  struct Row {
    bool stopped;
    bool ok;
    uintmax_t size;
  };
  for (const Row row : {Row{false, true, 5 + source.size()}, Row{true, false, 5}}) {
    SCOPED_TRACE(row.stopped);
    kzu::test::writeText(box / "joined", "start");
    std::atomic<bool> stop{row.stopped};
    EXPECT_EQ(kzu::platform::appendFile(box / "joined", box / "part1", &stop), row.ok);
    EXPECT_EQ(fs::file_size(box / "joined"), row.size);
  }
  EXPECT_EQ(kzu::test::readText(box / "joined").substr(0, 5), "start");
  EXPECT_FALSE(kzu::platform::appendFile(box / "joined", box / "missing"));
}

}  // namespace
