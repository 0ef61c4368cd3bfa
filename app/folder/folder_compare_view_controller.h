// The content of a folder comparison window: the outline, the placeholder
// that stands in for it while there is no result, and the status bar; and
// the window's scanning, tree state and expansion of differences.
//
// Scans run in the background with progress and cancel (the cancel command,
// Escape, stops them); a failed or cancelled rescan keeps the last result on
// screen and says so. Every tree change (a scan, a filter change) captures
// the expansion, selection and top row by item key, fetches the new tree in
// the background with the open folders loaded, installs it and restores the
// state. Expanding all differences loads the differing folders level by
// level in the background, then opens them one at a time in row order,
// giving the event loop a turn every few milliseconds.
#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QItemSelection>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStackedWidget>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/folder/folder_compare_model.h"
#include "app/shell/html_export.h"

class QKeyEvent;
class QShortcut;

namespace tarvel::views {
class PathBar;
class WaitingInput;
}  // namespace tarvel::views
namespace tarvel::shell {
class AutoRefresh;
}
namespace tarvel::platform {
class TimedMessage;
}

namespace tarvel::folder {

class FolderOutlineModel;
class FolderOutlineView;
class FolderPlaceholderView;
class FolderRulesSheet;
class FolderStatusBar;

// What the outline shows, by item key, so it survives a new tree.
struct FolderTreeState {
  std::unordered_set<std::string> expanded;
  std::vector<std::string> selected;  // in no particular order
  struct Anchor {
    std::string key;
    int offset = 0;  // how far the row's top lies above the view's top
  };
  std::optional<Anchor> anchor;
  // The view's current row and the row Shift extends the selection from,
  // so keys and clicks go on from where the user left them.
  std::optional<std::string> current;
  std::optional<std::string> selectionStart;
  // The scroll bar's value when captured: moved since, the user scrolled
  // and the view's top row then is the one to keep. None when the view is
  // emptied after the capture (other folders).
  std::optional<int> scrolledTo;
};

enum class ScanOutcome { done, cancelled, failed, superseded };

class FolderCompareViewController : public QWidget {
  Q_OBJECT

 public:
  // Trees of more open items than this are replaced rather than merged.
  static constexpr std::size_t kMergeLimit = 20'000;

  explicit FolderCompareViewController(std::unique_ptr<FolderCompareModel> model,
                                       QWidget* parent = nullptr);
  ~FolderCompareViewController() override;

  FolderCompareModel& model() { return *model_; }
  FolderOutlineModel& outlineModel() { return *outlineModel_; }
  FolderOutlineView* outline() const { return outline_; }
  FolderStatusBar* statusBar() const { return statusBar_; }
  FolderPlaceholderView* placeholder() const { return placeholder_; }
  views::PathBar* pathBar() const { return pathBar_; }
  // Whether the outline (not the placeholder) is on screen.
  bool showsOutline() const;

  // --- Scanning.
  QCoro::Task<ScanOutcome> scan();
  void startScan();  // scan() without waiting for it
  bool isScanning() const { return scanToken_ != nullptr; }
  bool isReloading() const { return reloadCancel_ != nullptr; }
  bool isExpanding() const { return expansionCancel_ != nullptr; }
  // Stops the running scan, else the preparation of a folder operation,
  // else the running expansion of differences.
  void cancelOperation();

  // --- A folder operation being prepared (its items read and planned).
  // While it lasts, the cancel command (Escape, the status line's cancel
  // button) runs `cancel`; once shown, the status line shows `text` with
  // its spinner, as for a scan. Set by the folder operations.
  void beginPreparation(std::function<void()> cancel);
  void showPreparation(const QString& text);
  void endPreparation();
  bool isPreparing() const { return static_cast<bool>(preparationCancel_); }

  // --- View filter.
  void setViewFilter(api::DisplayFilter filter);

