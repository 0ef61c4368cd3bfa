// The output text: its lines, what a replacement reports, and undo and redo
// of replacements through the window's undo manager, checked against the
// text rebuilt from scratch.
#include "app/merge/merge_output_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/models/merge/undo_manager.h"

namespace tarvel::merge {
namespace {

using models::IndexRange;

TEST(MergeOutputText, LinesAndNumberedLines) {
  struct Case {
    std::u16string text;
    std::int64_t lineCount;
    std::int64_t numbered;
    std::int64_t counted;  // as the engine counts the saved text
  };
  const Case cases[] = {
      {u"", 1, 1, 0},     {u"\n", 2, 1, 1},        {u"a", 1, 1, 1},
      {u"a\n", 2, 1, 1},  {u"a\nb\nc\n", 4, 3, 3}, {u"a\nb", 2, 2, 2},
      {u"\n\n", 3, 2, 2}, {u"a\u2028b", 2, 2, 2},  // a line separator ends a line too
  };
  for (const Case& c : cases) {
    MergeOutputText text(c.text);
    EXPECT_EQ(text.lines().lineCount(), c.lineCount);
    EXPECT_EQ(text.numberedLineCount(), c.numbered);
    EXPECT_EQ(text.countedLineCount(), c.counted);
  }
  MergeOutputText text(u"one\ntwo\r\n\nlast");
  EXPECT_EQ(text.line(0), u"one");
  EXPECT_EQ(text.line(1), u"two\r");  // CR is text here: breaks are LF
  EXPECT_EQ(text.line(2), u"");
  EXPECT_EQ(text.line(3), u"last");
  EXPECT_EQ(text.line(4), u"");
  EXPECT_EQ(text.lineAndColumn(6), (std::pair<std::int64_t, std::int64_t>(1, 2)));
  EXPECT_EQ(text.lineAndColumn(1000), (std::pair<std::int64_t, std::int64_t>(3, 4)));
  EXPECT_EQ(text.offset(3, 99), text.length());
  EXPECT_TRUE(text.isLineStart(0));
  EXPECT_TRUE(text.isLineStart(4));
  EXPECT_FALSE(text.isLineStart(5));
}

TEST(MergeOutputText, AReplacementReportsTheLinesItTouched) {
  MergeOutputText text(u"aa\nbb\ncc\n");
  std::vector<MergeOutputText::Edit> edits;
  text.onReplaced = [&](const MergeOutputText::Edit& e) { edits.push_back(e); };
  // "bb\n" becomes two longer lines.
  text.replace({3, 6}, u"xxxx\nyyyyyy\n", nullptr);
  ASSERT_EQ(edits.size(), 1u);
  const MergeOutputText::Edit& e = edits[0];
  EXPECT_EQ(e.replaced, (IndexRange{3, 6}));
  EXPECT_EQ(e.length, 12);
  EXPECT_TRUE(e.atLineStart);
  EXPECT_EQ(e.firstLine, 1);
  EXPECT_EQ(e.oldLastLine, 2);
  EXPECT_EQ(e.newLastLine, 3);
  EXPECT_EQ(e.longestLineUTF8, 6);
  EXPECT_EQ(text.text(), u"aa\nxxxx\nyyyyyy\ncc\n");
  EXPECT_EQ(text.lines(), models::LineIndex(std::u16string_view(text.text())));
  // UTF-8 lengths count what the saved line will take.
  text.replace({0, 2}, u"中文\U0001F600", nullptr);
  EXPECT_EQ(edits.back().longestLineUTF8, 3 + 3 + 4);
  EXPECT_TRUE(edits.back().atLineStart);
  // Nothing replaced by nothing is no edit.
  text.replace({4, 4}, u"", nullptr);
  EXPECT_EQ(edits.size(), 2u);
}

TEST(MergeOutputText, UndoAndRedoGiveBackEveryTextOfARandomRun) {
  std::mt19937 random(7);
  MergeOutputText text(u"alpha\nbeta\ngamma\n");
  models::UndoManager undo;
  std::vector<std::u16string> history{text.text()};
  const std::u16string pieces[] = {u"", u"x", u"\n", u"line\n", u"中\n文", u"\u2029"};
  for (int step = 0; step < 60; ++step) {
    const auto length = text.length();
    std::uniform_int_distribution<std::int64_t> at(0, length);
    std::int64_t a = at(random), b = at(random);
    if (a > b) std::swap(a, b);
    const std::u16string& piece = pieces[random() % std::size(pieces)];
    if (a == b && piece.empty()) continue;
    undo.beginUndoGrouping();
    text.replace({a, b}, piece, &undo);
    undo.endUndoGrouping();
    history.push_back(text.text());
    ASSERT_EQ(text.lines(), models::LineIndex(std::u16string_view(text.text())));
  }
  for (auto it = history.rbegin() + 1; it != history.rend(); ++it) {
    ASSERT_TRUE(undo.undo());
    ASSERT_EQ(text.text(), *it);
    ASSERT_EQ(text.lines(), models::LineIndex(std::u16string_view(text.text())));
  }
  EXPECT_FALSE(undo.canUndo());
  for (auto it = history.begin() + 1; it != history.end(); ++it) {
    ASSERT_TRUE(undo.redo());
    ASSERT_EQ(text.text(), *it);
  }
}

// A snapshot for work elsewhere is the text's own storage, taken without a
// copy; it keeps its text through edits and undo, and once no snapshot is
// held an edit changes the text where it is.
TEST(MergeOutputText, ASnapshotSharesTheTextAndKeepsItThroughEdits) {
  models::UndoManager undo;
  MergeOutputText text(u"one\ntwo\n");
  std::shared_ptr<const std::u16string> snapshot = text.snapshot();
  EXPECT_EQ(snapshot.get(), &text.text());
  text.replace(IndexRange{0, 3}, u"ONE", &undo);
  EXPECT_EQ(text.text(), u"ONE\ntwo\n");
  EXPECT_EQ(text.line(0), u"ONE");
  EXPECT_EQ(*snapshot, u"one\ntwo\n");
  std::shared_ptr<const std::u16string> second = text.snapshot();
  ASSERT_TRUE(undo.undo());
  EXPECT_EQ(text.text(), u"one\ntwo\n");
  EXPECT_EQ(*second, u"ONE\ntwo\n");
  EXPECT_EQ(*snapshot, u"one\ntwo\n");
  snapshot.reset();
  second.reset();
  const std::u16string* storage = &text.text();
  text.replace(IndexRange{4, 7}, u"TWO", nullptr);
  EXPECT_EQ(&text.text(), storage);
  EXPECT_EQ(text.text(), u"one\nTWO\n");
  EXPECT_EQ(text.line(1), u"TWO");
}

// Undo keeps what a replacement removed. Most of the text (a cut of all of
// it) is kept by sharing the old storage, not by a copy made while the
// window waits; a smaller part is copied, so that a few units do not keep
// a large text alive.
TEST(MergeOutputText, UndoSharesMostOfATextItRemovedAndCopiesASmallPart) {
  struct Case {
    const char* name;
    IndexRange range;
    std::u16string units;
    bool shared;
  };
  const std::u16string original = u"aaaa\nbbbb\ncccc\ndddd\n";
  const Case cases[] = {
      {"all of it cut", {0, 20}, u"", true},
      {"most of it replaced", {2, 18}, u"x\ny", true},
      {"a word typed over", {5, 9}, u"B", false},
      {"half of it cut", {0, 10}, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::UndoManager undo;
    MergeOutputText text(original);
    std::shared_ptr<const std::u16string> before = text.snapshot();
    undo.beginUndoGrouping();
    text.replace(c.range, c.units, &undo);
    undo.endUndoGrouping();
    const std::u16string edited = text.text();
    EXPECT_EQ(before.use_count() > 1, c.shared);
    before.reset();
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(text.text(), original);
    EXPECT_EQ(text.lines(), models::LineIndex(std::u16string_view(original)));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(text.text(), edited);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(text.text(), original);
  }
}

// A replacement prepared on another thread from a snapshot (a large paste)
// is the replacement `replace` makes: the same text, lines, report and undo;
// applying it swaps in the text made there, without copying it. One
// prepared from a text that changed since is refused.
TEST(MergeOutputText, APreparedReplacementIsTheReplacementMadeInPlace) {
  struct Case {
    const char* name;
    std::u16string text;
    IndexRange range;
    std::u16string units;
  };
  const Case cases[] = {
      {"into the empty text", u"", {0, 0}, u"one\ntwo\n"},
      {"over all of it", u"aa\nbb\n", {0, 6}, u"x\ny\nz"},
      {"inside a line", u"aa\nbbbb\ncc", {4, 6}, u"1\n22\n3"},
      {"between a pair's halves", u"中\U0001F600\n", {2, 2}, u"\u2028文"},
      {"removing lines", u"aa\nbb\ncc\n", {2, 7}, u""},
      {"a range past the end", u"abc", {1, 99}, u"Z"},
  };
  const auto same = [](const MergeOutputText::Edit& a, const MergeOutputText::Edit& b) {
    EXPECT_EQ(a.replaced, b.replaced);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.atLineStart, b.atLineStart);
    EXPECT_EQ(a.firstLine, b.firstLine);
    EXPECT_EQ(a.oldLastLine, b.oldLastLine);
    EXPECT_EQ(a.newLastLine, b.newLastLine);
    EXPECT_EQ(a.longestLineUTF8, b.longestLineUTF8);
    EXPECT_EQ(a.version, b.version);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::UndoManager inPlaceUndo;
    models::UndoManager preparedUndo;
    MergeOutputText inPlace(c.text);
    MergeOutputText prepared(c.text);
    std::vector<MergeOutputText::Edit> inPlaceEdits;
    std::vector<MergeOutputText::Edit> preparedEdits;
    inPlace.onReplaced = [&](const MergeOutputText::Edit& e) { inPlaceEdits.push_back(e); };
    prepared.onReplaced = [&](const MergeOutputText::Edit& e) { preparedEdits.push_back(e); };

    inPlaceUndo.beginUndoGrouping();
    inPlace.replace(c.range, c.units, &inPlaceUndo);
    inPlaceUndo.endUndoGrouping();

    MergeOutputText::Prepared made;
    std::thread([&, snapshot = prepared.snapshot(), version = prepared.version()]() mutable {
      made = MergeOutputText::prepare(std::move(snapshot), version, c.range, c.units);
    }).join();
    const std::u16string* storage = made.text.get();
    preparedUndo.beginUndoGrouping();
    ASSERT_TRUE(prepared.apply(std::move(made), &preparedUndo));
    preparedUndo.endUndoGrouping();

    EXPECT_EQ(&prepared.text(), storage);
    EXPECT_EQ(prepared.text(), inPlace.text());
    EXPECT_EQ(prepared.lines(), inPlace.lines());
    ASSERT_EQ(preparedEdits.size(), 1u);
    ASSERT_EQ(inPlaceEdits.size(), 1u);
    same(preparedEdits[0], inPlaceEdits[0]);

    ASSERT_TRUE(preparedUndo.undo());
    EXPECT_EQ(prepared.text(), c.text);
    EXPECT_EQ(prepared.lines(), models::LineIndex(std::u16string_view(c.text)));
    ASSERT_TRUE(preparedUndo.redo());
    EXPECT_EQ(prepared.text(), inPlace.text());

    // Made from a text that changed since: nothing happens.
    MergeOutputText::Prepared stale =
        MergeOutputText::prepare(prepared.snapshot(), prepared.version(), c.range, c.units);
    prepared.replace({0, 0}, u"x", nullptr);
    const std::u16string now = prepared.text();
    const std::size_t edits = preparedEdits.size();
    EXPECT_FALSE(prepared.apply(std::move(stale), &preparedUndo));
    EXPECT_EQ(prepared.text(), now);
    EXPECT_EQ(preparedEdits.size(), edits);
  }
}

// An undo entry takes a replacement staged for it (the undo of that very
// inverse, from the text as it is) instead of making it in place, with the
// same result and history; a staged one for another version or range is
// left and the entry makes its own.
TEST(MergeOutputText, AStagedReplacementIsTakenOnlyByTheEntryItWasMadeFor) {
  models::UndoManager undo;
  MergeOutputText text(u"one\ntwo\nthree\n");
  undo.beginUndoGrouping();
  text.replace({4, 8}, u"", &undo);
  undo.endUndoGrouping();
  const auto staged = [&](IndexRange range, std::u16string units) {
    return MergeOutputText::prepare(text.snapshot(), text.version(), range, std::move(units));
  };
  const std::shared_ptr<const MergeOutputText::Inverse> next =
      MergeOutputText::inverseOf(undo.nextUndoAbout(&text));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->at, (IndexRange{4, 4}));
  EXPECT_EQ(next->removed(), u"two\n");

