// The model's counts against the command-line tool's table report over the
// same files and options: delimiter, header, key and ignored columns and
// numeric tolerance.
#include <gtest/gtest.h>

#include <QProcess>
#include <regex>

#include "app/engine-client/tests/support.h"
#include "app/table/table_compare_model.h"

namespace tarvel::table {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;

// The environment variable wins over the path compiled in through the macro. With neither, the
// result is empty, and the test below skips instead of failing.
QString trvPath() {
  const QString fromEnvironment = qEnvironmentVariable("TARVEL_TRV");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
#ifdef TARVEL_TRV_PATH
  return QStringLiteral(TARVEL_TRV_PATH);
#else
  return {};
#endif
}

// The counts line of trv's table report, as "name=value" pairs.
std::map<std::string, std::uint64_t> reportCounts(const QStringList& arguments) {
  QProcess trv;
  trv.start(trvPath(), QStringList{"--report", "--table"} + arguments);
  // A tool that can't start, or that runs past 60 seconds, gives an empty map, which the caller's
  // check for empty counts turns into a test failure.
  if (!trv.waitForFinished(60'000)) return {};
  const std::string out = trv.readAllStandardOutput().toStdString();
  // The last occurrence is taken, so the same words earlier in the output, in a printed cell for
  // instance, don't get read as the counts.
  const std::size_t at = out.rfind("# rows:");
  if (at == std::string::npos) return {};
  std::map<std::string, std::uint64_t> counts;
  // Without a line break after the counts, find returns npos, and the huge length that results is
  // clipped by substr to the end of the output.
  const std::string line = out.substr(at, out.find('\n', at) - at);
  // The group prefix is optional because it stands only before the first pair of its group. "rows:
  // sections=2 important=1" gives "rows.sections" and "rows.important", the second taking its
  // group from the first.
  const std::regex pair(R"(((?:rows|cells|columns): )?(\w+)=(\d+))");
  std::string group;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), pair); it != std::sregex_iterator();
       ++it) {
    // The captured prefix ends in a colon and a space, so two characters come off: "rows: "
    // becomes "rows".
    if ((*it)[1].matched) group = (*it)[1].str().substr(0, (*it)[1].str().size() - 2);
    counts[group + "." + (*it)[2].str()] = std::stoull((*it)[3].str());
  }
  return counts;
}

// Takes its inputs by value, so they live in the coroutine's frame across the wait. The outcome is
// held by reference and must stay in place until it has a value.
QCoro::Task<> openInto(std::string left, std::string right, api::TableFormat format,
                       api::TableOptions options,
                       std::optional<client::Outcome<OpenedTable>>& out) {
  auto task = TableCompareModel::open(std::move(left), std::move(right), std::move(format),
                                      std::move(options));
  out.emplace(co_await task);
}

TEST(TableModelEngineTest, CountsEqualTheToolsReport) {
  if (trvPath().isEmpty()) GTEST_SKIP() << "trv's path is not known";
  TempDir dir;
  // The right file has its rows in another order. By id, 1 differs in the case of the name, 2 in
  // score and city, 4 in score; 3 is only on the left and 5 only on the right.
  const std::string csvLeft =
      dir.file("people.csv",
               "id,name,score,city\n1,Ann,10.0,Oslo\n2,Bob,7,Rome\n3,Cy,5,Lima\n4,Di,8,Kyiv\n");
  const std::string csvRight =
      dir.file("people2.csv",
               "id,name,score,city\n2,Bob,7.02,Roma\n1,ann,10,Oslo\n4,Di,9,Kyiv\n5,Ed,1,Baku\n");
  const std::string tsvLeft = dir.file("a.tsv", "x\ty\tz\n1\t2\t3\n4\t5\t6\n7\t8\t9\n");
  const std::string tsvRight = dir.file("b.tsv", "x\ty\tz\n1\t2\t3\n4\t0\t6\n");
  const std::string semi = dir.file("semi.txt", "a;b\n1;2\n3;4\n");
  const std::string semi2 = dir.file("semi2.txt", "a;b\n1;2\n3;5\n");

  struct Case {
    std::string name, left, right;
    QStringList arguments;
    api::TableFormat format;
    api::TableOptions options;
  };
  std::vector<Case> cases;
  cases.push_back({"by order", csvLeft, csvRight, {}, {}, {}});
  {
    // Bob's scores 7 and 7.02 lie 0.02 apart, inside the tolerance of 0.05, and Ann against ann
    // differs by case alone. Rome against Roma is still a real change.
    Case c{"keyed, tolerant, case-blind",
           csvLeft,
           csvRight,
           {"--key", "id", "--numeric-tolerance", "0.05", "--ignore-case"},
           {},
           {}};
    c.options.keyColumns = {{0u, 0u}};
    c.options.numericTolerance = 0.05;
    c.options.rules.ignoreCase = true;
    cases.push_back(c);
  }
  {
    // The tool is given the key as number 1, counted from one, while the model's references count
    // from zero: id is 0 and city, the fourth column, is 3.
    Case c{"keyed, city ignored",
           csvLeft,
           csvRight,
           {"--key", "1", "--ignore-column", "city"},
           {},
           {}};
    c.options.keyColumns = {{0u, 0u}};
    c.options.ignoredColumns = {{3u, 3u}};
    cases.push_back(c);
  }
  cases.push_back({"tabs", tsvLeft, tsvRight, {}, {}, {}});
  {
    // The line x, y, z is now compared as data, so the counts cover one more row on each side.
    Case c{"no header", tsvLeft, tsvRight, {"--no-header"}, {}, {}};
    c.format.hasHeader = false;
    cases.push_back(c);
  }
  {
    Case c{"delimiter chosen", semi, semi2, {"--delimiter", ";"}, {}, {}};
    c.format.delimiter = ";";
    cases.push_back(c);
  }

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<client::Outcome<OpenedTable>> out;
    openInto(c.left, c.right, c.format, c.options, out);
    ASSERT_TRUE(spinUntil([&] { return out.has_value(); }));
    ASSERT_TRUE(out->has_value()) << out->error().errorDescription();
    const api::TableSummary& s = (*out)->model->summary();
    // The paths are appended to the case's own list, which is why the loop takes each case by
    // non-const reference.
    const auto counts = reportCounts(c.arguments << QString::fromStdString(c.left)
                                                 << QString::fromStdString(c.right));
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.at("rows.sections"), s.diff.stats.sections);
    EXPECT_EQ(counts.at("rows.important"), s.diff.stats.importantSections);
    EXPECT_EQ(counts.at("rows.changed"), s.diff.stats.changedRows);
    EXPECT_EQ(counts.at("rows.left_only"), s.diff.stats.leftOnlyRows);
    EXPECT_EQ(counts.at("rows.right_only"), s.diff.stats.rightOnlyRows);
    EXPECT_EQ(counts.at("rows.unimportant"), s.diff.stats.unimportantRows);
    EXPECT_EQ(counts.at("cells.changed"), s.changedCells);
    EXPECT_EQ(counts.at("cells.unimportant"), s.unimportantCells);
  }
}

}  // namespace
}  // namespace tarvel::table
