#include "app/merge/merge_output_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/engine-client/engine.h"
#include "app/merge/merge_output_text.h"
#include "app/merge/merge_paint.h"
#include "app/platform/beep.h"
#include "app/views/diff_document_view.h"
#include "app/views/line_layout.h"
#include "app/views/long_line.h"

namespace tarvel::merge {
namespace {

// A line of more units than this has its pieces counted off the main thread.
constexpr std::int64_t kCountedApart = 16 * views::LongText::pieceBytes;

using models::ConflictTracker;
using models::IndexRange;
using views::ThemeColor;

constexpr std::size_t kLabelCacheLimit = 2000;

QString qstring(std::u16string_view units) {
  return QString(reinterpret_cast<const QChar*>(units.data()),
                 static_cast<qsizetype>(units.size()));
}

// The visible lines of a band of the viewport: first and last (inclusive).
std::pair<std::int64_t, std::int64_t> linesBetween(double top, double bottom, double h) {
  if (h <= 0) return {0, -1};
  const auto first = static_cast<std::int64_t>(std::floor(std::max(0.0, top) / h));
  const auto last = static_cast<std::int64_t>(std::ceil(std::max(0.0, bottom) / h));
  return {first, last};
}

}  // namespace

IndexRange outputLinesOf(const ConflictTracker::Region& region, const MergeOutputText& text) {
  const std::int64_t first = text.lines().lineContaining(region.range.lower);
  if (region.range.isEmpty()) return {first, first};
  return {first, text.lines().lineContaining(region.range.upper - 1) + 1};
}

std::size_t firstRegionEndingAtOrAfter(const std::vector<ConflictTracker::Region>& regions,
                                       std::int64_t offset) {
  if (regions.empty()) return 0;
  const auto it = std::ranges::lower_bound(
      regions, offset, {}, [](const ConflictTracker::Region& r) { return r.range.upper; });
  return std::min<std::size_t>(static_cast<std::size_t>(it - regions.begin()), regions.size() - 1);
}

// ---------------------------------------------------------------------------
// The view

MergeOutputView::MergeOutputView(MergeOutputSource* source, views::EditorMetrics metrics,
                                 QWidget* parent)
    : QAbstractScrollArea(parent), source_(source), metrics_(std::move(metrics)) {
  setFrameShape(QFrame::NoFrame);
  // A click takes the focus in its turn (pressAt), not as it arrives: keys
  // given before it, still waiting, go where the focus is before it.
  setFocusPolicy(Qt::TabFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::IBeamCursor);
  setAttribute(Qt::WA_InputMethodEnabled);
  document_ = std::make_unique<views::DiffDocumentView>(this);
  lineCache_ = std::make_unique<views::LineCache>(views::LineLook{});
  lineCache_->setLimit(kCacheLimit);
  rebuildLook();
  ruler_ = new MergeLineNumberRuler(this);
  ruler_->updateThickness(source_ ? source_->outputText().lines().lineCount() : 1);
  setViewportMargins(ruler_->thickness(), 0, 0, 0);
  waiting_ = std::make_shared<views::WaitingInput>(
      this, [self = QPointer<MergeOutputView>(this)] { return self && self->preparingPaste_; });
  waiting_->addView(this);
}

MergeOutputView::~MergeOutputView() { counting_->cancel(); }

void MergeOutputView::setSource(MergeOutputSource* source) noexcept {
  forgetLongLines();
  source_ = source;
  viewport()->update();
  ruler_->update();
}

void MergeOutputView::rebuildLook() {
  // A long line's converted text holds no font or colour and stays; its
  // layout goes with the cache's.
  for (LongLine& known : longLines_) known.converted.laid = nullptr;
  lineCache_->setLook(lineLook(metrics_, palette(), this));
}

const views::LayoutCounters& MergeOutputView::lineCacheCounters() const {
  return lineCache_->counters();
}

void MergeOutputView::forgetLongLines() {
  for (LongLine& known : longLines_) {
    known.converted.laid = nullptr;
    lineCache_->forget(*known.converted.text);
  }
  longLines_.clear();
}

MergeOutputView::LongLine* MergeOutputView::longLine(std::int64_t line) const {
  if (!source_) return nullptr;
  const MergeOutputText& text = source_->outputText();
  const std::u16string_view units = text.line(line);
  if (static_cast<std::int64_t>(units.size()) <= views::LaidOutLine::windowThreshold) {
    return nullptr;
  }
  for (LongLine& known : longLines_) {
    if (known.line == line && known.version == text.version()) return &known;
  }
  // Another version of the line is not drawn again, nor is a line of an
  // older version: their layouts go with them.
  std::erase_if(longLines_, [&](LongLine& old) {
    if (old.line != line && old.version == text.version()) return false;
    old.converted.laid = nullptr;
    lineCache_->forget(*old.converted.text);
    return true;
  });
  if (longLines_.size() >= 4) {
    longLines_.front().converted.laid = nullptr;
    lineCache_->forget(*longLines_.front().converted.text);
    longLines_.erase(longLines_.begin());
  }
  std::shared_ptr<const views::LongText> converted;
  bool tabs = true;
  const auto input = source_->unchangedInputLine(line);
  const auto ahead = std::ranges::find_if(convertedAhead_, [&](const ConvertedAhead& known) {
    return known.line == line && known.version == text.version() &&
           known.text->size() == static_cast<std::int64_t>(units.size());
  });
  if (ahead != convertedAhead_.end()) {
    converted = std::move(ahead->text);
    tabs = ahead->tabs;
    convertedAhead_.erase(ahead);
    if (static_cast<std::int64_t>(units.size()) > kCountedApart) countPieces(*converted);
  } else if (input &&
      input->buffer->lengthOfLine(input->line) == static_cast<std::int64_t>(units.size())) {
    // The input's bytes never change: nothing is converted yet, what is read
    // of it is, a piece at a time, and keys replace pieces as below.
    const std::string_view bytes = input->buffer->line(input->line);
    converted = std::make_shared<const views::LongText>(
        input->buffer->lineOwner(input->line), bytes, static_cast<std::int64_t>(units.size()),
        longTally_);
    tabs = bytes.find('\t') != std::string_view::npos;
    // End, or the band of a difference in the middle, counted the columns
    // of 50 MB of a line of 100 MB before the count had landed.
    if (static_cast<std::int64_t>(units.size()) > kCountedApart) {
      countPieces(*converted, input->buffer->lineOwner(input->line), bytes);
    }
  } else {
    ++longLinesConverted_;
    // The output changes in place: the line's units are copied, into pieces
    // that later keys replace one at a time.
    converted = std::make_shared<const views::LongText>(
        QStringView(units.data(), static_cast<qsizetype>(units.size())));
    tabs = units.find(u'\t') != std::u16string_view::npos;
    if (static_cast<std::int64_t>(units.size()) > kCountedApart) countPieces(*converted);
  }
  longLines_.push_back(
      LongLine{line, text.version(), {std::move(converted), nullptr, std::nullopt, tabs}, {}});
  return &longLines_.back();
}

void MergeOutputView::countPieces(const views::LongText& text, std::shared_ptr<const void> owner,
                                  std::string_view bytes) const {
  // Only its viewport is touched, on the main thread.
  client::Engine::runDetached([self = QPointer<MergeOutputView>(const_cast<MergeOutputView*>(this)),
                               pieces = owner ? std::vector<QString>() : text.pieceUnits(),
                               owner = std::move(owner), bytes, index = text.index(),
                               tab = std::max(lineCache_->look().tabWidth, 1),
                               cancel = counting_]() mutable {
    // Reads only the input's bytes, which `owner` keeps, or the pieces'
    // units, which nothing changes.
    std::optional<views::LongText::Counts> counts =
        owner ? views::LongText::countPieces(bytes, tab, cancel.get())
              : views::LongText::countPieces(pieces, tab, cancel.get());
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // The index is read on the main thread only, where every version of the
    // line read from these pieces takes the counts; the bytes are let go of
    // there too.
    QMetaObject::invokeMethod(
        app,
        [self, index = std::move(index), counts = std::move(counts), pieces = std::move(pieces),
         owner = std::move(owner)]() mutable {
          if (!counts) return;
          index->land(std::move(*counts));
          if (self) self->viewport()->update();
        },
        Qt::QueuedConnection);
  });
}

QString MergeOutputView::lineText(std::int64_t line) const {
  if (const LongLine* known = longLine(line)) return known->converted.text->toString();
  return source_ ? qstring(source_->outputText().line(line)) : QString();
}

std::shared_ptr<const views::LongText> MergeOutputView::longText(std::int64_t line) const {
  const LongLine* known = longLine(line);
  return known ? known->converted.text : nullptr;
}

void MergeOutputView::noteEdit(const MergeOutputText::Edit& edit) {
  // What was converted for an older version is not that text any more.
  std::erase_if(convertedAhead_,
                [&](const ConvertedAhead& known) { return known.version < edit.version; });
  if (!source_) return;
  const MergeOutputText& text = source_->outputText();
  const std::int64_t before = edit.version - 1;
  // Lines before the edit are the same text in the new version, those below
  // it the same text on another line.
  auto [head, tail] = views::takeEditedLongLines(
      longLines_, *lineCache_, edit.firstLine, edit.oldLastLine,
      edit.newLastLine - edit.firstLine + 1,
      [&](const LongLine& known) { return known.version == before; },
      [&](LongLine& known) { known.version = edit.version; });
  if (std::ranges::any_of(convertedAhead_, [&](const ConvertedAhead& known) {
        return known.version == edit.version;
      })) {
    // A paste converted the long lines at its ends where it was made:
    // editing the old ones would copy what it pasted here.
    if (head) views::letGoOfLongLine(head->converted, *lineCache_);
    if (tail) views::letGoOfLongLine(tail->converted, *lineCache_);
    return;
  }
  views::LongLineText* first = head ? &head->converted : nullptr;
  views::LongLineText* last =
      edit.oldLastLine == edit.firstLine ? first : tail ? &tail->converted : nullptr;
  if (!first && !last) return;
  // The edited lines take the edit, sharing the pieces of their texts it
  // leaves alone; a part of a line joined on that no text holds is copied
  // from the output.
  const std::u16string_view units(text.text());
  const auto view = [&](std::int64_t from, std::int64_t to) {
    return QStringView(units.data() + from, static_cast<qsizetype>(to - from));
  };
  const std::int64_t start = text.lines().startOfLine(edit.firstLine);
  const auto firstLength = static_cast<std::int64_t>(text.line(edit.firstLine).size());
  const std::int64_t lastStart = text.lines().startOfLine(edit.newLastLine);
  const std::int64_t lastEnd =
      lastStart + static_cast<std::int64_t>(text.line(edit.newLastLine).size());
  const std::int64_t insertedEnd = edit.replaced.lower + edit.length;
  const std::int64_t lines = edit.newLastLine - edit.firstLine + 1;
  views::LongLinesEdit applied;
  applied.from = edit.replaced.lower - start;
  // The old last line's end follows the new text.
  applied.to = last ? last->text->size() - (lastEnd - insertedEnd) : 0;
  applied.first = view(edit.replaced.lower, lines > 1 ? start + firstLength : insertedEnd);
  applied.last = lines > 1 ? view(lastStart, insertedEnd) : applied.first;
  applied.lines = lines;
  const auto newLine = [&](std::int64_t from, std::int64_t to) {
    to = std::min(to, firstLength);
    return std::make_shared<const views::LongText>(view(start + from, start + to));
  };
  views::EditedLongLines edited = views::editLongLines(first, last, *lineCache_, applied, newLine);
  const auto keep = [&](std::optional<views::LongLineText>& converted, std::int64_t line) {
    if (!converted) return;
    const auto length = static_cast<qsizetype>(text.line(line).size());
    if (converted->text->size() != length || length <= views::LaidOutLine::windowThreshold) {
      views::letGoOfLongLine(*converted, *lineCache_);
      return;
    }
    longLines_.push_back(LongLine{line, edit.version, std::move(*converted), {}});
  };
  keep(edited.first, edit.firstLine);
  keep(edited.last, edit.newLastLine);
  while (longLines_.size() > 4) {
    views::letGoOfLongLine(longLines_.front().converted, *lineCache_);
    longLines_.erase(longLines_.begin());
  }
}

void MergeOutputView::apply(const views::EditorMetrics& metrics) {
  if (metrics == metrics_) return;
  metrics_ = metrics;
  rebuildLook();
  ruler_->clearCache();
  textDidChange();
  updateContentSize(maxColumns_);
}

void MergeOutputView::placeRuler() {
  const QRect port = viewport()->geometry();
  ruler_->setGeometry(port.left() - ruler_->thickness(), port.top(), ruler_->thickness(),
                      port.height());
}

void MergeOutputView::updateContentSize(std::int64_t maxColumns) {
  maxColumns_ = maxColumns;
  const double width = metrics_.charWidth * static_cast<double>(maxColumns) + 2 * kPadding + 40;
  const std::int64_t lines = source_ ? source_->outputText().lines().lineCount() : 1;
  document_->setSize(QSizeF(std::ceil(width), std::ceil(metrics_.lineHeight * double(lines))));
  document_->setSingleSteps(static_cast<int>(std::ceil(metrics_.charWidth * 2)),
                            static_cast<int>(std::ceil(metrics_.lineHeight)));
  viewport()->update();
  ruler_->update();
}

void MergeOutputView::textDidChange() {
  if (source_) {
    const std::int64_t length = source_->outputText().length();
    anchor_ = std::clamp<std::int64_t>(anchor_, 0, length);
    caret_ = std::clamp<std::int64_t>(caret_, 0, length);
    if (ruler_->updateThickness(source_->outputText().lines().lineCount())) {
      // A wider ruler keeps the output's left edge in view: the scroll
      // position is measured from the text, not from the ruler.
      setViewportMargins(ruler_->thickness(), 0, 0, 0);
      placeRuler();
      document_->updateScrollBars();
    }
  }
  viewport()->update();
  ruler_->update();
}

IndexRange MergeOutputView::selection() const noexcept {
  return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
}

void MergeOutputView::setSelection(std::int64_t anchor, std::int64_t caret) {
  const std::int64_t length = source_ ? source_->outputText().length() : 0;
  anchor_ = std::clamp<std::int64_t>(anchor, 0, length);
  caret_ = std::clamp<std::int64_t>(caret, 0, length);
  viewport()->update();
  if (source_) source_->outputSelectionDidChange();
}

QPointF MergeOutputView::scrollOrigin() const { return document_->origin(); }
void MergeOutputView::setScrollOrigin(QPointF origin) { document_->setOrigin(origin); }
double MergeOutputView::documentHeight() const { return document_->size().height(); }
double MergeOutputView::visibleHeight() const { return viewport()->height(); }

std::shared_ptr<const views::LaidOutLine> MergeOutputView::laidOut(std::int64_t line) {
  if (marked_ && line == source_->outputText().lineAndColumn(caret_).first) {
    // Composing: the line as it would read, uncoloured until committed; a
    // long one as a version of its pieces with the composing text in the
    // piece at the caret.
    if (const LongLine* known = longLine(line)) {
      const std::int64_t column = source_->outputText().lineAndColumn(caret_).second;
      return lineCache_->line(views::LineKey{
          {}, 0, {}, composedLong_.text(known->converted.text, column, marked_->text)});
    }
    return lineCache_->line(views::LineKey{composedLine(), 0, {}});
  }
  models::SyntaxRuns tokens = source_->outputTokens(line);
  if (LongLine* known = longLine(line)) {
    // The same text and runs as last time: the layout is at hand, without
    // hashing a key.
    if (!known->converted.laid || !known->tokens.sameAs(tokens)) {
      known->converted.laid =
          lineCache_->line(views::LineKey{{}, 0, tokens, known->converted.text});
      known->tokens = std::move(tokens);
    }
    return known->converted.laid;
  }
  return lineCache_->line(
      views::LineKey{qstring(source_->outputText().line(line)), 0, std::move(tokens)});
}

QString MergeOutputView::composedLine() const {
  const auto [line, column] = source_->outputText().lineAndColumn(caret_);
  QString text = lineText(line);
  if (marked_) text.insert(static_cast<qsizetype>(column), marked_->text);
  return text;
}

std::int64_t MergeOutputView::offsetAt(QPointF point) { return offsetAt(placeAt(point)); }

MergeOutputView::Place MergeOutputView::placeAt(QPointF point) const {
  const QPointF origin = scrollOrigin();
  const double h = metrics_.lineHeight > 0 ? metrics_.lineHeight : 1;
  return Place{static_cast<std::int64_t>(std::floor((point.y() + origin.y()) / h)),
               point.x() + origin.x() - kPadding};
}

std::int64_t MergeOutputView::offsetAt(Place place) {
  if (!source_) return 0;
  const MergeOutputText& text = source_->outputText();
  const auto line = std::clamp<std::int64_t>(place.line, 0, text.lines().lineCount() - 1);
  return text.lines().startOfLine(line) + laidOut(line)->index(place.x);
}

QPointF MergeOutputView::caretPoint(std::int64_t offset) {
  if (!source_) return {kPadding, 0};
  auto [line, column] = source_->outputText().lineAndColumn(offset);
  // While composing, the caret stands inside the composing text.
  if (marked_ && offset == caret_) column += marked_->cursor;
  return {kPadding + laidOut(line)->x(column), metrics_.lineHeight * static_cast<double>(line)};
}

void MergeOutputView::revealCaret() {
  const QPointF at = caretPoint(caret_);
  document_->scrollToVisible(QRectF(at.x() - 2, at.y(), 4, metrics_.lineHeight));
}

bool MergeOutputView::caretLineInView() {
  if (!source_) return false;
  const double top = caretPoint(caret_).y() - scrollOrigin().y();
  return top + metrics_.lineHeight > 0 && top < visibleHeight();
}

// --- Drawing.

void MergeOutputView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRectF dirty = QRectF(event->rect()).intersected(QRectF(viewport()->rect()));
  const QPalette p = palette();
  painter.fillRect(dirty, p.color(QPalette::Base));
  if (!source_ || dirty.isEmpty()) return;
  const MergeOutputText& text = source_->outputText();
  const QPointF origin = scrollOrigin();
  const double h = metrics_.lineHeight;
  const auto [first, lastVisible] =
      linesBetween(dirty.top() + origin.y(), dirty.bottom() + origin.y(), h);
  const std::int64_t last = std::min(lastVisible, text.lines().lineCount() - 1);
  const double top = -origin.y();

