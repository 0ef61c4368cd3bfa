// Moving about the text window: to the next, previous, first and last
// difference, to the other side and to a line; the view filter, and where
// the view stays while the filter changes what is shown.
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "app/platform/beep.h"
#include "app/platform/sheet.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/views/go_to_line_sheet.h"

namespace tarvel::text {

using models::IndexRange;
using models::TextPosition;
using models::ViewFilter;

// Moves the caret and scroll position through the compared rows, and keeps the place when a filter
// changes which rows are shown. Stepping starts from navigationRow; revealSection scrolls, moves
// the caret and leaves the mark that navigationRow reads next time. The mark counts only while the
// focused side and its caret are unchanged and the caret rests outside the section: the section's
// first row then stands in for the caret's row, limited to the last row. A filter change captures
// a scroll anchor before the rebuild and restores it afterwards.
std::int64_t TextCompareViewController::navigationRow() const {
  const models::RowMap& rows = model_->rowMap();
  if (rows.rowCount() == 0) return 0;
  const DiffPaneView* pane = panes_[api::index(focusedSide_)];
  const std::int64_t r = rows.rowForLine(pane->caret.line, focusedSide_);
  if (lastNavigation_ && lastNavigation_->side == focusedSide_ &&
      lastNavigation_->caret == pane->caret && !lastNavigation_->section.contains(r)) {
    return std::min(rows.rowCount() - 1, lastNavigation_->section.lower);
  }
  return r;
}

void TextCompareViewController::nextDifference() {
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same) {
    platform::beep();
    return;
  }
  const std::optional<IndexRange> next = model_->rowMap().nextSection(navigationRow());
  if (!next) {
    platform::beep();
    return;
  }
  revealSection(*next, focusedSide_);
}

void TextCompareViewController::previousDifference() {
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same) {
    platform::beep();
    return;
  }
  // Suppose the last section covers rows 10 to 12 and has no line on this side, so the caret rests
  // in row 13. The search then starts from row 10, through the mark, and not from 13, which lies
  // behind the section just visited.
  const std::optional<IndexRange> previous = model_->rowMap().previousSection(navigationRow());
  if (!previous) {
    platform::beep();
    return;
  }
  revealSection(*previous, focusedSide_);
}

void TextCompareViewController::firstDifference() {
  const auto& sections = model_->rowMap().sections();
  // The caret plays no part here, only the list of sections. It must not be empty when front() is
  // called, so that test shares the beep with the other two.
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same || sections.empty()) {
    platform::beep();
    return;
  }
  revealSection(sections.front(), focusedSide_);
}

void TextCompareViewController::lastDifference() {
  const auto& sections = model_->rowMap().sections();
  if (model_->hasBinarySide() || viewState_->filter == ViewFilter::same || sections.empty()) {
    platform::beep();
    return;
  }
  revealSection(sections.back(), focusedSide_);
}

void TextCompareViewController::switchToOtherSide() {
  if (model_->hasBinarySide()) {
    platform::beep();
    return;
  }
  // The pane with the focus. The focused side follows at once: what waited
  // behind the switch (go to line, a move to a difference, find) goes on in
  // the same turn and acts on the side now focused, as it would a moment
  // later.
  const Side to = api::other(activeSide());
  panes_[api::index(to)]->setFocus(Qt::OtherFocusReason);
  focusedSide_ = to;
}

