#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/views/detail_pane_view.h"
#include "app/views/internal/look.h"
#include "app/views/tests/view_fixture.h"
#include "app/views/theme.h"

namespace tarvel::views {
namespace {

using api::Side;
using Content = DetailPaneView::Content;
using Line = DetailPaneView::Line;
using models::RowKind;
using models::RowMap;
using testing::Appearance;
using testing::engineRows;
using testing::kAppearances;
using testing::ScopedAppearance;

// What the text window hands the pane for one row of a real comparison.
Content contentOf(const RowMap& rows, std::int64_t r, const std::vector<std::string>& left,
                  const std::vector<std::string>& right) {
  const models::Row row = rows.row(r);
  Content c;
  c.kind = row.kind;
  c.important = row.important;
  c.lineCounts = {static_cast<std::int64_t>(left.size()), static_cast<std::int64_t>(right.size())};
  for (Side side : {Side::left, Side::right}) {
    const auto& line = row.line(side);
    if (!line) continue;
    const auto& texts = side == Side::left ? left : right;
    Line l;
    l.number = *line;
    l.text = QString::fromStdString(texts[static_cast<std::size_t>(*line)]);
    l.spans = rows.spans(r, side).to_vector();
    (side == Side::left ? c.left : c.right) = l;
  }
  return c;
}

struct Shown {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  DetailPaneView* pane = new DetailPaneView(window.get());
  explicit Shown(QSize size = {640, 121}) {
    window->resize(size);
    pane->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
  }
  QTextEdit* text(Side side) const { return pane->lineView(side)->textView(); }
  QString shown(Side side) const { return text(side)->document()->toPlainText(); }
  QTextCharFormat formatAt(Side side, int position) const {
    QTextCursor cursor(text(side)->document());
    cursor.setPosition(position + 1);  // the format of the character before
    return cursor.charFormat();
  }
};

// The x range [start, end) of UTF-16 units of a side's text, in the pane's
// coordinates, and the middle y of its first visual line.
struct Place {
  double x0, x1, y;
};
Place placeOf(const Shown& s, Side side, int start, int end) {
  QTextEdit* edit = s.text(side);
  QTextCursor a(edit->document()), b(edit->document());
  a.setPosition(start);
  b.setPosition(end);
  const QRect ra = edit->cursorRect(a), rb = edit->cursorRect(b);
  const QPoint origin = edit->viewport()->mapTo(s.pane, QPoint(0, 0));
  return {double(origin.x() + ra.left()), double(origin.x() + rb.left()),
          double(origin.y() + ra.center().y())};
}

// The share of pixels of a colour in a band of the image.
double shareOf(const QImage& image, const QColor& colour, double x0, double x1, double y0,
               double y1) {
  const double r = image.devicePixelRatio();
  int hits = 0, all = 0;
  for (int y = int(y0 * r); y < int(y1 * r); ++y) {
    for (int x = int(x0 * r); x < int(x1 * r); ++x) {
      ++all;
      if (image.pixelColor(x, y) == colour) ++hits;
    }
  }
  return all == 0 ? 0 : double(hits) / all;
}

TEST(DetailPaneView, ShowsBothLinesWithTheirChangedSpans) {
  const std::vector<std::string> left = {"int a = 1;", "let alpha = beta + gamma;", "end"};
  const std::vector<std::string> right = {"int a = 1;", "let alpha = BETA + gamma;", "end"};
  const RowMap rows = engineRows(left, right);
  ASSERT_EQ(rows.row(1).kind, RowKind::changed);
  const Content content = contentOf(rows, 1, left, right);
  ASSERT_EQ(content.left->spans.size(), 1u);
  ASSERT_EQ(content.right->spans.size(), 1u);

  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    Shown s;
    s.pane->setContent(content);
    EXPECT_EQ(s.shown(Side::left), QStringLiteral("let alpha = beta + gamma;"));
    EXPECT_EQ(s.shown(Side::right), QStringLiteral("let alpha = BETA + gamma;"));
    EXPECT_EQ(s.pane->lineView(Side::left)->numberLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(s.pane->lineView(Side::right)->numberLabel()->text(), QStringLiteral("2"));
    // Left above right, one pixel apart.
    EXPECT_EQ(s.pane->lineView(Side::left)->geometry(), QRect(0, 0, 640, 60));
    EXPECT_EQ(s.pane->lineView(Side::right)->geometry(), QRect(0, 61, 640, 60));

    const QImage image = testing::grabImage(s.pane);
    const QColor span = resolve(ThemeColor::changedSpanBackground, s.pane);
    const QColor row = resolve(ThemeColor::changedRowBackground, s.pane);
    for (Side side : {Side::left, Side::right}) {
      SCOPED_TRACE(side == Side::left ? "left" : "right");
      const api::Span sp = (side == Side::left ? content.left : content.right)->spans[0];
      const Place in = placeOf(s, side, int(sp.start), int(sp.start + sp.len));
      const Place before = placeOf(s, side, 0, int(sp.start));
      const double lh = s.pane->lineView(side)->metrics().lineHeight;
      // The span's background fills most of its box; none of it shows before it.
      EXPECT_GT(shareOf(image, span, in.x0, in.x1, in.y - lh / 4, in.y + lh / 4), 0.4);
      EXPECT_EQ(shareOf(image, span, before.x0, before.x1 - 1, in.y - lh / 2, in.y + lh / 2), 0.0);
      // The row's fill around the text, past its end.
      EXPECT_EQ(testing::pixelAt(image, 600, in.y), row);
      EXPECT_EQ(testing::pixelAt(image, 600, in.y + 20), row);
      // The number column and the gap between the lines.
      EXPECT_EQ(testing::pixelAt(image, 2, 40), resolve(ThemeColor::gutterBackground, s.pane));
    }
    EXPECT_TRUE(testing::near(testing::pixelAt(image, 300, 60.5),
                              testing::blended(internal::separatorColor(s.pane->palette()),
                                               s.window->palette().color(QPalette::Window))));
  }
}

TEST(DetailPaneView, ASideWithoutALineShowsANote) {
  const std::vector<std::string> left = {"same", "only on the left", "tail"};
  const std::vector<std::string> right = {"same", "tail"};
  const RowMap rows = engineRows(left, right);
  ASSERT_EQ(rows.row(1).kind, RowKind::leftOnly);
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    Shown s;
    s.pane->setContent(contentOf(rows, 1, left, right));
    EXPECT_EQ(s.shown(Side::left), QStringLiteral("only on the left"));
    EXPECT_EQ(s.shown(Side::right), QStringLiteral("右侧无对应行"));
    EXPECT_EQ(s.pane->lineView(Side::right)->numberLabel()->text(), QString());
    EXPECT_EQ(s.formatAt(Side::right, 0).foreground().color(),
              internal::tertiaryLabelColor(s.pane->palette()));
    const QImage image = testing::grabImage(s.pane);
    EXPECT_EQ(testing::pixelAt(image, 600, 80), resolve(ThemeColor::fillerRowBackground, s.pane));
    EXPECT_EQ(testing::pixelAt(image, 600, 20), resolve(ThemeColor::insertedRowBackground, s.pane));
  }
  // No content: empty lines on the text background.
  Shown s;
  s.pane->setContent(contentOf(rows, 1, left, right));
  s.pane->setContent(std::nullopt);
  EXPECT_EQ(s.shown(Side::left), QString());
  EXPECT_EQ(s.shown(Side::right), QString());
  EXPECT_EQ(testing::pixelAt(testing::grabImage(s.pane), 600, 80),
            s.pane->palette().color(QPalette::Base));
}

TEST(DetailPaneView, NumberColumnFitsTheLargerLineCount) {
  struct Case {
    std::array<std::int64_t, 2> counts;
    int digits;
  };
  const Case cases[] = {{{5, 12}, 3}, {{12345, 2}, 5}, {{999, 1000}, 4}, {{0, 0}, 3}};
  Shown s;
  const double charWidth = s.pane->lineView(Side::left)->metrics().charWidth;
  for (const Case& c : cases) {
    Content content;
    content.left = Line{.number = 4, .text = QStringLiteral("x")};
    content.lineCounts = c.counts;
    s.pane->setContent(content);
    EXPECT_EQ(s.pane->lineView(Side::left)->gutter(), std::ceil(charWidth * c.digits + 14))
        << c.digits;
    EXPECT_EQ(s.pane->lineView(Side::left)->numberLabel()->text(), QStringLiteral("5"));
    EXPECT_EQ(s.pane->lineView(Side::left)->textView()->x(),
              int(std::ceil(charWidth * c.digits + 14)));
  }
}

TEST(DetailPaneView, ColoursOfTokensAndSpansAreCutToTheText) {
  const QString text = QStringLiteral("return value;");  // 13 units
  Line line{.number = 0, .text = text};
  line.tokens = {{0, 6, 4},   // keyword "return"
                 {7, 10, 1},  // comment from 7, past the end
                 {20, 3, 2},  // past the end: ignored
                 {6, 1, 0}};  // kind 0: the ordinary colour
  line.spans = {{7, 100, true}, {0, 2, false}, {40, 2, true}};
  for (bool important : {true, false}) {
    SCOPED_TRACE(important ? "important" : "unimportant");
    Shown s;
    Content content{.left = line,
                    .right = line,
                    .kind = RowKind::changed,
                    .important = important,
                    .lineCounts = {1, 1}};
    s.pane->setContent(content);
    ASSERT_EQ(s.shown(Side::left), text);
    const QColor keyword = resolve(ThemeColor::syntaxKeyword, s.pane);
    const QColor comment = resolve(ThemeColor::syntaxComment, s.pane);
    const QColor plain = important ? internal::textColor(s.pane->palette())
                                   : resolve(ThemeColor::unimportantText, s.pane);
    const QColor changed = resolve(ThemeColor::changedSpanBackground, s.pane);
    const QColor unimportantSpan = resolve(ThemeColor::unimportantSpanBackground, s.pane);
    EXPECT_EQ(s.formatAt(Side::left, 0).foreground().color(), important ? keyword : plain);
    EXPECT_EQ(s.formatAt(Side::left, 6).foreground().color(), plain);
    EXPECT_EQ(s.formatAt(Side::left, 12).foreground().color(), important ? comment : plain);
    EXPECT_EQ(s.formatAt(Side::left, 0).background().color(), unimportantSpan);
    EXPECT_EQ(s.formatAt(Side::left, 1).background().color(), unimportantSpan);
    EXPECT_EQ(s.formatAt(Side::left, 2).background().style(), Qt::NoBrush);
    EXPECT_EQ(s.formatAt(Side::left, 7).background().color(), changed);
    EXPECT_EQ(s.formatAt(Side::left, 12).background().color(), changed);
  }
}

TEST(DetailPaneView, LineEndingLabelsFollowTheText) {
  const std::vector<std::string> left = {"a", "b"};
  const std::vector<std::string> right = {"a", "b"};
  Content content{.left = Line{.number = 1, .text = QStringLiteral("b"), .eol = api::Eol::crLf},
                  .right = Line{.number = 1, .text = QStringLiteral("b"), .eol = api::Eol::lf},
                  .kind = RowKind::changed,
                  .important = true,
                  .lineCounts = {2, 2}};
  Shown s;
  s.pane->setContent(content);
  EXPECT_EQ(s.shown(Side::left), QStringLiteral("b  CRLF "));
  EXPECT_EQ(s.shown(Side::right), QStringLiteral("b  LF "));
  const QColor label = resolve(ThemeColor::changedSpanBackground, s.pane);
  EXPECT_EQ(s.formatAt(Side::left, 1).background().style(), Qt::NoBrush);  // the plain space
  EXPECT_EQ(s.formatAt(Side::left, 2).background().color(), label);
  EXPECT_EQ(s.formatAt(Side::left, 2).font().pixelSize(), 11);
  content.left->eol = api::Eol::none;
  content.right->eol = std::nullopt;
  s.pane->setContent(content);
  EXPECT_EQ(s.shown(Side::left), QStringLiteral("b  无换行符 "));
  EXPECT_EQ(s.shown(Side::right), QStringLiteral("b"));
}

TEST(DetailPaneView, MovingToAnotherLineRevealsItsFirstDifference) {
  // Long lines wrapping over many visual lines in a short pane; the
  // difference is near the end.
  std::vector<std::string> left, right;
  for (int i = 0; i < 20; ++i) {
    std::string words;
    for (int w = 0; w < 120; ++w) words += "word" + std::to_string(w) + " ";
    left.push_back(words + "left" + std::to_string(i));
    right.push_back(words + "right" + std::to_string(i));
  }
  const RowMap rows = engineRows(left, right);
  Shown s({400, 81});
  QScrollBar* bar = s.pane->lineView(Side::left)->textView()->verticalScrollBar();
  s.pane->setContent(contentOf(rows, 10, left, right));
  ASSERT_GT(bar->maximum(), 0);
  const int revealed = bar->value();
  EXPECT_GT(revealed, 0) << "scrolled to the difference near the end";

  // The user scrolls; the same line with new content keeps the position.
  bar->setValue(revealed / 2);
  Content edited = contentOf(rows, 10, left, right);
  edited.left->text += QStringLiteral(" more");
  s.pane->setContent(edited);
  EXPECT_EQ(bar->value(), revealed / 2);

  // Another line scrolls to its difference again.
  s.pane->setContent(contentOf(rows, 11, left, right));
  EXPECT_EQ(bar->value(), revealed);

  // Content given while the pane is hidden is revealed once it shows.
  s.window->hide();
  s.pane->setContent(contentOf(rows, 10, left, right));
  s.window->show();
  EXPECT_EQ(bar->value(), revealed);

  // A line without differences starts at the top.
  Content plain = contentOf(rows, 12, left, right);
  plain.left->spans.clear();
  s.pane->setContent(plain);
  EXPECT_EQ(bar->value(), 0);
}

TEST(DetailPaneView, AnEditThatMakesTheLineWrapRevealsItsNewDifference) {
  // A short pane over one line that the user types into: first equal on
  // both sides, then long enough to wrap, with the typed words a new
  // difference near the end.
  const QString start = QStringLiteral("int total = compute(a, b);");
  Content before;
  before.lineCounts = {40, 40};
  before.left = Line{10, start, {}, std::nullopt, {}};
  before.right = before.left;
  Shown s({400, 81});
  s.pane->setContent(before);
  QTextEdit* right = s.text(Side::right);
  ASSERT_EQ(right->verticalScrollBar()->value(), 0);

  QString typed = start;
  for (int w = 0; w < 40; ++w) typed += QStringLiteral(" word%1").arg(w);
  typed += QStringLiteral(" ");
  const int at = static_cast<int>(typed.size());
  typed += QStringLiteral("typed");
  Content after = before;
  after.kind = RowKind::changed;
  after.important = true;
  after.right =
      Line{10, typed, {api::Span{static_cast<std::uint32_t>(at), 5, true}}, std::nullopt, {}};
  after.left->spans = {api::Span{static_cast<std::uint32_t>(start.size()), 0, true}};
  s.pane->setContent(after);
  ASSERT_GT(right->verticalScrollBar()->maximum(), 0) << "the typed line wraps";

  QTextCursor span(right->document());
  span.setPosition(at);
  const QRect shownSpan = right->cursorRect(span);
  EXPECT_TRUE(right->viewport()->rect().contains(shownSpan.center()))
      << "the new difference is in view";

  // More typing elsewhere in the text leaves the differences as they are:
  // the user's scroll position stays.
  right->verticalScrollBar()->setValue(0);
  Content more = after;
  more.right->text += QStringLiteral("!");
  s.pane->setContent(more);
  EXPECT_EQ(right->verticalScrollBar()->value(), 0);
}

TEST(DetailPaneView, ALineOfMegabytesIsWrittenOnlyAroundWhatIsShown) {
  // Two megabytes on one line, its difference in the middle, a syntax token
  // every ten units.
  QString text;
  while (text.size() < 2'000'000) text += QStringLiteral("\"k%1\":1,").arg(text.size() % 9000, 4);
  const auto length = static_cast<std::int64_t>(text.size());
  const std::int64_t at = length / 2;
  Line line{.number = 7, .text = text, .spans = {{static_cast<std::uint32_t>(at), 5, true}}};
  for (std::int64_t t = 0; t < length; t += 10) line.tokens.push_back({t, 4, 4});
  Content content{.left = line,
                  .right = line,
                  .kind = RowKind::changed,
                  .important = true,
                  .lineCounts = {20, 20}};
  Shown s({400, 121});
  s.pane->setContent(content);
  // The window's caret on the new line, far from the difference: the
  // difference is shown.
  s.pane->showColumn(Side::left, 0);
  DetailLineView* view = s.pane->lineView(Side::left);
  const auto limit = 2 * DetailLineView::stretchHalf + 8;
  ASSERT_TRUE(view->stretch());
  EXPECT_LT(s.text(Side::left)->document()->characterCount(), limit);

  // The stretch holds the difference, in view, on its background, with
  // the syntax colours; the cut ends show an ellipsis.
  const DetailLineView::Stretch stretch = *view->stretch();
  EXPECT_LE(stretch.from, at);
  EXPECT_GE(stretch.to, at + 5);
  const QString shown = s.shown(Side::left);
  EXPECT_EQ(shown.front(), QChar(0x2026));
  EXPECT_EQ(shown.back(), QChar(0x2026));
  EXPECT_EQ(shown.mid(1, shown.size() - 2), text.mid(stretch.from, stretch.to - stretch.from));
  const int spanAt = view->documentPosition(at);
  EXPECT_EQ(s.formatAt(Side::left, spanAt).background().color(),
            resolve(ThemeColor::changedSpanBackground, s.pane));
  EXPECT_NE(s.formatAt(Side::left, spanAt - 1).background().color(),
            resolve(ThemeColor::changedSpanBackground, s.pane));
  const std::int64_t token = (at / 10 + 1) * 10;
  EXPECT_EQ(s.formatAt(Side::left, view->documentPosition(token)).foreground().color(),
            resolve(ThemeColor::syntaxKeyword, s.pane));
  EXPECT_NE(s.formatAt(Side::left, view->documentPosition(token + 5)).foreground().color(),
            resolve(ThemeColor::syntaxKeyword, s.pane));
  QTextEdit* edit = s.text(Side::left);
  QTextCursor cursor(edit->document());
  cursor.setPosition(spanAt);
  EXPECT_TRUE(edit->viewport()->rect().contains(edit->cursorRect(cursor).center()));

  // Typing elsewhere in the line that leaves the differences as they are
  // keeps the stretch and the user's place.
  Content typed = content;
  typed.left->text.insert(10, QStringLiteral("xyz"));
  typed.left->spans = {{static_cast<std::uint32_t>(at + 3), 5, true}};
  s.pane->setContent(typed);
  const DetailLineView::Stretch kept = *view->stretch();
  ASSERT_GT(edit->verticalScrollBar()->maximum(), 0);
  edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum() / 3);
  const int scrolled = edit->verticalScrollBar()->value();
  typed.left->text.insert(10, QStringLiteral("w"));
  s.pane->setContent(typed);
  EXPECT_EQ(view->stretch(), kept);
  EXPECT_EQ(edit->verticalScrollBar()->value(), scrolled);
  content = typed;