  MergeOutputText::Prepared own = staged(next->at, std::u16string(next->removed()));
  const std::u16string* storage = own.text.get();
  text.stage(std::move(own));
  ASSERT_TRUE(undo.undo());
  EXPECT_TRUE(text.unstage()) << "the entry took it";
  EXPECT_EQ(&text.text(), storage);
  EXPECT_EQ(text.text(), u"one\ntwo\nthree\n");
  EXPECT_EQ(text.lines(), models::LineIndex(std::u16string_view(text.text())));

  // Staged for another range, then for an older version: made in place.
  text.stage(staged({0, 0}, u"two\n"));
  ASSERT_TRUE(undo.redo());
  EXPECT_FALSE(text.unstage());
  EXPECT_EQ(text.text(), u"one\nthree\n");
  MergeOutputText::Prepared old = staged({4, 4}, u"two\n");
  text.replace({0, 3}, u"ONE", nullptr);
  text.stage(std::move(old));
  ASSERT_TRUE(undo.undo());
  EXPECT_FALSE(text.unstage());
  EXPECT_EQ(text.text(), u"ONE\ntwo\nthree\n");
}

TEST(MergeOutputText, Utf8Length) {
  EXPECT_EQ(utf8Length(u""), 0);
  EXPECT_EQ(utf8Length(u"abc"), 3);
  EXPECT_EQ(utf8Length(u"é"), 2);
  EXPECT_EQ(utf8Length(u"中"), 3);
  EXPECT_EQ(utf8Length(u"\U0001F600"), 4);
  const char16_t lone[] = {0xD800, u'a'};
  EXPECT_EQ(utf8Length(std::u16string_view(lone, 2)), 3 + 1);  // U+FFFD, then a
  // Long runs of ASCII with other units between them, at every alignment:
  // counted as unit by unit.
  std::mt19937 random(7);
  const char16_t others[] = {0xE9, 0x4E2D, 0xD83D, 0xDE00, 0xDC00, 0xD800};
  for (int round = 0; round < 200; ++round) {
    std::u16string text;
    while (text.size() < 300) {
      text.append(random() % 70, u'a');
      text += others[random() % std::size(others)];
    }
    ASSERT_EQ(utf8Length(text), utf8LengthWithin(text, 0, static_cast<std::int64_t>(text.size())))
        << round;
  }
}

TEST(MergeOutputText, TheLongestLineAfterEditsKnownFromTheEditsMatchesTheLineCountedWhole) {
  // Edits in a row within a long line (its length then follows from each
  // edit, not from the line counted again), with pairs split and joined,
  // lines added and joined above and within it, and undo of all of them.
  std::u16string line;
  while (line.size() < 20000) line += u"ab\u00e9\u4e2d\U0001F600";
  MergeOutputText text(u"top\n" + line + u"\nend\n");
  models::UndoManager undo;
  std::vector<MergeOutputText::Edit> edits;
  text.onReplaced = [&](const MergeOutputText::Edit& e) { edits.push_back(e); };
  // Offsets from a line's start at the time of the edit.
  const auto on = [&](std::int64_t l, std::int64_t from, std::int64_t to) {
    const std::int64_t start = text.lines().startOfLine(l);
    return IndexRange{start + from, start + to};
  };
  const auto end = [&](std::int64_t l, std::int64_t back) {
    const auto n = static_cast<std::int64_t>(text.line(l).size());
    return on(l, n - back, n);
  };
  const std::int64_t pair = 2 + 1000 * 6 + 4;  // a high half, after two typed units
  struct Case {
    const char* name;
    std::function<IndexRange()> range;
    std::u16string units;
  };
  const char16_t high[] = {0xD83D};
  const Case cases[] = {
      {"typed", [&] { return on(1, 0, 0); }, u"x"},
      {"typed again", [&] { return on(1, 1, 1); }, u"\u4e2d"},
      {"inside a pair", [&] { return on(1, pair + 1, pair + 1); }, u"q"},
      {"the pair joined", [&] { return on(1, pair + 1, pair + 2); }, u""},
      {"a high half taken", [&] { return on(1, pair, pair + 1); }, u""},
      {"put back", [&] { return on(1, pair, pair); }, std::u16string(high, 1)},
      {"a selection replaced", [&] { return on(1, 100, 3000); }, u"\U0001F601\u00e9"},
      {"a line added above", [&] { return on(0, 0, 0); }, u"new\n"},
      {"typed on the moved line", [&] { return on(2, 1, 1); }, u"y"},
      {"the line's last units", [&] { return end(2, 3); }, u"z"},
      {"lines joined", [&] { return on(2, -1, 0); }, u""},
      {"typed on the joined line", [&] { return on(1, 2, 2); }, u"w"},
  };
  const auto longestTouched = [&](const MergeOutputText::Edit& e) {
    std::int64_t longest = 0;
    for (std::int64_t l = e.firstLine; l <= e.newLastLine; ++l) {
      longest = std::max(longest, utf8Length(text.line(l)));
    }
    return longest;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    edits.clear();
    const std::int64_t before = text.version();
    text.replace(c.range(), c.units, &undo);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].version, before + 1);
    EXPECT_EQ(edits[0].longestLineUTF8, longestTouched(edits[0]));
  }
  while (undo.undoCount() > 0) {
    edits.clear();
    ASSERT_TRUE(undo.undo());
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].longestLineUTF8, longestTouched(edits[0]));
  }
  EXPECT_EQ(text.text(), u"top\n" + line + u"\nend\n");
}

}  // namespace
}  // namespace tarvel::merge
