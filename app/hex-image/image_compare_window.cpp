/*
 * Builds the toolbar of the image comparison and turns action names into calls on the view. The
 * item tables name the same actions that performCommand matches by string; it makes the view call
 * and then calls syncToolbar. Mode and zoom are asked of the view and the tolerance of its model,
 * so the window keeps no copy that could go stale. The tolerance box works in both directions: a
 * choice in it runs a command, and syncControls writes the model's value back with the box's
 * signals blocked, so that this is not taken for a new choice.
 */
#include "app/hex-image/image_compare_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <algorithm>

#include "app/platform/file_names.h"

namespace tarvel::heximage {

namespace {

// The tag of setImageMode is compared with the mode's integer value, so the titles have to stay in
// the order of those values.
const char* const kModeTitles[] = {"并排", "差异", "叠加"};
// Kept in ascending order: syncControls counts the smaller values to find where an extra entry
// goes.
const int kTolerances[] = {0, 1, 2, 4, 8, 16, 32, 64};

using ToolItem = shell::FilePairWindow::ToolItem;

// The last string of an item is the action to run, and it must also be in kActions and in
// performCommand. The first is a separate name and may differ from it.
const ToolItem kNavigation[] = {
    {"imagePreviousDifference", "上一处差异", "arrow.up", "previousDifference"},
    {"imageNextDifference", "下一处差异", "arrow.down", "nextDifference"},
    {"imagePreviousFrame", "上一帧", "chevron.left", "imagePreviousFrame"},
    {"imageNextFrame", "下一帧", "chevron.right", "imageNextFrame"},
};
const ToolItem kZoom[] = {
    {"imageZoomOut", "缩小", "minus.magnifyingglass", "imageZoomOut"},
    {"imageZoomFit", "缩放到适合窗口", "arrow.up.left.and.arrow.down.right", "imageZoomToFit"},
    {"imageZoomActual", "实际大小", "1.magnifyingglass", "imageZoomToActualSize"},
    {"imageZoomIn", "放大", "plus.magnifyingglass", "imageZoomIn"},
};
const ToolItem kTail[] = {
    {"imageSwapSides", "交换左右", "arrow.left.arrow.right", "swapSides"},
    {"imageReload", "重新载入", "arrow.clockwise", "reloadDocuments"},
};

// The actions that respondsTo claims for this window. A new branch in performCommand needs its
// name here too, or the window denies answering it.
const QString kActions[] = {"setImageMode",          "imageZoomIn",         "imageZoomOut",
                            "imageZoomToActualSize", "imageZoomToFit",      "nextDifference",
                            "previousDifference",    "setImageTolerance",   "swapSides",
                            "reloadDocuments",       "openAsHexComparison", "imagePreviousFrame",
                            "imageNextFrame"};

// Qt sizes a combo box by advances that skip text shaping, which leaves
// out the fallback font of Chinese texts ("容差：0（精确）" lost its last
// character); the box and its open list take the room their texts need.
void fitChoices(QComboBox* box) {
  const QFontMetrics metrics = box->fontMetrics();
  int widest = 0;
  for (int i = 0; i < box->count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(box);
  // The style adds its own frame and arrow around the widest text, so the width follows the
  // platform's look.
  const QSize needed = box->style()->sizeFromContents(
      QStyle::CT_ComboBox, &option, QSize(widest, metrics.height()), box);
  // Set outright, not raised, so the box can become narrow again after a long extra entry is
  // removed.
  box->setMinimumWidth(needed.width());
  // The open list draws its items as menu entries with room for a check
  // mark, which the box's width leaves out.
  box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth());
}

QString toleranceTitle(int tolerance) {
  return tolerance == 0 ? QStringLiteral("容差：0（精确）") : QStringLiteral("容差：%1").arg(tolerance);
}

}  // namespace

// The model is moved into the view, so the body reaches it through content_. The cast relies on
// the base having made that view its central widget.
ImageCompareWindow::ImageCompareWindow(std::shared_ptr<ImageCompareModel> model, QWidget* parent)
    : shell::FilePairWindow(new ImageCompareView(std::move(model)), parent),
      content_(static_cast<ImageCompareView*>(centralWidget())) {
  buildToolbar(QStringLiteral("工具栏"), QStringLiteral("TarvelCompare.ImageCompare"),
               QStringLiteral("photo"));
  addSegments(QStringLiteral("imageMode"), kModeTitles, QStringLiteral("setImageMode"),
              QStringLiteral("看法"));
  toolbar()->addSeparator();
  addItems(kNavigation);
  toolbar()->addSeparator();
  addItems(kZoom);
  toolbar()->addSeparator();
  tolerance_ = new QComboBox(this);
  tolerance_->setObjectName(QStringLiteral("imageTolerance"));
  // The number travels as item data, so no code has to parse it back from the title. The box is
  // filled before the signal is connected, because adding the first entry to an empty box already
  // changes its index.
  for (int t : kTolerances) tolerance_->addItem(toleranceTitle(t), t);
  tolerance_->setToolTip(
      QStringLiteral("四个通道（红、绿、蓝、透明度）差得最多的那个不超过容差，算相同"));
  tolerance_->setAccessibleName(QStringLiteral("容差"));
  fitChoices(tolerance_);
  // Any change of the choice (keys, an assistive tool) applies it.
  connect(tolerance_, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int tolerance = tolerance_->itemData(index).toInt();
    // An index of -1 means no entry is chosen, and its missing data would read as tolerance 0. A
    // value the model already has is dropped, so it starts no second comparison.
    if (index < 0 || tolerance == static_cast<int>(content_->model()->tolerance)) return;
    performCommand({QStringLiteral("setImageTolerance"), tolerance});
  });
  toolbar()->addWidget(tolerance_);
  addItems(kTail);
  finishToolbar();

