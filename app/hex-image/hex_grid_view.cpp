/*
 * Paints one side's bytes and turns mouse, wheel and key input into a selection and a first shown
 * row. Both live in the shared HexGridState, so a change made through one grid holds for the other
 * too. A selection is written to the state first and then announced through onSelectionChanged; a
 * scroll goes to onScrollRequest when that is set and is otherwise written directly. Painting and
 * hit testing count the same character columns from byteOrigin(), so a change to the layout has to
 * be made in both.
 */
#include "app/hex-image/hex_grid_view.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/platform/beep.h"
#include "app/views/grid_keys.h"
#include "app/views/theme.h"

namespace tarvel::heximage {

namespace {

using views::ThemeColor;

// Styles of the kept texts: hexadecimal digits, printable characters,
// gutter offsets, band labels.
enum Style : int { hexStyle = 0, printableStyle, gutterStyle, bandStyle };

// A screen reader sees the grid as a group of bytes; the bytes are painted,
// so the interface gives only the role and the name. The grid has no meta
// object of its own, hence the cast rather than the class name.
QAccessibleInterface* gridAccessible(const QString& /*className*/, QObject* object) {
  // A null answer lets Qt go on to the other installed factories, so widgets that are not grids
  // keep their usual interface.
  auto* grid = dynamic_cast<HexGridView*>(object);
  return grid ? new QAccessibleWidget(grid, QAccessible::Grouping) : nullptr;
}

// Zero still takes one digit; 0x1000 stays non-zero for three shifts and gives 4.
int hexDigits(std::uint64_t value) {
  int digits = 1;
  while (value >>= 4) ++digits;
  return digits;
}

// Pads but does not cut: 0x1f0 at 8 digits becomes 000001f0, and an offset with more digits stays
// whole.
QString paddedOffset(std::uint64_t offset, int digits) {
  return QString::number(offset, 16).rightJustified(digits, QLatin1Char('0'));
}

}  // namespace

HexGridView::HexGridView(api::Side side, std::shared_ptr<HexCompareModel> model,
                         std::shared_ptr<HexGridState> state, QWidget* parent)
    : QWidget(parent),
      side_(side),
      model_(std::move(model)),
      state_(std::move(state)),
      metrics_(views::EditorMetrics::current()) {
  setFocusPolicy(Qt::StrongFocus);
  // Qt does not clear the background of such a widget, so paintEvent has to fill the whole dirty
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  separatorFont_ = QApplication::font();
  separatorFont_.setPixelSize(11);
  // Installed before the first query for this grid; Qt keeps one copy.
  QAccessible::installFactory(&gridAccessible);
  setAccessibleName(side == api::Side::left ? QStringLiteral("左侧字节")
                                            : QStringLiteral("右侧字节"));
}

// The kept texts go first because they are laid out in the old font; onResized comes last because
// a new line height changes the rows per page.
void HexGridView::setMetrics(views::EditorMetrics metrics) {
  metrics_ = std::move(metrics);
  lineCache_.clear();
  updateContentSize();
  if (onResized) onResized();
}

bool HexGridView::refreshMetrics() {
  const views::EditorMetrics& current = views::EditorMetrics::current();
  if (current == metrics_) return false;
  setMetrics(current);
  return true;
}

const QFont& HexGridView::fontOf(int style) const {
  return style == bandStyle ? separatorFont_ : metrics_.font;
}

void HexGridView::drawLine(QPainter& painter, double x, double baseline, const QString& text,
                           int style) {
  const QPair<QString, int> key(text, style);
  auto found = lineCache_.constFind(key);
  if (found == lineCache_.constEnd()) {
    // Tested before the insertion, so the cache can hold one text more than the limit. Clearing
    // invalidates found, which is set again below.
    if (lineCache_.size() > kLineCacheLimit) lineCache_.clear();
    QStaticText laid(text);
    // Printable file bytes can look like markup, which Qt would otherwise detect and format.
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), fontOf(style));
    found = lineCache_.insert(key, laid);
  }
  const QFont& font = fontOf(style);
  painter.setFont(font);
  painter.setPen(style == hexStyle ? palette().color(QPalette::Text)
                                   : palette().color(QPalette::PlaceholderText));
  // A static text is placed by its top left.
  painter.drawStaticText(QPointF(x, baseline - QFontMetricsF(font).ascent()), *found);
}

