// Downloads from servers as players meet them: HTTP/1.0 servers whose bodies end
// when the connection closes, python's http.server, and a server that announces
// ranges but answers every request with the whole file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/download/DownloadPeers.h"
#include "download/Downloader.h"
#include "download/IndexFile.h"
#include "tests/support/TestSupport.h"

namespace dl {
namespace {

namespace fs = std::filesystem;
using kzu::test::DlServer;
using kzu::test::Sandbox;
using kzu::test::sha256OfFile;

constexpr int64_t kBig = 20 * 1024 * 1024 + 3;

// Each call uses a fresh Downloader with no progress callback. If the future is not ready within
// 120 s, the EXPECT fails, but f.get() still blocks until a result arrives.
Result fetch(const std::string& url, const fs::path& target) {
  Downloader d;
  auto f = d.start(url, target.string(), nullptr);
  EXPECT_EQ(f.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  return f.get();
}

// The first byte each GET asked for, from the close-delimited server's /stats.
std::vector<int64_t> rangeStarts(const DlServer& server) {
  // Reads the comma-separated decimals after "starts=" (the +7 skips those seven characters).
  // Parsing stops at the first non-digit, so "starts=0,1000" gives {0, 1000}, and a missing key or
  // empty list gives an empty vector.
  const std::string stats = server.stats();
  std::vector<int64_t> starts;
  const auto at = stats.find("starts=");
  if (at == std::string::npos) return starts;
  for (const char* p = stats.c_str() + at + 7; *p >= '0' && *p <= '9';) {
    char* end = nullptr;
    starts.push_back(std::strtoll(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  return starts;
}

// The source files, their contents and the server are built once per suite and kept through static
// raw pointers. SetUp only makes sure the out folder exists.
class CloseDelimited : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    box_ = new Sandbox("kzu-plain");
    fs::create_directories(box_->path() / "www");
    kzu::test::writePatternFile(box_->path() / "www" / "big.bin", kBig, 5);
    fs::copy_file(box_->path() / "www" / "big.bin", box_->path() / "www" / "resume.bin");
    kzu::test::writeText(box_->path() / "www" / "empty.bin", "");
    // The whole file is kept in memory so that a part can be compared with the matching prefix.
    whole_ = new std::string(kzu::test::readText(box_->path() / "www" / "big.bin"));
    wholeSha_ = new std::string(sha256OfFile(box_->path() / "www" / "big.bin"));
    // true makes this a close-delimited server; the same flag marks the "close-delimited" server
    // in KzuGet below.
    server_ = new DlServer(box_->path() / "www", true);
  }
  static void TearDownTestSuite() {
    // The server is deleted before the sandbox that holds its folder.
    delete server_;
    delete whole_;
    delete wholeSha_;
    delete box_;
  }
  void SetUp() override { fs::create_directories(box_->path() / "out"); }
  static fs::path target(const std::string& name) { return box_->path() / "out" / name; }

  static inline Sandbox* box_ = nullptr;
  static inline DlServer* server_ = nullptr;
  static inline std::string* whole_ = nullptr;
  static inline std::string* wholeSha_ = nullptr;
};

TEST_F(CloseDelimited, CleanEndOfTheStreamDeliversTheFile) {
  struct Case {
    const char* path;
    int64_t size;
  };
  // /files/ serves without ranges and /ranges/ with them, as the case names further down show. The
  // empty file checks that a zero-byte body still creates the target.
  constexpr Case cases[] = {{"/files/big.bin", kBig}, {"/ranges/big.bin", kBig}, {"/files/empty.bin", 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path t = target("clean" + std::to_string(n++));
    EXPECT_EQ(fetch(server_->url(c.path), t), Result::Success);
    ASSERT_TRUE(fs::exists(t));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(t)), c.size);
    if (c.size == kBig) {
      EXPECT_EQ(sha256OfFile(t), *wholeSha_);
    }
    // A successful download leaves no index and no first part file beside the target.
    EXPECT_FALSE(fs::exists(indexPath(t.string())));
    EXPECT_FALSE(fs::exists(partPath(t.string(), 0)));
  }
}

TEST_F(CloseDelimited, ResetStreamIsNeverDelivered) {
  // Every GET is reset after 1 MB: the slice fails (its one retry too), and what
  // the part holds is the start of the file, not two attempts run together.
  const fs::path t = target("cut");
  // The result is SliceFailed and no target is made, but the index and part stay for a later run.
  EXPECT_EQ(fetch(server_->url("/files/big.bin?cut=1000000"), t), Result::SliceFailed);
  EXPECT_FALSE(fs::exists(t));
  IndexData index;
  ASSERT_TRUE(readIndex(indexPath(t.string()), index));
  ASSERT_EQ(index.slices.size(), 1u);
  // With no length from the server, the single slice keeps its open end.
  EXPECT_EQ(index.slices[0].end, -1);
  const std::string part = kzu::test::readText(partPath(t.string(), 0));
  // The capacity in the index equals the bytes actually in the part, so a restart resumes from a
  // consistent point.
  EXPECT_EQ(static_cast<int64_t>(part.size()), index.slices[0].capacity);
  EXPECT_LE(part.size(), 1000000u);
  EXPECT_TRUE(part == whole_->substr(0, part.size()));  // not printed: 1 MB
}

TEST_F(CloseDelimited, ResetStreamResumesWhereRangesWork) {
  const fs::path t = target("cutonce");
  // cutonce resets only the first GET. Because ranges work, the retry continues the same part and
  // the finished file matches the source.
  EXPECT_EQ(fetch(server_->url("/ranges/resume.bin?cutonce=1000000"), t), Result::Success);
  EXPECT_EQ(sha256OfFile(t), *wholeSha_);
  // The server is shared by the whole suite, so its list of starts builds up across tests. Only
  // the last entry belongs to this download.
  const auto starts = rangeStarts(*server_);
  ASSERT_GE(starts.size(), 2u);
  EXPECT_GT(starts.back(), 0);  // the retry asked for the rest only
}

TEST_F(CloseDelimited, RestartContinuesOnlyWhereRangesWork) {
  struct Case {
    const char* name;
    const char* path;
    std::string part;  // left by an earlier run
    int64_t expectStart;
  };
  const Case cases[] = {
      {"ranges: the rest is asked for", "/ranges/big.bin", whole_->substr(0, 1000), 1000},
      {"no ranges: the 200 starts the part over", "/files/big.bin", std::string(1000, '#'), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path t = target("restart" + std::to_string(n++));
    const std::string url = server_->url(c.path);
    // Simulates an earlier run: an index whose one open-ended slice claims 1000 bytes, plus a part
    // of those 1000 bytes. In the no-ranges case the part is '#' filler, so the hash matches only
    // if the 200 answer rewrote the part from byte 0.
    ASSERT_TRUE(writeIndex(indexPath(t.string()), url, -1, {{0, -1, 1000, 0}}));
    kzu::test::writeText(partPath(t.string(), 0), c.part);
    // The count taken before this run separates its GETs from those of earlier tests on the same
    // server.
    const size_t before = rangeStarts(*server_).size();
    EXPECT_EQ(fetch(url, t), Result::Success);
    EXPECT_EQ(sha256OfFile(t), *wholeSha_);
    const auto starts = rangeStarts(*server_);
    ASSERT_GT(starts.size(), before);
    // With ranges, the request starts at the 1000 bytes already held; without ranges, it starts at
    // 0.
    EXPECT_EQ(starts.back(), c.expectStart);
  }
}

// ---- kzu-get against each kind of server ------------------------------------------

TEST(KzuGet, ByteExactFromEveryKindOfServer) {
  // The built kzu-get binary downloads the same file from three kinds of server, using an empty
  // home folder.
  Sandbox box("kzu-get-peers");
  fs::create_directories(box / "www");
  fs::create_directories(box / "home");
  kzu::test::writePatternFile(box / "www" / "big.bin", kBig, 9);
  const std::string sha = sha256OfFile(box / "www" / "big.bin");
  kzu::test::PythonHttpServer python(box.path(), box / "www");
  DlServer closing(box / "www", true);
  // Without the close-delimited flag this server also serves /range200/. The case name describes
  // that path as announcing ranges but answering each GET with the whole file.
  DlServer ranges(box / "www");
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"python3 -m http.server", python.url("/big.bin")},
      {"close-delimited", closing.url("/files/big.bin")},
      {"ranges announced, 200 for each GET", ranges.url("/range200/big.bin")},
  };
  const fs::path tool = kzu::test::builtBinary("tools/kzu-get/kzu-get");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path t = box / ("out" + std::to_string(n++) + ".bin");
    const auto run = kzu::test::runProgram(tool, {"-q", c.url, t.string()}, {{"KZU_HOME", (box / "home").string()}},
                                           std::chrono::seconds(120));
    // The program's output is printed on failure.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(sha256OfFile(t), sha);
    // No index left beside the target means the run finished and cleaned up.
    EXPECT_FALSE(fs::exists(indexPath(t.string())));
  }
}

}  // namespace
}  // namespace dl
