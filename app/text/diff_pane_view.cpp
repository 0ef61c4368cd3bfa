#include "app/text/diff_pane_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/models/text_search.h"
#include "app/models/view_state.h"
#include "app/platform/beep.h"
#include "app/shell/command_router.h"
#include "app/text/diff_document_view.h"
#include "app/text/line_layout.h"
#include "app/text/text_compare_model.h"
#include "app/views/theme.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

using models::DisplayRow;
using models::IndexRange;
using models::RowKind;
using models::TextPosition;
using views::ThemeColor;

namespace internal {

// The caret: a thin bar in the text colour, blinking while the pane has
// focus. Placed by the pane; never takes the mouse.
class CaretIndicator final : public QWidget {
 public:
  explicit CaretIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    blink_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&blink_, &QTimer::timeout, this, [this] {
      lit_ = !lit_;
      update();
    });
    QWidget::setVisible(false);
  }

  // Blinks (focus) or stays hidden.
  void setActive(bool active) {
    active_ = active;
    apply();
  }
  // Where the caret is drawable at all: not under the gutter, on a shown
  // line.
  void setPlaced(bool placed) {
    placed_ = placed;
    apply();
  }
  bool shown() const { return active_ && placed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!lit_) return;
    QPainter painter(this);
    painter.fillRect(QRectF(1, 0, 1.5, height()), palette().color(QPalette::Text));
  }

 private:
  void apply() {
    const bool show = shown();
    lit_ = true;
    const int period = QApplication::cursorFlashTime() / 2;
    if (show && period > 0) {
      blink_.start(period);
    } else {
      blink_.stop();
    }
    if (show != isVisible()) QWidget::setVisible(show);
    update();
  }

  QTimer blink_;
  bool active_ = false;
  bool placed_ = false;
  bool lit_ = true;
};

}  // namespace internal

namespace {

constexpr int kSeparatorFontPixels = 11;
// How often a drag outside the viewport scrolls, and how far at most per
// step (pixels).
constexpr int kAutoscrollMillis = 40;
constexpr double kAutoscrollMaxStep = 60;

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QColor secondaryLabel(const QPalette& p) { return withAlpha(p.color(QPalette::WindowText), 0.5); }

// The unemphasised selection of a pane without focus: a neutral grey that
// reads on the text background of either appearance.
QColor unemphasizedSelection(const QPalette& p) {
  const bool dark = p.color(QPalette::Base).lightness() < 128;
  return dark ? QColor(0x46, 0x46, 0x46) : QColor(0xDC, 0xDC, 0xDC);
}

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

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.isSurrogate(); }

QString eolLabel(api::Eol eol) {
  switch (eol) {
    case api::Eol::lf:
      return QStringLiteral("LF");
    case api::Eol::crLf:
      return QStringLiteral("CRLF");
    case api::Eol::cr:
      return QStringLiteral("CR");
    case api::Eol::none:
      break;
  }
  return QStringLiteral("无换行符");
}

