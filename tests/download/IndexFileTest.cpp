/*
 * Checks the slice index file both ways. writeIndex saves a URL, a file size and the slice list as
 * one line: a magic prefix followed by JSON-like text. readIndex loads that line from disk, and
 * parseIndex reads the same text from a string. The cases cover the exact written form, lenient
 * parsing of text left by other writers, open-ended slices, and failures and rewrites on disk.
 */
#include <gtest/gtest.h>

#include <array>

#include "download/IndexFile.h"
#include "tests/support/TestSupport.h"

namespace dl {
namespace {

using kzu::test::Sandbox;

TEST(IndexFile, WritesTheDocumentedFormAndReadsItBack) {
  Sandbox box("kzu-index");
  const std::string path = (box / "game.exe.efdindex").string();
  const std::string url = "http://h/a\"b\tc";
  // Each slice is {begin, end, capacity, index}. The expected text holds only the first three
  // numbers of each slice, yet the index read back is 1 for the second slice, its position in the
  // list.
  const std::vector<SliceInfo> slices{{0, 49, 50, 0}, {50, 99, 10, 1}};
  ASSERT_TRUE(writeIndex(path, url, 100, slices));
  // The quote and the tab in the URL show up escaped in the written text.
  EXPECT_EQ(kzu::test::readText(path),
            "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"http://h/a\\\"b\\tc\",\"file_size\":100,"
            "\"slices\":[[0,49,50],[50,99,10]]}");
  IndexData back;
  ASSERT_TRUE(readIndex(path, back));
  EXPECT_EQ(back.url, url);
  EXPECT_EQ(back.fileSize, 100);
  ASSERT_EQ(back.slices.size(), 2u);
  // Slice 0 covers bytes 0..49 and holds 50 bytes, its full length, so it is complete. Slice 1
  // holds only 10 of its 50.
  EXPECT_TRUE(back.slices[0].isComplete());
  EXPECT_FALSE(back.slices[1].isComplete());
  EXPECT_EQ(back.slices[1].begin, 50);
  EXPECT_EQ(back.slices[1].capacity, 10);
  EXPECT_EQ(back.slices[1].index, 1);
}

TEST(IndexFile, ParsesWhatOtherWritersMightLeave) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* url;
    int64_t size;
    size_t slices;
  };
  constexpr std::array cases{
      Case{"non-ASCII escape reads as ?",
           R"(KZU:SLICED-FILE-DOWNLOAD(2.0){"url":"http://h/\u00e9\u0041","file_size":1,"slices":[[0,0,0]]})", true,
           "http://h/?A", 1, 1},
      Case{"blanks inside groups",
           "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"file_size\":9,\"slices\":[[ 0 , 4 ,1 ],[5,8, 0]]}", true, "u",
           9, 2},
      Case{"text before magic",
           "junk KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"file_size\":9,\"slices\":[[0,8,0]]}", true, "u", 9, 1},
      Case{"bad group skipped",
           "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"file_size\":9,\"slices\":[[0,x,0],[0,8,3]]}", true, "u", 9,
           1},
      Case{"no magic", "{\"url\":\"u\",\"file_size\":9,\"slices\":[]}", false, "", -1, 0},
      Case{"no file_size", "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"slices\":[]}", false, "u", -1, 0},
      Case{"no slices", "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"file_size\":9}", false, "u", 9, 0},
      Case{"no closing brace", "KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"file_size\":9", false, "", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndexData data;
    EXPECT_EQ(parseIndex(c.text, data), c.ok);
    // Fields are compared only for successful parses, so the url and size values in the failing
    // rows are never checked.
    if (!c.ok) continue;
    EXPECT_EQ(data.url, c.url);
    EXPECT_EQ(data.fileSize, c.size);
    EXPECT_EQ(data.slices.size(), c.slices);
  }
}

TEST(IndexFile, OpenEndedSliceNeverCountsAsComplete) {
  IndexData data;
  // An end of -1 marks an open end. Such a slice has no length to fill, so even with 512 bytes
  // held it is not complete.
  ASSERT_TRUE(
      parseIndex("KZU:SLICED-FILE-DOWNLOAD(2.0){\"url\":\"u\",\"file_size\":-1,\"slices\":[[0,-1,512]]}", data));
  ASSERT_EQ(data.slices.size(), 1u);
  EXPECT_EQ(data.slices[0].end, -1);
  EXPECT_EQ(data.slices[0].capacity, 512);
  EXPECT_FALSE(data.slices[0].isComplete());
}

TEST(IndexFile, MissingOrEmptyFileFailsAndRewriteLeavesNoTempBehind) {
  Sandbox box("kzu-index");
  IndexData data;
  EXPECT_FALSE(readIndex((box / "none.efdindex").string(), data));
  kzu::test::writeText(box / "empty.efdindex", "");
  // Both a missing file and a zero-byte file fail to read.
  EXPECT_FALSE(readIndex((box / "empty.efdindex").string(), data));

  const std::string path = (box / "t.efdindex").string();
  ASSERT_TRUE(writeIndex(path, "u", 10, {{0, 9, 1, 0}}));
  // The second write replaces the first, and reading back gives the newer capacity of 7.
  ASSERT_TRUE(writeIndex(path, "u", 10, {{0, 9, 7, 0}}));
  ASSERT_TRUE(readIndex(path, data));
  EXPECT_EQ(data.slices[0].capacity, 7);
  // Exactly two entries remain, so the rewrite left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path()), {}), 2);  // empty + t
}

}  // namespace
}  // namespace dl
