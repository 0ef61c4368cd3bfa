/*
 * Turns the state of the comparison model into canvases, headers, scroll bars and a status line,
 * and user actions back into requests to the model. Tolerance, swap, reload and frame changes go
 * to the model, and its result comes back through resultChanged(), which refreshes the view. Zoom
 * and scrolling stay here: zoom_ (screen pixels per canvas pixel) and origin_ (the canvas point at
 * the top left) are the state, updateScrollBars() clamps origin_ to the panes, and syncCanvases()
 * hands both to the canvases. A change of either must end in updateScrollBars(), except in the
 * scroll bars' own handler, which reads origin_ from the bars.
 */
#include "app/hex-image/image_compare_view.h"

#include <qcoro/qcorotimer.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/platform/beep.h"
#include "app/platform/file_names.h"
#include "app/shell/file_pair_view.h"

namespace tarvel::heximage {

namespace {

const QString kJoin = QStringLiteral("  ·  ");
// Frames named one by one in the status line; more are told by "…".
constexpr std::size_t kListedFrames = 10;

// Scroll bar units: screen pixels, a canvas of 50 million pixels at 64× is
// still within an int per axis for any picture we decode.
int toInt(double v) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(INT32_MAX))); }

// Each channel is padded to two hex digits, so red 255, green 0, blue 10, alpha 255 gives
// "#FF000AFF". A point outside this picture, which can still be on the canvas when the other
// picture is larger, gives a dash.
QString colorText(const Picture& picture, QPoint p) {
  const auto c = picture.pixel(p.x(), p.y());
  if (!c) return QStringLiteral("—");
  return QStringLiteral("#%1%2%3%4")
      .arg((*c)[0], 2, 16, QLatin1Char('0'))
      .arg((*c)[1], 2, 16, QLatin1Char('0'))
      .arg((*c)[2], 2, 16, QLatin1Char('0'))
      .arg((*c)[3], 2, 16, QLatin1Char('0'))
      .toUpper();
}

}  // namespace

std::string imageViewModeName(ImageViewMode mode) {
  switch (mode) {
    case ImageViewMode::difference:
      return "difference";
    case ImageViewMode::overlay:
      return "overlay";
    case ImageViewMode::sideBySide:
      break;
  }
  // Side by side leaves the switch to get here, so a value outside the enumerators gets this name
  // too.
  return "sideBySide";
}

// The match is exact, case included, so the names must stay those that imageViewModeName() gives.
ImageViewMode imageViewModeNamed(std::string_view name) {
  if (name == "difference") return ImageViewMode::difference;
  if (name == "overlay") return ImageViewMode::overlay;
  return ImageViewMode::sideBySide;
}

// Joins name, format, size and, where they apply, bit depth and frame. Frame 1 of 5 in a 640 by
// 480 picture of unknown format reads "a.png · ? · 640 × 480 · 第 2 / 5 帧", as frames count from 0
// inside and from 1 in text.
QString pictureDescription(const Picture& picture) {
  if (picture.path == "/dev/null") return QStringLiteral("（无文件）");
  QString text = platform::shownName(platform::pathFromBytes(picture.path)) + kJoin +
                 (picture.format ? QString::fromStdString(*picture.format) : QStringLiteral("?")) +
                 kJoin + QStringLiteral("%1 × %2").arg(picture.width).arg(picture.height);
  // An icon's pictures pair by size and depth: both are told.
  if (picture.depth != 0) text += kJoin + QStringLiteral("%1 位").arg(picture.depth);
  // Tested before the plain case below, because the frame may be kNoFrame here: adding 1 to it
  // wraps to 0, and the text would name a frame 0.
  if (picture.pairedByKey && picture.frame >= picture.frames) {
    text += kJoin + QStringLiteral("没有同样尺寸和位深的图（共 %1 帧）").arg(picture.frames);
  } else if (picture.frame >= picture.frames) {
    // The other file has more frames than this one: frame 3 of a file with 3 frames reads as no
    // frame 4 of 3.
    text += kJoin +
            QStringLiteral("没有第 %1 帧（共 %2 帧）").arg(picture.frame + 1).arg(picture.frames);
  } else if (picture.frames > 1) {
    text += kJoin + QStringLiteral("第 %1 / %2 帧").arg(picture.frame + 1).arg(picture.frames);
  }
  return text;
}

