// The cache of laid-out lines: which entries a full cache gives up, where
// they are freed, and line numbers drawn from cached digits.
#include "app/views/line_layout.h"

#include "app/views/line_release.h"
#include "app/views/long_line.h"
#include "app/views/text_editing.h"
#include "app/views/tests/line_look.h"

#include <gtest/gtest.h>

#include <random>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace tarvel::views {
namespace {

using testing::monospacedLook;

// An edit of a long line: the units [from, to) replaced by `inserted`.
struct Edit {
  const char* name;
  std::int64_t from;
  std::int64_t to;
  QString inserted;
};

// A line of the cache, drawn: a line is laid out when first drawn.
std::shared_ptr<const LaidOutLine> lineOf(LineCache& cache, int n) {
  auto line = cache.line(LineKey{QString::number(n), 0, {}});
  QImage image(64, 20, QImage::Format_ARGB32);
  QPainter painter(&image);
  line->draw(painter, 0, 15, 0, 64, cache.counters());
  return line;
}

// Keeps what the cache hands over for freeing, so the test sees it.
struct Released {
  std::vector<std::shared_ptr<const LaidOutLine>> lines;
  int batches = 0;
};

void keepReleased(LineCache& cache, Released& released) {
  cache.setReleaser([&released](std::vector<std::shared_ptr<const LaidOutLine>> batch) {
    ++released.batches;
    for (auto& line : batch) released.lines.push_back(std::move(line));
  });
}

TEST(LineCache, AFullCacheGivesUpOnlyItsLeastRecentlyUsedLine) {
  LineCache cache(monospacedLook());
  cache.setLimit(100);
  std::vector<std::shared_ptr<const LaidOutLine>> first;
  for (int i = 0; i < 100; ++i) first.push_back(lineOf(cache, i));
  ASSERT_EQ(cache.size(), 100u);
  // Line 0 is used again: line 1 is now the least recently used.
  EXPECT_EQ(lineOf(cache, 0), first[0]);

  const std::int64_t built = cache.counters().layoutsBuilt;
  lineOf(cache, 100);
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_EQ(cache.counters().layoutsBuilt, built + 1);
  // Everything but line 1 is still a hit: no page of lines is laid out again
  // because the cache filled up.
  EXPECT_EQ(lineOf(cache, 0), first[0]);
  for (int i = 2; i < 100; ++i) ASSERT_EQ(lineOf(cache, i), first[i]) << i;
  EXPECT_EQ(cache.counters().layoutsBuilt, built + 1);
  EXPECT_NE(lineOf(cache, 1), first[1]);
  EXPECT_EQ(cache.size(), 100u);
}

TEST(LineCache, DroppedLinesAreHandedOverInBatchesAndAllOfThemOnClear) {
  LineCache cache(monospacedLook());
  Released released;
  keepReleased(cache, released);
  cache.setLimit(10);
  std::vector<std::weak_ptr<const LaidOutLine>> made;
  for (int i = 0; i < 500; ++i) made.push_back(lineOf(cache, i));
  EXPECT_EQ(cache.size(), 10u);
  // 490 dropped: whole batches went out, the rest waits for the next one.
  EXPECT_GE(released.batches, 1);
  EXPECT_LT(released.batches, 490);
  EXPECT_GT(released.lines.size(), 400u);
  EXPECT_LE(released.lines.size(), 490u);
  // Nothing dropped was freed behind the releaser's back, and nothing still
  // cached was handed over.
  for (int i = 0; i < 490; ++i) {
    if (made[static_cast<std::size_t>(i)].expired()) ADD_FAILURE() << "freed early: " << i;
  }
  for (const auto& line : released.lines) {
    for (int i = 490; i < 500; ++i) ASSERT_NE(line, made[static_cast<std::size_t>(i)].lock());
  }

  cache.setLook(monospacedLook());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(released.lines.size(), 500u);
  released.lines.clear();
  for (const auto& line : made) EXPECT_TRUE(line.expired());
}

// A line longer than a layout window, told apart by `n`.
QString longText(int n, qsizetype units) {
  QString text = QString::number(n) + QLatin1Char(' ');
  text.append(QString(units - text.size(), QLatin1Char(static_cast<char>('a' + n % 26))));
  return text;
}

TEST(LineCache, LongLinesAreHeldToABudgetOfTextAndHandedOverAsSoonAsTheyAreDropped) {
  LineCache cache(monospacedLook());
  Released released;
  keepReleased(cache, released);
  std::vector<std::shared_ptr<const LaidOutLine>> shortLines;
  for (int i = 0; i < 10; ++i) shortLines.push_back(lineOf(cache, i));

  // Each version of a line of a megabyte being typed into is a key of its own.
  constexpr qsizetype units = 1'000'000;
  std::vector<std::weak_ptr<const LaidOutLine>> made;
  for (int n = 0; n < 40; ++n) {
    made.push_back(cache.line(LineKey{longText(n, units), 0, {}}));
    ASSERT_LE(cache.units(), LineCache::unitBudget) << n;
    // What had to go is handed over at once, not when a batch fills.
    const auto kept =
        std::max(LineCache::keptLongLines, static_cast<std::size_t>(LineCache::unitBudget / units));
    const std::size_t dropped = n + 1 > static_cast<int>(kept) ? n + 1 - kept : 0;
    ASSERT_EQ(released.lines.size(), dropped) << n;
    for (std::size_t i = 0; i < dropped; ++i) ASSERT_EQ(released.lines[i], made[i].lock()) << n;
  }
  // Short lines are not pushed out by long ones.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lineOf(cache, i), shortLines[i]);
  // The newest long line stays; so do the last few, above the budget.
  const QString huge = longText(99, LineCache::unitBudget + 1);
  const auto hugeLine = cache.line(LineKey{huge, 0, {}});
  EXPECT_EQ(cache.line(LineKey{huge, 0, {}}), hugeLine);
  const QString other = longText(98, LineCache::unitBudget / 2);
  const auto otherLine = cache.line(LineKey{other, 0, {}});
  EXPECT_EQ(cache.line(LineKey{huge, 0, {}}), hugeLine);
  EXPECT_EQ(cache.line(LineKey{other, 0, {}}), otherLine);

  // Forgetting a text drops every entry that shares it, and only those.
  const auto styled = cache.line(LineKey{other, 1, {}});
  released.lines.clear();
  QString equal = other;
  equal.detach();
  const std::size_t before = cache.size();
  cache.forget(equal);
  EXPECT_EQ(cache.size(), before);
  EXPECT_TRUE(released.lines.empty());
  cache.forget(QString(other));
  EXPECT_EQ(cache.size(), before - 2);
  EXPECT_EQ(released.lines.size(), 2u);
  EXPECT_NE(cache.line(LineKey{other, 0, {}}), otherLine);
  cache.clear();
  EXPECT_EQ(cache.units(), 0u);
}

// A paint hashes and compares the key of every line it draws. A line of
// megabytes may have a million runs: the same runs (shared by the highlight
// state) are known equal without being read; equal runs held elsewhere are
// read, and runs that differ make another line.
TEST(LineCache, AHitOnTheSameRunsReadsNoneOfThem) {
  const QString text = longText(1, 4'000'000);
  std::vector<models::SyntaxToken> tokens;
  constexpr std::int64_t kRuns = 1'000'000;
  for (std::int64_t i = 0; i < kRuns; ++i) {
    tokens.push_back({4 * i, 3, static_cast<std::uint8_t>(1 + i % 14)});
  }
  const models::SyntaxRuns runs(tokens);
  struct Case {
    const char* name;
    std::function<void(std::vector<models::SyntaxToken>&)> change;
    bool sameLine;
    std::int64_t readAtLeast;  // runs compared one by one
  };
  const Case cases[] = {
      {"equal runs held elsewhere", [](auto&) {}, true, kRuns},
      // Outside the hash's sample: told apart by reading.
      {"one kind in the middle differs", [](auto& t) { t[kRuns / 2 + 1].kind ^= 1; }, false,
       kRuns / 2},
      {"one run fewer", [](auto& t) { t.pop_back(); }, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineCache cache(monospacedLook());
    const auto compared = [&] { return cache.counters().tokensCompared; };
    const auto laid = cache.line(LineKey{text, 0, runs});
    for (int paint = 0; paint < 3; ++paint) EXPECT_EQ(cache.line(LineKey{text, 0, runs}), laid);
    EXPECT_EQ(compared(), 0);

    std::vector<models::SyntaxToken> changed = tokens;
    c.change(changed);
    const auto other = cache.line(LineKey{text, 0, models::SyntaxRuns(std::move(changed))});
    EXPECT_EQ(other == laid, c.sameLine);
    EXPECT_GE(compared(), c.readAtLeast);
  }
}

// Turns the event loop until `done` holds or a generous deadline passes.
template <class Done>
bool turnUntil(Done done) {
  QDeadlineTimer deadline(30'000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return done();
}

TEST(LineCache, TheDefaultReleaserFreesWhatTheCacheHeldOnTheMainThreadLater) {
  // The pool's one thread is kept busy all along: a line freed there would
  // never go before the wait ends.
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int threads = pool.maxThreadCount();
  pool.setMaxThreadCount(1);
  QSemaphore started;
  QSemaphore go;
  pool.start([&] {
    started.release();
    go.acquire();
  });
  started.acquire();
  std::vector<std::weak_ptr<const LaidOutLine>> dropped;
  {
    LineCache cache(monospacedLook());
    for (int i = 0; i < 300; ++i) dropped.push_back(lineOf(cache, i));
  }
  // Not within the frame that closed the view...
  EXPECT_FALSE(dropped.front().expired());
  EXPECT_FALSE(dropped.back().expired());
  // ...but between the events that follow, with the pool still busy.
  EXPECT_TRUE(turnUntil([&] {
    return std::ranges::all_of(dropped, [](const auto& line) { return line.expired(); });
  }));
  go.release();
  pool.waitForDone();
  pool.setMaxThreadCount(threads);
}

TEST(LineReleaseQueue, FreesABatchPerTurnOldestFirstAndAnOrphanDeletesItselfWhenEmpty) {
  LineCache cache(monospacedLook());
  Released released;
  keepReleased(cache, released);
  std::vector<std::weak_ptr<const LaidOutLine>> lines;
  for (int i = 0; i < 150; ++i) lines.push_back(lineOf(cache, i));
  cache.setLook(monospacedLook());
  ASSERT_EQ(released.lines.size(), 150u);

  // In the order handed over.
  std::vector<std::weak_ptr<const LaidOutLine>> handed(released.lines.begin(),
                                                      released.lines.end());
  QPointer<LineReleaseQueue> queue = new LineReleaseQueue();
  queue->add(std::move(released.lines));
  EXPECT_EQ(queue->pending(), 150u);
  EXPECT_EQ(queue->freeSome(), LineReleaseQueue::kBatch);
  const auto freedCount = [&] {
    return std::ranges::count_if(lines, [](const auto& line) { return line.expired(); });
  };
  EXPECT_EQ(freedCount(), static_cast<long>(LineReleaseQueue::kBatch));
  for (std::size_t i = 0; i < LineReleaseQueue::kBatch; ++i) EXPECT_TRUE(handed[i].expired()) << i;
  EXPECT_EQ(queue->pending(), 150u - LineReleaseQueue::kBatch);

  // Left to itself, it frees the rest and goes.
  queue->orphan();
  EXPECT_TRUE(turnUntil([&] { return queue.isNull(); }));
  EXPECT_EQ(freedCount(), 150);

  // An orphan with nothing to free goes at once.
  QPointer<LineReleaseQueue> empty = new LineReleaseQueue();
  empty->orphan();
  EXPECT_TRUE(empty.isNull());
}

TEST(LineReleaseQueue, ALongLineNothingElseHoldsIsFreedAtOnceAndAHeldOneWaits) {
  LineCache cache(monospacedLook());
  Released released;
  keepReleased(cache, released);
  const QString longText(3 * LaidOutLine::windowThreshold, QLatin1Char('a'));
  std::vector<std::weak_ptr<const LaidOutLine>> lines{
      cache.line(LineKey{longText, 0, {}}), cache.line(LineKey{longText, 1, {}}),
      cache.line(LineKey{QStringLiteral("short"), 0, {}})};
  // Someone still draws the second.
  const std::shared_ptr<const LaidOutLine> drawn = lines[1].lock();
  cache.clear();
  ASSERT_EQ(released.lines.size(), 3u);
  QPointer<LineReleaseQueue> queue = new LineReleaseQueue();
  queue->add(std::move(released.lines));
  // Its megabytes of text would keep a copy alive across the next edit.
  EXPECT_TRUE(lines[0].expired());
  EXPECT_FALSE(lines[1].expired());
  EXPECT_FALSE(lines[2].expired());
  EXPECT_EQ(queue->pending(), 2u);
  queue->orphan();
  EXPECT_TRUE(turnUntil([&] { return queue.isNull(); }));
  EXPECT_TRUE(lines[2].expired());
  EXPECT_FALSE(lines[1].expired());  // still drawn
}

TEST(LaidOutLine, ALongLineSeededFromAnEarlierVersionMeasuresOnlyFromTheEditOn) {
  // Tabs, wide characters and an emoji at shifting offsets, so that a seed
  // taken past the edit would show.
  QString text;
  for (int round = 0; text.size() < 40 * LaidOutLine::windowThreshold; ++round) {
    text += QString(200 + round % 57, QLatin1Char('a')) + QStringLiteral("\t中") +
            QString::fromUtf8("\xF0\x9F\x98\x80");
  }
  LineLook look = monospacedLook();
  look.charWidth = 8;
  LineCache cache(look);
  const auto old = cache.line(LineKey{text, 0, {}});
  old->x(text.size());  // measured to its end
  struct Edit {
    std::int64_t at;
    std::int64_t removed;
    QString inserted;
  };
  for (const Edit& e : {Edit{text.size() - 10, 0, QStringLiteral("\t")},
                        Edit{text.size() / 2, 3, QStringLiteral("中x")},
                        Edit{1000, 0, QString::fromUtf8("\xF0\x9F\x98\x80")},
                        Edit{0, 1, QString()}}) {
    SCOPED_TRACE(e.at);
    QString edited = text;
    edited.replace(e.at, e.removed, e.inserted);
    cache.seed(edited, {old->checkpointsUpTo(e.at), std::nullopt});
    const auto seeded = cache.line(LineKey{edited, 0, {}});
    LayoutCounters counters;
    const LaidOutLine fresh(LineKey{edited, 0, {}}, look, counters);
    for (std::int64_t i = 0; i <= edited.size(); i += 1013) {
      ASSERT_EQ(seeded->x(i), fresh.x(i)) << i;
    }
    EXPECT_EQ(seeded->width(), fresh.width());
    // Only what follows the edit was counted (and the sampling above did
    // count all of it afresh in the other).
    EXPECT_LE(seeded->unitsCounted(), edited.size() - e.at + 256);
    const std::int64_t whole = edited.size() - 256;  // the last stride is walked, not counted
    EXPECT_GE(fresh.unitsCounted(), whole);
    // An equal text that is not the seeded one starts afresh.
    const QString copy(edited.constData(), edited.size());
    const auto other = cache.line(LineKey{copy, 1, {}});
    other->x(copy.size());
    EXPECT_GE(other->unitsCounted(), whole);
    // Forgetting the text (it is about to be edited) drops the seed.
    cache.forget(edited);
    const auto again = cache.line(LineKey{edited, 0, {}});
    again->x(edited.size());
    EXPECT_GE(again->unitsCounted(), whole);
  }
  // The cells in all of a line without tabs, when the owner knows them,
  // spare counting to its end: what lies near the end is measured back from
  // it, exactly as counting forward would.
  QString last;
  while (last.size() < 40 * LaidOutLine::windowThreshold) {
    last += QString(150 + last.size() % 41, QLatin1Char('a')) + QStringLiteral("中e\u0301") +
            QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("\u200D");
  }
  LayoutCounters counters;
  const LaidOutLine measured(LineKey{last, 0, {}}, look, counters);
  const double width = measured.width();
  cache.seed(last, {{0}, static_cast<std::int64_t>(width / 8)});
  const auto known = cache.line(LineKey{last, 0, {}});
  EXPECT_EQ(known->x(last.size()), width);
  for (std::int64_t back = 0; back < 3000; back += 7) {
    const std::int64_t i = last.size() - back;
    ASSERT_EQ(known->x(i), measured.x(i)) << i;
    const double x = width - 8.0 * static_cast<double>(back) / 2 - 3;
    ASSERT_EQ(known->index(x), measured.index(x)) << x;
  }
  EXPECT_EQ(known->unitsCounted(), 0);
}

// A long text converts the pieces it reads and no others, and every
// version made by edits reads as the same edits applied to one string,
// wherever they fall (across pieces, inside a pair, emptying pieces).
TEST(LongText, ReadsByPiecesAndEditsAsOneStringWould) {
  QString model;
  for (int i = 0; model.size() < 600'000; ++i) {
    model += QStringLiteral("ab中") + QString::fromUtf8("\xF0\x9F\x98\x80") +
             QString(i % 37, QLatin1Char('x'));
  }
  const auto bytes = std::make_shared<const QByteArray>(model.toUtf8());
  auto text = std::make_shared<const LongText>(
      bytes, std::string_view(bytes->constData(), bytes->size()), model.size());
  const LongText::Tally& tally = *text->tally();
  EXPECT_EQ(tally.unitsConverted, 0);
  EXPECT_EQ(text->at(0), u'a');
  EXPECT_EQ(text->at(model.size() - 1), model.back().unicode());
  EXPECT_LE(tally.unitsConverted, 2 * LongText::pieceBytes);
  QString scratch;
  const std::int64_t seam = LongText::pieceBytes / 2;  // about where a piece ends (3 bytes a unit)
  EXPECT_TRUE(text->view(seam - 100, seam + 100, scratch) == QStringView(model).sliced(seam - 100, 200));
  EXPECT_LE(tally.unitsConverted, 4 * LongText::pieceBytes);
  EXPECT_EQ(tally.wholeCopies, 0);

  std::mt19937 random(7);
  const auto pick = [&](std::int64_t n) {
    return std::uniform_int_distribution<std::int64_t>(0, n)(random);
  };
  const QString inserts[] = {QString(), QStringLiteral("z"), QStringLiteral("中e\u0301"),
                             QString::fromUtf8("\xF0\x9F\x98\x81"), QString(QChar(0xDC00)),
                             QString(3 * LongText::pieceBytes, QLatin1Char('w'))};
  for (int k = 0; k < 300; ++k) {
    const std::int64_t from = k % 5 == 0 ? 0 : k % 5 == 1 ? model.size() : pick(model.size());
    const std::int64_t to = std::min<std::int64_t>(model.size(), from + (k % 3 == 0 ? pick(200'000) : pick(3)));
    const QString& inserted = inserts[k % 6 == 5 && k % 4 != 0 ? 0 : k % 6];
    const std::shared_ptr<const LongText> before = text;
    const QString old = model;
    text = text->replaced(from, to, inserted);
    model.replace(from, to - from, inserted);
    ASSERT_EQ(text->size(), model.size()) << k;
    for (int probe = 0; probe < 20; ++probe) {
      const std::int64_t a = pick(model.size());
      const std::int64_t b = std::min<std::int64_t>(model.size(), a + pick(LongText::pieceBytes + 10));
      ASSERT_TRUE(text->mid(a, b) == QStringView(model).sliced(a, b - a)) << k << " " << a;
      if (a < model.size()) {
        ASSERT_EQ(text->at(a), model.at(a).unicode()) << k << " " << a;
      }
    }
    // The version before reads as it did.
    const std::int64_t a = pick(old.size());
    ASSERT_TRUE(before->mid(a, a + 500) == QStringView(old).sliced(a, std::min<std::int64_t>(500, old.size() - a)));
  }
  ASSERT_TRUE(text->toString() == model);
  EXPECT_EQ(tally.wholeCopies, 1);
}

// Columns far into a long line read by pieces are measured as the same text
// laid out whole; what lies before them is measured in its bytes, so only
// the pieces holding the columns are converted (and one holding a tab).
TEST(LongText, ALineOfPiecesMeasuresItsColumnsWithoutConvertingWhatLiesBefore) {
  LineLook look = monospacedLook();
  look.charWidth = 8;
  for (const char* odd : {"", "\t", "中", "wide"}) {
    SCOPED_TRACE(odd);
    const bool wide = std::string_view(odd) == "wide";
    QString text;
    for (int i = 0; text.size() < 1'000'000; ++i) {
      text += wide ? QStringLiteral("中文e\u0301") + QString::fromUtf8("\xF0\x9F\x98\x80") + QString::number(i)
                   : QStringLiteral("\"key%1\":%2,").arg(i).arg(i * 7);
    }
    if (wide) odd = "";
    text.insert(300'000, QString::fromUtf8(odd));
    const auto bytes = std::make_shared<const QByteArray>(text.toUtf8());
    const auto pieces = std::make_shared<const LongText>(
        bytes, std::string_view(bytes->constData(), bytes->size()), text.size());
    LayoutCounters counters;
    const LaidOutLine read(LineKey{{}, 0, {}, pieces}, look, counters);
    const LaidOutLine whole(LineKey{text, 0, {}}, look, counters);
    for (const std::int64_t at : {500'000, 900'001, 100'003}) {
      ASSERT_EQ(read.x(at), whole.x(at)) << at;
      ASSERT_EQ(read.index(whole.x(at) + 3), whole.index(whole.x(at) + 3)) << at;
    }
    const std::int64_t converted = pieces->tally()->unitsConverted;
    EXPECT_LE(converted, (*odd ? 5 : 4) * LongText::pieceBytes);
    // The cells of the whole line, counted on from there.
    EXPECT_EQ(read.width(), whole.width());
  }
}

// A long line whose pieces were counted off the main thread finds a unit
// and a column far into it within the piece that holds it, whatever its
// script: a caret, a click or a band in its middle or at its end counts
// neither its units nor its cells from its start, and measures exactly as
// the line laid out whole. Edits keep the counts of the pieces they leave
// alone (the pieces they make anew are counted alone), so the edited line
// measures as laid out afresh. A line made of units, as the merge output
// holds one, likewise.
TEST(LongText, CountedPiecesPlaceUnitsAndColumnsWithinOnePiece) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Script {
    const char* name;
    QString run;
  };
  const Script scripts[] = {
      {"ASCII", QStringLiteral("\"key\":12,")},
      {"CJK", QStringLiteral("中文字，")},
      {"emoji pairs", emoji + QStringLiteral("a") + QString::fromUtf8("\xF0\x9F\x91\x8D")},
      {"combining marks", QStringLiteral("e\u0301a\u0308\u200Dz")},
      {"tabs", QStringLiteral("ab\tc中\t\t")},
  };
  LineLook look = monospacedLook();
  look.charWidth = 8;
  look.tabWidth = 4;
  for (const Script& script : scripts) {
    for (const bool fromUnits : {false, true}) {
      SCOPED_TRACE(std::string(script.name) + (fromUnits ? ", made of units" : ", read from bytes"));
      QString expected;
      for (int i = 0; expected.size() < 1'500'000; ++i) expected += script.run + QChar(u'0' + i % 10);
      const auto bytes = std::make_shared<const QByteArray>(expected.toUtf8());
      const std::string_view utf8(bytes->constData(), static_cast<std::size_t>(bytes->size()));
      const auto tally = std::make_shared<LongText::Tally>();
      const auto index = std::make_shared<LongText::Index>();
      LongLineText line{fromUnits ? std::make_shared<const LongText>(expected, tally, index)
                                  : std::make_shared<const LongText>(bytes, utf8, expected.size(),
                                                                     tally, index),
                        nullptr, std::nullopt, true};
      const std::int64_t middle = expected.size() / 2;
      // Until the counts land, nothing far into the line is placed without
      // counting it.
      EXPECT_FALSE(line.text->placeOfUnit(middle, look.tabWidth));
      EXPECT_FALSE(line.text->countedCells(look.tabWidth));
      EXPECT_EQ(line.text->reaches(middle), fromUnits);
      std::optional<LongText::Counts> counts =
          fromUnits ? LongText::countPieces(line.text->pieceUnits(), look.tabWidth)
                    : LongText::countPieces(utf8, look.tabWidth);
      ASSERT_TRUE(counts);
      std::int64_t units = 0;
      for (const LongText::PieceCount& piece : counts->pieces) units += piece.units;
      EXPECT_EQ(units, expected.size());
      index->land(std::move(*counts));
      EXPECT_TRUE(line.text->reaches(middle));
      LineCache cache(look);
      const Edit edits[] = {
          {"nothing yet", 0, 0, {}},
          {"typed in the middle", middle, middle, QStringLiteral("x")},
          {"a wide character typed", middle + 900, middle + 900, QStringLiteral("中")},
          {"an emoji typed", middle / 2, middle / 2, emoji},
          {"a combining mark typed", middle + 70'000, middle + 70'000, QStringLiteral("e\u0301")},
          {"a tab typed", middle / 3, middle / 3, QStringLiteral("\t")},
          {"a stretch across pieces taken", middle - 100'000, middle + 100'000, {}},
          {"typed at the start", 0, 0, QStringLiteral("y")},
          {"typed at the end", -1, -1, QStringLiteral("z")},
      };
      for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        // Never inside a pair.
        const auto boundary = [&](std::int64_t at) {
          if (at < 0) return static_cast<std::int64_t>(expected.size());
          return at + (at < expected.size() && expected[at].isLowSurrogate() ? 1 : 0);
        };
        const std::int64_t from = boundary(e.from);
        const std::int64_t to = boundary(e.to);
        if (to > from || !e.inserted.isEmpty()) {
          editLongLine(line, cache, from, to, e.inserted);
          expected.replace(from, to - from, e.inserted);
        }
        ASSERT_EQ(line.text->size(), expected.size());
        line.laid = cache.line(LineKey{{}, 0, {}, line.text});
        LayoutCounters counters;
        const LaidOutLine fresh(LineKey{expected, 0, {}}, look, counters);
        const auto size = static_cast<std::int64_t>(expected.size());
        for (const std::int64_t at : {from, from + std::int64_t{e.inserted.size()}, 3 * size / 4, size - 1, size}) {
          ASSERT_EQ(line.laid->x(at), fresh.x(at)) << at;
          const double x = fresh.x(at) + 3;
          ASSERT_EQ(line.laid->index(x), fresh.index(x)) << at;
        }
        EXPECT_EQ(line.laid->width(), fresh.width());
        ASSERT_TRUE(line.laid->knownCells());
        EXPECT_EQ(static_cast<double>(*line.laid->knownCells()) * 8, fresh.width());
        // Counted within the few pieces measured only, and converted no more.
        EXPECT_EQ(tally->bytesCounted, 0);
        EXPECT_LE(line.laid->unitsCounted(), 6 * LongText::pieceBytes);
        EXPECT_LE(tally->unitsConverted, 10 * LongText::pieceBytes);
      }
    }
  }
}

// Once the counts of a line's pieces land, a place far into a piece is
// measured from the mark before it, not from the piece's start: a view full
// of long lines far from their start counted half a piece on each line
// shown when it first drew them.
TEST(LongText, ACountedLineIsMeasuredFromTheMarkBeforeAPlace) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString runs[] = {QStringLiteral("alpha bravo "), QStringLiteral("中文字，"),
                          emoji + QStringLiteral("a\u0301") + QStringLiteral("中"),
                          QStringLiteral("ab\tc中\t")};
  LineLook look = monospacedLook();
  look.charWidth = 8;
  look.tabWidth = 4;
  for (const QString& run : runs) {
    for (const bool fromUnits : {false, true}) {
      SCOPED_TRACE(run.toStdString() + (fromUnits ? ", made of units" : ", read from bytes"));
      QString expected;
      while (expected.size() < 600'000) expected += run;
      const auto bytes = std::make_shared<const QByteArray>(expected.toUtf8());
      const std::string_view utf8(bytes->constData(), static_cast<std::size_t>(bytes->size()));
      const auto index = std::make_shared<LongText::Index>();
      const auto text = fromUnits ? std::make_shared<const LongText>(expected, nullptr, index)
                                  : std::make_shared<const LongText>(bytes, utf8, expected.size(),
                                                                     nullptr, index);
      auto counts = fromUnits ? LongText::countPieces(text->pieceUnits(), look.tabWidth)
                              : LongText::countPieces(utf8, look.tabWidth);
      ASSERT_TRUE(counts);
      index->land(std::move(*counts));
      LayoutCounters counters;
      const LaidOutLine fresh(LineKey{expected, 0, {}}, look, counters);
      const bool tabs = run.contains(u'\t');
      for (std::int64_t at = expected.size() / 3; at < expected.size(); at += 40'009) {
        if (expected[at].isLowSurrogate()) ++at;
        SCOPED_TRACE(at);
        const LaidOutLine byX(LineKey{{}, 0, {}, text}, look, counters);
        ASSERT_EQ(byX.x(at), fresh.x(at));
        const LaidOutLine byIndex(LineKey{{}, 0, {}, text}, look, counters);
        const double x = fresh.x(at) + 3;
        ASSERT_EQ(byIndex.index(x), fresh.index(x));
        // Past a piece's first tab nothing is marked: the rest of the piece
        // is counted as before.
        if (!tabs) {
          EXPECT_LE(byX.unitsCounted(), LongText::markBytes + 256);
          EXPECT_LE(byIndex.unitsCounted(), LongText::markBytes + 256);
        }
      }
    }
  }
}

TEST(LongLineText, AnEditAppliedInPlaceMeasuresAsTheEditedLineLaidOutAfresh) {
  // Wide characters, combining marks, joiners and emoji at shifting offsets;
  // edits that split a surrogate pair and join its halves again, as raw
  // UTF-16 editing may.
  QString start;
  while (start.size() < 120 * LaidOutLine::windowThreshold) {
    start += QString(150 + start.size() % 41, QLatin1Char('a')) + QStringLiteral("中e\u0301") +
             QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("\u200D");
  }
  LineLook look = monospacedLook();
  look.charWidth = 8;
  LineCache cache(look);
  const auto bytes = std::make_shared<const QByteArray>(start.toUtf8());
  LongLineText line{std::make_shared<const LongText>(
                        bytes, std::string_view(bytes->constData(), bytes->size()), start.size()),
                    nullptr, std::nullopt, false};
  line.laid = cache.line(LineKey{{}, 0, {}, line.text});
  line.laid->x(line.text->size());  // counted to its end: its cells are known
  const qsizetype emoji = start.indexOf(QString::fromUtf8("\xF0\x9F\x98\x80"), start.size() / 2);
  const Edit edits[] = {
      {"typed inside a pair", emoji + 1, emoji + 1, QStringLiteral("z")},
      {"the pair joined again", emoji + 1, emoji + 2, {}},
      {"a high half taken", emoji, emoji + 1, {}},
      {"a high half put back", emoji, emoji, QString(QChar(0xD83D))},
      {"a character taken at the end", start.size() - 1, start.size(), {}},
      {"typed in the middle", start.size() / 2, start.size() / 2, QStringLiteral("中y")},
      {"typed at the start", 0, 0, QStringLiteral("x")},
      {"a selection replaced", 1000, 5000,
       QString::fromUtf8("\xF0\x9F\x98\x81") + QStringLiteral("e\u0301")},
  };
  QString expected = start;
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    expected.replace(e.from, e.to - e.from, e.inserted);
    const std::size_t cached = cache.size();
    const std::int64_t rebuilt = line.text->tally()->unitsRebuilt;
    editLongLine(line, cache, e.from, e.to, e.inserted);
    ASSERT_EQ(line.text->toString(), expected);
    // The cache let go of the old version, and the edit made anew only the
    // pieces it fell in.
    EXPECT_EQ(cache.size(), cached - 1);
    EXPECT_LE(line.text->tally()->unitsRebuilt - rebuilt,
              4 * LongText::pieceBytes + e.inserted.size());
    LayoutCounters counters;
    const LaidOutLine fresh(LineKey{expected, 0, {}}, look, counters);
    ASSERT_TRUE(line.cells.has_value());
    EXPECT_EQ(static_cast<double>(*line.cells) * 8, fresh.width());
    line.laid = cache.line(LineKey{{}, 0, {}, line.text});
    for (std::int64_t i = 0; i <= expected.size(); i += 1013) {
      ASSERT_EQ(line.laid->x(i), fresh.x(i)) << i;
    }
    for (std::int64_t i = std::max<std::int64_t>(e.from - 3, 0); i <= e.from + 3; ++i) {
      ASSERT_EQ(line.laid->x(i), fresh.x(i)) << i;
    }
    EXPECT_EQ(line.laid->x(expected.size()), fresh.width());
  }
  // A tab typed in: the cells no longer follow from the edit alone.
  editLongLine(line, cache, 10, 10, QStringLiteral("\t"));
  EXPECT_TRUE(line.tabs);
  EXPECT_FALSE(line.cells.has_value());
}

// Splits and joins of long lines read by pieces: the lines an edit leaves
// are those of the edited text, they share the pieces of the old lines but
// those the edit's ends fall in (neither the edit nor measuring the new
// lines' ends, knowing their cells, converts more), and each measures as
// the line laid out afresh, from the checkpoints and cells carried over.
TEST(LongLineText, SplitsAndJoinsReadOnlyThePiecesAtTheirEndsAndMeasureAsLaidOutAfresh) {
  QString start;
  while (start.size() < 600'000) {
    start += QString(150 + start.size() % 41, QLatin1Char('a')) + QStringLiteral("中e\u0301") +
             QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("\u200D");
  }
  const QString other = start.sliced(start.size() / 3) + QStringLiteral("中z");
  const auto length = static_cast<std::int64_t>(start.size());
  const qsizetype emoji = start.indexOf(QString::fromUtf8("\xF0\x9F\x98\x80"), start.size() / 2);
  const QString pasted1 = QStringLiteral("p1");
  const QString pasted3 = QString::fromUtf8("\xF0\x9F\x98\x81p3");
  enum class Known { head, tail, both, one };  // `one`: the edit starts and ends in one line
  struct Case {
    const char* name;
    Known known;
    std::int64_t from;
    std::int64_t to;
    QString first;
    QString last;
    std::int64_t lines;
  };
  const Case cases[] = {
      {"Return at the end", Known::one, length, length, {}, {}, 2},
      {"Return at the start", Known::one, 0, 0, {}, {}, 2},
      {"Return in the first third", Known::one, length / 3, length / 3, {}, {}, 2},
      {"Return past the middle", Known::one, 2 * length / 3, 2 * length / 3, {}, {}, 2},
      {"lines pasted over a selection", Known::one, 1000, 3000, pasted1, pasted3, 3},
      {"Return inside a surrogate pair", Known::one, emoji + 1, emoji + 1, {}, {}, 2},
      {"the end joined to a known line", Known::both, length, 0, {}, {}, 1},
      {"a known line's start joined on", Known::both, 100, 0, {}, {}, 1},
      {"lines joined over a selection", Known::both, length - 100, 50, QStringLiteral("中x"), {}, 1},
      {"a short line no text holds joined on", Known::head, length, 0, {}, {}, 1},
      {"joined on a short line no text holds", Known::tail, 300, 0, {}, {}, 1},
      {"lines put between two lines' parts", Known::both, length - 10, 20, pasted1, pasted3, 2},
  };
  LineLook look = monospacedLook();
  look.charWidth = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineCache cache(look);
    // The lines before the edit, the edited text and the lines it leaves.
    const QString headText = c.known == Known::tail ? start.first(c.from) : start;
    // A line no text holds is a short one (a long one read anew has its
    // cells counted by its owner).
    const QString tailText = c.known == Known::one    ? start
                             : c.known == Known::head ? QStringLiteral("short 中\U0001F600 tail")
                                                      : other;
    QString inserted = c.first;
    for (std::int64_t k = 2; k < c.lines; ++k) inserted += QStringLiteral("\n中p%1").arg(k);
    if (c.lines > 1) inserted += QStringLiteral("\n") + c.last;
    const QStringList expected =
        (headText.first(c.from) + inserted + tailText.sliced(c.to)).split(u'\n');
    ASSERT_EQ(expected.size(), c.lines);
    // A line read by pieces from its bytes, its cells known and counted as
    // far as the caret at `at`, as a pane holds it.
    const auto tally = std::make_shared<LongText::Tally>();
    std::vector<std::shared_ptr<const QByteArray>> owners;
    const auto known = [&](const QString& text, std::int64_t at) {
      owners.push_back(std::make_shared<const QByteArray>(text.toUtf8()));
      LongLineText line{std::make_shared<const LongText>(
                            owners.back(),
                            std::string_view(owners.back()->constData(), owners.back()->size()),
                            text.size(), tally),
                        nullptr, std::nullopt, false};
      LayoutCounters counters;
      line.cells = static_cast<std::int64_t>(
          LaidOutLine(LineKey{text, 0, {}}, look, counters).width() / 8);
      cache.seed(line.text, {{0}, line.cells});
      line.laid = cache.line(LineKey{{}, 0, {}, line.text});
      line.laid->x(at);
      return line;
    };
    std::optional<LongLineText> head;
    std::optional<LongLineText> tail;
    if (c.known != Known::tail) head = known(headText, c.from);
    if (c.known == Known::tail || c.known == Known::both) tail = known(tailText, c.to);
    LongLineText* first = head ? &*head : nullptr;
    LongLineText* last = c.known == Known::one ? first : tail ? &*tail : nullptr;
    if (c.known == Known::one) first->laid->x(c.to);
    std::int64_t asked = 0;
    const auto newLine = [&](std::int64_t from, std::int64_t to) {
      to = std::min<std::int64_t>(to, expected[0].size());
      asked += to - from;
      return std::make_shared<const LongText>(QStringView(expected[0]).sliced(from, to - from));
    };
    const LongText::Tally before = *tally;
    EditedLongLines out = editLongLines(
        first, last, cache,
        {c.from, c.to, c.first, c.lines > 1 ? QStringView(c.last) : QStringView(c.first), c.lines},
        newLine);
    ASSERT_TRUE(out.first.has_value());
    ASSERT_EQ(out.last.has_value(), c.lines > 1);
    // Only the side of a join no text holds is read from the new line.
    EXPECT_EQ(asked, c.known == Known::tail   ? c.from
                     : c.known == Known::head ? static_cast<std::int64_t>(tailText.size()) - c.to
                                              : 0);
    std::vector<std::shared_ptr<const LaidOutLine>> laid;
    for (const std::optional<LongLineText>& line : {out.first, out.last}) {
      if (!line) continue;
      laid.push_back(cache.line(LineKey{{}, 0, {}, line->text}));
      ASSERT_TRUE(line->cells.has_value());
      laid.back()->x(line->text->size());
    }
    EXPECT_LE(tally->unitsConverted - before.unitsConverted, 4 * LongText::pieceBytes);
    EXPECT_LE(tally->unitsRebuilt - before.unitsRebuilt,
              4 * LongText::pieceBytes + inserted.size());
    EXPECT_EQ(tally->wholeCopies, 0);
    for (std::size_t i = 0; i < laid.size(); ++i) {
      SCOPED_TRACE(i);
      const LongLineText& line = i == 0 ? *out.first : *out.last;
      const QString& want = i == 0 ? expected.front() : expected.back();
      ASSERT_TRUE(line.text->toString() == want);
      LayoutCounters counters;
      const LaidOutLine fresh(LineKey{want, 0, {}}, look, counters);
      EXPECT_EQ(static_cast<double>(*line.cells) * 8, fresh.width());
      for (std::int64_t k = 0; k <= want.size(); k += 1013) {
        ASSERT_EQ(laid[i]->x(k), fresh.x(k)) << k;
      }
      EXPECT_EQ(laid[i]->x(want.size()), fresh.width());
    }
  }
}

TEST(LaidOutLine, ALongLineMeasuresOnlyUpToALimitWhenAskedWhereAnIndexLiesBeyondIt) {
  QString text;
  while (text.size() < 100 * LaidOutLine::windowThreshold) text += QStringLiteral("abc\t中");
  LineLook look = monospacedLook();
  look.charWidth = 8;
  LayoutCounters counters;
  const LaidOutLine line(LineKey{text, 0, {}}, look, counters);
  const LaidOutLine exact(LineKey{text, 0, {}}, look, counters);
  const double limit = 8 * 4000;
  for (const std::int64_t i : {std::int64_t{0}, std::int64_t{700}, std::int64_t{2999},
                               std::int64_t{50'000}, std::int64_t{text.size() / 2},
                               std::int64_t{text.size()}}) {
    SCOPED_TRACE(i);
    const double x = exact.x(i);
    const double bounded = line.xUpTo(i, limit);
    if (x < limit) {
      EXPECT_EQ(bounded, x);
    } else {
      EXPECT_GE(bounded, limit);
    }
  }
  // A few strides past the limit, not the megabyte line.
  EXPECT_LT(line.unitsCounted(), 4 * 4000);
}

TEST(LaidOutLine, ALongLineMeasuresItsColumnsAsFarAsAskedAndExactly) {
  // Above the window threshold: long ASCII runs (counted by words) between
  // tabs, wide characters and an emoji (a surrogate pair), at shifting
  // offsets.
  QString text;
  std::vector<std::int64_t> cells{0};  // before each index, by the rules
  const auto add = [&](const QString& piece, const std::vector<int>& widths) {
    for (int i = 0; i < piece.size(); ++i) {
      text += piece[i];
      const std::int64_t at = cells.back();
      cells.push_back(widths[i] < 0 ? (at / 4 + 1) * 4 : at + widths[i]);
    }
  };
  for (int round = 0; text.size() < 3 * LaidOutLine::windowThreshold; ++round) {
    add(QString(300 + round, QLatin1Char('a')), std::vector<int>(300 + round, 1));
    add(QStringLiteral("\t"), {-1});
    add(QStringLiteral("中"), {2});
    add(QString::fromUtf8("\xF0\x9F\x98\x80"), {2, 0});
  }
  LineLook look = monospacedLook();
  look.charWidth = 8;
  look.tabWidth = 4;
  LayoutCounters counters;
  const LaidOutLine line(LineKey{text, 0, {}}, look, counters);
  ASSERT_TRUE(line.isWindowed());
  for (std::int64_t i = 0; i <= text.size(); i += 97) {
    EXPECT_EQ(line.x(i), 8.0 * static_cast<double>(cells[static_cast<std::size_t>(i)])) << i;
  }
  EXPECT_EQ(line.width(), 8.0 * static_cast<double>(cells.back()));
  // A point hits the character under it, never the second half of a pair.
  for (std::int64_t i = 1; i < text.size(); i += 131) {
    if (text[i].isLowSurrogate()) continue;
    EXPECT_EQ(line.index(line.x(i) + 1), i) << i;
  }
}

// `count` code points of one grapheme cluster of `kind`.
QString longCluster(std::string_view kind, int count) {
  QString out;
  QString piece;
  if (kind == "joiners") piece = QStringLiteral("\u200D");
  if (kind == "marks") out = QStringLiteral("a"), piece = QStringLiteral("\u0301");
  if (kind == "selectors") out = QStringLiteral("\u2764"), piece = QStringLiteral("\uFE0F");
  if (kind == "indicators") piece = QString::fromUtf8("\xF0\x9F\x87\xAF");
  if (kind == "astral marks") out = QStringLiteral("b"), piece = QString::fromUtf8("\xF3\xA0\x84\x80");
  for (int i = out.size() > 0; i < count; ++i) out += piece;
  return out;
}

// A line of one grapheme cluster of up to a million code points (joiners
// alone, a letter under accents, a heart under variation selectors,
// regional indicators, a letter under variation selectors beyond the first
// plane) is measured, drawn, hit and stepped through in pieces: past its
// first few dozen code points each one takes a cell of its own, so a band
// of the line lays out what it shows and a click or a caret step lands
// within a few dozen units. Read by pieces from its bytes, and counted off
// the main thread, it measures exactly as laid out whole. (All its code
// points stood in one place, drawn as one character the layout engine
// shaped at a cost growing faster than its length: minutes for 100,000.)
TEST(LaidOutLine, AClusterOfThousandsOfCodePointsIsMeasuredDrawnAndSteppedThroughInPieces) {
  LineLook look = monospacedLook();
  look.charWidth = 8;
  for (const std::string_view kind :
       {"joiners", "marks", "selectors", "indicators", "astral marks"}) {
    for (const int count : {10, 100, 1'000, 100'000, 1'000'000}) {
      if (count == 1'000'000 && kind != "marks") continue;
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(count));
      const QString text = longCluster(kind, count) + QStringLiteral("z");
      const auto size = static_cast<std::int64_t>(text.size());
      LayoutCounters counters;
      const LaidOutLine line(LineKey{text, 0, {}}, look, counters);
      // A point ten cells in hits a unit a few dozen in at most.
      const std::int64_t hit = line.index(8 * 10.5);
      ASSERT_LE(hit, 2 * clusterPiece + 2 * 11);
      // Every unit as far as a whole line's columns are counted.
      EXPECT_EQ(line.width(), 8.0 * static_cast<double>(cellsWithin(text, 0, size)));
      // A band of 100 cells at the start and in the middle lays out about
      // those cells' units.
      QImage image(800, 20, QImage::Format_ARGB32);
      QPainter painter(&image);
      for (const double left : {0.0, std::floor(line.width() / 16) * 8}) {
        const std::int64_t drawn = counters.unitsDrawn;
        line.draw(painter, -left, 15, 0, 800, counters);
        EXPECT_LE(counters.unitsDrawn - drawn,
                  std::max<std::int64_t>(LaidOutLine::wholeWindow, 4 * (100 + 2 * clusterPiece)))
            << left;
      }
      // The caret steps through it in pieces, each hit where it is drawn.
      std::int64_t at = 0;
      for (int k = 0; k < 40 && at < size; ++k) {
        const std::int64_t next = characterStep(text, at, true);
        ASSERT_GT(next, at);
        ASSERT_LE(next - at, 2 * clusterPiece);
        ASSERT_EQ(characterStep(text, next, false), at);
        if (next < size && line.x(next) > line.x(at)) {
          EXPECT_EQ(line.index(line.x(next) + 2), next) << next;
        }
        at = next;
      }
      std::int64_t back = size;
      for (int k = 0; k < 40 && back > 0; ++k) {
        const std::int64_t previous = characterStep(text, back, false);
        ASSERT_LT(previous, back);
        ASSERT_LE(back - previous, 2 * clusterPiece);
        back = previous;
      }
      // Read by pieces from its bytes, counted off the main thread.
      const auto bytes = std::make_shared<const QByteArray>(text.toUtf8());
      const std::string_view utf8(bytes->constData(), static_cast<std::size_t>(bytes->size()));
      const auto index = std::make_shared<LongText::Index>();
      const auto pieces = std::make_shared<const LongText>(bytes, utf8, size, nullptr, index);
      std::optional<LongText::Counts> counts = LongText::countPieces(utf8, look.tabWidth);
      ASSERT_TRUE(counts);
      EXPECT_EQ(counts->cells(), cellsWithin(text, 0, size));
      index->land(std::move(*counts));
      const LaidOutLine read(LineKey{{}, 0, {}, pieces}, look, counters);
      for (const std::int64_t i : {size / 3, size / 2 + 1, size - 3, size}) {
        const std::int64_t u = std::clamp<std::int64_t>(i, 0, size);
        EXPECT_EQ(read.x(u), line.x(u)) << u;
        EXPECT_EQ(read.index(line.x(u) + 3), line.index(line.x(u) + 3)) << u;
      }
      EXPECT_EQ(read.width(), line.width());
    }
  }
}

TEST(LineCache, ANumberDrawnFromDigitsLooksLikeTheNumberLaidOutWhole) {
  LineCache cache(monospacedLook());
  const auto paint = [&](auto draw) {
    QImage image(240, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter);
    return image;
  };
  for (const std::int64_t number : {7LL, 42LL, 1234567890LL, 200000LL}) {
    const auto whole = cache.line(LineKey{QString::number(number), 2, {}});
    const QImage expected = paint([&](QPainter& p) {
      whole->draw(p, 200 - whole->width(), 20, 0, 240, cache.counters());
    });
    const QImage digits = paint(
        [&](QPainter& p) { cache.drawNumber(p, number, 2, 200, 20, 0, 240); });
    EXPECT_EQ(digits, expected) << number;
  }
  // Ten digits (and the whole numbers above) are all that was laid out: new
  // numbers cost nothing.
  const std::int64_t built = cache.counters().layoutsBuilt;
  paint([&](QPainter& p) {
    for (int n = 1000; n < 1100; ++n) cache.drawNumber(p, n, 2, 200, 20, 0, 240);
  });
  EXPECT_EQ(cache.counters().layoutsBuilt, built);
}

}  // namespace
}  // namespace tarvel::views
