// How the text pane paints: the visible display rows of its side with row
// fills, changed spans, find marks, the selection, syntax-coloured text
// (clipped per visual line when wrapped), line-ending pills, the composing
// underline and collapsed bands, then the gutter over it all.
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/models/text/text_search.h"
#include "app/models/text/view_state.h"
#include "app/text/diff_pane_view.h"
#include "app/text/internal/diff_pane_parts.h"
#include "app/text/text_compare_model.h"
#include "app/views/eol_text.h"
#include "app/views/line_layout.h"
#include "app/views/theme.h"

namespace tarvel::text {

using internal::displayRowOf;
using models::DisplayRow;
using models::IndexRange;
using models::RowKind;
using models::TextPosition;
using views::LayoutCounters;
using views::ThemeColor;

namespace {

// The selection of the focused pane. Text keeps its own colours over it, so
// the palette's strong highlight is faded into the text background until
// text of every colour stays readable on it.
QColor selectionColor(const QPalette& p) {
  const QColor h = p.color(QPalette::Active, QPalette::Highlight);
  const QColor b = p.color(QPalette::Base);
  const double a = b.lightness() < 128 ? 0.6 : 0.35;
  const auto mix = [a](int x, int y) { return static_cast<int>(std::lround(a * x + (1 - a) * y)); };
  return QColor(mix(h.red(), b.red()), mix(h.green(), b.green()), mix(h.blue(), b.blue()));
}

}  // namespace

struct DiffPaneView::PaintContext {
  QPainter& painter;
  QRectF dirty;
  double scrollX = 0;
  double scrollY = 0;
  double width = 0;
  double dx = 0;  // x of the text start in the viewport
  PaneGeometry geometry;
  models::TextRange selection;
  bool selectionEmpty = true;
  const models::TextSearch::Needle* needle = nullptr;
  bool selectionIsCurrentMatch = false;
  bool focused = false;
  QPalette palette;
};

// --- Drawing.

std::optional<api::Eol> DiffPaneView::differingEol(std::int64_t r) const {
  if (!model_->rules().compareEol) return std::nullopt;
  const models::Row row = rows().row(r);
  if (row.kind != RowKind::changed || !row.left || !row.right) return std::nullopt;
  const auto& left = model_->document(Side::left).buffer;
  const auto& right = model_->document(Side::right).buffer;
  if (*row.left >= left.lineCount() || *row.right >= right.lineCount()) return std::nullopt;
  const api::Eol l = left.eol(*row.left);
  const api::Eol rr = right.eol(*row.right);
  if (l == rr) return std::nullopt;
  return side_ == Side::left ? l : rr;
}

void DiffPaneView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRectF bounds(viewport()->rect());
  const QRectF r = QRectF(event->rect()).intersected(bounds);
  const QPointF scroll = scrollOffset();
  PaintContext context{painter,         r,
                       scroll.x(),      scroll.y(),
                       bounds.width(),  gutterWidth_ + textInset - scroll.x(),
                       geometry(),      selection(),
                       !hasSelection(), nullptr,
                       false,           hasFocus(),
                       palette()};
  ++counters_.paints;
  // Each long line shown keeps its layout, and with it what is counted of
  // its columns, for the next paint: a key in a view full of them drew
  // each anew. A line drawn styled is also measured plain.
  lineCache_->setShownLongLines(2 * keptLongLines());
  const LayoutCounters before = lineCache_->counters();
  // Each pixel is filled once: a row's background where it has one, the
  // text background elsewhere (a second fill of a whole view of changed
  // rows was a tenth of a key's paint).
  const QColor base = context.palette.color(QPalette::Base);
  double filledTo = r.top();
  if (display().count() > 0 && r.isValid()) {
    const auto [first, last] =
        context.geometry.rowsBetween(scroll.y() + r.top(), scroll.y() + r.bottom());
    if (last >= first) {
      if (state_->highlightSide == side_ && state_->highlightNeedle) {
        context.needle = state_->highlightNeedle.get();
      }
      if (const auto& match = state_->currentMatch) {
        context.selectionIsCurrentMatch = match->side == side_ && match->range == context.selection;
      }
      for (std::int64_t d = first; d <= last; ++d) {
        // Rows follow one another: each fill starts where the last ended,
        // so no rounding leaves a line unfilled between them.
        const double bottom = std::min(context.geometry.rowTop(d) - scroll.y() +
                                           metrics_.lineHeight *
                                               static_cast<double>(context.geometry.rowLines(d)),
                                       r.bottom());
        if (bottom > filledTo) {
          painter.fillRect(QRectF(r.left(), filledTo, r.width(), bottom - filledTo),
                           rowFill(d).value_or(base));
          filledTo = bottom;
        }
        paintRow(context, d);
      }
    }
  }
  if (filledTo < r.bottom()) {
    painter.fillRect(QRectF(r.left(), filledTo, r.width(), r.bottom() - filledTo), base);
  }
  drawGutter(context);
  if (r == bounds) painted_ = shownRows();
  const LayoutCounters& after = lineCache_->counters();
  counters_.layoutsBuilt += after.layoutsBuilt - before.layoutsBuilt;
  counters_.charactersLaidOut += after.charactersLaidOut - before.charactersLaidOut;
  counters_.unitsDrawn += after.unitsDrawn - before.unitsDrawn;
}