  // Region backgrounds.
  const auto& regions = source_->outputRegions();
  const std::optional<std::int64_t> current = source_->currentConflict();
  if (!regions.empty()) {
    for (std::size_t i = firstRegionEndingAtOrAfter(regions, text.lines().startOfLine(first));
         i < regions.size(); ++i) {
      const ConflictTracker::Region& region = regions[i];
      const IndexRange lines = outputLinesOf(region, text);
      if (lines.lower > lastVisible) break;
      const bool isCurrent = current && *current == static_cast<std::int64_t>(i);
      const bool resolved = region.resolution.has_value();
      const std::optional<ThemeColor> edge = accent(region.kind, resolved);
      if (!edge) continue;
      const double y = top + h * static_cast<double>(lines.lower);
      if (lines.isEmpty()) {
        const double bar = region.isConflict() ? (isCurrent ? 4.0 : 2.0) : 1.0;
        painter.fillRect(QRectF(dirty.left(), y - bar / 2, dirty.width(), bar),
                         views::resolve(*edge, this));
        continue;
      }
      const QRectF band(dirty.left(), y, dirty.width(), h * static_cast<double>(lines.count()));
      painter.fillRect(band, views::resolve(*outputFill(region.kind, resolved, isCurrent), this));
      if (isCurrent) {
        const QColor c = views::resolve(*edge, this);
        painter.fillRect(QRectF(band.left(), band.top(), band.width(), 1), c);
        painter.fillRect(QRectF(band.left(), band.bottom() - 1, band.width(), 1), c);
      }
    }
  }

