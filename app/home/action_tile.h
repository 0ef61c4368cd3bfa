// One new-comparison tile of the Home window: a flat button with a symbol
// on an accent square, a title, a subtitle of at most two lines and an
// optional key hint (a hint only: the tile has no shortcut). The tile is
// lit while the pointer is over it.
//
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <functional>

namespace tarvel::home {

class ActionTile final : public QAbstractButton {
  Q_OBJECT

 public:
  ActionTile(QString symbol, QString title, QString subtitle, QString shortcut,
             std::function<void()> action, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  const QString& subtitle() const { return subtitle_; }
  const QString& shortcutHint() const { return shortcut_; }
  bool hovering() const { return hovering_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The subtitle's lines (at most two, the second cut with an ellipsis)
  // at the width the text column gets in a tile `width` wide.
  QStringList subtitleLines(int width) const;
  int textWidth(int width) const;

  QString symbol_;
  QString title_;
  QString subtitle_;
  QString shortcut_;
  bool hovering_ = false;
};

}  // namespace tarvel::home
