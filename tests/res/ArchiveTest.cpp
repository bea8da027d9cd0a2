// The archive reader against archives made by our builder, intact and damaged.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <set>

#include "tests/res/ArchiveFixture.h"
#include "res/ArchiveLog.h"
#include "res/ResourceArchive.h"

namespace kzu::res {
namespace {

using namespace kzu::res::test;
namespace fs = std::filesystem;

// Seeded Mersenne Twister, so the same seed gives the same bytes on every run; the round-trip test
// expects such noise to be stored plain.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = std::uint8_t(rng());
  return b;
}

// Repeats one markup line with a changing number and multibyte text until n bytes, then cuts; the
// cut may split a character, which byte comparisons do not mind.
Bytes text_bytes(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "<div class=\"zone\">服务器 " + std::to_string(s.size() % 97) + "</div>\n";
  s.resize(n);
  return bytes_of(s);
}

class Archive : public ::testing::Test {
 protected:
  // Level 4 silences the logger during these tests (see PrefixesAndLevels); the destructor
  // restores level 1.
  Archive() { archive_log::set_level(4); }
  ~Archive() override { archive_log::set_level(1); }

  // Returns the full path so it can go straight to open.
  fs::path write(const std::string& bytes, const std::string& name = "box.res") {
    kzu::test::writeText(box_ / name, bytes);
    return box_ / name;
  }

  // The message of the runtime error that f throws; empty when it does not throw.
  template <typename F>
  static std::string error_of(F&& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  }

  // Members are destroyed in reverse order of declaration, so archive_ goes before box_.
  kzu::test::Sandbox box_{"kzu-archive"};
  ResourceArchive archive_{kKey};
};

TEST_F(Archive, RoundTripOfStoredCompressedEmptyChineseAndBlankNames) {
  const std::vector<std::pair<std::string, Bytes>> entries = {
      {"html/box_interface.html", text_bytes(20000)},
      {"html\\img\\背景 图片.png", random_bytes(3000, 1)},
      {"html/my page.html", bytes_of("<p>blank in the name</p>")},
      {"html/empty.css", {}},
      {"libkzuview.so", random_bytes(70000, 2)},
  };
  fs::path path = write(make_archive(entries));
  archive_.open(path);
  EXPECT_EQ(archive_.entry_count(), entries.size());

  std::set<std::string> expected_names;
  for (const auto& [name, data] : entries) {
    std::string stored = name;
    // Stored names use backslashes, so "html/my page.html" is looked up as "html\my page.html".
    std::replace(stored.begin(), stored.end(), '/', '\\');
    expected_names.insert(stored);
    EXPECT_EQ(archive_.read(stored), data) << stored;
  }
  auto names = archive_.list_names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected_names);

  // The text went in as zlib, the random bytes plain.
  for (const auto& e : archive_.list_entries()) {
    if (e.name == "html\\box_interface.html") {
      EXPECT_TRUE(e.compressed);
    }
    if (e.name == "libkzuview.so") {
      EXPECT_FALSE(e.compressed);
    }
  }
  archive_.close();
  EXPECT_FALSE(archive_.is_open());
}

// The same entries in a different order give identical bytes, so the output depends only on the
// names and contents.
TEST_F(Archive, BuilderIsDeterministicAndOrderFree) {
  std::string a = make_archive({{"b.js", text_bytes(500)}, {"a.css", bytes_of("x")}});
  std::string b = make_archive({{"a.css", bytes_of("x")}, {"b.js", text_bytes(500)}});
  EXPECT_EQ(a, b);
}

// Bytes in front of the archive are ignored, because the reader starts from the footer at the end
// of the file.
TEST_F(Archive, ArchiveAtTheEndOfALargerFileOpens) {
  std::string bytes = "ELF and whatever precedes the archive" + make_archive({{"a.js", bytes_of("var a;")}});
  archive_.open(write(bytes));
  EXPECT_EQ(archive_.read("a.js"), bytes_of("var a;"));
}

TEST_F(Archive, NamesSharingLowHashBitsSitInNeighbouringSlots) {
  // Two entries make a table of 4 slots; find three names with equal low bits.
  std::vector<std::string> same;
  // Tries n0, n1, … and keeps names whose hash has low bits 01, so all three start probing at slot
  // 1 of the 4-slot table.
  for (int i = 0; same.size() < 3; ++i) {
    std::string name = "html\\n" + std::to_string(i) + ".js";
    if ((archiveNameHash(name) & 3) == 1) same.push_back(name);
  }
  archive_.open(write(make_archive({{same[0], bytes_of("first")}, {same[1], bytes_of("second")}})));
  EXPECT_EQ(archive_.read(same[0]), bytes_of("first"));
  EXPECT_EQ(archive_.read(same[1]), bytes_of("second"));
  // The third name also starts at slot 1 but is absent, so the lookup has to pass both occupied
  // slots before it reports not found.
  EXPECT_EQ(error_of([&] { archive_.read(same[2]); }), "文件未找到: " + same[2]);
  // Pins the hash of the empty name, so any change to the hash function fails here.
  EXPECT_EQ(archiveNameHash(""), 0x0749E3E6989DF617ull);
}

