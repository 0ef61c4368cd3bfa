#include "app/text/diff_pane_view.h"

#include <QApplication>
#include <QPointer>
#include <QClipboard>
#include <QLayout>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/engine-client/engine.h"
#include "app/models/text/utf16.h"
#include "app/models/text/view_state.h"
#include "app/models/text/wrapped_line.h"
#include "app/platform/beep.h"
#include "app/platform/clipboard_text.h"
#include "app/shell/command_router.h"
#include "app/text/internal/diff_pane_parts.h"
#include "app/text/text_compare_model.h"
#include "app/views/diff_document_view.h"
#include "app/views/find_jobs.h"
#include "app/views/line_layout.h"
#include "app/views/text_editing.h"
#include "app/views/steady_scroll_bar.h"
#include "app/views/theme.h"
#include "engine-interface/api/functions.h"

namespace tarvel::text {

using internal::displayRowOf;
using internal::kAutoscrollMillis;
using models::DisplayRow;
using models::IndexRange;
using models::RowKind;
using models::TextPosition;
using views::LineKey;
using views::LineLook;
using views::ThemeColor;

namespace {

constexpr int kSeparatorFontPixels = 11;

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QColor secondaryLabel(const QPalette& p) { return withAlpha(p.color(QPalette::WindowText), 0.5); }

// The bytes [begin, end) of the UTF-16 units [from, to) (clamped) of a
// line of UTF-8 holding `length` units, found from whichever end of the
// line is nearer.
std::pair<std::size_t, std::size_t> bytesOfUnits(std::string_view utf8, std::int64_t length,
                                                 std::int64_t from, std::int64_t to) {
  to = std::clamp<std::int64_t>(to, 0, length);
  from = std::clamp<std::int64_t>(from, 0, to);
  if (static_cast<std::int64_t>(utf8.size()) == length) {  // ASCII
    return {static_cast<std::size_t>(from), static_cast<std::size_t>(to)};
  }
  if (to == length && length - from < from) {
    // Back from the end, a character at a time (four bytes are two units).
    std::int64_t units = length;
    std::size_t begin = utf8.size();
    while (begin > 0 && units > from) {
      --begin;
      while (begin > 0 && (static_cast<unsigned char>(utf8[begin]) & 0xC0) == 0x80) --begin;
      units -= static_cast<unsigned char>(utf8[begin]) >= 0xF0 ? 2 : 1;
    }
    return {begin, utf8.size()};
  }
  const std::size_t begin = models::utf8Offset(utf8, from);
  return {begin, begin + models::utf8Offset(utf8.substr(begin), to - from)};
}

}  // namespace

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
  // The document's width changes with every key typed into its widest line.
  setHorizontalScrollBar(new views::SteadyScrollBar(Qt::Horizontal));
  setVerticalScrollBar(new views::SteadyScrollBar(Qt::Vertical));
  // Tab reaches the pane; a click focuses it itself, in its turn when it
  // waits (a click focus given by the press would move it at once).
  setFocusPolicy(Qt::TabFocus);
  views::FocusInTurn::expose();
  setAttribute(Qt::WA_InputMethodEnabled);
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
  waiting_ = std::make_shared<views::WaitingInput>(
      this, [self = QPointer<DiffPaneView>(this)] { return self && self->preparingEdit_; });
  waiting_->addView(this);
}

DiffPaneView::~DiffPaneView() {
  if (counting_) counting_->cancel->cancel();
  if (widthScan_) widthScan_->cancel();
}

// --- Shorthands.

const models::TextBuffer& DiffPaneView::buffer() const { return model_->document(side_).buffer; }
const models::RowMap& DiffPaneView::rows() const { return model_->rowMap(); }
const models::DisplayMap& DiffPaneView::display() const { return state_->display; }

DiffPaneView::LongLine* DiffPaneView::longLine(std::int64_t line) const {
  const auto& document = model_->document(side_);
  const auto& b = document.buffer;
  if (line < 0 || line >= b.lineCount()) return nullptr;
  const std::string_view text = b.line(line);
  if (static_cast<std::int64_t>(text.size()) <= LaidOutLine::windowThreshold) return nullptr;
  for (LongLine& known : longLines_) {
    if (known.line == line && known.version == b.version() && known.identity == document.identity) {
      known.used = ++longLineUses_;
      return &known;
    }
  }
  // An older version of the line is not drawn again: its layouts go with it.
  std::erase_if(longLines_, [&](const LongLine& old) {
    if (old.line != line || old.identity != document.identity) return false;
    lineCache_->forget(*old.converted.text);
    return true;
  });
  // Beyond the lines a view shows, the one asked for least recently goes.
  keepLongLines(keptLongLines() - 1);
  // Nothing is converted yet: what is read of it is, a piece at a time. The
  // counts of its pieces land where the background count puts them.
  std::shared_ptr<views::LongText::Index> index;
  for (const CountedLine& counted : countedLines_) {
    if (counted.identity == document.identity && counted.version == b.version() &&
        counted.line == line) {
      index = counted.index;
    }
  }
  // A line asked for before its count has landed is counted next.
  if (index && !index->landed() && counting_) {
    auto& pending = counting_->lines;
    const auto next = pending.begin() + static_cast<std::ptrdiff_t>(counting_->current) + 1;
    const auto it = std::find_if(next, pending.end(),
                                 [&](const Counting::Line& l) { return l.index == index; });
    if (it != pending.end()) std::rotate(next, it, it + 1);
  }
  longLines_.push_back(LongLine{document.identity,
                                b.version(),
                                line,
                                {std::make_shared<const views::LongText>(
                                     b.lineOwner(line), text, b.lengthOfLine(line), longTally_,
                                     std::move(index)),
                                 nullptr},
                                ++longLineUses_});
  LongLine& added = longLines_.back();
  const WidthKey key{document.identity, std::max(metrics_.tabWidth, 1)};
  for (const MeasuredLine& measured : measuredLines_) {
    if (measured.key != key || measured.version != b.version() || measured.line != line) continue;
    added.converted.cells = measured.columns;
    added.converted.tabs = measured.tabs;
    if (!measured.tabs) lineCache_->seed(added.converted.text, {{0}, measured.columns});
  }
  return &added;
}

