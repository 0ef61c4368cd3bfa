/*
 * Lays out one hex comparison: an overview ruler, two grids with a horizontal scroll bar each, a
 * shared vertical scroll bar and a status line. Both grids draw from one shared state that holds
 * the selection, the focused side, the scroll position and the filtered display rows. A new result
 * from the model arrives in resultChanged(), which rebuilds the display rows before it sets scroll
 * ranges, ruler, headers and status. Vertical scrolling goes through the scroll bar, whose change
 * handler updates the state, repaints the grids and moves the ruler's viewport. The difference
 * commands work on row map indices and turn them into display rows just before scrolling.
 */
#include "app/hex-image/hex_compare_view.h"

#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/models/folder/folder_display.h"
#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/platform/settings.h"
#include "app/shell/file_pair_view.h"
#include "app/shell/routing_rules.h"
#include "app/views/overview_ruler_view.h"

namespace tarvel::heximage {

namespace {

constexpr int kRulerWidth = 14;
const QString kJoin = QStringLiteral("  ·  ");

// The two indices add up to 1, so 1 - i is the opposite side.
int sideIndex(api::Side side) { return side == api::Side::left ? 0 : 1; }

}  // namespace

// For the byte 0x41 at offset 26 this gives "0x1A（26）：41 ‘A’"; outside printable ASCII the quoted
// character is left out. A gap gives a dash, and a byte that could not be read gives its place
// without a value.
QString hexByteDescription(const HexRow& row, int slot, api::Side side) {
  const auto offset = row.offset(slot, side);
  if (!offset) return QStringLiteral("—");
  const QString place = QStringLiteral("0x%1（%2）：")
                            .arg(QString::number(*offset, 16).toUpper())
                            .arg(*offset);
  if (row.isUnreadable(side)) return place + QStringLiteral("无法读取");
  const std::uint8_t b = row.bytes(side)[static_cast<std::size_t>(slot)];
  QString text = place + QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  if (b >= 0x20 && b <= 0x7E) {
    text += QStringLiteral(" ‘") + QChar(b) + QStringLiteral("’");
  }
  return text;
}

QString hexHeaderText(const api::HexSideInfo& info) {
  return platform::shownName(platform::pathFromBytes(info.path)) + kJoin +
         QString::fromStdString(models::FolderFormatting::sizeWithByteCount(info.size));
}

HexCompareView::HexCompareView(std::shared_ptr<HexCompareModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), state_(std::make_shared<HexGridState>()) {
  // Made first because the status bar, the model callbacks and resultChanged() further down use
  // it.
  autoReload_ = shell::AutoReload::forPair(
      this, model_, &HexCompareModel::filesChangedOnDisk, &HexCompareModel::recompare,
      [](const HexCompareModel& model) {
        return std::vector<std::string>{model.leftPath(), model.rightPath()};
      });
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* body = new QHBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  root->addLayout(body, 1);

  ruler_ = new views::OverviewRulerView(this);
  ruler_->setAccessibleName(QStringLiteral("差异概览"));
  ruler_->onJump = [this](double f) { jump(f); };
  body->addWidget(ruler_);

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  body->addWidget(split, 1);

  for (api::Side side : {api::Side::left, api::Side::right}) {
    const int i = sideIndex(side);
    auto* container = new QWidget(split);
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* header = shell::makePairHeader(container);
    column->addWidget(header);
    auto* grid = new HexGridView(side, model_, state_, container);
    column->addWidget(grid, 1);
    auto* h = new QScrollBar(Qt::Horizontal, container);
    column->addWidget(h);
    split->addWidget(container);
    grids_[i] = grid;
    hScrolls_[i] = h;
    headers_[i] = header;

    // The selection lives in the shared state, so both grids repaint whichever of them changed it.
    grid->onSelectionChanged = [this](HexGridView&) {
      grids_[0]->update();
      grids_[1]->update();
      updateStatus();
    };
    // The filter has to go first: under the old one these rows are folded into one display row.
    // Then the first of them is selected at the slot that was selected before.
    grid->onRevealCollapsed = [this](models::IndexRange rows) {
      applyViewFilter(models::ViewFilter::all);
      this->grid(state_->focusedSide)->select(rows.lower, state_->selectedSlot, true);
    };
    grid->onSwitchSide = [this] { switchToOtherSide(); };
    grid->onScrollRequest = [this](std::int64_t top) { scrollToTopRow(top); };
    // The first grid can be resized before the second exists, and layoutGrids() needs both.
    grid->onResized = [this] {
      if (grids_[0] && grids_[1]) layoutGrids();
    };
    // Setting the other bar fires this same handler; syncing_ makes that nested call return at
    // once. The other bar may stop at its own shorter range, while scrollX keeps the value of the
    // bar that moved.
    connect(h, &QScrollBar::valueChanged, this, [this, i](int value) {
      if (syncing_) return;
      syncing_ = true;
      state_->scrollX = value;
      hScrolls_[1 - i]->setValue(value);
      grids_[0]->update();
      grids_[1]->update();
      syncing_ = false;
    });
  }
  // Equal numbers share the width evenly; QSplitter scales them to the space it has.
  split->setSizes({1, 1});
  setTabOrder(grids_[0], grids_[1]);

  // Rows, not pixels: the scroll bar's value is the first display row.
  vScroll_ = new QScrollBar(Qt::Vertical, this);
  body->addWidget(vScroll_);
  // The handler that follows the bar: code that wants to scroll sets the bar's value and lets this
  // write topDisplayRow.
  connect(vScroll_, &QScrollBar::valueChanged, this, [this](int value) {
    state_->topDisplayRow = value;
    grids_[0]->update();
    grids_[1]->update();
    updateRulerViewport();
  });

  statusBar_ = new shell::PairStatusBar(this, [this] { return ownStatusText(); });
  statusBar_->follow(autoReload_);
  statusBar_->onUpdated = [this] {
    if (onStatusUpdated) onStatusUpdated();
  };
  root->addWidget(statusBar_);

  const bool showRuler = platform::storedFlag(kHexShowOverviewRulerKey, true);
  ruler_->setFixedWidth(showRuler ? kRulerWidth : 0);
  ruler_->setVisible(showRuler);

  // The guarded pointer turns null when the view is destroyed, so a notification that comes later
  // does nothing.
  QPointer<HexCompareView> self(this);
  observers_.observe(QString::fromLatin1(platform::names::editorTextSettingsDidChange), nullptr,
                     [self](const platform::Notification&) {
                       if (self) self->editorTextSettingsChanged();
                     });

  std::weak_ptr<bool> alive = alive_;
  // Rows are fetched while the grids paint: the status line follows after.
  model_->onUnreadableRows = [this, alive] {
    QTimer::singleShot(0, this, [this, alive] {
      if (!alive.expired()) updateStatus();
    });
  };
  shell::followPairModel(*model_, alive, autoReload_, [this] { resultChanged(); },
                         [this](const client::CallError& error) {
                           if (onComparisonError) onComparisonError(error);
                         });
  // The model arrives with its first result already applied, so no callback will announce it. This
  // comes last because it touches the grids, the scroll bars, the ruler and the status bar.
  resultChanged();
}

// The model is shared and can outlive the view, while its callbacks point into the view.
HexCompareView::~HexCompareView() {
  model_->onUnreadableRows = nullptr;
  model_->onResultChanged = nullptr;
  model_->onError = nullptr;
}

// Runs after a failed comparison too, and then shows the result that was kept. The selection
// survives only an automatic reload, and only if its row still exists: with 500 rows left, a
// selected row 500 is dropped. This has to happen before the layout and the status line read the
// state.
void HexCompareView::resultChanged() {
  if (!autoReload_->isReloading()) {
    state_->selectedRow.reset();
  } else if (state_->selectedRow && *state_->selectedRow >= model_->rowMap().rowCount()) {
    state_->selectedRow.reset();
  }
  state_->view.rebuild(model_->rowMap());
  layoutGrids();
  updateRuler();
  // A view without a parent is its own window; its title is left alone.
  if (window() && window() != this) {
    window()->setWindowTitle(platform::pairTitle(model_->leftPath(), model_->rightPath()));
  }
  updateHeaders();
  updateStatus();
  if (onFilterChanged) onFilterChanged(state_->view.filter);
}

void HexCompareView::editorTextSettingsChanged() {
  // Only a grid whose metrics differ lays out again; its kept texts go.
  bool changed = false;
  // The call stands to the left of || so that it runs for the second grid even when the first has
  // already changed.
  for (HexGridView* g : grids_) changed = g->refreshMetrics() || changed;
  if (changed) layoutGrids();
}

// Content sizes come first, since the scroll ranges derive from them. A document 900 pixels wide
// in a grid of 600 gets a horizontal range of 0 to 300. The left grid's row metrics serve both
// sides, which scroll vertically as one.
void HexCompareView::layoutGrids() {
  for (int i = 0; i < 2; ++i) {
    grids_[i]->updateContentSize();
    const int extra = std::max(0, grids_[i]->documentWidth() - grids_[i]->width());
    hScrolls_[i]->setRange(0, extra);
    hScrolls_[i]->setPageStep(std::max(1, grids_[i]->width()));
  }
  const std::int64_t maxTop = grids_[0]->maxTopDisplayRow();
  // 512 MiB is 33.5 million rows: well inside an int.
  vScroll_->setRange(0, static_cast<int>(std::min<std::int64_t>(maxTop, INT32_MAX)));
  vScroll_->setPageStep(static_cast<int>(grids_[0]->pageRowCount()));
  vScroll_->setSingleStep(1);
  // A shorter display can leave the old top row past the end.
  state_->topDisplayRow = std::min<std::int64_t>(state_->topDisplayRow, maxTop);
  vScroll_->setValue(static_cast<int>(state_->topDisplayRow));
  // The scroll bar signals only a changed value, so the repaint and the ruler update cannot be
  // left to its handler.
  grids_[0]->update();
  grids_[1]->update();
  updateRulerViewport();
}

void HexCompareView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (grids_[0] && grids_[1]) layoutGrids();
}

