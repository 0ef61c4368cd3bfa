#include "app/shell/shared/compare_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace tarvel::shell {

void PrintTo(const FileURL& url, std::ostream* os) { *os << "FileURL(\"" << url.path << "\")"; }
void PrintTo(const ComparePaths& p, std::ostream* os) {
  *os << "{" << p.left.path << " | " << p.right.path << "}";
}

namespace {

using std::string_literals::operator""s;

TEST(CompareLink, PathsWithSpecialCharactersComeBackUnchanged) {
  const std::string paths[] = {
      "/tmp/a b/c.txt",
      "/x/&=+#%?.txt",
      "/数据/报告 第1版.txt",
      "/x/100%",
      "/x/semi;colon,comma@at!bang$dollar'quote(paren)*star",
      "/x/tab-free ~tilde_under.score",
      "/folder/with/slash/",
  };
  for (const std::string& left : paths) {
    for (const std::string& right : {"/r.txt"s, left}) {
      SCOPED_TRACE(left);
      const auto link = CompareLink::url(FileURL{left}, FileURL{right});
      ASSERT_TRUE(link);
      EXPECT_TRUE(link->starts_with("tarvelcompare://compare?left="));
      const auto read = CompareLink::paths(*link);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->left.path, left);
      EXPECT_EQ(read->right.path, right);
      EXPECT_EQ(read->left.isDirectory(), left.ends_with('/'));
    }
  }
}

TEST(CompareLink, EncodesEveryByteButTheUnreservedOnesAndSlash) {
  EXPECT_EQ(percentEncodePath("/a-b.c_d~e/F9"), "/a-b.c_d~e/F9");
  EXPECT_EQ(percentEncodePath("/a b+c&d=e#f?g%h"), "/a%20b%2Bc%26d%3De%23f%3Fg%25h");
  EXPECT_EQ(percentEncodePath("/é"), "/%C3%A9");
  EXPECT_EQ(percentEncodePath("/:;@!$'()*,"), "/%3A%3B%40%21%24%27%28%29%2A%2C");
  EXPECT_EQ(*CompareLink::url(FileURL{"/a b"}, FileURL{"/c+d"}),
            "tarvelcompare://compare?left=/a%20b&right=/c%2Bd");
}

struct ReadCase {
  const char* link;
  std::optional<std::pair<std::string, std::string>> expected;
};

TEST(CompareLink, ReadingFollowsTheFormStrictly) {
  using P = std::pair<std::string, std::string>;
  const ReadCase cases[] = {
      {"tarvelcompare://compare?left=/a&right=/b", P{"/a", "/b"}},
      // The scheme in any letter case.
      {"TARVELCOMPARE://compare?left=/a&right=/b", P{"/a", "/b"}},
      {"TarvelCompare://compare?left=/a&right=/b", P{"/a", "/b"}},
      // The host exactly.
      {"tarvelcompare://COMPARE?left=/a&right=/b", std::nullopt},
      {"tarvelcompare://Compare?left=/a&right=/b", std::nullopt},
      {"tarvelcompare://compar%65?left=/a&right=/b", std::nullopt},
      {"tarvelcompare://other?left=/a&right=/b", std::nullopt},
      {"tarvelcompare:compare?left=/a&right=/b", std::nullopt},
      {"tarvelcompare:///compare?left=/a&right=/b", std::nullopt},
      // Another scheme.
      {"https://compare?left=/a&right=/b", std::nullopt},
      {"file:///a", std::nullopt},
      // User, port, path and fragment are ignored.
      {"tarvelcompare://me@compare:99/path?left=/a&right=/b#frag", P{"/a", "/b"}},
      // Items: missing, valueless, empty, relative, tilde.
      {"tarvelcompare://compare?left=/a", std::nullopt},
      {"tarvelcompare://compare?left&right=/b", std::nullopt},
      {"tarvelcompare://compare?left=&right=/b", std::nullopt},
      {"tarvelcompare://compare?left=a/b&right=/b", std::nullopt},
      {"tarvelcompare://compare?left=~/a&right=/b", std::nullopt},
      {"tarvelcompare://compare", std::nullopt},
      // The first item of a name counts; names are case-sensitive; others
      // are ignored.
      {"tarvelcompare://compare?left=/1&left=/2&right=/b", P{"/1", "/b"}},
      {"tarvelcompare://compare?Left=/x&left=/a&RIGHT=/y&right=/b&z=1", P{"/a", "/b"}},
      {"tarvelcompare://compare?right=/b&left=/a", P{"/a", "/b"}},
      // "+" is a plus sign, not a space.
      {"tarvelcompare://compare?left=/a+b&right=/c%20d", P{"/a+b", "/c d"}},
      // Names may be escaped like values.
      {"tarvelcompare://compare?%6Ceft=/a&right=/b", P{"/a", "/b"}},
      // Unescaped letters beyond ASCII are read as they stand.
      {"tarvelcompare://compare?left=/数据&right=/b", P{"/数据", "/b"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.link);
    const auto read = CompareLink::paths(c.link);
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(read->left.path, c.expected->first);
      EXPECT_EQ(read->right.path, c.expected->second);
    }
  }
}

