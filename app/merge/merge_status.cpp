// The merge window's header lines (each column's file, the output's file,
// encoding, line ending, line count and saved state) and its status line
// (the conflict summary, the counts of changes, the caret), with the
// short-lived messages that stand in for the status for a few seconds.
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "app/merge/merge_header.h"
#include "app/merge/merge_model.h"
#include "app/merge/merge_texts.h"
#include "app/merge/merge_view_controller.h"
#include "app/models/merge/merge_output_state.h"
#include "app/views/internal/look.h"

namespace tarvel::merge {

using models::MergeColumn;

void MergeViewController::updateHeaders() {
  for (std::size_t i = 0; i < columnHeaders_.size(); ++i) {
    const auto c = static_cast<MergeColumn>(i);
    columnHeaders_[i]->setText(
        columnTitle(c), QStringLiteral("  ") + joinParts(inputHeaderParts(model_->input(c))));
  }
  if (!state_ || !outputHeader_) return;
  OutputHeaderFacts facts;
  facts.path = model_->outputPath();
  facts.encoding = outputEncoding_;
  facts.hasBom = outputHasBom_;
  facts.eol = outputEol_;
  facts.lineCount = output_text_->countedLineCount();
  // A save another program has since overwritten or removed is no longer
  // what the header may call saved.
  facts.saveState = outputSavedOnDisk() ? SaveState::saved
                    : hasSaved_         ? SaveState::modified
                                        : SaveState::unsaved;
  outputHeader_->setText(outputTitle(), QStringLiteral("  ") + joinParts(outputHeaderParts(facts)));
}

std::optional<QString> MergeViewController::conflictSummary() const {
  if (!state_) return std::nullopt;
  return merge::conflictSummary(state_->tracker().conflictCount(),
                                state_->tracker().unresolvedCount());
}

void MergeViewController::updateStatusLine() {
  if (transientStatus_) {
    if (transientStatus_->until > std::chrono::steady_clock::now()) {
      status_->setText(transientStatus_->text, QString());
      return;
    }
    transientStatus_.reset();
  }
  const std::optional<QString> summary = conflictSummary();
  if (!summary) {
    status_->setText(cannotMergeStatus(), QString());
    return;
  }
  StatusFacts facts;
  facts.leftChanges = layout_.changeCount(api::RegionKind::leftChange);
  facts.rightChanges = layout_.changeCount(api::RegionKind::rightChange);
  facts.bothSame = layout_.changeCount(api::RegionKind::bothSame);
  if (output_) facts.caret = output_text_->lineAndColumn(output_->selection().lower);
  std::optional<QColor> color;
  if (unresolvedCount() > 0) color = QColor(0xFF, 0x3B, 0x30);  // the system red
  status_->setText(*summary, QStringLiteral("  ·  ") + joinParts(statusParts(facts)), color);
  if (!color) {
    views::internal::setRoleColor(status_->leadLabel(), QPalette::WindowText,
                                  views::internal::secondaryLabelColor(palette()));
  }
}

void MergeViewController::flashStatus(const QString& text, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  transientStatus_ = TransientStatus{text, until};
  updateStatusLine();
  QPointer<MergeViewController> self(this);
  // A timer may fire a little before the clock passes `until`: this
  // flash's own timer ends it, unless a newer flash replaced it.
  QTimer::singleShot(std::chrono::seconds(seconds), Qt::PreciseTimer, this, [self, until] {
    if (!self) return;
    if (self->transientStatus_ && self->transientStatus_->until == until) {
      self->transientStatus_.reset();
    }
    self->updateStatusLine();
  });
}

}  // namespace tarvel::merge
