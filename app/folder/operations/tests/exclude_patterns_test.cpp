// The exclude sheet's patterns against the filters that read them: every
// pattern offered hides exactly what its label names, in trv's folder
// report and in the folder window's rescan, for names whose glob
// characters or white space at either end a pattern must keep.
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QProcess>
#include <QStringList>
#include <set>
#include <string>
#include <vector>

#include "app/engine-client/folder_objects.h"
#include "app/folder/folder_compare_model.h"
#include "app/folder/operations/exclude_sheet.h"
#include "app/folder/tests/folder_test_support.h"
#include "engine-interface/api/folder_comparison.h"
#include "engine/shown_name.h"

namespace tarvel::folder::ops {
namespace {

using folder::testing::TempDir;

// Each name beside the ones that a pattern which lost its white space or
// its escapes would hide instead. Paths below folders too, so that the
// anchored patterns and folder names are read the same way.
const char* const kFiles[] = {
    " notes.txt",   "notes.txt",     "notes.txt ",      "\u3000memo.md", "memo.md",
    "memo.md\u3000", "\u00A0nbsp.log", "nbsp.log",       "report.docx\u3000",
    "report.docx",  " ",             "[1].txt",         "1.txt",         "*",
    "star*",        "star",          "\\back",          "back\\",        "back",
    "tail\\ ",      "q?.txt",        "qx.txt",          "{a,b}",         "a",
    " dir /f.txt ", " dir /f.txt",   "dir/f.txt",       "dir/ dir /x.md", "[d]/*.md",
    "d/x.md",       "d/\\",
};

struct Item {
  std::string relPath;
  std::string name;
  bool isDir = false;
};

std::vector<std::string> pieces(const std::string& relPath) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t slash; (slash = relPath.find('/', start)) != std::string::npos;
       start = slash + 1)
    out.push_back(relPath.substr(start, slash - start));
  out.push_back(relPath.substr(start));
  return out;
}

// A relative path as trv's report shows it: each name in its shown form.
std::string shownPath(const std::string& relPath) {
  std::string out;
  for (const std::string& piece : pieces(relPath)) {
    if (!out.empty()) out += '/';
    out += tarvel_core::shown_name(piece);
  }
  return out;
}

// Every item trv's folder report lists under the one exclude pattern, as
// shown paths. A shown name never begins with a space (such a name is
// quoted), so the indentation tells the depth.
std::set<std::string> listedByTrv(const TempDir& left, const TempDir& right,
                                  const std::string& pattern) {
  QString trv = qEnvironmentVariable("TARVEL_TRV");
#ifdef TARVEL_TRV_PATH
  if (trv.isEmpty()) trv = QStringLiteral(TARVEL_TRV_PATH);
#endif
  QProcess process;
  process.start(trv, {"--report", "--folder-filter", "all", "--exclude",
                      QString::fromStdString(pattern),
                      QString::fromStdString(left.root().string()),
                      QString::fromStdString(right.root().string())});
  EXPECT_TRUE(process.waitForFinished(120'000)) << pattern;
  const std::string out = process.readAllStandardOutput().toStdString();
  std::set<std::string> listed;
  std::vector<std::string> folders;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.starts_with("---") || line.starts_with("+++") || line.starts_with("#")) continue;
    std::size_t at = line.find(' ');
    if (at == std::string::npos) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    ++at;
    std::size_t depth = 0;
    while (line.compare(at, 2, "  ") == 0) {
      at += 2;
      ++depth;
    }
    std::string rest = line.substr(at);
    const bool folder = rest.ends_with('/') && rest.find("  ") == std::string::npos;
    const std::string name = folder ? rest.substr(0, rest.size() - 1) : rest.substr(0, rest.find("  "));
    folders.resize(std::min(depth, folders.size()));
    std::string path;
    for (const std::string& f : folders) path += f + "/";
    listed.insert(path + name);
    if (folder) folders.push_back(name);
  }
  return listed;
}