void TextCompareViewController::revealSection(IndexRange section, Side side) {
  DiffPaneView* pane = panes_[api::index(side)];
  const models::RowMap& rows = model_->rowMap();
  const models::DisplayMap& display = viewState_->display;
  const double lineHeight = pane->metrics().lineHeight;

  // A row becomes a pixel position in steps: row to display index, since the filter may hide rows,
  // then to the visual line it starts on, since a row may be several lines high.
  const std::int64_t d = display.displayIndexForRow(section.lower);
  const std::int64_t v = viewState_->heights.visualStart(d);
  const double visibleHeight = pane->viewport()->height();
  const double y = std::max(0.0, lineHeight * double(v) - 0.25 * visibleHeight);
  pane->setScrollOffset(QPointF(0, y));

  const models::TextBuffer& buffer = model_->document(side).buffer;
  const std::int64_t a = rows.lineAtOrAfterRow(section.lower, side);
  // Where the section has no line on this side and none follows it, a can lie past the last line;
  // c then falls back to the last one.
  const std::int64_t c = std::min(buffer.lineCount() - 1, a);
  TextPosition target{c, 0};
  if (!section.contains(rows.rowForLine(c, side))) {
    // The side has no line in the section: the line after it, else the
    // one before it, whichever the filter shows.
    if (rows.rowCount() > 0 && !display.isIdentity()) {
      std::vector<std::int64_t> candidates{c};
      if (a > 0) candidates.push_back(a - 1);
      // The present caret is the fallback: if the filter hides both candidates the caret stays
      // where it is and does not land in a hidden row.
      target = pane->caret;
      for (const std::int64_t line : candidates) {
        if (display.isVisible(rows.rowForLine(line, side))) {
          target = {line, 0};
          break;
        }
      }
    }
  }
  target = buffer.clamp(target);
  // The mark holds the clamped target, the same value the caret gets, because navigationRow
  // compares the two. It is set before the move so that a reader of navigationRow during the move
  // already finds the new section.
  lastNavigation_ = NavigationMark{side, section, target};
  pane->moveCaret(target, false);
  updateRulerViewport();
}

void TextCompareViewController::applyViewFilter(ViewFilter filter) {
  if (filter == viewState_->filter) return;
  // The order matters. The anchor is read from the old display and heights; the heights, then the
  // content sizes, follow from the new display; the scroll position needs both. The caret is put
  // on a shown row after that, and the ruler and detail pane are refreshed once all of it has
  // settled.
  const std::optional<ScrollAnchor> anchor = captureScrollAnchor();
  viewState_->rebuild(model_->rowMap(), filter);
  updateRowHeights();
  for (DiffPaneView* pane : panes_) {
    pane->updateContentSize();
    pane->viewport()->update();
  }
  restoreScrollAnchor(anchor);
  for (DiffPaneView* pane : panes_) pane->keepCaretOnShownRow();
  refreshNavigationViews();
  updateStatus();
  revalidateMenus();
}

std::optional<TextCompareViewController::ScrollAnchor>
TextCompareViewController::captureScrollAnchor() const {
  const models::DisplayMap& display = viewState_->display;
  if (display.count() <= 0) return std::nullopt;
  const DiffPaneView* pane = panes_[0];
  const QPointF origin = pane->scrollOffset();
  const double t = std::max(0.0, origin.y());
  const std::int64_t d = pane->displayRow(t);
  std::int64_t row = d;
  // In an identity display the index is the row itself. Otherwise one entry may cover a range of
  // rows, and its first row stands for it.
  if (!display.isIdentity()) row = display[d].rows.lower;
  const double lineHeight = pane->metrics().lineHeight;
  return ScrollAnchor{row, t - lineHeight * double(viewState_->heights.visualStart(d)), origin.x()};
}

// Gives null when the caret is out of view. revealCaret accepts null and does nothing, so the
// result can be passed straight on to it.
DiffPaneView* TextCompareViewController::paneWithCaretInView() {
  DiffPaneView* pane = panes_[api::index(focusedSide_)];
  return pane->caretRowInView() ? pane : nullptr;
}

void TextCompareViewController::revealCaret(DiffPaneView* pane) {
  if (pane) pane->scrollToReveal(pane->caret, pane->caret);
}

