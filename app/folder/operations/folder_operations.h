// The item operations of a folder window: which of them can run now, the
// row context menu, and the commands themselves (open the selected pairs,
// compare contents, copy and move to either side, move to the Trash,
// rename, new folder, change modification times, exclude, reveal in the
// file manager, synchronise).
//
// One FolderOperations per folder window, a child of its view controller,
// made on first use by of(). Every command reads its items from the outline
// a slice at a time, re-finds them by path in the background, plans there,
// checks that the plan touches only what was chosen, asks where needed, and
// runs through the window's OperationRunner; a long preparation shows in the
// status line and the cancel command stops it. Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/folder/operations/operation_planning.h"
#include "app/folder/operations/operation_texts.h"
#include "app/models/folder/node_ref.h"
#include "engine-interface/api/records.h"

class QAction;
class QMenu;
class QWidget;

namespace tarvel::folder {
class FolderCompareViewController;
class FolderItem;
}  // namespace tarvel::folder

namespace tarvel::shell {
class ComparisonWindow;
}

namespace tarvel::folder::ops {

class ExcludeSheet;
class NameInputSheet;
class OperationRunner;
class TouchSheet;

// The summary of the rows an operation applies to.
struct OperationSelection {
  struct Key {
    std::uint64_t revision = 0;           // the controller's selection revision
    const FolderItem* clicked = nullptr;  // the clicked row's item, none when none
    bool hasClicked = false;
    std::int64_t generation = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key;
  int count = 0;  // 0, 1, or 2 for two and more: validation needs no more
  FolderItem* single = nullptr;
  std::array<bool, 2> anyEntry{false, false};  // left, right
  bool anyBoth = false;
  bool anyText = false;
};

// Whether a node is a pair of files that opens as a comparison (a file on
// one side only counts; a folder, a link or an unreadable entry does not).
bool isFilePair(const api::FolderNode& node);

// "“name”已经不在原来的位置（对比已刷新）。请取消后重新选择。"
std::string selectionChangedText(const std::string& name);

class FolderOperations final : public QObject {
  Q_OBJECT

 public:
  // The operations of a window's view controller, made on first use.
  static FolderOperations* of(FolderCompareViewController* vc);
  // Every action this answers: compareSelectedFiles, compareContents,
  // copyToRight, copyToLeft, moveToRight, moveToLeft, moveToTrash,
  // renameItem, newFolder, touchItems, excludeItems, revealInFinder,
  // synchronizeFolders (and switchToOtherSide).
  static bool handles(const QString& action);

  FolderCompareViewController* controller() const { return vc_; }

  // The side that side-bound commands act on (the outline's active side); a
  // click in a side's columns makes it active.
  api::Side activeSide() const;
  void setActiveSide(api::Side side);

  bool canStartOperation() const;
  bool canOpenItems() const;
  bool isEditingText() const;

  // Whether `action` can run now, or once the running rescan has ended;
  // none for an action of others.
  std::optional<bool> validate(const QString& action);
  // The side-bound menu title of an action, or empty.
  static QString sideTitle(const QString& action, api::Side side);
  // Runs the action; false for an action of others. An action given while
  // something waits in the window's line waits behind it; an operation
  // also waits for a running rescan (an automatic refresh) or tree reload,
  // whose tree it acts on. In its turn it is checked again: one that can no
  // longer run beeps, and what waited behind it goes too.
  bool perform(const QString& action);

  OperationSelection operationSelection();
  std::optional<std::uint32_t> newFolderParent(const OperationSelection& selection, api::Side side);

  // The row context menu, its items validated and titled.
  QMenu* makeContextMenu(QWidget* parent);
  // Opens the context menu for the row under `pos` (viewport coordinates).
  void showContextMenu(const QPoint& pos);
  // The row the context menu was opened on, while it is open.
  void setClickedIndex(const QModelIndex& index) { clicked_ = index; }

  // The items the operations apply to: the clicked row alone when it lies
  // outside the selection, else the selected rows.
  std::vector<FolderItem*> effectiveItems() const;
  // The clicked row's item when it lies outside the selection, else none.
  FolderItem* clickedOutsideSelection() const;

  // How long an operation's preparation (reading its items from the
  // outline and planning) lasts before the status line says so, and how
  // many rows are read per turn of the event loop.
  void setPreparationPace(std::chrono::milliseconds showAfter, std::size_t itemsPerSlice) {
    showPreparationAfter_ = showAfter;
    itemsPerSlice_ = itemsPerSlice;
  }

