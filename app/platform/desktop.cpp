/*
 * Opens URLs through Qt and shows files through a D-Bus call to the file manager, falling back to
 * opening their folders. The static slot behind installed() is shared by shared(), which fills it
 * on first use, and install(), which replaces its content.
 */
#include "app/platform/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSet>
#include <utility>

#include "app/platform/file_names.h"
#include "app/platform/internal/desktop_reveal.h"

namespace tarvel::platform {
namespace {

std::unique_ptr<Desktop>& installed() {
  static std::unique_ptr<Desktop> desktop;
  return desktop;
}

void openParentFolders(const QStringList& paths) {
  QSet<QString> opened;
  for (const QString& path : paths) {
    // For "/a/x", "/a/y" and "/b/z" this opens "/a" and "/b", in that order.
    const QString folder = QFileInfo(path).absolutePath();
    if (opened.contains(folder)) continue;
    opened.insert(folder);
    QDesktopServices::openUrl(QUrl(fileUrl(folder)));
  }
}

}  // namespace

Desktop::~Desktop() = default;

void Desktop::openUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

namespace internal {

void reveal(QDBusConnection bus, const QStringList& paths) {
  if (paths.isEmpty()) return;
  if (!bus.isConnected()) {
    openParentFolders(paths);
    return;
  }
  QStringList uris;
  for (const QString& path : paths) uris.append(fileUrl(path));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << uris << QString();
  // Asynchronous: a file manager that is slow to start must not stall the
  // windows.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // The watcher is also the connection's context and frees itself once answered, by deleteLater()
  // because it is still emitting then. `paths` is captured by value, as the caller's list may be
  // gone by that time.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, paths](QDBusPendingCallWatcher*) {
                     if (watcher->isError()) openParentFolders(paths);
                     watcher->deleteLater();
                   });
}

}  // namespace internal

void Desktop::reveal(const QStringList& paths) { internal::reveal(QDBusConnection::sessionBus(), paths); }

Desktop& Desktop::shared() {
  std::unique_ptr<Desktop>& desktop = installed();
  if (!desktop) desktop = std::make_unique<Desktop>();
  return *desktop;
}

// The previous desktop is destroyed here, so a reference from shared() must not be kept across
// this call.
void Desktop::install(std::unique_ptr<Desktop> desktop) { installed() = std::move(desktop); }

}  // namespace tarvel::platform
