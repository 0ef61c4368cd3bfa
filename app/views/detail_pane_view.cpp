#include "app/views/detail_pane_view.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/views/eol_text.h"
#include "app/views/line_layout.h"
#include "app/views/long_line.h"
#include "app/views/internal/look.h"
#include "app/views/theme.h"

namespace tarvel::views {

using api::Side;

namespace {

constexpr double kTextInsetX = 6;
constexpr double kTextInsetY = 3;

int decimalDigits(std::int64_t n) {
  int digits = 1;
  for (n = std::max<std::int64_t>(n, 0); n >= 10; n /= 10) ++digits;
  return digits;
}

// Adds `format` over [start, start + length) of the line cut to the written
// part [from, to) of it; `position` takes a line index to its document
// position. A range outside the written part adds nothing.
template <class Position>
void markClipped(std::vector<DetailLineView::Mark>& marks, std::int64_t start, std::int64_t length,
                 std::int64_t from, std::int64_t to, const Position& position,
                 const QTextCharFormat& format) {
  const std::int64_t a = std::max(start, from);
  const std::int64_t b = std::min(start + length, to);
  if (a >= b) return;
  marks.push_back({position(a), position(b), format});
}

// Written between the pieces of a cluster longer than the grid keeps
// together: the text view then shapes, measures and wraps each piece on
// its own, as the panes draw them, and draws nothing for it.
constexpr char16_t kPieceBreak = u'\u200B';

}  // namespace

// ---------------------------------------------------------------------------
// DetailPaneView

DetailPaneView::DetailPaneView(QWidget* parent) : QWidget(parent) {
  rows_[0] = new DetailLineView(Side::left, this);
  rows_[1] = new DetailLineView(Side::right, this);
  reloadLines();
}

void DetailPaneView::setContent(std::optional<Content> content, std::optional<Caret> caret) {
  if (content == content_) {
    if (caret) showColumn(caret->side, caret->column);
    return;
  }
  content_ = std::move(content);
  reloadLines(caret);
}

void DetailPaneView::refreshMetrics() {
  const EditorMetrics& current = EditorMetrics::current();
  if (std::ranges::all_of(rows_, [&](DetailLineView* v) { return v->metrics() == current; }))
    return;
  for (DetailLineView* view : rows_) view->applyMetrics();
  reloadLines();
}

void DetailPaneView::showColumn(Side side, std::int64_t column) {
  rows_[api::index(side)]->showColumn(column);
}

void DetailPaneView::longTextsCounted() {
  for (DetailLineView* row : rows_) row->longTextCounted();
}

std::int64_t DetailPaneView::Line::length() const noexcept {
  return longText ? longText->size() : text.size();
}

QString DetailPaneView::Line::mid(std::int64_t from, std::int64_t to) const {
  if (longText) return longText->mid(from, to);
  return text.mid(from, to - from);
}

namespace {

// Drops the text of `line` when it is the side's line `number` written by
// stretches.
bool releaseLongText(std::optional<DetailPaneView::Line>& line, std::int64_t number) {
  if (!line || line->number != number || line->length() <= DetailLineView::wholeLineLimit) {
    return false;
  }
  line->text = QString();
  line->longText = nullptr;
  return true;
}

}  // namespace

bool DetailPaneView::releaseText(Side side, std::int64_t number) {
  bool released = false;
  if (content_) {
    released = releaseLongText(side == Side::left ? content_->left : content_->right, number);
  }
  for (DetailLineView* row : rows_) released = row->releaseText(side, number) || released;
  return released;
}

DetailLineView* DetailPaneView::lineView(Side side) const noexcept {
  return rows_[api::index(side)];
}

void DetailPaneView::reloadLines(std::optional<Caret> caret) {
  const std::int64_t largest =
      content_ ? std::max(content_->lineCounts[0], content_->lineCounts[1]) : 0;
  const int digits = std::max(decimalDigits(largest), 3);
  const Content* content = content_ ? &*content_ : nullptr;
  const auto caretOn = [&](Side side) {
    return caret && caret->side == side ? std::optional(caret->column) : std::nullopt;
  };
  rows_[0]->showLine(content && content->left ? &*content->left : nullptr, content, digits,
                     caretOn(Side::left));
  rows_[1]->showLine(content && content->right ? &*content->right : nullptr, content, digits,
                     caretOn(Side::right));
}

void DetailPaneView::paintEvent(QPaintEvent* event) {
  // Shows through the one-pixel gap between the two lines.
  QPainter painter(this);
  painter.fillRect(event->rect(), internal::separatorColor(palette()));
}

void DetailPaneView::resizeEvent(QResizeEvent*) {
  const int h = static_cast<int>(std::max((height() - 1) * 0.5, 0.0));
  rows_[0]->setGeometry(0, 0, width(), h);
  rows_[1]->setGeometry(0, h + 1, width(), std::max(height() - h - 1, 0));
}

// ---------------------------------------------------------------------------
// DetailLineView

DetailLineView::DetailLineView(Side side, QWidget* parent)
    : QWidget(parent),
      side_(side),
      metrics_(EditorMetrics::current()),
      text_(new QTextEdit(this)),
      number_(new QLabel(this)) {
  number_->setTextFormat(Qt::PlainText);
  number_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  text_->setReadOnly(true);
  text_->setAcceptRichText(false);
  text_->setUndoRedoEnabled(false);
  text_->setTextInteractionFlags(Qt::NoTextInteraction);
  text_->setFocusPolicy(Qt::NoFocus);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QTextDocument* doc = text_->document();
  doc->setDocumentMargin(0);
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  frame.setLeftMargin(kTextInsetX);
  frame.setRightMargin(kTextInsetX);
  frame.setTopMargin(kTextInsetY);
  frame.setBottomMargin(kTextInsetY);
  doc->rootFrame()->setFrameFormat(frame);
  applyMetrics();
}

void DetailLineView::applyMetrics() {
  metrics_ = EditorMetrics::current();
  rendered_ = false;
  written_.reset();
  number_->setFont(metrics_.font);
  QTextDocument* doc = text_->document();
  doc->setDefaultFont(metrics_.font);
  QTextOption option = doc->defaultTextOption();
  option.setTabs({});
  option.setTabStopDistance(metrics_.charWidth * metrics_.tabWidth);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc->setDefaultTextOption(option);
}

void DetailLineView::showLine(const DetailPaneView::Line* line,
                              const DetailPaneView::Content* content, int digits,
                              std::optional<std::int64_t> caret) {
  const double gutter = std::ceil(metrics_.charWidth * digits + 14);
  // The same line on the same background shows the same text. An edit or a
  // new comparison often changes one side only, and writing the other's
  // document again would lay its line out for nothing.
  const auto look = [](const DetailPaneView::Content* c) {
    return c ? std::optional(std::pair(c->kind, c->important)) : std::nullopt;
  };
  if (rendered_ && gutter == gutter_ && (line ? line_ == *line : !line_) &&
      look(content) == look(content_ ? &*content_ : nullptr)) {
    content_ = content ? std::optional(*content) : std::nullopt;
    if (caret) showColumn(*caret);
    return;
  }
  gutter_ = gutter;
  released_ = false;
  const std::optional<DetailPaneView::Line> previous = std::move(line_);
  line_ = line ? std::optional(*line) : std::nullopt;
  content_ = content ? std::optional(*content) : std::nullopt;
  // Writing the text resets the scroll position; the same line keeps it.
  const int scrolled = text_->verticalScrollBar()->value();

  const bool sameLine = line_ && shownNumber_ == line_->number;
  if (line_) {
    const int length = static_cast<int>(std::min<std::int64_t>(line_->length(), INT32_MAX));
    const auto revealAt = [&](const api::Span& span) {
      revealRange_ = Reveal{static_cast<int>(std::min<std::int64_t>(span.start, length))};
    };
    if (shownNumber_ != line_->number) {
      if (line_->spans.empty()) {
        revealRange_ = Reveal{0};
      } else {
        revealAt(line_->spans.front());
      }
    } else if (previous && previous->spans != line_->spans) {
      // An edit changed the line's differences: the first new one is shown,
      // since the kept scroll position need not show it (typing that makes
      // the line wrap puts it on a visual line below the view). Revealing
      // scrolls only as far as needed.
      const auto fresh = std::find_if(line_->spans.begin(), line_->spans.end(), [&](const auto& s) {
        return std::find(previous->spans.begin(), previous->spans.end(), s) ==
               previous->spans.end();
      });
      if (fresh != line_->spans.end()) revealAt(*fresh);
    }
    shownNumber_ = line_->number;
  } else {
    if (shownNumber_) revealRange_ = Reveal{0};
    shownNumber_.reset();
  }
  if (!sameLine) caretColumn_.reset();
  // A long line's stretch goes where the reveal points; without one it
  // stays where it was, as the scroll position does.
  const std::optional<Stretch> before = stretch_;
  placeStretch(revealRange_ ? std::optional<std::int64_t>(revealRange_->position) : std::nullopt);
  if (revealRange_ && waiting_) {
    revealRange_ = Reveal{static_cast<int>(stretch_ ? stretch_->from : 0)};
  }
  // The caret that moved on the line has the last word, before the text is
  // written: a key at the far end of a line of megabytes from its new
  // difference would otherwise write one stretch and then the other.
  if (caret) followCaret(*caret);
  const bool revealing = revealRange_.has_value();
  render();
  // A reveal on the same line moves on from where the user was.
  if (revealing && sameLine && stretch_ == before) text_->verticalScrollBar()->setValue(scrolled);
  layoutParts();
  if (!revealing) text_->verticalScrollBar()->setValue(scrolled);
  update();
}

void DetailLineView::showColumn(std::int64_t column) {
  const std::optional<Stretch> before = stretch_;
  if (!followCaret(column)) return;
  if (stretch_ != before) render();
  layoutParts();
  update();
}

bool DetailLineView::followCaret(std::int64_t column) {
  // The first caret on a line only sets where it is: moving to a line shows
  // its first difference. Later moves on a line written by stretches are
  // followed.
  if (!line_ || released_ || caretColumn_ == column) return false;
  const bool first = !caretColumn_;
  caretColumn_ = column;
  if (first || !stretch_) return false;
  // The caret moved on the line: a stretch waiting for the count no longer
  // goes where it was meant to.
  waiting_.reset();
  const std::int64_t length = line_->length();
  column = std::clamp<std::int64_t>(column, 0, length);
  // Within the stretch but away from its cut ends the caret is shown where
  // it is; near or past an end the stretch moves to it.
  const std::int64_t margin = stretchHalf / 4;
  const bool inside = (column >= stretch_->from + margin || stretch_->from == 0) &&
                      (column <= stretch_->to - margin || stretch_->to == length);
  if (!inside) placeStretch(column);
  revealRange_ = Reveal{static_cast<int>(std::min<std::int64_t>(column, INT32_MAX))};
  return true;
}

bool DetailLineView::releaseText(api::Side side, std::int64_t number) {
  bool released = false;
  if (content_) {
    released = releaseLongText(side == Side::left ? content_->left : content_->right, number);
  }
  if (side == side_ && releaseLongText(line_, number)) {
    released_ = true;
    released = true;
  }
  return released;
}

void DetailLineView::longTextCounted() {
  if (!waiting_ || released_ || !line_ || !line_->longText ||
      !line_->longText->reaches(*waiting_)) {
    return;
  }
  const std::int64_t at = *waiting_;
  placeStretch(at);
  render();
  revealRange_ = Reveal{static_cast<int>(std::min<std::int64_t>(at, INT32_MAX))};
  layoutParts();
  update();
}

void DetailLineView::placeStretch(std::optional<std::int64_t> around) {
  const std::int64_t length = line_ ? line_->length() : 0;
  if (around || length <= wholeLineLimit) waiting_.reset();
  if (length <= wholeLineLimit) {
    stretch_.reset();
    return;
  }
  // Reading the units before a place far into a line of megabytes not yet
  // counted held the window for a tenth of a second or more: it waits for
  // the count, the stretch staying where it was (at the start of a line
  // shown anew).
  const auto reaches = [&](std::int64_t at) {
    return !line_->longText || line_->longText->reaches(std::min(at + stretchHalf, length));
  };
  if (around && !reaches(*around)) {
    waiting_ = *around;
    around.reset();
    if (stretch_ && !reaches(stretch_->from)) stretch_.reset();
  }
  std::int64_t from = around ? *around - stretchHalf : stretch_ ? stretch_->from : 0;
  from = std::clamp<std::int64_t>(from, 0, length - 2 * stretchHalf);
  std::int64_t to = std::min(length, from + 2 * stretchHalf);
  // Never cut a surrogate pair.
  const auto lowHalf = [&](std::int64_t at) {
    return line_->longText ? QChar::isLowSurrogate(line_->longText->at(at))
                           : line_->text.at(at).isLowSurrogate();
  };
  if (from > 0 && lowHalf(from)) --from;
  if (to < length && lowHalf(to)) ++to;
  stretch_ = Stretch{from, to};
}

int DetailLineView::documentPosition(std::int64_t index) const noexcept {
  // Each piece of a long cluster written has a break written before it.
  const auto breaks = [this](std::int64_t at) {
    return static_cast<std::int64_t>(
        std::upper_bound(pieceStarts_.begin(), pieceStarts_.end(), at) - pieceStarts_.begin());
  };
  if (!stretch_) {
    index = std::clamp<std::int64_t>(index, 0, INT32_MAX);
    return static_cast<int>(std::min<std::int64_t>(index + breaks(index), INT32_MAX));
  }
  index = std::clamp(index, stretch_->from, stretch_->to);
  return static_cast<int>(index - stretch_->from + lead_ + breaks(index));
}

void DetailLineView::render() {
  if (released_) return;
  rendered_ = true;
  const QPalette& pal = palette();
  const bool present = line_.has_value();

  number_->setText(present ? QString::number(line_->number + 1) : QString());
  number_->setAccessibleName(number_->text());
  internal::setRoleColor(number_, QPalette::WindowText, internal::secondaryLabelColor(pal));

  QColor background = internal::textBackgroundColor(pal);
  if (content_) {
    if (auto fill = rowBackground(content_->kind, present, content_->important)) {
      background = resolve(*fill, pal);
    }
  }
  internal::setRoleColor(text_, QPalette::Base, background);

  const bool unimportant =
      content_ && content_->kind != models::RowKind::same && !content_->important;
  QString shown;
  QColor foreground = internal::textColor(pal);
  // The written part of the line and what stands before and after it.
  const auto length = present ? line_->length() : 0;
  const std::int64_t from = stretch_ ? stretch_->from : 0;
  const std::int64_t to = stretch_ ? stretch_->to : length;
  const QString ellipsis = QStringLiteral("…");
  lead_ = from > 0 ? static_cast<int>(ellipsis.size()) : 0;
  const bool trail = to < length;
  pieceStarts_.clear();
  if (present) {
    QString part = stretch_ || line_->longText ? line_->mid(from, to) : line_->text;
    // The pieces of long clusters, told with the units before the part that
    // they depend on.
    const std::int64_t context = std::min(from, cellsContext);
    const QString around = context > 0 ? line_->mid(from - context, to) : QString();
    const QStringView measured = context > 0 ? QStringView(around) : QStringView(part);
    for (std::int64_t i = 1; i < part.size(); ++i) {
      if (part[i].unicode() >= 0x300 && startsClusterPiece(measured, context + i)) {
        pieceStarts_.push_back(from + i);
      }
    }
    if (!pieceStarts_.empty()) {
      QString spaced;
      spaced.reserve(part.size() + static_cast<qsizetype>(pieceStarts_.size()));
      std::int64_t at = from;
      for (const std::int64_t start : pieceStarts_) {
        spaced.append(QStringView(part).sliced(at - from, start - at)).append(QChar(kPieceBreak));
        at = start;
      }
      spaced.append(QStringView(part).sliced(at - from));
      part = std::move(spaced);
    }
    shown = stretch_ ? (lead_ > 0 ? ellipsis : QString()) + part + (trail ? ellipsis : QString())
                     : std::move(part);
    if (unimportant) foreground = resolve(ThemeColor::unimportantText, pal);
  } else if (content_) {
    shown = side_ == Side::left ? QStringLiteral("左侧无对应行") : QStringLiteral("右侧无对应行");
    foreground = internal::tertiaryLabelColor(pal);
  }

  // What the document is to hold, built first: the same again (a line of
  // megabytes shown anew after a line break before it moved it to another
  // number) is not written, so its layout is kept.
  Written next;
  next.stretched = stretch_.has_value();
  next.text = std::move(shown);
  next.base.setFont(metrics_.font);
  next.base.setForeground(foreground);
  if (present) {
    const auto position = [this](std::int64_t index) { return documentPosition(index); };
    if (!unimportant) {
      // The highlighter gives tokens in text order: of a long line only
      // those that meet the written part are visited.
      const auto& tokens = line_->tokens;
      auto token = !stretch_
                       ? tokens.begin()
                       : std::partition_point(tokens.begin(), tokens.end(), [&](const auto& t) {
                           return t.start + t.length <= from;
                         });
      for (; token != tokens.end() && !(stretch_ && token->start >= to); ++token) {
        const std::optional<ThemeColor> colour = syntaxColor(token->kind);
        if (!colour) continue;  // the ordinary text colour
        QTextCharFormat f;
        f.setForeground(resolve(*colour, pal));
        markClipped(next.marks, token->start, token->length, from, to, position, f);
      }
    }
    for (const api::Span& span : line_->spans) {
      QTextCharFormat f;
      f.setBackground(resolve(span.important ? ThemeColor::changedSpanBackground
                                             : ThemeColor::unimportantSpanBackground,
                              pal));
      markClipped(next.marks, span.start, span.len, from, to, position, f);
    }
    if (stretch_) {
      QTextCharFormat cut;
      cut.setForeground(internal::tertiaryLabelColor(pal));
      const auto same = [](std::int64_t position) { return static_cast<int>(position); };
      if (lead_ > 0) markClipped(next.marks, 0, lead_, 0, lead_, same, cut);
      if (trail) {
        const auto end = static_cast<std::int64_t>(next.text.size());
        markClipped(next.marks, end - ellipsis.size(), ellipsis.size(), 0, end, same, cut);
      }
    }
    if (line_->eol) {
      next.label = QLatin1Char(' ') + eolText(*line_->eol) + QLatin1Char(' ');
      next.labelFormat.setFont(internal::systemFont(11));
      next.labelFormat.setForeground(internal::textColor(pal));
      next.labelFormat.setBackground(resolve(ThemeColor::changedSpanBackground, pal));
    }
  }
  // A text shown anew is read from its top.
  if (written_ == next) {
    text_->verticalScrollBar()->setValue(0);
    return;
  }
  written_ = std::move(next);
  const Written& w = *written_;

  // One edit block, the old text taken out in it too: the document is laid
  // out once, when it ends, rather than again for every colour set on it,
  // and the scroll bar a long text needs is not taken away and given back
  // (each a layout of the whole text at another width) by an empty
  // document in between.
  // A stretch of a long line is many visual lines: its scroll bar is
  // there before it is written, not brought in by its first layout, which
  // would lay it out again at the narrower width. A line written whole
  // takes it away again once written.
  if (w.stretched) text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QTextDocument* doc = text_->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  // The glyphs shaped by the layout are kept for painting: the document's
  // layout drops them, and each visual line painted shaped the whole
  // stretch again (a stretch of one script is one item).
  if (QTextLayout* kept = cursor.block().layout()) kept->setCacheEnabled(true);

  QTextBlockFormat block;
  block.setLineHeight(metrics_.lineHeight, QTextBlockFormat::FixedHeight);
  cursor.setBlockFormat(block);
  cursor.setBlockCharFormat(w.base);
  cursor.insertText(w.text, w.base);
  for (const Mark& mark : w.marks) {
    cursor.setPosition(mark.from);
    cursor.setPosition(mark.to, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(mark.format);
  }
  if (!w.label.isEmpty()) {
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" "), w.base);
    cursor.insertText(w.label, w.labelFormat);
  }
  cursor.endEditBlock();
  if (!w.stretched) text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->verticalScrollBar()->setValue(0);
}

