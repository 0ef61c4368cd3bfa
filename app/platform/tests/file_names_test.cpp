#include "app/platform/file_names.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace tarvel::platform {
namespace {

TEST(PathBytes, EveryNameComesBackByteForByte) {
  const QByteArray cases[] = {
      "/tmp/plain.txt",
      "/数据/左.txt",
      "/tmp/caf\xe9.txt",                   // Latin-1
      "/tmp/\xff\xfe\x80",                  // no UTF-8 at all
      "/tmp/\xe6\x95",                      // a sequence cut short
      "/tmp/\xc0\xaf",                      // an overlong slash
      "/tmp/\xed\xa0\x80",                  // an encoded surrogate
      "/tmp/\xf4\x90\x80\x80",              // past U+10FFFF
      "/tmp/\xf0\x9f\x98\x80 \xe2\x80\xae",  // emoji and an override stay characters
      "\xef\xbb\xbf/x\xff\xef\xbb\xbfy",           // U+FEFF is a character, also after a bad byte
  };
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.toHex().toStdString());
    const QString path = pathFromBytes(bytes);
    EXPECT_EQ(pathBytes(path), bytes);
    // Well-formed UTF-8 reads as Qt reads it; only the rest differs.
    if (QString::fromUtf8(bytes).toUtf8() == bytes) {
      EXPECT_EQ(path, QString::fromUtf8(bytes));
    } else {
      EXPECT_NE(path, QString::fromUtf8(bytes));
    }
  }
  // Two names differing only in their bad bytes stay two names.
  EXPECT_NE(pathFromBytes("/a\xff"), pathFromBytes("/a\xfe"));
  // A lone surrogate pathFromBytes never makes is written as U+FFFD.
  EXPECT_EQ(pathBytes(QString(QChar(0xD800))), QByteArray("\xef\xbf\xbd"));
}

TEST(ShownName, OverridesVisibleRightToLeftIsolated) {
  struct Case {
    QString name;
    QString shown;
  };
  const QString fsi(QChar(0x2068));
  const QString pdi(QChar(0x2069));
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"左.txt", "左.txt"},
      {QStringLiteral("bidi-\u202Etxt.exe"), "bidi-<U+202E>txt.exe"},
      {QStringLiteral("a\u2066b\u2069\u200E\u200F\u061C\u202A"),
       "a<U+2066>b<U+2069><U+200E><U+200F><U+061C><U+202A>"},
      // The same form written out in a name reads apart from the control.
      {QStringLiteral("bidi-<U+202E>txt.exe"), QStringLiteral("bidi-\\<U+202E>txt.exe")},
      {QStringLiteral("\\\u202E\\<U+"), QStringLiteral("\\\\<U+202E>\\\\\\<U+")},
      {QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt"), fsi + QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt") + pdi},
      {QStringLiteral("x\u202B\u0627"), fsi + QStringLiteral("x<U+202B>\u0627") + pdi},
      // What draws nothing is written out as the overrides are, unless a
      // script or an emoji needs it; spaces at an end are quoted.
      {QStringLiteral("zw\u200Bj.txt"), "zw<U+200B>j.txt"},
      {QStringLiteral("zw\u200Dj.txt"), "zw<U+200D>j.txt"},
      {QStringLiteral("zw\uFEFFj.txt"), "zw<U+FEFF>j.txt"},
      {QStringLiteral("ls\u2028sep.txt"), "ls<U+2028>sep.txt"},
      {QStringLiteral("tag\U000E0041"), "tag<U+E0041>"},
      {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
       QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")},
      {QStringLiteral("\u0915\u094D\u200D\u0937"), QStringLiteral("\u0915\u094D\u200D\u0937")},
      {QStringLiteral("\u0645\u06CC\u200C\u062E"),
       fsi + QStringLiteral("\u0645\u06CC\u200C\u062E") + pdi},
      {QStringLiteral("  e.txt"), QStringLiteral("\"  e.txt\"")},
      // Bytes that are not UTF-8 are written out, each as the engine writes it.
      {pathFromBytes("/tmp/caf\xe9.txt"), QStringLiteral("/tmp/caf\\xE9.txt")},
      {pathFromBytes("bad\xff\xfename.txt"), QStringLiteral("bad\\xFF\\xFEname.txt")},
      {pathFromBytes("lone\x80"), QStringLiteral("lone\\x80")},
      {pathFromBytes("\xc0\xaf\xe2\x82\xac\xe6\x95"), QStringLiteral("\\xC0\\xAF\u20AC\\xE6\\x95")},
      {pathFromBytes("\xd7\xa9\xff"), fsi + QStringLiteral("\u05E9\\xFF") + pdi},
      // A lone surrogate pathFromBytes never makes.
      {QString(QChar(0xD800)) + u'x', QStringLiteral("\uFFFDx")},
      {QStringLiteral("emoji \U0001F600"), QStringLiteral("emoji \U0001F600")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString shown = shownName(c.name);
    EXPECT_EQ(shown, c.shown);
    // Nothing left that could reorder the text around the name, but its own
    // isolate.
    const QString inner = shown.startsWith(fsi) ? shown.mid(1).chopped(1) : shown;
    for (const QChar ch : inner) {
      EXPECT_FALSE(isBidiControl(ch.unicode())) << std::hex << static_cast<int>(ch.unicode());
      EXPECT_FALSE(ch.isSurrogate() && !QChar::isHighSurrogate(ch.unicode()) &&
                   !QChar::isLowSurrogate(ch.unicode()));
    }
  }
}

