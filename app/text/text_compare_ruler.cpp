// The overview ruler beside the panes and the detail pane below them: their
// building, showing and hiding (remembered in the settings), the detail
// pane's height as dragged, and what both show of the rows.
#include <QLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/platform/settings.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_find.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/views/detail_pane_view.h"
#include "app/views/editor_metrics.h"
#include "app/views/overview_ruler_view.h"

namespace tarvel::text {

namespace {

// Fills the ruler and detail slots and keeps them in step with the rows, the scroll position and
// the caret. rulerWidth_ and detailHeight_ also tell whether each part is shown: 0 means hidden.
// preferredDetailHeight_ is the height asked for and stored, detailHeight_ the one in force after
// clamping to the window. refreshNavigationViews does the full update after rows or filter change;
// scrolling needs only updateRulerViewport and a caret move only updateDetailPane.
constexpr char kShowOverviewRuler[] = "showOverviewRuler";
constexpr char kShowDetailPane[] = "showDetailPane";
constexpr char kDetailPaneHeight[] = "detailPaneHeight";

// A stored height: a finite number above 0, whether written as an integer
// or not.
std::optional<double> storedHeight() {
  const std::optional<models::JSONValue> value = platform::settingsStore().value(kDetailPaneHeight);
  if (!value) return std::nullopt;
  std::optional<double> height = value->doubleValue();
  if (!height) {
    if (const std::optional<std::int64_t> whole = value->intValue()) height = double(*whole);
  }
  if (!height || !std::isfinite(*height) || *height <= 0) return std::nullopt;
  return height;
}

}  // namespace

void TextCompareViewController::installRulerAndDetailPane() {
  QPointer<TextCompareViewController> self(this);
  auto* rulerColumn = new QVBoxLayout(rulerSlot_);
  // The top margin is as high as the panes' headers, so the ruler begins level with the text.
  rulerColumn->setContentsMargins(0, kHeaderHeight, 0, 0);
  rulerColumn->setSpacing(0);
  overviewRuler_ = new views::OverviewRulerView(rulerSlot_);
  rulerColumn->addWidget(overviewRuler_);
  overviewRuler_->onJump = [self](double fraction) {
    if (self) self->scrollToRulerFraction(fraction);
  };

  auto* detailColumn = new QVBoxLayout(detailSlot_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(0);
  detailResizeHandle_ = new views::DetailResizeHandle(detailSlot_);
  detailResizeHandle_->setFixedHeight(kDetailHandleHeight);
  detailPane_ = new views::DetailPaneView(detailSlot_);
  detailColumn->addWidget(detailResizeHandle_);
  detailColumn->addWidget(detailPane_, 1);

  // Taken as stored, without clamping: setDetailPaneVisible limits it to the window when the
  // height is applied. With nothing usable stored, the value the field already has stays.
  if (const std::optional<double> stored = storedHeight()) preferredDetailHeight_ = *stored;
  detailResizeHandle_->onBeginResize = [self] {
    if (self) self->beginDetailResize();
  };
  detailResizeHandle_->onResize = [self](double delta) {
    if (self) self->resizeDetail(delta);
  };
  detailResizeHandle_->onEndResize = [self] {
    if (self) self->endDetailResize();
  };
  detailResizeHandle_->onReset = [self] {
    if (self) self->resetDetailHeight();
  };

  const bool showRuler = platform::storedFlag(kShowOverviewRuler, true);
  rulerWidth_ = showRuler ? kRulerWidth : 0;
  rulerSlot_->setFixedWidth(rulerWidth_);
  overviewRuler_->setVisible(showRuler);
  // Comes last because it sizes the handle and the pane and reads the preferred height, all of
  // which must be in place.
  setDetailPaneVisible(platform::storedFlag(kShowDetailPane, true));
}

double TextCompareViewController::minimumDetailHeight() {
  // Room for two lines with 6 pixels extra each, plus 9: a line height of 18 gives 2 * 24 + 9 =
  // 57.
  return 2 * (views::EditorMetrics::current().lineHeight + 6) + 9;
}

double TextCompareViewController::maximumDetailHeight() const {
  // Leaves 160 pixels for the panes beside the find bar and header. A height of 700 with a find
  // bar of 40 and a header of 30 allows 470. In a very low window the minimum wins, so the upper
  // limit never falls below the lower one.
  return std::max(minimumDetailHeight(), double(height()) - findBarHeight_ - kHeaderHeight - 160);
}

double TextCompareViewController::clampedDetailHeight(double h) const {
  return std::min(std::max(h, minimumDetailHeight()), maximumDetailHeight());
}

void TextCompareViewController::setDetailHeight(double h) {
  detailHeight_ = h;
  // The slot takes whole pixels, 57.6 becoming 58, while the field keeps the exact value for later
  // comparisons and drags.
  detailSlot_->setFixedHeight(static_cast<int>(std::lround(h)));
}

void TextCompareViewController::setDetailPaneVisible(bool visible) {
  detailHandleHeight_ = visible ? kDetailHandleHeight : 0;
  detailResizeHandle_->setFixedHeight(detailHandleHeight_);
  // Hiding sets only the height in force to 0. The preferred height is untouched, so showing the
  // pane again brings the old size back.
  setDetailHeight(visible ? clampedDetailHeight(preferredDetailHeight_) : 0);
  detailPane_->setVisible(visible);
  detailResizeHandle_->setVisible(visible);
  updateDetailPane();
}

void TextCompareViewController::toggleOverviewRuler() {
  const bool wasShown = rulerWidth_ > 0;
  rulerWidth_ = wasShown ? 0 : kRulerWidth;
  rulerSlot_->setFixedWidth(rulerWidth_);
  overviewRuler_->setVisible(!wasShown);
  platform::storeFlag(kShowOverviewRuler, !wasShown);
  // Only showing needs this: the ruler gets the current maps and viewport as it appears.
  if (!wasShown) refreshNavigationViews();
  revalidateMenus();
}

void TextCompareViewController::toggleDetailPane() {
  const bool on = !(detailHeight_ > 0);
  setDetailPaneVisible(on);
  platform::storeFlag(kShowDetailPane, on);
  revalidateMenus();
}

void TextCompareViewController::applyPreferredDetailHeight() {
  if (!(detailHeight_ > 0)) return;
  // Works from the preferred height and leaves it alone, so a pane squeezed by a small window can
  // grow back: preferred 300 with a limit of 200 gives 200, and 300 again once the limit is 400.
  // Changes of up to half a pixel are skipped.
  const double a = clampedDetailHeight(preferredDetailHeight_);
  if (std::abs(a - detailHeight_) > 0.5) setDetailHeight(a);
}

void TextCompareViewController::beginDetailResize() { detailDragStartHeight_ = detailHeight_; }

void TextCompareViewController::resizeDetail(double delta) {
  // The delta counts from the start of the drag, not from the last step: from 200, deltas of 10
  // and then 25 give 210 and 225. beginDetailResize must therefore have run first.
  preferredDetailHeight_ = clampedDetailHeight(detailDragStartHeight_ + delta);
  applyPreferredDetailHeight();
  // Lays the window out now, so the pane follows the pointer without waiting for the next layout
  // pass.
  if (QLayout* l = layout()) l->activate();
}

void TextCompareViewController::endDetailResize() {
  // The height is stored once, when the drag ends, and not at each step.
  platform::settingsStore().setValue(kDetailPaneHeight,
                                     models::JSONValue::number(preferredDetailHeight_));
}

void TextCompareViewController::resetDetailHeight() {
  preferredDetailHeight_ = minimumDetailHeight();
  applyPreferredDetailHeight();
  platform::settingsStore().setValue(kDetailPaneHeight,
                                     models::JSONValue::number(preferredDetailHeight_));
}

void TextCompareViewController::scrollToRulerFraction(double fraction) {
  DiffPaneView* pane = panes_[0];
  const double visibleHeight = pane->viewport()->height();
  const double n = double(viewState_->display.count());
  // The fraction is taken of the display rows, then turned into a pixel position that is placed in
  // the middle of the pane: of 200 rows, 0.25 centres on row 50. Near either end the limits below
  // win over centring.
  double y = pane->yForScrollAnchor(n * fraction) - visibleHeight / 2;
  y = std::min(std::max(0.0, pane->documentHeight() - visibleHeight), std::max(0.0, y));
  pane->setScrollOffset(QPointF(pane->scrollOffset().x(), y));
}

void TextCompareViewController::updateRulerViewport() {
  // Comes before the early returns, since the merge gutter has to follow the view even when there
  // is no ruler or no row.
  updateMergeGutter();
  if (!overviewRuler_) return;
  const DiffPaneView* pane = panes_[0];
  const std::int64_t n = viewState_->display.count();
  if (n <= 0) {
    // With no rows the viewport covers the whole ruler, which also avoids dividing by zero below.
    overviewRuler_->setViewport(0, 1);
    return;
  }
  const double t = std::max(0.0, pane->scrollOffset().y());
  const double b = t + pane->viewport()->height();
  const double top = pane->scrollAnchor(t).anchor;
  const double bottom = pane->scrollAnchor(b).anchor;
  // Both edges are measured in display rows and divided by their number: of 200 rows, a view from
  // 50 to 90 starts at 0.25 and is 0.2 long.
  overviewRuler_->setViewport(top / double(n), (bottom - top) / double(n));
}

void TextCompareViewController::updateDetailPane() {
  if (!detailPane_ || !(detailHeight_ > 0)) return;
  // An edit made in a pane moves its caret once the model has it, and the
  // pane is brought up to date then, once, with the caret where it ends.
  if (std::ranges::any_of(panes_, [](const DiffPaneView* p) { return p->editInProgress(); })) {
    return;
  }
  const models::RowMap& rows = model_->rowMap();
  views::DetailPaneView::Content content;
  const std::int64_t r = navigationRow();
  // If the filter hides the row, or there is none, the content stays empty and is still handed
  // over below, which clears what was shown before.
  if (rows.rowCount() > 0 && !model_->hasBinarySide() && viewState_->display.isVisible(r)) {
    const models::Row row = rows.row(r);
    for (const api::Side side : {api::Side::left, api::Side::right}) {
      const models::TextBuffer& buffer = model_->document(side).buffer;
      const std::optional<std::int64_t>& line = row.line(side);
      // A row may have no line on one side, and a line number beyond the buffer is skipped too;
      // that side then stays empty.
      if (!line || *line >= buffer.lineCount()) continue;
      views::DetailPaneView::Line shown;
      shown.number = *line;
      // A line of megabytes is handed on as the pane reads it, by pieces.
      const DiffPaneView& pane = *panes_[api::index(side)];
      // Pieces are used only above the limit for whole lines; shorter lines are passed on as plain
      // text.
      if (auto pieces = pane.longText(*line);
          pieces && pieces->size() > views::DetailLineView::wholeLineLimit) {
        shown.longText = std::move(pieces);
      } else {
        shown.text = pane.lineText(*line);
      }
      shown.spans = rows.spans(r, side).to_vector();
      shown.eol = differingEol(r, side);
      const models::SyntaxRuns runs = model_->syntaxTokens(side, *line);
      shown.tokens.assign(runs.begin(), runs.end());
      (side == Side::left ? content.left : content.right) = std::move(shown);
    }
    content.kind = row.kind;
    content.important = row.important;
    content.lineCounts = {model_->document(Side::left).buffer.lineCount(),
                          model_->document(Side::right).buffer.lineCount()};
  }
  // A long line shows the stretch around the caret.
  const DiffPaneView* pane = panes_[api::index(focusedSide_)];
  const std::optional<views::DetailPaneView::Line>& line =
      focusedSide_ == Side::left ? content.left : content.right;
  std::optional<views::DetailPaneView::Caret> caret;
  // The caret is passed on only if its own line is the one shown. After a move to a section
  // without lines on this side, navigationRow gives the section's row while the caret rests
  // elsewhere, and its column would mean nothing here.
  if (line && line->number == pane->caret.line) caret = {{focusedSide_, pane->caret.column}};
  detailPane_->setContent(std::move(content), caret);
}

void TextCompareViewController::refreshNavigationViews() {
  if (overviewRuler_) {
    // The maps go in before the viewport is computed, so the ruler's marks and its viewport
    // describe the same rows.
    overviewRuler_->setMaps(model_->rowMap(), viewState_->display);
    overviewRuler_->update();
  }
  updateRulerViewport();
  updateDetailPane();
  if (find_) find_->rowsChanged();
}

}  // namespace tarvel::text