void DetailLineView::layoutParts() {
  const int w = width();
  const int h = height();
  number_->setGeometry(0, static_cast<int>(kTextInsetY),
                       static_cast<int>(std::max(gutter_ - 5, 0.0)),
                       static_cast<int>(std::ceil(metrics_.lineHeight)));
  const int g = static_cast<int>(gutter_);
  text_->setGeometry(g, 0, std::max(w - g, 0), h);
  // The reveal waits until the text view has its real size on screen.
  if (revealRange_ && isVisible() && text_->viewport()->width() > 0 && h > 0) {
    reveal(std::min(documentPosition(revealRange_->position),
                    text_->document()->characterCount() - 1));
    revealRange_.reset();
  }
}

void DetailLineView::reveal(int position) {
  // The visual line holding the position is scrolled into view as the text
  // view reveals its cursor, but from the lines laid out alone: placing the
  // cursor measures its x, which shapes the whole stretch again.
  QTextDocument* doc = text_->document();
  const QTextBlock block = doc->findBlock(position);
  doc->documentLayout()->blockBoundingRect(block);  // laid out, if it was not
  const QTextLayout* layout = block.layout();
  const QTextLine line =
      layout ? layout->lineForTextPosition(position - block.position()) : QTextLine();
  if (!line.isValid()) return;
  const QRect rect =
      QRectF(0, layout->position().y() + line.y(), 1, line.height()).toRect();
  QScrollBar* bar = text_->verticalScrollBar();
  const int visible = text_->viewport()->height();
  if (rect.y() < bar->value()) {
    bar->setValue(rect.y());
  } else if (rect.y() + rect.height() > bar->value() + visible) {
    bar->setValue(rect.y() + rect.height() - visible);
  }
}

