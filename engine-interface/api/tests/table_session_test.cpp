/*
 * Runs table comparisons on small delimited files written to a scratch folder. A session is opened
 * on two paths and then compared, as often as wanted, with a format and options given per call.
 * Each result has a summary of columns, sides and differences, and a snapshot that answers
 * requests for cells by row position. The tests also swap, reload and damage the files in between,
 * to pin down what a session takes over and what an earlier snapshot must keep.
 */
#include "engine-interface/api/table_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine-interface/api/internal/display_width.h"
#include "engine-interface/api/tests/test_util.h"

namespace tarvel::api {
namespace {

using testing::TempDir;

// Both files have to open: on failure this records the error and returns null, and the tests use
// the pointer without a check of their own.
std::shared_ptr<TableSession> open(const std::string& left, const std::string& right) {
  auto session = TableSession::open(left, right);
  // The streamed text is evaluated only when the check fails, so error() is not asked of a result
  // that holds a session.
  EXPECT_TRUE(session) << session.error().errorDescription();
  return session ? *session : nullptr;
}

// The first record names the columns unless header is false, which makes it a data row. On failure
// the caller gets an empty result next to the recorded error.
TableResult compare(TableSession& s, std::optional<bool> header = true,
                    const TableOptions& options = {}) {
  auto result = s.compare(TableFormat{std::nullopt, header}, options);
  EXPECT_TRUE(result) << result.error().errorDescription();
  return result ? std::move(*result) : TableResult{};
}

// Packs (left position + 1, right position + 1) entries.
std::vector<std::uint8_t> request(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> rows) {
  // Adding 1 leaves 0 free to mean no row on that side: {1, 1} asks for the first row of both
  // sides, {0, 0} for none.
  std::vector<std::uint8_t> out;
  for (const auto& [l, r] : rows) {
    put_u32(out, l);
    put_u32(out, r);
  }
  return out;
}

// There is one status byte per column of each requested row, in row order.
std::vector<std::uint8_t> statuses(const TableCells& cells) {
  return {cells.statuses.begin(), cells.statuses.end()};
}

TEST(TableDisplayWidth, WideRangesCountTwice) {
  struct Case {
    std::string text;
    std::uint32_t width;
  };
  // The literal with the stray byte is split in two because a hex escape takes in all hex digits
  // that follow, and 'a' is one.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xE4\xB8\xAD\xE6\x96\x87", 4},  // two CJK ideographs
      {"\xED\x95\x9C", 2},              // a Hangul syllable
      {"\xEF\xBC\xA1", 2},              // a fullwidth letter
      {"\xF0\x9F\x98\x80", 2},          // an emoji
      {"\xC3\xA9", 1},                  // a narrow letter outside ASCII
      {"\xFF"
       "a",
       2},                         // a stray byte counts one
      {std::string(70, 'x'), 60},  // stops at the cap
  };
  for (const Case& k : cases) EXPECT_EQ(internal::display_width(k.text, 60), k.width) << k.text;
}

TEST(TableSession, ColumnsAndTheirWidths) {
  TempDir dir;
  const std::string content = "Name,Long,Wide\nabcde," + std::string(70, 'x') +
                              ",\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\nab,c,d\n";
  auto s = open(dir.file("l.csv", content), dir.file("r.csv", content));
  const TableResult r = compare(*s);
  ASSERT_EQ(r.summary.columns.size(), 3u);
  // Width 5 comes from "abcde", which is wider than the header "Name"; the widest cell decides,
  // header included.
  EXPECT_EQ(r.summary.columns[0],
            (TableColumn{0, 0, "Name", "Name", false, false, CellStatus::same, 5}));
  // The cell of 70 letters is cut to the cap of 60.
  EXPECT_EQ(r.summary.columns[1].width, 60u);
  // Three ideographs of two columns each make 6, more than the 4 of "Wide".
  EXPECT_EQ(r.summary.columns[2].width, 6u);
  EXPECT_TRUE(r.summary.hasHeader);
  EXPECT_FALSE(r.summary.keyed);
  // The header record is not counted among the rows.
  EXPECT_EQ(r.summary.left.rows, 2u);
  EXPECT_EQ(r.summary.left.columns, 3u);
  EXPECT_EQ(r.summary.diff.stats.totalRows, 2u);

  // Without a header: no names, and a column of empty cells is 1 wide.
  auto plain = open(dir.file("p.csv", "a,\nb,\n"), dir.file("q.csv", "a,\nb,\n"));
  const TableResult p = compare(*plain, false);
  ASSERT_EQ(p.summary.columns.size(), 2u);
  EXPECT_EQ(p.summary.columns[1].leftName, std::nullopt);
  EXPECT_EQ(p.summary.columns[1].width, 1u);
  EXPECT_FALSE(p.summary.hasHeader);
}

// A record with more fields than the header row makes columns the header
// does not name: they come without a name (the window numbers them), while
// a field the header leaves empty is an empty name. The columns pair and
// their header cells compare as before.
TEST(TableSession, ColumnsBeyondTheHeaderRecordHaveNoName) {
  TempDir dir;
  auto s = open(dir.file("l.csv", "a,,c\n1,2,3,4\n"), dir.file("r.csv", "a,,c\n1,2,3,5\n"));
  const TableResult r = compare(*s);
  // The longer data record sets the number of columns, not the header with its three fields.
  ASSERT_EQ(r.summary.columns.size(), 4u);
  struct Case {
    std::size_t column;
    std::optional<std::string> left;
    std::optional<std::string> right;
    CellStatus header;
  };
  const Case cases[] = {
      {0, "a", "a", CellStatus::same},
      {1, "", "", CellStatus::same},
      {3, std::nullopt, std::nullopt, CellStatus::same},
  };
  for (const Case& k : cases) {
    const TableColumn& c = r.summary.columns[k.column];
    EXPECT_EQ(c.leftName, k.left) << k.column;
    EXPECT_EQ(c.rightName, k.right) << k.column;
    // The fourth column holds 4 on one side and 5 on the other, yet its header status stays same:
    // the status speaks for the header cells, which both sides lack there.
    EXPECT_EQ(c.header, k.header) << k.column;
  }
}

TEST(TableSession, Delimiters) {
  TempDir dir;
  auto s = open(dir.file("l.csv", "a,b\n1,2\n"), dir.file("r.csv", "a,b\n1,3\n"));
  struct Case {
    std::optional<std::string> delimiter;
    std::optional<std::string> error;  // none: accepted
  };
  // A delimiter has to be a single byte, so an accented letter of two UTF-8 bytes is refused like
  // "ab". One byte is not enough either: 0x80, outside ASCII, is refused too.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {",", std::nullopt},
      {"\t", std::nullopt},         {"ab", "bad delimiter \"ab\""},
      {"", "bad delimiter \"\""},   {"\xC3\xA9", "bad delimiter \"\xC3\xA9\""},
      {"\x80", "bad delimiter "},
  };
  for (const Case& k : cases) {
    const auto r = s->compare(TableFormat{k.delimiter, true}, {});
    if (!k.error) {
      EXPECT_TRUE(r) << r.error().errorDescription();
      continue;
    }
    ASSERT_FALSE(r) << *k.error;
    const auto* invalid = r.error().get_if<EngineError::InvalidArgument>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_TRUE(invalid->message.starts_with(*k.error)) << invalid->message;
    // The message for the single byte 0x80 is checked by its beginning only; the refused
    // delimiters of other lengths must match in full.
    if (k.delimiter && k.delimiter->size() != 1) {
      EXPECT_EQ(invalid->message, *k.error);
    }
  }
  // A given delimiter applies to both sides.
  const auto tabbed = s->compare(TableFormat{"\t", true}, {});
  // The same session has just refused several delimiters, so this also shows that a failed compare
  // leaves it usable.
  ASSERT_TRUE(tabbed);
  EXPECT_EQ(tabbed->summary.left.delimiter, "\t");
  // Neither file contains a tab, so each line is one single field.
  EXPECT_EQ(tabbed->summary.left.columns, 1u);
}

