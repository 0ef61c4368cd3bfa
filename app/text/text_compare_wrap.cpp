#include "app/text/text_compare_wrap.h"

#include <QScrollBar>
#include <algorithm>

#include "app/models/text/row_heights.h"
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
  for (const Side side : kSides) {
    DiffPaneView* pane = owner_.pane(side);
    if (side == Side::left) pane->onWidthChanged = [this](DiffPaneView&) { scheduleWrapResize(); };
    // Without wrapping a composition never changes a row's height.
    pane->onCompositionChanged = [this] {
      if (owner_.viewState().wrapColumns) relayoutAfterWrapChange();
    };
  }
}

TextWrapController::~TextWrapController() {
  for (const Side side : kSides) {
    DiffPaneView* pane = owner_.pane(side);
    pane->onWidthChanged = nullptr;
    pane->onCompositionChanged = nullptr;
  }
  if (wrapTask_) wrapTask_->cancel();
  if (heightTask_) heightTask_->cancel();
}

int TextWrapController::tabWidth() const { return views::EditorMetrics::current().tabWidth; }

bool TextWrapController::isLarge() const {
  const auto& model = *owner_.model();
  return model.document(Side::left).buffer.lineCount() +
             model.document(Side::right).buffer.lineCount() >
         kSyncLineLimit;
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

models::WrapCounts TextWrapController::measure(Side side, std::int64_t columns) const {
  const models::TextLines lines = owner_.model()->document(side).buffer.lines();
  const auto packed = measureWrapCounts(lines, 0, lines.count(), columns, tabWidth());
  return packed ? models::WrapCounts(*packed) : models::WrapCounts();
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
    if (wrapTask_) wrapTask_->cancel();
    wrapTask_.reset();
    state.wrapColumns.reset();
    counts_ = {};
    relayoutAfterWrapChange();
    return;
  }
  if (!force && state.wrapColumns == columns) return;
  ++wrapGeneration_;
  // The running measurement finds the generation changed and starts over.
  if (wrapTask_) return;
  if (!isLarge()) {
    state.wrapColumns = *columns;
    for (const Side side : kSides) counts_[api::index(side)] = measure(side, *columns);
    relayoutAfterWrapChange();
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
  wrapTask_ = views::DetachedJob::start(
      [lines = snapshot.lines, columns, tab,
       hook = beforeBackgroundMeasure](const views::DetachedJob& job) {
        if (hook) hook();
        std::optional<std::array<models::WrapCounts, 2>> out{std::in_place};
        for (std::size_t i = 0; i < 2; ++i) {
          const auto packed = measureWrapCounts(lines[i], 0, lines[i].count(), columns, tab,
                                                [&job] { return job.cancelled(); });
          if (!packed) return std::optional<std::array<models::WrapCounts, 2>>();
          (*out)[i] = models::WrapCounts(*packed);
        }
        return out;
      },
      [this, generation, columns, tab,
       identities = snapshot.identities](std::optional<std::array<models::WrapCounts, 2>> result) {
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
        for (const Side side : kSides) {
          const auto i = api::index(side);
          const models::TextLines now = model.document(side).buffer.lines();
          editLogs_[i].apply((*result)[i], [&](std::int64_t start, std::int64_t count) {
            return measureWrapCounts(now, start, count, columns, tab)
                .value_or(std::vector<std::uint8_t>());
          });
          editLogs_[i] = {};
        }
        owner_.viewState().wrapColumns = columns;
        counts_ = std::move(*result);
        relayoutAfterWrapChange();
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
  if (wrapTask_) editLogs_[api::index(side)].note(start, removed, inserted);
  const std::optional<std::int64_t>& columns = owner_.viewState().wrapColumns;
  if (!columns) return;
  const models::TextLines lines = owner_.model()->document(side).buffer.lines();
  const auto fresh = measureWrapCounts(lines, start, inserted, *columns, tabWidth());
  counts_[api::index(side)].replace(start, removed, inserted,
                                    fresh.value_or(std::vector<std::uint8_t>()));
  // The pane's own caches and size are refreshed by the controller.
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

void TextWrapController::relayoutAfterWrapChange() {
  const auto anchor = owner_.captureScrollAnchor();
  updateRowHeights();
  refreshPanes();
  owner_.restoreScrollAnchor(anchor);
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
    const auto breaks = pane->wrapBreaks(pane->caret.line);
    counts[api::index(side)].setCount(static_cast<std::int64_t>(breaks.size()), pane->caret.line);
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
        const auto anchor = owner_.captureScrollAnchor();
        viewState.heights = std::move(heights);
        refreshPanes();
        owner_.restoreScrollAnchor(anchor);
        owner_.updateRulerViewport();
      });
}

}  // namespace tarvel::text
