// The one seam between the application and the desktop: opening URLs and
// showing files in the file manager. Tests install their own.
//
// Main thread only.
#pragma once

#include <QStringList>
#include <QUrl>
#include <memory>

namespace tarvel::platform {

class Desktop {
 public:
  virtual ~Desktop();

  // QDesktopServices::openUrl.
  virtual void openUrl(const QUrl& url);

  // Shows the items (absolute paths) selected in the file manager through
  // the freedesktop org.freedesktop.FileManager1.ShowItems call; when no
  // file manager answers it, opens each item's parent folder instead (each
  // folder once). Returns at once; the answer is awaited on the event loop.
  virtual void reveal(const QStringList& paths);

  // The installed desktop, the real one unless a test installed another.
  static Desktop& shared();
  // Replaces it (null: the real one again).
  static void install(std::unique_ptr<Desktop> desktop);
};

}  // namespace tarvel::platform