ImageCompareView::ImageCompareView(std::shared_ptr<ImageCompareModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  // Made before the rest, since the status bar, followPairModel() and resultChanged() below use
  // it.
  autoReload_ = shell::AutoReload::forPair(
      this, model_, &ImageCompareModel::hasExternalChanges, &ImageCompareModel::compare,
      [](const ImageCompareModel& model) {
        return std::vector<std::string>{model.left.path, model.right.path};
      });
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* body = new QHBoxLayout();
  body->setSpacing(0);
  root->addLayout(body, 1);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(1);
  auto* column = new QVBoxLayout();
  column->setSpacing(0);
  column->addWidget(split, 1);
  hScroll_ = new QScrollBar(Qt::Horizontal, this);
  column->addWidget(hScroll_);
  body->addLayout(column, 1);
  vScroll_ = new QScrollBar(Qt::Vertical, this);
  body->addWidget(vScroll_);

  for (int i = 0; i < 2; ++i) {
    auto* pane = new QWidget(split);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* header = shell::makePairHeader(pane);
    layout->addWidget(header);
    auto* canvas = new ImageCanvasView(pane);
    canvas->onHover = [this](std::optional<QPoint> p) { setHover(p); };
    canvas->onWheel = [this](QWheelEvent* event) { scrollByWheel(event); };
    // The smaller pane decides the scroll range, so a pane's own size
    // counts, as when the split between them moves.
    canvas->onResized = [this] {
      // The first canvas can be resized before the second exists, and side by side shownSize()
      // reads both. The scroll bars were made before this loop for the same reason:
      // updateScrollBars() needs them.
      if (canvases_[1]) updateScrollBars();
    };
    layout->addWidget(canvas, 1);
    split->addWidget(pane);
    panes_[i] = pane;
    headers_[i] = header;
    canvases_[i] = canvas;
  }
  // Two panes of one width, whatever their headers say.
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);

  statusBar_ = new shell::PairStatusBar(this, [this] { return ownStatusText(); });
  statusBar_->follow(autoReload_);
  QFont small = statusBar_->label()->font();
  opacityLabel_ = new QLabel(QStringLiteral("右侧不透明度"), statusBar_);
  opacityLabel_->setFont(small);
  opacityLabel_->setAccessibleName(opacityLabel_->text());
  statusBar_->trailing()->addWidget(opacityLabel_);
  opacity_ = new QSlider(Qt::Horizontal, statusBar_);
  // Thousandths: updateCanvases() divides by 1000, so the starting 500 is an opacity of 0.5.
  opacity_->setRange(0, 1000);
  opacity_->setValue(500);
  opacity_->setFixedWidth(140);
  opacity_->setAccessibleName(QStringLiteral("右侧不透明度"));
  statusBar_->trailing()->addWidget(opacity_);
  root->addWidget(statusBar_);
  connect(opacity_, &QSlider::valueChanged, this, [this] { updateCanvases(); });

  auto scrolled = [this] {
    // updateScrollBars() is setting the bars itself. A new range can move a bar's value, and
    // taking origin_ from it then would overwrite the position that function is about to apply.
    if (syncing_) return;
    origin_ = QPointF(hScroll_->value() / zoom_, vScroll_->value() / zoom_);
    syncCanvases();
    updateStatus();
  };
  connect(hScroll_, &QScrollBar::valueChanged, this, scrolled);
  connect(vScroll_, &QScrollBar::valueChanged, this, scrolled);

  // Expires together with the view, so whoever holds it can tell that the view is gone.
  std::weak_ptr<bool> alive = alive_;
  shell::followPairModel(*model_, alive, autoReload_, [this] { resultChanged(); },
                         [this](const client::CallError& error) {
                           if (onComparisonError) onComparisonError(error);
                         });
  // Both calls reach the panes, bars, headers and status bar, so they come after all of these are
  // built. onStateChanged is still empty here, so the owner isn't notified during construction.
  applyMode();
  resultChanged();
}

ImageCompareView::~ImageCompareView() {
  // The model is shared and may outlive the view, and a run may still finish later. Emptying the
  // callbacks keeps that result from reaching a destroyed view.
  model_->onResultChanged = nullptr;
  model_->onError = nullptr;
}