// A display row of a map, the identity included.
DisplayRow displayRowOf(const models::DisplayMap& map, std::int64_t display) {
  if (map.isIdentity()) return DisplayRow::ofRow(display);
  return map[display];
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

DiffPaneView::DiffPaneView(Side side, std::shared_ptr<TextCompareModel> model,
                           std::shared_ptr<models::ViewState> state, QWidget* parent)
    : QAbstractScrollArea(parent),
      side_(side),
      model_(std::move(model)),
      state_(std::move(state)),
      metrics_(views::EditorMetrics::current()) {
  separatorFont_ = QApplication::font();
  separatorFont_.setPixelSize(kSeparatorFontPixels);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setMouseTracking(false);
  lineCache_ = std::make_unique<LineCache>(LineLook{});
  lineCache_->setLimit(lineCacheLimit);
  clearLineCache();
  caretView_ = new internal::CaretIndicator(viewport());
  autoscroll_ = new QTimer(this);
  autoscroll_->setInterval(kAutoscrollMillis);
  connect(autoscroll_, &QTimer::timeout, this, [this] { autoscrollStep(); });
}

DiffPaneView::~DiffPaneView() = default;

// --- Shorthands.

const models::TextBuffer& DiffPaneView::buffer() const { return model_->document(side_).buffer; }
const models::RowMap& DiffPaneView::rows() const { return model_->rowMap(); }
const models::DisplayMap& DiffPaneView::display() const { return state_->display; }

QString DiffPaneView::lineText(std::int64_t line) const {
  const auto& b = buffer();
  if (line < 0 || line >= b.lineCount()) return {};
  const std::string_view text = b.line(line);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

double DiffPaneView::textLeftInViewport() const {
  return gutterWidth_ + textInset - scrollOffset().x();
}

PaneGeometry DiffPaneView::geometry() const {
  return PaneGeometry(metrics_.lineHeight, state_->heights, display().count());
}

// --- Set-up and size.

void DiffPaneView::install(QWidget* container) {
  if (container && parentWidget() != container) {
    setParent(container);
    if (container->layout()) container->layout()->addWidget(this);
  }
  if (!document_) document_ = std::make_unique<DiffDocumentView>(this);
  updateContentSize();
  show();
}

void DiffPaneView::refreshMetrics() {
  const views::EditorMetrics& current = views::EditorMetrics::current();
  if (current == metrics_) return;
  metrics_ = current;
  clearLineCache();
  wrapCache_.clear();
  preferredX.reset();
  updateContentSize();
  viewport()->update();
}

void DiffPaneView::clearLineCache() {
  const QPalette p = palette();
  LineLook look;
  look.editorFont = metrics_.font;
  look.separatorFont = separatorFont_;
  look.styleColors = {p.color(QPalette::Text), views::resolve(ThemeColor::unimportantText, this),
                      secondaryLabel(p), secondaryLabel(p), p.color(QPalette::Text)};
  for (std::size_t kind = 0; kind < look.syntaxColors.size(); ++kind) {
    if (auto color = views::syntaxColor(static_cast<std::uint8_t>(kind))) {
      look.syntaxColors[kind] = views::resolve(*color, this);
    }
  }
  look.charWidth = metrics_.charWidth > 0 ? metrics_.charWidth : 7;
  look.tabWidth = metrics_.tabWidth;
  lineCache_->setLook(std::move(look));
}

std::size_t DiffPaneView::lineCacheSize() const { return lineCache_->size(); }

void DiffPaneView::updateContentSize() {
  const auto& b = buffer();
  gutterWidth_ = PaneGeometry::gutterWidth(b.lineCount(), metrics_.charWidth);
  double width = 0;
  if (!state_->wrapColumns) {
    width = metrics_.charWidth * static_cast<double>(widestColumns()) + gutterWidth_ + textInset +
            PaneGeometry::rightMargin;
  }
  const double height = geometry().contentHeight();
  if (document_) {
    document_->setSize(QSizeF(width, height));
    document_->setSingleSteps(static_cast<int>(std::ceil(metrics_.charWidth * 2)),
                              static_cast<int>(std::ceil(metrics_.lineHeight)));
  }
  caret = b.clamp(caret);
  anchor = b.clamp(anchor);
  followClipView();
}

std::int64_t DiffPaneView::widestColumns() {
  const auto& document = model_->document(side_);
  const auto& b = document.buffer;
  const int tab = std::max(metrics_.tabWidth, 1);
  WidthKey key{document.identity, b.version(), b.lineCount(), tab};
  if (widest_ && widest_->first == key) return widest_->second;
  // The widest line by display columns, tabs expanded. A line of n bytes
  // takes at most n × tab columns, so lines that cannot beat the widest so
  // far are not scanned.
  std::int64_t best = 0;
  const std::int64_t count = b.lineCount();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string_view text = b.line(i);
    const auto bytes = static_cast<std::int64_t>(text.size());
    if (bytes <= best) continue;
    if (bytes * tab <= best) continue;
    best = std::max(best, PaneGeometry::displayColumns(text, tab));
  }
  widest_ = std::pair(key, best);
  return best;
}

void DiffPaneView::followClipView() {
  const int width = viewport()->width();
  if (document_) document_->updateScrollBars();
  updateCaretIndicator();
  viewport()->update();
  if (width != lastWidth_) {
    const bool first = lastWidth_ < 0;
    lastWidth_ = width;
    if (!first && onWidthChanged) onWidthChanged(*this);
  }
}

double DiffPaneView::documentHeight() const { return documentSize().height(); }

QSizeF DiffPaneView::documentSize() const {
  if (!document_) return {0, 0};
  const QSizeF content = document_->size();
  const QSizeF view = document_->viewportSize();
  return {std::max(content.width(), view.width()), std::max(content.height(), view.height())};
}

// --- Scrolling.

QPointF DiffPaneView::scrollOffset() const {
  return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void DiffPaneView::setScrollOffset(QPointF offset) {
  if (document_) {
    document_->setOrigin(offset);
  } else {
    horizontalScrollBar()->setValue(static_cast<int>(std::round(offset.x())));
    verticalScrollBar()->setValue(static_cast<int>(std::round(offset.y())));
  }
}

QRectF DiffPaneView::visibleDocumentRect() const {
  return QRectF(scrollOffset(), QSizeF(viewport()->size()));
}

void DiffPaneView::scrollContentsBy(int, int) {
  // The gutter stays put and rows are cheap to draw from the cache: redraw
  // rather than move pixels.
  updateCaretIndicator();
  viewport()->update();
  emit scrolled(scrollOffset());
}

void DiffPaneView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  followClipView();
}

// --- Geometry.

std::vector<std::int64_t> DiffPaneView::wrapBreaks(std::int64_t line) {
  const auto& columns = state_->wrapColumns;
  if (!columns) return {0};
  if (line < 0 || line >= buffer().lineCount()) return {0};
  if (model_->isLoading(side_)) return {0};
  if (marked && line == caret.line) {
    // The composing line changes with every keystroke: never cached.
    const QByteArray text = composedLine().toUtf8();
    const auto breaks = api::wrapTextBreaks(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(*columns, 0, UINT32_MAX)),
        static_cast<std::uint32_t>(std::max(metrics_.tabWidth, 0)));
    std::vector<std::int64_t> result{0};
    result.insert(result.end(), breaks.begin(), breaks.end());
    return result;
  }
  if (auto it = wrapCache_.find(line); it != wrapCache_.end()) return it->second;
  if (wrapCache_.size() > wrapCacheLimit) wrapCache_.clear();
  auto breaks = model_->wrapBreaks(side_, line, *columns);
  if (breaks.empty() || breaks.front() != 0) breaks.insert(breaks.begin(), 0);
  wrapCache_.emplace(line, breaks);
  return breaks;
}

std::int64_t DiffPaneView::displayRow(double y) const { return geometry().displayRow(y); }

ScrollAnchor DiffPaneView::scrollAnchor(double y) const { return geometry().scrollAnchor(y); }

double DiffPaneView::yForScrollAnchor(double anchor) const { return geometry().y(anchor); }