QString DiffPaneView::lineText(std::int64_t line) const {
  if (const LongLine* known = longLine(line)) return known->converted.text->toString();
  const auto& b = buffer();
  if (line < 0 || line >= b.lineCount()) return {};
  const std::string_view text = b.line(line);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::size_t DiffPaneView::keptLongLines() const {
  const double lh = std::max(metrics_.lineHeight, 1.0);
  return 8 + static_cast<std::size_t>(std::ceil(std::max(viewport()->height(), 0) / lh));
}

void DiffPaneView::keepLongLines(std::size_t count) const {
  while (longLines_.size() > count) {
    const auto oldest = std::ranges::min_element(longLines_, {}, &LongLine::used);
    views::letGoOfLongLine(oldest->converted, *lineCache_);
    longLines_.erase(oldest);
  }
}

std::shared_ptr<const views::LongText> DiffPaneView::longText(std::int64_t line) const {
  const LongLine* known = longLine(line);
  return known ? known->converted.text : nullptr;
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
  // A long line's converted text holds no font or colour: converting
  // megabytes again would hold up the change of font or appearance. Its
  // layout and its columns (which follow the tab width) go.
  for (LongLine& known : longLines_) {
    known.converted.laid = nullptr;
    known.converted.cells.reset();
  }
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
std::size_t DiffPaneView::lineCacheUnits() const { return lineCache_->units(); }
const views::LayoutCounters& DiffPaneView::lineCacheCounters() const {
  return lineCache_->counters();
}

void DiffPaneView::updateContentSize(bool repaint) {
  const auto& b = buffer();
  gutterWidth_ = PaneGeometry::gutterWidth(b.lineCount(), metrics_.charWidth);
  double width = 0;
  if (!state_->wrapColumns) {
    width = metrics_.charWidth * static_cast<double>(widestColumns()) + gutterWidth_ + textInset +
            PaneGeometry::rightMargin;
    if (heldWidth_ && *heldWidth_ > width) {
      width = *heldWidth_;
    } else {
      heldWidth_.reset();
    }
  } else {
    heldWidth_.reset();
  }
  double height = geometry().contentHeight();
  // The place after the last break, below every row, gets a line of its own
  // so that the caret there can be scrolled to.
  if (rows().rowCount() > 0 && !rowOfLine(b.lineCount() - 1)) height += metrics_.lineHeight;
  if (document_) {
    document_->setSize(QSizeF(width, height));
    document_->setSingleSteps(static_cast<int>(std::ceil(metrics_.charWidth * 2)),
                              static_cast<int>(std::ceil(metrics_.lineHeight)));
  }
  caret = b.clamp(caret);
  anchor = b.clamp(anchor);
  followClipView(repaint);
}

std::int64_t DiffPaneView::widestColumns() {
  const auto& document = model_->document(side_);
  const auto& b = document.buffer;
  const int tab = std::max(metrics_.tabWidth, 1);
  WidthKey key{document.identity, tab};
  if (widest_ && widest_->first == key) return shownColumns();
  // The widest line by display columns, tabs expanded.
  measuredLines_.clear();
  heldWidth_.reset();
  // Another document's or tab width's count is of no use any more.
  if (counting_) counting_->cancel->cancel();
  counting_ = nullptr;
  if (widthScan_) widthScan_->cancel();
  widthScan_ = nullptr;
  const std::int64_t count = b.lineCount();
  // Lines of more than `backgroundWidthBytes` have their pieces counted
  // with their columns, so that a place far into one is found without
  // counting it here (reading a line of 100 MB held the window for a tenth
  // of a second or more). In a document with several lines of more than
  // `countedPiecesBytes`, those have their pieces counted as well (their
  // columns are measured with the others'): a view full of them, far into
  // them, would count each from its start at its first paint. A single one
  // is counted as far as it is shown, once, and kept with its layout.
  std::vector<Counting::Line> pending;
  std::size_t widthLines = 0;
  if (b.maxLineUTF8() > countedPiecesBytes) {
    models::TextLines::Cursor cursor(b.lines());
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string_view text = cursor.line(i);
      if (static_cast<std::int64_t>(text.size()) <= countedPiecesBytes) continue;
      const bool width = static_cast<std::int64_t>(text.size()) > backgroundWidthBytes;
      widthLines += width ? 1 : 0;
      pending.push_back(
          {i, b.lineOwner(i), text, std::make_shared<views::LongText::Index>(), width});
    }
    if (pending.size() < 2) std::erase_if(pending, [](const Counting::Line& l) { return !l.width; });
    for (const Counting::Line& l : pending) {
      std::erase_if(countedLines_, [&](const CountedLine& c) { return c.line == l.line; });
      countedLines_.push_back({document.identity, b.version(), l.line, l.index});
    }
  }
  // The other lines are read here while that is quick; those of a large
  // document (a million lines held the window for a quarter of a second)
  // off the main thread, the width being the longest line's bytes taken as
  // columns until they are measured.
  const std::int64_t bound = count * std::min(b.maxLineUTF8(), backgroundWidthBytes);
  widest_ = std::pair(key, std::int64_t{0});
  if (bound <= syncWidthBytes) {
    WidthScan scan = scanWidths(b.lines(), tab, nullptr);
    widthBytesScanned_ += scan.bytesRead;
    widest_->second = scan.columns;
    for (MeasuredLine& line : scan.lines) {
      measuredLines_.push_back({key, b.version(), line.line, line.columns, line.tabs});
    }
  } else {
    widthScan_ = views::DetachedJob::start(
        [lines = b.lines(), tab](const views::DetachedJob& job) {
          return scanWidths(lines, tab, &job);
        },
        [self = QPointer<DiffPaneView>(this), key, version = b.version()](WidthScan scan) {
          if (self) self->widthScanned(key, version, std::move(scan));
        });
  }
  if (!pending.empty()) {
    counting_ = std::make_shared<Counting>(
        Counting{key, b.version(), api::CancelToken::create(), std::move(pending)});
    counting_->widthLines = widthLines;
    countStep();
  }
  return shownColumns();
}

std::int64_t DiffPaneView::shownColumns() const {
  // What the buffer says of its longest line (its bytes), until every line
  // is measured.
  if (widthMeasuring()) return std::max(widest_->second, buffer().maxLineUTF8());
  return widest_->second;
}

DiffPaneView::WidthScan DiffPaneView::scanWidths(const models::TextLines& lines, int tab,
                                                 const views::DetachedJob* job,
                                                 std::int64_t first,
                                                 std::optional<std::int64_t> end) {
  WidthScan out;
  models::TextLines::Cursor cursor(lines);
  const std::int64_t count = std::min(end.value_or(lines.count()), lines.count());
  for (std::int64_t i = first; i < count; ++i) {
    if (job && i % 8192 == 0 && job->cancelled()) return {};
    const std::string_view text = cursor.line(i);
    const auto bytes = static_cast<std::int64_t>(text.size());
    // Counted with its pieces instead.
    if (bytes > backgroundWidthBytes) continue;
    // A line of n bytes takes at most n × tab columns: lines that cannot
    // beat the widest so far are not read.
    if (bytes * tab <= out.columns) continue;
    out.bytesRead += bytes;
    const std::int64_t columns = PaneGeometry::displayColumns(text, tab);
    if (bytes > LaidOutLine::windowThreshold && out.lines.size() < 8) {
      out.lines.push_back({{}, 0, i, columns, text.find('\t') != std::string_view::npos});
    }
    out.columns = std::max(out.columns, columns);
  }
  return out;
}

void DiffPaneView::widthScanned(const WidthKey& key, std::int64_t version, WidthScan scan) {
  if (!widest_ || widest_->first != key) return;
  widthScan_ = nullptr;
  widest_->second = std::max(widest_->second, scan.columns);
  for (MeasuredLine& line : scan.lines) {
    line.key = key;
    line.version = version;
  }
  longLinesMeasured(key, scan.lines);
}

void DiffPaneView::countStep() {
  // A step of a few megabytes at a time, the next one started from the main
  // thread: while the window is busy (opening, a key) no count competes with
  // it for long, whatever the cores.
  constexpr std::size_t kStepBytes = std::size_t{4} << 20;
  const std::shared_ptr<Counting> job = counting_;
  const Counting::Line& line = job->lines[job->current];
  client::Engine::runDetached([self = QPointer<DiffPaneView>(this), job,
                               rest = line.text.substr(job->counted), tab = job->key.tabWidth,
                               cancel = job->cancel]() mutable {
    // Reads only the bytes, which the job's line keeps.
    std::optional<views::LongText::Counts> counts =
        views::LongText::countPieces(rest, tab, cancel.get(), kStepBytes);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Read only on the main thread, where the pane may have gone; the lines'
    // bytes are let go of there too, as the buffer's own are.
    QMetaObject::invokeMethod(
        app,
        [self, job = std::move(job), counts = std::move(counts)]() mutable {
          if (counts && self && self->counting_ == job && !job->cancel->isCancelled()) {
            self->piecesCounted(std::move(*counts));
          }
        },
        Qt::QueuedConnection);
  });
}

void DiffPaneView::piecesCounted(views::LongText::Counts counts) {
  Counting& job = *counting_;
  Counting::Line& line = job.lines[job.current];
  for (const views::LongText::PieceCount& piece : counts.pieces) {
    job.counted += static_cast<std::size_t>(piece.bytes);
    job.counts.pieces.push_back(piece);
  }
  job.counts.tabWidth = counts.tabWidth;
  if (job.counted < line.text.size()) {
    countStep();
    return;
  }
  // Every text read from those bytes, of any version, takes them.
  const MeasuredLine measured{job.key, job.version, line.line, job.counts.cells(),
                              job.counts.tabs()};
  const bool width = line.width;
  line.index->land(std::exchange(job.counts, {}));
  job.counted = 0;
  if (width) --job.widthLines;
  const WidthKey key = job.key;
  if (++job.current < job.lines.size()) {
    countStep();
  } else {
    counting_ = nullptr;
  }
  // The others' columns are the widest-line scan's.
  if (width) longLinesMeasured(key, {measured});
}

void DiffPaneView::longLinesMeasured(const WidthKey& key,
                                     const std::vector<MeasuredLine>& measured) {
  const auto& document = model_->document(side_);
  const auto& b = document.buffer;
  // Another document or tab width was scanned since: it measures its own.
  if (!widest_ || widest_->first != key) return;
  // Lines edited since are measured from their pieces' counts.
  for (const LongLine& known : longLines_) {
    if (known.identity != document.identity || known.version != b.version()) continue;
    if (const auto cells = known.converted.text->countedCells(widest_->first.tabWidth)) {
      widest_->second = std::max(widest_->second, *cells);
    }
  }
  for (const MeasuredLine& line : measured) {
    // The width scrolled over never shrinks with edits, so columns of an
    // older version still count.
    widest_->second = std::max(widest_->second, line.columns);
    if (line.version != b.version()) continue;
    if (measuredLines_.size() < 8) measuredLines_.push_back(line);
    LongLine* known = knownLongLine(line.line, line.version);
    if (known && !known->converted.cells) {
      known->converted.cells = line.columns;
      known->converted.tabs = line.tabs;
      // Laid out anew knowing its cells in all: its end is then measured
      // back from there.
      if (!line.tabs) {
        lineCache_->forget(*known->converted.text);
        lineCache_->seed(known->converted.text, {{0}, line.columns});
      }
    }
  }
  // A width measured narrower than the bytes shown so far is not taken
  // from under a view scrolled beyond it: it follows the view back left.
  if (document_ && scrollOffset().x() > 0) {
    heldWidth_ = std::max(heldWidth_.value_or(0), visibleDocumentRect().right());
  }
  updateContentSize();
  viewport()->update();
  if (onLongLinesCounted) onLongLinesCounted(*this);
}

DiffPaneView::LongLine* DiffPaneView::knownLongLine(std::int64_t line, std::int64_t version) {
  const models::Uuid& identity = model_->document(side_).identity;
  const auto known = std::ranges::find_if(longLines_, [&](const LongLine& l) {
    return l.line == line && l.version == version && l.identity == identity;
  });
  return known == longLines_.end() ? nullptr : &*known;
}

void DiffPaneView::patchLongLine(std::int64_t start, std::int64_t removed, std::int64_t inserted) {
  const std::optional<LineEdit> edit = std::exchange(lineEdit_, std::nullopt);
  // The model replaced other lines than the edit's (it clamped it): the
  // texts the pane holds are left to be found stale.
  if (!edit || start != edit->from.line || removed != edit->to.line - edit->from.line + 1 ||
      inserted != edit->lines) {
    return;
  }
  const auto& document = model_->document(side_);
  const auto& b = document.buffer;
  // The long lines before the edit are those of the new version too, those
  // after it move with the lines it added or took, also when the edited
  // line is a short one (typing next to a line of megabytes reads it no
  // more).
  auto [head, tail] = views::takeEditedLongLines(
      longLines_, *lineCache_, edit->from.line, edit->to.line, inserted,
      [&](const LongLine& known) {
        return known.identity == document.identity && known.version == edit->version;
      },
      [&](LongLine& known) { known.version = b.version(); });
  // The counts of lines' pieces stay with their bytes: those of the lines
  // above the edit and below it (moved) hold for the new version, and a
  // text read anew from such a line takes them; those of the lines it
  // replaced go.
  std::erase_if(countedLines_, [&](CountedLine& counted) {
    if (counted.identity != document.identity || counted.version != edit->version ||
        (counted.line >= edit->from.line && counted.line <= edit->to.line)) {
      return true;
    }
    if (counted.line > edit->to.line) counted.line += inserted - removed;
    counted.version = b.version();
    return false;
  });
  // The buffer keeps a character whole: an edit inside a surrogate pair is
  // not what it made, and the line is read anew.
  const auto splits = [](const views::LongText& text, std::int64_t at) {
    return at > 0 && at < text.size() && QChar::isLowSurrogate(text.at(at)) &&
           QChar::isHighSurrogate(text.at(at - 1));
  };
  views::LongLineText* first = head ? &head->converted : nullptr;
  views::LongLineText* last = removed == 1 ? first : tail ? &tail->converted : nullptr;
  if (first && splits(*first->text, edit->from.column)) {
    views::letGoOfLongLine(*first, *lineCache_);
    if (last == first) last = nullptr;
    first = nullptr;
  }
  if (last && splits(*last->text, edit->to.column)) {
    views::letGoOfLongLine(*last, *lineCache_);
    if (first == last) first = nullptr;
    last = nullptr;
  }
  // What a join takes from a line no text holds is read from the new line,
  // its bytes found from the nearer end.
  const auto newLine = [&](std::int64_t from, std::int64_t to) {
    const std::string_view utf8 = b.line(start);
    const std::int64_t length = b.lengthOfLine(start);
    const auto [begin, end] = bytesOfUnits(utf8, length, from, to);
    to = std::clamp<std::int64_t>(to, 0, length);
    from = std::clamp<std::int64_t>(from, 0, to);
    return std::make_shared<const views::LongText>(b.lineOwner(start), utf8.substr(begin, end - begin),
                                                   to - from, longTally_);
  };
  const views::LongLinesEdit applied{edit->from.column, edit->to.column, edit->first, edit->last,
                                     inserted};
  views::EditedLongLines edited = views::editLongLines(first, last, *lineCache_, applied, newLine);
  // A text that came out unlike the buffer's line, or of a line no longer
  // long, goes.
  const auto keep = [&](std::optional<views::LongLineText>& text, std::int64_t line) {
    if (!text) return;
    if (text->text->size() != b.lengthOfLine(line) ||
        static_cast<std::int64_t>(b.line(line).size()) <= LaidOutLine::windowThreshold) {
      views::letGoOfLongLine(*text, *lineCache_);
      return;
    }
    longLines_.push_back(
        LongLine{document.identity, b.version(), line, std::move(*text), ++longLineUses_});
  };
  keep(edited.first, start);
  keep(edited.last, start + inserted - 1);
  keepLongLines(keptLongLines());
}

void DiffPaneView::noteLinesReplaced(std::int64_t start, std::int64_t removed,
                                     std::int64_t inserted) {
  patchLongLine(start, removed, inserted);
  const auto& document = model_->document(side_);
  const int tab = std::max(metrics_.tabWidth, 1);
  if (!widest_ || widest_->first != WidthKey{document.identity, tab}) return;
  const auto& b = document.buffer;
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t end = std::min(b.lineCount(), start + inserted);
  std::int64_t& best = widest_->second;
  // The lines a large edit brings (a paste of a million held the window a
  // fifth of a second) are measured off the main thread as a large
  // document's are; lines over `backgroundWidthBytes`, which that scan
  // leaves to their counts, are still seen to here.
  std::vector<std::int64_t> longOnes;
  bool background = false;
  models::TextLines::Cursor cursor = b.cursor();
  if (end - first > syncWidthLines) {
    std::int64_t bytes = 0;
    for (std::int64_t i = first; i < end; ++i) {
      const auto size = static_cast<std::int64_t>(cursor.line(i).size());
      if (size > backgroundWidthBytes) {
        longOnes.push_back(i);
      } else {
        bytes += size;
      }
    }
    background = bytes > syncWidthBytes;
    if (background) {
      // A scan under way read an older text: one of the whole side takes
      // its place.
      const models::TextLines lines = b.lines();
      const bool whole = widthScan_ != nullptr;
      if (widthScan_) widthScan_->cancel();
      const std::int64_t from = whole ? 0 : first;
      const std::int64_t to = whole ? lines.count() : end;
      widthScan_ = views::DetachedJob::start(
          [lines, tab, from, to](const views::DetachedJob& job) {
            return scanWidths(lines, tab, &job, from, to);
          },
          [self = QPointer<DiffPaneView>(this), key = widest_->first,
           version = b.version()](WidthScan scan) {
            if (self) self->widthScanned(key, version, std::move(scan));
          });
    }
  }
  const auto measure = [&](std::int64_t i) {
    const std::string_view text = cursor.line(i);
    if (static_cast<std::int64_t>(text.size()) * tab <= best) return;
    // A long line being typed into knows its columns from the edit, or from
    // its pieces' counts.
    LongLine* known = knownLongLine(i, b.version());
    if (known && known->converted.cells) {
      best = std::max(best, *known->converted.cells);
      return;
    }
    if (known) {
      if (const auto cells = known->converted.text->countedCells(tab)) {
        best = std::max(best, *cells);
        return;
      }
    }
    // One whose pieces are being counted is measured when they land.
    if (counting_ && counting_->widthLines > 0 &&
        static_cast<std::int64_t>(text.size()) > backgroundWidthBytes) {
      return;
    }
    if (const views::LongText::Counts* counts = landedCounts(i, b.version(), tab)) {
      best = std::max(best, counts->cells());
      return;
    }
    widthBytesScanned_ += static_cast<std::int64_t>(text.size());
    const std::int64_t columns = PaneGeometry::displayColumns(text, tab);
    if (known) {
      known->converted.cells = columns;
      known->converted.tabs = text.find('\t') != std::string_view::npos;
    }
    best = std::max(best, columns);
  };
  if (background) {
    for (const std::int64_t i : longOnes) measure(i);
  } else {
    for (std::int64_t i = first; i < end; ++i) measure(i);
  }
}

api::Eol DiffPaneView::setEnding(api::Eol eol, std::int64_t line) {
  const std::int64_t before = buffer().version();
  const api::Eol previous = model_->setEol(eol, line, side_);
  const std::int64_t after = buffer().version();
  if (after == before) return previous;
  const models::Uuid& identity = model_->document(side_).identity;
  for (LongLine& known : longLines_) {
    if (known.identity == identity && known.version == before) known.version = after;
  }
  for (CountedLine& counted : countedLines_) {
    if (counted.identity == identity && counted.version == before) counted.version = after;
  }
  for (MeasuredLine& measured : measuredLines_) {
    if (measured.key.identity == identity && measured.version == before) measured.version = after;
  }
  return previous;
}

const views::LongText::Counts* DiffPaneView::landedCounts(std::int64_t line, std::int64_t version,
                                                          int tabWidth) const {
  const models::Uuid& identity = model_->document(side_).identity;
  for (const CountedLine& counted : countedLines_) {
    if (counted.line != line || counted.version != version || counted.identity != identity) {
      continue;
    }
    const views::LongText::Counts* counts = counted.index->counts();
    return counts && counts->tabWidth == tabWidth ? counts : nullptr;
  }
  return nullptr;
}

std::move_only_function<void(const models::TextBuffer&, const models::EditRecord&)>
DiffPaneView::countLongLinesOfEdit(std::shared_ptr<EditCounts> into) const {
  // Enough for any view of them; the rest are counted as they are read.
  constexpr std::size_t kMostLines = 64;
  return [into = std::move(into), tab = std::max(metrics_.tabWidth, 1)](
             const models::TextBuffer& edited, const models::EditRecord& record) {
    models::TextLines::Cursor cursor = edited.cursor();
    for (std::int64_t i = record.range.lower.line;
         i <= record.range.upper.line && into->size() < kMostLines; ++i) {
      const std::string_view text = cursor.line(i);
      if (static_cast<std::int64_t>(text.size()) <= countedPiecesBytes) continue;
      if (auto counts = views::LongText::countPieces(text, tab)) {
        into->emplace_back(i, std::move(*counts));
      }
    }
  };
}

void DiffPaneView::takeEditCounts(std::int64_t version, EditCounts& counts) {
  const models::Uuid& identity = model_->document(side_).identity;
  for (auto& [line, count] : counts) {
    std::erase_if(countedLines_, [&](const CountedLine& c) { return c.line == line; });
    auto index = std::make_shared<views::LongText::Index>();
    index->land(std::move(count));
    countedLines_.push_back({identity, version, line, std::move(index)});
  }
  counts.clear();
}

void DiffPaneView::dropEditCounts(std::int64_t version) {
  const models::Uuid& identity = model_->document(side_).identity;
  std::erase_if(countedLines_, [&](const CountedLine& c) {
    return c.version == version && c.identity == identity;
  });
}

void DiffPaneView::followClipView(bool repaint) {
  const int width = viewport()->width();
  if (document_) document_->updateScrollBars();
  updateCaretIndicator();
  if (repaint) viewport()->update();
  if (width != lastWidth_) {
    lastWidth_ = width;
    if (onWidthChanged) onWidthChanged(*this);
  }
}

double DiffPaneView::documentHeight() const { return documentSize().height(); }

QSizeF DiffPaneView::documentSize() const {
  if (!document_) return {0, 0};
  const QSizeF content = document_->size();
  const QSizeF view = document_->viewportSize();
  return {std::max(content.width(), view.width()), std::max(content.height(), view.height())};
}

// --- Appearance.

void DiffPaneView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // Colours live in the laid-out lines.
    clearLineCache();
    viewport()->update();
  }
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

