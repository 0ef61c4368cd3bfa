// The window with the licences of the open-source software the program is
// built from. The text is compiled into the program; it is read once, when
// the window is made. Closing the window only hides it; its frame is
// remembered between runs.
#pragma once

#include <QMainWindow>
#include <QString>
#include <optional>

#include "app/models/text/find_count.h"
#include "app/shell/command.h"

class QPlainTextEdit;

namespace tarvel::views {
class FindBar;
}

namespace tarvel::shell {

// A main window, so a screen reader meets it as a window. It answers the
// Edit menu's copy, select all and find commands for its text, with the
// find bar of the comparison windows: the first match from where the search
// began is selected while typing, Return and Ctrl+G go on to the next one.
class AcknowledgementsWindow : public QMainWindow, public CommandResponder {
 public:
  // The notices compiled into the program.
  static QString defaultNoticesPath();  // ":/ThirdPartyNotices.txt"
  // The file's text as UTF-8; "找不到开源软件许可的文本。" when it is missing,
  // unreadable or not valid UTF-8.
  static QString readNotices(const QString& path);

  // An empty path reads the default notices.
  explicit AcknowledgementsWindow(const QString& noticesPath = {});

  QPlainTextEdit* textView() const { return text_; }
  // Made on first use; hidden while the find bar is closed.
  views::FindBar* findBar() const { return bar_; }
  bool isFindBarShown() const;

  // The settings key of the remembered frame.
  static constexpr char kFrameKey[] = "NSWindow Frame Acknowledgements";

  bool respondsTo(const Command& command) const override;
  Verdict validateCommand(const Command& command, std::optional<bool>& checked) override;
  void performCommand(const Command& command) override;

 private:
  void showFindBar();
  void closeFindBar();
  void queryChanged();
  void find(bool forward);
  void useSelectionForFind();
  // Selects a match, or beeps when there is none.
  void select(const std::optional<models::TextSearch::Match>& match);
  void updateCounter();
  models::TextRange selection() const;

  QPlainTextEdit* text_;
  views::FindBar* bar_ = nullptr;
  // The text's lines, as the search reads them (the text never changes).
  models::TextLines lines_;
  models::SearchQuery query_;
  // Where typing in the field searches from: the selection's start when the
  // bar was opened or a match was stepped to.
  models::TextPosition origin_;
  // The match the search selected last, while it may still be selected.
  std::optional<models::TextRange> shownMatch_;
  std::optional<models::FindCount> count_;
};

}  // namespace tarvel::shell
