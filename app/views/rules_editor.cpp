/*
 * Rules being edited are turned into an engine check and, if they pass, into a call of the owner's
 * callback. Field changes only restart a timer; applyNow, run by that timer or called directly,
 * builds the rules from the fields, checks them, and updates the error and the default flag. The
 * stored defaults live in the shared settings, so each check reads them again to see whether the
 * rules still match. Saving them also posts a notification for the rest of the program.
 */
#include "app/views/rules_editor.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "app/engine-client/conveniences.h"
#include "app/engine-client/engine.h"
#include "app/models/json/json_value.h"
#include "app/models/sessions/session_options.h"
#include "app/models/text/text_search.h"
#include "app/platform/notifier.h"
#include "app/platform/settings.h"
#include "app/shell/error_texts.h"

namespace tarvel::views {

namespace {

constexpr char kDefaultTextRules[] = "defaultTextRules";

constexpr std::array<WhitespaceChoice, 6> kWhitespaceChoices{{
    {api::Whitespace::exact, "精确比较"},
    {api::Whitespace::ignoreLeading, "忽略行首空白"},
    {api::Whitespace::ignoreTrailing, "忽略行尾空白"},
    {api::Whitespace::ignoreLeadingTrailing, "忽略首尾空白"},
    {api::Whitespace::ignoreAll, "忽略所有空白"},
    {api::Whitespace::ignoreAmount, "忽略空白数量变化"},
}};

QString joinedPatterns(const std::vector<std::string>& patterns) {
  QStringList lines;
  for (const std::string& pattern : patterns) lines << QString::fromStdString(pattern);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Each step that fails, from a missing value to JSON that does not parse or convert, ends in the
// exact rules, so callers always get usable rules and no error.
api::TextRules storedDefaultTextRules() {
  std::optional<models::JSONValue> stored = platform::settingsStore().value(kDefaultTextRules);
  if (!stored) return client::exactTextRules();
  // Written as JSON, or by an older writer as the text of JSON.
  if (const std::string* text = stored->stringValue()) {
    auto parsed = models::parseJSON(*text);
    if (!parsed) return client::exactTextRules();
    stored = std::move(*parsed);
  }
  const std::optional<models::TextRulesMirror> mirror = models::TextRulesMirror::fromJSON(*stored);
  if (!mirror) return client::exactTextRules();
  return mirror->rules();
}

void saveDefaultTextRules(const api::TextRules& rules) {
  platform::settingsStore().setValue(kDefaultTextRules, models::TextRulesMirror(rules).toJSON());
  // Posted after the store is written, so a listener that reads the defaults back gets the new
  // ones.
  platform::Notifier::shared().post(
      QString::fromLatin1(platform::names::comparisonDefaultsDidChange));
}

QString rulesErrorMessage(const api::EngineError& error) {
  QString text = QString::fromStdString(shell::userMessage(error));
  if (const std::optional<std::string> hint = shell::recoveryHint(error); hint && !hint->empty()) {
    text += QLatin1Char('\n') + QString::fromStdString(*hint);
  }
  return text;
}

std::span<const WhitespaceChoice> whitespaceChoices() { return kWhitespaceChoices; }

RulesEditor::RulesEditor(const api::TextRules& rules, Apply apply, QObject* parent)
    : QObject(parent),
      ignoreCase(rules.ignoreCase),
      whitespace(rules.whitespace),
      ignoreBlankLines(rules.ignoreBlankLines),
      compareEol(rules.compareEol),
      ignoreComments(rules.ignoreComments),
      regexText(joinedPatterns(rules.unimportantRegexes)),
      isDefault(rules == storedDefaultTextRules()),
      apply_(std::move(apply)) {
  pending_.setSingleShot(true);
  pending_.setTimerType(Qt::PreciseTimer);
  pending_.setInterval(kDelayMs);
  connect(&pending_, &QTimer::timeout, this, [this] { applyNow(); });
}

api::TextRules RulesEditor::rules() const {
  api::TextRules r;
  r.ignoreCase = ignoreCase;
  r.whitespace = whitespace;
  r.ignoreBlankLines = ignoreBlankLines;
  r.compareEol = compareEol;
  r.ignoreComments = ignoreComments;
  r.unimportantRegexes = models::regexLines(regexText.toStdString());
  return r;
}

// Starting a running timer restarts it: changes at 0 and 200 ms lead to one check, at 500 ms.
void RulesEditor::scheduleApply() { pending_.start(); }

void RulesEditor::applyNow() {
  // Without this, a direct call during the wait would be followed by a second check of the same
  // change.
  pending_.stop();
  // One snapshot is checked, compared and handed on, so a slot of changed() that alters a field
  // cannot slip unchecked rules into the callback.
  const api::TextRules r = rules();
  std::optional<QString> failure;
  try {
    const std::vector<std::string> none;
    const api::Result<api::DiffResult> checked = client::Engine::diffNow(none, none, r);
    if (!checked) failure = rulesErrorMessage(checked.error());
  } catch (const std::exception& e) {
    // An exception counts as a failed check, and its text is shown like an engine error.
    failure = QString::fromStdString(e.what());
  }
  if (failure) {
    setError(std::move(failure));
  } else {
    setError(std::nullopt);
    // The callback may end this editor's owner; nothing below touches it.
    const Apply apply = apply_;
    const bool isDefaultNow = r == storedDefaultTextRules();
    // Settled before the callback, so a handler that looks at isDefault sees the value for the
    // rules it was given.
    setIsDefault(isDefaultNow);
    if (apply) apply(r);
    return;
  }
  setIsDefault(r == storedDefaultTextRules());
}

void RulesEditor::saveAsDefault() {
  applyNow();
  // applyNow has just set or cleared the error, so it speaks for the current fields.
  if (error) return;
  saveDefaultTextRules(rules());
  setIsDefault(true);
}

void RulesEditor::setError(std::optional<QString> value) {
  if (error == value) return;
  // Stored before the signal, because slots read the field directly.
  error = std::move(value);
  emit changed();
}

void RulesEditor::setIsDefault(bool value) {
  if (isDefault == value) return;
  isDefault = value;
  emit changed();
}

}  // namespace tarvel::views
