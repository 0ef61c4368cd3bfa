// Synchronised scrolling of the merge window. The columns share one row
// grid, so they take the leader's scroll origin; the output has its own
// line numbering, so its position is mapped through the merge regions: a
// place a fraction of the way through a region's rows corresponds to the
// same fraction of the way through that region's output lines. While one
// view moves the others, `syncingScroll_` keeps the followers' own scroll
// reports from leading in turn.
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/merge/merge_view_controller.h"
#include "app/models/merge/merge_output_state.h"

namespace tarvel::merge {
namespace {

// Far past any content: clamped to a view's own end.
constexpr double kBottom = std::numeric_limits<double>::max();

// Shows the end of its content: a content that fits never does.
bool isAtBottom(double originY, double visible, double document) {
  if (document <= visible + 1) return false;
  return originY + visible >= document - 1;
}

}  // namespace

void MergeViewController::scrollTo(MergeColumnView& column, double y) {
  y = std::min(y, column.documentHeight());
  const QPointF origin = column.scrollOrigin();
  column.setScrollOrigin(QPointF(origin.x(), std::round(std::max(0.0, y))));
}

void MergeViewController::scrollOutputTo(double y) {
  if (!output_) return;
  y = std::min(y, output_->documentHeight());
  const QPointF origin = output_->scrollOrigin();
  output_->setScrollOrigin(QPointF(origin.x(), std::round(std::max(0.0, y))));
}

double MergeViewController::outputLine(double row) const {
  if (!state_) return row;
  const auto& regions = state_->tracker().regions();
  if (regions.empty() || regions.size() != layout_.regions().size() || layout_.rowCount() <= 0) {
    return row;
  }
  const std::int64_t r = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(row)), 0,
                                                  layout_.rowCount() - 1);
  const std::int64_t g = layout_.regionAtRow(r);
  const models::IndexRange rows = layout_.rowsOfRegion(g);
  const models::IndexRange lines =
      outputLinesOf(regions[static_cast<std::size_t>(g)], *output_text_);
  const double t =
      rows.isEmpty() ? 0 : std::clamp((row - double(rows.lower)) / double(rows.count()), 0.0, 1.0);
  return double(lines.lower) + t * double(lines.upper - lines.lower);
}

double MergeViewController::row(double line) const {
  if (!state_) return line;
  const auto& regions = state_->tracker().regions();
  if (regions.empty() || regions.size() != layout_.regions().size()) return line;
  const std::int64_t l = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(line)), 0,
                                                  output_text_->lines().lineCount() - 1);
  const std::int64_t offset = output_text_->lines().startOfLine(l);
  const std::optional<std::int64_t> g = state_->tracker().regionIndex(offset);
  if (!g) return static_cast<double>(layout_.rowCount());
  const models::IndexRange rows = layout_.rowsOfRegion(*g);
  const models::IndexRange lines =
      outputLinesOf(regions[static_cast<std::size_t>(*g)], *output_text_);
  const double t = lines.isEmpty()
                       ? 0
                       : std::clamp((line - double(lines.lower)) / double(lines.count()), 0.0, 1.0);
  return double(rows.lower) + t * double(rows.upper - rows.lower);
}

void MergeViewController::columnDidScroll(std::size_t index) {
  if (syncingScroll_ || index >= columns_.size()) return;
  syncingScroll_ = true;
  const QPointF origin = columns_[index]->scrollOrigin();
  for (MergeColumnView* column : columns_) {
    if (column->scrollOrigin() != origin) column->setScrollOrigin(origin);
  }
  syncOutputToColumns();
  syncingScroll_ = false;
}

void MergeViewController::syncOutputToColumns() {
  if (!output_ || columns_.empty()) return;
  const MergeColumnView& reference = *columns_.front();
  const double top = reference.scrollOrigin().y();
  if (isAtBottom(top, reference.visibleHeight(), reference.documentHeight())) {
    scrollOutputTo(kBottom);
  } else {
    scrollOutputTo(outputLine(top / metrics_.lineHeight) * metrics_.lineHeight);
  }
  output_->ruler()->update();
}

void MergeViewController::outputDidScroll() {
  if (output_) output_->ruler()->update();
  if (syncingScroll_ || !output_) return;
  syncingScroll_ = true;
  const double top = output_->scrollOrigin().y();
  double target = kBottom;
  if (!isAtBottom(top, output_->visibleHeight(), output_->documentHeight())) {
    target = row(std::max(0.0, top / metrics_.lineHeight)) * metrics_.lineHeight;
  }
  for (MergeColumnView* column : columns_) scrollTo(*column, target);
  syncingScroll_ = false;
}

}  // namespace tarvel::merge
