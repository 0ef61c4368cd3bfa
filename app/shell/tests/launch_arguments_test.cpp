/*
 * Checks how command-line arguments become the list of items to open. A launch flag is taken out
 * together with its value, relative names are put under a working folder, local file URLs turn
 * into paths, and URLs of foreign schemes are dropped. The first two tests hand strings straight
 * to parseLaunchArguments, while the last starts from raw bytes in argumentsFromBytes and follows
 * them through both steps.
 */
#include "app/shell/launch_arguments.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/platform/file_names.h"

namespace tarvel::shell {
namespace {

TEST(LaunchArguments, TheCommandLineFlagIsTakenOutBeforeFilesAreRead) {
  struct Case {
    QStringList arguments;
    bool byCLI;
    QStringList items;
  };
  // The flag takes the argument after it along, wherever it stands: "YES" and "yes" give true,
  // "NO" gives false, and none of them shows up as an item. Dots are not resolved, so "../x/c.txt"
  // stays "/work/../x/c.txt".
  const Case cases[] = {
      {{"-TarvelLaunchedByCLI", "YES"}, true, {}},
      {{"-TarvelLaunchedByCLI", "NO", "a.txt"}, false, {"/work/a.txt"}},
      {{"a.txt", "-TarvelLaunchedByCLI", "yes", "/abs/b.txt"}, true, {"/work/a.txt", "/abs/b.txt"}},
      {{"../x/c.txt"}, false, {"/work/../x/c.txt"}},
      {{"tarvelcompare://compare?left=/a&right=/b"},
       false,
       {"tarvelcompare://compare?left=/a&right=/b"}},
      {{"TarvelCompare://compare?left=/a&right=/b"},
       false,
       {"TarvelCompare://compare?left=/a&right=/b"}},
      // Launchers pass files as URLs: local ones become their paths.
      {{"file:///tmp/a/left.txt", "file://localhost/tmp/a/right%20side.txt"},
       false,
       {"/tmp/a/left.txt", "/tmp/a/right side.txt"}},
      {{"file://server/share/x.txt"}, false, {"file://server/share/x.txt"}},
      {{"-TarvelLaunchedByCLI"}, false, {}},
      {{""}, false, {}},
  };
  for (const Case& c : cases) {
    const LaunchArguments parsed = parseLaunchArguments(c.arguments, "/work");
    EXPECT_EQ(parsed.launchedByCLI, c.byCLI) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.items, c.items) << c.arguments.join(' ').toStdString();
  }
  // The root folder already ends in a slash, so always adding one would give "//a".
  EXPECT_EQ(parseLaunchArguments({"a"}, "/").items, QStringList{"/a"});
}

TEST(LaunchArguments, OtherURLsAreIgnoredAndFilesNamedLikeThemAreNot) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Both names start like a URL scheme and its colon, so they must exist on disk to be kept;
  // "missing:2.txt" is never created and drops out.
  for (const char* name : {"notes:1.txt", "a+b.c-d:e"}) {
    QFile file(dir.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString folder = dir.path();
  const LaunchArguments parsed = parseLaunchArguments(
      {"https://example.com/x", "left.txt", "mailto:someone@example.com", "notes:1.txt",
       "a+b.c-d:e", "HTTP://EXAMPLE.COM", "data:text/plain,x", "missing:2.txt", ":x.txt",
       "1a:x.txt", "sub/c:d.txt", "tarvelcompare://compare?left=/a&right=/b"},
      folder);
  EXPECT_EQ(parsed.items.join(u'|').toStdString(),
            QStringList({folder + "/left.txt", folder + "/notes:1.txt", folder + "/a+b.c-d:e",
                         folder + "/:x.txt", folder + "/1a:x.txt", folder + "/sub/c:d.txt",
                         "tarvelcompare://compare?left=/a&right=/b"})
                .join(u'|')
                .toStdString());
}

TEST(LaunchArguments, ArgumentsKeepTheirBytes) {
  const char* argv[] = {"TarvelCompare", "/tmp/caf\xe9.txt", "file:///tmp/%FF.txt", "/数据/左.txt"};
  // The count of 4 includes the program's name, which is left out of the result.
  const QStringList arguments = argumentsFromBytes(4, argv);
  ASSERT_EQ(arguments.size(), 3);
  const LaunchArguments parsed = parseLaunchArguments(arguments, "/work");
  ASSERT_EQ(parsed.items.size(), 3);
  EXPECT_EQ(platform::pathBytes(parsed.items[0]), QByteArray("/tmp/caf\xe9.txt"));
  EXPECT_EQ(platform::pathBytes(parsed.items[1]), QByteArray("/tmp/\xff.txt"));
  EXPECT_EQ(parsed.items[2], QStringLiteral("/数据/左.txt"));
}

}  // namespace
}  // namespace tarvel::shell