  // --- Input while the window is busy (folder_compare_view_controller_input.cpp).
  // The window's one line of what the user gave it and that must wait:
  // every key, click and command given while the tree is being reloaded
  // (the reload puts the tree back as it stood when it began, so what came
  // meanwhile would be undone), and anything given while something waits.
  // Operations wait for a rescan too, since they act on its tree. What
  // waits is applied in order once that is over.
  const std::shared_ptr<views::WaitingInput>& waitingInput() const { return waiting_; }
  // Whether what waits in that line waits still: a scan, a tree reload, the
  // preparation of an operation, or an operation under way that is not
  // waiting for the user's answer to one of its sheets.
  bool workUnderWay() const;
  // Keeps a command given now for its turn when input must wait (what
  // waits then waits for all that work); true when kept.
  bool keepInLine(std::function<void(FolderCompareViewController&)> apply);
  // Keeps a key given to `to` (a widget of the window or of a sheet over
  // it) for its turn when input must wait, and then gives it to whatever
  // has the focus: keys given to a sheet wait only behind what is due to
  // reach it first, never behind the work (the progress sheet's keys stop
  // that work). True when kept.
  bool keepKey(QWidget* to, const QKeyEvent& key);
  // Whether `widget` belongs to the window or to a sheet or dialog over it
  // (not to a menu or a file panel).
  bool owns(const QWidget* widget) const;
  // Sends a key that stands for a menu item's command that this window or
  // the application serves as that command (refused with one beep when it
  // cannot run now). False for other keys: those of items served elsewhere
  // (select all, copy) are the focus widget's own.
  bool sendCommandKey(const QKeyEvent& key);

  // --- Folders (folder_compare_view_controller_folders.cpp).
  // Switches to two other folders and rescans, keeping the tree state by
  // key; refused with a beep while an operation runs, and with the alert
  // "无法打开对比" when the engine refuses the pair.
  void changeFolders(const std::string& left, const std::string& right);
  // A typed, browsed or dropped folder for one side; anything that is not
  // an existing folder is refused with a beep and the engine's message.
  void commitFolder(const std::string& path, api::Side side);
  void chooseFolder(api::Side side);
  bool dropFolders(const QList<QUrl>& urls, api::Side side);
  void swapSides();
  // Whether a folder operation is running for this window; set by the
  // folder operations.
  std::function<bool()> operationRunning;
  bool hasOperation() const { return operationRunning && operationRunning(); }
  // Whether that operation works now (reads, plans, runs, refreshes) rather
  // than waiting for the user's answer to one of its sheets; set by the
  // folder operations.
  std::function<bool()> operationAtWork;
  // A result exists, nothing runs (a report's copy of the tree included) and
  // no sheet is shown.
  bool canStartOperation() const;

  // --- Rules (folder_compare_view_controller_folders.cpp).
  void showRules();
  void applyRules(const api::FolderOptions& options);
  FolderRulesSheet* rulesSheet() const;

  // --- HTML report of the comparison (asks where, writes in the
  // background, says how it went).
  void exportHtmlReport();
  // Whether a report's copy of the tree is being made. Meanwhile nothing
  // changes the tree: a scan waits for the copy before it starts, and no
  // operation or rules sheet starts, so the report shows the tree as it
  // stood at the command.
  bool isPreparingReport() const { return reportsPreparing_ > 0; }

  // --- Automatic refresh: made when the window is first shown.
  void startAutoRefresh();
  shell::AutoRefresh* autoRefresh() const { return refreshMonitor_; }
  bool isBusyForRefresh() const;
  // A text window saved `path`: rescan (or schedule the automatic refresh)
  // when it lies under one of the folders.
  void refreshAfterSave(const QString& path);
  static bool isFile(const QString& file, const QString& root);

  // --- Tree state.
  FolderTreeState captureTreeState();
  // The shown item of a key, searched through loaded items only.
  FolderItem* itemForKey(const std::string& key) const;
  // The items of the selected rows in row order (an item under a closed
  // folder that stayed selected follows that folder's row).
  std::vector<FolderItem*> selectedItems() const;
  // The same items in no particular order, read from the selection's ranges
  // without sorting: for counts and tests that need no order.
  std::vector<FolderItem*> selectedItemsUnordered() const;
  // Visits the same items in the same order until `visit` returns false,
  // so that a question one item can answer does not read them all.
  void visitSelectedItems(const std::function<bool(FolderItem*)>& visit) const;
  // Moves on whenever the selection or the items it holds may have changed
  // (a new selection, rows loaded or removed, a new tree, new node data), so
  // what is worked out from the selection can be kept until then.
  std::uint64_t selectionRevision() const { return selectionRevision_; }
  // The selected rows as runs of adjacent rows under one parent (each row
  // once, as selectedItemsUnordered reads them), for reading their items a
  // slice at a time: a run's first row is held by a persistent index.
  struct SelectedRun {
    QPersistentModelIndex top;
    int count = 0;
  };
  std::vector<SelectedRun> selectedRowRuns() const;
  // One range per run of rows.
  static QItemSelection rowSelection(const FolderOutlineModel& model,
                                     const std::vector<RowRange>& runs);

  // --- Expansion of differences.
  void startExpandingDifferences();
  void cancelExpansion();
  void collapseAll();

  // --- Opening pairs. The router's open; set by the window's opener.
  std::function<void(const QString& left, const QString& right)> openPair;
  // Opens a file pair in its own window, or beeps.
  bool openFiles(FolderItem* item);
  void openSelection();
  void toggleSelectedFolders();

