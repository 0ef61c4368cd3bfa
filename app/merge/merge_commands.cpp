// The merge window's commands: next and previous conflict, the five take
// commands, save and save as, undo and redo, and find; when each is
// enabled, and the titles of Undo and Redo.
#include <algorithm>

#include "app/merge/merge_view_controller.h"
#include "app/models/merge/merge_output_state.h"
#include "app/models/merge/undo_manager.h"
#include "app/platform/beep.h"
#include "app/shell/undo_titles.h"

namespace tarvel::merge {

const std::array<MergeViewController::TakeCommand, 5>& MergeViewController::takeCommands() {
  using models::MergeResolution;
  static const std::array<TakeCommand, 5> kCommands{{
      {"takeLeft", MergeResolution::left, "冲突取左侧"},
      {"takeRight", MergeResolution::right, "冲突取右侧"},
      {"takeLeftThenRight", MergeResolution::leftThenRight, "冲突取两者（左在前）"},
      {"takeRightThenLeft", MergeResolution::rightThenLeft, "冲突取两者（右在前）"},
      {"takeBase", MergeResolution::base, "冲突取基准"},
  }};
  return kCommands;
}

namespace {

bool isTake(const QString& action) {
  return std::ranges::any_of(MergeViewController::takeCommands(), [&](const auto& take) {
    return action == QLatin1String(take.action);
  });
}

}  // namespace

bool MergeViewController::respondsTo(const shell::Command& command) const {
  const QString& a = command.action;
  return a == u"nextConflict" || a == u"previousConflict" || isTake(a) || a == u"saveDocument" ||
         a == u"saveDocumentAs" || a == u"undo" || a == u"redo" || a == u"showFindBar" ||
         a == u"findNext" || a == u"findPrevious" || a == u"useSelectionForFind";
}

bool MergeViewController::waitsForWork(const QString& action) {
  // Every command but the saves, which take their own place in the line.
  return action != u"saveDocument" && action != u"saveDocumentAs";
}

shell::Verdict MergeViewController::validateCommand(const shell::Command& command,
                                                    std::optional<bool>&) {
  const shell::Verdict now = validateNow(command);
  // Enabled while the work under way runs: asked again once its turn comes.
  if (now == shell::Verdict::disabled && output_ && waitsForWork(command.action) &&
      output_->waitingInput()->commandMustWait()) {
    return shell::Verdict::enabled;
  }
  return now;
}

void MergeViewController::performWaited(const shell::Command& command) {
  if (validateNow(command) == shell::Verdict::disabled) {
    platform::beep();
    return;
  }
  performCommand(command);
}

shell::Verdict MergeViewController::validateNow(const shell::Command& command) {
  using shell::Verdict;
  const auto verdict = [](bool on) { return on ? Verdict::enabled : Verdict::disabled; };
  if (!state_ || !output_) return Verdict::disabled;
  const QString& a = command.action;
  if (a == u"nextConflict" || a == u"previousConflict") {
    return verdict(state_->tracker().conflictCount() > 0);
  }
  // Nothing changes the output before the paste being prepared lands in
  // it. That edit counts as made, and a save being written as written: a
  // save asked for meanwhile waits for them and then writes what came
  // before it.
  const bool pasting = makingEdit();
  const bool waits = output_->waitingInput()->saveMustWait();
  if (isTake(a)) return verdict(!pasting && currentConflict().has_value());
  if (a == u"saveDocument") {
    // Asked by a key, a menu opening or anyone outside the window's own
    // refresh, Save looks at the file again, so that a saved output another
    // program changed meanwhile can be saved at once.
    if (isSaved_ && !followingChrome_) {
      const SavedOutputOnDisk before = savedOnDisk_;
      if (checkSavedOutputOnDisk() != before) updateHeaders();
    }
    return verdict(waits || !outputSavedOnDisk());
  }
  if (a == u"saveDocumentAs") return Verdict::enabled;
  // Behind an edit being made an undo or redo waits its turn, and is asked
  // again then: that edit is a step to undo.
  if (a == u"undo") return verdict(undo_->canUndo() || inputMustWait());
  if (a == u"redo") return verdict(undo_->canRedo());
  return Verdict::enabled;
}

std::optional<QString> MergeViewController::commandTitle(const shell::Command& command) {
  const QString& a = command.action;
  if (a == u"undo") {
    return shell::undoMenuTitle(undo_->canUndo() ? undo_->undoActionName() : std::string());
  }
  if (a == u"redo") {
    return shell::redoMenuTitle(undo_->canRedo() ? undo_->redoActionName() : std::string());
  }
  return std::nullopt;
}

void MergeViewController::performCommand(const shell::Command& command) {
  const QString& a = command.action;
  if (output_ && waitsForWork(a) &&
      output_->waitingInput()->keepCommand(
          this, [command](MergeViewController& c) { c.performWaited(command); })) {
    return;
  }
  // A command ends the typing run and any composition.
  typing_.reset();
  if (output_) output_->commitComposition();
  if (a == u"nextConflict") {
    nextConflict();
  } else if (a == u"previousConflict") {
    previousConflict();
  } else if (a == u"saveDocument") {
    QCoro::Task<bool> saving = save();  // runs on by itself
  } else if (a == u"saveDocumentAs") {
    QCoro::Task<bool> saving = saveAs(std::nullopt);
  } else if (a == u"undo") {
    undo();
  } else if (a == u"redo") {
    redo();
  } else if (a == u"showFindBar") {
    showFindBar();
  } else if (a == u"findNext") {
    find(true);
  } else if (a == u"findPrevious") {
    find(false);
  } else if (a == u"useSelectionForFind") {
    useSelectionForFind();
  } else {
    for (const TakeCommand& take : takeCommands()) {
      if (a == QLatin1String(take.action)) {
        applyResolution(take.resolution, QString::fromUtf8(take.actionName));
      }
    }
  }
}

}  // namespace tarvel::merge