void ImageCompareView::resultChanged() {
  const std::size_t count = model_->comparison().regions.size();
  // The selection is an index into the region list, so a new result normally drops it. An
  // automatic reload keeps it as long as the index still exists: with 4 regions left, index 3
  // stays and index 4 is dropped.
  if (!autoReload_->isReloading() || (selectedRegion_ && *selectedRegion_ >= count))
    selectedRegion_.reset();
  const QSize size(static_cast<int>(model_->comparison().width),
                   static_cast<int>(model_->comparison().height));
  for (ImageCanvasView* c : canvases_) {
    c->canvasSize = size;
    c->regions = model_->comparison().regions;
    c->selectedRegion = selectedRegion_;
    c->update();
  }
  updateCanvases();
  // Without a parent, window() gives the view itself, and its title is left alone.
  if (window() && window() != this) {
    window()->setWindowTitle(platform::pairTitle(model_->left.path, model_->right.path));
  }
  // The canvas may have a new size, so the old origin may now lie past its end; this pulls it
  // back.
  updateScrollBars();
  updateHeaders();
  updateStatus();
  if (onStateChanged) onStateChanged();
}

void ImageCompareView::setMode(ImageViewMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  applyMode();
}

void ImageCompareView::setModeIndex(int index) {
  // Checked before the cast, so that mode_ holds one of the enumerators. The bound has to grow
  // with ImageViewMode.
  if (index < 0 || index > 2) return;
  setMode(static_cast<ImageViewMode>(index));
}

// Also run once by the constructor, as setMode() returns early for the mode already set. The
// scroll range is worked out again because shownSize() depends on the mode: the right pane counts
// only side by side.
void ImageCompareView::applyMode() {
  panes_[1]->setVisible(mode_ == ImageViewMode::sideBySide);
  opacity_->setVisible(mode_ == ImageViewMode::overlay);
  opacityLabel_->setVisible(mode_ == ImageViewMode::overlay);
  updateCanvases();
  updateHeaders();
  updateScrollBars();
  updateStatus();
  if (onStateChanged) onStateChanged();
}

void ImageCompareView::updateCanvases() {
  canvases_[0]->showsCheckerboard = mode_ != ImageViewMode::difference;
  // Built anew on each call, so the fields of the other modes keep their defaults. Outside side by
  // side the hidden right canvas keeps its old content; it is filled again when applyMode()
  // returns to that mode.
  ImageCanvasView::Content content;
  switch (mode_) {
    case ImageViewMode::sideBySide: {
      content.image = model_->left.image;
      ImageCanvasView::Content right;
      right.image = model_->right.image;
      canvases_[1]->setContent(std::move(right));
      break;
    }
    case ImageViewMode::difference:
      content.image = model_->left.image;
      content.imageOpacity = kDifferenceFade;
      content.marks = model_->marks();
      break;
    case ImageViewMode::overlay:
      content.overlay = true;
      content.base = model_->left.image;
      content.top = model_->right.image;
      content.opacity = opacity_->value() / 1000.0;
      break;
  }
  canvases_[0]->setContent(std::move(content));
}

// The right header is written only side by side, since its pane is hidden in the other modes.
void ImageCompareView::updateHeaders() {
  switch (mode_) {
    case ImageViewMode::sideBySide:
      headers_[0]->setText(pictureDescription(model_->left));
      headers_[1]->setText(pictureDescription(model_->right));
      break;
    case ImageViewMode::difference:
      headers_[0]->setText(QStringLiteral("差异：红色 = 不同，紫色 = 只在一侧，其余是淡显的左图"));
      break;
    case ImageViewMode::overlay:
      headers_[0]->setText(
          QStringLiteral("叠加：左图上盖着右图（用右下角的滑块调右图的不透明度）"));
      break;
  }
}

double ImageCompareView::zoom() const { return zoom_; }

// The smaller extent is taken for each axis: panes of 400 × 300 and 380 × 320 give 380 × 300.
QSize ImageCompareView::shownSize() const {
  const QSize left = canvases_[0]->size();
  return mode_ == ImageViewMode::sideBySide ? left.boundedTo(canvases_[1]->size()) : left;
}

// In canvas pixels: a pane of 800 × 600 at zoom 2 covers 400 × 300 of them. It can reach past the
// canvas when the canvas is smaller than the pane.
QRectF ImageCompareView::shownCanvasRect() const {
  return QRectF(origin_, QSizeF(shownSize()) / zoom_);
}