void HexGridView::updateContentSize() {
  const api::HexSummary& summary = model_->summary();
  // Measuring the larger of the two files gives both grids the same number of digits.
  const int digits = hexDigits(std::max(summary.left.size, summary.right.size));
  // At least 8 digits with 8 pixels on either side: at a character width of 8 this is 8 * 8 + 16 =
  // 80.
  gutterWidth_ = static_cast<int>(std::ceil(metrics_.charWidth * std::max(8, digits) + 16));
  // The 67 columns are 16 bytes of three columns, one extra gap after the eighth byte, two blanks
  // and 16 characters: 48 + 1 + 2 + 16.
  documentWidth_ = std::max(
      width(), static_cast<int>(std::ceil(gutterWidth_ + inset_ + 67 * metrics_.charWidth + 24)));
  update();
}

std::int64_t HexGridView::pageRowCount() const {
  // Before the widget has a height, 400 pixels are assumed, so page moves and scroll ranges have
  // something to work with.
  const double h = height() > 0 ? height() : 400;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(h / rowHeight()));
}

// With 100 display rows and a page of 20 the result is 81: rows 81 to 99 fill 19 lines and the
// last stays empty. Fewer rows than a page give 0.
std::int64_t HexGridView::maxTopDisplayRow() const {
  // One empty row's space stays below the last row.
  return std::max<std::int64_t>(0, state_->view.display.count() + 1 - pageRowCount());
}

// Scrolling right moves the bytes left, under the gutter; the gutter's own position does not
// depend on scrollX.
double HexGridView::byteOrigin() const { return gutterWidth_ + inset_ - state_->scrollX; }

void HexGridView::beep() const { platform::beep(); }

