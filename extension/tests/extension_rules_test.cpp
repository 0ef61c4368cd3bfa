#include "extension_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace tarvel::extension {
namespace {

using shell::FileURL;

std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.title);
  return out;
}

TEST(ExtensionMenu, EntriesFollowTheSelectionAndTheLeftItem) {
  const FileURL a{"/p/a.txt"}, b{"/p/b.txt"}, dir{"/p/dir/"}, other{"/q/other/"};
  struct Case {
    std::vector<FileURL> selected;
    std::optional<FileURL> left;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {{a, b}, std::nullopt, {"用 Tarvel Compare 对比"}},
      {{dir, other}, a, {"用 Tarvel Compare 对比"}},
      {{a, dir}, std::nullopt, {}},
      {{b}, std::nullopt, {"选为对比的左侧"}},
      {{b}, b, {"选为对比的左侧"}},
      {{b}, a, {"与“a.txt”对比", "选为对比的左侧"}},
      {{dir}, other, {"与“other”对比", "选为对比的左侧"}},
      {{b}, dir, {"选为对比的左侧"}},
      {{}, a, {}},
      {{a, b, FileURL{"/p/c.txt"}}, std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(menuEntries(c.selected, c.left)), c.titles);

  // The remembered item is the left side of the link, the selected one the right.
  const auto entries = menuEntries({b}, a);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, MenuAction::compareWithLeft);
  EXPECT_EQ(entries[0].link, "tarvelcompare://compare?left=/p/a.txt&right=/p/b.txt");
  EXPECT_EQ(entries[1].action, MenuAction::selectLeft);
  EXPECT_EQ(entries[1].item, b);
}

// Every name is offered, named as the application names it; what no link can
// carry is handed over by its paths.
TEST(ExtensionMenu, EveryRememberedNameIsOfferedByTheRuleForNames) {
  const FileURL b{"/p/b.txt"};
  struct Case {
    std::string left;
    std::string title;
    bool link;
  };
  const Case cases[] = {
      {"/p/a.txt", "与“a.txt”对比", true},
      {"/p/c\u202E.txt", "与“c<U+202E>.txt”对比", true},
      {"/p/zw\u200Bj.txt", "与“zw<U+200B>j.txt”对比", true},
      {"/p/bad\xFF.txt", "与“bad\\xFF.txt”对比", false},
      {"/p/l\nf.txt", "与“l\\nf.txt”对比", false},
      {"/p/esc\x1b[1m.txt", "与“esc\\x1b[1m.txt”对比", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    const auto entries = menuEntries({b}, FileURL{c.left});
    ASSERT_EQ(titles(entries), (std::vector<std::string>{c.title, "选为对比的左侧"}));
    EXPECT_EQ(entries[0].pair, (shell::ComparePaths{FileURL{c.left}, b}));
    EXPECT_EQ(entries[0].link.has_value(), c.link);
  }
  // Two selected items that no link can carry are compared too.
  const auto entries = menuEntries({FileURL{"/p/bad\xFF.txt"}, b}, std::nullopt);
  ASSERT_EQ(titles(entries), std::vector<std::string>{"用 Tarvel Compare 对比"});
  EXPECT_EQ(entries[0].link, std::nullopt);
  EXPECT_EQ(entries[0].pair, (shell::ComparePaths{FileURL{"/p/bad\xFF.txt"}, b}));
}

TEST(ExtensionMenu, LocalItemsMarkFoldersWithASlash) {
  EXPECT_EQ(localItem("/p/dir", true), FileURL{"/p/dir/"});
  EXPECT_EQ(localItem("/p/dir/", true), FileURL{"/p/dir/"});
  EXPECT_EQ(localItem("/p/a.txt", false), FileURL{"/p/a.txt"});
  EXPECT_EQ(localItem("relative", false), std::nullopt);
}

TEST(ExtensionLeftItem, KeptBesideTheSettingsAndReadBackWithItsKind) {
  char pattern[] = "/tmp/tarvel-extension-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  ::setenv("TARVEL_SETTINGS_FILE", (folder + "/conf/settings.json").c_str(), 1);
  const std::string file = leftItemFile();
  ::unsetenv("TARVEL_SETTINGS_FILE");
  EXPECT_EQ(file, folder + "/conf/extension.json");

  EXPECT_EQ(readLeftItem(file), std::nullopt);
  ASSERT_EQ(writeLeftItem(file, FileURL{"/p/dir/"}), std::nullopt);
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/dir/"});
  EXPECT_TRUE(readLeftItem(file)->isDirectory());
  // Other members survive a new left item.
  { std::ofstream(file) << R"({"other": 1, "leftPath": "/p/a.txt"})"; }
  ASSERT_EQ(writeLeftItem(file, FileURL{"/p/b.txt"}), std::nullopt);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"other\""), std::string::npos);
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/b.txt"});
  // A number too large for a double costs neither the left item nor itself.
  { std::ofstream(file) << R"({"other": [1e400], "leftPath": "/p/a.txt"})"; }
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/a.txt"});
  ASSERT_EQ(writeLeftItem(file, FileURL{"/p/c.txt"}), std::nullopt);
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/c.txt"});
  std::ifstream again(file);
  const std::string rewritten((std::istreambuf_iterator<char>(again)), {});
  EXPECT_NE(rewritten.find("1e400"), std::string::npos) << rewritten;
  // Damaged content or a relative path: nothing remembered.
  for (const char* content : {"{not json", R"({"leftPath": "p/a.txt"})", R"({"leftPath": 3})"}) {
    std::ofstream(file) << content;
    EXPECT_EQ(readLeftItem(file), std::nullopt) << content;
  }
  std::filesystem::remove_all(folder);
}