  // The caret far away brings its own stretch; near the start, the line's
  // start without an ellipsis.
  s.pane->showColumn(Side::left, length - 100);
  EXPECT_GE(view->stretch()->to, length - 100);
  EXPECT_LT(edit->document()->characterCount(), limit);
  cursor = QTextCursor(edit->document());
  cursor.setPosition(view->documentPosition(length - 100));
  EXPECT_TRUE(edit->viewport()->rect().contains(edit->cursorRect(cursor).center()));
  s.pane->showColumn(Side::left, 3);
  EXPECT_EQ(view->stretch()->from, 0);
  EXPECT_TRUE(s.shown(Side::left).startsWith(typed.left->text.left(20)));
  // A caret inside the stretch moves nothing.
  const int revision = edit->document()->revision();
  s.pane->showColumn(Side::left, 40);
  EXPECT_EQ(edit->document()->revision(), revision);

  // The other side was never written again, and a short line is written
  // whole as before.
  EXPECT_EQ(s.pane->lineView(Side::right)->stretch()->from, stretch.from);
  content.left = Line{.number = 8, .text = QStringLiteral("short")};
  s.pane->setContent(content);
  EXPECT_FALSE(view->stretch());
  EXPECT_EQ(s.shown(Side::left), QStringLiteral("short"));
  s.pane->showColumn(Side::left, 2);
  EXPECT_EQ(s.shown(Side::left), QStringLiteral("short"));
}