void DetailLineView::paintEvent(QPaintEvent* event) {
  // Only the number column shows beside the text view.
  QPainter painter(this);
  painter.fillRect(event->rect(), resolve(ThemeColor::gutterBackground, this));
  painter.fillRect(QRectF(gutter_ - 1, 0, 1, height()), resolve(ThemeColor::gutterSeparator, this));
}

void DetailLineView::resizeEvent(QResizeEvent*) { layoutParts(); }

void DetailLineView::showEvent(QShowEvent*) { layoutParts(); }

void DetailLineView::changeEvent(QEvent* event) {
  // Colours are resolved when the text is written, so a new appearance
  // writes it again (the scroll position stays).
  if (event->type() == QEvent::PaletteChange) {
    const int scrolled = text_->verticalScrollBar()->value();
    render();
    text_->verticalScrollBar()->setValue(scrolled);
  }
  QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------
// DetailResizeHandle

DetailResizeHandle::DetailResizeHandle(QWidget* parent) : QWidget(parent) {
  setToolTip(QStringLiteral("上下拖动调整细节窗格高度，双击恢复默认高度"));
  setAccessibleName(QStringLiteral("细节窗格"));
  setCursor(Qt::SizeVerCursor);
}

void DetailResizeHandle::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QPalette& pal = palette();
  painter.fillRect(event->rect(), internal::windowBackgroundColor(pal));
  const double middle = std::floor(height() * 0.5);
  painter.fillRect(QRectF(0, middle, width(), 1), internal::separatorColor(pal));
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath grip;
  grip.addRoundedRect(QRectF(width() * 0.5 - 14, middle - 1, 28, 3), 1.5, 1.5);
  painter.fillPath(grip, internal::withAlpha(internal::secondaryLabelColor(pal),
                                             internal::secondaryLabelColor(pal).alphaF() * 0.5));
}

void DetailResizeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  startY_ = event->scenePosition().y();
  if (onBeginResize) onBeginResize();
}

void DetailResizeHandle::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  startY_.reset();
  if (onReset) onReset();
}

void DetailResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  // Qt's y grows downwards; the delta grows as the mouse goes up.
  if (startY_ && onResize) onResize(*startY_ - event->scenePosition().y());
}

void DetailResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !startY_) return;
  startY_.reset();
  if (onEndResize) onEndResize();
}

}  // namespace tarvel::views