void DiffPaneView::scrollContentsBy(int dx, int dy) {
  bool whole = dy != 0;
  if (heldWidth_ && visibleDocumentRect().right() < *heldWidth_) {
    heldWidth_ = visibleDocumentRect().right();
    updateContentSize();
    whole = true;
  }
  if (whole) {
    // The gutter stays put and rows are cheap to draw from the cache: redraw
    // rather than move pixels.
    viewport()->update();
  } else if (dx != 0) {
    // Sideways, the text's pixels move and only the strip they uncover is
    // drawn: a view full of long lines scrolled a character at each key
    // drew every line shown for it, in both panes. The gutter stays put,
    // and so do the labels of hidden rows, drawn again where they are.
    const auto left = static_cast<int>(std::ceil(gutterWidth_));
    viewport()->scroll(dx, 0, QRect(left, 0, std::max(viewport()->width() - left, 0),
                                    viewport()->height()));
    const PaneGeometry geo = geometry();
    const double top = scrollOffset().y();
    const auto [first, last] = geo.rowsBetween(top, top + viewport()->height());
    for (std::int64_t d = first; d <= last && d < display().count(); ++d) {
      if (!displayRowOf(display(), d).isCollapsed()) continue;
      viewport()->update(QRectF(0, geo.rowTop(d) - top, viewport()->width(), metrics_.lineHeight)
                             .toAlignedRect());
    }
  }
  // Placed after the pixels moved: a caret moved before marks them to be
  // drawn, and dirty pixels are not moved but drawn again.
  updateCaretIndicator();
  emit scrolled(scrollOffset());
}

