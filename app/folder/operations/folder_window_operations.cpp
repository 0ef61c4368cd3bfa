// The folder window's side of its operations: a window closes only once
// its running operation has stopped, and the menu's side-bound items name
// the side they act on.
#include "app/folder/folder_compare_window.h"
#include "app/folder/operations/folder_operations.h"

namespace tarvel::folder {

bool FolderCompareWindow::shouldClose() {
  return ops::FolderOperations::of(content_)->shouldClose(this);
}

std::optional<QString> FolderCompareWindow::commandTitle(const shell::Command& command) {
  const ops::FolderOperations* operations = ops::FolderOperations::of(content_);
  QString title = ops::FolderOperations::sideTitle(command.action, operations->activeSide());
  if (title.isEmpty()) return std::nullopt;
  return title;
}

}  // namespace tarvel::folder