std::shared_ptr<const LaidOutLine> DiffPaneView::line(
    const QString& text, std::uint8_t style, const std::vector<models::SyntaxToken>& tokens) {
  return lineCache_->line(LineKey{text, style, tokens});
}

QString DiffPaneView::composedLine() const {
  QString text = lineText(caret.line);
  if (marked)
    text.insert(static_cast<qsizetype>(std::min<std::int64_t>(caret.column, text.size())),
                marked->text);
  return text;
}

std::shared_ptr<const LaidOutLine> DiffPaneView::plainLine(std::int64_t l) {
  if (marked && l == caret.line) return line(composedLine(), textStyle, {});
  return line(lineText(l), textStyle, {});
}

std::int64_t DiffPaneView::displayIndexOfLine(std::int64_t l) const {
  const auto& map = rows();
  if (map.rowCount() == 0) return 0;
  return display().displayIndexForRow(map.rowForLine(l, side_));
}

DiffPaneView::Location DiffPaneView::location(std::int64_t l, std::int64_t column) {
  const auto breaks = wrapBreaks(l);
  const std::int64_t s = segmentIndex(column, breaks);
  const auto laid = plainLine(l);
  const double x = laid->x(column) - laid->x(breaks[static_cast<std::size_t>(s)]);
  const std::int64_t d = displayIndexOfLine(l);
  const double y = geometry().rowTop(d) + metrics_.lineHeight * static_cast<double>(s);
  return {x, y, s};
}

std::int64_t DiffPaneView::column(std::int64_t l, std::int64_t segment, double x) {
  const auto breaks = wrapBreaks(l);
  const auto n = static_cast<std::int64_t>(breaks.size());
  const std::int64_t len = (l >= 0 && l < buffer().lineCount()) ? buffer().lengthOfLine(l) : 0;
  const std::int64_t s = std::clamp<std::int64_t>(segment, 0, n - 1);
  const std::int64_t segStart = breaks[static_cast<std::size_t>(s)];
  const std::int64_t segEnd = s + 1 < n ? breaks[static_cast<std::size_t>(s + 1)] : len;
  const auto laid = plainLine(l);
  if (!std::isfinite(x)) return segStart;
  const std::int64_t i = laid->index(laid->x(segStart) + x);
  return std::min(len, std::min(segEnd, std::max(segStart, i)));
}

QPointF DiffPaneView::documentPoint(QPointF viewportPoint) const {
  return viewportPoint + scrollOffset();
}

std::optional<TextPosition> DiffPaneView::positionAt(QPointF point) {
  const PaneGeometry geo = geometry();
  const std::int64_t d = geo.displayRow(point.y());
  const auto hit = lineForDisplayRow(d);
  if (!hit) return std::nullopt;
  const std::int64_t l = hit->line;
  if (hit->placement == Placement::endOfLine) {
    return TextPosition{l, buffer().lengthOfLine(l)};
  }
  const double s = std::floor((point.y() - geo.rowTop(d)) / metrics_.lineHeight);
  const auto segment = static_cast<std::int64_t>(std::clamp(s, 0.0, 1.0e9));
  return TextPosition{l, column(l, segment, point.x() - (gutterWidth_ + textInset))};
}

// --- Shown lines.

bool DiffPaneView::isLineShown(std::int64_t l) const {
  const auto& map = rows();
  if (map.rowCount() == 0 || display().isIdentity()) return true;
  return display().isVisible(map.rowForLine(l, side_));
}

std::optional<std::int64_t> DiffPaneView::shownLine(std::int64_t from, bool forward) const {
  const std::int64_t count = buffer().lineCount();
  if (from < 0 || from >= count) return std::nullopt;
  const auto& map = rows();
  const auto& disp = display();
  if (map.rowCount() == 0 || disp.isIdentity()) return from;
  std::int64_t l = from;
  for (;;) {
    const std::int64_t r = map.rowForLine(l, side_);
    if (disp.isVisible(r)) return l;
    std::int64_t i = 0;
    if (forward) {
      const auto v = disp.nextVisibleRow(r + 1);
      if (!v) return std::nullopt;
      i = map.lineAtOrAfterRow(*v, side_);
      if (i <= l) return std::nullopt;
    } else {
      const auto v = disp.previousVisibleRow(r - 1);
      if (!v) return std::nullopt;
      const std::int64_t first = map.lineAtOrAfterRow(*v + 1, side_);
      if (first < 1 || first > l) return std::nullopt;
      i = first - 1;
      if (i == l) return std::nullopt;  // no progress: nothing shown before
    }
    if (i >= count) return std::nullopt;
    l = i;
  }
}

std::optional<std::int64_t> DiffPaneView::nearestShownLine(std::int64_t l) const {
  if (isLineShown(l)) return l;
  const auto a = shownLine(l + 1, true);
  const auto b = shownLine(l - 1, false);
  if (!b) return a;
  if (!a) return b;
  const std::int64_t here = displayIndexOfLine(l);
  return displayIndexOfLine(*a) - here < here - displayIndexOfLine(*b) ? a : b;
}

std::int64_t DiffPaneView::lastShownLine() const {
  const std::int64_t last = buffer().lineCount() - 1;
  return shownLine(last, false).value_or(last);
}

TextPosition DiffPaneView::documentEnd() const {
  const std::int64_t l = lastShownLine();
  return {l, buffer().lengthOfLine(l)};
}