void DiffPaneView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  followClipView();
}

// --- Geometry.

DiffPaneView::Breaks DiffPaneView::rowStarts(std::int64_t line) {
  static const Breaks unwrapped = std::make_shared<const std::vector<std::int64_t>>(1, 0);
  const auto& columns = state_->wrapColumns;
  if (!columns) return unwrapped;
  if (line < 0 || line >= buffer().lineCount()) return unwrapped;
  if (model_->isLoading(side_)) return unwrapped;
  const std::shared_ptr<const models::WrappedLine> kept = wrappedLine ? wrappedLine(line) : nullptr;
  if (marked && line == caret.line) {
    // The composing line changes with every keystroke: never in the cache.
    // A long one takes its kept rows with the composing text as an edit at
    // the caret; one of megabytes is read only around the caret.
    if (kept && longText(line)) {
      // Rows kept for another width or text stand until a measurement
      // under way brings the line's own.
      const bool current =
          kept->columns() == std::max<std::int64_t>(*columns, 1) &&
          kept->tabWidth() == std::max(metrics_.tabWidth, 1) &&
          kept->byteLength() == static_cast<std::int64_t>(buffer().line(line).size());
      return current ? composedRowStarts(kept) : Breaks(kept, &kept->starts());
    }
    const QByteArray text = composedLine().toUtf8();
    const std::string_view utf8(text.constData(), static_cast<std::size_t>(text.size()));
    if (kept) {
      const std::int64_t at = std::min<std::int64_t>(caret.column, buffer().lengthOfLine(line));
      return std::make_shared<const std::vector<std::int64_t>>(
          models::WrappedLine::joined(utf8, kept.get(), at, kept.get(), at,
                                      at + marked->text.size(), *columns, metrics_.tabWidth)
              .starts());
    }
    const auto breaks = api::wrapTextBreaks(
        utf8, static_cast<std::uint32_t>(std::clamp<std::int64_t>(*columns, 0, UINT32_MAX)),
        static_cast<std::uint32_t>(std::max(metrics_.tabWidth, 0)));
    auto result = std::make_shared<std::vector<std::int64_t>>(1, 0);
    result->insert(result->end(), breaks.begin(), breaks.end());
    return result;
  }
  // A long line's rows are kept whole and brought up to date by edits.
  if (kept) return Breaks(kept, &kept->starts());
  if (auto it = wrapCache_.find(line); it != wrapCache_.end()) return it->second;
  if (wrapCache_.size() > wrapCacheLimit) wrapCache_.clear();
  auto breaks = model_->wrapBreaks(side_, line, *columns);
  if (breaks.empty() || breaks.front() != 0) breaks.insert(breaks.begin(), 0);
  auto shared = std::make_shared<const std::vector<std::int64_t>>(std::move(breaks));
  wrapCache_.emplace(line, shared);
  return shared;
}

