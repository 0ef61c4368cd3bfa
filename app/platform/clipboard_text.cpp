#include "app/platform/clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <optional>
#include <utility>

#include "app/engine-client/engine.h"
#include "app/platform/next_signal.h"
#include "app/platform/x_clipboard.h"

namespace tarvel::platform {

namespace {

// A child of the application's clipboard: made on the first question or
// copy, forgotten with the clipboard.
class ClipboardKeeper final : public QObject {
  Q_OBJECT

 public:
  explicit ClipboardKeeper(QClipboard* clipboard) : QObject(clipboard), clipboard_(clipboard) {
    // A new owner of the clipboard (another program's copy, or ours) and
    // a clear both say so here; any of them but the delivery of the copy
    // being formed came after that copy, and wins.
    connect(clipboard, &QClipboard::dataChanged, this, [this] {
      known_.reset();
      if (!delivering_) ++latest_;
      emit textMayHaveChanged();
    });
    connect(this, &ClipboardKeeper::settled, this, &ClipboardKeeper::textMayHaveChanged);
  }

  static ClipboardKeeper* of(QClipboard* clipboard) {
    if (clipboard == nullptr) return nullptr;
    auto* keeper = clipboard->findChild<ClipboardKeeper*>(QString(), Qt::FindDirectChildrenOnly);
    return keeper != nullptr ? keeper : new ClipboardKeeper(clipboard);
  }

  bool hasText() {
    // The copy being formed is text, and the clipboard's once it is formed.
    if (pending()) return true;
    if (!known_) {
      const QMimeData* data = clipboard_->mimeData();
      known_ = data != nullptr && data->hasText();
    }
    return *known_;
  }

  bool pending() const noexcept { return running_ > 0; }

  void form(std::move_only_function<QString()> work) {
    const std::uint64_t ticket = ++latest_;
    ++running_;
    emit textMayHaveChanged();
    QCoro::Task<> forming = run(ticket, std::move(work));
  }

 signals:
  // No copy is being formed any more: the last one reached the clipboard
  // or was dropped.
  void settled();
  // What hasText() answers may be another now.
  void textMayHaveChanged();

 private:
  QCoro::Task<> run(std::uint64_t ticket, std::move_only_function<QString()> work) {
    QPointer<ClipboardKeeper> self(this);
    auto forming = client::Engine::background(std::move(work));
    client::Outcome<QString> text = co_await forming;
    // Gone with the clipboard.
    if (!self) co_return;
    // Only the newest copy, when nothing changed the clipboard after it
    // started, has the last word.
    if (text && self->latest_ == ticket) {
      self->delivering_ = true;
      self->clipboard_->setText(*text);
      self->delivering_ = false;
    }
    if (--self->running_ == 0) emit self->settled();
  }

  QClipboard* clipboard_;
  std::optional<bool> known_;
  // Counts the copies started and the changes of the clipboard: a copy
  // being formed is delivered only while it is the last of them.
  std::uint64_t latest_ = 0;
  int running_ = 0;  // copies whose work has not come back
  bool delivering_ = false;
};

}  // namespace

bool clipboardHasText() {
  ClipboardKeeper* keeper = ClipboardKeeper::of(QGuiApplication::clipboard());
  return keeper != nullptr && keeper->hasText();
}

void copyInBackground(std::move_only_function<QString()> form) {
  if (ClipboardKeeper* keeper = ClipboardKeeper::of(QGuiApplication::clipboard())) {
    keeper->form(std::move(form));
  }
}

void whenClipboardTextMayChange(QObject* context, std::function<void()> changed) {
  if (ClipboardKeeper* keeper = ClipboardKeeper::of(QGuiApplication::clipboard())) {
    QObject::connect(keeper, &ClipboardKeeper::textMayHaveChanged, context, std::move(changed));
  }
}

bool clipboardFromAnotherProgram() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard != nullptr && QGuiApplication::platformName() == u"xcb" &&
         !clipboard->ownsClipboard();
}

bool clipboardCopyPending() {
  ClipboardKeeper* keeper = ClipboardKeeper::of(QGuiApplication::clipboard());
  return keeper != nullptr && keeper->pending();
}

QCoro::Task<std::optional<QString>> clipboardText() {
  QPointer<QClipboard> clipboard = QGuiApplication::clipboard();
  if (!clipboard) co_return std::nullopt;
  // A newer copy may have started by the time the wait ends.
  while (ClipboardKeeper* keeper = ClipboardKeeper::of(clipboard)) {
    if (!keeper->pending()) break;
    auto settling = nextSignal(keeper, &ClipboardKeeper::settled);
    if (!co_await settling || !clipboard) co_return std::nullopt;
  }
  if (!clipboard) co_return std::nullopt;
  if (clipboardFromAnotherProgram()) {
    // Read once, on the pool, over a connection of its own: the owner may
    // send tens of megabytes in pieces.
    auto reading = client::Engine::background(
        [display = qgetenv("DISPLAY")] { return readXClipboardText(display); });
    client::Outcome<std::optional<QString>> text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return std::move(*text);
  }
  const QMimeData* data = clipboard->mimeData();
  if (data == nullptr || !data->hasText()) co_return std::nullopt;
  co_return clipboard->text();
}

}  // namespace tarvel::platform

#include "clipboard_text.moc"
