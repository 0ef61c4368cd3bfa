// Files dropped onto the text window: the second of two dropped files
// replaces the right side only once the left side's replacement has ended,
// so the window asks one question at a time and the first load does not
// make the second drop look like a drop during a load.
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "app/text/text_compare_view_controller.h"
#include "app/platform/file_names.h"

namespace tarvel::text {

QCoro::Task<> TextCompareViewController::replaceSidesInTurn(
    std::vector<std::pair<Side, QString>> files) {
  QPointer<TextCompareViewController> self(this);
  for (const auto& [side, path] : files) {
    if (!self) co_return;
    // A load or save of the user's own under way refuses the rest; a
    // folder gets its alert and the next file still comes.
    if (isBusy() || QFileInfo(path).isDir()) {
      const bool busy = isBusy();
      replaceSide(side, path);
      if (busy) co_return;
      continue;
    }
    QCoro::Task<> replacing = runReplaceSide(side, platform::pathBytes(path).toStdString());
    co_await replacing;
  }
}

}  // namespace tarvel::text