void HexGridView::paintEvent(QPaintEvent* event) {
  const auto started = std::chrono::steady_clock::now();
  QPainter p(this);
  const QRect dirty = event->rect();
  p.fillRect(dirty, palette().color(QPalette::Base));
  p.setFont(metrics_.font);

  const models::DisplayMap& display = state_->view.display;
  const models::RowMap& rowMap = model_->rowMap();
  const double rh = rowHeight();
  const std::int64_t top = state_->topDisplayRow;
  std::int64_t first = 0;
  // With no display rows the range stays 0 to -1, so none of the loops below runs.
  std::int64_t last = -1;
  if (display.count() > 0) {
    // With rows 20 pixels high and row 100 on top, a dirty rectangle starting at pixel 45 begins
    // with display row 102.
    first =
        std::max<std::int64_t>(0, top + static_cast<std::int64_t>(std::floor(dirty.top() / rh)));
    last = std::min<std::int64_t>(display.count() - 1,
                                  top + static_cast<std::int64_t>(std::floor(dirty.bottom() / rh)));
  }

  // Only the rows drawn: consecutive aligned rows form one run, a band
  // breaks the run.
  lastRuns_.clear();
  std::map<std::int64_t, HexRow> decoded;
  for (std::int64_t j = first; j <= last; ++j) {
    const models::DisplayRow dr = display[j];
    if (dr.isCollapsed()) continue;
    const std::int64_t r = dr.row();
    // The upper bound is exclusive: aligned rows 4 and 5, a band, then row 90 give the runs 4 to 6
    // and 90 to 91.
    if (!lastRuns_.empty() && lastRuns_.back().upper == r) {
      lastRuns_.back().upper = r + 1;
    } else {
      lastRuns_.push_back({r, r + 1});
    }
  }
  for (const models::IndexRange& run : lastRuns_) decoded.merge(model_->rows(run));

  const QColor secondary = palette().color(QPalette::PlaceholderText);
  const double cw = metrics_.charWidth;
  const double origin = byteOrigin();
  const double textOrigin = origin + 51 * cw;
  const int w = width();
  auto fill = [&](QRectF r, ThemeColor c) { p.fillRect(r, views::resolve(c, this)); };
  const api::Side other = side_ == api::Side::left ? api::Side::right : api::Side::left;

  for (std::int64_t j = first; j <= last; ++j) {
    const double y = rh * static_cast<double>(j - top);
    const models::DisplayRow dr = display[j];
    if (dr.isCollapsed()) {
      fill(QRectF(0, y, w, rh), ThemeColor::foldBandBackground);
      fill(QRectF(0, y, w, 1), ThemeColor::foldBandBorder);
      fill(QRectF(0, y + rh - 1, w, 1), ThemeColor::foldBandBorder);
      const QString label = QStringLiteral("已隐藏 %1 行").arg(dr.rows.count());
      const double lw = QFontMetricsF(separatorFont_).horizontalAdvance(label);
      // Centred in the space right of the gutter, but at least 6 pixels from it when the label is
      // too wide. The label ignores scrollX and so stays in view.
      drawLine(p, gutterWidth_ + std::max((w - gutterWidth_ - lw) * 0.5, 6.0),
               y + metrics_.baseline - 0.5, label, bandStyle);
      continue;
    }
    const std::int64_t r = dr.row();
    const models::Row row = rowMap.row(r);
    const bool present = row.line(side_).has_value();
    if (auto c = views::rowBackground(row.kind, present, row.important)) {
      fill(QRectF(0, y, w, rh), *c);
    }
    const bool selected = state_->selectedRow == r;
    if (selected) {
      QColor c = palette().color(QPalette::Highlight);
      // Mostly transparent, so the colour of the row's kind still shows through the selection.
      c.setAlphaF(0.14f);
      p.fillRect(QRectF(0, y, w, rh), c);
    }
    auto found = decoded.find(r);
    // A row this side does not have keeps its background but gets no bytes; the same goes for a
    // row the model did not deliver.
    if (!present || found == decoded.end()) continue;
    const HexRow& data = found->second;
    auto hexCell = [&](int i) {
      // From byte 8 on, cells shift by the extra gap: byte 7 starts at column 21, byte 8 at column
      // 25. The cell is one pixel wider than its two digits on each side.
      return QRectF(origin + cw * (3 * i + (i >= 8 ? 1 : 0)) - 1, y, 2 * cw + 2, rh);
    };
    auto textCell = [&](int i) { return QRectF(textOrigin + cw * i, y, cw, rh); };
    if (row.kind == models::RowKind::changed) {
      for (int i = 0; i < std::min(data.count, 16); ++i) {
        const bool mine = (data.mask(side_) >> i) & 1u;
        const bool theirs = (data.mask(other) >> i) & 1u;
        const bool diff = (data.differentMask >> i) & 1u;
        std::optional<ThemeColor> c;
        // A slot filled on both sides is coloured only when the bytes differ. One that only the
        // other side has is shown as filler, one that only this side has as inserted, and one that
        // neither has stays bare.
        if (mine && theirs) {
          if (diff) c = ThemeColor::changedSpanBackground;
        } else if (theirs) {
          c = ThemeColor::fillerRowBackground;
        } else if (mine) {
          c = ThemeColor::insertedRowBackground;
        }
        if (c) {
          fill(hexCell(i), *c);
          fill(textCell(i), *c);
        }
      }
    }
    // Drawn after the fills, which would otherwise cover the digits.
    drawLine(p, origin, y + metrics_.baseline, QString::fromLatin1(data.hex(side_)), hexStyle);
    drawLine(p, textOrigin, y + metrics_.baseline,
             QString::fromLatin1(data.text(side_).data(),
                                 static_cast<qsizetype>(data.text(side_).size())),
             printableStyle);
    // A short row may not reach the selected slot: with slot 12 selected and 5 bytes in the row,
    // only the row tint is drawn.
    if (selected && state_->selectedSlot < data.count) {
      const bool focused = hasFocus();
      // Both grids mark the shared selection; the thick highlighted frame tells which of them has
      // the keyboard focus.
      QPen pen(focused ? palette().color(QPalette::Highlight) : secondary);
      pen.setWidthF(focused ? 2 : 1);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawRect(hexCell(state_->selectedSlot).adjusted(0.5, 0.5, -0.5, -0.5));
      p.drawRect(textCell(state_->selectedSlot).adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

  // The gutter stays put while the bytes scroll sideways.
  fill(QRectF(0, dirty.top(), gutterWidth_, dirty.height()), ThemeColor::gutterBackground);
  fill(QRectF(gutterWidth_ - 1, dirty.top(), 1, dirty.height()), ThemeColor::gutterSeparator);
  // Reverses the sum in updateContentSize. Its rounding up keeps this truncation from losing a
  // digit: a character width of 7.8 gives a gutter of 79, and 63 / 7.8 still yields 8.
  const int digits = static_cast<int>((gutterWidth_ - 16) / cw);
  const QFontMetricsF fm(metrics_.font);
  // A separate pass, because the gutter background has just been painted over whatever the row
  // pass left there.
  for (std::int64_t j = first; j <= last; ++j) {
    const double y = rh * static_cast<double>(j - top);
    const models::DisplayRow dr = display[j];
    QString label;
    if (dr.isCollapsed()) {
      fill(QRectF(0, y, gutterWidth_ - 1, rh), ThemeColor::foldBandBackground);
      label = QStringLiteral("⋯");
    } else if (auto found = decoded.find(dr.row()); found != decoded.end()) {
      // Without an offset on this side the label stays empty and the gutter line is left blank.
      if (const auto& offset = found->second.offset(side_)) label = paddedOffset(*offset, digits);
    }
    if (label.isEmpty()) continue;
    drawLine(p, gutterWidth_ - 8 - fm.horizontalAdvance(label), y + metrics_.baseline, label,
             gutterStyle);
  }
  // The painter is ended first, so the measured time includes its finishing work.
  p.end();
  if (drawObserver) drawObserver(std::chrono::steady_clock::now() - started);
}

HexGridView::Hit HexGridView::hitTest(QPointF p) const {
  Hit hit;
  // Rounding down matters above the widget: y = -5 gives the row before the top one, where
  // truncation would give the top row itself.
  const std::int64_t d =
      state_->topDisplayRow + static_cast<std::int64_t>(std::floor(p.y() / rowHeight()));
  if (d >= 0 && d < state_->view.display.count()) hit.display = d;
  const double c = (p.x() - byteOrigin()) / metrics_.charWidth;
  if (c >= 0 && c < 49) {
    int k = static_cast<int>(c);
    // Takes out the extra gap after byte 7. Columns 24 and 25 both lead to slot 8, and column 48
    // becomes 47 and leads to slot 15.
    if (k > 24) k -= 1;
    hit.slot = std::min(k / 3, 15);
  } else if (c >= 51 && c < 67) {
    hit.slot = static_cast<int>(c) - 51;
  }
  return hit;
}

// Without a row the selection is cleared, but the slot is still stored. Listeners are told even
// when nothing changed, and after any scrolling, so they see the new top row.
void HexGridView::select(std::optional<std::int64_t> row, int slot, bool scroll) {
  state_->selectedRow = row;
  state_->selectedSlot = std::clamp(slot, 0, 15);
  if (scroll && row) scrollToVisible(state_->view.display.displayIndexForRow(*row));
  if (onSelectionChanged) onSelectionChanged(*this);
}

void HexGridView::scrollToVisible(std::int64_t displayIndex) {
  std::int64_t top = state_->topDisplayRow;
  const std::int64_t page = pageRowCount();
  // Scrolls as little as possible: with top 100 and a page of 20, index 99 makes the top 99, index
  // 120 makes it 101, and 119 changes nothing.
  if (displayIndex < top) {
    top = displayIndex;
  } else if (displayIndex >= top + page) {
    top = displayIndex - page + 1;
  }
  top = std::max<std::int64_t>(0, top);
  if (top == state_->topDisplayRow) return;
  if (onScrollRequest) {
    onScrollRequest(top);
  } else {
    state_->topDisplayRow = top;
    update();
  }
}

void HexGridView::moveSelection(std::int64_t delta, int slot, bool keepSlot) {
  const models::DisplayMap& display = state_->view.display;
  const std::int64_t count = display.count();
  if (count == 0) {
    beep();
    return;
  }
  std::int64_t target;
  if (!state_->selectedRow) {
    // With nothing selected, a step down starts at the first row and a step up at the last: of 50
    // rows, delta 1 gives 0 and delta -1 gives 49.
    target = delta < 1 ? count + delta : delta - 1;
  } else {
    target = display.displayIndexForRow(*state_->selectedRow) + delta;
  }
  // Lets a page move, or Home and End with a delta of the whole count, stop at the first or last
  // display row.
  target = std::clamp<std::int64_t>(target, 0, count - 1);
  auto search = [&](std::int64_t from, int step) -> std::optional<std::int64_t> {
    for (std::int64_t d = from; d >= 0 && d < count; d += step) {
      if (!display[d].isCollapsed()) return display[d].row();
    }
    return std::nullopt;
  };
  const int step = delta < 1 ? -1 : 1;
  // Bands cannot be selected, so the search passes over them in the direction of travel and then
  // turns back. Down from row 9 with only a band below it finds row 9 again.
  std::optional<std::int64_t> row = search(target, step);
  if (!row) row = search(target, -step);
  if (!row) {
    beep();
    return;
  }
  select(row, keepSlot ? state_->selectedSlot : slot, true);
}

std::optional<QString> HexGridView::selectionCopyText() {
  if (!state_->selectedRow) return std::nullopt;
  auto data = model_->row(*state_->selectedRow);
  // Bytes that could not be read are not copied as the zeros standing in.
  if (!data || !data->offset(side_) || data->isUnreadable(side_)) return std::nullopt;
  QStringList groups;
  for (int i = 0; i < std::min(data->count, 16); ++i) {
    // Slots this side lacks leave no gap in the text: 4d, 5a, an absent slot and 90 are copied as
    // "4d 5a 90".
    if ((data->mask(side_) >> i) & 1u) {
      groups << QStringLiteral("%1").arg(data->bytes(side_)[i], 2, 16, QLatin1Char('0'));
    }
  }
  return groups.join(QLatin1Char(' '));
}

bool HexGridView::respondsTo(const shell::Command& command) const {
  return command.action == QLatin1String("copy");
}

shell::Verdict HexGridView::validateCommand(const shell::Command& command,
                                            std::optional<bool>& checked) {
  (void)command;
  (void)checked;
  // Builds the very text that copying would use, so the command is enabled exactly when there is
  // something to copy.
  return selectionCopyText() ? shell::Verdict::enabled : shell::Verdict::disabled;
}

void HexGridView::performCommand(const shell::Command& command) {
  (void)command;
  copySelection();
}

bool HexGridView::copySelection() {
  auto copied = selectionCopyText();
  // The clipboard keeps its former content when there is nothing to copy.
  if (!copied) {
    beep();
    return false;
  }
  QApplication::clipboard()->setText(*copied);
  return true;
}

void HexGridView::mousePressEvent(QMouseEvent* event) {
  // Focus is taken even when the click hits no row, and before the selection changes, so
  // focusInEvent can record this side first.
  setFocus(Qt::MouseFocusReason);
  const Hit hit = hitTest(event->position());
  if (!hit.display) return;
  const models::DisplayRow dr = state_->view.display[*hit.display];
  if (dr.isCollapsed()) return;
  state_->selectedRow = dr.row();
  // A click outside the byte columns selects the row and keeps the slot chosen before.
  state_->selectedSlot = std::clamp(hit.slot.value_or(state_->selectedSlot), 0, 15);
  if (onSelectionChanged) onSelectionChanged(*this);
}

void HexGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  const Hit hit = hitTest(event->position());
  if (hit.display) {
    const models::DisplayRow dr = state_->view.display[*hit.display];
    if (dr.isCollapsed()) {
      if (onRevealCollapsed) onRevealCollapsed(dr.rows);
      return;
    }
  }
  // Qt sends a double click in place of the second press, so on ordinary rows it has to act as
  // one.
  mousePressEvent(event);
}

void HexGridView::keyPressEvent(QKeyEvent* event) {
  const std::int64_t page = pageRowCount();
  const std::int64_t count = state_->view.display.count();
  if (event->matches(QKeySequence::Copy)) {
    copySelection();
    return;
  }
  if (views::isRefusedArrow(*event)) {
    beep();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up:
      moveSelection(-1, 0, true);
      return;
    case Qt::Key_Down:
      moveSelection(1, 0, true);
      return;
    case Qt::Key_PageUp:
      moveSelection(-page, 0, true);
      return;
    case Qt::Key_PageDown:
      moveSelection(page, 0, true);
      return;
    // Home also returns to slot 0, whereas End keeps the current slot.
    case Qt::Key_Home:
      moveSelection(-count, 0, false);
      return;
    case Qt::Key_End:
      moveSelection(count, 0, true);
      return;
    case Qt::Key_Left:
      // From slot 0 of display row 5, Left goes to slot 15 of row 4, if that row is not a band.
      if (state_->selectedSlot <= 0) {
        moveSelection(-1, 15, false);
      } else {
        select(state_->selectedRow, state_->selectedSlot - 1, true);
      }
      return;
    case Qt::Key_Right:
      if (state_->selectedSlot + 1 > 15) {
        moveSelection(1, 0, false);
      } else {
        select(state_->selectedRow, state_->selectedSlot + 1, true);
      }
      return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (onSwitchSide) onSwitchSide();
      return;
    default:
      break;
  }
  // Typed characters are refused with a beep and go no further; other unhandled keys are left to
  // QWidget, which lets the parent see them.
  if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
    beep();
    return;
  }
  QWidget::keyPressEvent(event);
}

void HexGridView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Stored before the callback, so a listener already finds this side as the focused one.
  state_->focusedSide = side_;
  update();
  if (onSelectionChanged) onSelectionChanged(*this);
}