void TextCompareViewController::restoreScrollAnchor(std::optional<ScrollAnchor> anchor) {
  const models::DisplayMap& display = viewState_->display;
  if (!anchor || display.count() <= 0) return;
  DiffPaneView* pane = panes_[0];
  const double lineHeight = pane->metrics().lineHeight;
  const std::int64_t d = display.displayIndexForRow(anchor->row);
  const double visibleHeight = pane->viewport()->height();
  // The furthest the content can scroll, or 0 if it fits: 30 lines of height 20 in a pane 400 high
  // give 600 - 400 = 200. A filter that leaves fewer rows can put the old position beyond this.
  const double maxY = std::max(
      0.0, lineHeight * double(viewState_->heights.totalLines(display.count())) - visibleHeight);
  double y = lineHeight * double(viewState_->heights.visualStart(d));
  // A row folded into a collapsed band puts the band at the top.
  if (display.rowIndexForDisplay(d) == anchor->row) y += anchor->offset;
  y = std::min(maxY, std::max(0.0, y));
  // With wrapping on, the horizontal position is dropped and the view starts at the left edge.
  const double x = viewState_->wrapColumns ? 0.0 : anchor->x;
  pane->setScrollOffset(QPointF(x, y));
}

void TextCompareViewController::revealCollapsed(IndexRange rows, DiffPaneView& pane,
                                                double offset) {
  // The filter is lifted first, so that the row number can serve directly as the display index
  // below. The offset is the distance from the top of the pane at which the first row of the range
  // is to appear.
  applyViewFilter(ViewFilter::all);
  const double lineHeight = pane.metrics().lineHeight;
  const double y =
      std::max(0.0, lineHeight * double(viewState_->heights.visualStart(rows.lower)) - offset);
  pane.setScrollOffset(QPointF(pane.scrollOffset().x(), y));
  const std::int64_t lineCount = model_->document(pane.side()).buffer.lineCount();
  const std::int64_t line =
      std::min(lineCount - 1, model_->rowMap().lineAtOrAfterRow(rows.lower, pane.side()));
  pane.moveCaret(TextPosition{std::max<std::int64_t>(line, 0), 0}, false);
}

bool TextCompareViewController::windowHasSheet() const { return platform::hasSheet(window()); }

void TextCompareViewController::goToLine() {
  QWidget* w = window();
  // QWidget::window() returns the widget itself when it has no enclosing window, hence the
  // comparison with this; a sheet needs another window to hang on.
  if (!w || w == this || windowHasSheet() || goToLineSheet_) {
    platform::beep();
    return;
  }
  const Side side = activeSide();
  const DiffPaneView* pane = panes_[api::index(side)];
  auto* sheet = new views::GoToLineSheet(side, model_->document(side).buffer.lineCount(),
                                         pane->caret.line, this);
  goToLineSheet_ = sheet;
  QPointer<TextCompareViewController> self(this);
  QPointer<views::GoToLineSheet> guarded(sheet);
  // The answer may come after this controller is gone, so both pointers are guarded, and the sheet
  // is released before the controller is tested. The side is captured, so the line applies to the
  // side the sheet was opened for, even if the focus has moved since.
  sheet->present(w, [self, guarded, side](std::optional<std::int64_t> line) {
    if (guarded) guarded->deleteLater();
    if (!self) return;
    self->goToLineSheet_ = nullptr;
    if (line) self->goTo(*line, side);
    self->revalidateMenus();
  });
  revalidateMenus();
}

void TextCompareViewController::goTo(std::int64_t line, Side side) {
  DiffPaneView* pane = panes_[api::index(side)];
  const std::int64_t lineCount = model_->document(side).buffer.lineCount();
  const std::int64_t l = std::min(lineCount - 1, std::max<std::int64_t>(0, line));
  // A line hidden by the filter is made visible before the caret moves to it. The line counts from
  // 0 and is already limited: of 100 lines, 250 becomes 99 and -3 becomes 0.
  if (!pane->isLineShown(l)) applyViewFilter(ViewFilter::all);
  const TextPosition position{l, 0};
  pane->moveCaret(position, false);
  pane->scrollToReveal(position, position);
  pane->setFocus(Qt::OtherFocusReason);
}

// The result tells whether the tag was accepted, not whether the view changed: choosing the filter
// already in force also returns true.
bool TextCompareViewController::setViewFilterTag(int tag) {
  const std::optional<ViewFilter> filter = models::viewFilterFromInt(tag);
  if (!filter || model_->hasBinarySide()) {
    platform::beep();
    return false;
  }
  applyViewFilter(*filter);
  return true;
}

}  // namespace tarvel::text
