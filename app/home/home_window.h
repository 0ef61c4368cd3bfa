// The Home window ("主页"): the eight new-comparison tiles on the left, the
// saved sessions and recent comparisons on the right, and drops of files
// anywhere on it. It owns no data: it reads both lists anew whenever either
// store announces a change and each time the window is activated (so the
// missing markers follow the disk), and every command goes to the
// delegate's HomeActions.
//
// Closing only hides it; the selection and the rest of its state stay for
// the next showing. Its frame is remembered in the settings.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <functional>

#include "app/home/home_state.h"
#include "app/shell/home_actions.h"

class QLabel;
class QStackedWidget;

namespace tarvel::shell {
class StoreSignals;
}  // namespace tarvel::shell

namespace tarvel::home {

class ActionTile;
class HomeListModel;
class HomeListView;
class DropOutline;

class HomeWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // `readLists` gives the two lists as they are now; `changes` announces
  // changes of either (may be null).
  HomeWindow(std::function<HomeLists()> readLists, shell::StoreSignals* changes,
             shell::HomeActions actions, QWidget* parent = nullptr);
  ~HomeWindow() override;

  // Reads the lists and rebuilds the rows now.
  void refresh();

  // Grows by one each time the window is activated.
  std::int64_t tick() const { return tick_; }
  const HomeSelection& selection() const { return selection_; }
  bool dropTargeted() const { return dropTargeted_; }
  const HomeLists& lists() const;

  // The parts, for tests.
  HomeListView* listView() const { return list_; }
  HomeListModel* listModel() const { return model_; }
  QList<ActionTile*> tiles() const { return tiles_; }
  // The "清除" button of the recent section, while the list is shown.
  QPushButton* clearButton() const { return clearButton_; }
  // Whether the empty state is shown instead of the list.
  bool showsEmptyState() const;
  // The context menu's items for the row at `row` (-1: none), as a click
  // there would open it.
  std::vector<HomeMenuItem> menuForRow(int row) const;

  // The settings key of the remembered frame.
  static constexpr char kFrameKey[] = "NSWindow Frame TarvelCompare.Home";

 protected:
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* makeTileColumn();
  QWidget* makeListPane();
  QWidget* makeEmptyState();
  void installHeaderWidgets();
  void placeClearButton();
  void scheduleRefresh();
  void selectionChangedByUser();
  void showContextMenu(const QPoint& pos);
  void setDropTargeted(bool targeted);
  // The symbols drawn in palette colours, drawn again when the palette changes.
  void paintSymbols();

  std::function<HomeLists()> readLists_;
  shell::HomeActions actions_;
  std::int64_t tick_ = 0;
  HomeSelection selection_;
  bool dropTargeted_ = false;
  bool restoringSelection_ = false;
  bool refreshQueued_ = false;

  QList<ActionTile*> tiles_;
  QStackedWidget* pages_ = nullptr;
  HomeListModel* model_ = nullptr;
  HomeListView* list_ = nullptr;
  QPointer<QPushButton> clearButton_;
  // The recent section's header row, found when the lists are installed:
  // placing "清除" on every scroll step must not walk the rows.
  QPersistentModelIndex recentHeader_;
  DropOutline* outline_ = nullptr;
  QLabel* footerIcon_ = nullptr;
  QLabel* emptyIcon_ = nullptr;
};

}  // namespace tarvel::home
