/*
 * Builds the widgets of a settings page and stacks them in one column. Grids and separators carry
 * a property that layOutPage() reads to give them the full width, so the builders and the layout
 * need no shared type. The builders return widgets without a parent; they gain one when placed in
 * a row, a grid or a page.
 */
#include "app/settings/settings_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tarvel::settings {

namespace {
constexpr char kFullWidthProperty[] = "tarvelFullWidth";

void markFullWidth(QWidget* widget) { widget->setProperty(kFullWidthProperty, true); }
}  // namespace

// The page must not have a layout yet, because Qt does not install a second one.
void layOutPage(QWidget* page, const QList<QWidget*>& views) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  // Ties the page's size to its contents, so hiding or showing a view changes the page's height.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  for (QWidget* view : views) {
    // A view without the property gives an invalid variant, which reads as false.
    if (view->property(kFullWidthProperty).toBool()) {
      view->setFixedWidth(kPageColumnWidth);
      layout->addWidget(view);
    } else {
      layout->addWidget(view, 0, Qt::AlignLeft);
    }
  }
  // The column is exactly 560 wide even when every view is narrower.
  auto* strut = new QWidget(page);
  // It takes no height of its own. With the margins the page becomes 20 + 560 + 20 = 600 pixels
  // wide.
  strut->setFixedSize(kPageColumnWidth, 0);
  layout->addWidget(strut);
}

QLabel* note(const QString& text, int width) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFixedWidth(width);
  QFont font = label->font();
  font.setPixelSize(11);
  label->setFont(font);
  // A palette role and not a fixed colour, so the note follows a switch between light and dark.
  label->setForegroundRole(QPalette::PlaceholderText);
  label->setAccessibleName(text);
  return label;
}

QLabel* gridLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setAccessibleName(text);
  return label;
}

QLabel* heading(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setAccessibleName(text);
  return label;
}

QWidget* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  markFullWidth(line);
  return line;
}

QWidget* row(const QList<QWidget*>& widgets, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
  // The stretch takes the spare width, which keeps the widgets together on the left.
  layout->addStretch(1);
  return box;
}

QWidget* grid(const QList<GridRow>& rows) {
  auto* box = new QWidget;
  auto* layout = new QGridLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(kGridSpacing);
  layout->setVerticalSpacing(10);
  // Holds the first column open even in a grid where no row has a label, so controls line up
  // across grids: 150 + 8 leaves 402 pixels for the second column.
  layout->setColumnMinimumWidth(0, kGridLabelWidth);
  layout->setColumnStretch(1, 1);
  int index = 0;
  for (const GridRow& r : rows) {
    if (r.label) {
      r.label->setFixedWidth(kGridLabelWidth);
      layout->addWidget(r.label, index, 0, Qt::AlignRight | Qt::AlignTop);
    }
    if (r.control) layout->addWidget(r.control, index, 1, Qt::AlignLeft | Qt::AlignTop);
    // Counts rows with an empty cell too, so a note without a label stays below its control.
    ++index;
  }
  markFullWidth(box);
  return box;
}

}  // namespace tarvel::settings
