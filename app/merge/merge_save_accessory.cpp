/*
 * Builds a row with an encoding popup and a byte-order-mark box, starting from the caller's
 * values. Each popup item pairs a displayed title with the engine's encoding name as its data. The
 * getters read the widgets directly, so no separate copy of the choice has to be kept in step.
 */
#include "app/merge/merge_save_accessory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include "app/merge/merge_texts.h"

namespace tarvel::merge {

MergeSaveAccessory::MergeSaveAccessory(const std::string& encoding, bool hasBom, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(8);
  auto* label = new QLabel(QStringLiteral("编码："), this);
  label->setAccessibleName(label->text());
  popup_ = new QComboBox(this);
  popup_->setAccessibleName(QStringLiteral("编码"));
  bomBox_ = new QCheckBox(QStringLiteral("包含 BOM"), this);
  bomBox_->setAccessibleName(bomBox_->text());
  label->setBuddy(popup_);
  row->addWidget(label);
  row->addWidget(popup_);
  row->addWidget(bomBox_);
  row->addStretch(1);

  int selected = 0;
  const std::vector<std::string> names = saveEncodings(encoding);
  for (std::size_t i = 0; i < names.size(); ++i) {
    popup_->addItem(encodingTitle(names[i]), QString::fromStdString(names[i]));
  }
  // The first item whose name is the encoding (the first item when none is).
  for (int i = 0; i < popup_->count(); ++i) {
    if (popup_->itemData(i).toString().toStdString() == encoding) {
      selected = i;
      break;
    }
  }
  popup_->setCurrentIndex(selected);
  bomBox_->setChecked(hasBom);
  bomBox_->setEnabled(bomAllowed(encoding));
  // Connected last: filling the popup and setting its index emit this signal too, and the slot
  // would replace the caller's hasBom with the encoding's default.
  connect(popup_, &QComboBox::currentIndexChanged, this, [this] { encodingChanged(); });
}

std::string MergeSaveAccessory::selectedEncoding() const {
  const QVariant data = popup_->currentData();
  // With no current item the data is an invalid QVariant.
  if (data.typeId() != QMetaType::QString) return "UTF-8";
  return data.toString().toStdString();
}

// A disabled box can still be checked, as when hasBom came with an encoding that allows no mark.
bool MergeSaveAccessory::writesBom() const { return bomBox_->isEnabled() && bomBox_->isChecked(); }

void MergeSaveAccessory::encodingChanged() {
  const std::string name = selectedEncoding();
  bomBox_->setEnabled(bomAllowed(name));
  // A tick set by hand is lost on every change of encoding.
  bomBox_->setChecked(bomDefault(name));
}

}  // namespace tarvel::merge