void HexCompareView::updateRuler() {
  ruler_->setMaps(model_->rowMap(), state_->view.display);
  ruler_->update();
  updateRulerViewport();
}

// The viewport is given as fractions of the display rows: with 1000 rows, top row 250 and a page
// of 50, it starts at 0.25 and is 0.05 high. With no rows it covers the whole ruler, which also
// avoids dividing by zero.
void HexCompareView::updateRulerViewport() {
  const auto n = static_cast<double>(state_->view.display.count());
  if (n > 0) {
    ruler_->setViewport(static_cast<double>(state_->topDisplayRow) / n,
                        static_cast<double>(grids_[0]->pageRowCount()) / n);
  } else {
    ruler_->setViewport(0, 1);
  }
}

// Centres the clicked place on the page. With 1000 rows and a page of 40, fraction 0.5 gives top
// row 480; fraction 1 would give 980 and is held to 961. scrollToTopRow() then applies the grid's
// own limit.
void HexCompareView::jump(double fraction) {
  const auto n = static_cast<double>(state_->view.display.count());
  const auto v = static_cast<double>(grids_[0]->pageRowCount());
  const double top = std::min(std::max(0.0, n + 1 - v), std::max(0.0, n * fraction - v / 2));
  scrollToTopRow(static_cast<std::int64_t>(top));
}

