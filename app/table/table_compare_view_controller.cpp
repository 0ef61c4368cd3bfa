/*
 * Shows one table comparison as two grids side by side with an overview ruler, a detail pane for
 * the selected cell and a status line. Both grids draw from one model and one shared grid state
 * (selection, column widths, filtered rows), so a change made through either has to be repainted
 * in both. A new result enters through `resultDidChange`, which renews widths, selection, rows,
 * ruler, headers, pane and status in that order. Cells may be missing while the model reads them
 * in the background; `cellsArrived` then completes what was left open. Texts of large cells are
 * prepared off the main thread and matched to the selection by a key that includes the result's
 * generation.
 */
#include "app/table/table_compare_view_controller.h"

#include <qcoro/qcorotimer.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/engine-client/engine.h"
#include "app/models/json/json_value.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/popup_access.h"
#include "app/platform/settings.h"
#include "app/shell/auto_reload.h"
#include "app/shell/error_texts.h"
#include "app/shell/file_pair_view.h"
#include "app/table/table_grid_view.h"
#include "app/table/table_options_popover.h"
#include "app/views/detail_pane_view.h"
#include "app/views/editor_metrics.h"
#include "app/views/overview_ruler_view.h"
#include "engine-interface/api/functions.h"

namespace tarvel::table {

namespace {

constexpr int kRulerWidth = 14;
constexpr char kShowRuler[] = "tableShowOverviewRuler";
constexpr char kShowDetail[] = "tableShowDetailPane";
const QString kJoin = QStringLiteral("  ·  ");

// The header's font for the current editor font.
QFont headerFontNow() {
  // `pixelSize` is -1 for a font set in points, so the floor of 10 also keeps an invalid size from
  // reaching `setPixelSize`.
  QFont font = QFont();
  font.setPixelSize(std::max(views::EditorMetrics::current().font.pixelSize(), 10));
  font.setWeight(QFont::DemiBold);
  return font;
}

// A column's width from its names in the header font and its widest cell.
double measuredWidth(const TableCompareModel& model, std::int64_t column, const QFontMetricsF& fm,
                     double charWidth) {
  double title = 0;
  // The wider of the two names counts, since both grids share one width per column; a side that
  // lacks the column adds nothing.
  for (api::Side side : {api::Side::left, api::Side::right}) {
    if (auto name = model.columnName(column, side)) {
      title = std::max(title, fm.horizontalAdvance(QString::fromStdString(cellDisplayText(*name))));
    }
  }
  // A key column's title gets 14 pixels more; `byKeyName_` below adds the same amount, and the two
  // have to stay equal or a column would change width once it is measured.
  if (model.columns().key(column)) title += 14;
  const double content = model.columns().width(column) * charWidth;
  // With a title of 60 pixels and a widest cell of 20 characters at 8 pixels each, the content
  // wins: 160 + 14 gives 174. An empty column still gets 48, and a very long cell stops at 420.
  return std::clamp(std::ceil(std::max(title, content) + 12 + 2), 48.0, 420.0);
}

// The width of a column not measured yet: as wide as its widest cell or its
// name, names counted as if of digits (most are column numbers). Both parts
// take a byte, so each is looked up in a table of the widths they give: a
// table of millions of columns adds them all up in a few milliseconds.
class EstimatedWidths {
 public:
  // Shares ownership of the columns, so the functions that `layoutWidths` hands to the grid state
  // stay usable after the model has moved on to another result.
  EstimatedWidths(std::shared_ptr<const TableColumns> columns, double charWidth, double digitWidth)
      : columns_(std::move(columns)) {
    // As a measured width: ceil(max(title, content) + 12 + 2), and the
    // ceiling of the larger is the larger of the ceilings.
    for (std::size_t n = 0; n < kParts; ++n) {
      const double count = static_cast<double>(n);
      byCell_[n] = std::ceil(count * charWidth + 12 + 2);
      byName_[n] = std::ceil(count * digitWidth + 12 + 2);
      byKeyName_[n] = std::ceil(count * digitWidth + 14 + 12 + 2);
    }
  }

  double width(std::int64_t column) const {
    // The binary search relies on the keys being in ascending order.
    const std::vector<std::int64_t>& keys = columns_->keys();
    const bool key = std::binary_search(keys.begin(), keys.end(), column);
    return of(column, key ? byKeyName_ : byName_);
  }
  // The widths of [first, end) added up in column order.
  double total(std::int64_t first, std::int64_t end) const {
    // Each width is a whole number (a ceiling, or one of the bounds 48 and 420), so the sum
    // carries no rounding error and does not depend on where a range is split.
    double sum = 0;
    // Without key columns one name table fits the whole range, which spares a search per column.
    if (columns_->keys().empty()) {
      for (std::int64_t c = first; c < end; ++c) sum += of(c, byName_);
      return sum;
    }
    for (std::int64_t c = first; c < end; ++c) sum += width(c);
    return sum;
  }

