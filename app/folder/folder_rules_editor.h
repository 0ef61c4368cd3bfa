// The state behind the folder rules sheet: one set of folder options as
// editable fields (criteria, tolerance, text rules, exclude and include
// patterns, hidden items, folder links), the presets, and Apply, which has
// the engine validate the options before handing them to the presenter.
//
// The folder window and the settings window each present one. The editor
// never closes a sheet: the presenter does that in its apply and cancel
// callbacks. A validation that ends after Cancel is dropped: the options the
// user cancelled are never applied.
//
// Fields are read directly and written through set(), which emits changed()
// when a value differs. Main thread only.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/folder/folder_stored_options.h"
#include "engine-interface/api/error.h"
#include "engine-interface/api/records.h"

namespace tarvel::folder {

// Whether a character ends a line of the editor's pattern and expression
// fields (LF, CR, VT, FF, NEL, U+2028, U+2029): a pattern holding one would
// come back from the editor as two.
bool isPatternLineBreak(QChar c);

class FolderRulesEditor final : public QObject {
  Q_OBJECT

 public:
  enum class Kind { quick, content, rules };

  using Apply = std::function<void(const api::FolderOptions&)>;
  using Cancel = std::function<void()>;
  // Runs off the main thread; validateFolderOptions unless a test gives one.
  using Validator = std::function<client::Outcome<void>(const api::FolderOptions&)>;

  FolderRulesEditor(const api::FolderOptions& options, QString title, api::FolderOptions defaults,
                    Apply apply, Cancel cancel, QObject* parent = nullptr);

  // --- Fields (write through set()).
  Kind kind = Kind::quick;
  std::int64_t toleranceSecs = 2;
  bool ignoreDstShift = false;
  bool ignoreCase = false;
  api::Whitespace whitespace = api::Whitespace::exact;
  bool ignoreBlankLines = false;
  bool compareEol = false;
  bool ignoreComments = false;
  QString regexText;
  QString excludeText;
  QString includeText;
  bool showHidden = true;
  bool followDirSymlinks = false;
  std::vector<FolderPreset> presets;
  QString newPresetName;
  std::optional<QString> error;

  template <class T>
  void set(T FolderRulesEditor::*field, T value) {
    if (this->*field == value) return;
    this->*field = std::move(value);
    emit changed();
  }

  const QString& title() const { return title_; }
  const api::FolderOptions& defaults() const { return defaults_; }
  bool validating() const { return validating_; }
  const QString& selectedPreset() const { return selectedPreset_; }
  // Choosing a preset loads its options and clears the error; a name no
  // preset has ("" for none) leaves the fields.
  void setSelectedPreset(const QString& name);

  // Copies options into the fields (text-rule fields are kept when the
  // criteria does not carry them, and the tolerance when it is not quick).
  void load(const api::FolderOptions& options);
  // The options the fields describe now.
  api::FolderOptions options() const;

  // Apply: validates a snapshot of options() off the main thread, then
  // calls apply (or shows the error). A second Apply while one runs does
  // nothing.
  void validateAndApply();
  // Cancel: calls the presenter's cancel; a validation still running is
  // dropped when it ends.
  void cancel();
  void saveAsPreset();
  void deletePreset();
  void restoreDefaultFilters();

  // The trimmed new preset name is not empty.
  bool canSavePreset() const;

  void setValidator(Validator validator) { validator_ = std::move(validator); }

  // Lines of a pattern text, each trimmed of spaces and tabs; empty ones
  // dropped.
  static std::vector<std::string> patternList(const QString& text);
  // The user message, and the engine's own last line (InvalidPattern) or
  // the recovery hint below it.
  static QString rulesErrorMessage(const api::EngineError& error);

 signals:
  void changed();
  // A validation started by Apply ended (applied, refused or dropped).
  void validationEnded();

 private:
  void setValidating(bool on);

  QString title_;
  api::FolderOptions defaults_;
  Apply apply_;
  Cancel cancel_;
  Validator validator_;
  QString selectedPreset_;
  bool validating_ = false;
  bool cancelled_ = false;
};

}  // namespace tarvel::folder