TextPosition DiffPaneView::clampToRunOf(TextPosition p, TextPosition q) const {
  const auto& map = rows();
  const auto& disp = display();
  if (disp.isIdentity() || map.rowCount() == 0) return p;
  const auto run = disp.visibleRun(map.rowForLine(q.line, side_));
  if (!run) return q;
  const std::int64_t first = map.lineAtOrAfterRow(run->lower, side_);
  const std::int64_t u = map.lineAtOrAfterRow(run->upper, side_);
  if (u <= 0) return q;
  const std::int64_t last = std::min(buffer().lineCount() - 1, u - 1);
  if (last < first) return q;
  if (p.line < first) return {first, 0};
  if (p.line <= last) return p;
  return {last, buffer().lengthOfLine(last)};
}

std::optional<DiffPaneView::LineHit> DiffPaneView::lineForDisplayRow(std::int64_t d) const {
  const auto& map = rows();
  const auto& disp = display();
  if (disp.count() == 0 || map.rowCount() == 0) return LineHit{0, Placement::exact};
  d = std::clamp<std::int64_t>(d, 0, disp.count() - 1);
  const DisplayRow shown = displayRowOf(disp, d);
  if (shown.isCollapsed()) return std::nullopt;
  const std::int64_t r = std::clamp<std::int64_t>(shown.row(), 0, map.rowCount() - 1);
  const std::int64_t last = buffer().lineCount() - 1;
  if (const std::optional<std::int64_t> own = map.row(r).line(side_)) {
    return LineHit{std::min(*own, last), Placement::exact};
  }
  // A row blank on this side: the end of the line above the gap, when it is
  // shown.
  const std::int64_t next = map.lineAtOrAfterRow(r, side_);
  if (next >= 1) {
    const std::int64_t above = std::min(next - 1, last);
    if (isLineShown(above)) return LineHit{above, Placement::endOfLine};
  }
  const std::int64_t m = std::min(next, last);
  if (isLineShown(m)) return LineHit{m, Placement::exact};
  if (const auto after = shownLine(m + 1, true)) return LineHit{*after, Placement::exact};
  if (const auto before = shownLine(m - 1, false)) return LineHit{*before, Placement::endOfLine};
  return std::nullopt;
}

std::optional<std::int64_t> DiffPaneView::lineForDisplayRow(std::int64_t d, bool forward) const {
  if (const auto hit = lineForDisplayRow(d)) return hit->line;
  const auto& disp = display();
  if (disp.count() == 0 || disp.isIdentity()) return std::nullopt;
  d = std::clamp<std::int64_t>(d, 0, disp.count() - 1);
  const DisplayRow shown = disp[d];
  if (!shown.isCollapsed()) return std::nullopt;
  const auto& map = rows();
  const auto a = shownLine(map.lineAtOrAfterRow(shown.rows.upper, side_), true);
  const auto b = shownLine(map.lineAtOrAfterRow(shown.rows.lower, side_) - 1, false);
  if (forward) return a ? a : b;
  return b ? b : a;
}

// --- Caret and selection.

models::TextRange DiffPaneView::selection() const noexcept {
  return caret < anchor ? models::TextRange{caret, anchor} : models::TextRange{anchor, caret};
}

QRectF DiffPaneView::caretRect() {
  std::int64_t c = caret.column;
  if (marked) c += marked->selectionStart + marked->selectionLength;
  const Location at = location(caret.line, c);
  return QRectF(at.x + gutterWidth_ + textInset, at.y, 1, metrics_.lineHeight);
}

void DiffPaneView::updateCaretIndicator() {
  const QRectF rect = caretRect().translated(-scrollOffset());
  caretView_->setGeometry(QRectF(rect.left() - 1, rect.top(), 3, rect.height()).toAlignedRect());
  caretView_->setPlaced(rect.left() >= gutterWidth_ && isLineShown(caret.line));
}

bool DiffPaneView::caretIndicatorShown() const { return caretView_->shown(); }

QRectF DiffPaneView::caretIndicatorGeometry() const { return QRectF(caretView_->geometry()); }

void DiffPaneView::caretDidMove(bool reveal) {
  if (state_->editPin && state_->editPin->side == side_ && state_->editPin->line != caret.line) {
    state_->editPin.reset();
  }
  updateCaretIndicator();
  if (reveal && document_) {
    // The gutter covers the left of the viewport: a caret is revealed to the
    // right of it, not under it.
    const QRectF rect = caretRect();
    const double margin = 4 * metrics_.charWidth;
    document_->scrollToVisible(
        QRectF(rect.left() - margin - gutterWidth_, rect.top() - metrics_.lineHeight,
               rect.width() + 2 * margin + gutterWidth_, rect.height() + 2 * metrics_.lineHeight));
    updateCaretIndicator();
  }
  viewport()->update();
  if (onCaretMoved) onCaretMoved(*this);
}

void DiffPaneView::moveCaret(TextPosition position, bool reveal) {
  caret = anchor = buffer().clamp(position);
  preferredX.reset();
  caretDidMove(reveal);
}

void DiffPaneView::select(TextPosition from, TextPosition to) {
  anchor = buffer().clamp(from);
  caret = buffer().clamp(to);
  preferredX.reset();
  caretDidMove(false);
  scrollToReveal(anchor, caret);
}

