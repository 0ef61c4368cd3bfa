/*
 * Checks the value types that carry results across the interface. Bytes shares its storage on
 * copy, and the diff and highlight readers unpack rows, spans and tokens from such buffers, which
 * the tests build word by word, both well formed and damaged. Further tests check that equality
 * and hash agree on which records differ, and that the enumerations keep their numeric values.
 */
#include "engine-interface/api/records.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "engine-interface/api/error.h"

namespace tarvel::api {
namespace {

// Packs the values as consecutive 32-bit words, the layout the readers below take; four values
// make 16 bytes.
Bytes words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t v : values) put_u32(out, v);
  return Bytes(std::move(out));
}

TEST(Bytes, CopiesShareStorageAndCompareByContent) {
  const Bytes a(std::string("abcdef"));
  const Bytes copy = a;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(copy.shares_storage_with(a));
  EXPECT_EQ(copy.data(), a.data());
  const Bytes b = Bytes::copy(std::string_view("abcdef"));
  EXPECT_FALSE(b.shares_storage_with(a));
  EXPECT_EQ(a, b);
  // Equal content has to hash alike even in separate storage, or an unordered container would keep
  // both.
  EXPECT_EQ(std::hash<Bytes>{}(a), std::hash<Bytes>{}(b));
  EXPECT_NE(a, Bytes::copy(std::string_view("abcdeg")));
  EXPECT_EQ(Bytes(), Bytes(std::string()));
}

TEST(Bytes, WordReadsNeverLeaveTheBuffer) {
  const Bytes b{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(b.u32(0), 0x04030201u);
  // Offsets count bytes and need no alignment: offset 2 reads the bytes 3, 4, 5, 6, lowest first.
  EXPECT_EQ(b.u32(2), 0x06050403u);
  // A word at offset 3 would need bytes 3 to 6 of a buffer that ends at 5. The result is 0, which
  // a caller cannot tell from a stored zero.
  EXPECT_EQ(b.u32(3), 0u);
  EXPECT_EQ(b.u32(1000), 0u);
  EXPECT_EQ(Bytes().u32(0), 0u);
}

// A row is four words: left line + 1, right line + 1, index of its first left span, index of its
// first right span; a line word of 0 means no line. Left spans end where the row's right spans
// start, and right spans end where the next row's left spans start.
TEST(DiffResultReader, RowsAndSpansOfPackedBuffers) {
  DiffResult r;
  // Row 0: left line 7 only, one left span. Row 1: left 8 with right 9, one
  // left span and two right spans. Closing entry: 4 spans.
  r.pairs = words({8, 0, 0, 1, 9, 10, 1, 2, 0, 0, 4, 4});
  // A span is two words, the start and then the length with a flag in the top bit: 3 | 0x80000000
  // reads back as length 3, true.
  r.spans = words({0, 3 | 0x80000000u, 1, 3, 2, 5 | 0x80000000u, 9, 1});
  ASSERT_EQ(r.rowCount(), 2u);
  EXPECT_EQ(r.spanCount(), 4u);

  EXPECT_EQ(r.row(0), (RowEntry{7, std::nullopt, 0, 1}));
  EXPECT_EQ(r.row(1), (RowEntry{8, 9, 1, 2}));
  EXPECT_EQ(r.row(2), std::nullopt);  // the closing entry is not a row

  EXPECT_EQ(r.leftSpans(0).to_vector(), (std::vector<Span>{{0, 3, true}}));
  EXPECT_TRUE(r.rightSpans(0).empty());
  EXPECT_EQ(r.leftSpans(1).to_vector(), (std::vector<Span>{{1, 3, false}}));
  // The last row's right spans end at the closing entry's span index.
  EXPECT_EQ(r.rightSpans(1).to_vector(), (std::vector<Span>{{2, 5, true}, {9, 1, false}}));
  EXPECT_TRUE(r.leftSpans(5).empty());
}

TEST(DiffResultReader, DamagedBuffersYieldNothingOutside) {
  DiffResult r;
  // The closing entry does not count, so one entry of 16 bytes makes zero rows.
  r.pairs = words({0, 0, 0, 0});  // only a closing entry
  EXPECT_EQ(r.rowCount(), 0u);
  r.pairs = Bytes{1, 2, 3};
  EXPECT_EQ(r.rowCount(), 0u);

  // Reversed and oversized ranges.
  r.pairs = words({1, 1, 3, 1, 0, 0, 99, 99});
  r.spans = words({0, 1, 1, 1});
  ASSERT_EQ(r.rowCount(), 1u);
  EXPECT_TRUE(r.leftSpans(0).empty());                 // 3 > 1: reversed
  EXPECT_EQ(r.rightSpans(0).size(), 1u);               // 1 .. min(99, 2): one span
  r.pairs = words({1, 1, 0, 0, 0, 0, 99, 99});
  EXPECT_EQ(r.rightSpans(0).size(), 2u);               // cut at the two spans there are
}

TEST(SyntaxHighlightsReader, TokensOfLines) {
  SyntaxHighlights h;
  // Three lines: two tokens on line 0, none on line 1, one on line 2.
  h.lineStarts = words({0, 2, 2, 3});
  // A token is its start and then length * 16 + kind: 81 is 5 * 16 + 1, so length 5 and kind 1.
  h.tokens = words({0, 81, 6, (4 << 4) | 4, 2, (3 << 4) | 2});
  ASSERT_EQ(h.lineCount(), 3u);
  EXPECT_EQ(h.lineTokens(0).to_vector(), (std::vector<Token>{{0, 5, 1}, {6, 4, 4}}));
  EXPECT_TRUE(h.lineTokens(1).empty());
  EXPECT_EQ(h.lineTokens(2).to_vector(), (std::vector<Token>{{2, 3, 2}}));
  EXPECT_TRUE(h.lineTokens(3).empty());

  // Diff spans are cut at the end of their buffer; a token range that reaches past the end gives
  // no tokens at all.
  h.lineStarts = words({0, 5});  // reaches past the tokens
  EXPECT_TRUE(h.lineTokens(0).empty());
  h.lineStarts = words({2, 1});  // reversed
  EXPECT_TRUE(h.lineTokens(0).empty());
  h.lineStarts = Bytes{};
  EXPECT_EQ(h.lineCount(), 0u);
}

TEST(Records, CopyingAResultSharesItsBuffers) {
  DiffResult r;
  r.pairs = words({0, 0, 0, 0});
  r.spans = words({1, 2});
  const DiffResult copy = r;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(copy.pairs.shares_storage_with(r.pairs));
  EXPECT_TRUE(copy.spans.shares_storage_with(r.spans));
  EXPECT_EQ(copy, r);
}

// Takes two values that differ in one field and checks that both == and the hash notice it. Hashes
// of different values may collide in general; the check on them holds for the fixed values used
// here.
template <class T>
void expect_distinct(const T& a, const T& b) {
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == T(a));
  EXPECT_EQ(std::hash<T>{}(a), std::hash<T>{}(T(a)));
  EXPECT_NE(std::hash<T>{}(a), std::hash<T>{}(b));
}