TEST(TableSession, BadRulesFailTheComparison) {
  TempDir dir;
  auto s = open(dir.file("l.csv", "a\n"), dir.file("r.csv", "b\n"));
  TableOptions options;
  // An unclosed group is no valid pattern. The rules come with the compare call, so the open above
  // succeeds and the error appears only here.
  options.rules.unimportantRegexes = {"("};
  const auto r = s->compare(TableFormat{}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineError::Case::InvalidRegex);
}

TEST(TableSession, SideFactsFollowSwapAndReload) {
  TempDir dir;
  const std::string lp = dir.file("l.csv", "a,b\n1,2\n");
  // The right file differs from the left in mark, delimiter and row count, so that facts left
  // behind by a swap would show. The literal is split to keep the 'a' out of the hex escape.
  const std::string rp = dir.file("r.csv",
                                  "\xEF\xBB\xBF"
                                  "a;b\n1;2\n3;4\n");
  auto s = open(lp, rp);
  const TableResult before = compare(*s);
  EXPECT_EQ(before.summary.left.path, lp);
  EXPECT_EQ(before.summary.left.delimiter, ",");
  EXPECT_FALSE(before.summary.left.hasBom);
  EXPECT_EQ(before.summary.left.encoding, "UTF-8");
  EXPECT_EQ(before.summary.right.delimiter, ";");
  EXPECT_TRUE(before.summary.right.hasBom);
  EXPECT_EQ(before.summary.right.rows, 2u);

  s->swapSides();
  // The facts are read from a new comparison; the result taken before the swap keeps its own.
  const TableResult swapped = compare(*s);
  EXPECT_EQ(swapped.summary.left, before.summary.right);
  EXPECT_EQ(swapped.summary.right, before.summary.left);

  // A reload reads the swapped paths.
  std::ofstream(rp, std::ios::trunc) << "a;b\n9;9\n8;8\n7;7\n";
  // The temporary stream above closes at the end of its statement, so the new content is complete
  // before the reload reads it.
  ASSERT_TRUE(s->reload());
  const TableResult reloaded = compare(*s);
  EXPECT_EQ(reloaded.summary.left.path, rp);
  EXPECT_EQ(reloaded.summary.left.rows, 3u);
  // The rewritten file has no byte order mark, so the reload must look for it again and not keep
  // the earlier answer.
  EXPECT_FALSE(reloaded.summary.left.hasBom);
  // Row 0 is the first data row, as the header has no position of its own.
  EXPECT_EQ(reloaded.snapshot->cellText(Side::left, 0, 0), "9");
}