// Every item the window's model lists under the options, all levels.
std::vector<Item> listedByWindow(FolderCompareModel& model, const api::FolderOptions& options) {
  model.setOptions(options);
  auto task = model.scan(nullptr, client::makeCancelToken());
  EXPECT_TRUE(QCoro::waitFor(task));
  std::vector<Item> items;
  std::vector<FolderItem*> pending{nullptr};
  while (!pending.empty()) {
    FolderItem* parent = pending.back();
    pending.pop_back();
    for (const FolderItemPtr& child : model.children(parent)) {
      const api::FolderNode& node = child->node();
      items.push_back({node.relPath, node.left ? node.left->name : node.right->name, node.isDir});
      if (child->isExpandable()) pending.push_back(child.get());
    }
  }
  return items;
}

// What a candidate's label says it excludes.
bool namedByLabel(const ExcludeSheet::Candidate& candidate, const Item& chosen, const Item& item) {
  const std::string& text = candidate.explanation;
  const auto between = [&](std::string_view open, std::string_view close) -> std::optional<std::string> {
    if (!text.starts_with(open) || !text.ends_with(close)) return std::nullopt;
    return text.substr(open.size(), text.size() - open.size() - close.size());
  };
  if (auto name = between("任意位置名为“", "”的文件或文件夹")) return item.name == *name;
  if (auto name = between("任意位置名为“", "”的文件夹")) return item.isDir && item.name == *name;
  if (auto ext = between("所有以 .", " 结尾的项目")) return item.name.ends_with("." + *ext);
  if (text == "只排除这一项" || text == "只排除这一个文件夹") return item.relPath == chosen.relPath;
  ADD_FAILURE() << "unknown label " << text;
  return false;
}

TEST(ExcludePatterns, EachHidesExactlyWhatItsLabelNamesInTrvAndInTheWindow) {
  TempDir left, right;
  for (const char* file : kFiles) {
    left.write(file, std::string("left ") + file);
    right.write(file, std::string("right side ") + file);
  }
  auto made = FolderCompareModel::create(left.root().string(), right.root().string(),
                                         api::defaultFolderOptions());
  ASSERT_TRUE(made.has_value());
  FolderCompareModel& model = **made;
  api::FolderOptions options = api::defaultFolderOptions();
  options.exclude.clear();
  const std::vector<Item> all = listedByWindow(model, options);
  std::set<std::string> allPaths;
  for (const Item& item : all) allPaths.insert(item.relPath);
  for (const char* file : kFiles) ASSERT_TRUE(allPaths.contains(file)) << file;

  std::set<std::string> tried;
  for (const Item& chosen : all) {
    api::FolderNode node;
    node.relPath = chosen.relPath;
    node.isDir = chosen.isDir;
    node.left = api::FolderEntry{};
    node.left->name = chosen.name;
    const std::vector<ExcludeSheet::Candidate> candidates = ExcludeSheet::candidates(node);
    ASSERT_FALSE(candidates.empty()) << chosen.relPath;
    for (const ExcludeSheet::Candidate& candidate : candidates) {
      if (!tried.insert(candidate.pattern).second) continue;
      // The named items and everything below a named folder go.
      std::set<std::string> expected;
      for (const Item& item : all) {
        bool hidden = false;
        for (const Item& above : all) {
          const bool contains = above.relPath == item.relPath ||
                                (above.isDir && item.relPath.starts_with(above.relPath + "/"));
          if (contains && namedByLabel(candidate, chosen, above)) hidden = true;
        }
        if (!hidden) expected.insert(item.relPath);
      }
      EXPECT_FALSE(expected.contains(chosen.relPath)) << candidate.pattern;

      options.exclude = {candidate.pattern};
      std::set<std::string> inWindow;
      for (const Item& item : listedByWindow(model, options)) inWindow.insert(item.relPath);
      EXPECT_EQ(inWindow, expected) << "window, pattern \"" << candidate.pattern << "\" for \""
                                    << chosen.relPath << "\"";

      std::set<std::string> shownExpected;
      for (const std::string& path : expected) shownExpected.insert(shownPath(path));
      EXPECT_EQ(listedByTrv(left, right, candidate.pattern), shownExpected)
          << "trv, pattern \"" << candidate.pattern << "\" for \"" << chosen.relPath << "\"";
    }
  }
}

}  // namespace
}  // namespace tarvel::folder::ops
