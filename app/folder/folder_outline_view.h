// The folder window's outline: a tree view over FolderOutlineModel with
// uniform 20-pixel rows, the status glyph painted in its column, and the
// side without an entry hatched by the row painting. Many folders open in
// one batch: their expansion is recorded first and the rows laid out once.
#pragma once

#include <QTreeView>
#include <functional>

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
  // Runs a pending layout now (row rectangles are then current).
  void layoutNow() { executeDelayedItemsLayout(); }

  std::function<void()> onReturn;
  std::function<void()> onSpace;

  // The two name columns share the width the other columns leave, equally
  // (at least 120 each); a column the user is dragging is left alone until
  // the drag ends.
  void fitNameColumns();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FolderOutlineModel* outline_ = nullptr;
  bool fitting_ = false;
};

}  // namespace tarvel::folder
