/*
 * Checks the pieces of the folder report: how times are written, which filter a view number
 * selects, and the page that folder() writes for a comparison tree. The page tests take or build a
 * tree, send it through render() and look for exact HTML in the result, either in the whole
 * document or in the table body that body_of() cuts out. Trees built by hand get their statuses
 * first, then aggregate(), then render(), and that order has to stay. Expected strings hold
 * escaped text, so a quote in a name appears as &quot;.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/folder/model.h"
#include "engine/folder/tree.h"
#include "engine/report/report.h"
#include "engine/report/tests/samples.h"
#include "engine/report/tests/support.h"
#include "engine/shown_name.h"

namespace tarvel_core::report {
namespace {

namespace m = folder::model;
using folder::tree::DisplayFilter;
using testing::body_of;
using testing::count_of;
using testing::shown_cases;
using testing::ShownCase;
using testing::StringWriter;

// The success check does not stop the test, so after a failed write the caller still gets whatever
// text was taken from the writer. The count in excluded is not derived from the tree: it is handed
// on and comes back as "excluded=N" in the summary. Default labels give an English page.
std::string render(const m::CompareTree& tree, const m::FolderOptions& options,
                   DisplayFilter filter, std::uint32_t excluded = 0, const Labels& labels = {}) {
  StringWriter w;
  EXPECT_TRUE(folder(w.writer, tree, options, filter, excluded, labels).has_value());
  return w.take();
}

// The first cell (relative path) of every row, in order.
std::string paths_of(const std::string& doc) {
  // Finds each row by the end of its opening tag followed directly by a plain cell. Later cells
  // follow a closing td instead of a quote, so they do not match, and a quote inside a path is
  // escaped and cannot match either. Rows with an empty class still end in the same characters.
  const std::string body = body_of(doc);
  std::string out;
  for (auto at = body.find("\"><td>"); at != std::string::npos; at = body.find("\"><td>", at + 1)) {
    // Six is the length of the searched text, so start lands on the first character of the path.
    const auto start = at + 6;
    // Paths may hold spaces themselves, so the joined string is only good for comparing as a
    // whole, not for splitting again.
    if (!out.empty()) out += ' ';
    out += body.substr(start, body.find("</td>", start) - start);
  }
  return out;
}

TEST(ReportTime, UtcTimesCountDaysByFloorOnTheGregorianCalendar) {
  // Inputs are nanoseconds since 1970. They are first cut to whole seconds toward zero, and only
  // then split into days by floor. For example, -1'500'000'000 becomes -1 second, which is day -1
  // at second 86399, so 23:59:59 of the day before. -86'400'000'000'001 becomes exactly -86400
  // seconds and so stays at midnight, while one whole second further back falls into the previous
  // day. The two INT64 limits check that neither end of the range overflows.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1'000'000'000, "1969-12-31 23:59:59"},
      {-500'000'000, "1970-01-01 00:00:00"},  // the fraction goes toward zero first
      {-1'500'000'000, "1969-12-31 23:59:59"},
      {999'999'999, "1970-01-01 00:00:00"},
      {86'399'999'999'999, "1970-01-01 23:59:59"},
      {-86'400'000'000'000, "1969-12-31 00:00:00"},
      {-86'400'000'000'001, "1969-12-31 00:00:00"},
      {-86'401'000'000'000, "1969-12-30 23:59:59"},
      {951'782'400'000'000'000, "2000-02-29 00:00:00"},  // leap day of a 400-year year
      {1'700'000'000'123'456'789, "2023-11-14 22:13:20"},
      {4'107'542'399'000'000'000, "2100-02-28 23:59:59"},  // 2100 is no leap year
      {4'107'542'400'000'000'000, "2100-03-01 00:00:00"},
      {-6'000'000'000'000'000'000, "1779-11-13 13:20:00"},
      {INT64_MAX, "2262-04-11 23:47:16"},
      {INT64_MIN, "1677-09-21 00:12:44"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(utc_time_text(ns), text) << ns;
}

// Views 0 and 2 both show everything, and a number with no filter of its own, such as 5 or 255,
// falls back to the same instead of failing.
TEST(ReportFolder, ViewsMapToFilters) {
  EXPECT_EQ(folder_filter(0), DisplayFilter::all);
  EXPECT_EQ(folder_filter(1), DisplayFilter::differences);
  EXPECT_EQ(folder_filter(2), DisplayFilter::all);
  EXPECT_EQ(folder_filter(3), DisplayFilter::same);
  EXPECT_EQ(folder_filter(4), DisplayFilter::orphans);
  EXPECT_EQ(folder_filter(5), DisplayFilter::all);
  EXPECT_EQ(folder_filter(255), DisplayFilter::all);
}

TEST(ReportFolder, RowsAreWrittenDepthFirstInTreeOrder) {
  const m::CompareTree tree = testing::sample_tree();
  const m::FolderOptions options;
  // A folder's row comes directly before its children, and the next sibling follows only after the
  // whole subtree. The unfiltered list is the base the filtered ones below are read against.
  EXPECT_EQ(paths_of(render(tree, options, DisplayFilter::all)),
            "docs/ docs/guide.md docs/notes &lt;&amp;&gt;.txt docs/spacing.txt empty/ "
            "empty/old.txt build.log new &quot;file&quot;.txt pending.bin locked.dat");
  // Unimportant changes do not count as differences, so docs/spacing.txt is gone, and so is the
  // entry still pending. An entry with an error stays in, as locked.dat shows.
  EXPECT_EQ(paths_of(render(tree, options, DisplayFilter::differences)),
            "docs/ docs/notes &lt;&amp;&gt;.txt empty/ empty/old.txt build.log "
            "new &quot;file&quot;.txt locked.dat");
  // docs/ is itself different, yet it is listed because rows below it pass the filter; without it
  // they would lack their parent. The unimportant docs/spacing.txt counts as same here.
  EXPECT_EQ(paths_of(render(tree, options, DisplayFilter::same)),
            "docs/ docs/guide.md docs/spacing.txt");
  // docs/ drops out because none of its children is one-sided, while empty/ stays together with
  // its only file.
  EXPECT_EQ(paths_of(render(tree, options, DisplayFilter::orphans)),
            "empty/ empty/old.txt build.log new &quot;file&quot;.txt");
}

TEST(ReportFolder, RowCellsStatusesAndErrors) {
  // The expected rows are looked up one by one, so this test says nothing about their order; the
  // depth-first test covers that.
  const std::string body = body_of(render(testing::sample_tree(), {}, DisplayFilter::all));
  const std::string_view rows[] = {
      // A folder's path ends in "/"; both sides present.
      "<tr class=\"changed\"><td>docs/</td><td>different</td><td>4096</td><td>4096</td>"
      "<td>2023-11-14 22:13:20</td><td>2023-11-14 22:13:20</td><td class=\"error\"></td></tr>\n",
      "<tr class=\"unimportant\"><td>docs/spacing.txt</td><td>unimportant</td><td>30</td>"
      "<td>31</td><td>1970-01-01 00:00:00</td><td>1969-12-31 23:59:59</td>"
      "<td class=\"error\"></td></tr>\n",
      // One side only: a dash in the other side's size and time.
      "<tr class=\"left-only\"><td>empty/</td><td>left-only</td><td>4096</td><td>—</td>"
      "<td>1970-01-01 00:00:00</td><td>—</td><td class=\"error\"></td></tr>\n",
      "<tr class=\"right-only\"><td>new &quot;file&quot;.txt</td><td>right-only</td><td>—</td>"
      "<td>9876543210</td><td>—</td><td>1969-12-31 00:00:00</td><td class=\"error\"></td></tr>\n",
      // Still being compared: no row class.
      "<tr class=\"\"><td>pending.bin</td><td>pending</td>",
      // Errors of both sides, escaped, each followed by a line break.
      "<tr class=\"error\"><td>locked.dat</td><td>error</td><td>1</td><td>1</td>"
      "<td>2023-11-14 22:13:20</td><td>2023-11-14 22:13:20</td><td class=\"error\">"
      "locked.dat: Permission denied (os error 13)<br>it&#39;s &lt;unreadable&gt; &amp; "
      "gone<br></td></tr>\n",
  };
  for (const std::string_view row : rows) EXPECT_NE(body.find(row), std::string::npos) << row;
  // The space after "tr" ties the count to rows with a class attribute. Ten is the two folders
  // plus eight files of the sample, so a missing or doubled row shows up even if it is not among
  // the rows spelled out above.
  EXPECT_EQ(count_of(body, "<tr "), 10u);
  EXPECT_EQ(count_of(body, "</tr>\n"), 10u);
}

TEST(ReportFolder, HeaderRulesAndSummary) {
  m::CompareTree tree = testing::sample_tree();
  m::FolderOptions options;
  // The second pattern holds angle brackets to prove that patterns are escaped in the header. The
  // exclude list is left alone, so the expected "Excluded" names are the defaults of
  // FolderOptions.
  options.include = {"*.c", "<*.h>"};
  options.showHidden = true;
  options.criteria = m::QuickCriteria{2, true};
  const std::string en = render(tree, options, DisplayFilter::differences, 7);
  EXPECT_NE(en.find("<title>Folder comparison</title>"), std::string::npos);
  EXPECT_NE(en.find("<p class=\"rules\">Size and modification time (2s) · Differences\n"
                    "Excluded: .git/, node_modules/, .DS_Store · Included: *.c, &lt;*.h&gt; · "
                    "Hidden files: true</p>"),
            std::string::npos)
      << en;
  // Only files are counted: left_only is 2 for empty/old.txt and build.log, although the folder
  // empty/ is left-only too. The pending file appears in no total.
  EXPECT_NE(en.find("<p class=\"summary\">same=1 · unimportant=1 · different=1 · left_only=2 · "
                    "right_only=1 · errors=1 · excluded=7</p>"),
            std::string::npos)
      << en;
  EXPECT_NE(en.find("<table><thead><tr><th>Path</th><th>Status</th><th>Left size</th>"
                    "<th>Right size</th><th>Left modified (UTC)</th><th>Right modified (UTC)</th>"
                    "<th>Error</th></tr></thead><tbody>"),
            std::string::npos);

  // Empty lists keep their captions in the header, which is why the expected Chinese text has two
  // spaces after each colon.
  options.exclude.clear();
  options.include.clear();
  options.showHidden = false;
  options.criteria = m::ContentCriteria{};
  // The third value is the unsaved flag and the fourth selects Chinese.
  const Labels zh{"左", "右", false, true};
  const std::string cn = render(tree, options, DisplayFilter::orphans, 0, zh);
  EXPECT_NE(
      cn.find("<p class=\"rules\">比较文件内容 · 孤立项\n排除:  · 包含:  · 隐藏文件: false</p>"),
      std::string::npos)
      << cn;
  // The totals cover the whole tree and not the filtered rows: same is still 1 although the
  // orphans filter shows no such file. The keys stay English as well.
  EXPECT_NE(cn.find("<p class=\"summary\">same=1 · unimportant=1"), std::string::npos);
  EXPECT_NE(cn.find("<th>相对路径</th><th>状态</th><th>左侧大小</th><th>右侧大小</th>"
                    "<th>左侧修改时间（UTC）</th><th>右侧修改时间（UTC）</th><th>错误</th>"),
            std::string::npos);
  // Status words stay English in a Chinese report.
  EXPECT_NE(cn.find("<td>left-only</td>"), std::string::npos);

  // With rules as the criteria, the header line carries the text of the rules, and the name of the
  // filter comes last.
  text::TextRules rules;
  rules.ignoreComments = true;
  options.criteria = m::RulesCriteria{rules};
  EXPECT_NE(render(tree, options, DisplayFilter::same, 0, zh)
                .find("<p class=\"rules\">区分大小写 · 比较空白 · 忽略注释 · 相同项目\n"),
            std::string::npos);
  EXPECT_NE(render(tree, options, DisplayFilter::all)
                .find("<p class=\"rules\">Case sensitive · Compare whitespace · Ignore comments · "
                      "All items\n"),
            std::string::npos);
}

// An entry as a scan makes it: the name's bytes are kept where its shown
// form differs.
m::Entry scanned(const std::string& bytes, bool dir) {
  m::Entry e = dir ? testing::dir_entry(escape_invalid_utf8(bytes), 0)
                   : testing::entry(escape_invalid_utf8(bytes), 1, 0);
  // rawName stays unset when escaping changed nothing, so a set rawName means that the name is not
  // the exact bytes.
  if (e.name != bytes) e.rawName.emplace(bytes);
  return e;
}

TEST(ReportFolder, PathsAndRootsAreShownByTheOneRuleForNames) {
  for (const ShownCase& c : shown_cases()) {
    SCOPED_TRACE(c.shown);
    // Each sample name is used in four places: the left root, a file, a folder and a file inside
    // that folder. The "d" in front keeps the folder apart from its sibling file.
    m::CompareTree tree = m::new_tree("/l/" + c.name, "/r", 1);
    const m::NodeId file =
        m::add_child(tree, m::kRoot, c.name, false, scanned(c.name, false), scanned(c.name, false));
    const m::NodeId folder =
        m::add_child(tree, m::kRoot, "d" + c.name, true, scanned("d" + c.name, true), std::nullopt);
    const m::NodeId inner =
        m::add_child(tree, folder, c.name, false, scanned(c.name, false), std::nullopt);
    tree.node(file).status = m::Status::same;
    // An engine error text names the file as the rest of the page does.
    tree.node(inner).left->error = m::EntryError::engine(EngineError::not_text("/l/" + c.name));
    tree.node(folder).status = m::Status::leftOnly;
    tree.node(inner).status = m::Status::leftOnly;
    folder::tree::aggregate(tree);
    // The root label is passed in its shown form already, whereas the error above was given the
    // raw path. Both must end up as the same text on the page.
    const std::string doc = render(tree, {}, DisplayFilter::all, 0,
                                   Labels{shown_name("/l/" + c.name), "/r", false, false});
    EXPECT_EQ(paths_of(doc), c.page + " d" + c.page + "/ d" + c.page + "/" + c.page) << doc;
    EXPECT_NE(doc.find("<p>/l/" + c.page + "<br>/r</p>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<td class=\"error\">/l/" + c.page + ": not a text file<br></td>"),
              std::string::npos)
        << doc;
    // Searches the whole document, since a raw escape byte or the right-to-left override U+202E
    // could change how the text around it is displayed.
    EXPECT_EQ(doc.find('\x1b'), std::string::npos);
    EXPECT_EQ(doc.find("\xe2\x80\xae"), std::string::npos);
  }
}

TEST(ReportFolder, NothingShownGivesAnEmptyBodyButTheTotals) {
  m::CompareTree tree = m::new_tree("/a", "/b", 1);
  const m::NodeId f = m::add_child(tree, m::kRoot, "f", false, testing::entry("f", 1, 0),
                                   testing::entry("f", 1, 0));
  tree.node(f).status = m::Status::same;
  folder::tree::aggregate(tree);
  // The only file is the same on both sides, so this filter leaves no rows, not even an empty one,
  // while the summary still reports it.
  const std::string doc = render(tree, {}, DisplayFilter::differences, 2);
  EXPECT_EQ(body_of(doc), "");
  EXPECT_NE(doc.find("same=1 · unimportant=0 · different=0 · left_only=0 · right_only=0 · "
                     "errors=0 · excluded=2"),
            std::string::npos);
  // The table and the page must be closed even when no row was written.
  EXPECT_TRUE(
      doc.ends_with("</tbody></table><footer>Tarvel Compare &middot; HTML</footer>"
                    "</body></html>\n"));

  // A tree of only its root has no row at all.
  EXPECT_EQ(body_of(render(m::new_tree("/a", "/b", 1), {}, DisplayFilter::all)), "");
}

}  // namespace
}  // namespace tarvel_core::report
