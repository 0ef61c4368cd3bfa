// A header or status line: a leading run (the title, or the conflict
// summary) and the rest in the secondary colour, truncated as the line
// requires. Both runs are plain text; the whole line is the accessible
// name.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace tarvel::merge {

class MergeHeader final : public QWidget {
 public:
  MergeHeader(Qt::TextElideMode elide, QWidget* parent = nullptr);

  void setText(const QString& lead, const QString& rest, std::optional<QColor> leadColor = {});
  // The whole line as shown to a screen reader: lead, then the rest.
  QString text() const;
  QLabel* leadLabel() const noexcept { return lead_; }
  QLabel* restLabel() const noexcept { return rest_; }

 private:
  QLabel* lead_;
  QLabel* rest_;
};

}  // namespace tarvel::merge