 private:
  static constexpr std::size_t kParts = 256;
  double of(std::int64_t c, const std::array<double, kParts>& byName) const {
    // With 7 pixels for both a character and a digit, a widest cell of 10 and a name of 3 give
    // max(84, 35) = 84. The lookups have no range check: they rely on both values being below
    // `kParts`.
    return std::clamp(std::max(byCell_[columns_->width(c)], byName[columns_->nameLength(c)]), 48.0,
                      420.0);
  }
  std::shared_ptr<const TableColumns> columns_;
  std::array<double, kParts> byCell_{};
  std::array<double, kParts> byName_{};
  std::array<double, kParts> byKeyName_{};
};

int detailHeightNow() {
  // Room for two lines, each with 6 pixels to spare, and 1 pixel more: a line height of 18 gives
  // (18 + 6) * 2 + 1 = 49.
  return static_cast<int>(std::ceil((views::EditorMetrics::current().lineHeight + 6) * 2 + 1));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Cells above this many bytes are shown in the detail pane once read,
// compared and converted off the main thread.
constexpr std::uint64_t kLargeCellBytes = 64 * 1024;

// A quoted cell may hold line breaks; the detail pane shows a cell on one
// line, each break marked as the grid marks it (a CR LF pair as one mark),
// so no break reaches the pane's layout. The inline spans, found on the
// cell's own text, move with the units the pairs lose: a span that starts
// on a pair's LF starts on its mark, so a CRLF cell against an LF one still
// shows where they differ.
QString withBreakMarks(const QString& text, std::vector<api::Span>& spans) {
  // Most cells hold no line break: a quick look spares writing them.
  if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) return text;
  const QString mark =
      QString::fromUtf8(kCellBreakMark.data(), static_cast<qsizetype>(kCellBreakMark.size()));
  QString out;
  out.reserve(text.size());
  std::vector<std::int64_t> dropped;  // the LFs of CR LF pairs, ascending
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
      out += c;
      continue;
    }
    out += mark;
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
      // The increment steps onto the LF, so its position is recorded and the loop passes over it
      // without writing a second mark.
      dropped.push_back(++i);
    }
  }
  // The mark is one UTF-16 unit, just like the lone CR or LF it replaces, so the spans still fit
  // when no pair was shortened.
  if (dropped.empty()) return out;
  // Maps a position in the cell's text to one in the output by subtracting the LFs dropped before
  // it. In "a", CR, LF, "b" the LF at 2 is dropped, so "b" moves from 3 to 2.
  const auto moved = [&](std::int64_t at) {
    return at - (std::lower_bound(dropped.begin(), dropped.end(), at) - dropped.begin());
  };
  for (api::Span& span : spans) {
    const std::int64_t start = span.start;
    std::int64_t from = moved(start);
    // A dropped LF has no position of its own in the output; one step back is the mark of its
    // pair. In the example above, a span of length 1 on the LF at 2 becomes start 1, length 1,
    // which is the mark.
    if (std::binary_search(dropped.begin(), dropped.end(), start)) --from;
    // The end is mapped on its own instead of keeping the length, because a span that covers whole
    // pairs gets shorter by one unit for each.
    const std::int64_t to = moved(start + span.len);
    span.start = static_cast<std::uint32_t>(from);
    span.len = static_cast<std::uint32_t>(std::max<std::int64_t>(to - from, 0));
  }
  return out;
}

}  // namespace

// Builds the line above a grid from the summary of the applied result, so after a swap or an
// option change it keeps describing the old result until the new one is in. The BOM note is joined
// to the encoding instead of being a part of its own, and the lossy note appears only when set.
QString sideHeaderText(const api::TableSummary& summary, api::Side side) {
  const api::TableSideInfo& info = side == api::Side::left ? summary.left : summary.right;
  QStringList parts;
  parts << platform::shownName(platform::pathFromBytes(info.path));
  parts << qs(info.encoding) + (info.hasBom ? QStringLiteral(" BOM") : QString());
  if (info.lossy) parts << QStringLiteral("有损");
  parts << delimiterDescription(info.delimiter);
  parts << (summary.hasHeader ? QStringLiteral("首行是表头") : QStringLiteral("没有表头"));
  parts << QStringLiteral("%1 行 × %2 列").arg(info.rows).arg(info.columns);
  return parts.join(kJoin);
}