DiffPaneView::Breaks DiffPaneView::composedRowStarts(
    const std::shared_ptr<const models::WrappedLine>& kept) {
  const std::shared_ptr<const views::LongText> composed = composedLongText();
  const models::WrappedLine::Reach reach =
      wrapReach ? wrapReach(caret.line) : models::WrappedLine::Reach{};
  ComposedRows& rows = composedRows_;
  if (rows.starts && rows.text == composed && rows.kept == kept &&
      rows.exact == kept->exactRows() && rows.through == reach.through) {
    return rows.starts;
  }
  const std::int64_t at = std::min<std::int64_t>(caret.column, buffer().lengthOfLine(caret.line));
  const auto bytes =
      static_cast<std::int64_t>(buffer().line(caret.line).size()) + marked->text.toUtf8().size();
  const auto read = [&composed](std::int64_t unit, std::int64_t count) {
    QString scratch;
    const QByteArray utf8 = composed->view(unit, unit + count, scratch).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  };
  const models::WrappedLine walked =
      kept->edited(bytes, read, at, at, at + marked->text.size(), reach);
  rows = {composed, kept, kept->exactRows(), reach.through,
          std::make_shared<const std::vector<std::int64_t>>(walked.starts())};
  return rows.starts;
}

std::int64_t DiffPaneView::displayRow(double y) const { return geometry().displayRow(y); }