// Lets the bars clamp origin_ and reads it back. A canvas 1000 wide at zoom 2 is 2000 screen
// pixels; in a pane of 800 the range is 0 to 1200, so an origin of 700 asks for 1400, gets 1200
// and becomes 600. A canvas smaller than the pane gives a negative range end, which toInt() makes
// 0, so the origin is 0.
void ImageCompareView::updateScrollBars() {
  syncing_ = true;
  const QSize view = shownSize();
  const double w = model_->comparison().width * zoom_;
  const double h = model_->comparison().height * zoom_;
  hScroll_->setRange(0, toInt(w - view.width()));
  vScroll_->setRange(0, toInt(h - view.height()));
  hScroll_->setPageStep(std::max(1, view.width()));
  vScroll_->setPageStep(std::max(1, view.height()));
  // scrollByWheel() uses this step as the height of one wheel line.
  hScroll_->setSingleStep(20);
  vScroll_->setSingleStep(20);
  hScroll_->setValue(toInt(origin_.x() * zoom_));
  vScroll_->setValue(toInt(origin_.y() * zoom_));
  origin_ = QPointF(hScroll_->value() / zoom_, vScroll_->value() / zoom_);
  syncing_ = false;
  // The bars' handler did nothing while syncing_ was set, so the canvases are told here.
  syncCanvases();
}

void ImageCompareView::syncCanvases() {
  for (ImageCanvasView* c : canvases_) {
    c->setMagnification(zoom_);
    c->setOrigin(origin_);
  }
}

// Any point may be given: updateScrollBars() brings it into range.
void ImageCompareView::scrollTo(QPointF origin) {
  origin_ = origin;
  updateScrollBars();
  updateStatus();
}