void DiffPaneView::paintRange(PaintContext& context, const LaidOutLine& laid,
                              const std::vector<std::int64_t>& breaks, std::size_t first,
                              std::size_t last, double y, std::int64_t from,
                              std::optional<std::int64_t> to, const QColor& color) {
  // Ranges from the row map may be older than the text (a diff under way
  // while the user types): nothing is painted past the line's end.
  const std::int64_t len = laid.length();
  from = std::clamp<std::int64_t>(from, 0, len);
  if (to) {
    if (*to <= from) return;
    if (*to > len) to = len;
    if (*to <= from) return;
  }
  const auto n = breaks.size();
  if (n == 1 && laid.isWindowed()) {
    // A long line on one visual line: only what meets the view is measured
    // (a difference far right of it costs nothing).
    const double limit = context.width - context.dx;
    const double x1 = context.dx + laid.xUpTo(from, limit);
    const double x2 = to ? context.dx + laid.xUpTo(*to, limit) : context.width;
    if (x1 < x2 && x1 < context.width) {
      context.painter.fillRect(QRectF(x1, y, std::min(x2, context.width) - x1, metrics_.lineHeight),
                               color);
    }
    return;
  }
  for (std::size_t i = first; i <= last && i < n; ++i) {
    const std::int64_t segStart = breaks[i];
    const std::optional<std::int64_t> segEnd =
        i + 1 < n ? std::optional<std::int64_t>(breaks[i + 1]) : std::nullopt;
    const std::int64_t lo = std::max(segStart, from);
    std::optional<std::int64_t> hi = to;
    if (segEnd) hi = hi ? std::min(*segEnd, *hi) : *segEnd;
    if (hi && lo >= *hi) continue;
    const double x0 = laid.x(segStart);
    const double x1 = context.dx + laid.x(lo) - x0;
    double x2 = context.width;
    const bool goesOn = !to || (segEnd && *segEnd < *to);
    if (!goesOn) x2 = context.dx + laid.x(*hi) - x0;
    if (x1 < x2) {
      context.painter.fillRect(QRectF(x1, y + metrics_.lineHeight * static_cast<double>(i), x2 - x1,
                                      metrics_.lineHeight),
                               color);
    }
  }
}

DiffPaneView::ShownRows DiffPaneView::shownRows() const {
  ShownRows shown;
  shown.version = buffer().version();
  shown.lineCount = buffer().lineCount();
  const QPointF scroll = scrollOffset();
  shown.scrollX = scroll.x();
  shown.scrollY = scroll.y();
  if (display().count() <= 0) return shown;
  const PaneGeometry geometry = this->geometry();
  const double bottom = scroll.y() + viewport()->height();
  const auto [first, last] = geometry.rowsBetween(scroll.y(), bottom);
  const auto& map = rows();
  for (std::int64_t d = first; d <= last; ++d) {
    ShownRows::Entry entry;
    entry.shown = displayRowOf(display(), d);
    entry.top = geometry.rowTop(d);
    const auto shownLines =
        static_cast<std::int64_t>(std::ceil((bottom - entry.top) / metrics_.lineHeight));
    entry.lines = std::min(geometry.rowLines(d), std::max<std::int64_t>(shownLines, 0));
    if (!entry.shown.isCollapsed() && entry.shown.row() < map.rowCount()) {
      const models::Row row = map.row(entry.shown.row());
      entry.kind = row.kind;
      entry.important = row.important;
      entry.line = row.line(side_);
      const api::SpanList spans = map.spans(entry.shown.row(), side_);
      entry.spans = spans.to_vector();
    }
    shown.entries.push_back(std::move(entry));
  }
  return shown;
}