void HexGridView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // The frame around the selected slot has to be redrawn in its unfocused form.
  update();
}

void HexGridView::wheelEvent(QWheelEvent* event) {
  // Rows, not pixels: three rows a notch.
  wheelRemainder_ += event->angleDelta().y() / 120.0 * 3;
  // Whole rows are taken and the rest is kept for the next event: two deltas of 30 add up to 1.5
  // rows, which scrolls one row and leaves 0.5.
  const auto rows = static_cast<std::int64_t>(wheelRemainder_);
  wheelRemainder_ -= static_cast<double>(rows);
  if (rows != 0) {
    // A positive delta means turning the wheel away from the user, so it lowers the top row.
    const std::int64_t top =
        std::clamp<std::int64_t>(state_->topDisplayRow - rows, 0, maxTopDisplayRow());
    if (onScrollRequest) {
      onScrollRequest(top);
    } else {
      state_->topDisplayRow = top;
      update();
    }
  }
  // Accepted even when no whole row came together, so the parent does not scroll on the same
  // event.
  event->accept();
}

void HexGridView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (onResized) onResized();
}

void HexGridView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Kept texts carry the font they were laid out in; new colours and styles
  // start them afresh.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
      event->type() == QEvent::FontChange) {
    lineCache_.clear();
    update();
  }
}

}  // namespace tarvel::heximage
