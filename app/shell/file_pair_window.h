// What the windows over one pair of files that they only show (table, hex,
// image) share around their content: the window's size and place, a toolbar
// built from a description and kept in step with the commands' validation,
// the disk check each time the window becomes active, the first appearance,
// comparison errors told as alerts, opening the pair as another kind, and the
// close flow (such a window has nothing to save: it closes unless a sheet or
// a dialog is up on it).
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <span>
#include <string>
#include <vector>

#include "app/engine-client/call_error.h"
#include "app/models/sessions/session_descriptor.h"
#include "app/shell/command.h"
#include "app/shell/comparison_window.h"
#include "app/shell/error_texts.h"

class QAction;
class QActionGroup;
class QToolBar;

namespace tarvel::shell {

class AutoReload;

class FilePairWindow : public ComparisonWindow,
                       public ClosableSession,
                       public CommandResponder {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 820;

  // One toolbar button: its identifier (the action's object name), its text
  // (label, tool tip and accessible name), the symbol it shows in place of
  // the text and the command it sends. A checkable one is a switch that
  // sends its command when its state differs from the window's, however it
  // was toggled.
  struct ToolItem {
    const char* identifier;
    const char* label;
    const char* symbol;
    const char* action;
    bool checkable = false;
  };

  QToolBar* toolbar() const noexcept { return toolbar_; }
  // The toolbar's item with this identifier; failing that, the first item
  // that sends this command ("setViewFilter" gives the first segment).
  QAction* toolbarAction(const QString& key) const;
  // Brings the toolbar's enabled and checked states up to date from the
  // commands' validation.
  void syncToolbar();

  // Closes unless a sheet or dialog is up on the window (then beeps and
  // brings the window to the front).
  QCoro::Task<bool> requestClose() override;
  // Returns once the window has closed.
  QCoro::Task<> waitUntilClosed();

  // Runs a disk check each time the window becomes active; tests turn it
  // off.
  bool checksDiskOnActivation = true;

 protected:
  // `content` becomes the central widget; the window is kWidth × kHeight,
  // centred on the screen (no saved frame).
  FilePairWindow(QWidget* content, QWidget* parent);

  // The window's disk check.
  virtual AutoReload& autoReload() const = 0;
  // The first time the window is shown (later showings keep the user's
  // place).
  virtual void firstAppearance() {}
  // What syncToolbar does for the window's own controls.
  virtual void syncControls() {}

  // The toolbar, to be filled with the calls below, then finishToolbar().
  // Buttons show their symbols alone; `fallbackSymbol` stands in for a
  // symbol that is missing.
  void buildToolbar(const QString& title, const QString& identifier,
                    const QString& fallbackSymbol);
  // Checkable segments of one command, one of them on: segment i sends the
  // command with tag i when it is turned on and the window is not there
  // already. Identifiers are the prefix followed by i.
  QActionGroup* addSegments(const QString& identifierPrefix, std::span<const char* const> titles,
                            const QString& action, const QString& toolTip);
  void addItems(std::span<const ToolItem> items);
  void finishToolbar();

  // A comparison error as an alert on the window.
  void showComparisonError(const ErrorValue& error, const QString& title);

  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QToolBar* toolbar_ = nullptr;
  QString fallbackSymbol_;
  std::vector<QActionGroup*> segments_;
  bool appeared_ = false;
};

class AppDelegate;

// "Open as" another kind: opens the pair (engine paths) as `kind` in a new
// window through `delegate` (none: the application's), with `parent` as its
// parent session, which decides whether it is recorded; the window asking
// stays. Nothing happens without a delegate.
void openPairAs(AppDelegate* delegate, models::ComparisonKind kind, const std::string& left,
                const std::string& right, ComparisonWindow* parent);

}  // namespace tarvel::shell
