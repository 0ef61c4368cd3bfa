/*
 * Draws one column of a three-way merge and turns mouse and key input on it into row selections,
 * conflict picks and clipboard text. Rows come from the layout the host shares, while text comes
 * from this column's own buffer; a row may have no line here, so the selection is kept in rows and
 * translated to lines only when text is needed. The scroll origin held by the document view links
 * the two directions: painting subtracts it and hit testing adds it. Clicks, drags and commands
 * first offer themselves to the host's waiting queue and run at once only if it does not keep
 * them. Without a host the view paints a bare background and has nothing to copy.
 */
#include "app/merge/merge_column_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <cmath>

#include "app/merge/merge_paint.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/shell/command_router.h"
#include "app/views/diff_document_view.h"
#include "app/views/line_layout.h"
#include "app/views/theme.h"
#include "app/views/waiting_input.h"

namespace tarvel::merge {
namespace {

using api::RegionKind;
using models::MergeColumn;
using views::ThemeColor;

// The fill of a row of this column, by the region's kind, whether the column
// has a line there, and the conflict's state.
enum class Fill { none, filler, color };

// The color counts only when the fill is Fill::color; for Fill::filler the painter names the
// filler color itself.
struct RowFill {
  Fill fill = Fill::none;
  ThemeColor color = ThemeColor::fillerRowBackground;
};

// A change belongs to the column that made it: with leftChange, the left column gets blue and the
// other columns get filler. Filler is only a permission, since paintEvent applies it just to rows
// where the column has no line. A conflict is colored in whichever column asks, and only there do
// the resolved and current flags matter.
RowFill rowFill(RegionKind kind, MergeColumn column, bool resolved, bool current) {
  const auto own = [](ThemeColor c) { return RowFill{Fill::color, c}; };
  const RowFill filler{Fill::filler, ThemeColor::fillerRowBackground};
  switch (kind) {
    case RegionKind::unchanged:
      return {};
    case RegionKind::leftChange:
      return column == MergeColumn::left ? own(ThemeColor::mergeFillBlue) : filler;
    case RegionKind::rightChange:
      return column == MergeColumn::right ? own(ThemeColor::mergeFillPurple) : filler;
    case RegionKind::bothSame:
      return column == MergeColumn::base ? filler : own(ThemeColor::mergeFillTeal);
    case RegionKind::conflict:
      return own(conflictFill(resolved, current));
  }
  return {};
}

}  // namespace

MergeColumnView::MergeColumnView(MergeColumn column, models::TextBuffer buffer,
                                 MergeColumnHost* host, views::EditorMetrics metrics,
                                 QWidget* parent)
    : QAbstractScrollArea(parent),
      column_(column),
      buffer_(std::move(buffer)),
      host_(host),
      metrics_(std::move(metrics)) {
  // The statements below have an order: the line cache must exist before its limit is set and
  // before rebuildLook, which uses it unchecked. The content size is not set here; it follows with
  // the first resize or a change of metrics.
  setFrameShape(QFrame::NoFrame);
  // Focused by its own clicks, in their turn (Qt's click focus would move
  // it at the press, ahead of what waits).
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Qt then does not erase the viewport before painting, so paintEvent has to cover the whole
  // dirty area itself, starting with the base color.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  document_ = std::make_unique<views::DiffDocumentView>(this);
  lineCache_ = std::make_unique<views::LineCache>(views::LineLook{});
  lineCache_->setLimit(kCacheLimit);
  gutterWidth_ = views::gutterWidth(buffer_.lineCount(), metrics_.charWidth);
  rebuildLook();
}

MergeColumnView::~MergeColumnView() = default;

// The look is derived from the metrics and the palette, so it must be rebuilt after either
// changes; apply and changeEvent do that.
void MergeColumnView::rebuildLook() { lineCache_->setLook(lineLook(metrics_, palette(), this)); }

void MergeColumnView::updateContentSize() {
  if (!host_) return;
  // An estimate from the buffer's longest line, made without laying out any text. With a gutter of
  // 50, a character width of 8 and a longest line of 100, it is 50 + kTextInset + 800 + 40.
  const double width = gutterWidth_ + kTextInset +
                       metrics_.charWidth * static_cast<double>(buffer_.maxLineUTF8()) + 40;
  // Counted in layout rows, not in this buffer's lines, so columns with the same host and line
  // height are equally tall even when their files differ in length.
  const double height = metrics_.lineHeight * static_cast<double>(host_->layout().rowCount());
  document_->setSize(QSizeF(width, height));
  document_->setSingleSteps(static_cast<int>(std::ceil(metrics_.charWidth * 2)),
                            static_cast<int>(std::ceil(metrics_.lineHeight)));
  viewport()->update();
}

void MergeColumnView::apply(const views::EditorMetrics& metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  // Must come before updateContentSize, which adds the gutter to the document's width.
  gutterWidth_ = views::gutterWidth(buffer_.lineCount(), metrics_.charWidth);
  rebuildLook();
  updateContentSize();
}

QPointF MergeColumnView::scrollOrigin() const { return document_->origin(); }

void MergeColumnView::setScrollOrigin(QPointF origin) { document_->setOrigin(origin); }

double MergeColumnView::documentHeight() const { return document_->size().height(); }

double MergeColumnView::visibleHeight() const { return viewport()->height(); }

// The anchor may lie below the end after an upward drag; the pair comes back ordered and
// inclusive, so anchor 9 and end 4 give 4 to 9.
std::optional<std::pair<std::int64_t, std::int64_t>> MergeColumnView::selectedRows() const {
  if (!selectionAnchor_ || !selectionEnd_) return std::nullopt;
  return std::pair(std::min(*selectionAnchor_, *selectionEnd_),
                   std::max(*selectionAnchor_, *selectionEnd_));
}

// Takes the rows as given, without clamping them or telling the host; selectedLines clamps the
// upper row when it reads them.
void MergeColumnView::selectRows(std::int64_t anchor, std::int64_t end) {
  selectionAnchor_ = anchor;
  selectionEnd_ = end;
  viewport()->update();
}

// Inclusive, zero-based lines of the buffer. There is no value when nothing is selected, when
// there is no host, or when none of the selected rows has a line in this column.
std::optional<std::pair<std::int64_t, std::int64_t>> MergeColumnView::selectedLines() const {
  const auto rows = selectedRows();
  if (!rows || !host_) return std::nullopt;
  const models::MergeLayout& layout = host_->layout();
  const std::int64_t last = std::min(rows->second, layout.rowCount() - 1);
  // A column's lines stand in its rows in order, each once: the lines of
  // the selected rows are those from the first row that has one to the
  // last, found from either end.
  const auto lineAt = [&](std::int64_t r) -> std::optional<std::int64_t> {
    const std::optional<std::int64_t> line = layout.row(r).line(column_);
    if (!line || *line >= buffer_.lineCount()) return std::nullopt;
    return line;
  };
  std::optional<std::int64_t> first;
  std::int64_t r = rows->first;
  for (; r <= last && !first; ++r) first = lineAt(r);
  if (!first) return std::nullopt;
  std::optional<std::int64_t> end;
  // The forward loop leaves r one past the row it found, so r - 1 is that row and the backward
  // search never needs to pass it. With rows 3 to 8 selected and lines only in rows 5 and 6, the
  // first loop ends with r at 6, and this one tries 8 and 7 before it finds row 6.
  for (std::int64_t q = last; q >= r - 1 && !end; --q) end = lineAt(q);
  return std::pair(*first, end.value_or(*first));
}

QString MergeColumnView::linesText(const models::TextBuffer& buffer, std::int64_t first,
                                   std::int64_t last) {
  std::string joined;
  for (std::int64_t l = first; l <= last; ++l) {
    joined += buffer.line(l);
    joined += '\n';
  }
  return QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size()));
}