  // Selection, text and caret.
  const IndexRange sel = selection();
  const QColor selColor = selectionColor(p, hasFocus());
  const double textX = kPadding - origin.x();
  for (std::int64_t line = first; line <= last; ++line) {
    const double y = top + h * static_cast<double>(line);
    const auto laid = laidOut(line);
    if (!sel.isEmpty()) {
      const std::int64_t start = text.lines().startOfLine(line);
      const auto length = static_cast<std::int64_t>(text.line(line).size());
      const std::int64_t from = std::max(sel.lower, start);
      const std::int64_t to = std::min(sel.upper, start + length);
      // A selection that goes on past the line's break covers the rest of
      // the row.
      const bool pastEnd = sel.upper > start + length && sel.lower <= start + length;
      if (from <= to && (from < to || pastEnd)) {
        // A long line is measured no further than the view's right edge.
        const double limit = dirty.right() - textX;
        const double x0 = textX + laid->xUpTo(from - start, limit);
        const double x1 = pastEnd ? std::max<double>(viewport()->width(), x0)
                                  : textX + laid->xUpTo(to - start, limit);
        painter.fillRect(QRectF(x0, y, x1 - x0, h), selColor);
      }
    }
    laid->draw(painter, textX, y + metrics_.baseline, dirty.left(), dirty.right(),
               lineCache_->counters());
  }
  // The composing text is underlined.
  if (marked_ && !marked_->text.isEmpty()) {
    const auto [line, column] = text.lineAndColumn(caret_);
    const auto laid = laidOut(line);
    const double y = top + h * static_cast<double>(line) + metrics_.baseline + 2;
    const double x0 = textX + laid->x(column);
    const double x1 = textX + laid->x(column + marked_->text.size());
    painter.fillRect(QRectF(x0, y, x1 - x0, 1), p.color(QPalette::Text));
  }
  // The caret shows only where nothing is selected.
  if (hasFocus() && sel.isEmpty()) {
    const QPointF at = caretPoint(caret_);
    painter.fillRect(QRectF(at.x() - origin.x(), at.y() - origin.y(), 1.5, h),
                     p.color(QPalette::Text));
  }
}

