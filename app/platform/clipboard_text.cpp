#include "app/platform/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <optional>

namespace tarvel::platform {

namespace {

// A child of the application's clipboard: made on the first question,
// forgotten with the clipboard.
class ClipboardTextAnswer final : public QObject {
  Q_OBJECT

 public:
  explicit ClipboardTextAnswer(QClipboard* clipboard) : QObject(clipboard), clipboard_(clipboard) {
    // A new owner of the clipboard (another program's copy, or ours) and
    // a clear both say so here.
    connect(clipboard, &QClipboard::dataChanged, this, [this] { known_.reset(); });
  }

  bool hasText() {
    if (!known_) {
      const QMimeData* data = clipboard_->mimeData();
      known_ = data != nullptr && data->hasText();
    }
    return *known_;
  }

 private:
  QClipboard* clipboard_;
  std::optional<bool> known_;
};

}  // namespace

bool clipboardHasText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  auto* answer = clipboard->findChild<ClipboardTextAnswer*>(QString(), Qt::FindDirectChildrenOnly);
  if (answer == nullptr) answer = new ClipboardTextAnswer(clipboard);
  return answer->hasText();
}

}  // namespace tarvel::platform

#include "clipboard_text.moc"