ScrollAnchor DiffPaneView::scrollAnchor(double y) const { return geometry().scrollAnchor(y); }

double DiffPaneView::yForScrollAnchor(double anchor) const { return geometry().y(anchor); }

std::shared_ptr<const LaidOutLine> DiffPaneView::line(
    const QString& text, std::uint8_t style, const models::SyntaxRuns& tokens) {
  return lineCache_->line(LineKey{text, style, tokens});
}

QString DiffPaneView::composedLine() const {
  QString text = lineText(caret.line);
  if (marked)
    text.insert(static_cast<qsizetype>(std::min<std::int64_t>(caret.column, text.size())),
                marked->text);
  return text;
}

std::shared_ptr<const views::LongText> DiffPaneView::composedLongText() const {
  if (!marked) return nullptr;
  std::shared_ptr<const views::LongText> base = longText(caret.line);
  if (!base) return nullptr;
  return composedLong_.text(std::move(base), caret.column, marked->text);
}

std::shared_ptr<const LaidOutLine> DiffPaneView::plainLine(std::int64_t l) {
  if (marked && l == caret.line) {
    if (auto composed = composedLongText()) {
      return lineCache_->line(LineKey{{}, textStyle, {}, std::move(composed)});
    }
    return line(composedLine(), textStyle, {});
  }
  if (LongLine* known = longLine(l)) {
    // Spares hashing megabytes for every measurement.
    if (!known->converted.laid) {
      known->converted.laid = lineCache_->line(LineKey{{}, textStyle, {}, known->converted.text});
    }
    return known->converted.laid;
  }
  return line(lineText(l), textStyle, {});
}

