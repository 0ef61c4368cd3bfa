// The table grid over real comparisons, offscreen: column arithmetic, the
// gutter, cells and fills read back as pixels, only the rows in view asked
// of the model, and mouse, key, menu and copy behaviour with real events.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QTest>

#include "app/engine-client/tests/support.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/table/table_grid_view.h"
#include "app/views/theme.h"

namespace tarvel::table {
namespace {

using client::testing::spinUntil;
using client::testing::TempDir;
using Side = api::Side;

// Each column's left edge, then the total width.
std::vector<double> offsetsOf(const TableGridState& state) {
  std::vector<double> out;
  for (std::int64_t c = 0; c <= state.columnCount(); ++c) out.push_back(state.offset(c));
  return out;
}

TEST(TableGridStateTest, ColumnsByPosition) {
  TableGridState state;
  EXPECT_EQ(offsetsOf(state), std::vector<double>{0});
  EXPECT_EQ(state.columnAtX(0), std::nullopt);
  EXPECT_TRUE(state.visibleColumns(0, 100).empty());
  state.setWidths({50, 30, 20});
  EXPECT_EQ(offsetsOf(state), (std::vector<double>{0, 50, 80, 100}));
  const struct {
    double x;
    std::optional<std::int64_t> column;
  } at[] = {{-1, std::nullopt}, {0, 0}, {49.9, 0}, {50, 1}, {79, 1}, {80, 2}, {99.9, 2},
            {100, std::nullopt}};
  for (const auto& c : at) EXPECT_EQ(state.columnAtX(c.x), c.column) << c.x;
  const struct {
    double from, to;
    std::int64_t first, last;
  } spans[] = {{0, 10, 0, 0}, {-20, 60, 0, 1}, {55, 500, 1, 2}, {85, 90, 2, 2}, {0, 100, 0, 2}};
  for (const auto& s : spans) {
    const auto span = state.visibleColumns(s.from, s.to);
    EXPECT_EQ(span.first, s.first) << s.from;
    EXPECT_EQ(span.last, s.last) << s.from;
  }
  EXPECT_TRUE(state.visibleColumns(100, 200).empty());
  EXPECT_TRUE(state.visibleColumns(-50, 0).empty());
  state.setWidth(1, 10);
  EXPECT_EQ(offsetsOf(state), (std::vector<double>{0, 50, 60, 80}));
}

TEST(TableGridStateTest, GutterAndRowMeasures) {
  EXPECT_EQ(gutterWidthFor(999, 7.5), std::ceil(4 * 7.5 + 14));
  EXPECT_EQ(gutterWidthFor(98, 7.5), std::ceil(3 * 7.5 + 14));
  EXPECT_EQ(gutterWidthFor(0, 8), 38);
  const GridMeasures m = GridMeasures::of(15.2);
  EXPECT_EQ(m.rowHeight, 20);
  EXPECT_EQ(m.headerHeight, 22);
}

QCoro::Task<> openInto(std::string left, std::string right,
                       std::optional<client::Outcome<OpenedTable>>& out) {
  auto task = TableCompareModel::open(std::move(left), std::move(right), {}, {});
  out.emplace(co_await task);
}

// Two grids over one comparison, laid out side by side in a window.
struct Grids {
  TempDir dir;
  std::shared_ptr<TableCompareModel> model;
  std::shared_ptr<TableGridState> state = std::make_shared<TableGridState>();
  QWidget window;
  TableGridView* left = nullptr;
  TableGridView* right = nullptr;
  int selections = 0;
  int beeps = 0;
  std::function<void()> previousBeep;

