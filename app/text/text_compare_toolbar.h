// The text window's toolbar: the view filter ("视图过滤": 全部, 差异,
// 上下文, 相同), previous and next difference, copy to the left and to the
// right, then at the far end swap sides, the comparison rules and reload.
// Its items send their commands through the command router of the window
// they sit in, like the menu items; `refresh` asks the router again which
// are enabled and which filter is checked.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QToolBar>
#include <vector>

#include "app/shell/command.h"

class QAction;

namespace tarvel::text {

class TextCompareToolbar final : public QToolBar {
 public:
  explicit TextCompareToolbar(QWidget* parent = nullptr);

  // The items in order (spaces left out), for tests.
  const std::vector<QAction*>& items() const noexcept { return items_; }
  // The item sending `action` (and `tag` for the filter), or none.
  QAction* item(const QString& action, int tag = 0) const;
  // The item whose command is being performed, while it is; none otherwise
  // (the same command from the menu or a key).
  QAction* sendingItem() const noexcept { return sending_; }

  // Enabled and checked states from the router, now.
  void refresh();
  // The same once the present event has been handled (however often asked
  // meanwhile).
  void scheduleRefresh();

 private:
  QAction* add(const QString& text, const QString& action, const QString& symbol, int tag = 0);
  void addSpace(bool flexible);
  // Performs the item's command through the router, then refreshes.
  void send(QAction* item);

  std::vector<QAction*> items_;
  QPointer<QAction> sending_;
  bool refreshQueued_ = false;
  // Set while refresh() puts the router's checked states back.
  bool refreshing_ = false;
};

}  // namespace tarvel::text