// The byte E9 and the four characters "\xE9" are two names: each shown text
// reads back to one of them, by the rule trv shows names by.
TEST(ShownName, EveryShownTextStandsForOneName) {
  struct Case {
    QByteArray name;
    QString shown;
  };
  const Case cases[] = {
      {"caf\xe9.txt", QStringLiteral("caf\\xE9.txt")},
      {"caf\\xE9.txt", QStringLiteral("caf\\\\xE9.txt")},
      {"caf\\\xe9.txt", QStringLiteral("caf\\\\\\xE9.txt")},
      {"a\\nb", QStringLiteral("a\\\\nb")},
      {"a\nb", QStringLiteral("a\\nb")},
      {"tab\tx\x1b", QStringLiteral("tab\\tx\\x1b")},
      {"two\\\\", QStringLiteral("two\\\\\\")},
      // Backslashes that cannot start an escape stay single.
      {"C:\\Users\\me", QStringLiteral("C:\\Users\\me")},
      {"a\\b", QStringLiteral("a\\b")},
      // A character drawn as blank is written out; the plain space stays.
      {"x y.txt", QStringLiteral("x y.txt")},
      {"x\xc2\xa0y.txt", QStringLiteral("x<U+00A0>y.txt")},
      {"x\xe3\x80\x80y.txt", QStringLiteral("x<U+3000>y.txt")},
      {"x\xe2\xa0\x80y.txt", QStringLiteral("x<U+2800>y.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(shownName(pathFromBytes(c.name)), c.shown);
    EXPECT_EQ(shownNameUtf8(c.name.toStdString()), c.shown.toStdString());
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (std::size_t j = i + 1; j < std::size(cases); ++j) {
      EXPECT_NE(cases[i].shown, cases[j].shown) << i << " " << j;
    }
  }
  // Titles and file names follow it too.
  EXPECT_EQ(pairTitle("/d/caf\xe9.txt", "/d/caf\\xE9.txt"),
            QStringLiteral("caf\\xE9.txt ↔ caf\\\\xE9.txt"));
}

// A comparison names the null device whole, in every window's title: its
// last component alone would read as a file called "null".
TEST(PairTitle, TheNullDeviceIsNamedWholeAndAFileCalledNullByItsName) {
  struct Case {
    const char* left;
    const char* right;
    QString title;
  };
  const Case cases[] = {
      {"/dev/null", "/d/b.csv", QStringLiteral("/dev/null ↔ b.csv")},
      {"/d/a.csv", "/dev/null", QStringLiteral("a.csv ↔ /dev/null")},
      {"/dev/null", "/dev/null", QStringLiteral("/dev/null ↔ /dev/null")},
      {"/d/null", "/dev/nullx", QStringLiteral("null ↔ nullx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.right);
    EXPECT_EQ(pairTitle(c.left, c.right), c.title);
  }
  EXPECT_EQ(shownSideName("/dev/null"), QStringLiteral("/dev/null"));
  EXPECT_EQ(shownSideName("/d/caf\xe9.txt"), QStringLiteral("caf\\xE9.txt"));
}

// Text the user typed names no file: it shows as typed, backslashes and
// all, with only what could forge or reorder the text around it escaped.
TEST(ShownText, TypedTextAsTypedWithOnlyControlsEscaped) {
  const QString fsi(QChar(0x2068));
  const QString pdi(QChar(0x2069));
  const std::pair<QString, QString> cases[] = {
      {"日报", "日报"},
      {"left\\xFF.txt ↔ right\\xFF.txt", "left\\xFF.txt ↔ right\\xFF.txt"},
      {"two\\\\ C:\\new", "two\\\\ C:\\new"},
      {"written <U+202E>", "written <U+202E>"},
      {"line\nbreak\ttab\x1b[31m\u0085", "line\\nbreak\\ttab\\x1b[31m\\xc2\\x85"},
      {QStringLiteral("bidi-\u202Etxt.exe"), "bidi-<U+202E>txt.exe"},
      {QStringLiteral("no\u00A0break\u3000space"), QStringLiteral("no\u00A0break\u3000space")},
      {QStringLiteral("\u05E9\u05DC\u05D5\u05DD"),
       fsi + QStringLiteral("\u05E9\u05DC\u05D5\u05DD") + pdi},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(shownText(text), shown);
    EXPECT_EQ(shownTextUtf8(text.toStdString()), shown.toStdString());
  }
}

TEST(FileUrlPath, LocalUrlsBecomePathsOthersAreNamed) {
  struct Case {
    const char* argument;
    std::optional<QByteArray> path;  // none: no file URL; "": not local
  };
  const Case cases[] = {
      {"file:///tmp/a/left.txt", "/tmp/a/left.txt"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file:/tmp/x", "/tmp/x"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"file://LOCALHOST/tmp/x", "/tmp/x"},
      {"file:///tmp/a%20b/%E5%B7%A6.txt", "/tmp/a b/左.txt"},
      {"file:///tmp/caf%E9.txt", "/tmp/caf\xe9.txt"},
      {"file:///tmp/%3Fq%23f.txt?query#frag", "/tmp/?q#f.txt"},
      {"file:///tmp/左.txt", "/tmp/左.txt"},
      {"file://server/share/x.txt", ""},
      {"file://server", ""},
      {"file:relative.txt", ""},
      // A NUL cannot be part of a name: it would cut the item in two.
      {"file:///tmp/a%00/etc/passwd", ""},
      {"file:///tmp/x%00", ""},
      {"/tmp/file:x", std::nullopt},
      {"tarvelcompare://compare?left=/a", std::nullopt},
      {"files.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::optional<QString> path = fileUrlPath(QString::fromUtf8(c.argument));
    ASSERT_EQ(path.has_value(), c.path.has_value());
    if (path) {
      EXPECT_EQ(pathBytes(*path), *c.path);
    }
  }
}

// Drops and notifications carry URLs: a name that is not UTF-8 goes out as
// its bytes percent-encoded and comes back as the same bytes.
TEST(FileUrl, CarriesTheBytesOfANameBothWays) {
  const char* const paths[] = {"/tmp/a b/c#1.txt", "/tmp/caf\xe9.txt", "/tmp/bad\xff\xfe/\xe4\xb8\x80\x80"};
  for (const char* bytes : paths) {
    SCOPED_TRACE(bytes);
    const QString url = fileUrl(pathFromBytes(bytes));
    EXPECT_EQ(pathBytes(localFilePath(QUrl(url))), QByteArray(bytes));
    EXPECT_EQ(fileUrlPath(url).transform(pathBytes), QByteArray(bytes));
  }
  EXPECT_EQ(fileUrl(pathFromBytes("/tmp/caf\xe9 x.txt")), QStringLiteral("file:///tmp/caf%E9%20x.txt"));
  EXPECT_TRUE(localFilePath(QUrl(QStringLiteral("https://example.org/x"))).isEmpty());
}

}  // namespace
}  // namespace tarvel::platform
