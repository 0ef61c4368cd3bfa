/*
 * Opens hex and image comparisons as coroutines: await the model, build the window around it, set
 * its parent session and callbacks, then hand it to `present`. The user can close windows during
 * an await, so whatever is needed afterwards is copied beforehand or held in a QPointer and tested
 * again. The second half adapts these openers to the shell: the load functions build a window
 * without showing it, the apply functions put a session's view settings on it, and the delegate
 * functions look up the application delegate at the time of each call.
 */
#include "app/hex-image/openers.h"

#include <QMessageBox>

#include "app/shell/error_texts.h"

namespace tarvel::heximage {

namespace {

// The callbacks are stored inside the window they refer to, so they hold it weakly. Paths and
// parent are read when a callback runs, so after a swap the new order is used. A handler that is
// empty leaves its callback unset.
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

// Parameters are taken by value because the coroutine goes on after the caller's statement has
// ended. With an empty `present` the window comes back hidden and the caller has to show it.
QCoro::Task<client::Outcome<OpenedHexWindow>> openHexComparison(
    std::string left, std::string right, HexOpenOptions options,
    QPointer<shell::ComparisonWindow> parent, OpenAsHandlers handlers, PresentWindow present) {
  QCoro::Task<client::Outcome<OpenedHexModel>> opening =
      HexCompareModel::open(std::move(left), std::move(right), options.aligned);
  client::Outcome<OpenedHexModel> opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto* window = new HexCompareWindow(std::move(opened->model));
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Set before presenting, since delegatePresentReplacement reads the parent session to choose the
  // origin.
  window->parentSession = parent;
  if (options.filter) window->content()->applyViewFilter(*options.filter);
  wireHex(window, handlers);
  if (present) present(window);
  co_return OpenedHexWindow{window};
}

QCoro::Task<client::Outcome<OpenedImageWindow>> openImageComparison(
    std::string left, std::string right, ImageOpenOptions options,
    QPointer<shell::ComparisonWindow> parent, OpenAsHandlers handlers, PresentWindow present,
    PresentWindow presentHex) {
  QCoro::Task<client::Outcome<OpenedImageModel>> opening =
      ImageCompareModel::open(std::move(left), std::move(right), options.tolerance);
  client::Outcome<OpenedImageModel> opened = co_await opening;
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto* window = new ImageCompareWindow(std::move(opened->model));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->parentSession = parent;
  window->content()->setMode(options.mode);
  QPointer<ImageCompareWindow> weak(window);
  // Settled before the lambda below copies it, so the callback holds the presenter that will
  // really be used.
  if (!presentHex) presentHex = present;
  window->onOpenAsHex = [weak, handlers, presentHex] {
    // A QCoro task starts at once and runs on after its handle is dropped, so this returns at the
    // first suspension while the hex comparison is still being built. The arguments are copied
    // into the coroutine, which therefore doesn't depend on this lambda staying alive.
    QCoro::Task<bool> task = replaceImageWithHex(weak, handlers, presentHex);
    (void)task;
  };
  if (present) present(window);
  co_return OpenedImageWindow{window};
}

QCoro::Task<bool> replaceImageWithHex(QPointer<ImageCompareWindow> from, OpenAsHandlers handlers,
                                      PresentWindow present) {
  if (!from) co_return false;
  // Copied before the await, because the image window may be closed by the time the hex model is
  // ready.
  const std::string left = from->content()->model()->left.path;
  const std::string right = from->content()->model()->right.path;
  QPointer<shell::ComparisonWindow> parent = from->parentSession;
  // Default options: the hex comparison starts aligned and without a filter, whatever the image
  // window showed.
  QCoro::Task<client::Outcome<OpenedHexWindow>> opening =
      openHexComparison(left, right, HexOpenOptions{}, parent, handlers, present);
  client::Outcome<OpenedHexWindow> opened = co_await opening;
  if (!opened) {
    // If the image window was closed meanwhile, there is nothing to put the alert on and the
    // failure is only returned.
    if (from) {
      QMessageBox* box = shell::errorAlert(opened.error(), QStringLiteral("无法比较文件"), from);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setWindowModality(Qt::WindowModal);
      // open() does not block, so the box has to delete itself when it is closed.
      box->open();
    }
    co_return false;
  }
  // Only now that the hex window is there does the image window go.
  if (from) from->close();
  // Also true when the user had already closed the image window, since the result tells only about
  // the hex window.
  co_return true;
}

}  // namespace tarvel::heximage

#include <QFile>

#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/shell/file_pair_window.h"
#include "app/platform/file_names.h"

namespace tarvel::heximage {

namespace {

shell::AppDelegate* applicationDelegate() {
  // Null when no responder is set or when it is of another type. The callers ask again on each use
  // and don't store the pointer.
  return dynamic_cast<shell::AppDelegate*>(shell::CommandRouter::applicationResponder());
}

// Binds only the kind; the delegate is looked up when the returned function runs, not when it is
// made.
std::function<void(const std::string&, const std::string&, shell::ComparisonWindow*)> through(
    models::ComparisonKind kind) {
  return
      [kind](const std::string& left, const std::string& right, shell::ComparisonWindow* parent) {
        shell::openPairAs(applicationDelegate(), kind, left, right, parent);
      };
}

}  // namespace

OpenAsHandlers delegateOpenAsHandlers() {
  OpenAsHandlers handlers;
  handlers.openText = through(models::ComparisonKind::text);
  handlers.openImage = through(models::ComparisonKind::image);
  handlers.openHex = through(models::ComparisonKind::hex);
  return handlers;
}

// Without a delegate the window is simply shown and the origin goes unused.
PresentWindow delegatePresent(std::optional<bool> origin) {
  return [origin](shell::ComparisonWindow* window) {
    if (shell::AppDelegate* delegate = applicationDelegate()) {
      delegate->present(window, origin);
    } else {
      window->show();
    }
  };
}

PresentWindow delegatePresentReplacement() {
  return [](shell::ComparisonWindow* window) {
    shell::AppDelegate* delegate = applicationDelegate();
    if (!delegate) {
      window->show();
      return;
    }
    shell::ComparisonWindow* parent = window->parentSession.data();
    // No parent, or a recordable one, gives false; only a living parent that is not recordable
    // gives no origin. A parent already destroyed reads as null and so counts as none.
    const std::optional<bool> origin =
        !parent || delegate->isRecordable(parent) ? std::optional<bool>(false) : std::nullopt;
    delegate->present(window, origin);
  };
}

// Alignment is needed to build the model, so it is taken from the session here; the filter only
// affects the view and is left to applyHexSession. Without a session the pair is aligned.
QCoro::Task<shell::LoadedWindow> loadHexWindow(QString left, QString right,
                                               std::optional<models::SessionDescriptor> session) {
  HexOpenOptions options;
  if (session && session->hex) options.aligned = session->hex->aligned;
  QCoro::Task<client::Outcome<OpenedHexWindow>> opening = openHexComparison(
      platform::pathBytes(left).toStdString(), platform::pathBytes(right).toStdString(), options,
      nullptr, delegateOpenAsHandlers(), nullptr);
  client::Outcome<OpenedHexWindow> opened = co_await opening;
  if (!opened) co_return shell::LoadedWindow::failed(shell::ErrorValue(opened.error()));
  // The window has no widget parent and has not been shown, so the receiver must present it.
  co_return shell::LoadedWindow{opened->window.data(), std::nullopt};
}

// Does nothing for a window of another kind or a session without a hex part.
void applyHexSession(shell::ComparisonWindow& window, const models::SessionDescriptor& session) {
  auto* hex = dynamic_cast<HexCompareWindow*>(&window);
  if (!hex || !session.hex) return;
  hex->content()->applyViewFilter(session.hex->viewFilter());
}

QCoro::Task<shell::LoadedWindow> loadImageWindow(QString left, QString right,
                                                 std::optional<models::SessionDescriptor> session) {
  ImageOpenOptions options;
  if (session && session->image) {
    // Clamped before narrowing, since the cast alone would wrap: a stored 300 becomes 255 and not
    // 44, and -3 becomes 0 and not 253.
    options.tolerance =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(session->image->tolerance, 0, 255));
  }
  // The delegate presents the image window once it is loaded; the hex
  // window of its open-as-hex goes through the delegate too.
  QCoro::Task<client::Outcome<OpenedImageWindow>> opening = openImageComparison(
      platform::pathBytes(left).toStdString(), platform::pathBytes(right).toStdString(), options,
      nullptr, delegateOpenAsHandlers(), nullptr, delegatePresentReplacement());
  client::Outcome<OpenedImageWindow> opened = co_await opening;
  if (!opened) co_return shell::LoadedWindow::failed(shell::ErrorValue(opened.error()));
  co_return shell::LoadedWindow{opened->window.data(), std::nullopt};
}

// Sets only the mode, because the tolerance already went into the model when the window was
// loaded.
void applyImageSession(shell::ComparisonWindow& window, const models::SessionDescriptor& session) {
  auto* image = dynamic_cast<ImageCompareWindow*>(&window);
  if (!image || !session.image) return;
  image->content()->setMode(imageViewModeNamed(session.image->mode));
}

}  // namespace tarvel::heximage
