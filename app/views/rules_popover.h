// The comparison rules of one window in a popup: the rules form over an
// editor of its own, made from the rules the window uses now. Every check
// that passes hands the rules to the window's apply callback; closing the
// popup (a click outside it, Escape, or the window's command again) checks
// and applies at once, so a change made within the last 0.3 s is not lost
// and the callback runs once more with the rules as they are.
//
// One popup per showing: the window makes a new one from its rules of that
// moment each time. Main thread only.
#pragma once

#include <QFrame>
#include <QKeySequence>

#include "app/views/rules_editor.h"

namespace tarvel::views {

class RulesView;

class RulesPopover final : public QFrame {
 public:
  RulesPopover(const api::TextRules& rules, RulesEditor::Apply apply, QWidget* parent = nullptr);
  ~RulesPopover() override;

  RulesEditor& editor() const noexcept { return *editor_; }
  RulesView* view() const noexcept { return view_; }

  // Shows the popup with its top edge at the bottom of `anchor` (global
  // coordinates) and its centre below the anchor's centre, moved as little
  // as needed to stay on the anchor's screen.
  void showBelow(const QRect& anchor);
  // A key that closes the popup, as the window's command that opened it
  // would: while the popup has the keys, the window's shortcuts do not
  // reach the window.
  void setCloseKey(const QKeySequence& key) { closeKey_ = key; }

 protected:
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QKeySequence closeKey_;
  RulesEditor* editor_;
  RulesView* view_;
};

}  // namespace tarvel::views