// Keeps the middle of the visible part in place, so that part is read before zoom_ changes. In a
// pane 800 wide at zoom 1 with origin 100 the centre is 500; zoom 2 shows 400 canvas pixels, so
// the origin becomes 300. Near an edge the clamping of the origin wins over the centre. The lower
// zoom limit keeps zoom_ above zero, which the divisions by it need.
void ImageCompareView::setZoom(double z) {
  z = std::clamp(z, kMinZoom, kMaxZoom);
  const QRectF visible = shownCanvasRect();
  const QPointF centre = visible.center();
  zoom_ = z;
  const QSizeF size(QSizeF(shownSize()) / z);
  origin_ = QPointF(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
  updateScrollBars();
  updateStatus();
  if (onStateChanged) onStateChanged();
}

void ImageCompareView::zoomToFit() {
  const auto& c = model_->comparison();
  // An empty canvas has no ratio to fit, and the divisions below would be by zero.
  if (c.width == 0 || c.height == 0) return;
  const QSize view = shownSize();
  // The smaller ratio makes both axes fit: a canvas of 1000 × 500 in a pane of 500 × 400 gives
  // 0.5, not 0.8. A small picture is enlarged, up to kMaxZoom.
  const double z = std::min(view.width() / static_cast<double>(c.width),
                            view.height() / static_cast<double>(c.height));
  zoom_ = std::clamp(z, kMinZoom, kMaxZoom);
  origin_ = QPointF(0, 0);
  updateScrollBars();
  updateStatus();
  if (onStateChanged) onStateChanged();
}

bool ImageCompareView::canGoNext() const {
  // No selection counts as -1, so the next region is the first one; the signed type is needed for
  // that.
  const std::int64_t i = selectedRegion_ ? static_cast<std::int64_t>(*selectedRegion_) : -1;
  return i + 1 < static_cast<std::int64_t>(model_->comparison().regions.size());
}

bool ImageCompareView::canGoPrevious() const {
  const std::size_t n = model_->comparison().regions.size();
  // No selection counts as one past the last region, so going back starts at the last.
  // previousDifference() relies on the same convention.
  const std::size_t c = selectedRegion_.value_or(n);
  return n > 0 && c >= 1;
}

bool ImageCompareView::nextDifference() {
  if (!canGoNext()) {
    platform::beep();
    return false;
  }
  selectRegion(selectedRegion_ ? *selectedRegion_ + 1 : 0);
  return true;
}

bool ImageCompareView::previousDifference() {
  if (!canGoPrevious()) {
    platform::beep();
    return false;
  }
  selectRegion(selectedRegion_.value_or(model_->comparison().regions.size()) - 1);
  return true;
}

// Marks the region on both canvases and brings it to the middle of the pane, zooming out only if
// it doesn't fit at the present zoom. An index past the end is ignored.
void ImageCompareView::selectRegion(std::size_t index) {
  const auto& regions = model_->comparison().regions;
  if (index >= regions.size()) return;
  selectedRegion_ = index;
  for (ImageCanvasView* c : canvases_) {
    c->selectedRegion = index;
    c->update();
  }
  const api::ImageRegion& r = regions[index];
  const QRectF region(r.x, r.y, r.width, r.height);
  // 24 screen pixels in canvas units: 12 at zoom 2.
  const double margin = 24 / zoom_;
  const QRectF visible = shownCanvasRect();
  if (visible.width() >= region.width() + 2 * margin &&
      visible.height() >= region.height() + 2 * margin) {
    scrollTo(QPointF(region.center().x() - visible.width() / 2,
                     region.center().y() - visible.height() / 2));
  } else {
    // Grown by 96 screen pixels of the old zoom on each side. For a region 900 wide in a pane of
    // 800 at zoom 1, the test above needs 948 and fails; the grown width is 1092, so the zoom
    // becomes about 0.73 if the height allows it.
    const QRectF grown = region.adjusted(-4 * margin, -4 * margin, 4 * margin, 4 * margin);
    const QSize view = shownSize();
    zoom_ = std::clamp(std::min(view.width() / grown.width(), view.height() / grown.height()),
                       kMinZoom, kMaxZoom);
    // The grown region in the middle of the pane.
    scrollTo(grown.center() - QPointF(view.width() / zoom_ / 2, view.height() / zoom_ / 2));
  }
  updateStatus();
  if (onStateChanged) onStateChanged();
}

// Counts from the frame last asked for, not the one shown, so quick steps add up while a frame is
// still being decoded: two steps from frame 0 ask for 1, then 2. Signed arithmetic lets a step
// back from 0 give -1 and fail.
bool ImageCompareView::canStepFrame(int step) const {
  const auto target = static_cast<std::int64_t>(model_->wantedFrame()) + step;
  return target >= 0 && target < static_cast<std::int64_t>(model_->frameCount());
}

bool ImageCompareView::stepFrame(int step) {
  if (!canStepFrame(step)) {
    platform::beep();
    return false;
  }
  model_->showFrame(
      static_cast<std::size_t>(static_cast<std::int64_t>(model_->wantedFrame()) + step));
  // The step has been asked for; the frame itself appears when resultChanged() runs.
  return true;
}

void ImageCompareView::setTolerance(int tolerance) {
  // Checked before the narrowing cast, which would turn 256 into 0.
  if (tolerance < 0 || tolerance > 255) return;
  if (tolerance != model_->tolerance) {
    model_->tolerance = static_cast<std::uint8_t>(tolerance);
    model_->compare();
  }
  updateStatus();
}

void ImageCompareView::swapSides() {
  // The pictures trade places whole, with their paths and frames. The comparison counts one-sided
  // pixels by side, so it has to be made again; resultChanged() then redraws canvases and headers.
  std::swap(model_->left, model_->right);
  model_->compare();
}

void ImageCompareView::reloadDocuments() {
  // Set before compare(), so that the run it starts can find the request.
  model_->reloadRequested = true;
  model_->compare();
}

bool ImageCompareView::canOpenAsHex() const {
  return model_->left.path != "/dev/null" || model_->right.path != "/dev/null";
}

// The point is in canvas pixels and may come from either canvas, so the status line can give the
// colour of both pictures at the same place. None removes the pointer's part of the line.
void ImageCompareView::setHover(std::optional<QPoint> point) {
  hover_ = point;
  updateStatus();
}

QLabel* ImageCompareView::statusLabel() const noexcept { return statusBar_->label(); }

QString ImageCompareView::statusText() const { return statusBar_->text(); }

QString ImageCompareView::ownStatusText() const {
  const api::ImageComparison& c = model_->comparison();
  QStringList parts;
  if (model_->frameCount() > 1) {
    // Which frame is shown, and which of all of them differ.
    parts << QStringLiteral("第 %1 / %2 帧").arg(model_->frame() + 1).arg(model_->frameCount());
    if (const auto& frames = model_->frames()) {
      if (frames->differing.empty()) {
        parts << QStringLiteral("各帧都相同");
      } else {
        QStringList numbers;
        // With 12 differing frames, ten numbers and "…" are listed, while the count beside them
        // still says 12.
        for (std::size_t i = 0; i < frames->differing.size() && i < kListedFrames; ++i) {
          numbers << QString::number(frames->differing[i] + 1);
        }
        if (frames->differing.size() > kListedFrames) numbers << QStringLiteral("…");
        parts << QStringLiteral("%1 帧不同：%2")
                     .arg(frames->differing.size())
                     .arg(numbers.join(QStringLiteral("、")));
      }
    }
  }
  if (c.different != 0 || c.leftOnly != 0 || c.rightOnly != 0) {
    // The width becomes a double before the multiplication, so the product can't overflow 32 bits,
    // and the minimum of 1 prevents a division by zero for an empty canvas.
    const double total = std::max<double>(static_cast<double>(c.width) * c.height, 1);
    const double percent =
        static_cast<double>(c.different + c.leftOnly + c.rightOnly) * 100 / total;
    // The count covers pixels that differ where both pictures lie, but the percentage takes in the
    // one-sided ones too: on a canvas of 100 × 50 with 40 different and 10 one-sided pixels it
    // reads 40 pixels and 1.00%.
    parts << QStringLiteral("不同 %1 像素（%2%）").arg(c.different).arg(percent, 0, 'f', 2);
    if (c.leftOnly + c.rightOnly != 0) {
      parts << QStringLiteral("只在一侧 %1 像素").arg(c.leftOnly + c.rightOnly);
    }
    if (selectedRegion_) {
      parts << QStringLiteral("第 %1 / %2 处").arg(*selectedRegion_ + 1).arg(c.regions.size());
    } else {
      parts << QStringLiteral("%1 处差异").arg(c.regions.size());
    }
  } else {
    // No pixel counts as different here, so a nonzero maxDelta means that there are differences,
    // but within the tolerance.
    parts << (c.maxDelta != 0 ? QStringLiteral("在容差内相同") : QStringLiteral("像素完全相同"));
  }
  if (model_->tolerance != 0) parts << QStringLiteral("容差 %1").arg(model_->tolerance);
  parts << QStringLiteral("缩放 %1%").arg(std::llround(zoom_ * 100));
  if (hover_) {
    parts << QStringLiteral("(%1, %2)  左 %3  右 %4")
                 .arg(hover_->x())
                 .arg(hover_->y())
                 .arg(colorText(model_->left, *hover_), colorText(model_->right, *hover_));
  }
  return parts.join(kJoin);
}

void ImageCompareView::updateStatus() { statusBar_->refresh(); }

void ImageCompareView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The scroll range and page step depend on the panes' size.
  updateScrollBars();
}