  Grids(const std::string& leftText, const std::string& rightText,
        std::vector<double> widths = {}) {
    std::optional<client::Outcome<OpenedTable>> out;
    openInto(dir.file("left.csv", leftText), dir.file("right.csv", rightText), out);
    if (!spinUntil([&] { return out.has_value(); }) || !out->has_value()) return;
    model = (*out)->model;
    state->view.rebuild(model->rowMap());
    if (widths.empty()) widths.assign(static_cast<std::size_t>(model->columns().size()), 80);
    state->setWidths(std::move(widths));
    left = new TableGridView(Side::left, model, state, &window);
    right = new TableGridView(Side::right, model, state, &window);
    left->setGeometry(0, 0, 400, 300);
    right->setGeometry(400, 0, 400, 300);
    window.resize(800, 300);
    for (TableGridView* grid : {left, right}) {
      grid->onSelectionChanged = [this](TableGridView&) {
        ++selections;
        left->viewport()->update();
        right->viewport()->update();
      };
      grid->updateContentSize();
    }
    left->onSwitchSide = [this] { right->setFocus(); };
    right->onSwitchSide = [this] { left->setFocus(); };
    previousBeep = platform::setBeepHook([this] { ++beeps; });
    window.show();
    QApplication::setActiveWindow(&window);
  }
  ~Grids() { platform::setBeepHook(previousBeep); }

