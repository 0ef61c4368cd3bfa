/*
 * Shows the comparison's tree of FolderItems as a Qt item model, with each index carrying its
 * item's raw pointer. installRoots() swaps the whole tree, mergeRoots() replaces changed child
 * lists. A folder's children are loaded in one of two ways, picked by its item count: rowCount()
 * loads a small folder on the spot, fetchMore() starts a background load for a large one. While
 * that runs the folder stands in loading_, which hides its children until childrenLoaded()
 * announces the rows. Old trees are released once the view has let go of their indexes.
 */
#include "app/folder/folder_outline_model.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <numeric>

#include "app/engine-client/folder_objects.h"
#include "app/platform/file_names.h"

namespace tarvel::folder {

namespace {

// Widening the first term carries the whole sum out in 64 bits. rowCount() and canFetchMore()
// compare it with the same limit and must go on doing so, or a folder could be loaded both ways or
// not at all.
std::uint64_t countSum(const api::FolderCounts& c) {
  return std::uint64_t{c.same} + c.unimportant + c.different + c.leftOnly + c.rightOnly +
         c.pending + c.errors;
}

const std::optional<api::FolderEntry>& entryOn(const api::FolderNode& node, api::Side side) {
  return side == api::Side::left ? node.left : node.right;
}

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

}  // namespace

FolderOutlineModel::FolderOutlineModel(FolderCompareModel& model, QObject* parent)
    : QAbstractItemModel(parent), model_(model) {
  setFonts(QApplication::font());
}

void FolderOutlineModel::setFonts(const QFont& regular) {
  regular_ = regular;
  bold_ = regular;
  bold_.setBold(true);
  digits_ = regular;
  digits_.setStyleHint(QFont::Monospace);
  // Just the family comes from the system's fixed font; the size stays that of `regular`, so
  // digits match the names.
  digits_.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  digitsBold_ = digits_;
  digitsBold_.setBold(true);
}

void FolderOutlineModel::installRoots(FolderItems roots) {
  beginResetModel();
  FolderItems old = std::exchange(roots_, std::move(roots));
  // A load still under way for the old tree then finds its folder missing from the list, and
  // childrenLoaded() inserts no rows for it.
  loading_.clear();
  endResetModel();
  // Only now has the view dropped every index into the old tree.
  releaseInBackground(std::move(old));
}

bool FolderOutlineModel::mergeRoots(FolderItems& fetched) {
  // A background load of a shown folder would never report back once the
  // folder is current again; a full reload is simpler than following it.
  if (roots_.empty() || !loading_.empty()) return false;
  std::optional<TreeMerge> merge = TreeMerge::merge(roots_, fetched);
  if (!merge) return false;
  FolderItems old;
  // Old children are moved aside, not destroyed, because the view may hold indexes to them until
  // the change is announced as done.
  const auto replace = [&](TreeMerge::Change& change) {
    FolderItem& owner = *change.item;
    if (owner.children_) {
      for (FolderItemPtr& child : *owner.children_) old.push_back(std::move(child));
    }
    owner.children_.reset();
    if (change.children) TreeMerge::adopt(owner, std::move(*change.children));
  };
  // 128 changes still go one by one, 129 cause a reset. Going one by one spares the view's
  // expansion and selection outside the changed folders, which a reset would lose.
  if (merge->needsReset || merge->changes.size() > 128) {
    beginResetModel();
    for (TreeMerge::Change& change : merge->changes) replace(change);
    endResetModel();
  } else {
    for (TreeMerge::Change& change : merge->changes) {
      FolderItem& owner = *change.item;
      const QModelIndex index = indexOf(&owner);
      const int rows = owner.children_ ? static_cast<int>(owner.children_->size()) : 0;
      if (rows > 0) {
        beginRemoveRows(index, 0, rows - 1);
        for (FolderItemPtr& child : *owner.children_) old.push_back(std::move(child));
        // An empty list, not yet a missing one: asked for rowCount() during endRemoveRows(), the
        // folder must answer 0, and without a list a small folder would load its children there
        // and then.
        owner.children_ = FolderItems();
        endRemoveRows();
      }
      owner.children_.reset();
      if (change.children && !change.children->empty()) {
        const int count = static_cast<int>(change.children->size());
        beginInsertRows(index, 0, count - 1);
        TreeMerge::adopt(owner, std::move(*change.children));
        endInsertRows();
      } else if (change.children) {
        TreeMerge::adopt(owner, {});
      }
    }
    // Every shown row picks up its new node data.
    if (!roots_.empty()) {
      emit dataChanged(index(0, 0),
                       index(static_cast<int>(roots_.size()) - 1, kFolderColumnCount - 1));
    }
  }
  releaseInBackground(std::move(old));
  releaseInBackground(std::move(fetched));
  return true;
}

// Indexes of another model give null. A stale index of this one isn't recognised and its pointer
// may dangle, so plain indexes must not be kept across a reset.
FolderItem* FolderOutlineModel::item(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<FolderItem*>(index.internalPointer());
}

QModelIndex FolderOutlineModel::indexOf(const FolderItem* item) const {
  if (item == nullptr) return {};
  return createIndex(item->row(), 0, const_cast<FolderItem*>(item));
}

// Null means not to be shown yet, which isn't the same as empty. A background load can fill the
// item's children before the view knows of them; the check of loading_ keeps index() and
// rowCount() silent about them until then.
const FolderItems* FolderOutlineModel::childList(const QModelIndex& parent) const {
  if (!parent.isValid()) return &roots_;
  FolderItem* owner = item(parent);
  if (owner == nullptr || !owner->children()) return nullptr;
  if (std::ranges::find(loading_, owner) != loading_.end()) return nullptr;
  return &*owner->children();
}

QModelIndex FolderOutlineModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= kFolderColumnCount || row < 0) return {};
  if (parent.isValid() && parent.column() != 0) return {};
  const FolderItems* list = childList(parent);
  if (list == nullptr || row >= static_cast<int>(list->size())) return {};
  return createIndex(row, column, (*list)[row].get());
}

