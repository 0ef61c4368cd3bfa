// The folder window's outline: a tree view over FolderOutlineModel with
// uniform 20-pixel striped rows, the status glyph painted in its column, the
// right names indented by level like the left ones, and the side without an
// entry hatched by the row painting. Many folders open in one batch: their
// expansion is recorded first and the rows laid out once.
//
// The outline owns the active side, the side that side-bound commands act
// on: a click into a side's columns or Left and Right pick it. A selected
// row of the focused outline shows it: the active side's cells take the
// accent colour, the rest of the row a muted selection that keeps the
// status colours. The current cell follows it too (the left or right name),
// so screen readers see which side is active.
#pragma once

#include <QTreeView>
#include <functional>

#include "engine-interface/api/records.h"

namespace tarvel::folder {

class FolderOutlineModel;

class FolderOutlineView : public QTreeView {
  Q_OBJECT

 public:
  explicit FolderOutlineView(QWidget* parent = nullptr);

  void setOutlineModel(FolderOutlineModel* model);
  FolderOutlineModel* outlineModel() const { return outline_; }

  // Expands every index, then lays the rows out once.
  void expandBatch(const QModelIndexList& indexes);
  // Collapses every index, then lays the rows out once (one at a time, each
  // would look its row up and move every row below it).
  void collapseBatch(const QModelIndexList& indexes);
  // Runs a pending layout now (row rectangles are then current).
  void layoutNow() { executeDelayedItemsLayout(); }
  // Lays out every shown row anew; counted, for tests of what opening
  // folders costs (expand() without a layout pending lays out only the new
  // rows).
  void doItemsLayout() override;
  int fullLayouts() const { return fullLayouts_; }
  // The number of a cell among the outline's accessible children, as the
  // tree view counts them (the header's cells first, then row by row as
  // shown); -1 for a cell not shown.
  int accessibleCell(const QModelIndex& index) const;

  // Selects every shown row as one range per open folder (and one for the
  // top level). The tree view's own walks the rows one by one, making and
  // dropping two tracked indexes at each: a tenth of a second at 200,000.
  void selectAll() override;

  std::function<void()> onReturn;
  std::function<void()> onSpace;
  // Keeps input (a key, a click, the wheel) that must wait for its turn and
  // gives it back later; true when `event` was kept.
  std::function<bool(QEvent* event)> keepInput;
  // Sends a key that stands for one of the window's commands as that
  // command; true when it was one. Such a key comes here only when its menu
  // item is off (the command cannot run now): it is refused as the command,
  // never taken as the plain arrow or Home/End it carries.
  std::function<bool(const QKeyEvent& key)> onCommandKey;

  // The row Shift+click and Shift+arrows extend the selection from: the
  // last row clicked or moved to without Shift. Invalid when none is known
  // (the tree view then extends from the current row). Kept here because
  // the tree view keeps its own privately and forgets it with a new tree.
  QModelIndex selectionAnchor() const { return anchor_; }
  // Makes `anchor` the row to extend from, without changing the selection;
  // the current row becomes `current` (the anchor when invalid). For a tree
  // put back after a refresh as the user left it.
  void restoreCursor(const QModelIndex& anchor, const QModelIndex& current);

  api::Side activeSide() const { return activeSide_; }
  // Emits activeSideChanged when the side changes.
  void setActiveSide(api::Side side);
  // A click at viewport x: a side's columns make that side active; the
  // status column and the space beyond the columns leave it.
  void takeActiveSide(int x);
  // The selection look of a focused outline in an active window.
  bool isEmphasized() const;
  // How far the right name of an index is indented: as far as the tree
  // indents the left name of that row.
  int rightNameIndent(const QModelIndex& index) const;

  // The two name columns share the width the other columns leave, equally
  // (at least 120 each); a column the user is dragging is left alone until
  // the drag ends.
  void fitNameColumns();

 signals:
  void activeSideChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(
      const QModelIndex& index, const QEvent* event = nullptr) const override;
  // Tells a screen reader what the tree view tells it, the first cell that
  // came into the selection and the first that left it, without the tree
  // view's way of finding them: it lists every index of both selections,
  // 1.4 million for Ctrl+A over 200,000 rows.
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  // Toward `side`: opens or closes the folder first, then moves the active
  // side; true when the key was used.
  bool arrowToward(api::Side side);
  void keyPress(QKeyEvent* event);
  void followActiveSide();

  FolderOutlineModel* outline_ = nullptr;
  QPersistentModelIndex anchor_;
  // Set while restoreCursor moves the tree view's own anchor: the move then
  // leaves the selection alone.
  bool movingAnchor_ = false;
  int fullLayouts_ = 0;
  bool fitting_ = false;
  api::Side activeSide_ = api::Side::left;
};

}  // namespace tarvel::folder
