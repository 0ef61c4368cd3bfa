// The Home window's list pane: one list of two sections, "已保存的会话" and
// "最近使用", each with its header and, when it has no rows, a note that
// cannot be selected; saved sessions and recent comparisons as rows of an
// icon, two or three lines and a date, dimmed while a file is missing. The
// rows keep their first line in the display role and their other lines in
// the accessible description, so screen readers see what is painted.
//
// Main thread only.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>
#include <QStyledItemDelegate>
#include <vector>

#include "app/home/home_state.h"
#include "app/shell/comparison_icon.h"

namespace tarvel::home {

enum class RowKind {
  savedHeader,
  savedPlaceholder,
  session,
  recentHeader,
  recentPlaceholder,
  recent
};

enum HomeRole {
  RowKindRole = Qt::UserRole + 1,
  MissingRole,
  SecondLineRole,
  ThirdLineRole,
  DateRole,
};

class HomeListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // Rebuilds every row from the lists; missing markers and icons are read
  // from the file system now, dates are worded against `now`.
  void setLists(const HomeLists& lists, models::TimePoint now);
  const HomeLists& lists() const { return lists_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The entry of a session or recent row; none for headers and notes.
  std::optional<HomeEntry> entryAt(int row) const;
  // The row of an entry, or -1.
  int rowOf(const HomeEntry& entry) const;
  RowKind kindAt(int row) const { return rows_.at(static_cast<std::size_t>(row)).kind; }

 private:
  struct Row {
    RowKind kind;
    std::optional<HomeEntry> entry;
    QString first;
    QString second;
    QString third;
    QString date;
    QString tooltip;
    QIcon icon;
    bool missing = false;
  };
  HomeLists lists_;
  std::vector<Row> rows_;
  shell::ComparisonIcons icons_;
};

// Paints headers, notes and rows.
class HomeRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The list: several rows may be selected; Return and a double click are
// the primary action, Delete (or Backspace) the delete command.
class HomeListView final : public QListView {
  Q_OBJECT

 public:
  explicit HomeListView(QWidget* parent = nullptr);

 signals:
  void primaryAction();
  void deleteCommand();
  // The rows moved on screen: scrolled, laid out again or resized.
  void rowsMoved();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
};

}  // namespace tarvel::home