void HexCompareView::scrollToTopRow(std::int64_t top) {
  top = std::clamp<std::int64_t>(top, 0, grids_[0]->maxTopDisplayRow());
  // An unchanged value would fire no signal, so the state is set directly here. In the other case
  // the bar's handler does it.
  if (top == vScroll_->value()) {
    state_->topDisplayRow = top;
    return;
  }
  vScroll_->setValue(static_cast<int>(top));
}

void HexCompareView::updateHeaders() {
  headers_[0]->setText(hexHeaderText(model_->summary().left));
  headers_[1]->setText(hexHeaderText(model_->summary().right));
}

QLabel* HexCompareView::statusLabel() const noexcept { return statusBar_->label(); }

QString HexCompareView::statusText() const { return statusBar_->text(); }

// While a comparison runs, the figures still describe the previous result and the "正在比较…" part
// stands in front of them. One-sided byte counts appear only when they are not zero.
QString HexCompareView::ownStatusText() const {
  const api::HexSummary& s = model_->summary();
  QStringList parts;
  if (model_->isComparing()) parts << QStringLiteral("正在比较…");
  const std::int64_t sections = static_cast<std::int64_t>(s.diff.stats.sections);
  if (sections != 0) {
    parts << QStringLiteral("%1 处差异").arg(sections)
          << QStringLiteral("不同字节 %1 个").arg(s.changedBytes);
    if (s.leftOnlyBytes != 0) parts << QStringLiteral("左独有 %1 字节").arg(s.leftOnlyBytes);
    if (s.rightOnlyBytes != 0) parts << QStringLiteral("右独有 %1 字节").arg(s.rightOnlyBytes);
  } else {
    parts << QStringLiteral("内容相同");
  }
  if (!s.aligned) parts << QStringLiteral("按偏移比较");
  if (model_->hasUnreadableRows()) parts << QString::fromUtf8(kUnreadableStatus);
  if (state_->selectedRow) {
    // This may fetch the row. If that turns up the first unreadable bytes, the model's callback
    // schedules another refresh, which then includes the unreadable notice tested above.
    if (auto row = model_->row(*state_->selectedRow)) {
      parts << QStringLiteral("左 ") +
                   hexByteDescription(*row, state_->selectedSlot, api::Side::left) +
                   QStringLiteral("  右 ") +
                   hexByteDescription(*row, state_->selectedSlot, api::Side::right);
    }
  }
  return parts.join(kJoin);
}