  QImage pixels(TableGridView* grid) { return grid->viewport()->grab().toImage(); }
  // The viewport point at the middle of a display row and column.
  QPoint cellCentre(TableGridView* grid, std::int64_t display, std::size_t column) {
    const GridMeasures m = grid->measures();
    const double x = grid->gutterWidth() + state->offset(column) + state->width(column) / 2 -
                     grid->scrollOffset().x();
    const double y = m.headerHeight + m.rowHeight * (static_cast<double>(display) + 0.5) -
                     grid->scrollOffset().y();
    return QPointF(x, y).toPoint();
  }
  QColor colour(views::ThemeColor c) { return views::resolve(c, left); }
};

const char* kLeft = "id,name,qty\n1,apple,3\n2,pear,5\n3,fig,9\n";
const char* kRight = "id,name,qty,note\n1,apple,4,x\n2,pear,5,y\n";

TEST(TableGridTest, PaintsCellsFillsAndGutterFromTheComparison) {
  Grids g(kLeft, kRight);
  ASSERT_TRUE(g.model);
  ASSERT_EQ(g.model->columns().size(), 4);
  const QImage left = g.pixels(g.left);
  const QImage right = g.pixels(g.right);
  // Row 0, column qty: changed on both sides; the cell's corner is free of
  // text.
  const QPoint qty = g.cellCentre(g.left, 0, 2) + QPoint(-36, -6);
  EXPECT_EQ(left.pixelColor(qty), g.colour(views::ThemeColor::changedSpanBackground));
  EXPECT_EQ(right.pixelColor(qty), g.colour(views::ThemeColor::changedSpanBackground));
  // Column note: only on the right: filler on the left, inserted on the right.
  const QPoint note = g.cellCentre(g.left, 1, 3) + QPoint(-36, -6);
  EXPECT_EQ(left.pixelColor(note), g.colour(views::ThemeColor::fillerRowBackground));
  EXPECT_EQ(right.pixelColor(note), g.colour(views::ThemeColor::insertedRowBackground));
  // Row 2 only on the left: the right side shows the filler of a row
  // without a line.
  const QPoint only = g.cellCentre(g.left, 2, 1) + QPoint(-36, -6);
  EXPECT_EQ(right.pixelColor(only), g.colour(views::ThemeColor::fillerRowBackground));
  EXPECT_EQ(left.pixelColor(only), g.colour(views::ThemeColor::insertedRowBackground));
  // Text is drawn in cells: some pixel of the name cell differs from the
  // background.
  const QPoint name = g.cellCentre(g.left, 0, 1);
  bool inked = false;
  for (int dx = -30; dx < 30 && !inked; ++dx) {
    inked = left.pixelColor(name + QPoint(dx, 0)) != left.pixelColor(name + QPoint(dx, -8));
  }
  EXPECT_TRUE(inked);
  // The gutter and the header are in the gutter colour.
  EXPECT_EQ(left.pixelColor(2, 2), g.colour(views::ThemeColor::gutterBackground));
}

// A column that only a longer record has gets its number in the header,
// as a column of a table without a header row does: its header cell is
// inked like the named ones.
TEST(TableGridTest, AColumnTheHeaderDoesNotNameShowsItsNumber) {
  Grids g("a,b,c\n1,2,3,4\n", "a,b,c\n1,2,3,4\n");
  ASSERT_TRUE(g.model);
  ASSERT_EQ(g.model->columns().size(), 4);
  const QImage image = g.pixels(g.left);
  const QColor header = g.colour(views::ThemeColor::gutterBackground);
  const double height = g.left->measures().headerHeight;
  const auto inked = [&](std::size_t column) {
    const double left = g.left->gutterWidth() + g.state->offset(column) + 6;
    const double right = left + g.state->width(column) - 12;
    for (int x = static_cast<int>(left); x < static_cast<int>(right); ++x) {
      for (int y = 1; y < static_cast<int>(height) - 1; ++y) {
        if (image.pixelColor(x, y) != header) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(inked(2)) << "the named column";
  EXPECT_TRUE(inked(3)) << "the column the header does not name";
}

TEST(TableGridTest, AsksTheModelOnlyForTheRowsInView) {
  std::string text = "n,v\n";
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + ",v\n";
  Grids g(text, text);
  ASSERT_TRUE(g.model);
  std::optional<std::chrono::nanoseconds> drawn;
  g.left->drawObserver = [&](std::chrono::nanoseconds d) { drawn = d; };
  g.pixels(g.left);
  EXPECT_TRUE(drawn.has_value());
  const std::size_t visible = static_cast<std::size_t>(g.left->pageRowCount()) + 2;
  EXPECT_GT(g.model->cacheSize(), 0u);
  EXPECT_LE(g.model->cacheSize(), visible);
  g.left->setScrollOffset({0, 19000 * g.left->measures().rowHeight});
  g.pixels(g.left);
  EXPECT_TRUE(g.model->isCached(19001));
  EXPECT_LE(g.model->cacheSize(), 2 * visible);
  // One empty row's space remains below the last row.
  g.left->setScrollOffset({0, 1e9});
  const double bottom = g.left->scrollOffset().y() + g.left->viewport()->height();
  const GridMeasures m = g.left->measures();
  EXPECT_DOUBLE_EQ(bottom, m.headerHeight + m.rowHeight * 20001);
}

TEST(TableGridTest, ClicksSelectAndTheHeaderEdgeResizes) {
  Grids g(kLeft, kRight);
  ASSERT_TRUE(g.model);
  QTest::mouseClick(g.left->viewport(), Qt::LeftButton, {}, g.cellCentre(g.left, 1, 2));
  EXPECT_EQ(g.state->selectedRow, 1);
  EXPECT_EQ(g.state->selectedColumn, 2);
  EXPECT_TRUE(g.left->hasFocus());
  // The gutter keeps the column.
  QTest::mouseClick(g.left->viewport(), Qt::LeftButton, {},
                    QPoint(5, g.cellCentre(g.left, 0, 0).y()));
  EXPECT_EQ(g.state->selectedRow, 0);
  EXPECT_EQ(g.state->selectedColumn, 2);

  // 4 pixels right of column 0's edge grabs it; 5 selects column 1.
  const int edge = static_cast<int>(g.left->gutterWidth() + 80);
  QTest::mousePress(g.left->viewport(), Qt::LeftButton, {}, QPoint(edge + 5, 5));
  EXPECT_FALSE(g.left->isResizing());
  EXPECT_EQ(g.state->selectedColumn, 1);
  QTest::mouseRelease(g.left->viewport(), Qt::LeftButton, {}, QPoint(edge + 5, 5));
  QTest::mousePress(g.left->viewport(), Qt::LeftButton, {}, QPoint(edge + 4, 5));
  EXPECT_TRUE(g.left->isResizing());
  int resized = 0;
  g.left->onColumnsResized = [&] { ++resized; };
  QMouseEvent drag(QEvent::MouseMove, QPointF(edge + 30, 5),
                   g.left->viewport()->mapToGlobal(QPointF(edge + 30, 5)), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(g.left->viewport(), &drag);
  EXPECT_DOUBLE_EQ(g.state->width(0), 106);
  QMouseEvent far(QEvent::MouseMove, QPointF(-300, 5),
                  g.left->viewport()->mapToGlobal(QPointF(-300, 5)), Qt::NoButton, Qt::LeftButton,
                  {});
  QApplication::sendEvent(g.left->viewport(), &far);
  EXPECT_DOUBLE_EQ(g.state->width(0), TableGridView::kMinColumnWidth);
  EXPECT_EQ(resized, 2);
  QTest::mouseRelease(g.left->viewport(), Qt::LeftButton, {}, QPoint(-300, 5));
  EXPECT_FALSE(g.left->isResizing());
}

TEST(TableGridTest, KeysMoveTheSelectionAndRefuseText) {
  Grids g(kLeft, kRight);
  ASSERT_TRUE(g.model);
  g.left->setFocus();
  QTest::keyClick(g.left, Qt::Key_Down);
  EXPECT_EQ(g.state->selectedRow, 0);
  QTest::keyClick(g.left, Qt::Key_End);
  EXPECT_EQ(g.state->selectedRow, 2);
  QTest::keyClick(g.left, Qt::Key_Down);  // clamped, no beep
  EXPECT_EQ(g.state->selectedRow, 2);
  EXPECT_EQ(g.beeps, 0);
  QTest::keyClick(g.left, Qt::Key_Home);
  EXPECT_EQ(g.state->selectedRow, 0);
  g.state->selectedRow.reset();
  QTest::keyClick(g.left, Qt::Key_Up);
  EXPECT_EQ(g.state->selectedRow, 2);
  QTest::keyClick(g.left, Qt::Key_Left);
  EXPECT_EQ(g.beeps, 1);
  for (int i = 0; i < 3; ++i) QTest::keyClick(g.left, Qt::Key_Right);
  EXPECT_EQ(g.state->selectedColumn, 3);
  QTest::keyClick(g.left, Qt::Key_Right);
  EXPECT_EQ(g.beeps, 2);
  QTest::keyClick(g.left, Qt::Key_A);
  EXPECT_EQ(g.beeps, 3);
  EXPECT_EQ(g.state->selectedRow, 2);
  QTest::keyClick(g.left, Qt::Key_Tab);
  EXPECT_TRUE(g.right->hasFocus());
  EXPECT_EQ(g.state->focusedSide, Side::right);
}

// An arrow held with Shift would extend a selection the grid does not
// have, and with Ctrl, Alt or Meta it is a command's key: each beeps and
// moves nothing.
TEST(TableGridTest, ArrowsWithModifiersMoveNothing) {
  Grids g(kLeft, kRight);
  ASSERT_TRUE(g.model);
  g.left->setFocus();
  int expected = 0;
  for (Qt::KeyboardModifiers modifiers :
       {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
        Qt::KeyboardModifiers(Qt::MetaModifier)}) {
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Left}) {
      SCOPED_TRACE(QKeySequence(key | modifiers).toString().toStdString());
      g.left->select(1, 1, false);
      QTest::keyClick(g.left, key, modifiers);
      EXPECT_EQ(g.state->selectedRow, 1);
      EXPECT_EQ(g.state->selectedColumn, 1);
      EXPECT_EQ(g.beeps, ++expected);
    }
  }
}

TEST(TableGridTest, MovesSkipCollapsedRuns) {
  std::string left = "n,v\n", right = "n,v\n";
  for (int i = 0; i < 30; ++i) {
    left += std::to_string(i) + ",a\n";
    right += std::to_string(i) + (i == 0 ? ",b\n" : ",a\n");
  }
  Grids g(left, right);
  ASSERT_TRUE(g.model);
  g.state->view.rebuild(g.model->rowMap(), models::ViewFilter::context);
  const models::DisplayMap& d = g.state->view.display;
  ASSERT_TRUE(d[d.count() - 1].isCollapsed());
  g.left->updateContentSize();
  g.left->setFocus();
  QTest::keyClick(g.left, Qt::Key_End);
  // The last display row is a band: the move goes back to the row above it.
  EXPECT_EQ(g.state->selectedRow, d.rowIndexForDisplay(d.count() - 2));
  // Double click on the band asks to reveal its rows.
  std::optional<models::IndexRange> revealed;
  g.left->onRevealCollapsed = [&](models::IndexRange r) { revealed = r; };
  QTest::mouseDClick(g.left->viewport(), Qt::LeftButton, {},
                     g.cellCentre(g.left, d.count() - 1, 0));
  ASSERT_TRUE(revealed.has_value());
  EXPECT_EQ(revealed->upper, 30);
  EXPECT_EQ(revealed->upper - revealed->lower,
            d[d.count() - 1].rows.upper - d[d.count() - 1].rows.lower);
}

TEST(TableGridTest, MenusAndCopying) {
  Grids g("k,text\n1,\"a,b\"\n2,\"say \"\"hi\"\"\"\n", "k,text,extra\n1,\"a,b\",z\n3,q,w\n");
  ASSERT_TRUE(g.model);
  auto texts = [](QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  };
  auto header = g.left->menuAt(QPointF(g.cellCentre(g.left, 0, 0).x(), 5));
  ASSERT_TRUE(header);
  EXPECT_EQ(texts(header.get()), (QStringList{"设为键列", "忽略这一列"}));
  auto cellMenu = g.left->menuAt(g.cellCentre(g.left, 0, 1));
  ASSERT_TRUE(cellMenu);
  EXPECT_EQ(texts(cellMenu.get()),
            (QStringList{"拷贝单元格", "拷贝行", "-", "设为键列", "忽略这一列"}));
  EXPECT_EQ(g.state->selectedRow, 0);
  // The key item of a column only the right has is disabled.
  auto extra = g.right->menuAt(QPointF(g.cellCentre(g.right, 0, 2).x(), 5));
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->actions()[0]->isEnabled());
  EXPECT_FALSE(g.left->menuAt(QPointF(3, g.cellCentre(g.left, 0, 0).y())));

  // Copying: a row with a delimiter in a cell, a cell with quotes.
  g.left->select(0, 1, false);
  g.left->copyRow();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1,\"a,b\"");
  g.left->copyCell();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "a,b");
  g.left->select(1, 1, false);
  g.left->copyRow();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "2,\"say \"\"hi\"\"\"");
  g.right->select(0, 2, false);
  g.right->copyRow();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "1,\"a,b\",z");
  // A column the left lacks: copy beeps.
  const int beeps = g.beeps;
  g.left->select(0, 2, false);
  g.left->copyCell();
  EXPECT_EQ(g.beeps, beeps + 1);

  // Setting a key through the menu compares again, keyed.
  g.left->toggleKeyColumn(0);
  ASSERT_TRUE(spinUntil([&] { return !g.model->isComparing(); }));
  EXPECT_TRUE(g.model->summary().keyed);
  auto keyed = g.left->menuAt(QPointF(g.cellCentre(g.left, 0, 0).x(), 5));
  EXPECT_EQ(texts(keyed.get()),
            (QStringList{"取消键列", "忽略这一列", "取消全部键列（按顺序对齐）"}));
}

}  // namespace
}  // namespace tarvel::table

