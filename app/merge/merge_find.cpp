// Find in the merge window: the find bar above the output, and the find
// commands, which search the output text only.
#include "app/merge/merge_find.h"

#include <QCheckBox>
#include <QLineEdit>

#include "app/merge/merge_view_controller.h"
#include "app/platform/beep.h"
#include "app/views/find_bar.h"

namespace tarvel::merge {

const models::TextLines& MergeViewController::searchLines() {
  // Made again only after the text changed: typing in the bar and stepping
  // through matches search the same snapshot.
  if (!searchLines_ || searchLines_->first != editGeneration_) {
    searchLines_.emplace(editGeneration_, merge::searchLines(*output_text_));
  }
  return searchLines_->second;
}

models::SearchQuery MergeViewController::findQuery() const {
  if (!findBar_ || findBar_->isHidden()) return findQuery_;
  return models::SearchQuery{findBar_->field()->text().toStdString(),
                             findBar_->caseToggle()->isChecked()};
}

void MergeViewController::showFindBar() {
  if (!output_ || !findBar_) {
    platform::beep();
    return;
  }
  if (findBar_->isHidden()) {
    findBar_->field()->setText(QString::fromStdString(findQuery_.text));
    findBar_->caseToggle()->setChecked(findQuery_.caseSensitive);
    findBar_->show();
  }
  findOrigin_ = output_->selection().lower;
  findBar_->field()->setFocus(Qt::ShortcutFocusReason);
  findBar_->field()->selectAll();
  updateFindCounter();
}

void MergeViewController::hideFindBar() {
  if (!findBar_ || findBar_->isHidden()) return;
  findQuery_ = findQuery();
  findBar_->hide();
  if (output_) output_->setFocus(Qt::OtherFocusReason);
}

void MergeViewController::findQueryDidChange() {
  findQuery_ = findQuery();
  // Search as you type, from where the search began; no beep while typing.
  if (!findQuery_.isEmpty() && output_) {
    if (const auto found =
            findInOutput(*output_text_, searchLines(), findQuery_, findOrigin_, true)) {
      showMatch(found->range);
    }
  }
  updateFindCounter();
}

void MergeViewController::find(bool forward) {
  if (!output_) {
    platform::beep();
    return;
  }
  findQuery_ = findQuery();
  if (findQuery_.isEmpty()) {
    showFindBar();
    return;
  }
  const models::IndexRange selection = output_->selection();
  const std::optional<OutputMatch> found =
      findInOutput(*output_text_, searchLines(), findQuery_,
                   forward ? selection.upper : selection.lower, forward);
  if (!found) {
    platform::beep();
    updateFindCounter();
    return;
  }
  findOrigin_ = found->range.lower;
  showMatch(found->range);
  updateFindCounter();
}

void MergeViewController::useSelectionForFind() {
  if (!output_) {
    platform::beep();
    return;
  }
  const models::IndexRange selection = output_->selection();
  const std::u16string_view text = std::u16string_view(output_text_->text())
                                       .substr(static_cast<std::size_t>(selection.lower),
                                               static_cast<std::size_t>(selection.count()));
  if (text.empty() || text.find(u'\n') != std::u16string_view::npos) {
    platform::beep();
    return;
  }
  findQuery_.text = QString::fromStdU16String(std::u16string(text)).toStdString();
  findOrigin_ = selection.lower;
  if (findBar_ && !findBar_->isHidden()) {
    findBar_->field()->setText(QString::fromStdString(findQuery_.text));
    findBar_->caseToggle()->setChecked(findQuery_.caseSensitive);
    updateFindCounter();
  }
}

void MergeViewController::showMatch(models::IndexRange range) {
  typing_.reset();
  output_->setSelection(range.lower, range.upper);
  // The columns follow the output's scroll.
  output_->revealCaret();
}

void MergeViewController::updateFindCounter() {
  if (!findBar_ || findBar_->isHidden() || !output_) return;
  const models::SearchQuery query = findQuery();
  if (query.isEmpty()) {
    findBar_->setCounterText(QString());
    return;
  }
  const OutputMatchCount count =
      countInOutput(*output_text_, searchLines(), query, output_->selection());
  if (count.total == 0) {
    findBar_->setCounterText(QStringLiteral("无结果"));
  } else if (count.current) {
    findBar_->setCounterText(
        QStringLiteral("第 %1 / 共 %2 处").arg(*count.current).arg(count.total));
  } else {
    findBar_->setCounterText(QStringLiteral("共 %1 处").arg(count.total));
  }
}

}  // namespace tarvel::merge