TEST(CompareLink, LinksThatCouldHarmAreRefused) {
  const char* refused[] = {
      // NUL would cut the path short where the system reads it.
      "tarvelcompare://compare?left=/a%00.txt&right=/b",
      "tarvelcompare://compare?left=/a&right=/b%0A",
      "tarvelcompare://compare?left=/a%1B[2J&right=/b",
      "tarvelcompare://compare?left=/a%7F&right=/b",
      // C1 controls, written as UTF-8.
      "tarvelcompare://compare?left=/a%C2%85&right=/b",
      // Not UTF-8: a lone continuation byte, an overlong slash, a surrogate.
      "tarvelcompare://compare?left=/a%80&right=/b",
      "tarvelcompare://compare?left=/a%C0%AF..&right=/b",
      "tarvelcompare://compare?left=/a%ED%A0%80&right=/b",
      // Malformed escapes anywhere make the link malformed.
      "tarvelcompare://compare?left=/a%2&right=/b",
      "tarvelcompare://compare?left=/a%zz&right=/b",
      "tarvelcompare://compare?left=/a&right=/b&x=%",
      // Raw spaces and controls in the link text itself.
      "tarvelcompare://compare?left=/a b&right=/b",
      "tarvelcompare://compare?left=/a\tb&right=/b",
  };
  for (const char* link : refused) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(CompareLink::paths(link));
  }
  // Nor are such paths written.
  EXPECT_FALSE(CompareLink::url(FileURL{"/a\nb"}, FileURL{"/b"}));
  EXPECT_FALSE(CompareLink::url(FileURL{"/a"}, FileURL{std::string("/b\0c", 4)}));
  EXPECT_FALSE(CompareLink::url(FileURL{"relative"}, FileURL{"/b"}));
}

TEST(CompareLink, WritingTakesFileURLsOnly) {
  EXPECT_EQ(CompareLink::url("file:///a%20b/", "file://localhost/c"),
            "tarvelcompare://compare?left=/a%20b/&right=/c");
  EXPECT_FALSE(CompareLink::url("https://example.com/a", "file:///c"));
  EXPECT_FALSE(CompareLink::url("file:///a", "sftp://host/c"));
  EXPECT_FALSE(CompareLink::url("file://otherhost/a", "file:///c"));
  EXPECT_FALSE(CompareLink::url("file:///a%zz", "file:///c"));
  EXPECT_EQ(FileURL::parse("FILE:///x/y%3F"), FileURL{"/x/y?"});
  EXPECT_EQ(FileURL{"/x y/é"}.string(), "file:///x%20y/%C3%A9");
  // A name a link cannot carry is read all the same, but makes no link.
  EXPECT_FALSE(CompareLink::url("file:///a%0Ab", "file:///c"));
  EXPECT_FALSE(CompareLink::url("file:///caf%E9", "file:///c"));
}

// A file URL names a file by its bytes, whatever they are: escapes that are
// not UTF-8 or stand for controls are the name's own. What names no local
// file is refused.
TEST(FileURL, EscapesAreTheNameBytes) {
  const std::pair<std::string_view, std::optional<FileURL>> cases[] = {
      {"file:///d/caf%E9.txt", FileURL{"/d/caf\xE9.txt"}},
      {"file:///d/line%0Afeed.txt", FileURL{"/d/line\nfeed.txt"}},
      {"file://localhost/d/esc%1B%7F%C2%85%80", FileURL{"/d/esc\x1B\x7F\xC2\x85\x80"}},
      {"file:///d/%E6%95%B0/", FileURL{"/d/\xE6\x95\xB0/"}},
      {"file:///d/a%00b", std::nullopt},
      {"file:///d/a%zz", std::nullopt},
      {"file:///d/a%E", std::nullopt},
      {"file://otherhost/d/a", std::nullopt},
      {"file:d/a", std::nullopt},
      {"file://", std::nullopt},
      {"sftp:///d/a", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(FileURL::parse(url), expected);
  }
}

TEST(CompareLink, SchemeIsRecognisedInAnyCase) {
  EXPECT_TRUE(CompareLink::hasScheme("tarvelcompare://compare?left=/a&right=/b"));
  EXPECT_TRUE(CompareLink::hasScheme("TarvelCompare:x"));
  EXPECT_FALSE(CompareLink::hasScheme("tarvelcompare"));
  EXPECT_FALSE(CompareLink::hasScheme("/tarvelcompare:x"));
  EXPECT_FALSE(CompareLink::hasScheme("https://x"));
}

}  // namespace
}  // namespace tarvel::shell
