// The comparison rules of a text comparison as an editable form: the five
// switches and the whitespace mode, the unimportant patterns as typed (one
// regular expression per line), the error of the last check and whether the
// rules are the stored defaults.
//
// A change of a rule field waits 0.3 s for the next one; then the editor has
// the engine check the rules (a comparison of nothing under them, which
// compiles every pattern) and hands rules that pass to its apply callback.
// Rules that fail are never handed on: the error says why, and the owner
// keeps the last rules that passed. `applyNow` checks at once (the popover
// does so when it closes); "设为默认" stores the rules as the defaults new
// text comparisons start with.
//
// The rules popover of a text window and the text page of the settings
// window each own one. Fields are read directly and written through set(),
// which emits changed() only when a value differs but waits for the check
// in every case. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <span>

#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::views {

// The default rules new text comparisons start with ("defaultTextRules");
// the exact rules when none are stored or the stored value is not an
// object. Lenient: a missing or mistyped key takes its default. Not
// checked with the engine.
api::TextRules storedDefaultTextRules();
// Stores the rules as the defaults and posts comparisonDefaultsDidChange.
void saveDefaultTextRules(const api::TextRules& rules);

// The engine's user message of a failed rules check and, on a second line,
// its hint (for a pattern that does not compile, the regular-expression
// engine's own words).
QString rulesErrorMessage(const api::EngineError& error);

// The whitespace modes in the order the picker lists them, with their
// titles.
struct WhitespaceChoice {
  api::Whitespace mode;
  const char* title;
};
std::span<const WhitespaceChoice> whitespaceChoices();

class RulesEditor final : public QObject {
  Q_OBJECT

 public:
  using Apply = std::function<void(const api::TextRules&)>;

  // The delay between the last change and the check.
  static constexpr int kDelayMs = 300;

  // Fields from `rules` (the patterns joined by line feeds); neither checks
  // nor applies.
  RulesEditor(const api::TextRules& rules, Apply apply, QObject* parent = nullptr);

  // --- Rule fields (write through set()).
  bool ignoreCase = false;
  api::Whitespace whitespace = api::Whitespace::exact;
  bool ignoreBlankLines = false;
  bool compareEol = false;
  bool ignoreComments = false;
  QString regexText;
  // --- Set by the checks.
  std::optional<QString> error;
  bool isDefault = false;

  // Stores a rule field and restarts the delay before the check (also when
  // the value does not change).
  template <class T>
  void set(T RulesEditor::*field, T value) {
    const bool differs = !(this->*field == value);
    this->*field = std::move(value);
    if (differs) emit changed();
    scheduleApply();
  }

  // The rules the fields stand for: the patterns are the lines of
  // `regexText` that hold more than white space, untrimmed.
  api::TextRules rules() const;

  // Restarts the 0.3 s wait after which `applyNow` runs.
  void scheduleApply();
  // A check is waiting.
  bool isPending() const { return pending_.isActive(); }
  // Checks the rules now (ending any wait): rules that pass clear the error
  // and go to the apply callback; others set the error. `isDefault` follows
  // in both cases.
  void applyNow();
  // Checks and applies now, then stores rules that passed as the defaults.
  void saveAsDefault();

 signals:
  void changed();

 private:
  void setError(std::optional<QString> value);
  void setIsDefault(bool value);

  Apply apply_;
  QTimer pending_;
};

}  // namespace tarvel::views