std::optional<std::int64_t> DiffPaneView::rowOfLine(std::int64_t l) const {
  const auto& map = rows();
  const std::int64_t counted = buffer().countedLineCount();
  if (l < counted) return map.rowForLine(l, side_);
  const std::int64_t after = counted == 0 ? 0 : map.rowForLine(counted - 1, side_) + 1;
  if (after >= map.rowCount()) return std::nullopt;
  return after;
}

bool DiffPaneView::rowsHoldEveryLine() const {
  if (model_->rowMapIsCurrent()) return true;
  const auto& map = rows();
  const std::optional<std::int64_t> last =
      map.rowCount() == 0 ? std::nullopt : map.lineAtOrBeforeRow(map.rowCount() - 1, side_);
  return (last ? *last + 1 : 0) == buffer().countedLineCount();
}

std::int64_t DiffPaneView::displayIndexOfLine(std::int64_t l) const {
  const auto& map = rows();
  if (map.rowCount() == 0) return 0;
  const std::optional<std::int64_t> row = rowOfLine(l);
  return row ? display().displayIndexForRow(*row) : display().count();
}

DiffPaneView::Location DiffPaneView::location(std::int64_t l, std::int64_t column) {
  const Breaks shared = rowStarts(l);
  const auto& breaks = *shared;
  const std::int64_t s = segmentIndex(column, breaks);
  const auto laid = plainLine(l);
  const double x = laid->x(column) - laid->x(breaks[static_cast<std::size_t>(s)]);
  const std::int64_t d = displayIndexOfLine(l);
  const double y = geometry().rowTop(d) + metrics_.lineHeight * static_cast<double>(s);
  return {x, y, s};
}