std::optional<QString> MergeColumnView::selectedText() const {
  const auto lines = selectedLines();
  if (!lines) return std::nullopt;
  return linesText(buffer_, lines->first, lines->second);
}

// Points above or below the content go to the first or last row, so a drag outside still selects.
// With a line height of 20 and a vertical scroll of 50, a point at y 15 is at 65 in the document
// and falls in row 3. There is no value only without a host, rows or a positive line height.
std::optional<std::int64_t> MergeColumnView::row(QPointF viewportPoint) const {
  if (!host_) return std::nullopt;
  const std::int64_t rows = host_->layout().rowCount();
  if (rows <= 0 || metrics_.lineHeight <= 0) return std::nullopt;
  const double y = viewportPoint.y() + scrollOrigin().y();
  const auto r = static_cast<std::int64_t>(std::floor(y / metrics_.lineHeight));
  return std::clamp<std::int64_t>(r, 0, rows - 1);
}

std::size_t MergeColumnView::lineCacheSize() const { return lineCache_->size(); }

const views::LayoutCounters& MergeColumnView::lineCacheCounters() const {
  return lineCache_->counters();
}

// An index outside the buffer gives empty text. The whole line is converted, so lines above the
// window threshold are counted; paintEvent takes those through longText instead.
QString MergeColumnView::lineText(std::int64_t line) const {
  if (line < 0 || line >= buffer_.lineCount()) return {};
  const std::string_view bytes = buffer_.line(line);
  if (static_cast<std::int64_t>(bytes.size()) > views::LaidOutLine::windowThreshold) {
    ++longLinesConverted_;
  }
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Null means the line is short enough for lineText, and a line exactly at the threshold still
// counts as short. Up to four long lines are kept, so repaints reuse the same object.
std::shared_ptr<const views::LongText> MergeColumnView::longText(std::int64_t line) const {
  if (line < 0 || line >= buffer_.lineCount()) return nullptr;
  const std::string_view bytes = buffer_.line(line);
  if (static_cast<std::int64_t>(bytes.size()) <= views::LaidOutLine::windowThreshold) {
    return nullptr;
  }
  for (const auto& [known, text] : longLines_) {
    if (known == line) return text;
  }
  // The entry added first goes first, since a hit does not reorder the list. The cache must forget
  // the text before the erase, which may destroy the object that the reference points to.
  if (longLines_.size() >= 4) {
    lineCache_->forget(*longLines_.front().second);
    longLines_.erase(longLines_.begin());
  }
  // Nothing is converted yet: what is drawn of it is, a piece at a time.
  longLines_.emplace_back(
      line, std::make_shared<const views::LongText>(buffer_.lineOwner(line), bytes,
                                                    buffer_.lengthOfLine(line), longTally_));
  return longLines_.back().second;
}

// --- Drawing.

void MergeColumnView::drawHatch(QPainter& painter, const QRectF& r, QPointF origin) const {
  // The clip and pen set below must not leak into the rest of the painting, which shares this
  // painter.
  painter.save();
  const double right = viewport()->width();
  painter.setClipRect(
      QRectF(gutterWidth_, r.top(), std::max(0.0, r.width() - gutterWidth_), r.height()));
  painter.setPen(QPen(views::resolve(ThemeColor::absentCellHatch, this), 1));
  // Lines where x + y in document coordinates is a multiple of 6, so the
  // pattern moves with the content in both directions.
  const double shift = r.bottom() + origin.y() + origin.x();
  // The largest x on the pattern whose stroke ends at or left of the gutter's edge, so no gap
  // shows there; the clip cuts what sticks out. With shift 100, gutter 50 and height 20, it is 6 *
  // 21 - 100 = 26: 26 + 100 is a multiple of 6, and the stroke's top end is at 46.
  double x = 6 * std::floor((shift + gutterWidth_ - r.height()) / 6) - shift;
  for (; x < right; x += 6) {
    painter.drawLine(QPointF(x, r.bottom()), QPointF(x + r.height(), r.top()));
  }
  painter.restore();
}

// Paints in layers, and the order matters: background, row fill, hatch, selection, text, the edges
// of the current conflict, then the gutter and its numbers. Only rows that touch the dirty area
// are visited, so the cost does not grow with the length of the file.
void MergeColumnView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRectF dirty = QRectF(event->rect()).intersected(QRectF(viewport()->rect()));
  const QPalette p = palette();
  painter.fillRect(dirty, p.color(QPalette::Base));
  if (!host_) return;
  const models::MergeLayout& layout = host_->layout();
  const QPointF origin = scrollOrigin();
  const double h = metrics_.lineHeight;
  const double width = viewport()->width();
  const std::optional<std::int64_t> current = host_->currentConflict();
  const auto selection = selectedRows();
  const double textX = gutterWidth_ + kTextInset - origin.x();

  // An empty range, so both row loops are skipped when the layout has no rows or the line height
  // is not positive.
  std::int64_t first = 0;
  std::int64_t last = -1;
  if (layout.rowCount() > 0 && h > 0) {
    // With a line height of 20, a scroll of 50 and a dirty area from 0 to 100, the rows are 2 (50
    // / 20) to 7 (150 / 20).
    first = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::floor((dirty.top() + origin.y()) / h)));
    last = std::min<std::int64_t>(
        layout.rowCount() - 1,
        static_cast<std::int64_t>(std::floor((dirty.bottom() + origin.y()) / h)));
  }
  for (std::int64_t r = first; r <= last; ++r) {
    const models::MergeLayout::Row row = layout.row(r);
    const std::optional<std::int64_t>& line = row.line(column_);
    const QRectF rect(0, h * static_cast<double>(r) - origin.y(), width, h);
    const bool isCurrent = current && *current == row.region;
    const RowFill fill = rowFill(row.kind, column_, host_->isResolved(row.region), isCurrent);
    bool filled = false;
    // A colored row is filled whether or not the column has a line there, whereas filler needs the
    // line to be absent.
    if (fill.fill == Fill::color) {
      painter.fillRect(rect, views::resolve(fill.color, this));
      filled = true;
    } else if (fill.fill == Fill::filler && !line) {
      painter.fillRect(rect, views::resolve(ThemeColor::fillerRowBackground, this));
      filled = true;
    }
    // The hatch marks a gap inside a change, over the conflict color as well as over filler.
    // Unchanged rows have no fill and so never get it.
    if (!line && filled) drawHatch(painter, rect, origin);
    if (selection && r >= selection->first && r <= selection->second) {
      painter.fillRect(rect, selectionColor(p, hasFocus()));
    }
    if (line && *line < buffer_.lineCount()) {
      // A line of megabytes is read only where it is drawn.
      std::shared_ptr<const views::LongText> pieces = longText(*line);
      // Either the text or the pieces are set, not both. The braces evaluate their items left to
      // right, so pieces is tested before it is moved away; parentheses would not promise that
      // order.
      views::LineKey key{pieces ? QString() : lineText(*line), 0,
                         host_->syntaxTokens(column_, *line), std::move(pieces)};
      const auto laid = lineCache_->line(std::move(key));
      laid->draw(painter, textX, rect.top() + metrics_.baseline, dirty.left(), dirty.right(),
                 lineCache_->counters());
    }
  }

  // The host's index is checked against the regions before it is used to look up rows.
  if (current && *current >= 0 && *current < static_cast<std::int64_t>(layout.regions().size())) {
    const models::IndexRange rows = layout.rowsOfRegion(*current);
    if (!rows.isEmpty()) {
      const QColor edge = views::resolve(
          host_->isResolved(*current) ? ThemeColor::mergeAccentGreen : ThemeColor::mergeAccentRed,
          this);
      // The upper bound is exclusive: rows 4 up to 7 at a height of 20, unscrolled, get one-pixel
      // edges at y 80 and at 139, the last pixel of row 6.
      painter.fillRect(QRectF(0, h * static_cast<double>(rows.lower) - origin.y(), width, 1), edge);
      painter.fillRect(QRectF(0, h * static_cast<double>(rows.upper) - origin.y() - 1, width, 1),
                       edge);
    }
  }

  // The gutter, over anything drawn left of it.
  painter.fillRect(QRectF(0, dirty.top(), gutterWidth_, dirty.height()),
                   views::resolve(ThemeColor::gutterBackground, this));
  painter.fillRect(QRectF(gutterWidth_ - 1, dirty.top(), 1, dirty.height()),
                   views::resolve(ThemeColor::gutterSeparator, this));
  // A second pass, because text scrolled sideways runs under the gutter and the gutter's fill
  // would cover numbers drawn with it. The horizontal scroll is left out here, so the numbers stay
  // in place.
  for (std::int64_t r = first; r <= last; ++r) {
    const std::optional<std::int64_t> line = layout.row(r).line(column_);
    if (!line) continue;
    const double top = h * static_cast<double>(r) - origin.y();
    // Lines are counted from zero but shown from one.
    lineCache_->drawNumber(painter, *line + 1, 1, gutterWidth_ - 7, top + metrics_.baseline, 0,
                           gutterWidth_);
  }
}