TEST_F(Archive, MissingNameInAFullOneSlotTableEnds) {
  // One entry makes a table of one slot with no free slot to stop at.
  archive_.open(write(make_archive({{"only.js", bytes_of("1")}})));
  // The lookup must end even though the table has no free slot to stop at, and it must report the
  // usual not-found error.
  EXPECT_EQ(error_of([&] { archive_.read("other.js"); }), "文件未找到: other.js");
  EXPECT_EQ(archive_.read("only.js"), bytes_of("1"));
}

TEST_F(Archive, OpenFailures) {
  const std::string good = make_archive({{"a.js", bytes_of("var a;")}, {"b.css", bytes_of("p{}")}});
  // Each case starts from a fresh copy of the good archive.
  auto damaged = [&](const std::function<void(std::string&)>& change) {
    std::string copy = good;
    change(copy);
    return copy;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // "" means "打开存档失败: <path>"
  };
  // 0x4924925 × 56 = 2^32 + 24, so a 32-bit product would wrap to 24 bytes; 1u << 30 records far
  // exceed the file.
  const Case cases[] = {
      {"empty file", "", ""},
      {"footer only, 12 bytes", good.substr(good.size() - 12), ""},
      {"truncated at the front", good.substr(40), ""},
      {"truncated at the end", good.substr(0, good.size() - 5), ""},
      {"not an archive", std::string(4096, 'x'), ""},
      {"wrong key", make_archive({{"a.js", bytes_of("1")}}, 9, "abcdef"), ""},
      {"count larger than the file",
       damaged([](std::string& s) { patch_footer(s, [](auto& f) { f.count = 1u << 30; }); }), ""},
      {"count times 56 wraps 32 bits",
       damaged([](std::string& s) { patch_footer(s, [](auto& f) { f.count = 0x4924925; }); }), ""},
      {"archive length beyond the file",
       damaged([](std::string& s) { patch_footer(s, [](auto& f) { f.archive_length += 1000; }); }), ""},
      {"count 0", damaged([](std::string& s) { patch_footer(s, [](auto& f) { f.count = 0; }); }), "读取存档索引失败"},
  };
  for (const Case& c : cases) {
    fs::path path = write(c.bytes, "case.res");
    // Most failures share the generic message with the path; count 0 passes the footer checks and
    // fails later with the index message.
    std::string expected = *c.message ? std::string(c.message) : "打开存档失败: " + path.string();
    EXPECT_EQ(error_of([&] { archive_.open(path); }), expected) << c.what;
    // A failed open must leave the archive closed, even after an earlier case opened it.
    EXPECT_FALSE(archive_.is_open()) << c.what;
  }
  // An empty path has its own message, while a missing file gets the generic one.
  EXPECT_EQ(error_of([&] { archive_.open(""); }), "存档路径为空");
  EXPECT_EQ(error_of([&] { archive_.open(box_ / "missing.res"); }), "打开存档失败: " + (box_ / "missing.res").string());
}

TEST_F(Archive, DamagedEntriesFailTheDigestCheck) {
  // Index order is name order: 0 plain.js (plain), 1 text.html (zlib).
  const std::string good = make_archive({{"plain.js", bytes_of("var plain = 1;")}, {"text.html", text_bytes(4000)}});
  // Confirms that text.html went in as zlib, so the deflate and Adler cases below go through
  // inflate.
  ASSERT_EQ(read_entry(good, 1).flags, kFlagZlib);
  const ArchiveEntry text = read_entry(good, 1);
  // An entry's data follows its name, so the stored stream starts name_length bytes after
  // data_offset.
  const std::size_t text_data = text.data_offset + text.name_length;

  struct Case {
    const char* what;
    std::string name;
    std::function<void(std::string&)> change;
  };
  // 8 + 3 lands three bytes past the 8-byte name plain.js; the last stored byte of a zlib stream
  // belongs to its Adler-32 trailer; kMaxFullSize passes the limit but is more than 4000 bytes of
  // text can inflate to.
  const Case cases[] = {
      {"one data byte altered", "plain.js", [](std::string& s) { s[8 + 3] ^= 1; }},
      {"deflate stream damaged", "text.html", [&](std::string& s) { s[text_data + 40] ^= 0x55; }},
      {"Adler-32 damaged", "text.html", [&](std::string& s) { s[text_data + text.stored_size - 1] ^= 1; }},
      {"offset outside the file", "plain.js",
       [](std::string& s) { patch_entry(s, 0, [](auto& e) { e.data_offset = 0x7fffffff; }); }},
      {"size reaching into the index", "plain.js",
       [](std::string& s) { patch_entry(s, 0, [&](auto& e) { e.stored_size = std::uint32_t(s.size()); }); }},
      {"stored size over the limit", "plain.js",
       [](std::string& s) { patch_entry(s, 0, [](auto& e) { e.stored_size = kMaxStoredSize + 1; }); }},
      {"full size over the limit", "text.html",
       [](std::string& s) { patch_entry(s, 1, [](auto& e) { e.full_size = kMaxFullSize + 1; }); }},
      {"full size beyond what deflate can give", "text.html",
       [](std::string& s) { patch_entry(s, 1, [](auto& e) { e.full_size = kMaxFullSize; }); }},
      {"full size smaller than the data", "text.html",
       [](std::string& s) { patch_entry(s, 1, [](auto& e) { e.full_size = 100; }); }},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    c.change(bytes);
    // Open is not wrapped in error_of, so these index values must pass open and fail only at read.
    archive_.open(write(bytes));
    // Every case, whether range, limit, stream or size, ends in the same integrity message.
    EXPECT_EQ(error_of([&] { archive_.read(c.name); }), "文件完整性检查失败: " + c.name) << c.what;
  }
}

