/*
 * Shows one line of text as two labels side by side: a lead held to its natural width and a rest
 * that takes the remaining room and is elided there. Each change of text also renews the lead's
 * colour and the accessible names.
 */
#include "app/merge/merge_header.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/views/internal/elided_label.h"
#include "app/views/internal/look.h"

namespace tarvel::merge {

MergeHeader::MergeHeader(Qt::TextElideMode elide, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  lead_ = new QLabel(this);
  // Left to itself, QLabel guesses the format and would render text that looks like markup.
  lead_->setTextFormat(Qt::PlainText);
  lead_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  lead_->setFont(views::internal::systemFont(views::internal::kSmallFontPixels, QFont::DemiBold));
  auto* rest = new views::internal::ElidedLabel(elide, this);
  rest->setTextFormat(Qt::PlainText);
  rest->setSecondary(true);
  rest->setFont(views::internal::systemFont(views::internal::kSmallFontPixels));
  rest_ = rest;
  row->addWidget(lead_);
  row->addWidget(rest_, 1);
}

void MergeHeader::setText(const QString& lead, const QString& rest,
                          std::optional<QColor> leadColor) {
  lead_->setText(lead);
  rest_->setText(rest);
  if (leadColor) {
    views::internal::setRoleColor(lead_, QPalette::WindowText, *leadColor);
  } else {
    // An empty palette drops the colour of an earlier call.
    lead_->setPalette(QPalette());
  }
  // text() reads both labels back, so they are set first.
  setAccessibleName(text());
  lead_->setAccessibleName(lead);
  rest_->setAccessibleName(rest);
}

QString MergeHeader::text() const { return lead_->text() + rest_->text(); }

}  // namespace tarvel::merge