  // --- Commands.
  void compareSelectedFiles();
  void compareContents();
  void transfer(api::Side from, bool move);
  void moveToTrash();
  void renameItem();
  void newFolder();
  void touchItems();
  void excludeItems();
  void revealInFinder();
  void synchronizeFolders();

  // --- Closing. Whether the window may close now; when an operation runs,
  // stops it (asking first while it executes) and closes the window once
  // it has ended.
  bool shouldClose(QWidget* window);
  // For quitting: the running operations of every folder window stopped
  // (asking once while any executes); false when the user keeps them.
  static bool anyRunning();
  // Starts the synchronisation once the window's first scan is in.
  static void syncAfterFirstScan(shell::ComparisonWindow& window);
  static QCoro::Task<bool> stopAll();

 private:
  explicit FolderOperations(FolderCompareViewController* vc);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A rescan (or its tree reload) runs over a shown result and nothing
  // else holds the window: an operation asked for now waits for its end.
  bool canWaitForRescan() const;
  OperationSelection::Key selectionKey() const;
  // False only when the summary validation keeps is current and fails
  // `test`: a command over many rows does not read them all again on the
  // main thread to learn that it cannot run.
  bool mayApply(const std::function<bool(const OperationSelection&)>& test) const;
  // Whether `action` acts on the comparison's items, so that it waits for
  // a rescan or tree reload to end.
  static bool needsIdleWindow(const QString& action);
  void performInTurn(const QString& action, const std::optional<std::string>& clickedKey);
  void run(const QString& action);

  // The items an operation applies to (the clicked row alone when it lies
  // outside the selection and `clickedRow` counts, else the selected rows)
  // that `keep` admits, read as values a slice of rows at a time; none when
  // `cancel` was set or the window went meanwhile.
  using Keep = std::function<bool(const api::FolderNode&)>;
  QCoro::Task<std::optional<ChosenItems>> chooseItems(client::CancelTokenPtr cancel, Keep keep,
                                                      bool clickedRow = true);
  // The preparation of an operation (its items read and planned): the
  // cancel command stops it, and once it has lasted showPreparationAfter_
  // the status line says so. `cancelledStatus`: the status text a cancel
  // shows, if any.
  void beginPreparing(const std::shared_ptr<OperationRunner>& runner,
                      std::optional<QString> cancelledStatus);
  void endPreparing(const std::shared_ptr<OperationRunner>& runner);
  // The preparation of a plan: the chosen items that `keep` admits, read in
  // slices, planned by `plan` in the background within the selection (on
  // `side`). None when the operation has ended instead: cancelled, nothing
  // chosen (a beep) or failed (the error alert titled `errorTitle`).
  QCoro::Task<std::shared_ptr<const api::FolderPlan>> planChosen(
      std::shared_ptr<OperationRunner> runner, Keep keep, api::Side side, PlanFunction plan,
      QString errorTitle);

  QCoro::Task<> runCompareContents(std::shared_ptr<OperationRunner> runner);
  QCoro::Task<> runTransfer(std::shared_ptr<OperationRunner> runner, api::Side from, bool move);
  QCoro::Task<bool> confirmTransfer(std::shared_ptr<const api::FolderPlan> plan, api::Side from,
                                    bool move);
  QCoro::Task<> runTrash(std::shared_ptr<OperationRunner> runner, api::Side side);
  QCoro::Task<> runNamed(std::shared_ptr<OperationRunner> runner, NameInputSheet* sheet,
                         std::shared_ptr<std::optional<api::FolderPlan>> prepared, api::Side side,
                         bool makesFolder);
  QCoro::Task<> runTouch(std::shared_ptr<OperationRunner> runner, TouchSheet* sheet,
                         std::vector<models::NodeRef> refs,
                         std::map<std::int64_t, std::vector<models::NodeRef>> groups,
                         api::Side side);
  QCoro::Task<> runExclude(std::shared_ptr<OperationRunner> runner, ExcludeSheet* sheet);
  QCoro::Task<> runSync(std::shared_ptr<OperationRunner> runner);
  QCoro::Task<> closeAfterStop(QPointer<QWidget> window);

  FolderCompareViewController* vc_;
  std::optional<OperationSelection> cache_;
  QPersistentModelIndex clicked_;
  std::weak_ptr<OperationRunner> preparing_;
  std::chrono::milliseconds showPreparationAfter_{500};
  std::size_t itemsPerSlice_ = 4096;
  bool keyboardMenu_ = false;
  bool stoppingForClose_ = false;
  bool closeApproved_ = false;
};

}  // namespace tarvel::folder::ops
