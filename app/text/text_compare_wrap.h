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
// rows around it: at most what the pane shows and a key can reach from the
// caret (a page and more), while the rows after it stand in (a line without
// break opportunities never falls in step again after an insertion). The
// rest of such a line is walked in the background once typing pauses, and
// a caret move or a scroll walks on first where the stand-ins would be
// shown or reached. Counts are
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
  // The rest of a line an edit left pending is walked once edits have
  // paused this long.
  static constexpr std::chrono::milliseconds kRestDelay{120};
  // Rows walked past what a page down from the caret or the view can reach,
  // so that a move of a row or two walks nothing.
  static constexpr std::int64_t kRowsBeyond = 8;
  // Units a key, a caret move or a scroll may walk on the main thread to
  // reach rows past the exact ones; farther rows wait for the background.
  static constexpr std::int64_t kWalkBudget = 256 * 1024;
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
  // The pane of a side scrolled or moved its caret: rows of a pending line
  // it may show or reach by a key are walked first. While a pane applies an
  // edit the view passes through places it does not stay at (the rows
  // brought up to date before the caret is put back): the walk waits for
  // `followAfterEdit`, which the caret's move at the edit's end calls.
  void followView(Side side);
  void followAfterEdit();
  // Heights, pane caches and sizes after the wrap state changed, keeping
  // the scroll position, and `caretPane`'s caret in view (the pane whose
  // caret row was in view before the change, if any).
  void relayoutAfterWrapChange(DiffPaneView* caretPane = nullptr);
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
  // UTF-16 units walked on the main thread by edits, caret moves and
  // scrolls since the window opened (whole measurements not counted).
  std::int64_t unitsWalked() const noexcept { return unitsWalked_; }
  // UTF-16 units of long lines an edit left without rows, measured whole
  // on the main thread since the window opened.
  std::int64_t unitsMeasured() const noexcept { return unitsMeasured_; }
  // A line's rest walked in the background: running, and the walks
  // delivered into their lines.
  bool restTaskRunning() const noexcept { return restTask_ != nullptr; }
  bool restPending() const;
  int restsFinished() const noexcept { return restsFinished_; }
  // Runs on the worker thread before a line's rest is walked.
  std::function<void()> beforeRestWalk;

 private:
  bool isLarge() const;
  int tabWidth() const;
  models::WrapCounts measure(Side side, std::int64_t columns);
  // The rows of the long lines an edit brought, from those of the lines it
  // replaced where the edit tells how they relate.
  void rewrapEditedLines(Side side, std::int64_t start, std::int64_t removed, std::int64_t inserted,
                         std::int64_t columns);
  // How far an edit of a line of a side walks: what the pane may show of it
  // and a page down from the caret can reach.
  models::WrappedLine::Reach reach(Side side, std::int64_t line) const;
  // The last row of a line the pane of a side shows (0 when it shows none).
  std::int64_t lastShownRow(Side side, std::int64_t line, const models::WrappedLine& rows) const;
  // After a line's rows changed outside an edit: its count, the heights
  // and the panes.
  void lineRowsChanged(Side side, std::int64_t line, const models::WrappedLine& rows);
  // Walks the rest of a pending line in the background once edits pause.
  void scheduleRest();
  void startRest();
  void cancelRest();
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
  // The pane whose caret a relayout kept in view while the heights were
  // being computed: it is kept in view when they land.
  std::optional<Side> caretSideToReveal_;
  QTimer resizeTimer_;
  int backgroundMeasurements_ = 0;
  int droppedMeasurements_ = 0;
  std::int64_t unitsWalked_ = 0;
  std::int64_t unitsMeasured_ = 0;
  // The walk of a pending line's rest; a result is put in only while no
  // edit or new measurement came since it started (`restGeneration_`).
  std::shared_ptr<views::DetachedJob> restTask_;
  QTimer restTimer_;
  std::int64_t restGeneration_ = 0;
  int restsFinished_ = 0;
  bool following_ = false;
  std::array<bool, 2> followDeferred_{};
  std::array<QMetaObject::Connection, 2> scrollConnections_;
};

}  // namespace tarvel::text