std::optional<QColor> DiffPaneView::rowFill(std::int64_t d) const {
  const DisplayRow shown = displayRowOf(display(), d);
  if (shown.isCollapsed()) return views::resolve(ThemeColor::foldBandBackground, this);
  const auto& map = rows();
  if (shown.row() >= map.rowCount()) return std::nullopt;
  const models::Row row = map.row(shown.row());
  const auto& own = row.line(side_);
  if (!own || *own >= buffer().lineCount()) {
    if (row.kind == RowKind::same) return std::nullopt;
    return views::resolve(ThemeColor::fillerRowBackground, this);
  }
  if (const auto fill = views::rowBackground(row.kind, true, row.important)) {
    return views::resolve(*fill, this);
  }
  return std::nullopt;
}

void DiffPaneView::paintRow(PaintContext& context, std::int64_t d) {
  ++counters_.rowsPainted;
  QPainter& painter = context.painter;
  const double lh = metrics_.lineHeight;
  const double y = context.geometry.rowTop(d) - context.scrollY;
  const DisplayRow shown = displayRowOf(display(), d);
  if (shown.isCollapsed()) {
    drawCollapsedBand(context, shown.rows, y);
    return;
  }
  const auto& map = rows();
  if (shown.row() >= map.rowCount()) return;
  const models::Row row = map.row(shown.row());
  const auto& own = row.line(side_);
  // The background is filled by the paint event (`rowFill`).
  if (!own || *own >= buffer().lineCount()) return;
  const std::int64_t l = *own;
  const bool composing = marked && l == caret.line;
  // A line of megabytes is read only where it is drawn and searched.
  const std::shared_ptr<const views::LongText> byPieces =
      composing ? composedLongText() : longText(l);
  const QString text = byPieces ? QString() : composing ? composedLine() : lineText(l);
  const std::int64_t length = byPieces ? byPieces->size() : text.size();
  const std::uint8_t style =
      row.kind != RowKind::same && !row.important ? unimportantStyle : textStyle;
  models::SyntaxRuns tokens;
  if (!composing && style == textStyle && model_->highlightingEnabled()) {
    tokens = model_->syntaxTokens(side_, l);
  }
  const auto laid =
      byPieces ? lineCache_->line(views::LineKey{{}, style, tokens, byPieces}) : line(text, style, tokens);
  const Breaks sharedBreaks = rowStarts(l);
  const auto& breaks = *sharedBreaks;
  // The visual lines the dirty band meets: a wrapped line of megabytes has
  // hundreds of thousands, and a paint shows a screenful.
  const QRectF& r = context.dirty;
  const auto segmentAt = [&](double paneY) {
    const double s = std::floor((paneY - y) / lh);
    return static_cast<std::size_t>(std::clamp(s, 0.0, static_cast<double>(breaks.size() - 1)));
  };
  const std::size_t firstSegment = segmentAt(r.top());
  const std::size_t lastSegment = segmentAt(r.bottom());

  const api::SpanList spans = map.spans(shown.row(), side_);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const api::Span span = spans[i];
    const auto start = static_cast<std::int64_t>(span.start);
    paintRange(context, *laid, breaks, firstSegment, lastSegment, y, start,
               start + static_cast<std::int64_t>(span.len),
               views::resolve(span.important ? ThemeColor::changedSpanBackground
                                             : ThemeColor::unimportantSpanBackground,
                              this));
  }
  if (context.needle) {
    // A wrapped line is searched only around the visual lines painted, with
    // room on both sides for a match that reaches into them.
    constexpr std::int64_t kSearchMargin = 4096;
    std::int64_t searchFrom = 0;
    std::int64_t searchTo = length;
    if (breaks.size() > 1) {
      searchFrom = std::max<std::int64_t>(0, breaks[firstSegment] - kSearchMargin);
      if (lastSegment + 1 < breaks.size()) {
        searchTo = std::min<std::int64_t>(searchTo, breaks[lastSegment + 1] + kSearchMargin);
      }
    } else if (laid->isWindowed()) {
      // A long line on one visual line likewise, around the stretch the
      // view shows: every paint of a line of megabytes would otherwise
      // convert and search all of it.
      const std::int64_t margin = std::max(kSearchMargin, 4 * context.needle->count());
      searchFrom = std::max<std::int64_t>(0, laid->index(r.left() - context.dx) - margin);
      searchTo = std::min<std::int64_t>(searchTo, laid->index(r.right() - context.dx) + margin);
    }
    const QByteArray utf8 =
        byPieces                                        ? byPieces->mid(searchFrom, searchTo).toUtf8()
        : searchFrom == 0 && searchTo == text.size() ? text.toUtf8()
                                       : QStringView(text).mid(searchFrom, searchTo - searchFrom).toUtf8();
    const QColor color = views::resolve(ThemeColor::findMatch, this);
    for (const IndexRange& m : models::TextSearch::matches(
             std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
             *context.needle)) {
      paintRange(context, *laid, breaks, firstSegment, lastSegment, y, searchFrom + m.lower,
                 searchFrom + m.upper, color);
    }
  }
  const auto& sel = context.selection;
  if (!context.selectionEmpty && sel.lower.line <= l && l <= sel.upper.line) {
    QColor color;
    if (context.focused) {
      color = selectionColor(context.palette);
    } else if (context.needle && context.selectionIsCurrentMatch) {
      color = views::resolve(ThemeColor::currentFindMatch, this);
    } else {
      color = views::unemphasizedSelection(context.palette);
    }
    const std::int64_t from = sel.lower.line == l ? sel.lower.column : 0;
    const std::optional<std::int64_t> to =
        sel.upper.line == l ? std::optional<std::int64_t>(sel.upper.column) : std::nullopt;
    paintRange(context, *laid, breaks, firstSegment, lastSegment, y, from, to, color);
  }

  // The text: one laid-out line, clipped to each visual line that meets the
  // dirty band when it wraps.
  auto& counters = lineCache_->counters();
  const double dx = context.dx;
  if (breaks.size() <= 1) {
    laid->draw(painter, dx, y + metrics_.baseline, r.left(), r.right(), counters);
  } else {
    // Each visual line's start is where the one before it ended, and its
    // units are known: neither is looked for afresh in the line (near the
    // end of a line of megabytes, each a walk back from its end).
    std::optional<std::pair<std::int64_t, double>> known;  // a break and its x
    for (std::size_t i = firstSegment; i <= lastSegment; ++i) {
      const double top = y + lh * static_cast<double>(i);
      if (!(top < r.bottom() && top + lh > r.top())) continue;
      const double x0 = known && known->first == breaks[i] ? known->second : laid->x(breaks[i]);
      double w = context.width;
      std::int64_t end = length;
      if (i + 1 < breaks.size()) {
        end = breaks[i + 1];
        const double x1 = laid->xAfter(breaks[i], x0, end);
        known = {end, x1};
        w = x1 - x0 - 0.5;
      }
      painter.save();
      const QRectF clip(dx - 1, top, w + 1, lh);
      painter.setClipRect(clip, Qt::IntersectClip);
      laid->draw(painter, dx - x0, top + metrics_.baseline, std::max(clip.left(), r.left()),
                 std::min(clip.right(), r.right()), counters, std::pair(breaks[i], end));
      painter.restore();
    }
  }

  // The pill follows the last visual line, when that is painted.
  const auto eol = lastSegment + 1 == breaks.size() ? differingEol(shown.row()) : std::nullopt;
  if (eol) {
    const auto label = line(views::eolText(*eol), pillStyle, {});
    const std::size_t n = breaks.size();
    const double top = y + lh * static_cast<double>(n - 1);
    const double px = dx - laid->x(breaks[n - 1]) + laid->width() + metrics_.charWidth;
    QPainterPath pill;
    pill.addRoundedRect(QRectF(px, top + 2, label->width() + 8, lh - 4), 3, 3);
    painter.fillPath(pill, views::resolve(ThemeColor::changedSpanBackground, this));
    label->draw(painter, px + 4, top + metrics_.baseline - 0.5, r.left(), r.right(), counters);
  }

  if (composing) {
    const std::int64_t start = std::min<std::int64_t>(caret.column, buffer().lengthOfLine(l));
    const std::int64_t end = start + marked->text.size();
    const QColor color = context.palette.color(QPalette::Text);
    for (std::size_t i = firstSegment; i <= lastSegment; ++i) {
      const std::int64_t segStart = breaks[i];
      const std::int64_t segEnd = i + 1 < breaks.size() ? breaks[i + 1] : length;
      const std::int64_t lo = std::max(start, segStart);
      const std::int64_t hi = std::min(end, segEnd);
      if (lo >= hi) continue;
      const double x = dx + laid->x(lo) - laid->x(segStart);
      painter.fillRect(QRectF(x, y + lh * static_cast<double>(i + 1) - 2,
                              std::max(1.0, laid->x(hi) - laid->x(lo)), 1),
                       color);
    }
  }
}

