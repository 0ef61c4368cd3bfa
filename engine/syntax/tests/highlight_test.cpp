/*
 * Checks the path from lines of text to packed highlight bytes. Hand-made events go straight into
 * the builder to pin down comment masks and UTF-16 counting, then real parser runs check tokens,
 * masks and limits for the languages. Token starts and lengths count UTF-16 units, while comment
 * ranges count bytes, so the two differ on lines with non-ASCII text. The later tests cover the
 * admission gate, which bounds the bytes being highlighted at once, and the packed form handed to
 * callers. Some tests read the count of the process-wide gate, so they need no other highlight run
 * in flight beside them.
 */
#include "engine/syntax/highlight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/syntax/interface.h"
#include "engine/syntax/internal/builder.h"
#include "engine/syntax/tests/samples.h"

namespace tarvel_core::syntax {

// GoogleTest finds this overload by argument-dependent lookup, which does not look inside the
// unnamed namespace, so it has to stay out here. The cast prints the kind as a number; a
// byte-sized integer would come out as a character.
void PrintTo(const HighlightToken& t, std::ostream* os) {
  *os << "{" << t.start << "+" << t.len << " kind " << int(t.kind) << "}";
}

namespace {

using text::ByteRange;
// These repeat the kind numbers that CaptureKindsByName expects for the captures of the same
// meaning. Kinds above 5 are written as plain numbers in the tests.
constexpr std::uint8_t kComment = 1, kString = 2, kNumber = 3, kKeyword = 4, kType = 5;

// Null comes back both for an unknown id, which also records a failure, and for a run that gives
// no result, as SizeLimit expects. ASSERT macros need a void function, so the check here is an
// EXPECT and callers test the pointer themselves.
std::shared_ptr<const Highlights> run(std::string_view id, const std::vector<std::string>& lines) {
  const Language* lang = languages::by_id(id);
  EXPECT_NE(lang, nullptr) << id;
  return lang ? run_highlight(*lang, lines) : nullptr;
}

// Copies the line's ranges into a vector so that a test can compare them with a literal list. The
// offsets are bytes from the start of the line.
std::vector<ByteRange> comments_of(const Highlights& h, std::uint32_t line) {
  const auto r = h.comments.line(line);
  return {r.begin(), r.end()};
}

std::vector<HighlightToken> tokens_of(const Highlights& h, std::uint32_t line) {
  const auto r = h.line_tokens(line);
  return {r.begin(), r.end()};
}

// Gives the capture index that the builder's highlight_start takes. A missing name gives -1, which
// the casts to uint32_t in the builder tests would turn into 4294967295, so the names passed there
// must exist in HIGHLIGHT_NAMES.
int index_of(std::string_view name) {
  for (std::size_t i = 0; i < HIGHLIGHT_NAMES.size(); ++i) {
    if (HIGHLIGHT_NAMES[i] == name) return static_cast<int>(i);
  }
  return -1;
}

TEST(SyntaxHighlight, CaptureKindsByName) {
  const std::pair<const char*, int> kinds[] = {
      {"comment", 1},
      {"string", 2},
      {"string.special", 2},
      {"character", 2},
      {"text.literal", 2},
      {"markup.raw", 2},
      {"string.escape", 12},
      {"escape", 12},
      {"string.special.url", 14},
      {"text.uri", 14},
      {"text.reference", 14},
      {"markup.link", 14},
      {"number", 3},
      {"float", 3},
      {"boolean", 7},
      {"constant", 7},
      {"constant.builtin", 7},
      {"keyword", 4},
      {"conditional", 4},
      {"repeat", 4},
      {"exception", 4},
      {"storageclass", 4},
      {"include", 4},
      {"type.qualifier", 4},
      {"variable.builtin", 4},
      {"type", 5},
      {"type.builtin", 5},
      {"constructor", 5},
      {"module", 5},
      {"namespace", 5},
      {"function", 6},
      {"function.builtin", 6},
      {"function.method", 6},
      {"method", 6},
      {"function.macro", 10},
      {"preproc", 10},
      {"keyword.directive", 10},
      {"attribute", 8},
      {"tag.attribute", 8},
      {"tag", 9},
      {"property", 11},
      {"field", 11},
      {"text.title", 13},
      {"markup.heading", 13},
      {"embedded", 0},
      {"punctuation.special", 0},
  };
  // The names above are all different, so equal sizes together with a successful lookup of each
  // one mean that no entry of HIGHLIGHT_NAMES is left out. A new capture name has to be added to
  // this table too.
  ASSERT_EQ(std::size(kinds), HIGHLIGHT_NAMES.size());
  for (const auto& [name, kind] : kinds) {
    const int i = index_of(name);
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(CAPTURE_KINDS[i], kind) << name;
  }
}

// --- The builder fed with events directly ---

struct Fed {
  // Joins lines the way the builder tests need them: each line gets a line feed, and byte_starts
  // has one entry per line plus a final one for the end of the text. For "ab" and "c" the source
  // is "ab\nc\n" and byte_starts is 0, 3, 5.
  std::string source;
  std::vector<std::uint32_t> byte_starts;
  explicit Fed(const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      byte_starts.push_back(static_cast<std::uint32_t>(source.size()));
      source += l;
      source += '\n';
    }
    byte_starts.push_back(static_cast<std::uint32_t>(source.size()));
  }
};

// Comment-mask cases of one line: the comment captures come as byte ranges.
TEST(SyntaxHighlight, FlushCommentsMergesAndWidensTrailingComments) {
  // Ranges are half-open byte offsets. In the first case the comment starts at byte 7 and the mask
  // at 6, because the space before it is taken in. In the third white-space case U+3000 fills
  // bytes 1 to 3, so a comment captured at 4 is widened back to 1.
  struct Case {
    const char* what;
    const char* line;
    std::vector<ByteRange> comments;  // captured comment nodes
    std::vector<ByteRange> expected;
  };
  const Case cases[] = {
      {"trailing line comment takes the spaces around it",
       "x = 1; // note  ",
       {{7, 16}},
       {{6, 16}}},
      {"comment followed by code stays exact", "/* a */ x", {{0, 7}}, {{0, 7}}},
      {"touching comments become one", "/* a *//* b */ x", {{0, 7}, {7, 14}}, {{0, 14}}},
      {"widening joins the comment before", "/* a */ // b", {{0, 7}, {8, 12}}, {{0, 12}}},
      {"two separate comments", "/* a */ x /* b */ y", {{0, 7}, {10, 17}}, {{0, 7}, {10, 17}}},
      {"whole-line comment", "  // all", {{2, 8}}, {{0, 8}}},
      {"unicode white space before a trailing comment", "x\u3000// c", {{4, 8}}, {{1, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fed fed({c.line});
    internal::Builder b(fed.source, fed.byte_starts);
    std::uint32_t pos = 0;
    for (const auto& r : c.comments) {
      // Only a real gap is sent as plain source. A comment at byte 0, or one that touches the
      // comment before it as 7 to 14 follows 0 to 7, has no gap.
      if (pos < r.start) b.source(pos, r.start);
      b.highlight_start(static_cast<std::uint32_t>(index_of("comment")));
      b.source(r.start, r.end);
      b.highlight_end();
      pos = r.end;
    }
    // Sends what is left after the last comment. There is always at least the line feed that Fed
    // appended, so the events cover the source to its end.
    b.source(pos, static_cast<std::uint32_t>(fed.source.size()));
    const Highlights h = std::move(b).finish();
    EXPECT_EQ(comments_of(h, 0), c.expected);
  }
}

TEST(SyntaxHighlight, EmbeddedRegionsArePlainButStillMasked) {
  // A comment holding an "embedded" region: the embedded part gets no token
  // but stays inside the comment mask.
  Fed fed({"/* a b */"});
  internal::Builder b(fed.source, fed.byte_starts);
  // The highlights nest: ending the embedded one at byte 4 brings the comment back for bytes 4 to
  // 9. That gives two comment tokens, at 0 with length 3 and at 4 with length 5, around the
  // uncoloured byte 3, while the mask runs unbroken from 0 to 9.
  b.highlight_start(static_cast<std::uint32_t>(index_of("comment")));
  b.source(0, 3);
  b.highlight_start(static_cast<std::uint32_t>(index_of("embedded")));
  b.source(3, 4);
  b.highlight_end();
  b.source(4, 9);
  b.highlight_end();
  b.source(9, 10);
  const Highlights h = std::move(b).finish();
  EXPECT_EQ(tokens_of(h, 0), (std::vector<HighlightToken>{{0, 3, kComment}, {4, 5, kComment}}));
  EXPECT_EQ(comments_of(h, 0), (std::vector<ByteRange>{{0, 9}}));
}

TEST(SyntaxHighlight, Utf16OffsetsCountFromTheLastPosition) {
  Fed fed({"a\xC3\xA9\xF0\x9F\x98\x80z"});  // a, é, U+1F600, z
  internal::Builder b(fed.source, fed.byte_starts);
  b.source(0, 1);  // enter the line (nothing coloured)
  // The characters take 1, 2, 4 and 1 bytes but 1, 1, 2 and 1 UTF-16 units. Byte 7, just after the
  // emoji, is therefore unit 4, and byte 8 is unit 5.
  EXPECT_EQ(b.utf16(0), 0u);
  EXPECT_EQ(b.utf16(1), 1u);
  EXPECT_EQ(b.utf16(3), 2u);
  EXPECT_EQ(b.utf16(7), 4u);
  EXPECT_EQ(b.utf16(8), 5u);
  EXPECT_EQ(b.utf16(3), 2u);  // backwards: counted again from the start

  // Ill-formed sequences count as one replacement character each.
  Fed bad({"\xFF\xF0\x9F\x98z"});
  // FF alone is one unit, so byte 1 is unit 1. The cut-off sequence F0 9F 98 is also one unit for
  // its three bytes, so byte 4 is unit 2, and z ends at unit 3.
  internal::Builder c(bad.source, bad.byte_starts);
  c.source(0, 1);
  EXPECT_EQ(c.utf16(1), 1u);
  EXPECT_EQ(c.utf16(4), 2u);
  EXPECT_EQ(c.utf16(5), 3u);
}

// --- Real runs ---

TEST(SyntaxHighlight, ZeroLines) {
  const auto h = run("c", {});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->line_count, 0u);
  // The starts have one entry more than there are lines, so even an empty text has the single
  // entry 0. Packed, it becomes the four zero bytes checked below.
  EXPECT_EQ(h->line_starts, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(h->tokens.empty());
  EXPECT_TRUE(h->comments.empty());
  const auto packed = tarvel_ffi::syntax::pack_highlights(*h, 9);
  EXPECT_EQ(packed.version, 9u);
  EXPECT_EQ(packed.lineStarts, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_TRUE(packed.tokens.empty());
}

TEST(SyntaxHighlight, CommentMasksOfRealC) {
  const std::vector<std::string> lines = {
      "int x = 1; // note  ",     // 0: trailing comment to the line's end
      "/* a */ x",                // 1: exactly the block comment
      "char *s = \"/* no */\";",  // 2: a comment inside a string is none
      "int y; /* begins",         // 3
      "",                         // 4: empty line inside the comment
      "   middle",                // 5
      "ends */ int z;",           // 6
      "/* a *//* b */ int w;",    // 7: touching comments
  };
  const auto h = run("c", lines);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->line_count, lines.size());
  EXPECT_EQ(comments_of(*h, 0), (std::vector<ByteRange>{{10, 20}}));
  EXPECT_EQ(comments_of(*h, 1), (std::vector<ByteRange>{{0, 7}}));
  EXPECT_EQ(comments_of(*h, 2), std::vector<ByteRange>{});
  EXPECT_EQ(comments_of(*h, 3), (std::vector<ByteRange>{{6, 16}}));
  EXPECT_EQ(comments_of(*h, 4), std::vector<ByteRange>{});
  EXPECT_EQ(comments_of(*h, 5), (std::vector<ByteRange>{{0, 9}}));
  EXPECT_EQ(comments_of(*h, 6), (std::vector<ByteRange>{{0, 7}}));
  EXPECT_EQ(comments_of(*h, 7), (std::vector<ByteRange>{{0, 14}}));

  // The comment's tokens: one per line, never over the line feed, none on
  // the empty line.
  auto comment_tokens = [&](std::uint32_t line) {
    std::vector<HighlightToken> out;
    for (const auto& t : h->line_tokens(line)) {
      if (t.kind == kComment) out.push_back(t);
    }
    return out;
  };
  EXPECT_EQ(comment_tokens(3), (std::vector<HighlightToken>{{7, 9, kComment}}));
  EXPECT_EQ(comment_tokens(4), std::vector<HighlightToken>{});
  EXPECT_EQ(comment_tokens(5), (std::vector<HighlightToken>{{0, 9, kComment}}));
  EXPECT_EQ(comment_tokens(6), (std::vector<HighlightToken>{{0, 7, kComment}}));
  EXPECT_EQ(comment_tokens(7), (std::vector<HighlightToken>{{0, 14, kComment}}));
  EXPECT_EQ(h->line_tokens(4).size(), 0u);
  // The string on line 2 is one string token.
  EXPECT_EQ(tokens_of(*h, 2).back(), (HighlightToken{10, 10, kString}));
}

TEST(SyntaxHighlight, Utf16StartsOfRealTokens) {
  // The accented letter takes two bytes but one unit, so "if" starts at unit 2 though it is at
  // byte 3. In the second line the quoted emoji is 1 + 2 + 1 = 4 units, which puts "if" at 5.
  const auto h = run("python", {"\xC3\xA9 if a else b", "\"\xF0\x9F\x98\x80\" if a else b"});
  ASSERT_NE(h, nullptr);
  auto find_kind = [&](std::uint32_t line, std::uint8_t kind) -> HighlightToken {
    for (const auto& t : h->line_tokens(line)) {
      if (t.kind == kind) return t;
    }
    return {};
  };
  EXPECT_EQ(find_kind(0, kKeyword), (HighlightToken{2, 2, kKeyword}));
  EXPECT_EQ(find_kind(1, kString), (HighlightToken{0, 4, kString}));
  EXPECT_EQ(find_kind(1, kKeyword), (HighlightToken{5, 2, kKeyword}));
}

TEST(SyntaxHighlight, KotlinInterpolationSplitsTheString) {
  const auto h = run("kotlin", {"val s = \"a${x}b\""});
  ASSERT_NE(h, nullptr);
  std::vector<HighlightToken> strings;
  for (const auto& t : h->line_tokens(0)) {
    if (t.kind == kString) strings.push_back(t);
  }
  // The opening quote and a are units 8 and 9, the interpolation fills 10 to 13, and b with the
  // closing quote is 14 and 15. The string colour must not run across the interpolation.
  EXPECT_EQ(strings, (std::vector<HighlightToken>{{8, 2, kString}, {14, 2, kString}}));
}

TEST(SyntaxHighlight, MarkdownFenceIsHighlightedAsRust) {
  const std::vector<std::string> lines = {"# Title", "", "```rust",     "fn main() { let x = 1; }",
                                          "```",     "", "Text `code`."};
  const auto h = run("markdown", lines);
  ASSERT_NE(h, nullptr);
  // Rust's own colours inside the fence (the block's plain text keeps the
  // code block's string colour); the punctuation between them must reach the
  // Rust parser for main and let to be recognised.
  const auto fence = tokens_of(*h, 3);
  // Looks for single tokens instead of comparing the whole line, because string-coloured pieces of
  // the code block lie between Rust's own tokens.
  auto has = [&](const HighlightToken& t) {
    return std::find(fence.begin(), fence.end(), t) != fence.end();
  };
  EXPECT_TRUE(has({0, 2, kKeyword})) << ::testing::PrintToString(fence);   // fn
  EXPECT_TRUE(has({3, 4, 6})) << ::testing::PrintToString(fence);          // main
  EXPECT_TRUE(has({12, 3, kKeyword})) << ::testing::PrintToString(fence);  // let
  // The literal 1 is expected as kind 7, the kind of the constant and boolean captures, and not as
  // kNumber.
  EXPECT_TRUE(has({20, 1, 7})) << ::testing::PrintToString(fence);         // 1
  EXPECT_EQ(tokens_of(*h, 0).back(), (HighlightToken{2, 5, 13}));          // heading
  // The inline code span comes from the inline-Markdown layer.
  EXPECT_EQ(tokens_of(*h, 6), (std::vector<HighlightToken>{{5, 6, kString}}));
}

TEST(SyntaxHighlight, TokenLimitPerLine) {
  // Tokens on the line: int, the numbers (commas between keep them apart)
  // and the comment.
  auto line_with = [](int numbers) {
    std::string s = "int a[] = {";
    for (int i = 0; i < numbers; ++i) s += "1,";
    return s + "}; /* c */";
  };
  // 3998 numbers plus int and the comment make 4000 tokens, which must still be kept. One more
  // number makes 4001, and then the line loses all its tokens instead of being cut at the limit.
  const auto at_limit = run("c", {line_with(3998), "int b;"});
  ASSERT_NE(at_limit, nullptr);
  EXPECT_EQ(at_limit->line_tokens(0).size(), MAX_LINE_TOKENS);

  const auto over = run("c", {line_with(3999), "int b;"});
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->line_tokens(0).size(), 0u);
  // The capped line keeps its comment range; the next line is coloured.
  const std::uint32_t len = static_cast<std::uint32_t>(line_with(3999).size());
  // The comment is 7 bytes long and ends the line, so len - 7 is its first byte and len - 8 the
  // space that widening adds.
  EXPECT_EQ(comments_of(*over, 0), (std::vector<ByteRange>{{len - 8, len}}));
  EXPECT_EQ(tokens_of(*over, 1), (std::vector<HighlightToken>{{0, 3, kType}}));
  EXPECT_EQ(over->line_starts, (std::vector<std::uint32_t>{0, 0, 1}));
}

TEST(SyntaxHighlight, SizeLimit) {
  // One line of spaces: cheap to parse, and its length plus its line feed is
  // the whole joined size.
  const std::vector<std::string> exact = {std::string(MAX_HIGHLIGHT_BYTES - 1, ' ')};
  EXPECT_NE(run("c", exact), nullptr);
  // With its line feed this text is MAX_HIGHLIGHT_BYTES + 1 bytes, one more than the limit, and
  // gives no result.
  const std::vector<std::string> over = {std::string(MAX_HIGHLIGHT_BYTES, ' ')};
  EXPECT_EQ(run("c", over), nullptr);
  // Both the accepted and the refused run must leave nothing counted in the shared gate, or later
  // runs would find less room.
  EXPECT_EQ(admission_gate().in_flight(), 0u);
}

TEST(SyntaxHighlight, EveryLanguageRuns) {
  for (const auto& sample : testing::kSamples) {
    const std::vector<std::string> lines = testing::lines_of(sample.text);
    const auto h = run(sample.id, lines);
    ASSERT_NE(h, nullptr) << sample.id;
    EXPECT_EQ(h->line_starts.size(), lines.size() + 1) << sample.id;
    EXPECT_FALSE(h->tokens.empty()) << sample.id;
    for (std::uint32_t i = 0; i < h->line_count; ++i) {
      // Carries the end of the previous token, so the checks demand sorted tokens that do not
      // overlap. Kind 0 must not appear, since plain text gets no token.
      std::uint32_t end = 0;
      for (const auto& t : h->line_tokens(i)) {
        EXPECT_GE(t.start, end) << sample.id << " line " << i;
        EXPECT_GE(t.len, 1u);
        EXPECT_GE(t.kind, 1);
        EXPECT_LE(t.kind, 14);
        end = t.start + t.len;
      }
      // Compares UTF-16 units with a size in bytes. This holds for any text because a UTF-8
      // sequence never has fewer bytes than UTF-16 units; for non-ASCII lines the bound is merely
      // loose.
      EXPECT_LE(end, lines[i].size()) << sample.id << " line " << i;
    }
  }
}

// Damaged input (invalid UTF-8, NUL bytes, stray carriage returns, broken
// nesting) still yields a result whose tokens and comment ranges stay inside
// their lines, in every language.
TEST(SyntaxHighlight, DamagedInputStaysInBounds) {
  using namespace std::string_literals;
  // The s suffix on the second line matters: built from a plain literal, the string would end at
  // the first NUL byte and the rest would go untested.
  const std::vector<std::string> lines = {
      "/* \xC3 \xFF\xFE */ \"\xE2\x82\" x"s,
      "a\0b // \0 c\r"s,
      "```",
      "<!-- {{{ (((  '\"` ${ #{ \xF0\x9F\x98",
      "\t\t-- # ; \xE2\x80\xA8 */ \"\"\" ''' ]]",
      "",
  };
  for (const auto& row : languages::LANGUAGES) {
    SCOPED_TRACE(row.id);
    const auto h = run_highlight(row, lines);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->line_starts.size(), lines.size() + 1);
    for (std::uint32_t i = 0; i < lines.size(); ++i) {
      for (const auto& t : h->line_tokens(i)) EXPECT_LE(t.start + t.len, lines[i].size());
      for (const auto& r : h->comments.line(i)) {
        EXPECT_LT(r.start, r.end);
        EXPECT_LE(r.end, lines[i].size());
      }
    }
  }
}

TEST(SyntaxHighlight, LineTypesOfCallers) {
  // Owned, borrowed and shared line texts give the same result.
  const std::vector<std::string> owned = {"int x; // c"};
  const std::vector<std::string_view> borrowed = {owned[0]};
  const std::vector<std::shared_ptr<const std::string>> shared = {
      std::make_shared<const std::string>(owned[0])};
  const Language& c = *languages::by_id("c");
  const auto a = run_highlight(c, owned);
  const auto b = run_highlight(c, borrowed);
  const auto d = run_highlight(c, shared);
  ASSERT_TRUE(a && b && d);
  EXPECT_EQ(a->tokens, b->tokens);
  EXPECT_EQ(a->tokens, d->tokens);
  EXPECT_EQ(a->comments, d->comments);
}

TEST(SyntaxHighlight, ConcurrentRunsAgree) {
  const std::vector<std::string> lines = {"#include <x.h>", "int main() { return 0; } // c"};
  const auto expected = run("cpp", lines);
  ASSERT_NE(expected, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The threads share the lines and the expected result for reading only. They count
      // mismatches in an atomic, which is read after the joins, so the last line sees the work of
      // every thread.
      for (int i = 0; i < 5; ++i) {
        const auto h = run_highlight(*languages::by_id("cpp"), lines);
        if (!h || h->tokens != expected->tokens) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(SyntaxHighlight, AdmittedRunDoesNotTakeASecondPermit) {
  // This permit lives until the test ends, on the same thread that makes the run. A second acquire
  // that had to wait for it would therefore never return.
  const Permit held = Permit::acquire(MAX_HIGHLIGHT_BYTES);
  const std::vector<std::string> lines = {"int x;"};
  // run_highlight would wait here for the caller's own permit.
  const auto h = run_highlight_admitted(*languages::by_id("c"), lines, held);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(tokens_of(*h, 0), (std::vector<HighlightToken>{{0, 3, kType}}));
  // The count is exactly that of the held permit, so the admitted run neither added bytes of its
  // own nor gave back the caller's.
  EXPECT_EQ(admission_gate().in_flight(), MAX_HIGHLIGHT_BYTES);
}

// --- Admission gate ---

constexpr std::uint64_t MiB = 1024 * 1024;

// The cases show a budget of 8 MiB: a job is admitted when the running bytes plus its own do not
// exceed it, so 5 + 3 passes and one byte more does not. With nothing running any size is
// admitted, as otherwise a job of 9 MiB would wait forever.
TEST(SyntaxAdmissionGate, AdmissionRule) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> running;
    std::uint64_t job;
    bool admitted;
  };
  const Case cases[] = {
      {"nothing running: even the whole budget", {}, 8 * MiB, true},
      {"nothing running: even more than the budget", {}, 9 * MiB, true},
      {"two 3 MiB jobs overlap", {3 * MiB}, 3 * MiB, true},
      {"two 5 MiB jobs serialise", {5 * MiB}, 5 * MiB, false},
      {"exactly filling the budget", {5 * MiB}, 3 * MiB, true},
      {"one byte over", {5 * MiB, 3 * MiB}, 1, false},
      {"an empty job joins a full gate", {8 * MiB}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AdmissionGate gate;
    std::vector<Permit> permits;
    // These acquires block when a job does not fit, and nobody else would release a permit here,
    // so the running jobs of a new case must fit the budget together. The permits are declared
    // after the gate and so are destroyed before it.
    for (const auto bytes : c.running) permits.push_back(Permit::acquire(gate, bytes));
    EXPECT_EQ(gate.admits(c.job), c.admitted);
  }
}

TEST(SyntaxAdmissionGate, PermitsCountOutOnEveryPath) {
  AdmissionGate gate;
  {
    Permit a = Permit::acquire(gate, 3 * MiB);
    Permit b = Permit::acquire(gate, 2 * MiB);
    EXPECT_EQ(gate.in_flight(), 5 * MiB);
    // A move hands over the 3 MiB without counting them again, and the emptied permit must not
    // give them back when it is destroyed. The total stays at 5 MiB.
    Permit moved = std::move(a);
    EXPECT_EQ(gate.in_flight(), 5 * MiB);
    b = std::move(moved);  // b's own bytes leave, a's stay
    EXPECT_EQ(gate.in_flight(), 3 * MiB);
  }
  EXPECT_EQ(gate.in_flight(), 0u);
}

TEST(SyntaxAdmissionGate, SecondLargeJobWaitsForTheFirst) {
  AdmissionGate gate;
  // Held in an optional so that reset can release it in the middle of the test. The second job
  // needs 5 + 5 = 10 MiB, over the budget, until then.
  std::optional<Permit> first = Permit::acquire(gate, 5 * MiB);
  std::atomic<std::uint64_t> in_flight_at_admission{0};
  std::thread second([&] {
    const Permit p = Permit::acquire(gate, 5 * MiB);
    // Read while this job holds its own permit, so 5 MiB means that the first job had already
    // left. A value of 10 MiB would mean the two overlapped, and the initial 0 that it has not
    // been admitted yet.
    in_flight_at_admission = gate.in_flight();
  });
  // Release only once the second job is really waiting, so the test shows
  // that it waited rather than that it came late.
  while (gate.waiting() == 0) std::this_thread::yield();
  EXPECT_EQ(in_flight_at_admission.load(), 0u);
  first.reset();
  second.join();
  EXPECT_EQ(in_flight_at_admission.load(), 5 * MiB);  // admitted alone
  EXPECT_EQ(gate.in_flight(), 0u);
}

// A job waiting to be admitted leaves the queue, unadmitted, once its
// caller's flag is set; the job in flight is not affected.
TEST(SyntaxAdmissionGate, AWaitingJobLeavesWhenCancelled) {
  AdmissionGate gate;
  const Permit first = Permit::acquire(gate, 5 * MiB);
  WorkBudget::CancelToken cancel;
  std::optional<Permit> second = Permit::acquire(gate, 1 * MiB);  // admitted beside it
  // Starts as true, so the check after the join passes only if the thread's acquire really came
  // back without a permit.
  std::atomic<bool> admitted{true};
  // 6 MiB are in flight, so another 5 cannot fit and the call has to queue. Given a cancel token,
  // acquire returns an optional that is empty when the wait was cancelled.
  std::thread third([&] { admitted = Permit::acquire(gate, 5 * MiB, &cancel).has_value(); });
  while (gate.waiting() == 0) std::this_thread::yield();
  cancel.cancel();
  third.join();
  EXPECT_FALSE(admitted.load());
  EXPECT_EQ(gate.waiting(), 0u);
  // Still the 5 + 1 MiB of the two admitted jobs: the cancelled one was never counted.
  EXPECT_EQ(gate.in_flight(), 6 * MiB);
  // Admitted at once when it fits beside what runs, flag or not.
  second.reset();
  // With only 5 MiB left in flight, 1 MiB fits without waiting, so the flag that is still set does
  // not matter.
  EXPECT_TRUE(Permit::acquire(gate, 1 * MiB, &cancel).has_value());
}

// --- Interface functions ---

TEST(SyntaxInterface, PackingLayout) {
  Highlights h;
  h.line_count = 2;
  h.line_starts = {0, 1, 2};
  // A token packs into two little-endian 32-bit words, the start and then the length shifted left
  // by 4 with the kind in the low four bits. Length 3 and kind 4 give 3 * 16 + 4 = 0x34. The
  // second token has distinct digits so that a swapped byte or a wrong shift shows: 0x0ABCDEF and
  // 14 give 0x0ABCDEFE, stored as FE DE BC 0A.
  h.tokens = {{7, 3, 4}, {0x01020304, 0x0ABCDEF, 14}};
  const auto packed = tarvel_ffi::syntax::pack_highlights(h, 42);
  EXPECT_EQ(packed.version, 42u);
  EXPECT_EQ(packed.lineStarts, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(packed.tokens,
            (std::vector<std::uint8_t>{0x07, 0, 0, 0, 0x34, 0, 0, 0,  //
                                       0x04, 0x03, 0x02, 0x01, 0xFE, 0xDE, 0xBC, 0x0A}));
}

// Reads a little-endian word; four bytes must exist from `at` on. The top byte is widened before
// the shift, because shifting a promoted int by 24 would reach its sign bit for values from 128
// up.
std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

TEST(SyntaxInterface, HighlightTextLineBreaks) {
  using tarvel_ffi::syntax::highlight_text;
  struct Case {
    const char* what;
    std::string_view text;
    bool unicode;
    std::size_t lines;
  };
  const Case cases[] = {
      {"empty text is one line", "", false, 1},
      {"trailing LF leaves an empty line", "a\n", false, 2},
      {"CR LF splits at the LF only", "a\r\nb", false, 2},
      {"U+2028 ignored", "a\u2028b", false, 1},
      {"U+2028 splits", "a\u2028b", true, 2},
      {"U+2029 splits", "a\u2029b\nc", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto packed = highlight_text("c", c.text, c.unicode);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(packed->version, 0u);
    // Four bytes for each line start and for the closing entry, so one line gives 8 bytes and
    // three lines give 16.
    EXPECT_EQ(packed->lineStarts.size(), 4 * (c.lines + 1));
  }
  // The carriage return stays part of its line and of the comment on it.
  const auto packed = highlight_text("c", "// c\r\nint x;", false);
  ASSERT_TRUE(packed.has_value());
  ASSERT_GE(packed->tokens.size(), 8u);
  EXPECT_EQ(read_u32(packed->tokens, 0), 0u);
  // The two slashes, the space, c and the carriage return make a length of 5, so the word is 5 *
  // 16 + 1 = 81.
  EXPECT_EQ(read_u32(packed->tokens, 4), (5u << 4) | kComment);

  EXPECT_FALSE(highlight_text("cobol", "x", false).has_value());
  // Ids are matched exactly: "swift" is the id and "Swift" only its display name. The inline
  // Markdown id below is accepted here although syntax_languages does not list it.
  EXPECT_FALSE(highlight_text("Swift", "x", false).has_value());
  EXPECT_TRUE(highlight_text("markdown_inline", "*x*", false).has_value());
}

TEST(SyntaxInterface, SyntaxLanguages) {
  const auto list = tarvel_ffi::syntax::syntax_languages();
  ASSERT_EQ(list.size(), 26u);
  // The order is part of what is checked, with Swift first and Makefile last, so an entry added at
  // either end also changes this test and the count above.
  EXPECT_EQ(list.front(), (tarvel_ffi::syntax::SyntaxLanguage{"swift", "Swift"}));
  EXPECT_EQ(list.back(), (tarvel_ffi::syntax::SyntaxLanguage{"make", "Makefile"}));
  for (const auto& l : list) EXPECT_NE(l.id, "markdown_inline");
}

}  // namespace
}  // namespace tarvel_core::syntax