std::int64_t DiffPaneView::column(std::int64_t l, std::int64_t segment, double x) {
  const Breaks shared = rowStarts(l);
  const auto& breaks = *shared;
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
  const std::optional<std::int64_t> row = rowOfLine(l);
  return !row || display().isVisible(*row);
}

std::optional<std::int64_t> DiffPaneView::shownLine(std::int64_t from, bool forward) const {
  const std::int64_t count = buffer().lineCount();
  if (from < 0 || from >= count) return std::nullopt;
  const auto& map = rows();
  const auto& disp = display();
  if (map.rowCount() == 0 || disp.isIdentity()) return from;
  std::int64_t l = from;
  for (;;) {
    // The place after the last break has no row of its own and is always
    // shown, as isLineShown says.
    const std::optional<std::int64_t> row = rowOfLine(l);
    if (!row || disp.isVisible(*row)) return l;
    const std::int64_t r = *row;
    std::int64_t i = 0;
    if (forward) {
      const auto v = disp.nextVisibleRow(r + 1);
      if (!v) {
        const std::int64_t last = count - 1;
        if (last > l && !rowOfLine(last)) return last;
        return std::nullopt;
      }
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
  // The edit path places the caret, and its indicator, once the model holds
  // the edit: placing it where it was meanwhile would find the place of a
  // caret far into a new long line twice.
  if (editInProgress_) return;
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
  // Typing after the caret was moved starts an undo step of its own (the
  // edit path puts the run back after its own move).
  typing_.reset();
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
  updateInputMethod();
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

bool DiffPaneView::caretRowInView() {
  if (!document_ || !isLineShown(caret.line)) return false;
  const QRectF rect = caretRect();
  const QRectF visible = visibleDocumentRect();
  return rect.bottom() > visible.top() && rect.top() < visible.bottom();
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
    if (const auto text = longText(p.line)) {
      return {p.line, views::characterStep(*text, p.column, false)};
    }
    return {p.line, views::characterStep(lineText(p.line), p.column, false)};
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
    if (const auto text = longText(p.line)) {
      return {p.line, views::characterStep(*text, p.column, true)};
    }
    return {p.line, views::characterStep(lineText(p.line), p.column, true)};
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
    const Breaks shared = rowStarts(caret.line);
    const auto& breaks = *shared;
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
  const std::int64_t segment = n < 0 ? static_cast<std::int64_t>(rowStarts(target)->size()) - 1 : 0;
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
  return views::wordRange(text, index);
}

void DiffPaneView::wordStep(bool forward, bool extending) {
  // Within the line by the shared word rule; from its start or end into the
  // neighbouring line.
  const auto text = longText(caret.line);
  const std::optional<std::int64_t> column =
      text ? views::wordStep(*text, caret.column, forward)
           : views::wordStep(lineText(caret.line), caret.column, forward);
  const TextPosition target = column    ? TextPosition{caret.line, *column}
                              : forward ? positionAfter(caret, true)
                                        : positionBefore(caret, true);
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
  // The whole side takes the final line ending along, so a paste over the
  // whole side gives the same text back.
  const models::TextRange range = selection();
  const auto form = [](const models::TextBuffer& text, models::TextRange range) {
    const std::string copied = text.copiedText(range);
    return QString::fromUtf8(copied.data(), static_cast<qsizetype>(copied.size()));
  };
  if (buffer().spansAtLeast(range, platform::kBackgroundClipboardUnits)) {
    // Joined and converted in the background, from a copy of the buffer
    // that shares its lines and never changes (a cut goes on at once).
    platform::copyInBackground([text = buffer(), range, form] { return form(text, range); });
    return;
  }
  QApplication::clipboard()->setText(form(buffer(), range));
}

// --- Commands.

bool DiffPaneView::respondsTo(const shell::Command& command) const {
  const QString& a = command.action;
  return a == u"copy" || a == u"cut" || a == u"paste" || a == u"selectAll";
}

shell::Verdict DiffPaneView::validateCommand(const shell::Command& command, std::optional<bool>&) {
  const auto verdict = [](bool enabled) {
    return enabled ? shell::Verdict::enabled : shell::Verdict::disabled;
  };
  const QString& a = command.action;
  // Behind the window's work, or input that waits, the command waits for
  // its turn, and is asked again then: the selection it acts on is the one
  // what came before it leaves.
  if (waiting_->commandMustWait()) {
    if (a == u"cut") return verdict(!refusesEdits());
    if (a == u"paste") return verdict(!refusesEdits() && platform::clipboardHasText());
    return shell::Verdict::enabled;
  }
  if (a == u"copy") return verdict(hasSelection());
  if (a == u"cut") return verdict(hasSelection() && !isReadOnly());
  if (a == u"paste") return verdict(!isReadOnly() && platform::clipboardHasText());
  return shell::Verdict::enabled;
}

void DiffPaneView::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  // Made in its turn by what has the focus then (the other pane, the find
  // field), as it would have been given then.
  if (waiting_->keepCommand(this, [command](DiffPaneView& pane) {
        shell::CommandRouter::perform(pane.window(), command);
      })) {
    return;
  }
  if (a == u"copy") {
    copySelection();
  } else if (a == u"selectAll") {
    selectAll();
  } else if (a == u"cut" || a == u"paste") {
    // One undo step per command.
    if (undo_) undo_->beginUndoGrouping();
    if (a == u"cut") {
      cut();
    } else {
      paste();
    }
    if (undo_) undo_->endUndoGrouping();
  }
}

}  // namespace tarvel::text