void MergeOutputView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  setViewportMargins(ruler_->thickness(), 0, 0, 0);
  placeRuler();
  document_->updateScrollBars();
}

void MergeOutputView::scrollContentsBy(int, int) {
  viewport()->update();
  ruler_->update();
  emit scrolled();
}

void MergeOutputView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    rebuildLook();
    ruler_->clearCache();
    viewport()->update();
  }
}

void MergeOutputView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void MergeOutputView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  commitComposition();
  viewport()->update();
}

// --- Input.

void MergeOutputView::moveCaret(std::int64_t offset, bool extend) {
  setSelection(extend ? anchor_ : offset, offset);
  revealCaret();
}

void MergeOutputView::mousePressEvent(QMouseEvent* event) {
  // A click waits behind what waits, as a key does: it acts on the text
  // and caret those leave.
  if (event->button() != Qt::LeftButton || !source_) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const Place place = placeAt(event->position());
  const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
  event->accept();
  // Kept as the place drawn under it now, for this view.
  if (waiting_->keepOn(this,
                       [place, extend](MergeOutputView& view) { view.pressAt(place, extend); })) {
    return;
  }
  pressAt(place, extend);
}

void MergeOutputView::pressAt(Place place, bool extend) {
  // A click ends the composition first: the caret is about to move.
  commitComposition();
  setFocus(Qt::MouseFocusReason);
  const std::int64_t at = offsetAt(place);
  setSelection(extend ? anchor_ : at, at);
}

