// What the comparison router calls to open a hex or an image comparison,
// and the "open as" moves between the kinds.
//
// The router owns registration and showing: it passes `present`, which
// registers a new window (and sets its place in the tab group) and shows
// it. Opening first builds the model in the background; only a model that
// opened makes a window, so a failure leaves nothing behind and is handed
// back for the router's alert.
//
// "Open as" from an image window to hex opens the hex window first and
// closes the image window only once the new one is shown, so a failure
// keeps the comparison on screen (with the error as an alert on it). From
// hex to text or image the hex window stays open.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <functional>
#include <optional>
#include <string>

#include "app/engine-client/call_error.h"
#include "app/hex-image/hex_compare_window.h"
#include "app/hex-image/image_compare_window.h"
#include "app/models/text/display_map.h"
#include "app/shell/window_kinds.h"

namespace tarvel::heximage {

struct HexOpenOptions {
  bool aligned = true;
  std::optional<models::ViewFilter> filter;  // a saved session's filter
};

struct ImageOpenOptions {
  std::uint8_t tolerance = 0;
  ImageViewMode mode = ImageViewMode::sideBySide;
};

// Opens another kind over the same pair: the router's own open functions
// for text ("text"), hex ("hex") and image ("image") pairs.
struct OpenAsHandlers {
  std::function<void(const std::string& left, const std::string& right,
                     shell::ComparisonWindow* parent)>
      openText;
  std::function<void(const std::string& left, const std::string& right,
                     shell::ComparisonWindow* parent)>
      openImage;
  std::function<void(const std::string& left, const std::string& right,
                     shell::ComparisonWindow* parent)>
      openHex;
};

using PresentWindow = std::function<void(shell::ComparisonWindow* window)>;

struct OpenedHexWindow {
  QPointer<HexCompareWindow> window;
};
struct OpenedImageWindow {
  QPointer<ImageCompareWindow> window;
};

// Builds the model, then the window; sets its parent session and its
// "open as" moves, presents it. The engine's error when the files cannot be
// compared; no window then.
QCoro::Task<client::Outcome<OpenedHexWindow>> openHexComparison(
    std::string left, std::string right, HexOpenOptions options,
    QPointer<shell::ComparisonWindow> parent, OpenAsHandlers handlers, PresentWindow present);

// `present` shows the image window itself (none: the caller does);
// `presentHex` shows the hex window of its "open as hex" (none: `present`).
QCoro::Task<client::Outcome<OpenedImageWindow>> openImageComparison(
    std::string left, std::string right, ImageOpenOptions options,
    QPointer<shell::ComparisonWindow> parent, OpenAsHandlers handlers, PresentWindow present,
    PresentWindow presentHex = nullptr);

// The image window's "open as hex": the hex window first; the image window
// closes once it is shown. On a failure the image window stays and shows the
// error. True when the hex window opened.
QCoro::Task<bool> replaceImageWithHex(QPointer<ImageCompareWindow> from, OpenAsHandlers handlers,
                                      PresentWindow present);

}  // namespace tarvel::heximage

// The shape the shell's window kinds take (shell::FileWindowKind): a loader
// that builds the model (with a saved session's options: hex alignment,
// image tolerance) and the window, not shown, and the session's view
// settings put on a shown window (hex filter, image mode). Their "open as"
// moves go to the application delegate's startFileOpener, with the window's
// parent and no origin when it has one.
namespace tarvel::heximage {
QCoro::Task<shell::LoadedWindow> loadHexWindow(QString left, QString right,
                                               std::optional<models::SessionDescriptor> session);
void applyHexSession(shell::ComparisonWindow& window, const models::SessionDescriptor& session);
QCoro::Task<shell::LoadedWindow> loadImageWindow(QString left, QString right,
                                                 std::optional<models::SessionDescriptor> session);
void applyImageSession(shell::ComparisonWindow& window, const models::SessionDescriptor& session);
// The moves through the application delegate (none when there is none).
OpenAsHandlers delegateOpenAsHandlers();
// Presenting through the application delegate.
PresentWindow delegatePresent(std::optional<bool> origin);
// Presenting a window that replaces another: recorded like an ordinary
// request unless its parent is a window that is not recorded.
PresentWindow delegatePresentReplacement();
}  // namespace tarvel::heximage
