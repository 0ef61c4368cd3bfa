/*
 * Puts the comparison view under a toolbar and maps command names to calls on that view. A command
 * is claimed by respondsTo, given its enabled and checked state by validateCommand and carried out
 * by performCommand, each by comparing action strings. Filter, selection and comparison state stay
 * in the view and its model. The view reports back through callbacks, which refresh the toolbar or
 * show a comparison error.
 */
#include "app/hex-image/hex_compare_window.h"

#include <QToolBar>
#include <algorithm>

#include "app/platform/file_names.h"
#include "app/shell/error_texts.h"

namespace tarvel::heximage {

namespace {

// The order is that of setViewFilterIndex: position 1, "差异", is filter index 1, so reordering the
// titles alone would mislabel the filters.
const char* const kFilterTitles[] = {"全部", "差异", "上下文", "相同"};

// The fourth string of an entry is its action name, which must also stand in kActions and have a
// branch in performCommand to take effect.
const shell::FilePairWindow::ToolItem kToolItems[] = {
    {"hexPreviousDifference", "上一处差异", "arrow.up", "previousDifference"},
    {"hexNextDifference", "下一处差异", "arrow.down", "nextDifference"},
    {"hexSwapSides", "交换左右", "arrow.left.arrow.right", "swapSides"},
    {"hexAlignment", "对齐插入与删除", "arrow.left.and.right.text.vertical", "toggleHexAlignment",
     true},
    {"hexOpenAsText", "以文本对比打开", "doc.plaintext", "openAsTextComparison"},
    {"hexReload", "重新载入", "arrow.clockwise", "reloadDocuments"},
};

const QString kActions[] = {
    "nextDifference",    "previousDifference", "firstDifference",      "lastDifference",
    "switchToOtherSide", "setViewFilter",      "toggleOverviewRuler",  "swapSides",
    "reloadDocuments",   "toggleHexAlignment", "openAsTextComparison", "openAsImageComparison"};

// A file read where needed that was cut short since it was opened fails
// the comparison until it is read again; the general hint for a file
// changed on disk speaks of saving elsewhere, which this window cannot do.
shell::ErrorValue comparisonErrorShown(const client::CallError& error) {
  const api::EngineError* engine = error.engineError();
  // Errors that carry no engine error, and engine errors of another kind, pass through with their
  // own wording.
  if (engine == nullptr || engine->get_if<api::EngineError::ModifiedOnDisk>() == nullptr) {
    return error;
  }
  return shell::ErrorValue::described(QString::fromStdString(shell::userMessage(*engine)) +
                                      QStringLiteral("\n请重新载入后再比较。"));
}

}  // namespace

// The base is constructed before content_, so the view made in its argument can be fetched back
// through centralWidget(); the static_cast relies on that widget being this very view.
HexCompareWindow::HexCompareWindow(std::shared_ptr<HexCompareModel> model, QWidget* parent)
    : shell::FilePairWindow(new HexCompareView(std::move(model)), parent),
      content_(static_cast<HexCompareView*>(centralWidget())) {
  setWindowTitle(platform::pairTitle(content_->model()->leftPath(), content_->model()->rightPath()));
  buildToolbar(QStringLiteral("工具栏"), QStringLiteral("TarvelCompare.HexCompare"),
               QStringLiteral("arrow.left.and.right"));
  addSegments(QStringLiteral("hexViewFilter"), kFilterTitles, QStringLiteral("setViewFilter"),
              QStringLiteral("视图过滤"));
  toolbar()->addSeparator();
  addItems(kToolItems);
  finishToolbar();

  content_->onFilterChanged = [this](models::ViewFilter) { syncToolbar(); };
  content_->onStatusUpdated = [this] { syncToolbar(); };
  content_->onComparisonError = [this](const client::CallError& error) {
    showComparisonError(comparisonErrorShown(error), QStringLiteral("无法比较文件"));
  };
}

// The filter is kept in the view's state, not in the model, so it has to be handed over here.
std::optional<models::SessionDescriptor> HexCompareWindow::sessionDescriptor() const {
  return content_->model()->sessionDescriptor(content_->state()->view.filter);
}

bool HexCompareWindow::respondsTo(const shell::Command& command) const {
  return std::find(std::begin(kActions), std::end(kActions), command.action) != std::end(kActions);
}

shell::Verdict HexCompareWindow::validateCommand(const shell::Command& command,
                                                 std::optional<bool>& checked) {
  auto verdict = [](bool enabled) {
    return enabled ? shell::Verdict::enabled : shell::Verdict::disabled;
  };
  const QString& a = command.action;
  if (a == "nextDifference") return verdict(content_->canGoNext());
  if (a == "previousDifference") return verdict(content_->canGoPrevious());
  if (a == "firstDifference" || a == "lastDifference") {
    return verdict(content_->canGoFirstOrLast());
  }
  if (a == "setViewFilter") {
    // The tag is compared with the filter's numeric value: with value 2 in force, tag 2 is checked
    // and tag 1 is not.
    checked = command.tag == static_cast<int>(content_->state()->view.filter);
    return shell::Verdict::enabled;
  }
  if (a == "toggleOverviewRuler") {
    checked = content_->isOverviewRulerShown();
    return shell::Verdict::enabled;
  }
  if (a == "toggleHexAlignment") {
    checked = content_->model()->aligned;
    return shell::Verdict::enabled;
  }
  if (a == "swapSides" || a == "reloadDocuments") return verdict(!content_->isComparing());
  if (a == "openAsImageComparison") return verdict(content_->canOpenAsImage());
  // switchToOtherSide and openAsTextComparison end here, with checked left as the caller passed
  // it.
  return shell::Verdict::undecided;
}

// Does not consult validateCommand; the view's commands test for themselves whether they can act,
// and their bool results are dropped here.
void HexCompareWindow::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (a == "nextDifference") {
    content_->nextDifference();
  } else if (a == "previousDifference") {
    content_->previousDifference();
  } else if (a == "firstDifference") {
    content_->firstDifference();
  } else if (a == "lastDifference") {
    content_->lastDifference();
  } else if (a == "switchToOtherSide") {
    content_->switchToOtherSide();
  } else if (a == "setViewFilter") {
    content_->setViewFilterIndex(command.tag);
  } else if (a == "toggleOverviewRuler") {
    content_->toggleOverviewRuler();
  } else if (a == "swapSides") {
    content_->swapSides();
  } else if (a == "reloadDocuments") {
    content_->reloadDocuments();
  } else if (a == "toggleHexAlignment") {
    content_->toggleHexAlignment();
  } else if (a == "openAsTextComparison") {
    if (content_->onOpenAsText) content_->onOpenAsText();
  } else if (a == "openAsImageComparison") {
    // The paths are tested again, so a command that arrives without validation cannot open an
    // unsuitable pair as images.
    if (content_->onOpenAsImage && content_->canOpenAsImage()) content_->onOpenAsImage();
  }
  // Runs after refused commands too, so the toolbar follows the state as it now is.
  syncToolbar();
}

void HexCompareWindow::firstAppearance() {
  content_->grid(api::Side::left)->setFocus(Qt::OtherFocusReason);
  content_->showFirstDifference();
}

}  // namespace tarvel::heximage