void DiffPaneView::drawCollapsedBand(PaintContext& context, IndexRange hidden, double y) {
  QPainter& painter = context.painter;
  const double lh = metrics_.lineHeight;
  const double w = context.width;
  // The band's background is the row's fill, laid by the paint event.
  const QColor border = views::resolve(ThemeColor::foldBandBorder, this);
  painter.fillRect(QRectF(0, y, w, 1), border);
  painter.fillRect(QRectF(0, y + lh - 1, w, 1), border);
  const auto label =
      line(QStringLiteral("已隐藏 %1 行").arg(hidden.upper - hidden.lower), bandStyle, {});
  const double x = gutterWidth_ + std::max((w - gutterWidth_ - label->width()) * 0.5, 6.0);
  label->draw(painter, x, y + metrics_.baseline - 0.5, context.dirty.left(), context.dirty.right(),
              lineCache_->counters());
}

void DiffPaneView::drawGutter(PaintContext& context) {
  QPainter& painter = context.painter;
  const QRectF& r = context.dirty;
  painter.fillRect(QRectF(0, r.top(), gutterWidth_, r.height()),
                   views::resolve(ThemeColor::gutterBackground, this));
  painter.fillRect(QRectF(gutterWidth_ - 1, r.top(), 1, r.height()),
                   views::resolve(ThemeColor::gutterSeparator, this));
  const auto& disp = display();
  if (disp.count() == 0 || !r.isValid()) return;
  const auto [first, last] =
      context.geometry.rowsBetween(context.scrollY + r.top(), context.scrollY + r.bottom());
  const double lh = metrics_.lineHeight;
  const auto& map = rows();
  const std::int64_t count = buffer().lineCount();
  auto& counters = lineCache_->counters();
  for (std::int64_t d = first; d <= last; ++d) {
    const double y = context.geometry.rowTop(d) - context.scrollY;
    const DisplayRow shown = displayRowOf(disp, d);
    const double right = gutterWidth_ - 7;
    if (shown.isCollapsed()) {
      painter.fillRect(QRectF(0, y, gutterWidth_, lh),
                       views::resolve(ThemeColor::foldBandBackground, this));
      const QColor border = views::resolve(ThemeColor::foldBandBorder, this);
      painter.fillRect(QRectF(0, y, gutterWidth_, 1), border);
      painter.fillRect(QRectF(0, y + lh - 1, gutterWidth_, 1), border);
      const auto laid = line(QStringLiteral("⋯"), gutterStyle, {});
      laid->draw(painter, right - laid->width(), y + metrics_.baseline, 0, gutterWidth_, counters);
    } else if (shown.row() < map.rowCount()) {
      const std::optional<std::int64_t> own = map.row(shown.row()).line(side_);
      if (own && *own < count) {
        lineCache_->drawNumber(painter, *own + 1, gutterStyle, right, y + metrics_.baseline, 0,
                               gutterWidth_);
      }
    }
  }
}

}  // namespace tarvel::text