TableCompareViewController::TableCompareViewController(std::shared_ptr<TableCompareModel> model,
                                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), state_(std::make_shared<TableGridState>()) {
  // The options popup's controls are reached through this view.
  platform::exposeChildPopups(this);
  // Has to exist before the end of the constructor: the status bar follows it, and
  // `resultDidChange` asks it whether a reload is under way.
  autoReload_ = shell::AutoReload::forPair(
      this, model_, &TableCompareModel::filesChangedOnDisk, &TableCompareModel::compare,
      [](const TableCompareModel& model) {
        return std::vector<std::string>{model.leftPath(), model.rightPath()};
      });
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* top = new QHBoxLayout();
  top->setSpacing(0);
  ruler_ = new views::OverviewRulerView(this);
  ruler_->onJump = [this](double fraction) { jump(fraction); };
  auto* rulerColumn = new QVBoxLayout();
  rulerColumn->setContentsMargins(0, 24, 0, 0);
  rulerColumn->addWidget(ruler_);
  top->addLayout(rulerColumn);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  for (int i = 0; i < 2; ++i) {
    // Index 0 is the left side and 1 the right in `grids_` and `headers_`; the ruler code and
    // `viewDidAppear` use `grids_[0]` as the left grid directly.
    const Side side = i == 0 ? Side::left : Side::right;
    auto* container = new QWidget(split);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* header = shell::makePairHeader(container);
    auto* grid = new TableGridView(side, model_, state_, container);
    column->addWidget(header);
    column->addWidget(grid, 1);
    split->addWidget(container);
    grids_[static_cast<std::size_t>(i)] = grid;
    headers_[static_cast<std::size_t>(i)] = header;
    grid->onSelectionChanged = [this](TableGridView&) {
      // The selection lives in the shared state, so the other grid has to be redrawn as well.
      for (TableGridView* g : grids_) g->viewport()->update();
      updateDetailPane();
      updateStatus();
    };
    grid->onColumnsResized = [this] {
      // Widths are shared too: a column dragged in one grid changes the content size of both.
      for (TableGridView* g : grids_) g->updateContentSize();
    };
    grid->onRevealCollapsed = [this](models::IndexRange rows) {
      // The filter goes first: only with all rows shown does the folded stretch have rows of its
      // own to select. The first row of the stretch is then selected in the column already chosen.
      applyViewFilter(models::ViewFilter::all);
      focusedGrid()->select(rows.lower, state_->selectedColumn, true);
    };
    grid->onSwitchSide = [this] { switchToOtherSide(); };
    for (QScrollBar* bar : {grid->horizontalScrollBar(), grid->verticalScrollBar()}) {
      // Either grid may be the one scrolled, so all four bars report here with their side;
      // `followScroll` stops the echo from the grid it moves.
      connect(bar, &QScrollBar::valueChanged, this, [this, side] { followScroll(side); });
    }
  }
  split->setSizes({1, 1});
  top->addWidget(split, 1);
  root->addLayout(top, 1);
  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  root->addWidget(separator);
  detail_ = new views::DetailPaneView(this);
  root->addWidget(detail_);
  statusBar_ = new shell::PairStatusBar(this, [this] { return statusText(); });
  statusBar_->follow(autoReload_);
  statusBar_->onUpdated = [this] {
    if (onStatusUpdated) onStatusUpdated();
  };
  root->addWidget(statusBar_);

  // A width of 0 stands for a hidden ruler, and likewise a height of 0 for a hidden detail pane;
  // the toggles and the menu checks read these numbers, not the widgets' visibility.
  rulerWidth_ = platform::storedFlag(kShowRuler, true) ? kRulerWidth : 0;
  ruler_->setFixedWidth(rulerWidth_);
  ruler_->setVisible(rulerWidth_ > 0);
  detailHeight_ = platform::storedFlag(kShowDetail, true) ? detailHeightNow() : 0;
  detail_->setFixedHeight(detailHeight_);
  detail_->setVisible(detailHeight_ > 0);

  // The model is shared and may outlive this view, so the callbacks hold a guarded pointer that
  // turns null when the view is destroyed.
  QPointer<TableCompareViewController> self(this);
  observers_.observe(QString::fromLatin1(platform::names::editorTextSettingsDidChange), nullptr,
                     [self](const platform::Notification&) {
                       if (self) self->editorTextSettingsChanged();
                     });
  model_->onResultChanged = [self] {
    if (self) self->resultDidChange();
  };
  model_->onError = [self](const client::CallError& error) {
    if (self) self->comparisonDidFail(error);
  };
  model_->onCellsArrived = [self] {
    if (self) self->cellsArrived();
  };
  // This one captures `this` unguarded, which is why the destructor has to clear it.
  state_->measureColumn = [this](std::int64_t column) { return columnWidth(column); };
  // The model comes with a finished first result, for which no callback will arrive, so it is
  // shown from here. It comes last because it uses the widgets and `autoReload_` made above.
  resultDidChange();
}

TableCompareViewController::~TableCompareViewController() {
  // The grids are child widgets, deleted by the QWidget base only after this body, and they share
  // `state_`; with `measureColumn` cleared they can no longer call into a half-destroyed
  // controller.
  model_->onResultChanged = nullptr;
  model_->onError = nullptr;
  model_->onCellsArrived = nullptr;
  state_->measureColumn = nullptr;
}

TableGridView* TableCompareViewController::focusedGrid() const { return grid(state_->focusedSide); }

void TableCompareViewController::viewDidAppear() {
  grids_[0]->setFocus();
  const auto& sections = model_->rowMap().sections();
  // Starts at the first difference; identical tables have no sections and stay where they are,
  // with nothing selected.
  if (!sections.empty()) showDifference(sections.front().lower);
}

void TableCompareViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (TableGridView* g : grids_) g->updateContentSize();
  updateRulerViewport();
}

// ---------------------------------------------------------------------------
// Results

double TableCompareViewController::columnWidth(std::int64_t column) const {
  return measuredWidth(*model_, column, QFontMetricsF(headerFontNow()),
                       views::EditorMetrics::current().charWidth);
}

std::vector<double> TableCompareViewController::computedWidths() const {
  const QFontMetricsF fm(headerFontNow());
  const double charWidth = views::EditorMetrics::current().charWidth;
  std::vector<double> widths;
  // Measures every column with font metrics, so the cost grows with the table's width;
  // `layoutWidths` bounds that work by estimating the columns past `kMeasuredAtOnce`.
  const std::int64_t count = model_->columns().size();
  for (std::int64_t c = 0; c < count; ++c)
    widths.push_back(measuredWidth(*model_, c, fm, charWidth));
  return widths;
}

