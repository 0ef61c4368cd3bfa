// Covers the content area of a comparison window with a centred message: a
// large symbol, a title, a detail text and the button "以十六进制对比打开"
// that asks the window to open the same pair as a hex comparison. The text
// window shows it in place of its panes when a side is binary; the merge
// window when an input is binary or cannot be read. The owner decides every
// text and the symbol; the view decides nothing.
//
// Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace tarvel::views {

class BinaryNoticeView final : public QWidget {
 public:
  explicit BinaryNoticeView(QWidget* parent = nullptr);

  // The hex button was clicked. The window performs its
  // "openAsHexComparison" command; unset, the click does nothing.
  std::function<void()> onOpenAsHex;

  // The symbol, drawn 40 pixels high; a null icon hides it. `description`
  // is what a screen reader says of it.
  void setIcon(const QIcon& icon, const QString& description = QString());
  void setTitle(const QString& title);
  void setDetails(const QString& details);

  QLabel* iconLabel() const noexcept { return icon_; }
  QLabel* titleLabel() const noexcept { return title_; }
  QLabel* detailsLabel() const noexcept { return details_; }
  QPushButton* hexButton() const noexcept { return hexButton_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintIcon();
  void applyColours();

  QLabel* icon_;
  QLabel* title_;
  QLabel* details_;
  QPushButton* hexButton_;
  QIcon symbol_;
};

}  // namespace tarvel::views