TEST(TableSession, FailedReloadKeepsTheLoadedFiles) {
  TempDir dir;
  const std::string lp = dir.file("l.csv", "a\n1\n");
  const std::string rp = dir.file("r.csv", "a\n2\n");
  auto s = open(lp, rp);
  std::ofstream(lp, std::ios::trunc) << "a\n1\n1\n1\n";
  std::filesystem::remove(rp);
  // The left file can be read and now has three rows, while the right one is gone. Taking over the
  // left side before the right had failed would leave the session half reloaded.
  const auto reloaded = s->reload();
  ASSERT_FALSE(reloaded);
  const auto* io = reloaded.error().get_if<EngineError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, rp);
  EXPECT_TRUE(io->notFound);
  const TableResult r = compare(*s);
  // One row is the old content; three would mean that the new left file had slipped in.
  EXPECT_EQ(r.summary.left.rows, 1u);
  EXPECT_EQ(r.snapshot->cellText(Side::right, 0, 0), "2");

  const auto missing = TableSession::open(dir.path("none"), lp);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get_if<EngineError::Io>()->path, dir.path("none"));
  // The length is given because the content starts with a zero byte, which would otherwise end the
  // string at once. A table session refuses such a file, where a text session loads it as one
  // empty line.
  const auto binary = TableSession::open(lp, dir.file("bin", std::string("\0\1\2\3", 4)));
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().kind(), EngineError::Case::NotText);
}