void TableCompareViewController::layoutWidths() {
  const std::shared_ptr<const TableColumns>& columns = model_->sharedColumns();
  const std::int64_t count = columns->size();
  const QFontMetricsF fm(headerFontNow());
  const double charWidth = views::EditorMetrics::current().charWidth;
  std::vector<double> measured;
  // The first `kMeasuredAtOnce` columns get exact widths, the rest an estimate until the state
  // asks `measureColumn` for them. A table with fewer columns is measured whole.
  for (std::int64_t c = 0; c < std::min<std::int64_t>(count, kMeasuredAtOnce); ++c) {
    measured.push_back(measuredWidth(*model_, c, fm, charWidth));
  }
  // The estimator is made once and shared by both functions below, so a single width and a total
  // over a range come from the same tables and agree.
  auto estimated = std::make_shared<const EstimatedWidths>(columns, charWidth,
                                                           fm.horizontalAdvance(QLatin1Char('0')));
  TableGridState::Estimate estimate;
  estimate.width = [estimated](std::int64_t column) { return estimated->width(column); };
  estimate.total = [estimated](std::int64_t first, std::int64_t end) {
    return estimated->total(first, end);
  };
  state_->setWidths(count, measured, std::move(estimate));
}

void TableCompareViewController::resultDidChange() {
  // The generation is part of every `DetailKey`, so a large cell still being read for the previous
  // result no longer matches and is dropped on arrival. `pendingDetail_` needs no reset here for
  // the same reason.
  ++resultGeneration_;
  largeDetail_.reset();
  pendingDifference_.reset();
  const TableColumns& columns = model_->columns();
  // Widths are laid out again only when the columns differ; a new comparison over the same columns
  // thus keeps widths the user has dragged.
  if (columns.identity() != columnIdentity_ || state_->columnCount() != columns.size()) {
    columnIdentity_ = columns.identity();
    layoutWidths();
  }
  // An automatic reload keeps the selected row while it still exists.
  if (!autoReload_->isReloading() ||
      (state_->selectedRow && *state_->selectedRow >= model_->rowMap().rowCount())) {
    state_->selectedRow.reset();
  }
  // Keeps the column inside the new table: column 12 of a result with 5 columns becomes 4. The
  // inner maximum makes it 0 when there are no columns at all.
  state_->selectedColumn =
      std::min(state_->selectedColumn, std::max<std::int64_t>(columns.size() - 1, 0));
  // The displayed rows must be rebuilt before `refreshAfterRows`, which takes content sizes and
  // ruler maps from them.
  state_->view.rebuild(model_->rowMap());
  refreshAfterRows();
  if (onTitleChanged) onTitleChanged(platform::pairTitle(model_->leftPath(), model_->rightPath()));
  for (Side side : {Side::left, Side::right}) {
    header(side)->setText(sideHeaderText(model_->summary(), side));
  }
  updateDetailPane();
  updateStatus();
  if (optionsPopover_) optionsPopover_->editor().refresh();
}

void TableCompareViewController::editorTextSettingsChanged() {
  // Metrics are refreshed before the widths and content sizes that are computed with the new font.
  for (TableGridView* g : grids_) g->refreshMetrics();
  detail_->refreshMetrics();
  // A new font measures the columns anew; dragged widths go.
  layoutWidths();
  for (TableGridView* g : grids_) {
    g->updateContentSize();
    g->viewport()->update();
  }
}

void TableCompareViewController::refreshAfterRows() {
  for (TableGridView* g : grids_) {
    g->updateContentSize();
    g->viewport()->update();
  }
  ruler_->setMaps(model_->rowMap(), state_->view.display);
  ruler_->update();
  updateRulerViewport();
}

void TableCompareViewController::comparisonDidFail(const client::CallError& error) {
  // An error from an automatic reload may be claimed there, and then no box appears. A view that
  // is hidden or has no window shows none either; the model has kept its previous result in each
  // case.
  if (autoReload_->takeError(error)) return;
  if (!window() || !isVisible()) return;
  QMessageBox* alert =
      shell::errorAlert(shell::ErrorValue(error), QStringLiteral("无法比较表格"), window());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  // `open` returns at once instead of running a nested event loop, so the box has to delete itself
  // when closed.
  alert->open();
}

// ---------------------------------------------------------------------------
// Status and detail

QString TableCompareViewController::statusText() {
  const api::TableSummary& summary = model_->summary();
  const api::DiffStats& s = summary.diff.stats;
  const TableColumns& columns = model_->columns();
  const std::int64_t leftOnly = columns.leftOnly();
  const std::int64_t rightOnly = columns.rightOnly();
  QStringList parts;
  if (model_->isComparing()) parts << QStringLiteral("正在比较…");
  // Columns found on one side only count as a difference even when no row section exists, so the
  // text for equal tables needs all three numbers to be zero.
  if (s.sections == 0 && leftOnly == 0 && rightOnly == 0) {
    parts << QStringLiteral("表格内容相同");
  } else {
    parts << QStringLiteral("%1 处差异（重要 %2 处）").arg(s.sections).arg(s.importantSections);
    parts << QStringLiteral("变更 %1 行").arg(s.changedRows);
    parts << QStringLiteral("左独有 %1 行").arg(s.leftOnlyRows);
    parts << QStringLiteral("右独有 %1 行").arg(s.rightOnlyRows);
    if (s.unimportantRows != 0) parts << QStringLiteral("不重要 %1 行").arg(s.unimportantRows);
    parts << QStringLiteral("差异单元格 %1 个").arg(summary.changedCells);
    if (leftOnly != 0) parts << QStringLiteral("左独有 %1 列").arg(leftOnly);
    if (rightOnly != 0) parts << QStringLiteral("右独有 %1 列").arg(rightOnly);
  }
  QStringList keys;
  for (const std::int64_t key : columns.keys()) {
    // Keys are named by the left table; a key without a name there is left out of the list.
    if (auto name = model_->columnName(key, Side::left)) keys << qs(*name);
  }
  if (!columns.keys().empty())
    parts << QStringLiteral("按键 ") + keys.join(QStringLiteral("、")) + QStringLiteral(" 对齐");
  if (state_->selectedRow) {
    const std::int64_t column = state_->selectedColumn;
    // Asks for the selected column only, which keeps the read small for very wide tables. When the
    // row is still being read the position is left out, and `cellsArrived` refreshes the status
    // later.
    if (auto cells = model_->rowCells(*state_->selectedRow, {column, column + 1})) {
      const Side focused = state_->focusedSide;
      const Side other = focused == Side::left ? Side::right : Side::left;
      auto lineOf = [&](Side side) {
        return side == Side::left ? cells->leftLine : cells->rightLine;
      };
      // A row present on one side only has no line on the other, so the line falls back to the
      // side that has the record; the column name below falls back the same way.
      const std::optional<std::int64_t> line = lineOf(focused) ? lineOf(focused) : lineOf(other);
      std::optional<std::string> name = model_->columnName(state_->selectedColumn, focused);
      if (!name) name = model_->columnName(state_->selectedColumn, other);
      if (line && name) {
        parts << QStringLiteral("行 %1，列 ").arg(*line) + qs(*name);
      }
    }
  }
  return parts.join(kJoin);
}

