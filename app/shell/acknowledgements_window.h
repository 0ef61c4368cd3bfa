// The window with the licences of the open-source software the program is
// built from. The text is compiled into the program; it is read once, when
// the window is made. Closing the window only hides it; its frame is
// remembered between runs.
#pragma once

#include <QMainWindow>
#include <QString>

class QPlainTextEdit;

namespace tarvel::shell {

// A main window, so a screen reader meets it as a window.
class AcknowledgementsWindow : public QMainWindow {
 public:
  // The notices compiled into the program.
  static QString defaultNoticesPath();  // ":/ThirdPartyNotices.txt"
  // The file's text as UTF-8; "找不到开源软件许可的文本。" when it is missing,
  // unreadable or not valid UTF-8.
  static QString readNotices(const QString& path);

  // An empty path reads the default notices.
  explicit AcknowledgementsWindow(const QString& noticesPath = {});

  QPlainTextEdit* textView() const { return text_; }

  // The settings key of the remembered frame.
  static constexpr char kFrameKey[] = "NSWindow Frame Acknowledgements";

 private:
  QPlainTextEdit* text_;
};

}  // namespace tarvel::shell
