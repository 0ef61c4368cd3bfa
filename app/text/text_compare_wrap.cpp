#include "app/text/text_compare_wrap.h"

#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "app/models/text/row_heights.h"
#include "app/models/text/utf16.h"
#include "app/platform/settings.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/views/editor_metrics.h"
#include "app/views/find_jobs.h"

namespace tarvel::text {

namespace {

constexpr std::array<api::Side, 2> kSides{api::Side::left, api::Side::right};

}  // namespace

TextWrapController::TextWrapController(TextCompareViewController& owner)
    : owner_(owner), wordWrap_(platform::storedFlag(TextWrapController::kSettingKey, false)) {
  resizeTimer_.setSingleShot(true);
  resizeTimer_.setInterval(kResizeDelay);
  QObject::connect(&resizeTimer_, &QTimer::timeout, [this] { recomputeWrap(false); });
  restTimer_.setSingleShot(true);
  restTimer_.setInterval(kRestDelay);
  QObject::connect(&restTimer_, &QTimer::timeout, [this] { startRest(); });
  for (const Side side : kSides) {
    DiffPaneView* pane = owner_.pane(side);
    scrollConnections_[api::index(side)] =
        QObject::connect(pane, &DiffPaneView::scrolled, pane, [this, side] { followView(side); });
    if (side == Side::left) pane->onWidthChanged = [this](DiffPaneView&) { scheduleWrapResize(); };
    // Without wrapping a composition never changes a row's height.
    pane->onCompositionChanged = [this] {
      if (owner_.viewState().wrapColumns) relayoutAfterWrapChange();
    };
    pane->wrappedLine = [this, side](std::int64_t line) { return wrappedLine(side, line); };
    pane->wrapReach = [this, side](std::int64_t line) { return reach(side, line); };
  }
}

TextWrapController::~TextWrapController() {
  for (const Side side : kSides) {
    DiffPaneView* pane = owner_.pane(side);
    pane->onWidthChanged = nullptr;
    pane->onCompositionChanged = nullptr;
    pane->wrappedLine = nullptr;
    pane->wrapReach = nullptr;
    QObject::disconnect(scrollConnections_[api::index(side)]);
  }
  cancelRest();
  if (wrapTask_) wrapTask_->cancel();
  if (heightTask_) heightTask_->cancel();
}

int TextWrapController::tabWidth() const { return views::EditorMetrics::current().tabWidth; }

bool TextWrapController::isLarge() const {
  const auto& model = *owner_.model();
  std::int64_t lines = 0;
  for (const Side side : kSides) {
    const models::TextBuffer& buffer = model.document(side).buffer;
    lines += buffer.lineCount();
    // The longest line as recorded may exceed the longest there is now
    // (edits never shrink it): an estimate from above.
    const std::int64_t longest = buffer.maxLineUTF8();
    if (longest >= kSyncLineBytes || buffer.lineCount() * longest > kSyncBytes) return true;
  }
  return lines > kSyncLineLimit;
}

std::optional<std::int64_t> TextWrapController::columnsForWidth() const {
  const DiffPaneView* pane = owner_.pane(Side::left);
  const double width = pane->viewport()->width();
  if (!(width > 0)) return std::nullopt;
  const double charWidth = pane->metrics().charWidth;
  if (!(charWidth > 0)) return kMinimumColumns;
  const auto columns =
      static_cast<std::int64_t>((width - (pane->gutterWidth() + 6) - charWidth) / charWidth);
  return columns < kMinimumColumns + 1 ? kMinimumColumns : columns;
}

models::WrapCounts TextWrapController::measure(Side side, std::int64_t columns) {
  const auto i = api::index(side);
  const TextCompareModel::Document& document = owner_.model()->document(side);
  const models::TextLines lines = document.buffer.lines();
  models::WrappedLines kept;
  const auto packed = measureWrapCounts(lines, 0, lines.count(), columns, tabWidth(), {}, &kept);
  wrapped_[i] = std::move(kept);
  wrappedIdentities_[i] = document.identity;
  return packed ? models::WrapCounts(*packed) : models::WrapCounts();
}

std::shared_ptr<const models::WrappedLine> TextWrapController::wrappedLine(Side side,
                                                                           std::int64_t line) {
  const std::optional<std::int64_t>& columns = owner_.viewState().wrapColumns;
  if (!columns) return nullptr;
  const TextCompareModel::Document& document = owner_.model()->document(side);
  const models::TextBuffer& buffer = document.buffer;
  if (line < 0 || line >= buffer.lineCount()) return nullptr;
  const auto size = static_cast<std::int64_t>(buffer.line(line).size());
  if (size < models::WrappedLine::kKeptBytes) return nullptr;
  // Until a measurement under way lands, a line it brings the rows of is
  // drawn with the rows it had (or as one row) rather than measured here.
  static const auto oneRow =
      std::make_shared<const models::WrappedLine>(*models::WrappedLine::measure({}, 1, 1));
  const auto i = api::index(side);
  models::WrappedLines& kept = wrapped_[i];
  if (wrappedIdentities_[i] != document.identity) {
    if (wrapTask_) return oneRow;
    kept.clear();
    wrappedIdentities_[i] = document.identity;
  }
  std::shared_ptr<models::WrappedLine>& rows = kept[line];
  const bool measured =
      rows && rows->columns() == std::max<std::int64_t>(*columns, 1) && rows->byteLength() == size;
  if (measured && (rows->tabWidth() == std::max(tabWidth(), 1) || wrapTask_)) return rows;
  if (wrapTask_) return oneRow;
  rows = std::make_shared<models::WrappedLine>(
      *models::WrappedLine::measure(buffer.line(line), *columns, tabWidth()));
  return rows;
}

void TextWrapController::toggleWordWrap() {
  wordWrap_ = !wordWrap_;
  platform::settingsStore().setValue(kSettingKey, models::JSONValue::boolean(wordWrap_));
  recomputeWrap(true);
}

void TextWrapController::recomputeWrap(bool force) {
  const std::optional<std::int64_t> columns = columnsForWidth();
  if (!columns) return;
  models::ViewState& state = owner_.viewState();
  if (!wordWrap_ || owner_.model()->hasBinarySide()) {
    if (!force && !state.wrapColumns) return;
    ++wrapGeneration_;
    cancelRest();
    if (wrapTask_) wrapTask_->cancel();
    wrapTask_.reset();
    DiffPaneView* caretPane = owner_.paneWithCaretInView();
    state.wrapColumns.reset();
    counts_ = {};
    wrapped_ = {};
    relayoutAfterWrapChange(caretPane);
    return;
  }
  if (!force && state.wrapColumns == columns) return;
  ++wrapGeneration_;
  cancelRest();
  // The running measurement finds the generation changed and starts over.
  if (wrapTask_) return;
  if (!isLarge()) {
    DiffPaneView* caretPane = owner_.paneWithCaretInView();
    state.wrapColumns = *columns;
    for (const Side side : kSides) counts_[api::index(side)] = measure(side, *columns);
    relayoutAfterWrapChange(caretPane);
    return;
  }
  startBackgroundWrap(*columns);
}

void TextWrapController::startBackgroundWrap(std::int64_t columns) {
  struct Snapshot {
    std::array<models::TextLines, 2> lines;
    std::array<models::Uuid, 2> identities;
  };
  Snapshot snapshot;
  const TextCompareModel& model = *owner_.model();
  for (const Side side : kSides) {
    const auto i = api::index(side);
    snapshot.lines[i] = model.document(side).buffer.lines();
    snapshot.identities[i] = model.document(side).identity;
    editLogs_[i] = {};
  }
  const std::int64_t generation = wrapGeneration_;
  const int tab = tabWidth();
  ++backgroundMeasurements_;
  struct Measured {
    std::array<models::WrapCounts, 2> counts;
    std::array<models::WrappedLines, 2> rows;
    // The text measured, for the lines edited meanwhile.
    std::array<models::TextLines, 2> lines;
  };
  wrapTask_ = views::DetachedJob::start(
      [lines = snapshot.lines, columns, tab,
       hook = beforeBackgroundMeasure](const views::DetachedJob& job) {
        if (hook) hook();
        std::optional<Measured> out{std::in_place};
        for (std::size_t i = 0; i < 2; ++i) {
          const auto packed = measureWrapCounts(
              lines[i], 0, lines[i].count(), columns, tab, [&job] { return job.cancelled(); },
              &out->rows[i]);
          if (!packed) return std::optional<Measured>();
          out->counts[i] = models::WrapCounts(*packed);
        }
        out->lines = lines;
        return out;
      },
      [this, generation, columns, tab,
       identities = snapshot.identities](std::optional<Measured> result) {
        wrapTask_.reset();
        const TextCompareModel& model = *owner_.model();
        const bool current = generation == wrapGeneration_ && tab == tabWidth() &&
                             identities[0] == model.document(Side::left).identity &&
                             identities[1] == model.document(Side::right).identity;
        if (!current || !result) {
          ++droppedMeasurements_;
          recomputeWrap(true);
          return;
        }
        // Edited meanwhile: the entries follow the edits and only the lines
        // they brought are measured again, on the text as it is now.
        // A long line edited within itself keeps the rows measured and
        // walks them again only around what changed; edits far apart in one
        // would leave rows between them unknown, and the measurement is
        // made again instead.
        bool remeasure = false;
        for (const Side side : kSides) {
          const auto i = api::index(side);
          const models::TextLines now = model.document(side).buffer.lines();
          const models::TextLines& measured = result->lines[i];
          models::WrappedLines& rows = result->rows[i];
          editLogs_[i].apply(
              result->counts[i],
              [&](std::int64_t start, std::int64_t count) {
                if (remeasure) return std::vector<std::uint8_t>();
                return measureWrapCounts(now, start, count, columns, tab, {}, &rows)
                    .value_or(std::vector<std::uint8_t>());
              },
              &rows,
              [&](std::int64_t line, std::int64_t was, models::WrappedLine& edited) {
                if (line >= now.count() || was >= measured.count()) return false;
                if (!edited.rebase(measured.line(was), measured.utf16Length(was), now.line(line),
                                   now.utf16Length(line), reach(side, line))) {
                  remeasure = true;
                  return false;
                }
                unitsWalked_ += edited.walked();
                return true;
              });
          if (remeasure) break;
          editLogs_[i] = {};
          wrappedIdentities_[i] = identities[i];
        }
        if (remeasure) {
          ++droppedMeasurements_;
          recomputeWrap(true);
          return;
        }
        DiffPaneView* caretPane = owner_.paneWithCaretInView();
        owner_.viewState().wrapColumns = columns;
        counts_ = std::move(result->counts);
        wrapped_ = std::move(result->rows);
        relayoutAfterWrapChange(caretPane);
        scheduleRest();
      });
}

void TextWrapController::scheduleWrapResize() {
  if (!wordWrap_) return;
  QWidget* window = owner_.window();
  if (!window || !window->isVisible()) return;
  if (!isLarge()) {
    recomputeWrap(false);
    return;
  }
  // A window manager's resize is a stream of sizes: a large document wraps
  // once the stream has paused.
  resizeTimer_.start();
}

void TextWrapController::linesReplaced(Side side, std::int64_t start, std::int64_t removed,
                                       std::int64_t inserted) {
  const auto i = api::index(side);
  if (wrapTask_) editLogs_[i].note(start, removed, inserted);
  // A rest walked for the text before the edit no longer fits it; it is
  // walked again once the keys pause.
  cancelRest();
  const std::optional<std::int64_t>& columns = owner_.viewState().wrapColumns;
  if (!columns) return;
  rewrapEditedLines(side, start, removed, inserted, *columns);
  scheduleRest();
  const models::TextLines lines = owner_.model()->document(side).buffer.lines();
  // The rows an edit left to its long lines; those without are measured
  // whole below.
  const auto brought = [&] {
    std::vector<const models::WrappedLine*> out;
    for (auto it = wrapped_[i].lower_bound(start);
         it != wrapped_[i].end() && it->first < start + inserted; ++it) {
      out.push_back(it->second.get());
    }
    return out;
  };
  const std::vector<const models::WrappedLine*> kept = brought();
  const auto fresh =
      measureWrapCounts(lines, start, inserted, *columns, tabWidth(), {}, &wrapped_[i]);
  for (const models::WrappedLine* rows : brought()) {
    if (std::find(kept.begin(), kept.end(), rows) == kept.end()) unitsMeasured_ += rows->walked();
  }
  std::vector<std::int64_t> before;
  if (removed == inserted) {
    for (std::int64_t l = start; l < start + removed; ++l) before.push_back(counts_[i].countOfLine(l));
  }
  counts_[i].replace(start, removed, inserted, fresh.value_or(std::vector<std::uint8_t>()));
  // An edit within lines that changed how many visual lines they take:
  // their rows take the new height now. The rows still pair the same lines,
  // and a large pair's new rows come only once the keys pause; until then
  // what is typed past a row's old end would not show, and the caret would
  // stand over the lines below.
  bool resized = false;
  for (std::int64_t l = start; l < start + static_cast<std::int64_t>(before.size()) && !resized;
       ++l) {
    resized = counts_[i].countOfLine(l) != before[static_cast<std::size_t>(l - start)];
  }
  if (resized) {
    // The other pane is painted again only if what it shows moved.
    DiffPaneView* other = owner_.pane(api::other(side));
    updateRowHeights();
    other->updateContentSize(false);
    if (!other->showsWhatItPainted()) other->viewport()->update();
  }
  // The pane's own caches and size are refreshed by the controller.
}

void TextWrapController::rewrapEditedLines(Side side, std::int64_t start, std::int64_t removed,
                                           std::int64_t inserted, std::int64_t columns) {
  const auto i = api::index(side);
  models::WrappedLines& kept = wrapped_[i];
  const TextCompareModel& model = *owner_.model();
  const models::TextBuffer& buffer = model.document(side).buffer;
  const auto take = [&kept](std::int64_t line) {
    const auto it = kept.find(line);
    return it == kept.end() ? nullptr : it->second;
  };
  const std::shared_ptr<models::WrappedLine> head = take(start);
  const std::shared_ptr<models::WrappedLine> tail =
      removed > 0 ? take(start + removed - 1) : nullptr;
  models::moveWrappedLines(kept, start, removed, inserted);
  if (wrappedIdentities_[i] != model.document(side).identity) return;

  // Where the edit's text lies: the first new line keeps the head's text up
  // to `from`, the last one goes on from `end` with the tail's from `to`.
  const models::EditRecord* record = model.editUnderWay();
  if (!record || (!head && !tail) || removed < 1 || inserted < 1) return;
  const models::TextRange& range = record->range;
  const auto& segments = record->removed.segments;
  if (range.lower.line != start || range.upper.line - range.lower.line + 1 != inserted ||
      static_cast<std::int64_t>(segments.size()) != removed) {
    return;
  }
  const std::int64_t from = range.lower.column;
  const std::int64_t to = segments.size() == 1 ? from + models::utf16Count(segments[0])
                                               : models::utf16Count(segments.back());
  const std::int64_t end = range.upper.column;
  const std::int64_t last = start + inserted - 1;
  const int tab = tabWidth();
  const auto isLong = [&buffer](std::int64_t line) {
    return static_cast<std::int64_t>(buffer.line(line).size()) >= models::WrappedLine::kKeptBytes;
  };
  const auto fits = [&](const std::shared_ptr<models::WrappedLine>& rows) {
    return rows->columns() == std::max<std::int64_t>(columns, 1) &&
           rows->tabWidth() == std::max(tab, 1);
  };
  if (inserted == 1 && head && head == tail && fits(head)) {
    // Typing: the line's rows are brought up to date where they lie.
    if (isLong(start)) {
      head->replace(buffer.line(start), from, to, end, reach(side, start));
      unitsWalked_ += head->walked();
      kept[start] = head;
    }
    return;
  }
  // The first line keeps the head's rows in place. A split whose halves
  // are both long copies the second half's rows out first: the first half
  // keeps the lists at their old size, and joining the halves again (the
  // undo, Backspace) copies only the second half's rows back in. (A split
  // at the start leaves them all to the second half, in place, below.)
  const bool split =
      head && tail == head && start != last && isLong(start) && isLong(last) && fits(tail);
  if (split) {
    kept[last] = std::make_shared<models::WrappedLine>(models::WrappedLine::joined(
        buffer.line(last), nullptr, 0, tail.get(), to, end, columns, tab, reach(side, last)));
    unitsWalked_ += kept[last]->walked();
  }
  if (head && isLong(start)) {
    if (fits(head)) {
      head->joinInPlace(buffer.line(start), from, start == last ? tail.get() : nullptr, to, end,
                        reach(side, start));
      kept[start] = head;
    } else {
      kept[start] = std::make_shared<models::WrappedLine>(models::WrappedLine::joined(
          buffer.line(start), head.get(), from, start == last ? tail.get() : nullptr, to, end,
          columns, tab, reach(side, start)));
    }
    unitsWalked_ += kept[start]->walked();
  }
  // The last line a split or a paste leaves, and the line a short line
  // joined onto the front of a long one leaves (Backspace, Delete or the
  // undo of Return at its start), is the tail's line with its front
  // replaced: its rows are brought up to date where they lie, those past
  // the edit shifted, instead of copied or measured whole.
  if (tail && isLong(last) && (last != start || !head) && !split) {
    if (fits(tail)) {
      tail->replace(buffer.line(last), 0, to, end, reach(side, last));
      kept[last] = tail;
    } else {
      kept[last] = std::make_shared<models::WrappedLine>(models::WrappedLine::joined(
          buffer.line(last), nullptr, 0, tail.get(), to, end, columns, tab, reach(side, last)));
    }
    unitsWalked_ += kept[last]->walked();
  }
}

std::int64_t TextWrapController::lastShownRow(Side side, std::int64_t line,
                                              const models::WrappedLine& rows) const {
  const TextCompareModel& model = *owner_.model();
  const models::RowMap& map = model.rowMap();
  // Rows of a stale map may put the line elsewhere: then only the caret
  // tells where the view is.
  if (!model.rowMapIsCurrent() || map.rowCount() == 0) return 0;
  const DiffPaneView* pane = owner_.pane(side);
  const PaneGeometry geometry = pane->geometry();
  const double lineHeight = geometry.lineHeight();
  const std::int64_t d = owner_.viewState().display.displayIndexForRow(map.rowForLine(line, side));
  const double top = geometry.rowTop(d);
  const double viewTop = pane->scrollOffset().y();
  const double viewBottom = viewTop + pane->viewport()->height();
  if (top >= viewBottom || top + lineHeight * double(rows.rowCount()) <= viewTop) return 0;
  return static_cast<std::int64_t>(std::floor((viewBottom - top) / lineHeight));
}

models::WrappedLine::Reach TextWrapController::reach(Side side, std::int64_t line) const {
  const DiffPaneView* pane = owner_.pane(side);
  const std::int64_t page = pane->pageLines();
  models::WrappedLine::Reach out;
  // The caret ends the edit: its row, a page down from it and the view
  // around it.
  out.ahead = 2 * page + kRowsBeyond;
  const auto i = api::index(side);
  if (const auto it = wrapped_[i].find(line); it != wrapped_[i].end()) {
    if (const std::int64_t shown = lastShownRow(side, line, *it->second); shown > 0) {
      out.through = shown + page + kRowsBeyond;
    }
  }
  out.catchUp = kWalkBudget;
  return out;
}

void TextWrapController::followView(Side side) {
  if (following_ || !owner_.viewState().wrapColumns) return;
  const auto i = api::index(side);
  if (std::ranges::any_of(kSides, [this](Side s) { return owner_.pane(s)->editInProgress(); })) {
    followDeferred_[i] = true;
    return;
  }
  followDeferred_[i] = false;
  DiffPaneView* pane = owner_.pane(side);
  const models::TextBuffer& buffer = owner_.model()->document(side).buffer;
  const std::int64_t page = pane->pageLines();
  following_ = true;
  for (auto& [line, rows] : wrapped_[i]) {
    if (!rows->pending() || line >= buffer.lineCount() ||
        rows->byteLength() != static_cast<std::int64_t>(buffer.line(line).size())) {
      continue;
    }
    std::int64_t wanted = lastShownRow(side, line, *rows);
    if (pane->caret.line == line) {
      wanted =
          std::max(wanted, DiffPaneView::segmentIndex(pane->caret.column, rows->starts()) + page);
    }
    if (wanted == 0) continue;
    wanted += page + kRowsBeyond;
    if (wanted < rows->exactRows()) continue;
    // Walked a page further still, so that the next few moves walk nothing.
    rows->extend(buffer.line(line), wanted + page, kWalkBudget);
    unitsWalked_ += rows->walked();
    if (rows->walked() > 0) lineRowsChanged(side, line, *rows);
  }
  following_ = false;
}

void TextWrapController::followAfterEdit() {
  for (const Side side : kSides) {
    if (followDeferred_[api::index(side)]) followView(side);
  }
}

void TextWrapController::lineRowsChanged(Side side, std::int64_t line,
                                         const models::WrappedLine& rows) {
  const auto i = api::index(side);
  DiffPaneView* pane = owner_.pane(side);
  if (counts_[i].countOfLine(line) != rows.rowCount()) {
    counts_[i].setCount(rows.rowCount(), line);
    const auto anchor = owner_.captureScrollAnchor();
    updateRowHeights();
    for (const Side s : kSides) owner_.pane(s)->updateContentSize();
    owner_.restoreScrollAnchor(anchor);
    owner_.updateRulerViewport();
  }
  pane->updateCaretIndicator();
  pane->viewport()->update();
}

bool TextWrapController::restPending() const {
  for (const models::WrappedLines& lines : wrapped_) {
    for (const auto& entry : lines) {
      if (entry.second->pending()) return true;
    }
  }
  return false;
}

void TextWrapController::cancelRest() {
  ++restGeneration_;
  restTimer_.stop();
  if (restTask_) restTask_->cancel();
  restTask_.reset();
}

void TextWrapController::scheduleRest() {
  // A measurement under way brings new rows for every long line.
  if (wrapTask_ || restTask_ || !restPending()) return;
  restTimer_.start();
}

void TextWrapController::startRest() {
  if (wrapTask_ || restTask_ || !owner_.viewState().wrapColumns) return;
  // The line holding the focused pane's caret first.
  std::optional<std::pair<Side, std::int64_t>> chosen;
  for (const Side side : kSides) {
    const DiffPaneView* pane = owner_.pane(side);
    const models::WrappedLines& lines = wrapped_[api::index(side)];
    const auto it = lines.find(pane->caret.line);
    if (it != lines.end() && it->second->pending() && (!chosen || pane->hasFocus())) {
      chosen = {side, it->first};
    }
  }
  for (const Side side : kSides) {
    for (const auto& [line, rows] : wrapped_[api::index(side)]) {
      if (!chosen && rows->pending()) chosen = {side, line};
    }
  }
  if (!chosen) return;
  const auto [side, line] = *chosen;
  const auto i = api::index(side);
  const TextCompareModel::Document& document = owner_.model()->document(side);
  const std::shared_ptr<models::WrappedLine> rows = wrapped_[i].at(line);
  if (line >= document.buffer.lineCount() ||
      rows->byteLength() != static_cast<std::int64_t>(document.buffer.line(line).size())) {
    return;
  }
  const std::int64_t generation = restGeneration_;
  restTask_ = views::DetachedJob::start(
      [lines = document.buffer.lines(), line, columns = rows->columns(), tab = rows->tabWidth(),
       from = rows->resumePoint(), hook = beforeRestWalk](const views::DetachedJob& job) {
        if (hook) hook();
        return models::WrappedLine::walkRest(lines.line(line), columns, tab, from,
                                             [&job] { return job.cancelled(); });
      },
      [this, generation, side, line, weak = std::weak_ptr<models::WrappedLine>(rows)](
          std::optional<models::WrappedLine::Rest> rest) {
        restTask_.reset();
        const auto i = api::index(side);
        const std::shared_ptr<models::WrappedLine> now = weak.lock();
        const auto it = wrapped_[i].find(line);
        // Only for the very rows it was walked for, with no edit since.
        if (rest && now && generation == restGeneration_ && it != wrapped_[i].end() &&
            it->second == now && now->finish(std::move(*rest))) {
          ++restsFinished_;
          lineRowsChanged(side, line, *now);
        }
        scheduleRest();
      });
}

void TextWrapController::refreshPanes() {
  for (const Side side : kSides) {
    DiffPaneView* pane = owner_.pane(side);
    pane->clearWrapCache();
    pane->preferredX.reset();
    pane->updateContentSize();
    pane->updateCaretIndicator();
    pane->viewport()->update();
  }
}

void TextWrapController::relayoutAfterWrapChange(DiffPaneView* caretPane) {
  const auto anchor = owner_.captureScrollAnchor();
  updateRowHeights();
  refreshPanes();
  owner_.restoreScrollAnchor(anchor);
  TextCompareViewController::revealCaret(caretPane);
  // Heights still being computed put the caret's row elsewhere: it is
  // revealed again when they land.
  caretSideToReveal_.reset();
  if (caretPane && heightTask_) caretSideToReveal_ = caretPane->side();
  owner_.updateRulerViewport();
}

void TextWrapController::updateRowHeights() {
  models::ViewState& state = owner_.viewState();
  const TextCompareModel& model = *owner_.model();
  ++heightGeneration_;
  if (!state.wrapColumns || model.rowMap().rowCount() == 0) {
    state.heights = models::RowHeights::uniform();
    return;
  }
  // The line being composed gets its live height; the stored counts stay.
  std::array<models::WrapCounts, 2> counts = counts_;
  for (const Side side : kSides) {
    DiffPaneView* pane = owner_.pane(side);
    if (!pane->marked) continue;
    counts[api::index(side)].setCount(
        static_cast<std::int64_t>(pane->rowStarts(pane->caret.line)->size()), pane->caret.line);
  }
  const std::array<std::int64_t, 2> lineCounts{model.document(Side::left).buffer.lineCount(),
                                               model.document(Side::right).buffer.lineCount()};
  if (counts[0].lines().size() + counts[1].lines().size() <= kSyncHeightLimit) {
    state.heights = models::computeRowHeights(model.rowMap(), state.display, counts, lineCounts);
    return;
  }
  // The running computation finds the generation changed and starts again.
  if (heightTask_) return;
  const std::int64_t generation = heightGeneration_;
  heightTask_ = views::DetachedJob::start(
      [rows = model.rowMap(), display = state.display, counts = std::move(counts),
       lineCounts](const views::DetachedJob&) {
        return models::computeRowHeights(rows, display, counts, lineCounts);
      },
      [this, generation](models::RowHeights heights) {
        heightTask_.reset();
        models::ViewState& viewState = owner_.viewState();
        if (generation != heightGeneration_ || !viewState.wrapColumns) {
          updateRowHeights();
          refreshPanes();
          return;
        }
        DiffPaneView* caretPane = owner_.paneWithCaretInView();
        if (const auto side = std::exchange(caretSideToReveal_, std::nullopt)) {
          caretPane = owner_.pane(*side);
        }
        const auto anchor = owner_.captureScrollAnchor();
        viewState.heights = std::move(heights);
        refreshPanes();
        owner_.restoreScrollAnchor(anchor);
        TextCompareViewController::revealCaret(caretPane);
        owner_.updateRulerViewport();
      });
}

}  // namespace tarvel::text