QLabel* TableCompareViewController::statusLabel() const noexcept { return statusBar_->label(); }

void TableCompareViewController::updateStatus() { statusBar_->refresh(); }

void TableCompareViewController::flashStatus(const QString& text,
                                             std::chrono::milliseconds duration) {
  statusBar_->flash(text, duration);
}

// What the detail pane shows of one selected cell, built from the cell's
// texts (none: the side has no such cell), its status and the line numbers.
struct TableCompareViewController::DetailCell {
  // Where the cell lies on each side (none: the side has no such cell), and
  // its texts once read from the snapshot.
  std::array<std::optional<std::uint32_t>, 2> positions;
  std::uint32_t column = 0;
  std::array<std::optional<std::string>, 2> texts;
  std::uint8_t status = 0;
  std::array<std::optional<std::int64_t>, 2> numbers;
  bool bothSides = false;
  models::RowKind rowKind = models::RowKind::same;
  bool rowImportant = false;
  std::array<std::int64_t, 2> lineCounts{0, 0};
};

// Works only on its arguments, since it runs on the main thread for small cells and in the
// background for large ones; it must not touch the view or the model.
views::DetailPaneView::Content TableCompareViewController::detailContent(
    const DetailCell& cell, const api::TextRules& rules) {
  std::array<std::vector<api::Span>, 2> spans;
  // Inline spans make sense only for two texts that differ; for equal or one-sided cells the
  // comparison is skipped and the spans stay empty.
  if (cell.texts[0] && cell.texts[1] && cell.status != 0) {
    // The whole cell is passed as a single line, even if it holds line breaks.
    const std::string one[] = {*cell.texts[0]};
    const std::string two[] = {*cell.texts[1]};
    if (auto result = api::diffLines(one, two, rules)) {
      const models::RowMap inline_(*result);
      // One aligned row means that the two texts were paired with each other. If they came out as
      // separate rows there are no common spans to show, and both texts appear without marks.
      if (inline_.rowCount() == 1) {
        spans[0] = inline_.spans(0, Side::left).to_vector();
        spans[1] = inline_.spans(0, Side::right).to_vector();
      }
    }
  }
  views::DetailPaneView::Content content;
  for (std::size_t i = 0; i < 2; ++i) {
    if (!cell.texts[i]) continue;
    views::DetailPaneView::Line line;
    line.number = cell.numbers[i] ? *cell.numbers[i] - 1 : 0;
    // Adjusts `spans[i]` in place, so it has to run before the spans are moved into the line.
    line.text = withBreakMarks(qs(*cell.texts[i]), spans[i]);
    line.spans = std::move(spans[i]);
    (i == 0 ? content.left : content.right) = std::move(line);
  }
  // Without a record on both sides there is no pair of cells to judge, so the row's kind colours
  // the pane; otherwise the cell's own status does, and an unchanged cell in a changed row shows
  // as same.
  if (!cell.bothSides) {
    content.kind = cell.rowKind;
    content.important = cell.rowImportant;
  } else {
    content.kind = cell.status == 2   ? models::RowKind::changed
                   : cell.status == 1 ? models::RowKind::unimportant
                                      : models::RowKind::same;
    content.important = cell.status == 2;
  }
  content.lineCounts = cell.lineCounts;
  return content;
}