TEST_F(Archive, ZlibEntryBelowSixBytesReadsAsEmpty) {
  std::string bytes = make_archive({{"tiny.js", text_bytes(300)}});
  // Five bytes cannot hold the 2-byte zlib header and the 4-byte Adler-32 trailer, so the reader
  // returns empty data instead of failing.
  patch_entry(bytes, 0, [](ArchiveEntry& e) {
    e.stored_size = 5;
    SHA256(nullptr, 0, e.sha256);  // the digest of nothing, so the empty result passes
  });
  archive_.open(write(bytes));
  EXPECT_TRUE(archive_.read("tiny.js").empty());
}

TEST_F(Archive, OverlongNamesAreLeftOutOfTheListing) {
  std::string bytes = make_archive({{"a.js", bytes_of("1")}, {"b.js", bytes_of("2")}});
  // 1024 is one past the longest name the builder accepts (1023 below), and the listing drops the
  // entry instead of failing.
  patch_entry(bytes, 1, [](ArchiveEntry& e) { e.name_length = 1024; });
  archive_.open(write(bytes));
  EXPECT_EQ(archive_.list_names(), std::vector<std::string>{"a.js"});
}

TEST(ArchiveBuilderInput, RefusesWhatTheFormatCannotHold) {
  ArchiveBuilder builder(kKey);
  builder.add("html/a.js", bytes_of("1"));
  // Names are compared after the slash conversion, so this counts as a duplicate of html/a.js.
  EXPECT_THROW(builder.add("html\\a.js", bytes_of("2")), std::invalid_argument);  // same name
  EXPECT_THROW(builder.add("", bytes_of("1")), std::invalid_argument);
  EXPECT_THROW(builder.add(std::string(1024, 'n'), bytes_of("1")), std::invalid_argument);
  EXPECT_NO_THROW(builder.add(std::string(1023, 'n'), bytes_of("1")));
  // A three-character key is refused when the builder is constructed.
  EXPECT_THROW(ArchiveBuilder("abc"), std::invalid_argument);
}

TEST(ZlibInflate, ChecksHeaderLengthAndAdler) {
  Bytes text = text_bytes(1000);
  // compressBound is the worst-case output size; size is then shrunk to the length compress2
  // reports.
  uLongf size = compressBound(uLong(text.size()));
  Bytes z(size);
  ASSERT_EQ(compress2(z.data(), &size, text.data(), uLong(text.size()), 9), Z_OK);
  z.resize(size);
  EXPECT_EQ(zlibInflate(z.data(), std::uint32_t(z.size()), std::uint32_t(text.size())), text);
  Bytes bad = z;
  // Flipping the last byte breaks the Adler-32 trailer, so the result must test false.
  bad.back() ^= 1;
  EXPECT_FALSE(zlibInflate(bad.data(), std::uint32_t(bad.size()), std::uint32_t(text.size())));
  // Five bytes are too short for header and trailer, and an expected size of 0 is refused too.
  EXPECT_FALSE(zlibInflate(z.data(), 5, std::uint32_t(text.size())));
  EXPECT_FALSE(zlibInflate(z.data(), std::uint32_t(z.size()), 0));
}

TEST(ArchiveLogger, PrefixesAndLevels) {
  struct Case {
    int level;
    const char* out;
    const char* err;
  };
  // Levels act as thresholds: 0 lets debug through, 1 starts at info, 3 keeps only errors, 4
  // prints nothing; debug and info go to stdout, errors to stderr.
  constexpr Case cases[] = {
      {0, "[DEBUG] d\n[INFO] i\n", "[ERROR] e\n"},
      {1, "[INFO] i\n", "[ERROR] e\n"},
      {3, "", "[ERROR] e\n"},
      {4, "", ""},
  };
  for (const Case& c : cases) {
    archive_log::set_level(c.level);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    archive_log::debug("d");
    archive_log::info("i");
    archive_log::error("e");
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out) << c.level;
    EXPECT_EQ(err, c.err) << c.level;
  }
  // Restores the level the fixtures also return to.
  archive_log::set_level(1);
}

}  // namespace
}  // namespace kzu::res