TEST(TableSnapshot, CellsStatusesAndLines) {
  TempDir dir;
  auto s = open(dir.file("l.csv", "id,name\n1,alpha\n2,beta\n"),
                dir.file("r.csv", "id,name\n1,alpha\n2,BETA\n3,gamma\n"));
  const TableResult r = compare(*s);
  ASSERT_EQ(r.summary.columns.size(), 2u);
  // The four entries are a row that is equal, a row that differs, no row on either side, and a
  // left position of 98, past the end, beside the third right row.
  const auto cells = r.snapshot->cells(request({{1, 1}, {2, 2}, {0, 0}, {99, 3}}));
  // Texts go row by row and within a row column by column, left before right, so a row of two
  // columns gives four. A missing cell still takes its place, as an empty text.
  EXPECT_EQ(cells.texts, (std::vector<std::string>{"1", "1", "alpha", "alpha",  //
                                                   "2", "2", "beta", "BETA",    //
                                                   "", "", "", "",              //
                                                   "", "3", "", "gamma"}));
  // The only 2 marks beta against BETA. The last row exists on the right alone and its cells still
  // read 0, so a row missing on one side is not told by the cell statuses.
  EXPECT_EQ(statuses(cells), (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 0}));
  // The first data row of a file whose header is on line 1 is on line 2.
  EXPECT_EQ(cells.lines, (std::vector<std::uint32_t>{2, 2, 3, 3, 0, 0, 0, 4}));

  // Trailing bytes of a partial entry are ignored.
  std::vector<std::uint8_t> twelve = request({{1, 1}});
  // An entry is 8 bytes; these 12 hold one entry and half of another.
  twelve.insert(twelve.end(), {1, 0, 0, 0});
  const auto one = r.snapshot->cells(twelve);
  EXPECT_EQ(one.texts.size(), 4u);
  EXPECT_EQ(one.lines.size(), 2u);
  EXPECT_TRUE(r.snapshot->cells({}).texts.empty());

  EXPECT_EQ(r.snapshot->cellText(Side::right, 2, 1), "gamma");
  EXPECT_EQ(r.snapshot->cellText(Side::left, 2, 1), "");  // no such row
  // Adding 1 to this position in 32 bits would wrap to 0, so a range check done after such a step
  // would let it through.
  EXPECT_EQ(r.snapshot->cellText(Side::left, UINT32_MAX, 0), "");
  EXPECT_EQ(r.snapshot->cellText(Side::left, 0, 2), "");  // column == C
  // A row or column out of range is answered with an empty text, but a side that is neither left
  // nor right is an error of the caller and throws.
  EXPECT_THROW(r.snapshot->cellText(static_cast<Side>(5), 0, 0), InternalFailure);

  // The size of the same cells, without their text.
  EXPECT_EQ(r.snapshot->cellSize(Side::right, 2, 1), 5u);
  EXPECT_EQ(r.snapshot->cellSize(Side::left, 1, 1), 4u);
  EXPECT_EQ(r.snapshot->cellSize(Side::left, 2, 1), 0u);
  EXPECT_EQ(r.snapshot->cellSize(Side::left, UINT32_MAX, 0), 0u);
  EXPECT_EQ(r.snapshot->cellSize(Side::left, 0, 2), 0u);
  EXPECT_THROW(r.snapshot->cellSize(static_cast<Side>(5), 0, 0), InternalFailure);
}

TEST(TableSnapshot, ColumnsOnOneSideOnly) {
  TempDir dir;
  auto s = open(dir.file("l.csv", "a,b\n1,2\n"), dir.file("r.csv", "a,b,c\n1,2,3\n"));
  const TableResult r = compare(*s);
  ASSERT_EQ(r.summary.columns.size(), 3u);
  EXPECT_EQ(r.summary.columns[2].left, std::nullopt);
  EXPECT_EQ(r.summary.columns[2].rightName, "c");
  const auto cells = r.snapshot->cells(request({{1, 1}}));
  // The left text of the third column stays empty in its place, so that an index into the texts
  // keeps its meaning.
  EXPECT_EQ(cells.texts, (std::vector<std::string>{"1", "1", "2", "2", "", "3"}));
  EXPECT_EQ(r.snapshot->cellText(Side::left, 0, 2), "");
  EXPECT_EQ(r.snapshot->cellText(Side::right, 0, 2), "3");
}

TEST(TableSnapshot, LongCellsAreCutOnACharacterBoundary) {
  TempDir dir;
  const std::string ascii(2001, 'a');
  const std::string multibyte = std::string(1999, 'b') + "\xC3\xA9" + "c";  // é spans the cut
  const std::string exact(2000, 'd');
  const std::string content = ascii + "," + multibyte + "," + exact + "\n";
  auto s = open(dir.file("l.csv", content), dir.file("r.csv", content));
  // Without a header the single record counts as data and can be requested.
  const TableResult r = compare(*s, false);
  const auto cells = r.snapshot->cells(request({{1, 1}}));
  ASSERT_EQ(cells.texts.size(), 6u);
  // 2001 letters lose one and gain an ellipsis; the 2000 letters of the third column are at the
  // limit and stay as they are.
  EXPECT_EQ(cells.texts[0], std::string(2000, 'a') + "\u2026");
  // The two bytes of the accented letter are numbers 2000 and 2001, so a cut after 2000 would
  // split it. The text ends one byte earlier instead.
  EXPECT_EQ(cells.texts[2], std::string(1999, 'b') + "\u2026");
  EXPECT_EQ(cells.texts[4], exact);
  // cellText returns the whole cell; the cut applies to the texts of cells().
  EXPECT_EQ(r.snapshot->cellText(Side::left, 0, 0), ascii);
  EXPECT_EQ(r.snapshot->cellText(Side::right, 0, 1), multibyte);
}