void TableCompareViewController::updateDetailPane() {
  const models::RowMap& rows = model_->rowMap();
  const TableColumns& columns = model_->columns();
  const std::optional<std::int64_t> r = state_->selectedRow;
  const std::int64_t c = state_->selectedColumn;
  // Also covers an empty table and a hidden pane, so no cell is read for a pane nobody sees.
  if (detailHeight_ <= 0 || !r || *r < 0 || *r >= rows.rowCount() || c < 0 || c >= columns.size()) {
    detail_->setContent(std::nullopt);
    return;
  }
  const DetailKey key{*r, c, resultGeneration_};
  // The second visit for a large cell: `showLargeDetail` has stored the finished content and
  // called this method again.
  if (largeDetail_ && largeDetail_->first == key) {
    detail_->setContent(largeDetail_->second);
    return;
  }
  // A cell of megabytes already under way is not read again meanwhile.
  if (pendingDetail_ == key) {
    detail_->setContent(std::nullopt);
    return;
  }
  const models::Row row = rows.row(*r);
  const std::optional<TableCompareModel::RowCells> cells = model_->rowCells(*r, {c, c + 1});
  // A row of very many columns is read in the background: the pane shows
  // the cell once its status is in.
  if (!cells || !cells->holds(c)) {
    detail_->setContent(std::nullopt);
    return;
  }
  DetailCell cell;
  cell.column = static_cast<std::uint32_t>(c);
  // The sizes first: a cell of megabytes is not even copied here.
  bool large = false;
  for (Side side : {Side::left, Side::right}) {
    // A position stays empty when the row has no record on the side or the side lacks the column;
    // `readTexts` then leaves that text empty too, and the pane shows the other side alone.
    if (row.line(side) && columns.has(c, side)) {
      cell.positions[side == Side::left ? 0 : 1] = model_->recordPosition(*r, side);
      // One large side is enough, as both texts are needed for the comparison. A cell of exactly
      // 65536 bytes is still handled right here.
      large = large || model_->cellSize(*r, c, side) > kLargeCellBytes;
    }
  }
  cell.status = cells->status(c);
  cell.numbers = {cells->leftLine, cells->rightLine};
  cell.bothSides = row.left && row.right;
  cell.rowKind = row.kind;
  cell.rowImportant = row.important;
  cell.lineCounts = {static_cast<std::int64_t>(model_->summary().left.rows) + 1,
                     static_cast<std::int64_t>(model_->summary().right.rows) + 1};
  if (!large) {
    readTexts(cell, *model_->snapshot());
    detail_->setContent(detailContent(cell, model_->options.rules));
    return;
  }
  // A cell of megabytes is read, compared and converted off the main
  // thread: the pane shows it once that is done, if it is still the
  // selected one.
  detail_->setContent(std::nullopt);
  // Set before the call because a QCoro task starts running at once, and its end clears the mark
  // only if it still holds this key.
  pendingDetail_ = key;
  showLargeDetail(key, std::move(cell));
}

void TableCompareViewController::readTexts(DetailCell& cell,
                                           client::TableSnapshotProtocol& snapshot) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (!cell.positions[i]) continue;
    cell.texts[i] =
        snapshot.cellText(i == 0 ? Side::left : Side::right, *cell.positions[i], cell.column);
  }
}

// Both arguments are taken by value, since the caller's variables are gone by the time the
// coroutine resumes.
QCoro::Task<> TableCompareViewController::showLargeDetail(DetailKey key, DetailCell cell) {
  QPointer<TableCompareViewController> self(this);
  // The snapshot never changes and may be read from any thread.
  auto call = client::Engine::background(
      [cell = std::make_shared<DetailCell>(std::move(cell)), snapshot = model_->snapshot(),
       rules = model_->options.rules] {
        readTexts(*cell, *snapshot);
        return detailContent(*cell, rules);
      });
  auto built = co_await call;
  // The view may have been closed during the wait, so no member may be touched before this check.
  if (!self) co_return;
  // Another large cell may have been selected meanwhile; its mark must stay, or it would be read
  // twice.
  if (pendingDetail_ == key) pendingDetail_.reset();
  if (!built || key.generation != resultGeneration_) co_return;
  // Kept even if the selection has moved on, so coming back to this cell shows it without reading.
  // Only one such content is held at a time.
  largeDetail_ = std::pair(key, std::move(*built));
  if (state_->selectedRow == key.row && state_->selectedColumn == key.column) updateDetailPane();
}

// ---------------------------------------------------------------------------
// Scrolling, ruler, differences, filters

void TableCompareViewController::followScroll(Side from) {
  // Moving the other grid changes its scroll bars, whose signals lead back here; without the flag
  // the two grids would answer each other.
  if (syncingScroll_) return;
  syncingScroll_ = true;
  const QPointF origin = grid(from)->scrollOffset();
  TableGridView* other = grid(from == Side::left ? Side::right : Side::left);
  if (other->scrollOffset() != origin) other->setScrollOffset(origin);
  updateRulerViewport();
  syncingScroll_ = false;
}

void TableCompareViewController::updateRulerViewport() {
  TableGridView* left = grids_[0];
  const GridMeasures m = left->measures();
  const double total = m.rowHeight * static_cast<double>(state_->view.display.count());
  if (total > 0) {
    const double height = left->viewport()->height();
    // Both values are fractions of the full height. With 100 rows of 20 pixels, a viewport 524
    // high and a header of 24, the frame is 500 / 2000 = 0.25 tall. An empty list takes the other
    // branch, which avoids a division by zero and frames the whole ruler.
    ruler_->setViewport(left->scrollOffset().y() / total,
                        std::max(height - m.headerHeight, 0.0) / total);
  } else {
    ruler_->setViewport(0, 1);
  }
  ruler_->layoutViewportFrame();
}

void TableCompareViewController::jump(double fraction) {
  TableGridView* left = grids_[0];
  const GridMeasures m = left->measures();
  const double total = m.rowHeight * static_cast<double>(state_->view.display.count());
  const double visible = left->viewport()->height() - m.headerHeight;
  // Centres the clicked place. With a total of 2000 and 500 visible, fraction 0.5 gives 1000 - 250
  // = 750; near the top the result would be negative and becomes 0.
  const double target = std::max(total * fraction - visible * 0.5, 0.0);
  // The content may scroll one row height past its last row: with rows of 20 the limit in that
  // example is 2000 + 20 - 500 = 1520, which also caps a click at the very bottom (1750).
  const double limit = std::max(total + m.rowHeight - visible, 0.0);
  // Only the left grid is moved; the right one and the ruler's frame follow through
  // `followScroll`.
  left->setScrollOffset({left->scrollOffset().x(), std::min(target, limit)});
}