void MergeColumnView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  document_->updateScrollBars();
  updateContentSize();
}

// Qt calls this when a scroll bar's value changes, by the user or by code. Everything is repainted
// instead of shifting pixels, since the gutter must not move sideways with the text.
void MergeColumnView::scrollContentsBy(int, int) {
  viewport()->update();
  emit scrolled();
}

void MergeColumnView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // The cached look holds colors taken from the old palette.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    rebuildLook();
    viewport()->update();
  }
}

void MergeColumnView::keyPressEvent(QKeyEvent* event) {
  // A command's key whose item is off is refused as that command, as the
  // output refuses it, and as it would be in its turn had it waited.
  if (shell::CommandRouter::performKey(window(), *event)) {
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void MergeColumnView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The selection's color depends on the focus, so gaining or losing it needs a repaint.
  viewport()->update();
}

void MergeColumnView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// --- Mouse.

void MergeColumnView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  event->accept();
  const std::optional<std::int64_t> r = row(event->position());
  const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
  // The click picks the conflict and the rows once what came before it is
  // done, as the commands that move between conflicts do: it waits for
  // them. It is kept as the row it was given on (the rows never change;
  // the scroll may). The focus moves with it, in its turn: keys given
  // before it still go where the focus was.
  if (const auto queue = host_ ? host_->waitingInput() : nullptr;
      queue && queue->keepCommandOn(this, [r, extend](MergeColumnView& view) {
        view.setFocus(Qt::MouseFocusReason);
        view.pressRow(r, extend);
      })) {
    return;
  }
  // Reached when there is no queue or it did not keep the click; the steps are the same as in the
  // kept version.
  setFocus(Qt::MouseFocusReason);
  pressRow(r, extend);
}