void DiffPaneView::scrollToReveal(TextPosition from, TextPosition to) {
  if (!document_) return;
  const QRectF visible = visibleDocumentRect();
  const double x0 = visible.x();
  const double y0 = visible.y();
  const double w = visible.width();
  const double h = visible.height();
  const Location a = location(from.line, from.column);
  const Location b = location(to.line, to.column);
  const double lh = metrics_.lineHeight;
  double y = y0;
  if (a.y < y0 || a.y + lh > y0 + h) y = a.y - std::floor(h / 3);
  const double cw = metrics_.charWidth;
  const double v = w - (gutterWidth_ + textInset) - 2 * cw;
  const double endX = b.y == a.y ? b.x : a.x;
  double x = x0;
  if (a.x < x0 || endX > x0 + v) x = endX - a.x > v ? a.x - 4 * cw : a.x - v / 3;
  const QSizeF size = documentSize();
  y = std::clamp(y, 0.0, std::max(0.0, size.height() - h));
  x = std::clamp(x, 0.0, std::max(0.0, size.width() - w));
  setScrollOffset(QPointF(x, y));
}

void DiffPaneView::keepCaretOnShownRow() {
  if (isLineShown(caret.line)) {
    const TextPosition a = clampToRunOf(anchor, caret);
    if (a != anchor) {
      anchor = a;
      caretDidMove(false);
    }
    return;
  }
  const auto n = nearestShownLine(caret.line);
  if (!n) {
    anchor = caret;
    updateCaretIndicator();
    viewport()->update();
    return;
  }
  caret = anchor = buffer().clamp(TextPosition{*n, caret.column});
  preferredX.reset();
  caretDidMove(false);
}

void DiffPaneView::setCaret(TextPosition p, bool extending) {
  if (extending) p = clampToRunOf(p, anchor);
  caret = buffer().clamp(p);
  if (!extending) anchor = caret;
  caretDidMove(true);
}

TextPosition DiffPaneView::positionBefore(TextPosition p, bool skippingHidden) const {
  if (p.column > 0) {
    const QString text = lineText(p.line);
    const std::int64_t c = std::min<std::int64_t>(p.column, text.size());
    // Grapheme clusters are short: a window around the column is enough,
    // and keeps a megabyte line from being segmented whole.
    const std::int64_t base = std::max<std::int64_t>(0, c - 64);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(text).mid(base, c - base).toString());
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return {p.line, base + std::max<qsizetype>(previous, 0)};
  }
  if (p.line == 0) return p;
  std::int64_t target = p.line - 1;
  if (skippingHidden) {
    const auto shown = shownLine(p.line - 1, false);
    if (!shown) return p;
    target = *shown;
  }
  return {target, buffer().lengthOfLine(target)};
}

TextPosition DiffPaneView::positionAfter(TextPosition p, bool skippingHidden) const {
  const std::int64_t len = buffer().lengthOfLine(p.line);
  if (p.column < len) {
    const QString text = lineText(p.line);
    const std::int64_t end = std::min<std::int64_t>(len, p.column + 64);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(text).mid(p.column, end - p.column).toString());
    const qsizetype next = finder.toNextBoundary();
    return {p.line, p.column + (next > 0 ? next : 1)};
  }
  if (p.line >= buffer().lineCount() - 1) return p;
  std::int64_t target = p.line + 1;
  if (skippingHidden) {
    const auto shown = shownLine(p.line + 1, true);
    if (!shown) return p;
    target = *shown;
  }
  return {target, 0};
}

void DiffPaneView::moveVertically(std::int64_t n, bool extending) {
  if (n == 0) return;
  if (state_->wrapColumns && (n == 1 || n == -1)) {
    const auto breaks = wrapBreaks(caret.line);
    const std::int64_t t = segmentIndex(caret.column, breaks) + n;
    if (t >= 0 && t < static_cast<std::int64_t>(breaks.size())) {
      const double x = preferredX.value_or(location(caret.line, caret.column).x);
      setCaret({caret.line, column(caret.line, t, x)}, extending);
      preferredX = x;
      return;
    }
  }
  std::int64_t target = caret.line;
  for (std::int64_t step = 0; step < std::abs(n); ++step) {
    const auto next = shownLine(target + (n > 0 ? 1 : -1), n > 0);
    if (!next) break;
    target = *next;
  }
  if (target == caret.line) return;
  const double x = preferredX.value_or(location(caret.line, caret.column).x);
  const std::int64_t segment = n < 0 ? static_cast<std::int64_t>(wrapBreaks(target).size()) - 1 : 0;
  setCaret({target, column(target, segment, x)}, extending);
  preferredX = x;
}

std::int64_t DiffPaneView::pageLines() const {
  const double height = document_ ? viewport()->height() : 400.0;
  return std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::floor(height / metrics_.lineHeight)) - 1);
}

void DiffPaneView::page(std::int64_t n, bool extending) {
  const auto& disp = display();
  if (disp.count() == 0) return;
  const double x = preferredX.value_or(location(caret.line, caret.column).x);
  if (!state_->wrapColumns) {
    const std::int64_t d = rows().rowCount() == 0 ? 0 : displayIndexOfLine(caret.line);
    const std::int64_t target = std::clamp<std::int64_t>(d + n * pageLines(), 0, disp.count() - 1);
    auto l = lineForDisplayRow(target, n > 0);
    if (!l || *l == caret.line) {
      if (const auto s = shownLine(caret.line + n, n > 0)) {
        l = s;
      } else if (!l) {
        return;
      }
    }
    setCaret({*l, column(*l, 0, x)}, extending);
    preferredX = x;
    return;
  }
  const double lh = metrics_.lineHeight;
  const Location at = location(caret.line, caret.column);
  const double y = std::clamp(at.y + lh * static_cast<double>(n * pageLines()), 0.0,
                              std::max(0.0, documentHeight() - lh));
  const auto p = positionAt(QPointF(x + gutterWidth_ + textInset, y));
  if (!p) return;
  setCaret(*p, extending);
  preferredX = x;
}