void MergeOutputView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !source_) return;
  if (waiting_->mustWait()) {
    // To the place drawn under it now.
    const Place place = placeAt(event->position());
    waiting_->keepOn(this, [place](MergeOutputView& view) {
      view.setSelection(view.anchor_, view.offsetAt(place));
    });
    return;
  }
  const double y = event->position().y();
  const int step = static_cast<int>(std::ceil(metrics_.lineHeight));
  if (y < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - step);
  if (y > viewport()->height()) verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
  setSelection(anchor_, offsetAt(event->position()));
}

// ---------------------------------------------------------------------------
// The ruler

MergeLineNumberRuler::MergeLineNumberRuler(MergeOutputView* view) : QWidget(view), view_(view) {
  labels_ = std::make_unique<views::LineCache>(views::LineLook{});
  labels_->setLimit(kLabelCacheLimit);
  setAttribute(Qt::WA_OpaquePaintEvent);
  clearCache();
}

double MergeLineNumberRuler::thicknessFor(std::int64_t lineCount, double charWidth) noexcept {
  int digits = 1;
  for (std::int64_t n = std::max<std::int64_t>(lineCount, 0); n >= 10; n /= 10) ++digits;
  return std::ceil(charWidth * std::max(3, digits) + 20);
}

bool MergeLineNumberRuler::updateThickness(std::int64_t lineCount) {
  const int t = static_cast<int>(thicknessFor(lineCount, view_->metrics().charWidth));
  if (t == thickness_) return false;
  thickness_ = t;
  return true;
}

