/*
 * Holds the editable state of a folder comparison's options and turns it into an
 * api::FolderOptions and back. load() spreads options over plain fields, with lists as one entry
 * per line, and options() builds a fresh value from those fields. Presets go through the same
 * pair: picking one loads it, saving one stores what options() gives. validateAndApply() takes a
 * snapshot, checks it in the background and hands that same snapshot to the apply callback only if
 * it passes and the user has not cancelled; otherwise the error text or the cancellation ends the
 * run. Changes made by these methods are announced through changed().
 */
#include "app/folder/folder_rules_editor.h"

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QStringList>
#include <limits>

#include "app/engine-client/engine.h"
#include "app/models/text/text_search.h"
#include "app/shell/error_texts.h"
#include "engine-interface/api/folder_comparison.h"

namespace tarvel::folder {

namespace {

// Line breaks are not blank here: they are control characters or line and paragraph separators,
// not space separators. A no-break space is blank.
bool isBlank(QChar c) { return c == QChar(u'\t') || c.category() == QChar::Separator_Space; }

// Strips blanks at both ends only: "  a b " gives start 2 and end 5, so "a b". For text of blanks
// alone the two meet and the result is empty.
QString trimmed(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isBlank(text[start])) ++start;
  while (end > start && isBlank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

// Non-empty pieces between line breaks (CR LF counts as one break, which
// an empty piece between the two would not change).
QStringList lines(const QString& text) {
  QStringList pieces;
  QString piece;
  for (QChar c : text) {
    if (isPatternLineBreak(c)) {
      if (!piece.isEmpty()) pieces << piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last piece has no break after it, so the loop has not added it yet.
  if (!piece.isEmpty()) pieces << piece;
  return pieces;
}

QString joined(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& s : list) out << QString::fromStdString(s);
  return out.join(QLatin1Char('\n'));
}

}  // namespace

bool isPatternLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

FolderRulesEditor::FolderRulesEditor(const api::FolderOptions& options, QString title,
                                     api::FolderOptions defaults, Apply apply, Cancel cancel,
                                     QObject* parent)
    : QObject(parent),
      presets(FolderPreset::loadAll()),
      title_(std::move(title)),
      defaults_(std::move(defaults)),
      apply_(std::move(apply)),
      cancel_(std::move(cancel)),
      validator_(&validateFolderOptions) {
  load(options);
}

// Only the fields of the loaded kind are overwritten; those of the other kinds keep their earlier
// values, so switching the kind brings them back.
void FolderRulesEditor::load(const api::FolderOptions& options) {
  if (const auto* quick = std::get_if<api::Criteria::Quick>(&options.criteria.value)) {
    kind = Kind::quick;
    toleranceSecs = quick->toleranceSecs;
    ignoreDstShift = quick->ignoreDstShift;
  } else if (const auto* rules = std::get_if<api::Criteria::Rules>(&options.criteria.value)) {
    kind = Kind::rules;
    ignoreCase = rules->rules.ignoreCase;
    whitespace = rules->rules.whitespace;
    ignoreBlankLines = rules->rules.ignoreBlankLines;
    compareEol = rules->rules.compareEol;
    ignoreComments = rules->rules.ignoreComments;
    regexText = joined(rules->rules.unimportantRegexes);
  } else {
    kind = Kind::content;
  }
  excludeText = joined(options.exclude);
  includeText = joined(options.include);
  showHidden = options.showHidden;
  followDirSymlinks = options.followDirSymlinks;
  emit changed();
}

// Only the chosen kind's fields reach the result; values typed for another kind are left out.
api::FolderOptions FolderRulesEditor::options() const {
  // Every member is set below.
  api::FolderOptions options = api::defaultFolderOptions();
  switch (kind) {
    case Kind::quick: {
      // The tolerance is clamped in 64 bits before it is narrowed, so -5 becomes 0 and 5000000000
      // becomes 4294967295 instead of wrapping round.
      const std::int64_t max = std::numeric_limits<std::uint32_t>::max();
      options.criteria = api::Criteria::quick(
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(toleranceSecs, 0, max)),
          ignoreDstShift);
      break;
    }
    case Kind::content:
      options.criteria = api::Criteria::content();
      break;
    case Kind::rules: {
      api::TextRules rules;
      rules.ignoreCase = ignoreCase;
      rules.whitespace = whitespace;
      rules.unimportantRegexes = models::regexLines(regexText.toStdString());
      rules.ignoreBlankLines = ignoreBlankLines;
      rules.compareEol = compareEol;
      rules.ignoreComments = ignoreComments;
      options.criteria = api::Criteria::rules(std::move(rules));
      break;
    }
  }
  options.exclude = patternList(excludeText);
  options.include = patternList(includeText);
  options.showHidden = showHidden;
  options.followDirSymlinks = followDirSymlinks;
  return options;
}

// Blanks inside a pattern are kept, and a line of blanks alone gives no pattern.
std::vector<std::string> FolderRulesEditor::patternList(const QString& text) {
  std::vector<std::string> patterns;
  for (const QString& line : lines(text)) {
    const QString pattern = trimmed(line);
    if (!pattern.isEmpty()) patterns.push_back(pattern.toStdString());
  }
  return patterns;
}

QString FolderRulesEditor::rulesErrorMessage(const api::EngineError& error) {
  QString text = QString::fromStdString(shell::userMessage(error));
  std::optional<QString> detail;
  if (const auto* pattern = error.get_if<api::EngineError::InvalidPattern>()) {
    const QString message = QString::fromStdString(pattern->message);
    // Only the last line of a pattern's message is shown, without its prefix: a message ending in
    // the line "error: unclosed group" adds "unclosed group" below the general text.
    const QStringList pieces = lines(message);
    QString last = pieces.isEmpty() ? message : pieces.back();
    if (last.startsWith(QLatin1String("error: "))) last.remove(0, 7);
    detail = last;
  } else if (const auto hint = shell::recoveryHint(error)) {
    detail = QString::fromStdString(*hint);
  }
  if (detail) text += QLatin1Char('\n') + *detail;
  return text;
}

// A name that matches no preset is still remembered, but the fields and the error stay as they
// are.
void FolderRulesEditor::setSelectedPreset(const QString& name) {
  if (selectedPreset_ == name) return;
  selectedPreset_ = name;
  const std::string wanted = name.toStdString();
  for (const FolderPreset& preset : presets) {
    if (preset.name != wanted) continue;
    load(preset.options.folderOptions());
    error.reset();
    break;
  }
  // Needed although load() emits too: that signal came before the error was cleared, and with no
  // match there was none.
  emit changed();
}

bool FolderRulesEditor::canSavePreset() const { return !trimmed(newPresetName).isEmpty(); }

void FolderRulesEditor::saveAsPreset() {
  const QString name = trimmed(newPresetName);
  if (name.isEmpty()) return;
  FolderPreset::save(name.toStdString(), options());
  // Reloaded before the selection below, which looks the new name up in this list.
  presets = FolderPreset::loadAll();
  newPresetName.clear();
  // When the saved name is already the selected one, the call below returns at once, so this is
  // the signal that reports the new list.
  emit changed();
  setSelectedPreset(name);
}

// The fields keep the deleted preset's values; only the selection is cleared.
void FolderRulesEditor::deletePreset() {
  if (selectedPreset_.isEmpty()) return;
  FolderPreset::remove(selectedPreset_.toStdString());
  presets = FolderPreset::loadAll();
  selectedPreset_.clear();
  emit changed();
}

// Resets the filters alone; the comparison criteria and the selected preset stay.
void FolderRulesEditor::restoreDefaultFilters() {
  excludeText = joined(defaults_.exclude);
  includeText = joined(defaults_.include);
  showHidden = defaults_.showHidden;
  followDirSymlinks = defaults_.followDirSymlinks;
  emit changed();
}

void FolderRulesEditor::setValidating(bool on) {
  if (validating_ == on) return;
  validating_ = on;
  emit changed();
}

void FolderRulesEditor::cancel() {
  // Set before the callback runs, so a validation still under way finds it when it resumes.
  cancelled_ = true;
  if (cancel_) cancel_();
}

// A second call during a run does nothing.
void FolderRulesEditor::validateAndApply() {
  if (validating_) return;
  api::FolderOptions snapshot = options();
  setValidating(true);
  // The lambda captures nothing and takes its state as parameters: these are copied into the
  // coroutine and outlive the first suspension, while captures would die with the temporary
  // lambda.
  [](QPointer<FolderRulesEditor> self, api::FolderOptions snapshot,
     Validator validator) -> QCoro::Task<> {
    // The validator and its copy of the options travel with the call, which thus needs nothing
    // from the editor while it runs.
    auto call = client::Engine::background(
        [validator = std::move(validator), options = snapshot] { return validator(options); });
    client::Outcome<void> outcome = co_await call;
    // The sheet is gone, or the user cancelled while the engine looked:
    // what they cancelled is not applied.
    if (!self) co_return;
    if (self->cancelled_) {
      self->setValidating(false);
      emit self->validationEnded();
      co_return;
    }
    if (outcome) {
      self->error.reset();
      emit self->changed();
      if (self->apply_) self->apply_(snapshot);
      // The apply callback may have destroyed the editor, so the pointer is checked again.
      if (!self) co_return;
    } else if (const api::EngineError* engine = outcome.error().engineError()) {
      self->error = rulesErrorMessage(*engine);
    } else {
      self->error = QString::fromStdString(outcome.error().errorDescription());
    }
    self->setValidating(false);
    emit self->changed();
    emit self->validationEnded();
  }(QPointer<FolderRulesEditor>(this), std::move(snapshot), validator_);
}

}  // namespace tarvel::folder