void TableCompareViewController::showDifference(std::int64_t row) {
  TableGridView* g = focusedGrid();
  const models::DisplayMap& display = state_->view.display;
  const std::int64_t d = display.displayIndexForRow(row);
  const double h = g->measures().rowHeight;
  const double n = static_cast<double>(g->pageRowCount());
  // Puts the row a quarter of a page below the top, so some context stays visible above it. For
  // display row 40, 20 rows a page and a height of 20 this is (40 - 5) * 20 = 700.
  g->setScrollOffset(
      {g->scrollOffset().x(), std::max((static_cast<double>(d) - n * 0.25) * h, 0.0)});
  // A row that the filter hides or folds cannot be selected; the view has then only scrolled to
  // its place.
  if (d < 0 || d >= display.count() || display[d].isCollapsed()) return;
  std::int64_t column = state_->selectedColumn;
  const models::Row aligned = model_->rowMap().row(row);
  bool waiting = false;
  // A changed column can be sought only where both sides have a record; a one-sided row keeps the
  // column selected before.
  if (aligned.left && aligned.right) {
    if (auto cells = model_->rowCells(row, {column, column + 1})) {
      // `firstChanged` covers the whole row, so it may lie outside the one column requested here.
      if (cells->firstChanged) column = *cells->firstChanged;
    } else {
      waiting = true;
    }
  }
  g->select(row, column, true);
  // The row is selected already, in the old column. What was selected is remembered so that
  // `cellsArrived` can move on to the changed column once the row is read.
  if (waiting) pendingDifference_ = std::pair(row, state_->selectedColumn);
}

void TableCompareViewController::cellsArrived() {
  for (TableGridView* g : grids_) g->viewport()->update();
  // The difference shown while its row was being read: its first changed
  // column, unless the selection moved meanwhile.
  if (const auto pending = std::exchange(pendingDifference_, std::nullopt)) {
    const auto [row, column] = *pending;
    if (state_->selectedRow == row && state_->selectedColumn == column) {
      if (auto cells = model_->rowCells(row, {column, column + 1})) {
        if (cells->firstChanged && *cells->firstChanged != column) {
          focusedGrid()->select(row, *cells->firstChanged, true);
          return;
        }
      } else {
        // The row is still not in, so it goes on waiting for the next arrival.
        pendingDifference_ = pending;
      }
    }
  }
  updateDetailPane();
  updateStatus();
}

void TableCompareViewController::applyViewFilter(models::ViewFilter filter) {
  if (filter != state_->view.filter) {
    // The same order as for a new result: rows first, then the sizes, the scroll position and the
    // ruler that depend on them.
    state_->view.rebuild(model_->rowMap(), filter);
    for (TableGridView* g : grids_) {
      g->updateContentSize();
      g->viewport()->update();
    }
    if (const auto r = state_->selectedRow) {
      const models::DisplayMap& display = state_->view.display;
      const std::int64_t d = display.displayIndexForRow(*r);
      // The index found for a row may belong to another entry when the filter hides or folds it;
      // only if it leads back to the same row is there something to scroll to. The selection
      // itself is kept.
      if (display.rowIndexForDisplay(d) == *r) focusedGrid()->scrollToVisible(d, std::nullopt);
    }
    ruler_->setMaps(model_->rowMap(), state_->view.display);
    ruler_->update();
    updateRulerViewport();
  }
  updateStatus();
}

// The row from which the next or previous difference is sought: the selected one, else the first
// row of the topmost entry on screen. The minimum keeps a view scrolled past the last entry in
// range.
std::int64_t TableCompareViewController::anchorRow() const {
  if (state_->selectedRow) return *state_->selectedRow;
  const models::DisplayMap& display = state_->view.display;
  if (display.count() == 0) return 0;
  const std::int64_t j = std::min(display.count() - 1, focusedGrid()->topDisplayRow());
  return display[j].rows.lower;
}

// ---------------------------------------------------------------------------
// Changes on disk

QCoro::Task<> TableCompareViewController::checkDisk() { return autoReload_->check(); }

// ---------------------------------------------------------------------------
// Commands

void TableCompareViewController::switchToOtherSide() {
  grid(state_->focusedSide == Side::left ? Side::right : Side::left)->setFocus(Qt::TabFocusReason);
}

void TableCompareViewController::toggleRuler() {
  const bool wasShown = rulerWidth_ > 0;
  rulerWidth_ = wasShown ? 0 : kRulerWidth;
  ruler_->setFixedWidth(rulerWidth_);
  ruler_->setVisible(!wasShown);
  platform::storeFlag(kShowRuler, !wasShown);
}

void TableCompareViewController::toggleDetail() {
  const bool wasShown = detailHeight_ > 0;
  detailHeight_ = wasShown ? 0 : detailHeightNow();
  detail_->setFixedHeight(detailHeight_);
  detail_->setVisible(!wasShown);
  // Runs after the height has changed, because `updateDetailPane` goes by it: hiding empties the
  // pane, showing fills it for the current selection.
  updateDetailPane();
  platform::storeFlag(kShowDetail, !wasShown);
}