// A name is bytes: one that is not UTF-8 is kept by its bytes beside its
// readable text, as the application keeps its paths; names with controls
// are kept as they are.
TEST(ExtensionLeftItem, EveryNameIsKeptByItsBytes) {
  char pattern[] = "/tmp/tarvel-extension-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string file = folder + "/extension.json";
  for (const std::string path :
       {"/p/bad\xFF.txt", "/p/caf\xE9/", "/p/l\nf.txt", "/p/esc\x1b.txt", "/p/c\u202E.txt",
        "/p/caf\\xE9.txt", "/p/a.txt"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(writeLeftItem(file, FileURL{path}), std::nullopt);
    EXPECT_EQ(readLeftItem(file), FileURL{path});
  }
  // A name that is UTF-8 again drops the bytes of the last; other members stay.
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("rawPaths"), std::string::npos);
  { std::ofstream(file) << R"({"other": 1, "leftPath": "/p/a.txt", "rawPaths": 5})"; }
  ASSERT_EQ(writeLeftItem(file, FileURL{"/p/\xFF"}), std::nullopt);
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/\xFF"});
  // Bytes that no longer belong to the text beside them are not taken.
  { std::ofstream(file) << R"({"leftPath": "/p/other", "rawPaths": {"leftPath": "2f70ff"}})"; }
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/other"});
  { std::ofstream(file) << R"({"leftPath": "/p/\u0000x"})"; }
  EXPECT_EQ(readLeftItem(file), std::nullopt);
  std::filesystem::remove_all(folder);
}

TEST(ExtensionLeftItem, AStoreThatCannotBeWrittenSaysWhy) {
  char pattern[] = "/tmp/tarvel-extension-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  { std::ofstream(folder + "/plain") << "x"; }
  // Its folder is a file: no one, root included, can write there.
  const auto failure = writeLeftItem(folder + "/plain/extension.json", FileURL{"/p/a\xFF"});
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
  std::filesystem::remove_all(folder);
}

// The remembered item is written like a saved text: a writer killed halfway
// leaves a temporary file that the next write sweeps away.
TEST(ExtensionLeftItem, AWriteLeavesNothingBesideTheFileAndSweepsWhatAKilledOneLeft) {
  char pattern[] = "/tmp/tarvel-extension-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string file = folder + "/extension.json";
  const std::string left_by_a_killed_write = folder + "/.tarvel-save-Ab12Cd";
  { std::ofstream(left_by_a_killed_write) << R"({"leftPath": "/p/old.txt"})"; }

  ASSERT_EQ(writeLeftItem(file, FileURL{"/p/a.txt"}), std::nullopt);
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/a.txt"});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"extension.json"});
  std::filesystem::remove_all(folder);
}

// The file manager's main thread reads the file on every context menu: what
// stands in the file's place must neither hang it nor fill its memory.
TEST(ExtensionLeftItem, WhatIsNotASmallFileIsNeitherWaitedOnNorRead) {
  char pattern[] = "/tmp/tarvel-extension-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string file = folder + "/extension.json";

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return readLeftItem(file); });
  // Only a guard against a hang; the read must come back at once.
  if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Lets the blocked reader go before the test fails.
    std::ofstream(file) << "{}";
    FAIL() << "reading a FIFO in the file's place waited for a writer";
  }
  EXPECT_EQ(reading.get(), std::nullopt);
  // Choosing a left item replaces the FIFO by a file of ours.
  ASSERT_EQ(writeLeftItem(file, FileURL{"/p/a.txt"}), std::nullopt);
  EXPECT_EQ(readLeftItem(file), FileURL{"/p/a.txt"});

  // A valid document padded past any size the file has: not read.
  {
    std::ofstream out(file);
    out << R"({"leftPath": "/p/a.txt", "pad": ")" << std::string(2 * 1024 * 1024, 'x') << "\"}";
  }
  EXPECT_EQ(readLeftItem(file), std::nullopt);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarvel::extension