void HexCompareView::updateStatus() { statusBar_->refresh(); }

void HexCompareView::flashStatus(const QString& text, std::chrono::milliseconds duration) {
  statusBar_->flash(text, duration);
}

// The row that next and previous count from: the selected one, or else the first row behind the
// top display row. The top index is capped to the last display row; an empty display gives 0.
std::int64_t HexCompareView::anchorRow() const {
  if (state_->selectedRow) return *state_->selectedRow;
  const models::DisplayMap& display = state_->view.display;
  if (display.count() > 0) {
    const std::int64_t d = std::min(state_->topDisplayRow, display.count() - 1);
    return display[d].rows.lower;
  }
  return 0;
}

// The filter for equal rows hides the differences, so navigation is off under it even when the row
// map has sections.
bool HexCompareView::canGoNext() const {
  return state_->view.filter != models::ViewFilter::same &&
         model_->rowMap().nextSection(anchorRow()).has_value();
}

bool HexCompareView::canGoPrevious() const {
  return state_->view.filter != models::ViewFilter::same &&
         model_->rowMap().previousSection(anchorRow()).has_value();
}

bool HexCompareView::canGoFirstOrLast() const {
  return state_->view.filter != models::ViewFilter::same && !model_->rowMap().sections().empty();
}

bool HexCompareView::nextDifference() {
  if (!canGoNext()) {
    platform::beep();
    return false;
  }
  // canGoNext() has just found a section from the same anchor, so the optional holds a value here.
  showDifference(model_->rowMap().nextSection(anchorRow())->lower);
  return true;
}

bool HexCompareView::previousDifference() {
  if (!canGoPrevious()) {
    platform::beep();
    return false;
  }
  showDifference(model_->rowMap().previousSection(anchorRow())->lower);
  return true;
}

bool HexCompareView::firstDifference() {
  if (!canGoFirstOrLast()) {
    platform::beep();
    return false;
  }
  showDifference(model_->rowMap().sections().front().lower);
  return true;
}

bool HexCompareView::lastDifference() {
  if (!canGoFirstOrLast()) {
    platform::beep();
    return false;
  }
  showDifference(model_->rowMap().sections().back().lower);
  return true;
}

// Unlike firstDifference(), this stays silent when there is no difference and does not look at the
// filter.
void HexCompareView::showFirstDifference() {
  if (!model_->rowMap().sections().empty())
    showDifference(model_->rowMap().sections().front().lower);
}

