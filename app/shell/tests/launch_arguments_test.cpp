#include "app/shell/launch_arguments.h"

#include <gtest/gtest.h>

namespace tarvel::shell {
namespace {

TEST(LaunchArguments, TheCommandLineFlagIsTakenOutBeforeFilesAreRead) {
  struct Case {
    QStringList arguments;
    bool byCLI;
    QStringList items;
  };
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
      {{"-TarvelLaunchedByCLI"}, false, {}},
      {{""}, false, {}},
  };
  for (const Case& c : cases) {
    const LaunchArguments parsed = parseLaunchArguments(c.arguments, "/work");
    EXPECT_EQ(parsed.launchedByCLI, c.byCLI) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(parsed.items, c.items) << c.arguments.join(' ').toStdString();
  }
  EXPECT_EQ(parseLaunchArguments({"a"}, "/").items, QStringList{"/a"});
}

}  // namespace
}  // namespace tarvel::shell