IndexRange DiffPaneView::wordRange(const QString& text, std::int64_t index) {
  const std::int64_t n = text.size();
  if (index < 0 || index >= n) return {index, index};
  const bool word = isWordChar(text.at(index));
  std::int64_t start = index;
  std::int64_t end = index + 1;
  while (start > 0 && isWordChar(text.at(start - 1)) == word) --start;
  while (end < n && isWordChar(text.at(end)) == word) ++end;
  return {start, end};
}

void DiffPaneView::wordStep(bool forward, bool extending) {
  const QString text = lineText(caret.line);
  const std::int64_t len = text.size();
  TextPosition target = caret;
  if (!forward) {
    if (caret.column == 0) {
      target = positionBefore(caret, true);
    } else {
      std::int64_t i = std::min(caret.column, len) - 1;
      while (i >= 0 && (text.at(i) == u' ' || text.at(i) == u'\t')) --i;
      target = {caret.line, i < 0 ? 0 : wordRange(text, i).lower};
    }
  } else {
    if (caret.column >= len) {
      target = positionAfter(caret, true);
    } else {
      std::int64_t i = caret.column;
      while (i < len && (text.at(i) == u' ' || text.at(i) == u'\t')) ++i;
      target = {caret.line, i >= len ? len : wordRange(text, i).upper};
    }
  }
  setCaret(target, extending);
}

void DiffPaneView::selectAll() {
  const TextPosition end = buffer().endPosition();
  if (display().isIdentity()) {
    anchor = {0, 0};
    caret = end;
  } else {
    if (!isLineShown(caret.line)) {
      platform::beep();
      return;
    }
    const TextPosition held = caret;
    anchor = clampToRunOf({0, 0}, held);
    caret = clampToRunOf(end, held);
  }
  caretDidMove(false);
}