  content_->onStateChanged = [this] { syncToolbar(); };
  content_->onComparisonError = [this](const client::CallError& error) {
    showComparisonError(error, QStringLiteral("无法比较图片"));
  };
  setWindowTitle(platform::pairTitle(content_->model()->left.path, content_->model()->right.path));
}

// Dereferences tolerance_ unchecked, so the box has to exist before the first call.
void ImageCompareWindow::syncControls() {
  const int tolerance = static_cast<int>(content_->model()->tolerance);
  // Putting the choice in step applies nothing.
  const QSignalBlocker quiet(tolerance_);
  // A tolerance that is none of the choices (one restored from a session)
  // shows as an entry of its own, in order among them, for as long as it
  // is the one in use; so choosing any other is a change and applies.
  bool entriesChanged = false;
  // Runs backwards so that a removal does not shift the entries still to be visited. Fixed choices
  // stay, and so does an extra entry that equals the current tolerance.
  for (int i = tolerance_->count() - 1; i >= 0; --i) {
    const int value = tolerance_->itemData(i).toInt();
    if (value != tolerance && std::ranges::find(kTolerances, value) == std::end(kTolerances)) {
      tolerance_->removeItem(i);
      entriesChanged = true;
    }
  }
  int index = tolerance_->findData(tolerance);
  if (index < 0) {
    // For a tolerance of 10, five choices are smaller (0, 1, 2, 4, 8), so its entry goes in at
    // index 5, between 8 and 16. When the tolerance later becomes 16, the loop above removes the
    // 10 and 16 is found at index 5 again.
    index = static_cast<int>(std::ranges::count_if(kTolerances, [&](int t) { return t < tolerance; }));
    tolerance_->insertItem(index, toleranceTitle(tolerance), tolerance);
    entriesChanged = true;
  }
  if (entriesChanged) fitChoices(tolerance_);
  tolerance_->setCurrentIndex(index);
}

std::optional<models::SessionDescriptor> ImageCompareWindow::sessionDescriptor() const {
  // The mode is the view's, so it is passed in by name; applyImageSession turns the name back into
  // a mode.
  return content_->model()->sessionDescriptor(imageViewModeName(content_->mode()));
}

bool ImageCompareWindow::respondsTo(const shell::Command& command) const {
  return std::find(std::begin(kActions), std::end(kActions), command.action) != std::end(kActions);
}

// Sets `checked` only for the two actions that stand for a choice, and leaves it untouched for the
// others. Swap, reload, actual size and zoom to fit get no answer of their own here and come back
// as undecided.
shell::Verdict ImageCompareWindow::validateCommand(const shell::Command& command,
                                                   std::optional<bool>& checked) {
  auto verdict = [](bool enabled) {
    return enabled ? shell::Verdict::enabled : shell::Verdict::disabled;
  };
  const QString& a = command.action;
  if (a == "setImageMode") {
    checked = command.tag == static_cast<int>(content_->mode());
    return shell::Verdict::enabled;
  }
  if (a == "setImageTolerance") {
    checked = command.tag == content_->model()->tolerance;
    return shell::Verdict::enabled;
  }
  if (a == "nextDifference") return verdict(content_->canGoNext());
  if (a == "previousDifference") return verdict(content_->canGoPrevious());
  if (a == "imagePreviousFrame") return verdict(content_->canStepFrame(-1));
  if (a == "imageNextFrame") return verdict(content_->canStepFrame(1));
  if (a == "imageZoomIn") return verdict(content_->canZoomIn());
  if (a == "imageZoomOut") return verdict(content_->canZoomOut());
  if (a == "openAsHexComparison") return verdict(content_->canOpenAsHex());
  return shell::Verdict::undecided;
}

// An action that matches no branch changes nothing, but the toolbar is still brought in step.
void ImageCompareWindow::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (a == "setImageMode") {
    content_->setModeIndex(command.tag);
  } else if (a == "imageZoomIn") {
    content_->zoomIn();
  } else if (a == "imageZoomOut") {
    content_->zoomOut();
  } else if (a == "imageZoomToActualSize") {
    content_->setZoom(1);
  } else if (a == "imageZoomToFit") {
    content_->zoomToFit();
  } else if (a == "nextDifference") {
    content_->nextDifference();
  } else if (a == "previousDifference") {
    content_->previousDifference();
  } else if (a == "imagePreviousFrame") {
    content_->stepFrame(-1);
  } else if (a == "imageNextFrame") {
    content_->stepFrame(1);
  } else if (a == "setImageTolerance") {
    content_->setTolerance(command.tag);
  } else if (a == "swapSides") {
    content_->swapSides();
  } else if (a == "reloadDocuments") {
    content_->reloadDocuments();
  } else if (a == "openAsHexComparison") {
    // Checked again here because a command can arrive without having been validated. The callback
    // is empty until an opener sets it.
    if (onOpenAsHex && content_->canOpenAsHex()) onOpenAsHex();
  }
  syncToolbar();
}

// The zoom is read only after zoomToFit has set it: a picture that would fit at 2× is put back to
// 1×, while one that fits at 0.5× stays there.
void ImageCompareWindow::firstAppearance() {
  content_->canvas(api::Side::left)->setFocus(Qt::OtherFocusReason);
  content_->zoomToFit();
  // Never magnify a small picture past 1× to fit.
  if (content_->zoom() > 1) content_->setZoom(1);
}

}  // namespace tarvel::heximage
