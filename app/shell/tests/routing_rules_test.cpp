/*
 * Checks the rules that decide whether two paths are compared as text, table, image or hex. The
 * fixture writes small real files into a temporary folder and hands the rules a content test that
 * records each path it is asked about, so tests can see both the verdict and which files were
 * read. Further tests cover how paths are classified, which folder pairs count as git difftool's,
 * and how extensions are read.
 */
#include "app/shell/routing_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <fstream>

namespace tarvel::shell {
namespace {

using models::ComparisonKind;

class RoutingRules : public ::testing::Test {
 protected:
  // Returns the full path. The stream is a temporary, so the file is flushed and closed before the
  // path is used.
  std::string write(const std::string& name, const std::string& content) {
    const std::string p = folder.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Binary as the engine sees it: a NUL byte.
  std::string binary(const std::string& name) { return write(name, std::string("\x89PNG\0\0", 6)); }
  // The content is the same whatever the name, so only the extension can make it a table.
  std::string text(const std::string& name) { return write(name, "a,b\n1,2\n"); }

  QTemporaryDir folder;
  std::vector<std::string> tested;
  // Has three answers: true for a NUL byte anywhere, false for none, and nullopt when the file
  // cannot be opened. The path is recorded before opening, so failed reads show up in the list
  // too.
  BinaryTest isBinary = [this](const std::string& p) -> std::optional<bool> {
    tested.push_back(p);
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string head((std::istreambuf_iterator<char>(in)), {});
    return head.find('\0') != std::string::npos;
  };
};

TEST_F(RoutingRules, KindForFiles) {
  struct Case {
    const char* what;
    std::string left;
    std::string right;
    bool images;
    bool tables;
    ComparisonKind expected;
  };
  const std::string png = binary("a.png"), PNG = binary("b.PNG"), svg = write("c.svg", "<svg/>");
  const std::string pdf = binary("d.pdf"), csv = text("e.csv"), CSV = binary("f.CSV");
  const std::string tsv = text("g.tsv"), txt = text("h.txt"), bin = binary("i.bin");
  const std::string missing = folder.filePath("gone.txt").toStdString();
  // The rows pin the order of the rules: images first, then binary content, then tables, then
  // text. Two PNGs hold NUL bytes yet give image; with images off they fall through to hex. f.CSV
  // holds a NUL, so it gives hex although both names are tables. /dev/null goes along with the
  // kind of the other side.
  const Case cases[] = {
      {"two PNGs, one in capitals, images on", png, PNG, true, true, ComparisonKind::image},
      {"two PNGs, images off", png, PNG, false, true, ComparisonKind::hex},
      {"two SVGs are never images", svg, svg, true, true, ComparisonKind::text},
      {"two PDFs are never images", pdf, pdf, true, true, ComparisonKind::hex},
      {"a PNG and /dev/null", png, "/dev/null", true, true, ComparisonKind::image},
      {"a CSV and /dev/null", csv, "/dev/null", true, true, ComparisonKind::table},
      {"/dev/null twice", "/dev/null", "/dev/null", true, true, ComparisonKind::text},
      {"csv and tsv", csv, tsv, true, true, ComparisonKind::table},
      {"tables off", csv, tsv, true, false, ComparisonKind::text},
      {"binary CSV before the table test", CSV, csv, true, true, ComparisonKind::hex},
      {"unreadable left, binary right", missing, bin, true, true, ComparisonKind::hex},
      {"two missing files", missing, missing, true, true, ComparisonKind::text},
      {"text files", txt, csv, true, true, ComparisonKind::text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindForFiles(c.left, c.right, c.images, c.tables, isBinary), c.expected) << c.what;
  }
}

// Opening a pipe that has no writer would block, and reading /dev/zero would never end, so neither
// may reach the content test.
TEST_F(RoutingRules, OnlyRegularFilesAreReadForTheBinaryTest) {
  const std::string fifo = folder.filePath("pipe").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string txt = text("t.txt");
  EXPECT_EQ(pathKind(fifo), PathKind::special);
  EXPECT_EQ(kindForFiles(fifo, txt, true, true, isBinary), ComparisonKind::text);
  // Only the regular file was asked about; the pipe was skipped.
  EXPECT_EQ(tested, (std::vector<std::string>{txt}));
  tested.clear();
  kindForFiles("/dev/null", "/dev/zero", true, true, isBinary);
  EXPECT_TRUE(tested.empty());
}

// Links are followed: one to /dev/null counts as the null device, and one whose target does not
// exist counts as missing, like a path that was never there.
TEST_F(RoutingRules, PathKinds) {
  const std::string file = text("a.txt");
  const std::string dir = folder.path().toStdString();
  const std::string nullLink = folder.filePath("null").toStdString();
  ASSERT_EQ(::symlink("/dev/null", nullLink.c_str()), 0);
  const std::string dangling = folder.filePath("dangling").toStdString();
  ASSERT_EQ(::symlink((dir + "/nothing").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(pathKind(file), PathKind::file);
  EXPECT_EQ(pathKind(dir), PathKind::folder);
  EXPECT_EQ(pathKind("/dev/null"), PathKind::nullDevice);
  EXPECT_EQ(pathKind(nullLink), PathKind::nullDevice);
  EXPECT_EQ(pathKind("/dev/zero"), PathKind::special);
  EXPECT_EQ(pathKind(dangling), PathKind::missing);
  EXPECT_EQ(pathKind(dir + "/nothing"), PathKind::missing);
}

TEST(RoutingRulesPlain, DifftoolTemporaryFolders) {
  EXPECT_TRUE(isDifftoolTempPair("/tmp/git-difftool.Ab12/left", "/tmp/git-difftool.Ab12/right"));
  // Paths are normalised before comparing: y/../right/ becomes right, and a trailing /. or slash
  // is dropped.
  EXPECT_TRUE(isDifftoolTempPair("/tmp/git-difftool.x/left/.", "/tmp/git-difftool.x/y/../right/"));
  // Both sides must share one git-difftool folder, with left first and right second; the next two
  // pairs break the folder name and the order.
  EXPECT_FALSE(isDifftoolTempPair("/tmp/git-difftool.a/left", "/tmp/git-difftool.b/right"));
  EXPECT_FALSE(isDifftoolTempPair("/tmp/other/left", "/tmp/other/right"));
  EXPECT_FALSE(isDifftoolTempPair("/tmp/git-difftool.a/right", "/tmp/git-difftool.a/left"));
  // Only the last suffix counts, in lower case. A leading dot starts a hidden name, not an
  // extension, and a dot in a folder's name is ignored.
  EXPECT_EQ(lowerExtension("/x/a.TaR.GZ"), "gz");
  EXPECT_EQ(lowerExtension("/x/.bashrc"), "");
  EXPECT_EQ(lowerExtension("/x.d/file"), "");
}

}  // namespace
}  // namespace tarvel::shell
