// The list of the synchronisation preview: one row per section header,
// planned item, skipped-group header and skipped entry, each with a
// disclosure triangle (headers), a tick (sections and items), a symbol, the
// main text cut in its middle and a detail at the end. Headers and items
// are told apart by how far their tick is indented.
//
// The rows come from the sheet's SyncPreviewModel; folding and unfolding
// inserts or removes just the rows that appear or go, so selections
// elsewhere in the list survive.
#pragma once

#include <QAbstractListModel>
#include <QRect>
#include <QTreeView>
#include <functional>
#include <vector>

#include "app/models/folder/sync_preview_model.h"

namespace tarvel::folder::ops {

// Where the parts of a row go, from the row's rectangle. Parts a row kind
// does not show are still placed (the symbol stays in line with the tick
// of the rows above it) and reported as not shown.
struct SyncPreviewCellLayout {
  static constexpr int kRowHeight = 22;
  static constexpr int kDisclosureLeading = 4;
  static constexpr int kHeaderCheckLeading = 22;
  static constexpr int kEntryCheckLeading = 34;
  static constexpr int kIconWidth = 16;

  QRect disclosure;
  QRect check;
  QRect icon;
  QRect label;
  QRect detail;
  bool showsDisclosure = false;
  bool showsCheck = false;

  // `checkSize` and `disclosureSize` are the style's indicator sizes;
  // `detailWidth` the width the detail text needs.
  static SyncPreviewCellLayout of(models::SyncPreviewModel::Row::Kind kind, const QRect& cell,
                                  QSize checkSize, QSize disclosureSize, int detailWidth);
};

class SyncPreviewRows final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // models::SyncPreviewModel::Row::Kind as int
    DetailRole,                   // the text at the row's end
    ExpandedRole,                 // headers: whether their rows show
    TintRole,                     // the symbol's colour
    SymbolRole,                   // the symbol's name
  };
  enum class Disclosure { collapse, expand, toggle };

  explicit SyncPreviewRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  void setPreview(models::SyncPreviewModel* preview);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Folds or unfolds what a row heads: a header its own rows, an item its
  // section (closing only). Rows appear or go only where the state
  // changes. Gives the row to select afterwards, or -1 when the row has
  // nothing to fold.
  int applyDisclosure(int row, Disclosure action);
  // Ticks or unticks the rows together, as the first of them decides (an
  // item flips, a section turns on unless it is fully on); header and
  // entries of the skipped group change nothing. False when nothing could.
  bool toggle(std::vector<int> rows);
  // Items rows name their side (only two-way updates need it).
  void setShowsSide(bool shows) { showsSide_ = shows; }
  // After a change of ticks: how many items the user changed directly, how
  // many changed in all (dependencies included), and the new state.
  std::function<void(std::size_t direct, std::size_t changed, bool on)> onTicksChanged;

 private:
  // Shows or hides `count` rows under the header at `header`; `flip` makes
  // the change in the preview.
  void fold(int header, std::size_t count, bool open, const std::function<void()>& flip);

  models::SyncPreviewModel* preview_ = nullptr;
  bool showsSide_ = false;
};

// The list view: draws the rows as laid out above, and takes clicks on a
// tick or a triangle itself, so they act on that row alone and leave the
// selection as it is. With rows selected, Space ticks them together (the
// lowest decides), Right unfolds and Left folds what the lowest heads;
// both arrows are used up even where there is nothing to fold.
class SyncPreviewListView final : public QTreeView {
  Q_OBJECT

 public:
  explicit SyncPreviewListView(QWidget* parent = nullptr);
  void setRows(SyncPreviewRows* rows);
  // The parts of a row as drawn now.
  SyncPreviewCellLayout layoutOf(const QModelIndex& index) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // True when the press hit a tick or a triangle and was acted on.
  bool pressIndicator(const QPoint& at);

  SyncPreviewRows* rows_ = nullptr;
};

}  // namespace tarvel::folder::ops