// The caret followed in a long line is scrolled to as the text view would
// reveal a cursor placed there: from above, from below and from inside the
// view, in a stretch of wide characters and of ASCII.
TEST(DetailPaneView, ALongLinesCaretIsRevealedAsTheTextViewRevealsACursor) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    QString text;
    for (int i = 0; text.size() < 100'000; ++i) {
      text += wide ? QChar(0x4E00 + (i * 7) % 2000) : QChar(u'a' + i % 26);
      if (i % 9 == 8) text += QLatin1Char(' ');
    }
    const auto length = static_cast<std::int64_t>(text.size());
    Content content{.left = Line{.number = 2, .text = text, .spans = {{50'000, 3, true}}},
                    .kind = RowKind::changed,
                    .important = true,
                    .lineCounts = {5, 5}};
    Shown s({400, 121});
    s.pane->setContent(content);
    s.pane->showColumn(Side::left, 50'000);
    DetailLineView* view = s.pane->lineView(Side::left);
    QTextEdit* edit = s.text(Side::left);
    QScrollBar* bar = edit->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Caret columns across the line, each revealed from the top, the bottom
    // and the middle of its stretch.
    const std::int64_t columns[] = {50'100, 49'300, 50'900, 49'000, 51'020, 20'000, 3, length};
    for (const std::int64_t column : columns) {
      for (const int from : {0, 1'000'000, -1}) {
        SCOPED_TRACE(::testing::Message() << column << " from " << from);
        // The stretch brought to the column first, then the caret moved to
        // it with the view scrolled elsewhere.
        s.pane->showColumn(Side::left, column + 1);
        ASSERT_TRUE(view->stretch());
        ASSERT_LE(view->stretch()->from, column);
        ASSERT_GE(view->stretch()->to, std::min(column, length));
        const int start = from < 0 ? bar->maximum() / 2 : std::min(from, bar->maximum());
        bar->setValue(start);
        const DetailLineView::Stretch stretch = *view->stretch();
        s.pane->showColumn(Side::left, column);
        ASSERT_EQ(view->stretch(), stretch);
        const int revealed = bar->value();
        bar->setValue(start);
        QTextCursor cursor(edit->document());
        cursor.setPosition(view->documentPosition(column));
        edit->setTextCursor(cursor);
        edit->ensureCursorVisible();
        EXPECT_EQ(revealed, bar->value());
        EXPECT_TRUE(edit->viewport()->rect().contains(edit->cursorRect(cursor).center()));
      }
    }
  }
}

// Before its owner edits a long line in place, the pane lets go of the
// line's text: the text is then no longer shared (the edit copies nothing),
// what is shown stays through a resize or a caret move until the new line
// arrives, and the new line is shown in the stretch that was there.
TEST(DetailPaneView, ALongLineLetGoBeforeAnEditStaysShownUntilTheNewOneArrives) {
  QString text;
  while (text.size() < 200'000) text += QStringLiteral("\"k%1\":1,").arg(text.size() % 9000, 4);
  const std::int64_t at = text.size() / 2;
  const std::vector<api::Span> spans{{static_cast<std::uint32_t>(at), 5, true}};
  // The owner's copy of the left line, shared with nothing but the pane.
  QString owned(text.constData(), text.size());
  Shown s({400, 121});
  s.pane->setContent(Content{.left = Line{.number = 3, .text = owned, .spans = spans},
                             .right = Line{.number = 3, .text = text, .spans = spans},
                             .kind = RowKind::changed,
                             .important = true,
                             .lineCounts = {9, 9}});
  s.pane->showColumn(Side::left, at);
  DetailLineView* view = s.pane->lineView(Side::left);
  const DetailLineView::Stretch stretch = *view->stretch();
  const QString before = s.shown(Side::left);

  // Another line is not let go; this one is, wherever the pane holds it.
  EXPECT_FALSE(s.pane->releaseText(Side::left, 4));
  EXPECT_FALSE(owned.isDetached());
  EXPECT_TRUE(s.pane->releaseText(Side::left, 3));
  EXPECT_TRUE(owned.isDetached());
  EXPECT_FALSE(s.pane->releaseText(Side::left, 3));

  // Meanwhile nothing rewrites what is shown.
  s.pane->resize(420, 140);
  s.pane->showColumn(Side::left, 10);
  EXPECT_EQ(s.shown(Side::left), before);
  EXPECT_EQ(view->stretch(), stretch);

  // The edited line, typed into past the stretch, is shown in it.
  owned.insert(at + 3000, QStringLiteral("typed"));
  s.pane->setContent(Content{.left = Line{.number = 3, .text = owned, .spans = spans},
                             .right = Line{.number = 3, .text = text, .spans = spans},
                             .kind = RowKind::changed,
                             .important = true,
                             .lineCounts = {9, 9}});
  EXPECT_EQ(view->stretch(), stretch);
  const QString after = s.shown(Side::left);
  EXPECT_TRUE(after.mid(1, after.size() - 2) == owned.mid(stretch.from, stretch.to - stretch.from));
  s.pane->showColumn(Side::left, at + 3000);
  EXPECT_GE(view->stretch()->to, at + 3000);
}

TEST(DetailPaneView, EqualContentRebuildsNothing) {
  Shown s;
  Content content{.left = Line{.number = 3, .text = QStringLiteral("x")}, .lineCounts = {4, 0}};
  s.pane->setContent(content);
  QTextDocument* doc = s.pane->lineView(Side::left)->textView()->document();
  const int revision = doc->revision();
  s.pane->setContent(content);
  EXPECT_EQ(doc->revision(), revision);
  s.pane->refreshMetrics();  // the metrics did not change
  EXPECT_EQ(doc->revision(), revision);
  content.left->text = QStringLiteral("y");
  s.pane->setContent(content);
  EXPECT_NE(doc->revision(), revision);
}

TEST(DetailPaneView, ASideIsWrittenAgainOnlyWhenItsLineOrTheRowsLookChanges) {
  struct Case {
    const char* change;
    void (*apply)(Content&);
    bool left;  // whether the left side's document is written again
    bool right;
  };
  const Case cases[] = {
      {"the right text", [](Content& c) { c.right->text = QStringLiteral("beta!"); }, false, true},
      {"the right spans",
       [](Content& c) {
         c.right->spans = {{0, 2, true}};
       },
       false, true},
      // The same text in the same colours under another number, or on
      // another background (the text view's, not the document's), is not
      // written again.
      {"the left number", [](Content& c) { c.left->number = 4; }, false, false},
      {"the left line gone", [](Content& c) { c.left.reset(); }, true, false},
      {"the row's kind", [](Content& c) { c.kind = RowKind::unimportant; }, false, false},
      {"the block's importance", [](Content& c) { c.important = false; }, true, true},
      {"nothing but the counts",
       [](Content& c) {
         c.lineCounts = {11, 12};
       },
       false, false},
  };
  for (const Case& k : cases) {
    Shown s;
    Content content{.left = Line{.number = 3, .text = QStringLiteral("alpha")},
                    .right = Line{.number = 5, .text = QStringLiteral("beta")},
                    .kind = RowKind::changed,
                    .important = true,
                    .lineCounts = {10, 10}};
    s.pane->setContent(content);
    const int left = s.text(Side::left)->document()->revision();
    const int right = s.text(Side::right)->document()->revision();
    k.apply(content);
    s.pane->setContent(content);
    EXPECT_EQ(s.text(Side::left)->document()->revision() != left, k.left) << k.change;
    EXPECT_EQ(s.text(Side::right)->document()->revision() != right, k.right) << k.change;
    // What each side shows is what a pane given the new content at once shows.
    Shown fresh;
    fresh.pane->setContent(content);
    for (const Side side : {Side::left, Side::right}) {
      EXPECT_EQ(s.shown(side), fresh.shown(side)) << k.change;
      EXPECT_EQ(s.pane->lineView(side)->numberLabel()->text(),
                fresh.pane->lineView(side)->numberLabel()->text())
          << k.change;
      for (int at = 0; at < s.text(side)->document()->characterCount() - 1; ++at) {
        EXPECT_EQ(s.formatAt(side, at), fresh.formatAt(side, at)) << k.change << " at " << at;
      }
      EXPECT_EQ(s.text(side)->palette().color(QPalette::Base),
                fresh.text(side)->palette().color(QPalette::Base))
          << k.change;
    }
  }
  // More digits widen both number columns though no line changed.
  Shown s;
  Content content{.left = Line{.number = 3, .text = QStringLiteral("alpha")},
                  .right = Line{.number = 5, .text = QStringLiteral("beta")},
                  .lineCounts = {10, 10}};
  s.pane->setContent(content);
  const double narrow = s.pane->lineView(Side::right)->gutter();
  content.lineCounts = {10, 100'000};
  s.pane->setContent(content);
  EXPECT_GT(s.pane->lineView(Side::left)->gutter(), narrow);
  EXPECT_GT(s.pane->lineView(Side::right)->gutter(), narrow);
}

// Sends a mouse event at a window y (the handle sits at window y 100).
void mouse(QWidget* handle, QEvent::Type type, double windowY) {
  const QPointF local(10, windowY - 100);
  const QPointF scene(10, windowY);
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons buttons =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, local, scene, handle->mapToGlobal(local), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(handle, &event);
}

TEST(DetailResizeHandle, DragsUpwardsAsPositiveDeltasAndResetsOnDoubleClick) {
  QWidget window;
  window.resize(300, 200);
  auto* handle = new DetailResizeHandle(&window);
  handle->setGeometry(0, 100, 300, 8);
  window.show();
  EXPECT_EQ(handle->accessibleName(), QStringLiteral("细节窗格"));
  EXPECT_EQ(handle->toolTip(), QStringLiteral("上下拖动调整细节窗格高度，双击恢复默认高度"));
  EXPECT_EQ(handle->cursor().shape(), Qt::SizeVerCursor);

  QStringList calls;
  handle->onBeginResize = [&] { calls << "begin"; };
  handle->onResize = [&](double d) { calls << QStringLiteral("resize %1").arg(d); };
  handle->onEndResize = [&] { calls << "end"; };
  handle->onReset = [&] { calls << "reset"; };

  mouse(handle, QEvent::MouseButtonPress, 104);
  mouse(handle, QEvent::MouseMove, 64);   // up 40: the pane grows
  mouse(handle, QEvent::MouseMove, 124);  // down 20 from the press
  mouse(handle, QEvent::MouseButtonRelease, 124);
  mouse(handle, QEvent::MouseMove, 50);  // no drag any more
  EXPECT_EQ(calls, (QStringList{"begin", "resize 40", "resize -20", "end"}));

  // A double click: the first click is a short drag, the second resets and
  // its release calls nothing.
  calls.clear();
  mouse(handle, QEvent::MouseButtonPress, 104);
  mouse(handle, QEvent::MouseButtonRelease, 104);
  mouse(handle, QEvent::MouseButtonDblClick, 104);
  mouse(handle, QEvent::MouseMove, 90);
  mouse(handle, QEvent::MouseButtonRelease, 104);
  EXPECT_EQ(calls, (QStringList{"begin", "end", "reset"}));
  EXPECT_FALSE(handle->dragging());
}

TEST(DetailResizeHandle, PaintsASeparatorAndAGrip) {
  for (const Appearance& appearance : kAppearances) {
    SCOPED_TRACE(appearance.name);
    ScopedAppearance look(appearance);
    QWidget window;
    window.resize(300, 200);
    auto* handle = new DetailResizeHandle(&window);
    handle->setGeometry(0, 100, 300, 9);
    window.show();
    const QImage image = testing::grabImage(handle);
    const QPalette& p = handle->palette();
    const QColor background = p.color(QPalette::Window);
    EXPECT_EQ(testing::pixelAt(image, 20, 1), background);
    EXPECT_TRUE(testing::near(testing::pixelAt(image, 20, 4),
                              testing::blended(internal::separatorColor(p), background)));
    // The grip is darker (light) or lighter (dark) than the separator line.
    const QColor grip = testing::pixelAt(image, 150, 5);
    EXPECT_NE(grip, background);
    EXPECT_NE(grip, testing::pixelAt(image, 20, 4));
  }
}

}  // namespace
}  // namespace tarvel::views