// Shift keeps the anchor and moves only the end: a click on row 5, then shift-clicks on 9 and 2,
// select 5 to 9 and then 2 to 5. Shift without an earlier anchor acts as a plain click. The host
// hears of the click only if the row lies in a conflict, so clicks elsewhere leave the current
// conflict alone.
void MergeColumnView::pressRow(std::optional<std::int64_t> r, bool extend) {
  if (!r) return;
  if (!extend || !selectionAnchor_) selectionAnchor_ = *r;
  selectionEnd_ = *r;
  viewport()->update();
  if (!host_) return;
  const models::MergeLayout& layout = host_->layout();
  if (layout.rowCount() <= 0 || *r >= layout.rowCount()) return;
  const std::int64_t region = layout.regionAtRow(*r);
  if (region >= 0 && region < static_cast<std::int64_t>(layout.regions().size()) &&
      layout.regions()[static_cast<std::size_t>(region)].kind == RegionKind::conflict) {
    host_->columnDidSelectConflict(region);
  }
}

void MergeColumnView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  // Dragging past an edge scrolls one row that way.
  const double y = event->position().y();
  // The scroll happens at once, even if the selection has to wait, and before the row is worked
  // out, so that the row is read at the new origin. Each move event scrolls one step; a pointer
  // held still outside scrolls no further.
  if (y < 0) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() -
                                  static_cast<int>(std::ceil(metrics_.lineHeight)));
  } else if (y > viewport()->height()) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                  static_cast<int>(std::ceil(metrics_.lineHeight)));
  }
  const std::optional<std::int64_t> r = row(event->position());
  // A drag goes on behind its click.
  if (const auto queue = host_ ? host_->waitingInput() : nullptr;
      queue && queue->keepCommandOn(this, [r](MergeColumnView& view) { view.dragToRow(r); })) {
    return;
  }
  dragToRow(r);
}