void DiffPaneView::copySelection() {
  if (!hasSelection()) return;
  const std::string text = buffer().text(selection());
  QApplication::clipboard()->setText(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// --- Commands.

bool DiffPaneView::respondsTo(const shell::Command& command) const {
  return command.action == u"copy" || command.action == u"selectAll";
}

shell::Verdict DiffPaneView::validateCommand(const shell::Command& command, std::optional<bool>&) {
  if (command.action == u"copy") {
    return hasSelection() ? shell::Verdict::enabled : shell::Verdict::disabled;
  }
  return shell::Verdict::enabled;
}

void DiffPaneView::performCommand(const shell::Command& command) {
  if (command.action == u"copy") {
    copySelection();
  } else if (command.action == u"selectAll") {
    selectAll();
  }
}

// --- Keys.

bool DiffPaneView::focusNextPrevChild(bool) {
  // Tab and Shift+Tab are the pane's own keys, as in any text editor.
  return false;
}

void DiffPaneView::keyPressEvent(QKeyEvent* event) {
  using Key = QKeySequence::StandardKey;
  const auto is = [event](Key key) { return event->matches(key); };
  const auto characterMove = [this](bool forward, bool extending) {
    if (!extending && hasSelection()) {
      const auto range = selection();
      setCaret(forward ? range.upper : range.lower, false);
    } else {
      setCaret(forward ? positionAfter(caret, true) : positionBefore(caret, true), extending);
    }
    preferredX.reset();
  };
  const auto lineEdge = [this](bool end, bool extending) {
    setCaret({caret.line, end ? buffer().lengthOfLine(caret.line) : 0}, extending);
  };
  const auto documentEdge = [this](bool end, bool extending) {
    setCaret(end ? documentEnd() : TextPosition{shownLine(0, true).value_or(0), 0}, extending);
  };
  if (is(Key::Copy)) {
    shell::CommandRouter::perform(window(), shell::Command{QStringLiteral("copy")});
  } else if (is(Key::SelectAll)) {
    shell::CommandRouter::perform(window(), shell::Command{QStringLiteral("selectAll")});
  } else if (is(Key::MoveToPreviousChar)) {
    characterMove(false, false);
  } else if (is(Key::MoveToNextChar)) {
    characterMove(true, false);
  } else if (is(Key::SelectPreviousChar)) {
    characterMove(false, true);
  } else if (is(Key::SelectNextChar)) {
    characterMove(true, true);
  } else if (is(Key::MoveToPreviousWord)) {
    wordStep(false, false);
  } else if (is(Key::MoveToNextWord)) {
    wordStep(true, false);
  } else if (is(Key::SelectPreviousWord)) {
    wordStep(false, true);
  } else if (is(Key::SelectNextWord)) {
    wordStep(true, true);
  } else if (is(Key::MoveToPreviousLine)) {
    moveVertically(-1, false);
  } else if (is(Key::MoveToNextLine)) {
    moveVertically(1, false);
  } else if (is(Key::SelectPreviousLine)) {
    moveVertically(-1, true);
  } else if (is(Key::SelectNextLine)) {
    moveVertically(1, true);
  } else if (is(Key::MoveToPreviousPage)) {
    page(-1, false);
  } else if (is(Key::MoveToNextPage)) {
    page(1, false);
  } else if (is(Key::SelectPreviousPage)) {
    page(-1, true);
  } else if (is(Key::SelectNextPage)) {
    page(1, true);
  } else if (is(Key::MoveToStartOfLine) || is(Key::MoveToStartOfBlock)) {
    lineEdge(false, false);
  } else if (is(Key::MoveToEndOfLine) || is(Key::MoveToEndOfBlock)) {
    lineEdge(true, false);
  } else if (is(Key::SelectStartOfLine) || is(Key::SelectStartOfBlock)) {
    lineEdge(false, true);
  } else if (is(Key::SelectEndOfLine) || is(Key::SelectEndOfBlock)) {
    lineEdge(true, true);
  } else if (is(Key::MoveToStartOfDocument)) {
    documentEdge(false, false);
  } else if (is(Key::MoveToEndOfDocument)) {
    documentEdge(true, false);
  } else if (is(Key::SelectStartOfDocument)) {
    documentEdge(false, true);
  } else if (is(Key::SelectEndOfDocument)) {
    documentEdge(true, true);
  } else if (event->key() == Qt::Key_Backtab) {
    shell::CommandRouter::perform(window(), shell::Command{QStringLiteral("switchToOtherSide")});
  } else {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

// --- Mouse.

void DiffPaneView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  // A third click arrives as a plain press: it behaves as a single click.
  mouseDownAt(event->position(), 1, event->modifiers());
  event->accept();
}

void DiffPaneView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  mouseDownAt(event->position(), 2, event->modifiers());
  event->accept();
}

void DiffPaneView::mouseDownAt(QPointF viewportPoint, int clickCount,
                               Qt::KeyboardModifiers modifiers) {
  setFocus(Qt::MouseFocusReason);
  dragging_ = false;
  const QPointF p = documentPoint(viewportPoint);
  const auto& disp = display();
  if (!disp.isIdentity() && disp.count() > 0) {
    const std::int64_t d = displayRow(p.y());
    const DisplayRow shown = disp[d];
    if (shown.isCollapsed()) {
      if (clickCount == 2 && onRevealCollapsed) {
        onRevealCollapsed(*this, shown.rows, geometry().rowTop(d) - scrollOffset().y());
      }
      return;
    }
  }
  const auto q = positionAt(p);
  if (!q) return;
  preferredX.reset();
  dragging_ = true;
  if (clickCount == 2 && q->column < buffer().lengthOfLine(q->line)) {
    const IndexRange w = wordRange(lineText(q->line), q->column);
    anchor = {q->line, w.lower};
    caret = {q->line, w.upper};
    caretDidMove(false);
    return;
  }
  setCaret(*q, modifiers.testFlag(Qt::ShiftModifier));
}

void DiffPaneView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  dragPoint_ = event->position();
  const bool outside = !QRectF(viewport()->rect()).contains(event->position());
  if (outside && !autoscroll_->isActive()) autoscroll_->start();
  if (!outside) autoscroll_->stop();
  dragTo(event->position());
  event->accept();
}

void DiffPaneView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    dragPoint_.reset();
    autoscroll_->stop();
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void DiffPaneView::dragTo(QPointF viewportPoint) {
  const auto q = positionAt(documentPoint(viewportPoint));
  if (!q) return;
  caret = buffer().clamp(clampToRunOf(*q, anchor));
  caretDidMove(false);
}

void DiffPaneView::autoscrollStep() {
  if (!dragging_ || !dragPoint_) {
    autoscroll_->stop();
    return;
  }
  const QRectF view(viewport()->rect());
  const QPointF p = *dragPoint_;
  const auto overshoot = [](double v, double lo, double hi) {
    if (v < lo) return std::max(-kAutoscrollMaxStep, v - lo);
    if (v > hi) return std::min(kAutoscrollMaxStep, v - hi);
    return 0.0;
  };
  const QPointF step(overshoot(p.x(), view.left(), view.right()),
                     overshoot(p.y(), view.top(), view.bottom()));
  if (step.isNull()) {
    autoscroll_->stop();
    return;
  }
  setScrollOffset(scrollOffset() + step);
  dragTo(p);
}

// --- Focus and appearance.

void DiffPaneView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  caretView_->setActive(true);
  viewport()->update();
  QTimer::singleShot(0, this, [self = QPointer<DiffPaneView>(this)] {
    if (self && self->hasFocus() && self->onCaretMoved) self->onCaretMoved(*self);
  });
}

void DiffPaneView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  caretView_->setActive(false);
  viewport()->update();
}

void DiffPaneView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // Colours live in the laid-out lines.
    clearLineCache();
    viewport()->update();
  }
}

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
  const LayoutCounters before = lineCache_->counters();
  painter.fillRect(r, context.palette.color(QPalette::Base));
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
      for (std::int64_t d = first; d <= last; ++d) paintRow(context, d);
    }
  }
  drawGutter(context);
  const LayoutCounters& after = lineCache_->counters();
  counters_.layoutsBuilt += after.layoutsBuilt - before.layoutsBuilt;
  counters_.charactersLaidOut += after.charactersLaidOut - before.charactersLaidOut;
}

