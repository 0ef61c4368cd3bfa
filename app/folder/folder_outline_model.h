// The outline's item model over the folder model's items: seven columns (the
// left name, size and date, the status, the right name, size and date), one
// row per item. Every cell keeps its text in the display role, also the
// status cell whose glyph the view paints, so screen readers and tests read
// what is shown.
//
// Children are read from the items' caches; a folder not loaded yet is
// loaded on first count when it is small, and in the background when it is
// large (the view is told when its rows arrive). Installing a new tree
// resets the model and frees the old tree only after the view has been told.
#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <QIcon>
#include <functional>

#include "app/folder/folder_cells.h"
#include "app/folder/folder_compare_model.h"
#include "app/folder/folder_icons.h"

namespace tarvel::folder {

class FolderOutlineModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    ItemRole = Qt::UserRole + 1,  // FolderItem* of the row (as quintptr)
    KeyRole,                      // the item's key
    StatusRole,                   // api::ItemStatus as int
    MissingSideRole,              // api::Side as int, or -1
    GlyphRole,                    // the status column's glyph character
  };
  // Folders whose counts add up to this or more load in the background.
  static constexpr std::uint64_t kBackgroundLoadAt = 501;

  explicit FolderOutlineModel(FolderCompareModel& model, QObject* parent = nullptr);

  // Shows a new tree (the top-level items, children filled in where
  // loaded). The previous tree lives until the view has been reset.
  void installRoots(FolderItems roots);
  // Shows a tree fetched for the same folders: merged into the shown items
  // where the keys still match, so only folders whose children changed are
  // reloaded (the whole tree above 128 of them). False, and nothing done,
  // when it cannot be merged (the caller installs it). The fetched items are
  // taken and freed in the background. Rows below the top level change
  // their data without a signal: the view repaints.
  bool mergeRoots(FolderItems& fetched);
  const FolderItems& roots() const noexcept { return roots_; }

  FolderItem* item(const QModelIndex& index) const;
  // The index of an item shown in this model's tree (column 0).
  QModelIndex indexOf(const FolderItem* item) const;

  // The fonts of the cells; the view sets them from its own font.
  void setFonts(const QFont& regular);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Tells the view that children were filled into items behind its back
  // (a batched load): rows are inserted under each item that had none.
  void childrenLoaded(const std::vector<FolderItem*>& items);
  // Whether a large folder's children are being loaded in the background.
  bool loadsChildren() const noexcept { return !loading_.empty(); }

 signals:
  // A large folder's children arrived in the background; the view expands it.
  void folderLoaded(const QModelIndex& index);
  // A load in the background has ended, with its children or without.
  void loadEnded();

 private:
  const FolderItems* childList(const QModelIndex& parent) const;
  void loadInBackground(const FolderItemPtr& item);

  FolderCompareModel& model_;
  FolderItems roots_;
  QFont regular_;
  QFont bold_;
  QFont digits_;
  QFont digitsBold_;
  mutable FolderIcons icons_;
  // Items whose rows the view has seen as empty; their arrival is an insert.
  mutable std::vector<FolderItem*> loading_;
};

}  // namespace tarvel::folder