void TableCompareViewController::showRules() {
  // The command works as a switch: a second call closes the open popup.
  if (optionsPopover_ && optionsPopover_->isVisible()) {
    optionsPopover_->hide();
    return;
  }
  if (optionsPopover_) optionsPopover_->deleteLater();
  optionsPopover_ = new TableOptionsPopover(model_, this);
  // Closing must not destroy the popup, since `optionsPopover_` is still used afterwards, by
  // `resultDidChange` among others; the old one is deleted above when a new one is made.
  optionsPopover_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (const std::optional<QRect> item = optionsAnchor ? optionsAnchor() : std::nullopt) {
    optionsPopover_->popUpUnder(*item);
  } else {
    // Near the top right corner, opening downwards.
    optionsPopover_->popUp(mapToGlobal(QPoint(width() - 48, 0)));
  }
}

void TableCompareViewController::navigate(const QString& action) {
  // With only equal rows on display there is no difference to go to.
  if (state_->view.filter == models::ViewFilter::same) {
    platform::beep();
    return;
  }
  const models::RowMap& rows = model_->rowMap();
  std::optional<models::IndexRange> section;
  if (action == QLatin1String("nextDifference")) {
    section = rows.nextSection(anchorRow());
  } else if (action == QLatin1String("previousDifference")) {
    section = rows.previousSection(anchorRow());
  } else if (!rows.sections().empty()) {
    // Any other name that reaches this branch counts as the last difference; `performCommand`
    // passes on whatever ends in "Difference".
    section = action == QLatin1String("firstDifference") ? rows.sections().front()
                                                         : rows.sections().back();
  }
  if (!section) {
    platform::beep();
    return;
  }
  showDifference(section->lower);
}

bool TableCompareViewController::respondsTo(const shell::Command& command) const {
  // Has to be kept in step with the branches of `performCommand`: an action missing here is not
  // claimed by this view, and one without a branch there does nothing.
  static const QStringList actions{"nextDifference",
                                   "previousDifference",
                                   "firstDifference",
                                   "lastDifference",
                                   "switchToOtherSide",
                                   "setViewFilter",
                                   "toggleOverviewRuler",
                                   "toggleDetailPane",
                                   "swapSides",
                                   "reloadDocuments",
                                   "showRules",
                                   "openAsTextComparison",
                                   "copy",
                                   "copyRow"};
  return actions.contains(command.action);
}

shell::Verdict TableCompareViewController::validateCommand(const shell::Command& command,
                                                           std::optional<bool>& checked) {
  using shell::Verdict;
  const QString& a = command.action;
  const bool same = state_->view.filter == models::ViewFilter::same;
  const models::RowMap& rows = model_->rowMap();
  auto verdict = [](bool on) { return on ? Verdict::enabled : Verdict::disabled; };
  // The conditions match those under which `navigate` would beep, so a command is disabled exactly
  // when it could not move.
  if (a == QLatin1String("nextDifference")) return verdict(!same && rows.nextSection(anchorRow()));
  if (a == QLatin1String("previousDifference")) {
    return verdict(!same && rows.previousSection(anchorRow()));
  }
  if (a == QLatin1String("firstDifference") || a == QLatin1String("lastDifference")) {
    return verdict(!same && !rows.sections().empty());
  }
  if (a == QLatin1String("setViewFilter")) {
    // The command's tag is the filter's numeric value, here and in `performCommand`.
    checked = command.tag == static_cast<int>(state_->view.filter);
    return Verdict::enabled;
  }
  if (a == QLatin1String("toggleDetailPane")) {
    checked = detailHeight_ > 0;
    return Verdict::enabled;
  }
  if (a == QLatin1String("toggleOverviewRuler")) {
    checked = rulerWidth_ > 0;
    return Verdict::enabled;
  }
  if (a == QLatin1String("copy") || a == QLatin1String("copyRow")) {
    return focusedGrid()->validateCommand(command, checked);
  }
  return Verdict::enabled;
}

void TableCompareViewController::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (a.endsWith(QLatin1String("Difference"))) {
    navigate(a);
  } else if (a == QLatin1String("switchToOtherSide")) {
    switchToOtherSide();
  } else if (a == QLatin1String("setViewFilter")) {
    // The range is checked before the cast, so no number outside the accepted 0 to 3 turns into a
    // filter.
    if (command.tag < 0 || command.tag > 3) {
      platform::beep();
      return;
    }
    applyViewFilter(static_cast<models::ViewFilter>(command.tag));
  } else if (a == QLatin1String("toggleOverviewRuler")) {
    toggleRuler();
  } else if (a == QLatin1String("toggleDetailPane")) {
    toggleDetail();
  } else if (a == QLatin1String("swapSides")) {
    model_->swapSides();
    // The title is renewed at once from the exchanged paths, while the side headers wait for the
    // new result's summary.
    if (onTitleChanged) onTitleChanged(platform::pairTitle(model_->leftPath(), model_->rightPath()));
    updateStatus();
  } else if (a == QLatin1String("reloadDocuments")) {
    // The flag goes first, as a run consumes it when it starts; set during a run, it is left for
    // the follow-up that `compare` then asks for.
    model_->reloadRequested = true;
    model_->compare();
    flashStatus(QStringLiteral("已重新载入"), std::chrono::seconds(4));
  } else if (a == QLatin1String("showRules")) {
    showRules();
  } else if (a == QLatin1String("openAsTextComparison")) {
    if (onOpenAsText) onOpenAsText();
  } else if (a == QLatin1String("copy") || a == QLatin1String("copyRow")) {
    focusedGrid()->performCommand(command);
  }
}

}  // namespace tarvel::table