void ImageCompareView::scrollByWheel(QWheelEvent* event) {
  // A touchpad gives pixels; a wheel gives notches of 120, each the
  // desktop's lines of the scroll bars' step.
  QPointF delta = event->pixelDelta().isNull()
                      ? QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() *
                            hScroll_->singleStep()
                      : QPointF(event->pixelDelta());
  // Shift turns a plain wheel sideways.
  if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0) {
    // Only when there is no sideways movement yet, so that one already given as horizontal isn't
    // lost.
    delta = QPointF(delta.y(), 0);
  }
  // Scroll bars take whole pixels, so the fraction is carried over: three events of 0.4 add up to
  // 1.2, which moves the bar by 1 and keeps 0.2. A notch at 3 lines with a step of 20 is 60
  // pixels.
  wheelRemainder_ += delta;
  const QPoint whole(static_cast<int>(wheelRemainder_.x()), static_cast<int>(wheelRemainder_.y()));
  wheelRemainder_ -= QPointF(whole);
  // The scroll bars move the panes: both follow, as they do for a drag.
  if (whole.x() != 0) hScroll_->setValue(hScroll_->value() - whole.x());
  // A positive delta moves the content down, which is a smaller scroll value, hence the minus.
  // Movement past an end is cut off by the bar and not carried over.
  if (whole.y() != 0) vScroll_->setValue(vScroll_->value() - whole.y());
  event->accept();
}

QCoro::Task<> ImageCompareView::checkForExternalChanges() { return autoReload_->check(); }

}  // namespace tarvel::heximage
