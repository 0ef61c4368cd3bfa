// The one-line banner a text window shows when a file it shows was changed
// or deleted by another program, or could not be loaded again: a message
// and the buttons "保留我的修改" (keep my edits) and "重新载入" (reload). The
// owner writes the message, hides the keep button when there is nothing to
// keep, shows and hides the banner (40 high while shown) and reacts to the
// two callbacks; the buttons never hide the banner themselves.
//
// Made hidden. A long message is shortened in its middle while both buttons
// stay whole. Main thread only.
#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace tarvel::views {

namespace internal {
class ElidedLabel;
}

class ExternalChangeNotice final : public QWidget {
 public:
  explicit ExternalChangeNotice(QWidget* parent = nullptr);

  std::function<void()> onKeep;
  std::function<void()> onReload;

  // The message, also as tooltip (the whole text when it is shortened),
  // both shown as plain text.
  void setMessage(const QString& message);
  QString message() const;
  // Whether "保留我的修改" is offered.
  void setKeepVisible(bool visible);

  internal::ElidedLabel* label() const noexcept { return label_; }
  QPushButton* keepButton() const noexcept { return keep_; }
  QPushButton* reloadButton() const noexcept { return reload_; }

 private:
  internal::ElidedLabel* label_;
  QPushButton* keep_;
  QPushButton* reload_;
};

}  // namespace tarvel::views