QModelIndex FolderOutlineModel::parent(const QModelIndex& child) const {
  FolderItem* it = item(child);
  if (it == nullptr || it->parent() == nullptr) return {};
  return indexOf(it->parent());
}

// Not a plain getter: asking for a small folder's rows loads them. It answers 0 for a folder being
// loaded, for an unloaded item of another generation than the model's, and for a large unloaded
// folder, which is left to fetchMore().
int FolderOutlineModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  if (const FolderItems* list = childList(parent)) return static_cast<int>(list->size());
  FolderItem* owner = item(parent);
  if (owner == nullptr || !owner->isExpandable()) return 0;
  if (std::ranges::find(loading_, owner) != loading_.end()) return 0;
  if (owner->generation() != model_.generation()) return 0;
  if (countSum(owner->node().counts) >= kBackgroundLoadAt) return 0;
  // A small folder loads at once, before the view has seen it empty.
  return static_cast<int>(model_.children(owner).size());
}

int FolderOutlineModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() && parent.column() != 0 ? 0 : kFolderColumnCount;
}

// Answers without loading. The inherited version calls rowCount(), which would load small folders
// just to draw their expansion arrows.
bool FolderOutlineModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return !roots_.empty();
  if (parent.column() != 0) return false;
  FolderItem* owner = item(parent);
  return owner != nullptr && owner->isExpandable();
}

bool FolderOutlineModel::canFetchMore(const QModelIndex& parent) const {
  FolderItem* owner = item(parent);
  return owner != nullptr && owner->isExpandable() && !owner->children() &&
         owner->generation() == model_.generation() &&
         countSum(owner->node().counts) >= kBackgroundLoadAt &&
         std::ranges::find(loading_, owner) == loading_.end();
}

void FolderOutlineModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  FolderItem* owner = item(parent);
  // The index has a raw pointer, but the load needs the shared one, found in the parent's list
  // under the item's row.
  const FolderItems& siblings = owner->parent() != nullptr ? *owner->parent()->children() : roots_;
  if (owner->row() >= static_cast<int>(siblings.size())) return;
  loadInBackground(siblings[owner->row()]);
}

void FolderOutlineModel::loadInBackground(const FolderItemPtr& item) {
  // Marked at once, before the timer fires, so that a second fetchMore() for the folder is turned
  // down.
  loading_.push_back(item.get());
  // Started from the event loop, so rows never arrive inside fetchMore().
  QTimer::singleShot(0, this, [this, item] {
    // The guard and the item go in as parameters, which the coroutine's frame keeps; captures
    // would die with the lambda object when this call returns at the first suspension.
    [](QPointer<FolderOutlineModel> self, FolderCompareModel& model,
       FolderItemPtr item) -> QCoro::Task<> {
      auto load = model.loadChildren({item}, nullptr);
      co_await load;
      if (!self) co_return;
      self->childrenLoaded({item.get()});
      if (item->children()) emit self->folderLoaded(self->indexOf(item.get()));
      // Asked again, as a slot of folderLoaded may have deleted the outline. loadEnded also
      // follows a load that brought no children.
      if (self) emit self->loadEnded();
    }(QPointer<FolderOutlineModel>(this), model_, item);
  });
}