namespace tarvel::table {
namespace {

// Laid-out texts are kept between paints, bounded (emptied as a whole once
// past the bound), and emptied with new colours, after which the cells are
// drawn in the new palette.
// A screen reader finds each grid as a table under its side's name, while
// other scroll areas keep the role Qt gives them.
TEST(TableGridTest, ALargeCellIsCopiedThroughTheBackgroundWhole) {
  // Past the size a frame can read out and convert: Chinese, quotes and a
  // delimiter in the cell, which the row's line quotes.
  std::string big;
  while (big.size() < 600'000) big += "数据 \"引号\", 逗号 ";
  std::string quoted;
  for (const char c : big) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  Grids g("id,text\n1,\"" + quoted + "\"\n2,small\n", "id,text\n1,other\n2,small\n");
  ASSERT_TRUE(g.model);
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Case {
    const char* what;
    void (TableGridView::*copy)();
    std::string expected;
  };
  const std::vector<Case> cases{
      {"the cell", &TableGridView::copyCell, big},
      {"its row", &TableGridView::copyRow, "1,\"" + quoted + "\""},
  };
  for (const Case& c : cases) {
    clipboard->setText(QStringLiteral("before"));
    g.left->select(0, 1, false);
    (g.left->*c.copy)();
    EXPECT_TRUE(platform::clipboardCopyPending()) << c.what;
    ASSERT_TRUE(spinUntil([] { return !platform::clipboardCopyPending(); })) << c.what;
    EXPECT_TRUE(clipboard->text().toStdString() == c.expected)
        << c.what << ": " << clipboard->text().size() << " units";
  }
  // A small cell still reaches the clipboard at once.
  g.left->select(1, 1, false);
  g.left->copyCell();
  EXPECT_FALSE(platform::clipboardCopyPending());
  EXPECT_EQ(clipboard->text(), QStringLiteral("small"));
}

TEST(TableGridTest, ScreenReadersSeeEachGridAsANamedTable) {
  Grids g(kLeft, kRight);
  ASSERT_TRUE(g.model);
  const struct {
    TableGridView* grid;
    QString name;
  } cases[] = {{g.left, QStringLiteral("左侧表格")}, {g.right, QStringLiteral("右侧表格")}};
  for (const auto& c : cases) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.grid);
    ASSERT_NE(iface, nullptr) << c.name.toStdString();
    EXPECT_EQ(iface->role(), QAccessible::Table) << c.name.toStdString();
    EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    EXPECT_EQ(iface->object(), c.grid);
    // Its parts are the scroll bars, not the painted viewport again under
    // the same name.
    for (int i = 0; i < iface->childCount(); ++i) {
      QAccessibleInterface* part = iface->child(i);
      ASSERT_NE(part, nullptr);
      EXPECT_NE(part->object(), c.grid->viewport()) << c.name.toStdString();
      EXPECT_NE(part->text(QAccessible::Name), c.name) << c.name.toStdString();
      EXPECT_EQ(iface->indexOfChild(part), i);
    }
  }
  QAbstractScrollArea plain(&g.window);
  QAccessibleInterface* other = QAccessible::queryAccessibleInterface(&plain);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->role(), QAccessible::Table);
}