// Keyed rows are addressed by their position in the key order, which is
// not the order of the file.
TEST(TableSnapshot, KeyedPositionsGoThroughTheKeyOrder) {
  TempDir dir;
  auto s =
      open(dir.file("l.csv", "id,v\n2,b\n1,a\n3,c\n"), dir.file("r.csv", "id,v\n1,a\n3,x\n2,b\n"));
  TableOptions options;
  // Column 0 is the key. The left file lists the keys as 2, 1, 3 and the right one as 1, 3, 2, so
  // pairing by file order would match different keys.
  options.keyColumns = {ColumnRef{0, std::nullopt}};
  const TableResult r = compare(*s, true, options);
  EXPECT_TRUE(r.summary.keyed);
  EXPECT_TRUE(r.summary.columns[0].key);
  // Only key 3 differs, with c against x.
  EXPECT_EQ(r.summary.changedCells, 1u);
  // Walk the diff's rows as a grid does and check each pairs equal keys.
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (const DiffBlock& b : r.summary.diff.blocks) {
    // Both files hold the same keys, so no row may be left without a partner.
    ASSERT_NE(b.kind, BlockKind::leftOnly);
    ASSERT_NE(b.kind, BlockKind::rightOnly);
    for (std::uint32_t i = 0; i < b.leftLen; ++i) {
      // Block positions count from 0 and requests from 1, hence the + 1.
      const auto cells = r.snapshot->cells(request({{left + i + 1, right + i + 1}}));
      ASSERT_EQ(cells.texts.size(), 4u);
      EXPECT_EQ(cells.texts[0], cells.texts[1]);
      EXPECT_EQ(cells.texts[2] == "c", cells.texts[3] == "x");
      EXPECT_EQ(cells.statuses[1], cells.texts[2] == cells.texts[3] ? 0 : 2);
      EXPECT_EQ(r.snapshot->cellText(Side::left, left + i, 0), cells.texts[0]);
    }
    // The start of a block is the sum of the lengths before it, kept apart for each side.
    left += b.leftLen;
    right += b.rightLen;
  }
  EXPECT_EQ(left, 3u);
}

// A grid reads a snapshot while the same session is swapped, reloaded and
// compared again on another thread; the snapshot never changes.
TEST(TableSnapshot, ReadWhileTheSessionChanges) {
  TempDir dir;
  std::string left = "k,v\n";
  std::string right = "k,v\n";
  for (int i = 0; i < 300; ++i) {
    left += std::to_string(i) + ",l" + std::to_string(i % 7) + "\n";
    right += std::to_string(i) + ",l" + std::to_string(i % 5) + "\n";
  }
  auto s = open(dir.file("l.csv", left), dir.file("r.csv", right));
  const TableResult first = compare(*s);
  std::vector<std::uint8_t> rows;
  // The entries run from 1 to 300 and so stand for the positions 0 to 299.
  for (std::uint32_t i = 1; i <= 300; ++i) {
    put_u32(rows, i);
    put_u32(rows, i);
  }
  // Taken before the writer starts, so it is the undisturbed answer that later reads must repeat.
  const TableCells expected = first.snapshot->cells(rows);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      s->swapSides();
      (void)s->reload();
      (void)s->compare(TableFormat{}, {});
    }
    stop = true;
  });
  int reads = 0;
  // At least three reads are made even when the writer is done before the first.
  while (!stop || reads < 3) {
    // EXPECT lets the loop go on after a mismatch. An ASSERT would return from the test with the
    // thread not joined, and destroying such a thread ends the program.
    EXPECT_EQ(first.snapshot->cells(rows), expected);
    EXPECT_EQ(first.snapshot->cellText(Side::right, 4, 1), "l4");
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace tarvel::api