// Puts the row a quarter of a page below the top: display row 100 with a page of 40 gives top row
// 90. The view scrolls even if the row is folded away, but then nothing is selected.
void HexCompareView::showDifference(std::int64_t row) {
  HexGridView* g = grid(state_->focusedSide);
  const models::DisplayMap& display = state_->view.display;
  const std::int64_t d = display.displayIndexForRow(row);
  // A quarter of the way down.
  scrollToTopRow(std::max<std::int64_t>(
      0, static_cast<std::int64_t>(
             std::floor(static_cast<double>(d) - static_cast<double>(g->pageRowCount()) * 0.25))));
  // The index has to be checked before display[d] is read, and a collapsed entry has no single row
  // to select.
  if (d < 0 || d >= display.count() || display[d].isCollapsed()) return;
  auto data = model_->row(row);
  if (!data) return;
  // The lowest set bit picks the slot: mask 0x0030 selects slot 4. Without a set bit below count
  // it stays at slot 0.
  int slot = 0;
  for (int i = 0; i < std::min(data->count, 16); ++i) {
    if ((data->differentMask >> i) & 1u) {
      slot = i;
      break;
    }
  }
  g->select(row, slot, true);
}

// Moves the keyboard focus and leaves focusedSide unwritten here.
void HexCompareView::switchToOtherSide() {
  const api::Side other =
      state_->focusedSide == api::Side::left ? api::Side::right : api::Side::left;
  grid(other)->setFocus(Qt::TabFocusReason);
}

// A number that is no known filter beeps and leaves the current filter in place.
bool HexCompareView::setViewFilterIndex(int index) {
  auto filter = models::viewFilterFromInt(index);
  if (!filter) {
    platform::beep();
    return false;
  }
  applyViewFilter(*filter);
  return true;
}

// The layout is redone before scrolling, because the scroll range must fit the new display rows
// first. Choosing the current filter again skips the rebuild but still calls onFilterChanged, so a
// control showing the filter can be set back in step.
void HexCompareView::applyViewFilter(models::ViewFilter filter) {
  if (filter != state_->view.filter) {
    state_->view.rebuild(model_->rowMap(), filter);
    layoutGrids();
    if (state_->selectedRow) {
      const models::DisplayMap& display = state_->view.display;
      const std::int64_t d = display.displayIndexForRow(*state_->selectedRow);
      // Mapping to a display row and back returns the same row only if the new filter still shows
      // it; otherwise the position is left as it is.
      if (display.rowIndexForDisplay(d) == state_->selectedRow) {
        grid(state_->focusedSide)->scrollToVisible(d);
      }
    }
    updateRuler();
    updateStatus();
  }
  if (onFilterChanged) onFilterChanged(state_->view.filter);
}

// Goes by width rather than isVisible(), since Qt reports a child as not visible while its window
// is hidden. The width must therefore be set to 0 whenever the ruler is hidden.
bool HexCompareView::isOverviewRulerShown() const { return ruler_->width() > 0; }

void HexCompareView::toggleOverviewRuler() {
  const bool show = !isOverviewRulerShown();
  ruler_->setFixedWidth(show ? kRulerWidth : 0);
  ruler_->setVisible(show);
  // The constructor reads this flag, so views opened later start with the same choice.
  platform::settingsStore().setValue(kHexShowOverviewRulerKey, models::JSONValue::boolean(show));
}

// The model exchanges its paths at once, so the title can follow now. The headers come from the
// summary and wait for the new result in resultChanged().
void HexCompareView::swapSides() {
  model_->swapSides();
  if (window() && window() != this) {
    window()->setWindowTitle(platform::pairTitle(model_->leftPath(), model_->rightPath()));
  }
  updateStatus();
}

void HexCompareView::reloadDocuments() {
  // Must be set before recompare(), which reads it as soon as a run starts. If one is already
  // running, the flag waits for the follow-up run.
  model_->reloadRequested = true;
  model_->recompare();
  flashStatus(QStringLiteral("已重新载入"), std::chrono::seconds(4));
}

// The new mode takes effect with the next run; until its result is applied the grids keep the old
// rows. The status refresh comes after recompare() so that it can already show the comparison as
// running.
void HexCompareView::toggleHexAlignment() {
  model_->aligned = !model_->aligned;
  model_->recompare();
  updateStatus();
}

bool HexCompareView::canOpenAsImage() const {
  // The router's own list: only what the engine decodes opens as images.
  return shell::opensAsImages(model_->leftPath(), model_->rightPath(), true);
}

QCoro::Task<> HexCompareView::checkDisk() { return autoReload_->check(); }

}  // namespace tarvel::heximage