void DiffPaneView::paintRange(PaintContext& context, const LaidOutLine& laid,
                              const std::vector<std::int64_t>& breaks, double y, std::int64_t from,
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
  for (std::size_t i = 0; i < n; ++i) {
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

void DiffPaneView::paintRow(PaintContext& context, std::int64_t d) {
  ++counters_.rowsPainted;
  QPainter& painter = context.painter;
  const double lh = metrics_.lineHeight;
  const double y = context.geometry.rowTop(d) - context.scrollY;
  const double height = lh * static_cast<double>(context.geometry.rowLines(d));
  const DisplayRow shown = displayRowOf(display(), d);
  if (shown.isCollapsed()) {
    drawCollapsedBand(context, shown.rows, y);
    return;
  }
  const auto& map = rows();
  if (shown.row() >= map.rowCount()) return;
  const models::Row row = map.row(shown.row());
  const auto& own = row.line(side_);
  if (!own || *own >= buffer().lineCount()) {
    if (row.kind != RowKind::same) {
      painter.fillRect(QRectF(0, y, context.width, height),
                       views::resolve(ThemeColor::fillerRowBackground, this));
    }
    return;
  }
  const std::int64_t l = *own;
  if (const auto fill = views::rowBackground(row.kind, true, row.important)) {
    painter.fillRect(QRectF(0, y, context.width, height), views::resolve(*fill, this));
  }
  const bool composing = marked && l == caret.line;
  const QString text = composing ? composedLine() : lineText(l);
  const std::uint8_t style =
      row.kind != RowKind::same && !row.important ? unimportantStyle : textStyle;
  std::vector<models::SyntaxToken> tokens;
  if (!composing && style == textStyle && model_->highlightingEnabled()) {
    tokens = model_->syntaxTokens(side_, l);
  }
  const auto laid = line(text, style, tokens);
  const auto breaks = wrapBreaks(l);

  const api::SpanList spans = map.spans(shown.row(), side_);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const api::Span span = spans[i];
    const auto start = static_cast<std::int64_t>(span.start);
    paintRange(context, *laid, breaks, y, start, start + static_cast<std::int64_t>(span.len),
               views::resolve(span.important ? ThemeColor::changedSpanBackground
                                             : ThemeColor::unimportantSpanBackground,
                              this));
  }
  if (context.needle) {
    const QByteArray utf8 = text.toUtf8();
    const QColor color = views::resolve(ThemeColor::findMatch, this);
    for (const IndexRange& m : models::TextSearch::matches(
             std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
             *context.needle)) {
      paintRange(context, *laid, breaks, y, m.lower, m.upper, color);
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
      color = unemphasizedSelection(context.palette);
    }
    const std::int64_t from = sel.lower.line == l ? sel.lower.column : 0;
    const std::optional<std::int64_t> to =
        sel.upper.line == l ? std::optional<std::int64_t>(sel.upper.column) : std::nullopt;
    paintRange(context, *laid, breaks, y, from, to, color);
  }

  // The text: one laid-out line, clipped to each visual line that meets the
  // dirty band when it wraps.
  auto& counters = lineCache_->counters();
  const double dx = context.dx;
  const QRectF& r = context.dirty;
  if (breaks.size() <= 1) {
    laid->draw(painter, dx, y + metrics_.baseline, r.left(), r.right(), counters);
  } else {
    for (std::size_t i = 0; i < breaks.size(); ++i) {
      const double top = y + lh * static_cast<double>(i);
      if (!(top < r.bottom() && top + lh > r.top())) continue;
      const double x0 = laid->x(breaks[i]);
      const double w = i + 1 < breaks.size() ? laid->x(breaks[i + 1]) - x0 - 0.5 : context.width;
      painter.save();
      const QRectF clip(dx - 1, top, w + 1, lh);
      painter.setClipRect(clip, Qt::IntersectClip);
      laid->draw(painter, dx - x0, top + metrics_.baseline, std::max(clip.left(), r.left()),
                 std::min(clip.right(), r.right()), counters);
      painter.restore();
    }
  }

  if (const auto eol = differingEol(shown.row())) {
    const auto label = line(eolLabel(*eol), pillStyle, {});
    const std::size_t n = breaks.size();
    const double top = y + lh * static_cast<double>(n - 1);
    const double px = dx - laid->x(breaks[n - 1]) + laid->width() + metrics_.charWidth;
    QPainterPath pill;
    pill.addRoundedRect(QRectF(px, top + 2, label->width() + 8, lh - 4), 3, 3);
    painter.fillPath(pill, views::resolve(ThemeColor::changedSpanBackground, this));
    label->draw(painter, px + 4, top + metrics_.baseline - 0.5, r.left(), r.right(), counters);
  }

  if (composing) {
    const std::int64_t start = std::min<std::int64_t>(caret.column, lineText(l).size());
    const std::int64_t end = start + marked->text.size();
    const QColor color = context.palette.color(QPalette::Text);
    for (std::size_t i = 0; i < breaks.size(); ++i) {
      const std::int64_t segStart = breaks[i];
      const std::int64_t segEnd = i + 1 < breaks.size() ? breaks[i + 1] : text.size();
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
  painter.fillRect(QRectF(0, y, w, lh), views::resolve(ThemeColor::foldBandBackground, this));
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
    QString label;
    if (shown.isCollapsed()) {
      painter.fillRect(QRectF(0, y, gutterWidth_, lh),
                       views::resolve(ThemeColor::foldBandBackground, this));
      const QColor border = views::resolve(ThemeColor::foldBandBorder, this);
      painter.fillRect(QRectF(0, y, gutterWidth_, 1), border);
      painter.fillRect(QRectF(0, y + lh - 1, gutterWidth_, 1), border);
      label = QStringLiteral("⋯");
    } else if (shown.row() < map.rowCount()) {
      const std::optional<std::int64_t> own = map.row(shown.row()).line(side_);
      if (own && *own < count) label = QString::number(*own + 1);
    }
    if (label.isEmpty()) continue;
    const auto laid = line(label, gutterStyle, {});
    laid->draw(painter, gutterWidth_ - 7 - laid->width(), y + metrics_.baseline, 0, gutterWidth_,
               counters);
  }
}

}  // namespace tarvel::text
