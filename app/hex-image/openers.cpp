#include "app/hex-image/openers.h"

#include <QMessageBox>

#include "app/shell/error_texts.h"

namespace tarvel::heximage {

namespace {

void wireHex(HexCompareWindow* window, const OpenAsHandlers& handlers) {
  QPointer<HexCompareWindow> weak(window);
  auto parentOf = [weak]() -> shell::ComparisonWindow* {
    return weak ? weak->parentSession.data() : nullptr;
  };
  if (handlers.openText) {
    window->content()->onOpenAsText = [weak, parentOf, open = handlers.openText] {
      if (weak)
        open(weak->content()->model()->leftPath(), weak->content()->model()->rightPath(),
             parentOf());
    };
  }
  if (handlers.openImage) {
    window->content()->onOpenAsImage = [weak, parentOf, open = handlers.openImage] {
      if (weak)
        open(weak->content()->model()->leftPath(), weak->content()->model()->rightPath(),
             parentOf());
    };
  }
}

}  // namespace

QCoro::Task<client::Outcome<OpenedHexWindow>> openHexComparison(
    std::string left, std::string right, HexOpenOptions options,
    QPointer<shell::ComparisonWindow> parent, OpenAsHandlers handlers, PresentWindow present) {
  QCoro::Task<client::Outcome<OpenedHexModel>> opening =
      HexCompareModel::open(std::move(left), std::move(right), options.aligned);
  client::Outcome<OpenedHexModel> opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto* window = new HexCompareWindow(std::move(opened->model));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->parentSession = parent;
  if (options.filter) window->content()->applyViewFilter(*options.filter);
  wireHex(window, handlers);
  if (present) present(window);
  co_return OpenedHexWindow{window};
}

QCoro::Task<client::Outcome<OpenedImageWindow>> openImageComparison(
    std::string left, std::string right, ImageOpenOptions options,
    QPointer<shell::ComparisonWindow> parent, OpenAsHandlers handlers, PresentWindow present) {
  QCoro::Task<client::Outcome<OpenedImageModel>> opening =
      ImageCompareModel::open(std::move(left), std::move(right), options.tolerance);
  client::Outcome<OpenedImageModel> opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto* window = new ImageCompareWindow(std::move(opened->model));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->parentSession = parent;
  window->content()->setMode(options.mode);
  QPointer<ImageCompareWindow> weak(window);
  window->onOpenAsHex = [weak, handlers, present] {
    QCoro::Task<bool> task = replaceImageWithHex(weak, handlers, present);
    (void)task;
  };
  if (present) present(window);
  co_return OpenedImageWindow{window};
}

QCoro::Task<bool> replaceImageWithHex(QPointer<ImageCompareWindow> from, OpenAsHandlers handlers,
                                      PresentWindow present) {
  if (!from) co_return false;
  const std::string left = from->content()->model()->left.path;
  const std::string right = from->content()->model()->right.path;
  QPointer<shell::ComparisonWindow> parent = from->parentSession;
  QCoro::Task<client::Outcome<OpenedHexWindow>> opening =
      openHexComparison(left, right, HexOpenOptions{}, parent, handlers, present);
  client::Outcome<OpenedHexWindow> opened = co_await opening;
  if (!opened) {
    if (from) {
      QMessageBox* box = shell::errorAlert(opened.error(), QStringLiteral("无法比较文件"), from);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setWindowModality(Qt::WindowModal);
      box->open();
    }
    co_return false;
  }
  // Only now that the hex window is there does the image window go.
  if (from) from->close();
  co_return true;
}

}  // namespace tarvel::heximage