void MergeLineNumberRuler::clearCache() {
  labels_->setLook(lineLook(view_->metrics(), palette(), this));
}

void MergeLineNumberRuler::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRectF dirty = QRectF(event->rect()).intersected(QRectF(rect()));
  const double w = width();
  painter.fillRect(dirty, views::resolve(ThemeColor::gutterBackground, this));
  painter.fillRect(QRectF(w - 1, dirty.top(), 1, dirty.height()),
                   views::resolve(ThemeColor::gutterSeparator, this));
  MergeOutputSource* source = view_->source();
  if (!source) return;
  const MergeOutputText& text = source->outputText();
  const views::EditorMetrics& m = view_->metrics();
  const double h = m.lineHeight;
  const double top = -view_->scrollOrigin().y();
  const auto [first, last] = linesBetween(dirty.top() - top, dirty.bottom() - top, h);
  const std::int64_t numbered = text.numberedLineCount();
  for (std::int64_t i = first; i <= std::min(numbered - 1, last); ++i) {
    labels_->drawNumber(painter, i + 1, 1, w - 10, top + h * static_cast<double>(i) + m.baseline,
                        0, w);
  }
  const auto& regions = source->outputRegions();
  if (regions.empty()) return;
  const std::optional<std::int64_t> current = source->currentConflict();
  for (std::size_t i = firstRegionEndingAtOrAfter(regions, text.lines().startOfLine(first));
       i < regions.size(); ++i) {
    const ConflictTracker::Region& region = regions[i];
    const IndexRange lines = outputLinesOf(region, text);
    if (lines.lower > last) break;
    const std::optional<ThemeColor> color = accent(region.kind, region.resolution.has_value());
    if (!color) continue;
    const bool isCurrent = current && *current == static_cast<std::int64_t>(i);
    const double barWidth = isCurrent ? 5 : 3;
    double y = top + h * static_cast<double>(lines.lower);
    if (lines.isEmpty()) y -= 1;
    const double height = std::max(2.0, h * static_cast<double>(lines.count()));
    painter.fillRect(QRectF(w - 2 - barWidth, y, barWidth, height), views::resolve(*color, this));
  }
}

}  // namespace tarvel::merge
