/*
 * Checks literal text search at three levels: how a query is turned into a needle, what matches
 * one line holds, and how a multi-line document is searched or counted from a position with
 * wrapping and early stops. Expected values come from hand-worked tables and, for random text,
 * from slow reference searches written here. Document searches are checked against the one-line
 * matches, and those against a plain byte search, so a fault low down shows in several tests.
 * Stepped runs are then compared with uninterrupted ones. Two small text helpers are covered at
 * the end. Columns are UTF-16 units, while step budgets count bytes.
 */
#include "app/models/text/text_search.h"

#include <gtest/gtest.h>

#include <random>

#include "app/models/text/tests/printers.h"

namespace tarvel::models {
namespace {

using TextSearch::Collected;
using TextSearch::Match;
using TextSearch::Needle;
using TextSearch::Outcome;
using Mode = Needle::Mode;

// The second field of the query is the case-sensitive flag: true here, false in anyCase.
SearchQuery exact(std::string text) { return {std::move(text), true}; }
SearchQuery anyCase(std::string text) { return {std::move(text), false}; }

TextLines doc(std::vector<std::string> lines) { return TextLines(lines); }

// Builds a match inside a single line, with `to` exclusive. `wrapped` says the search had to pass
// the end or the start of the document to reach it.
Match at(std::int64_t line, std::int64_t from, std::int64_t to, bool wrapped = false) {
  return Match{{{line, from}, {line, to}}, wrapped};
}

// Stop predicates return true to stop. With `never` a search runs to its end; with `always` it
// gives up at the first question it asks, so a search that still succeeds was not asked before it
// found its match.
const TextSearch::StopPredicate never = [] { return false; };
const TextSearch::StopPredicate always = [] { return true; };

// ---------------------------------------------------------------------------
// Needles

TEST(TextSearchNeedle, Modes) {
  struct Case {
    const char* name;
    SearchQuery query;
    Mode mode;
    bool requiresNonASCII;
  };
  // The mode depends on the query alone. Text without case, such as ideographs, can be compared as
  // bytes even when case is ignored. The last flag tells whether a pure ASCII line can be skipped:
  // é never folds to ASCII, but sharp s folds to "ss" and the kelvin sign to "k", so for those two
  // ASCII lines must still be searched.
  const std::vector<Case> cases = {
      {"case-sensitive", exact("Then"), Mode::exact, false},
      {"case-sensitive accented", exact("\xC3\xA9"), Mode::exact, false},
      {"ascii", anyCase("Then"), Mode::asciiFold, false},
      {"ideographs are uncased", anyCase("\xE4\xB8\xAD\xE6\x96\x87"), Mode::asciiFold, false},
      {"accented letter", anyCase("\xC3\xA9"), Mode::unicode, true},
      {"sharp s folds to ascii", anyCase("\xC3\x9F"), Mode::unicode, false},
      {"capital sharp s folds to ascii", anyCase("\xE1\xBA\x9E"), Mode::unicode, false},
      {"kelvin sign", anyCase("\xE2\x84\xAA"), Mode::unicode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = Needle::make(c.query);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->mode(), c.mode);
    EXPECT_EQ(n->requiresNonASCII(), c.requiresNonASCII);
    EXPECT_EQ(n->query(), c.query);
  }
  // An empty query has no needle, so make returns null and callers must test for it before using
  // the result.
  EXPECT_EQ(Needle::make(anyCase("")), nullptr);
  EXPECT_TRUE(anyCase("").isEmpty());
}

TEST(TextSearchNeedle, Anchors) {
  // The anchor is the index of the byte with the lowest weight, that is, the one expected to be
  // rarest in text. For "then" the lowest of 87, 66, 90 and 75 is 66, so the anchor is index 1.
  // The needle bytes are kept in lower case when case is ignored, and the anchor is then offered
  // in both cases.
  const auto then = Needle::make(anyCase("Then"));
  EXPECT_EQ(then->bytes(), "then");
  EXPECT_EQ(then->count(), 4);
  EXPECT_EQ(then->anchor(), 1);  // t 87, h 66, e 90, n 75
  EXPECT_EQ(then->anchorLower(), 'h');
  EXPECT_EQ(then->anchorUpper(), 'H');

  const auto ab = Needle::make(exact("a b"));
  EXPECT_EQ(ab->anchor(), 2);  // a 84, space 100, b 33
  // A case-sensitive needle gives the same byte for both anchor cases, so 'B' is not a candidate
  // here.
  EXPECT_EQ(ab->anchorLower(), 'b');
  EXPECT_EQ(ab->anchorUpper(), 'b');

  // The anchor is a byte index, but the match length is in UTF-16 units: these two ideographs take
  // six bytes and two units.
  const auto cjk = Needle::make(anyCase("\xE4\xB8\xAD\xE6\x96\x87"));
  EXPECT_EQ(cjk->anchor(), 1);  // the first continuation byte
  EXPECT_EQ(cjk->matchUTF16(), 2);

  const auto tie = Needle::make(exact("1+"));  // both weigh 20: the earlier wins
  EXPECT_EQ(tie->anchor(), 0);
  const auto zq = Needle::make(anyCase("QZ"));
  EXPECT_EQ(zq->anchor(), 1);  // z 15 is rarer than q 18
  EXPECT_EQ(zq->anchorUpper(), 'Z');
}

// ---------------------------------------------------------------------------
// One line

TEST(TextSearchLine, MatchesTable) {
  struct Case {
    const char* name;
    std::string line;
    SearchQuery query;
    std::vector<IndexRange> found;
  };
  // Ranges are half-open UTF-16 columns in the original line, not in its folded form. In "éé ab 😀
  // ab" the first "ab" starts at 3; the emoji takes columns 6 and 7, so the second starts at 9. A
  // match can also be longer than its query: é found as e plus a combining accent covers two
  // columns, and "straße" found as "STRASSE" covers seven.
  const std::vector<Case> cases = {
      {"no overlap", "aaaa", exact("aa"), {{0, 2}, {2, 4}}},
      {"after an emoji", "\xF0\x9F\x98\x80x", exact("x"), {{2, 3}}},
      {"case-sensitive", "Then then", exact("then"), {{5, 9}}},
      {"ascii fold", "THEN then tHeN", anyCase("Then"), {{0, 4}, {5, 9}, {10, 14}}},
      {"ascii fold, anchor twice", "hHhthen", anyCase("then"), {{3, 7}}},
      {"shorter line", "th", anyCase("then"), {}},
      {"empty line", "", anyCase("x"), {}},
      {"columns after non-ascii", "\xC3\xA9\xC3\xA9 ab \xF0\x9F\x98\x80 ab", anyCase("AB"), {{3, 5}, {9, 11}}},
      {"unicode, precomposed", "CAF\xC3\x89", anyCase("\xC3\xA9"), {{3, 4}}},
      {"unicode, decomposed line", "cafe\xCC\x81!", anyCase("\xC3\xA9"), {{3, 5}}},
      {"unicode, ascii line skipped", "cafe", anyCase("\xC3\xA9"), {}},
      {"unicode, sharp s in ascii", "STRASSE strasse", anyCase("stra\xC3\x9F" "e"), {{0, 7}, {8, 15}}},
      {"unicode, sharp s both ways", "Stra\xC3\x9F" "e", anyCase("STRASSE"), {}},  // ascii query: ascii fold
      {"unicode, sharp s in line", "gro\xC3\x9F", anyCase("GRO\xC3\x9F"), {{0, 4}}},
      {"unicode, half a folded character", "\xC3\x9F", anyCase("s\xC3\xA9"), {}},
      {"unicode, greek", "\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82 \xCE\xBF\xCE\x94\xCE\x8C\xCE\xA3",
       anyCase("\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x83"), {{0, 4}, {5, 9}}},
      {"unicode, astral before", "\xF0\x9F\x98\x80\xC3\x89t\xC3\xA9", anyCase("\xC3\xA9T\xC3\x89"), {{2, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextSearch::matches(c.line, c.query), c.found);
  }
  EXPECT_TRUE(TextSearch::matches("abc", anyCase("")).empty());
}

// A plain reference for byte modes: non-overlapping case-folded finds.
std::vector<IndexRange> naive(const std::string& line, const std::string& query, bool fold) {
  auto f = [&](std::string s) {
    if (fold)
      for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  };
  const std::string hay = f(line);
  const std::string q = f(query);
  std::vector<IndexRange> out;
  for (std::size_t p = hay.find(q); p != std::string::npos; p = hay.find(q, p + q.size()))
    out.push_back({static_cast<std::int64_t>(p), static_cast<std::int64_t>(p + q.size())});
  return out;
}

TEST(TextSearchLine, ByteModesAgreeWithAPlainSearch) {
  // The fixed seed gives the same sequence of cases on each run with the same library, so a
  // failure can be repeated.
  std::mt19937 rng(99);
  const std::string alphabet = "aAbBhH t";
  auto pick = [&](std::size_t hi) { return std::uniform_int_distribution<std::size_t>(0, hi)(rng); };
  // Takes the maximum length first. minLength must not exceed maxLength, because the unsigned
  // difference would wrap around to a huge length.
  auto text = [&](std::size_t maxLength, std::size_t minLength) {
    std::string s(minLength + pick(maxLength - minLength), 'a');
    for (char& c : s) c = alphabet[pick(alphabet.size() - 1)];
    return s;
  };
  for (int i = 0; i < 2000; ++i) {
    // Lines have 0 to 30 characters and queries 1 to 4. With only eight letters to draw from,
    // hits, near misses and overlapping candidates are common.
    const std::string line = text(30, 0);
    const std::string query = text(4, 1);
    const bool fold = i % 2 == 0;
    ASSERT_EQ(TextSearch::matches(line, SearchQuery{query, !fold}), naive(line, query, fold))
        << '"' << line << "\" / \"" << query << '"';
  }
}

// ---------------------------------------------------------------------------
// Documents

TEST(TextSearchDocument, ForwardAndBackward) {
  // Matches of "ab": (1, 2-4), (1, 6-8), (3, 0-2).
  const TextLines lines = doc({"xyz", "  ab  ab", "", "ab"});
  struct Case {
    const char* name;
    TextPosition from;
    bool forward;
    std::optional<Match> found;
  };
  // The two directions treat the start column differently. Forward accepts a match starting at or
  // after it, backward only one starting strictly before it. From (1, 6), forward gives the match
  // at 6 and backward the one at 2, so repeating a backward search from the match just found moves
  // on. Line numbers outside the document are clamped to the nearest line.
  const std::vector<Case> cases = {
      {"forward from the top", {0, 0}, true, at(1, 2, 4)},
      {"forward, match at the start column", {1, 6}, true, at(1, 6, 8)},
      {"forward, past the start line", {1, 7}, true, at(3, 0, 2)},
      {"forward, wraps to the top", {3, 1}, true, at(1, 2, 4, true)},
      {"backward, before the column", {1, 6}, false, at(1, 2, 4)},
      {"backward, last match of an earlier line", {3, 0}, false, at(1, 6, 8)},
      {"backward, wraps to the end", {1, 2}, false, at(3, 0, 2, true)},
      {"line past the end is the last line", {99, 0}, true, at(3, 0, 2)},
      {"negative line is line 0", {-5, 0}, false, at(3, 0, 2, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextSearch::find(anyCase("AB"), lines, c.from, c.forward), c.found);
  }
}

TEST(TextSearchDocument, OnlyMatchOnTheStartLine) {
  // Matches are laid out from the start of the line, not from the search position. "aaa" holds
  // just 0-2, so a forward search from column 1 does not report 1-3 but wraps round to 0-2.
  const TextLines one = doc({"aaa"});
  EXPECT_EQ(TextSearch::find(exact("aa"), one, {0, 1}, true), at(0, 0, 2, true));
  EXPECT_EQ(TextSearch::find(exact("aa"), one, {0, 0}, true), at(0, 0, 2));
  EXPECT_EQ(TextSearch::find(exact("aa"), one, {0, 0}, false), at(0, 0, 2, true));
  EXPECT_EQ(TextSearch::find(exact("aa"), one, {0, 1}, false), at(0, 0, 2));

  const TextLines later = doc({"b", "x a", "y"});
  EXPECT_EQ(TextSearch::find(exact("a"), later, {0, 0}, true), at(1, 2, 3));
  // The start line is visited a second time after wrapping, for the part left out at first.
  // Without that second visit the only match, lying before column 3 of this line, would be missed.
  EXPECT_EQ(TextSearch::find(exact("a"), later, {1, 3}, true), at(1, 2, 3, true));
}

TEST(TextSearchDocument, NothingToFind) {
  // An empty query and an empty document are ordinary cases that end as not found, not as errors
  // or stopped searches. For collect they give an empty result that still has a value, which keeps
  // them apart from a stopped count.
  EXPECT_EQ(TextSearch::search(anyCase(""), doc({"a"}), {0, 0}, true, never), Outcome::notFound());
  EXPECT_EQ(TextSearch::search(anyCase("a"), doc({}), {0, 0}, true, never), Outcome::notFound());
  EXPECT_EQ(TextSearch::search(anyCase("q"), doc({"a", "b"}), {0, 0}, false, never), Outcome::notFound());
  EXPECT_EQ(TextSearch::find(anyCase(""), doc({"a"}), {0, 0}, true), std::nullopt);
  EXPECT_EQ(TextSearch::collect(anyCase(""), doc({"a"}), 5, never), Collected{});
  EXPECT_EQ(TextSearch::collect(anyCase("a"), doc({}), 5, never), Collected{});
}

TEST(TextSearchDocument, StopPolling) {
  std::vector<std::string> thousand(1000, "nothing");
  thousand.back() = "needle";
  const TextLines small(thousand);
  // 999 lines after the start line: no count reaches 1024.
  EXPECT_EQ(TextSearch::search(exact("needle"), small, {0, 0}, true, always), Outcome::found(at(999, 0, 6)));
  // Going backward from (0, 0) nothing lies before the start, so the search wraps at once and
  // meets the last line first.
  EXPECT_EQ(TextSearch::search(exact("needle"), small, {0, 0}, false, always),
            Outcome::found(at(999, 0, 6, true)));

  std::vector<std::string> five(5000, "nothing");
  five.back() = "needle";
  const TextLines big(five);
  EXPECT_EQ(TextSearch::search(exact("needle"), big, {0, 0}, true, always), Outcome::stopped());
  EXPECT_EQ(TextSearch::search(exact("needle"), big, {0, 0}, true, never), Outcome::found(at(4999, 0, 6)));
  // A stopped count returns no value at all, not the part counted so far.
  EXPECT_EQ(TextSearch::collect(exact("needle"), big, 10, always), std::nullopt);

  // The predicate is asked before the 1024th, 2048th, ... line.
  int asked = 0;
  // Answers true only to the second question, so it shows both that the search goes on after a
  // refusal and that it asks nothing more once told to stop.
  const TextSearch::StopPredicate counting = [&] { return ++asked == 2; };
  EXPECT_EQ(TextSearch::search(exact("needle"), big, {0, 0}, true, counting), Outcome::stopped());
  EXPECT_EQ(asked, 2);
  // The counter must go back to zero before the predicate is used again. Otherwise it would
  // continue from 3, never equal 2, and the count would run to its end.
  asked = 0;
  EXPECT_EQ(TextSearch::collect(exact("needle"), big, 10, counting), std::nullopt);
  EXPECT_EQ(asked, 2);  // lines 0 and 1024
}

TEST(TextSearchDocument, Collect) {
  const TextLines lines = doc({"ab ab", "", "xAB"});
  // The limit caps the positions kept, not the total. With a limit of 2 the match at (2, 1) is
  // left out of the list but still counted, giving 3. A limit of zero or below keeps no positions
  // and still counts.
  EXPECT_EQ(TextSearch::collect(anyCase("ab"), lines, 2, never), (Collected{{{0, 0}, {0, 3}}, 3}));
  EXPECT_EQ(TextSearch::collect(anyCase("ab"), lines, 10, never), (Collected{{{0, 0}, {0, 3}, {2, 1}}, 3}));
  EXPECT_EQ(TextSearch::collect(anyCase("ab"), lines, 0, never), (Collected{{}, 3}));
  EXPECT_EQ(TextSearch::collect(anyCase("ab"), lines, -1, never), (Collected{{}, 3}));
}

// Every match of a document, for checking search against brute force.
std::vector<Match> everyMatch(const std::vector<std::string>& lines, const SearchQuery& q) {
  std::vector<Match> out;
  for (std::size_t l = 0; l < lines.size(); ++l)
    for (const IndexRange& r : TextSearch::matches(lines[l], q)) out.push_back(at(static_cast<std::int64_t>(l), r.lower, r.upper));
  return out;
}

TEST(TextSearchDocument, SearchAgreesWithTheListOfAllMatches) {
  std::mt19937 rng(5);
  auto pick = [&](std::size_t hi) { return std::uniform_int_distribution<std::size_t>(0, hi)(rng); };
  const std::vector<std::string> words = {"ab", "x", "AB", "\xC3\xA9", "abab", " "};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> lines(1 + pick(8));
    for (std::string& line : lines)
      for (std::size_t w = pick(4); w > 0; --w) line += words[pick(words.size() - 1)];
    // The rounds take turns between the exact, ASCII-folding and Unicode modes. The É query should
    // find the é among the words.
    const SearchQuery q = round % 3 == 0 ? exact("ab") : round % 3 == 1 ? anyCase("ab") : anyCase("\xC3\x89");
    const TextLines text(lines);
    const std::vector<Match> all = everyMatch(lines, q);
    // At most 9 lines of 4 words, each with two matches at most, give 72 matches, far below the
    // limit of 1000. The result can be dereferenced because `never` cannot stop the count.
    EXPECT_EQ(TextSearch::collect(q, text, 1000, never)->total, static_cast<std::int64_t>(all.size()));
    for (std::int64_t l = 0; l < static_cast<std::int64_t>(lines.size()); ++l) {
      // Lines may be empty or shorter than 6 columns, so some start positions lie past the end of
      // their line.
      for (std::int64_t col = 0; col <= 6; ++col) {
        const TextPosition from{l, col};
        // Forward: the first match starting at or after `from`, else the first.
        std::optional<Match> fwd;
        for (const Match& m : all)
          if (!(m.range.lower < from)) { fwd = m; break; }
        // With no match on the wanted side the answer wraps, and the range is copied into a new
        // match so that the flag can be set. An empty list leaves the expectation as nullopt.
        if (!fwd && !all.empty()) fwd = Match{all.front().range, true};
        // Backward: the last match starting before `from`, else the last.
        std::optional<Match> back;
        for (auto it = all.rbegin(); it != all.rend(); ++it)
          if (it->range.lower < from) { back = *it; break; }
        if (!back && !all.empty()) back = Match{all.back().range, true};
        ASSERT_EQ(TextSearch::find(q, text, from, true), fwd) << "round " << round << " from " << l << "," << col;
        ASSERT_EQ(TextSearch::find(q, text, from, false), back) << "round " << round << " from " << l << "," << col;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Steps

// Runs a search, stopping it at every question and running it again, until
// it ends.
Outcome runStopping(TextSearch::Search& search) {
  // The search object keeps its place between calls to run, so this ends only if each run gets
  // further before it stops. The bound turns a search that makes no progress into a test failure
  // instead of a hang.
  for (int i = 0; i < 1'000'000; ++i) {
    const Outcome outcome = search.run(always);
    if (outcome.kind != Outcome::Kind::stopped) return outcome;
  }
  // ADD_FAILURE is used because the fatal gtest assertions need a function returning void. It does
  // not leave the function, so a value must still be returned.
  ADD_FAILURE() << "the search never ended";
  return Outcome::stopped();
}

std::optional<Collected> countStopping(TextSearch::Count& count) {
  for (int i = 0; i < 1'000'000; ++i) {
    if (std::optional<Collected> collected = count.run(always)) return collected;
  }
  ADD_FAILURE() << "the count never ended";
  return std::nullopt;
}

TEST(TextSearchSteps, ALineOfMegabytesIsSearchedInBoundedSteps) {
  const std::int64_t size = 2'000'000;
  // The match sits at the very end, so the whole line has to be read. It starts at column
  // 2,000,000 here but at 1,000,000 in the accented line, where each é takes two bytes and one
  // column.
  const std::string ascii = std::string(size, 'a') + "Needle";
  // Two-byte characters: the unicode mode folds the line a window at a time.
  std::string accented;
  for (std::int64_t i = 0; i < size / 2; ++i) accented += "\xC3\xA9";
  accented += "N\xC3\x89" "edle";
  const TextLines one = doc({ascii});

  // Asked inside the one line, so a caller can stop there.
  int asked = 0;
  const TextSearch::StopPredicate counting = [&] {
    ++asked;
    return false;
  };
  EXPECT_EQ(TextSearch::search(exact("Needle"), one, {0, 0}, true, counting),
            Outcome::found(at(0, size, size + 6)));
  EXPECT_GE(asked, size / TextSearch::kStepBytes);
  asked = 0;
  EXPECT_EQ(TextSearch::collect(exact("Needle"), one, 10, counting), (Collected{{{0, size}}, 1}));
  EXPECT_GE(asked, size / TextSearch::kStepBytes);
  EXPECT_EQ(TextSearch::search(exact("Needle"), one, {0, 0}, true, always), Outcome::stopped());
  // The match starts exactly at the given column, so it does not count as lying before it, and the
  // search must read through the line and is stopped on the way.
  EXPECT_EQ(TextSearch::search(exact("Needle"), one, {0, size}, false, always), Outcome::stopped());
  EXPECT_EQ(TextSearch::collect(exact("Needle"), one, 10, always), std::nullopt);

  // No step looks at more bytes than its budget, in every mode.
  struct Case {
    const char* name;
    const std::string* line;
    SearchQuery query;
    std::int64_t column;  // of the match
  };
  // The third query folds to "neessdle", which is pure ASCII, so the ASCII line cannot be skipped
  // and is read to its end without a match; -1 marks that. The matching queries are six columns
  // long, which gives the + 6 below.
  const std::vector<Case> cases = {
      {"exact", &ascii, exact("Needle"), size},
      {"ascii fold", &ascii, anyCase("NEEDLE"), size},
      {"unicode, ascii line", &ascii, anyCase("NEE\xC3\x9F" "dle"), -1},
      {"unicode, folded line", &accented, anyCase("n\xC3\xA9" "EDLE"), size / 2},
  };
  constexpr std::int64_t kBudget = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextLines lines = doc({"", *c.line});
    for (const bool forward : {true, false}) {
      TextSearch::Search search(c.query, lines, {0, 0}, forward, kBudget);
      std::int64_t before = 0;
      std::int64_t questions = 0;
      // looked() is a running total, so the difference between two questions is the work of one
      // step. The count of questions is checked as well: 2,000,006 bytes in steps of 1000 must
      // bring at least 1999.
      const Outcome outcome = search.run([&] {
        EXPECT_LE(search.looked() - before, kBudget);
        before = search.looked();
        ++questions;
        return false;
      });
      EXPECT_GE(questions, static_cast<std::int64_t>(c.line->size()) / kBudget - 1);
      if (c.column < 0) {
        EXPECT_EQ(outcome, Outcome::notFound());
      } else {
        EXPECT_EQ(outcome, Outcome::found(at(1, c.column, c.column + 6, !forward)));
      }
    }
  }
}

TEST(TextSearchSteps, SteppedSearchesAndCountsAgreeWithOneGo) {
  // Lines short enough to be searched in one step by default; searched
  // again in steps of a few bytes, every match straddles some step's end.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    SearchQuery query;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::vector<Case> cases = {
      {"overlapping candidates", {"aaaaaaaaaaa", "xaaay", "", "aa"}, exact("aa")},
      {"three of a kind", {"aaaaaaaa", "baaab"}, exact("aaa")},
      {"ascii fold", {"ThEn then THEN", "thenthen", "tHe"}, anyCase("then")},
      {"after surrogate pairs", {emoji + "ab" + emoji + "ab" + emoji + emoji + "ab", "ab"},
       exact("ab")},
      {"a pair in the query", {"b" + emoji + "a B" + emoji + "A", emoji + emoji}, anyCase("b" + emoji + "a")},
      {"pairs alone", {"x" + emoji + emoji + "y" + emoji}, exact(emoji)},
      {"ideographs", {"\xE4\xB8\xAD\xE6\x96\x87" "abc\xE4\xB8\xAD\xE6\x96\x87" "ABC"},
       anyCase("\xE6\x96\x87" "A")},
      {"sharp s for ss", {"straSSe STRASSE stra\xC3\x9F" "e ss\xC3\x9F", "SS"},
       anyCase("stra\xC3\x9F" "e")},
      {"ss for sharp s", {"stra\xC3\x9F" "e \xC3\x9F\xC3\x9F s\xC3\x9F" "s"}, anyCase("\xC3\x9F")},
      {"decomposed accents", {"cafe\xCC\x81 CAF\xC3\x89 caf\xC3\xA9" + emoji + "E\xCC\x81"},
       anyCase("\xC3\xA9")},
      {"greek sigmas",
       {"\xCE\x9F\xCE\xB4\xCF\x8C\xCF\x82 \xCE\xBF\xCE\x94\xCE\x8C\xCE\xA3\xCF\x83"},
       anyCase("\xCF\x8C\xCF\x83")},
      {"kelvin sign", {"k K \xE2\x84\xAA kk"}, anyCase("\xE2\x84\xAA")},
      // A long s folds to s: "ss" only where the sharp s is whole.
      {"half a folded character", {"xs\xC3\x9Fs", "\xC3\x9F"}, anyCase("\xC5\xBFs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextLines lines(c.lines);
    const std::optional<Collected> whole = TextSearch::collect(c.query, lines, 1000, never);
    ASSERT_TRUE(whole);
    // Guards against a case that matches nothing, for which the comparisons below would agree
    // without testing much.
    EXPECT_GT(whole->total, 0);
    // Steps of 1 byte are shorter than an accented letter or a four-byte emoji, so these runs end
    // only if a step can still get past a character larger than its budget.
    for (const std::int64_t step : {1, 4, 5, 6, 7, 9, 16}) {
      SCOPED_TRACE(step);
      TextSearch::Count count(c.query, lines, 1000, step);
      EXPECT_EQ(countStopping(count), whole);
      for (std::int64_t l = 0; l < static_cast<std::int64_t>(c.lines.size()); ++l) {
        // This is the length in bytes, used as an upper bound for the UTF-16 columns. On lines
        // with non-ASCII text some start positions therefore lie past the end, and others fall
        // between the two halves of a surrogate pair.
        const auto columns = static_cast<std::int64_t>(c.lines[l].size());
        for (std::int64_t column = 0; column <= columns; ++column) {
          for (const bool forward : {true, false}) {
            const TextPosition from{l, column};
            const Outcome once = TextSearch::search(c.query, lines, from, forward, never);
            TextSearch::Search stepped(c.query, lines, from, forward, step);
            ASSERT_EQ(runStopping(stepped), once)
                << "from " << l << "," << column << (forward ? " forward" : " backward");
            // Going on where it stopped: nothing looked at twice.
            TextSearch::Search straight(c.query, lines, from, forward, step);
            // The same step size without stops gives the reference amount of work. If a resumed
            // search went back over bytes it had already seen, its total would be higher.
            straight.run(never);
            EXPECT_EQ(stepped.looked(), straight.looked());
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Pattern fields

TEST(RegexLines, SplitsAndDropsBlankLines) {
  // Lines made only of white space are dropped, but spaces around other text stay, because they
  // are part of a pattern: "b c " keeps its last space. Since blank lines vanish, "\r\n" leaves no
  // empty entry behind.
  EXPECT_EQ(regexLines("a\r\n\n  \nb c "), (std::vector<std::string>{"a", "b c "}));
  EXPECT_EQ(regexLines("x\vy\fz\rw"), (std::vector<std::string>{"x", "y", "z", "w"}));
  // The separators are U+0085, U+2028 and U+2029, which take two or three bytes in UTF-8 and must
  // be removed whole.
  EXPECT_EQ(regexLines("p\xC2\x85q\xE2\x80\xA8r\xE2\x80\xA9s"), (std::vector<std::string>{"p", "q", "r", "s"}));
  EXPECT_EQ(regexLines("\t\xC2\xA0\xE3\x80\x80\n ^x$ "), std::vector<std::string>{" ^x$ "});  // NBSP, ideographic space
  EXPECT_TRUE(regexLines("").empty());
}

TEST(Utf16Count, Bytes) {
  const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  // The ten bytes hold characters of 1, 2, 3 and 4 bytes. The first three count as one unit each
  // and the emoji as a surrogate pair, so 1 + 1 + 1 + 2 = 5.
  EXPECT_EQ(utf16Count(s.data(), static_cast<std::int64_t>(s.size())), 5);
  // A null pointer gives 0 even with a positive length, and a length of zero or below gives 0
  // without an error.
  EXPECT_EQ(utf16Count(nullptr, 4), 0);
  EXPECT_EQ(utf16Count(s.data(), 0), 0);
  EXPECT_EQ(utf16Count(s.data(), -3), 0);
}

}  // namespace
}  // namespace tarvel::models