// Moves only the end of the selection and needs an anchor from an earlier press. The host is not
// told, so dragging across other conflicts does not change the current one.
void MergeColumnView::dragToRow(std::optional<std::int64_t> r) {
  if (!selectionAnchor_ || !r) return;
  selectionEnd_ = *r;
  viewport()->update();
}

// --- Commands.

bool MergeColumnView::respondsTo(const shell::Command& command) const {
  return command.action == u"copy" || command.action == u"selectAll";
}

shell::Verdict MergeColumnView::validateCommand(const shell::Command& command,
                                                std::optional<bool>&) {
  // Behind the window's work, or input that waits, asked again in its turn.
  if (const auto queue = host_ ? host_->waitingInput() : nullptr;
      queue && queue->commandMustWait()) {
    return shell::Verdict::enabled;
  }
  if (command.action == u"copy") {
    // Asks whether there is text, without making it.
    return selectedLines() ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  if (command.action == u"selectAll") {
    // Looks at layout rows, not lines, so it is enabled even for a column with an empty buffer.
    return host_ && host_->layout().rowCount() > 0 ? shell::Verdict::enabled
                                                   : shell::Verdict::disabled;
  }
  return shell::Verdict::enabled;
}

void MergeColumnView::performCommand(const shell::Command& command) {
  // Made in its turn by what has the focus then.
  if (const auto queue = host_ ? host_->waitingInput() : nullptr;
      queue && queue->keepCommand(this, [command](MergeColumnView& view) {
        shell::CommandRouter::perform(view.window(), command);
      })) {
    return;
  }
  if (command.action == u"copy") {
    const auto lines = selectedLines();
    if (!lines) {
      // Validation may have answered enabled while input was waiting, so the missing text is
      // handled here again.
      platform::beep();
    } else if (buffer_.spansAtLeast({{lines->first, 0}, {lines->second, 0}},
                                    platform::kBackgroundClipboardUnits)) {
      // Joined and converted in the background; the inputs never change.
      platform::copyInBackground([buffer = buffer_, lines = *lines] {
        return linesText(buffer, lines.first, lines.second);
      });
    } else {
      QApplication::clipboard()->setText(linesText(buffer_, lines->first, lines->second));
    }
  } else if (command.action == u"selectAll") {
    // Selected rows are inclusive, hence the minus one; the check for rows prevents a selection
    // ending at -1.
    if (host_ && host_->layout().rowCount() > 0) selectRows(0, host_->layout().rowCount() - 1);
  }
}

}  // namespace tarvel::merge
