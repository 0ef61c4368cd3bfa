/*
 * Builds the table through which the delegate opens each kind of window. Most file kinds pair a
 * loader with a function that puts a stored session on a window. The loaders here are coroutines
 * that await the kind's own opening call, then turn its result into a LoadedWindow holding either
 * the window or the error. Text differs in using the session only in the second step, and images
 * gain a callback that leads back to the delegate.
 */
#include "app/shell/kinds/window_kinds.h"

#include <QFile>

#include "app/folder/folder_opener.h"
#include "app/hex-image/image_compare_window.h"
#include "app/hex-image/openers.h"
#include "app/home/home_kind.h"
#include "app/merge/merge_window.h"
#include "app/settings/settings_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/command_router.h"
#include "app/table/table_compare_window.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_compare_window.h"
#include "app/platform/file_names.h"

namespace tarvel::shell {
namespace {

// The text model takes no options from a session when it loads: the rules
// and the language are put on the shown window.
QCoro::Task<LoadedWindow> loadText(QString left, QString right,
                                   std::optional<models::SessionDescriptor> session) {
  (void)session;
  // The task is a named local, so it lives in the coroutine's frame while the load is suspended.
  // Paths go over as bytes, which keeps names that are not UTF-8 intact.
  auto opening = text::TextCompareModel::open(platform::pathBytes(left).toStdString(),
                                              platform::pathBytes(right).toStdString(),
                                              text::storedDefaultTextRules());
  client::Outcome<text::OpenedComparison> opened = co_await opening;
  if (!opened) co_return LoadedWindow::failed(ErrorValue(opened.error()));
  co_return LoadedWindow{new text::TextCompareWindow(std::move(opened->model)), std::nullopt};
}

void applyTextSession(ComparisonWindow& window, const models::SessionDescriptor& session) {
  // A window of another kind fails the cast and is left as it is.
  if (auto* textWindow = dynamic_cast<text::TextCompareWindow*>(&window))
    textWindow->content()->apply(session);
}

QCoro::Task<LoadedWindow> loadTable(QString left, QString right,
                                    std::optional<models::SessionDescriptor> session) {
  auto loading = table::loadTableWindow(std::move(left), std::move(right), std::move(session));
  table::LoadedTableWindow loaded = co_await loading;
  // A null window is the sign of failure here, and the error is then dereferenced unchecked:
  // loadTableWindow() has to set it whenever it gives no window.
  if (!loaded.window) co_return LoadedWindow::failed(ErrorValue(*loaded.error));
  co_return LoadedWindow{loaded.window, std::nullopt};
}

QCoro::Task<LoadedWindow> loadMerge(QString left, QString right, QString base,
                                    std::optional<QString> output) {
  // A merge takes three inputs and an optional output, and no session, so nothing is restored from
  // one.
  auto loading =
      merge::loadMergeWindow(std::move(left), std::move(right), std::move(base), std::move(output));
  client::Outcome<merge::LoadedMergeWindow> loaded = co_await loading;
  if (!loaded) co_return LoadedWindow::failed(ErrorValue(loaded.error()));
  co_return LoadedWindow{loaded->window, std::nullopt};
}

// The image window's "open as hex" goes through the delegate's opener: the
// hex window first, the image window closed once it is shown.
QCoro::Task<LoadedWindow> loadImage(QString left, QString right,
                                    std::optional<models::SessionDescriptor> session) {
  auto loading = heximage::loadImageWindow(std::move(left), std::move(right), std::move(session));
  LoadedWindow loaded = co_await loading;
  // Null both when loading failed and when the window is of another type; either way the result is
  // passed on unchanged, with any error it carries.
  auto* image = dynamic_cast<heximage::ImageCompareWindow*>(loaded.window);
  if (!image) co_return loaded;
  // The callback is stored in the very window it refers to, so it holds only a weak pointer. The
  // delegate is looked up at each call instead of being captured.
  QPointer<heximage::ImageCompareWindow> weak(image);
  image->onOpenAsHex = [weak] {
    auto* delegate = dynamic_cast<AppDelegate*>(CommandRouter::applicationResponder());
    if (!weak || !delegate) return;
    // The pictures as they stand now (exchanged after a swap).
    const heximage::ImageCompareModel& model = *weak->content()->model();
    // Not awaited: a QCoro task starts at once and runs on after its handle is destroyed at the
    // end of this lambda. The image window may go away meanwhile, so it is handed over as a
    // QPointer, and the paths are turned into QStrings before the call.
    QCoro::Task<bool> replacing = delegate->openFileWindowReplacing(
        models::ComparisonKind::hex, platform::pathFromBytes(model.left.path.c_str()),
        platform::pathFromBytes(model.right.path.c_str()), QPointer<ComparisonWindow>(weak.data()));
  };
  co_return loaded;
}

// A plain function and not a coroutine, since there is no file to wait for; the stored default
// rules are read at each call.
ComparisonWindow* blankText() {
  return new text::TextCompareWindow(text::TextCompareModel::blank(text::storedDefaultTextRules()));
}

}  // namespace

WindowKinds allWindowKinds() {
  WindowKinds kinds;
  kinds.text = FileWindowKind{&loadText, &applyTextSession};
  kinds.blankText = &blankText;
  kinds.table = FileWindowKind{&loadTable, &table::applyTableSession};
  kinds.hex = FileWindowKind{&heximage::loadHexWindow, &heximage::applyHexSession};
  // Uses the local wrapper so that "open as hex" gets connected; the hex kind above needs no such
  // step and names its loader directly.
  kinds.image = FileWindowKind{&loadImage, &heximage::applyImageSession};
  kinds.folder = folder::folderWindowKind();
  // Only a loader: this kind has no function for applying a session.
  kinds.merge = MergeWindowKind{&loadMerge};
  kinds.home = &home::makeHomeWindow;
  kinds.settings = &settings::makeSettingsWindow;
  return kinds;
}

}  // namespace tarvel::shell