TEST(TableGridTest, KeptTextsStayWithinTheirBoundAndGoWithNewColours) {
  std::string text = "a,b,c\n";
  for (int i = 0; i < 3000; ++i) {
    text += "x" + std::to_string(i) + ",y" + std::to_string(i) + ",z" + std::to_string(i) + "\n";
  }
  Grids g(text, text);
  ASSERT_TRUE(g.model);
  g.left->setGeometry(0, 0, 400, 2400);
  g.window.resize(800, 2400);
  g.left->updateContentSize();
  QApplication::processEvents();
  const std::int64_t page = g.left->pageRowCount();
  ASSERT_GT(page, 100);
  g.pixels(g.left);
  const qsizetype afterOne = g.left->keptLineCount();
  // Three cells and a line number a row.
  EXPECT_GE(afterOne, 4 * page);
  g.pixels(g.left);
  EXPECT_EQ(g.left->keptLineCount(), afterOne);

  qsizetype largest = 0;
  bool dropped = false;
  qsizetype previous = g.left->keptLineCount();
  const double rowHeight = g.left->measures().rowHeight;
  for (std::int64_t top = 0; top < 3000; top += page) {
    g.left->setScrollOffset({0, rowHeight * static_cast<double>(top)});
    g.pixels(g.left);
    largest = std::max(largest, g.left->keptLineCount());
    dropped = dropped || g.left->keptLineCount() < previous;
    previous = g.left->keptLineCount();
  }
  EXPECT_TRUE(dropped);
  EXPECT_LE(largest, TableGridView::kLineCacheLimit + 1);

  ASSERT_GT(g.left->keptLineCount(), 0);
  QPalette dark = g.left->palette();
  dark.setColor(QPalette::Base, QColor(20, 20, 20));
  dark.setColor(QPalette::Text, QColor(250, 250, 250));
  g.left->setPalette(dark);
  EXPECT_EQ(g.left->keptLineCount(), 0);
  g.left->setScrollOffset({0, 0});
  const QImage image = g.pixels(g.left);
  EXPECT_GT(g.left->keptLineCount(), 0);
  // Light ink on the dark base in the first row's first cell.
  const QPoint cell = g.cellCentre(g.left, 0, 0);
  bool light = false;
  for (int dx = -30; dx < 30 && !light; ++dx) {
    for (int dy = -6; dy < 6 && !light; ++dy)
      light = qGray(image.pixel(cell + QPoint(dx, dy))) > 200;
  }
  EXPECT_TRUE(light);
}

}  // namespace
}  // namespace tarvel::table