  // --- Status texts (plain, for tests and screen readers).
  QString statusText() const;
  QString infoText() const;
  void showTransientStatus(const QString& text, int seconds);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 signals:
  void scanEnded(tarvel::folder::ScanOutcome outcome);
  void reloadEnded();
  void expansionEnded();
  // The toolbar's filter control follows (enabled once a result exists).
  void scanStateChanged();
  // The window was switched to other folders (its title follows).
  void foldersChanged();
  // A timed message took the status line.
  void transientStatusShown(const QString& text);
  // A report's copy of the tree was made (or failed).
  void reportPrepared();

 private:
  void setUpWaitingInput();
  // Keeps the outline's key, click or wheel event for its turn when input
  // must wait; true when kept.
  bool keepOutlineInput(QEvent* event);
  // Gives a key that waited to what has the focus now (the outline when the
  // focus left the window), as the system gives a key: the focus widget may
  // claim it, else the window's own shortcut takes it.
  void giveKey(const QKeyEvent& key);
  // The window's own shortcut for `key` (Escape, which stops the work), if
  // any.
  QShortcut* windowShortcut(const QKeyEvent& key) const;
  // The view's top row and how far above the view's top its row starts.
  std::optional<FolderTreeState::Anchor> topAnchor() const;

  void treeChanged();
  QCoro::Task<> reload(FolderTreeState state, client::CancelTokenPtr cancel);
  // Expands the folders of `state`, then selects `selection`, or when none
  // is given the rows of the state's keys.
  // The view's top row is `anchor` (the state's, unless the user scrolled
  // since it was captured).
  void restore(const FolderTreeState& state, std::optional<std::vector<RowRange>> selection,
               const std::optional<FolderTreeState::Anchor>& anchor);
  void cancelReload();
  QCoro::Task<> expandDifferences(client::CancelTokenPtr token);
  void showExpansionProgress(long long count);
  // The status line's progress group: the scan's, else the preparation's,
  // else the expansion's text; hidden when none runs.
  void updateProgressGroup();
  void updateScanState();
  void updateStatusLine();
  std::pair<QString, QString> scanErrorText(const client::CallError& error) const;
  void toggleFolders(const std::vector<FolderItem*>& items);
  void recordHistory();
  void connectPathBar();
  void reconfigureAutoRefresh();
  void scheduleAutoRefresh();
  // Every scan, however started, tells the automatic refresh: a scan covers
  // what it would refresh, and one the user stopped stays stopped.
  void autoRefreshScanStarted();
  void autoRefreshScanEnded(ScanOutcome outcome);

  void updateWindowTitle();
  void alignPathBarDivider();
  // The report of the tree as it stands, copied in the background.
  QCoro::Task<shell::PreparedReport> prepareHtmlReport(api::HtmlOptions options);

  std::unique_ptr<FolderCompareModel> model_;
  std::shared_ptr<views::WaitingInput> waiting_;
  // The keys whose press waits in that line and whose release is still to
  // come: the release waits behind its press.
  std::unordered_set<int> keptPresses_;
  views::PathBar* pathBar_ = nullptr;
  QPointer<FolderRulesSheet> rulesSheet_;
  shell::AutoRefresh* refreshMonitor_ = nullptr;
  std::optional<FolderTreeState> pendingState_;
  FolderOutlineModel* outlineModel_;
  FolderOutlineView* outline_;
  FolderPlaceholderView* placeholder_;
  FolderStatusBar* statusBar_;
  QStackedWidget* stack_;

  client::CancelTokenPtr scanToken_;
  std::uint64_t scannedCount_ = 0;
  QString scanCurrent_;
  std::optional<client::CallError> scanError_;
  bool scanCancelled_ = false;
  bool hasFinishedFirstScan_ = false;

  std::unordered_set<std::string> rememberedExpansion_;
  client::CancelTokenPtr reloadCancel_;
  client::CancelTokenPtr expansionCancel_;
  std::optional<QString> expansionText_;
  std::function<void()> preparationCancel_;
  std::optional<QString> preparationText_;

  platform::TimedMessage* transient_ = nullptr;
  int reportsPreparing_ = 0;

  // The selection's count and sizes for the info text, kept per revision:
  // the status line is rewritten far more often than the selection changes.
  struct SelectionTotals {
    std::uint64_t revision = 0;
    std::size_t count = 0;
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    bool anyFile = false;
  };
  std::uint64_t selectionRevision_ = 1;
  std::optional<SelectionTotals> selectionTotals_;
};

}  // namespace tarvel::folder