void FolderOutlineModel::childrenLoaded(const std::vector<FolderItem*>& items) {
  for (FolderItem* owner : items) {
    auto at = std::ranges::find(loading_, owner);
    const bool wasLoading = at != loading_.end();
    // Folders that aren't marked, such as those of a replaced tree, are passed over. One whose
    // load brought no list is just unmarked, so fetchMore() can try again.
    if (!wasLoading || !owner->children()) {
      if (wasLoading) loading_.erase(at);
      continue;
    }
    const int count = static_cast<int>(owner->children()->size());
    if (count == 0) {
      loading_.erase(at);
      continue;
    }
    beginInsertRows(indexOf(owner), 0, count - 1);
    // Unmarking between begin and end makes the rows visible exactly when Qt expects the count to
    // change. The entry is looked up again because slots run by beginInsertRows() may have changed
    // the list.
    loading_.erase(std::ranges::find(loading_, owner));
    endInsertRows();
  }
}

QVariant FolderOutlineModel::data(const QModelIndex& index, int role) const {
  FolderItem* it = item(index);
  if (it == nullptr) return {};
  const api::FolderNode& node = it->node();
  const auto column = static_cast<FolderColumn>(index.column());
  switch (role) {
    case ItemRole:
      return QVariant::fromValue(reinterpret_cast<quintptr>(it));
    case KeyRole:
      return fromUtf8(it->key());
    case StatusRole:
      return static_cast<int>(node.status);
    case MissingSideRole: {
      const auto missing = missingSide(node);
      return missing ? static_cast<int>(*missing) : -1;
    }
    case GlyphRole:
      return column == FolderColumn::status ? statusGlyph(node.status).symbol : QVariant();
    case Qt::SizeHintRole:
      return QSize(0, 20);
    default:
      break;
  }
  if (column == FolderColumn::status) {
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return statusGlyph(node.status).description;
      case Qt::ToolTipRole:
        return node.status == api::ItemStatus::same ? QVariant() : statusToolTip(node);
      case Qt::ForegroundRole:
        return statusGlyph(node.status).tint.resolve(nullptr);
      case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
      default:
        return {};
    }
  }
  // Status cells have returned above, so the column has a side here.
  const api::Side side = *columnSide(column);
  const std::optional<api::FolderEntry>& entry = entryOn(node, side);
  const bool newer = isNewerSide(node, side);
  const bool isName = column == FolderColumn::leftName || column == FolderColumn::rightName;
  const bool isDate = column == FolderColumn::leftDate || column == FolderColumn::rightDate;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      if (isName) return entry ? platform::shownName(platform::pathFromBytes(entry->diskName())) : QString();
      return fromUtf8(it->text(isDate, side));
    case Qt::ForegroundRole:
      if (isName && entry && entry->error) {
        return views::resolve(views::ThemeColor::folderError, static_cast<const QWidget*>(nullptr));
      }
      return textColor(node, side).resolve(nullptr);
    case Qt::FontRole:
      // Bold marks the newer side, in names and dates; sizes stay regular.
      if (isName) return newer ? bold_ : regular_;
      if (isDate) return newer ? digitsBold_ : digits_;
      return digits_;
    case Qt::TextAlignmentRole:
      if (!isName && !isDate) return int(Qt::AlignRight | Qt::AlignVCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
      if (!isName || !entry) return {};
      if (auto text = errorText(*entry)) return *text;
      if (entry->linkTarget) return QStringLiteral("→ ") + platform::shownName(platform::pathFromBytes(*entry->linkTarget));
      return {};
    case Qt::DecorationRole: {
      if (!isName || !entry) return {};
      return icons_.icon(*entry, node.isDir);
    }
    default:
      return {};
  }
}

QVariant FolderOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kFolderColumnCount) return {};
  const auto column = static_cast<FolderColumn>(section);
  switch (column) {
    case FolderColumn::leftName:
    case FolderColumn::rightName:
      if (role == Qt::DisplayRole) return QStringLiteral("名称");
      break;
    case FolderColumn::leftSize:
    case FolderColumn::rightSize:
      if (role == Qt::DisplayRole) return QStringLiteral("大小");
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case FolderColumn::leftDate:
    case FolderColumn::rightDate:
      if (role == Qt::DisplayRole) return QStringLiteral("修改时间");
      break;
    case FolderColumn::status:
      // The status column shows no title, just a tip and a text for assistive tools.
      if (role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) return QStringLiteral("状态");
      break;
  }
  return {};
}

Qt::ItemFlags FolderOutlineModel::flags(const QModelIndex& index) const {
  if (item(index) == nullptr) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace tarvel::folder