TEST(Records, EqualityAndHashCoverEveryField) {
  const FileStamp stamp{10, 20, 30, 40, 50};
  FileStamp other_ctime = stamp;
  other_ctime.ctimeNs = 31;
  expect_distinct(stamp, other_ctime);

  FolderOptions options{{".git/", "node_modules/"}, {}, true, false, Criteria::quick(2, false)};
  FolderOptions reordered = options;
  std::swap(reordered.exclude[0], reordered.exclude[1]);
  expect_distinct(options, reordered);
  FolderOptions tolerance3 = options;
  tolerance3.criteria = Criteria::quick(3, false);
  expect_distinct(options, tolerance3);
  FolderOptions content = options;
  content.criteria = Criteria::content();
  expect_distinct(options, content);
  FolderOptions rules = options;
  rules.criteria = Criteria::rules(TextRules{.ignoreCase = true});
  expect_distinct(content, rules);

  FolderNode node;
  node.relPath = "a";
  FolderNode with_parent = node;
  // A parent of 0 has to differ from the unset default.
  with_parent.parent = 0;
  expect_distinct(node, with_parent);

  TextRules exact;
  TextRules eol;
  eol.compareEol = true;
  expect_distinct(exact, eol);

  TableOptions table;
  TableOptions tolerant = table;
  tolerant.numericTolerance = 0.5;
  expect_distinct(table, tolerant);

  LoadedText a;
  a.text = Bytes::copy(std::string_view("x"));
  LoadedText b = a;
  b.text = Bytes::copy(std::string_view("y"));
  expect_distinct(a, b);

  std::unordered_set<FolderNode> nodes{node, with_parent, node};
  EXPECT_EQ(nodes.size(), 2u);
}

TEST(Enumerations, CaseOrderAndChecks) {
  // These checks stop the build when a case is inserted or moved, since numbers from outside are
  // turned into cases, as eol_from_byte does.
  static_assert(static_cast<int>(Eol::crLf) == 2);
  static_assert(static_cast<int>(CellStatus::changed) == 2);
  static_assert(static_cast<int>(IssueKind::other) == 17);
  static_assert(static_cast<int>(Whitespace::ignoreAmount) == 5);
  static_assert(static_cast<int>(EngineError::Case::InvalidArgument) == 7);
  static_assert(static_cast<int>(EngineError::Case::Cancelled) == 16);
  static_assert(static_cast<int>(EngineError::Case::OutOfMemory) == 17);
  EXPECT_TRUE(is_case(Side::right));
  EXPECT_FALSE(is_case(static_cast<Side>(2)));
  EXPECT_TRUE(is_case(IssueKind::other));
  EXPECT_FALSE(is_case(static_cast<IssueKind>(18)));
  EXPECT_EQ(eol_from_byte(3), Eol::cr);
  EXPECT_EQ(eol_from_byte(4), Eol::none);
  EXPECT_EQ(other(Side::left), Side::right);
  EXPECT_EQ(index(Side::right), 1u);
}

}  // namespace
}  // namespace tarvel::api
