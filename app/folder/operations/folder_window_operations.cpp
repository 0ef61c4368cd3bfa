// The folder window's side of its operations: a window closes only once
// its running operation has stopped.
#include "app/folder/folder_compare_window.h"
#include "app/folder/operations/folder_operations.h"

namespace tarvel::folder {

bool FolderCompareWindow::shouldClose() {
  return ops::FolderOperations::of(content_)->shouldClose(this);
}

}  // namespace tarvel::folder
