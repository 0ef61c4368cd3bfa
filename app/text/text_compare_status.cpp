// The text window's header lines (name, size, encoding, line endings and
// the edited mark of each side) and its status line, with the short-lived
// messages that stand in for the status for a few seconds.
#include <QLabel>
#include <QTimer>

#include "app/platform/file_names.h"
#include "app/text/diff_pane_view.h"
#include "app/text/text_compare_model.h"
#include "app/text/text_compare_view_controller.h"
#include "app/text/text_window_texts.h"
#include "app/views/internal/elided_label.h"

namespace tarvel::text {

namespace {

// How long rows wait for their diff before the status line says so.
constexpr std::chrono::milliseconds kStaleRowsShownAfter{400};

}  // namespace

void TextCompareViewController::updateStatus() {
  if (transientStatus_) {
    if (std::chrono::steady_clock::now() < transientStatus_->until) {
      status_->setText(transientStatus_->text);
      status_->setAccessibleName(transientStatus_->text);
      return;
    }
    transientStatus_.reset();
  }
  StatusFacts facts;
  const bool binary = model_->hasBinarySide();
  if (binary) facts.binaryStatus = binaryStatusText(model_->binaryComparison());
  if (const auto& failure = model_->diffFailure()) facts.diffFailure = diffFailureText(*failure);
  for (const api::Side side : {api::Side::left, api::Side::right}) {
    if (model_->isOutOfSync(side)) {
      facts.diffFailure = (side == Side::left ? QStringLiteral("左侧") : QStringLiteral("右侧")) +
                          QStringLiteral(
                              "的修改未能交给比较引擎，显示的是上次的比较结果；"
                              "再编辑一次或重新载入该侧可恢复");
      break;
    }
  }
  // Rows waiting for a diff that is on its way, not for a reload or a
  // repair, nor stale for good after a failure.
  const bool waiting = !model_->rowMapIsCurrent() && !facts.diffFailure && !model_->anyLoading();
  if (!waiting) staleSince_.reset();
  facts.updating = waiting && staleSince_ &&
                   std::chrono::steady_clock::now() - *staleSince_ >= kStaleRowsShownAfter;
  if (model_->rules().ignoreComments) {
    facts.commentsAsText = commentsAsTextStatus(model_->commentsAsText());
  }
  facts.unwatched = refreshMonitor_ && refreshMonitor_->cannotWatch();
  facts.stats = model_->rowMap().stats();
  for (const api::Side side : {api::Side::left, api::Side::right}) {
    const std::size_t i = api::index(side);
    const TextCompareModel::Document& document = model_->document(side);
    facts.same.encodings[i] = document.buffer.encoding();
    facts.same.hasBom[i] = document.buffer.hasBom();
    facts.same.lineCounts[i] = document.buffer.countedLineCount();
    facts.same.eolCounts[i] = document.countedEolCounts();
  }
  if (!binary) {
    const DiffPaneView* pane = panes_[api::index(focusedSide_)];
    if (pane->isLineShown(pane->caret.line)) {
      facts.caret = pane->caret;
      if (const auto& id = model_->syntaxLanguage(focusedSide_)) {
        if (const auto name = TextCompareModel::languageName(*id)) {
          facts.language = QString::fromStdString(*name);
        }
      }
    }
  }
  const QString text = statusText(facts);
  status_->setText(text);
  status_->setAccessibleName(text);
}

void TextCompareViewController::watchForStaleRows() {
  if (staleSince_) return;
  staleSince_ = std::chrono::steady_clock::now();
  // A diff that lands before then says nothing: typing into a small
  // comparison must not make the status line flicker.
  QTimer::singleShot(kStaleRowsShownAfter, Qt::PreciseTimer, this, [this] { updateStatus(); });
}

void TextCompareViewController::flashStatus(const QString& text, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  transientStatus_ = TransientStatus{text, until};
  updateStatus();
  // A timer may fire a little before the clock passes `until`; this
  // flash's own timer ends it all the same, unless a newer flash replaced it.
  QTimer::singleShot(std::chrono::seconds(seconds), Qt::PreciseTimer, this, [this, until] {
    if (transientStatus_ && transientStatus_->until == until) transientStatus_.reset();
    updateStatus();
  });
}

void TextCompareViewController::updateHeaders() {
  const bool anyBinary = model_->hasBinarySide();
  bool edited = false;
  for (const api::Side side : {api::Side::left, api::Side::right}) {
    const TextCompareModel::Document& document = model_->document(side);
    HeaderFacts facts;
    facts.name = document.url ? platform::pathFromBytes(QByteArray::fromStdString(*document.url))
                              : document.title();
    facts.anySideBinary = anyBinary;
    facts.isBinary = document.isBinary;
    facts.isNullDevice = document.isNullDevice();
    facts.size = document.stamp.size;
    facts.encoding = document.buffer.encoding();
    facts.hasBom = document.buffer.hasBom();
    facts.lossy = document.decodedWithReplacements;
    facts.eolCounts = document.eolCounts;
    facts.lineCount = document.buffer.countedLineCount();
    facts.edited = !document.isBinary && document.changes.isDirty();
    edited = edited || facts.edited;
    const QString text = headerText(facts);
    QLabel* label = headers_[api::index(side)];
    label->setText(text);
    label->setAccessibleName(text);
  }
  // Setting it at all writes the window's titles to the X server again
  // and has the window manager redraw its frame: only a change is set.
  if (QWidget* w = window(); w && w != this && w->isWindowModified() != edited) {
    w->setWindowModified(edited);
  }
}

}  // namespace tarvel::text
