// Soft wrap in the text window: the wrap width from the left pane, the
// visual lines of every line of both sides (`WrapCounts`), and the height of
// each display row (the taller of its two lines) in the shared `ViewState`,
// so both panes, the gutter, the ruler and navigation keep rows level. Kept
// current while the user types, resizes, changes the font, filters rows or
// composes input-method text.
//
// Large documents are measured in the background: wrap counts of 50,000
// lines or more, or of a side whose longest line holds 256 KiB or more (or
// whose lines may hold 16 MiB together), and row heights of 5,000 wrapped
// lines or more. The rows of every long line (`WrappedLine`) are kept with
// the counts, so that the panes draw and move through a line of megabytes
// without measuring it, and an edit of such a line measures again only the
// rows around it. Counts are
// measured from snapshots of the buffers, so edits made while a measurement
// runs do not spoil it: they are logged, and when it arrives the logged
// edits move its entries and only the lines they brought are measured again.
// A result is dropped and the work started over only when the width, the
// tab width or a document itself changed meanwhile.
//
// Owned by the window's view controller; main thread only.
#pragma once

#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/models/json/uuid.h"
#include "app/models/text/text_buffer.h"
#include "app/models/text/wrap_counts.h"
#include "engine-interface/api/records.h"

namespace tarvel::views {
class DetachedJob;
}

namespace tarvel::text {

class DiffPaneView;
class TextCompareViewController;

class TextWrapController {
 public:
  using Side = api::Side;
  // Up to this many lines of both sides together are measured at once.
  static constexpr std::int64_t kSyncLineLimit = 49'999;
  // A side whose longest line is longer, or whose lines may be longer
  // together (its line count times its longest line), is measured in the
  // background: one 100 MB line takes longer than a line count says.
  static constexpr std::int64_t kSyncLineBytes = 256 * 1024;
  static constexpr std::int64_t kSyncBytes = 16 * 1024 * 1024;
  // Up to this many wrapped lines of both sides, heights are computed at once.
  static constexpr std::size_t kSyncHeightLimit = 4'999;
  static constexpr std::int64_t kMinimumColumns = 16;
  static constexpr std::chrono::milliseconds kResizeDelay{150};
  static constexpr char kSettingKey[] = "textWordWrap";

  explicit TextWrapController(TextCompareViewController& owner);
  ~TextWrapController();
  TextWrapController(const TextWrapController&) = delete;
  TextWrapController& operator=(const TextWrapController&) = delete;

  bool wordWrap() const noexcept { return wordWrap_; }
  // Flips the window's choice, stores it as the default for new windows
  // and wraps anew.
  void toggleWordWrap();
  // Decides the wrap width and the counts; `force` recomputes even when the
  // width is unchanged.
  void recomputeWrap(bool force);
  // The left pane's width changed.
  void scheduleWrapResize();
  // An edit replaced `removed` lines of a side at `start` by `inserted`.
  void linesReplaced(Side side, std::int64_t start, std::int64_t removed, std::int64_t inserted);
  // Heights, pane caches and sizes after the wrap state changed, keeping
  // the scroll position.
  void relayoutAfterWrapChange();
  void updateRowHeights();

  // The character columns of a visual line for the left pane's width now;
  // none while the pane has no width.
  std::optional<std::int64_t> columnsForWidth() const;

  // The rows of a line of at least `WrappedLine::kKeptBytes` at the wrap
  // columns in force; null while wrap is off or for a shorter line. A line
  // whose rows are not known is measured now, or taken as one row while a
  // measurement that will bring them runs.
  std::shared_ptr<const models::WrappedLine> wrappedLine(Side side, std::int64_t line);

  // --- State, for tests.

  const models::WrapCounts& counts(Side side) const noexcept { return counts_[api::index(side)]; }
  const models::WrappedLines& wrappedLines(Side side) const noexcept {
    return wrapped_[api::index(side)];
  }
  bool wrapTaskRunning() const noexcept { return wrapTask_ != nullptr; }
  bool heightTaskRunning() const noexcept { return heightTask_ != nullptr; }
  std::int64_t wrapGeneration() const noexcept { return wrapGeneration_; }
  // Background measurements started, and those dropped as stale.
  int backgroundMeasurements() const noexcept { return backgroundMeasurements_; }
  int droppedMeasurements() const noexcept { return droppedMeasurements_; }
  // Runs on the worker thread before a background measurement reads its
  // snapshots (tests hold it there to edit meanwhile).
  std::function<void()> beforeBackgroundMeasure;

 private:
  bool isLarge() const;
  int tabWidth() const;
  models::WrapCounts measure(Side side, std::int64_t columns);
  // The rows of the long lines an edit brought, from those of the lines it
  // replaced where the edit tells how they relate.
  void rewrapEditedLines(Side side, std::int64_t start, std::int64_t removed, std::int64_t inserted,
                         std::int64_t columns);
  void startBackgroundWrap(std::int64_t columns);
  void refreshPanes();

  TextCompareViewController& owner_;
  bool wordWrap_ = false;
  std::array<models::WrapCounts, 2> counts_;
  // The rows of the long lines of each side at the wrap columns in force,
  // and the documents they were measured for.
  std::array<models::WrappedLines, 2> wrapped_;
  std::array<models::Uuid, 2> wrappedIdentities_;
  std::int64_t wrapGeneration_ = 0;
  std::shared_ptr<views::DetachedJob> wrapTask_;
  // Edits per side since the running measurement took its snapshots.
  std::array<models::WrapEditLog, 2> editLogs_;
  std::int64_t heightGeneration_ = 0;
  std::shared_ptr<views::DetachedJob> heightTask_;
  QTimer resizeTimer_;
  int backgroundMeasurements_ = 0;
  int droppedMeasurements_ = 0;
};

}  // namespace tarvel::text
