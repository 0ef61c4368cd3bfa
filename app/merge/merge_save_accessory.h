// The row below the merge window's save panel: the encoding the output is
// saved in ("编码：" and a popup of the engine's encodings, each titled with
// its language group) and whether a byte-order mark is written ("包含
// BOM", enabled only for the UTF- encodings; choosing a UTF-16 encoding
// checks it, any other clears it).
//
// Main thread only.
#pragma once

#include <QWidget>
#include <string>

class QCheckBox;
class QComboBox;

namespace tarvel::merge {

class MergeSaveAccessory final : public QWidget {
 public:
  MergeSaveAccessory(const std::string& encoding, bool hasBom, QWidget* parent = nullptr);

  // The chosen engine encoding name ("UTF-8" when none is chosen).
  std::string selectedEncoding() const;
  // The box is enabled and checked.
  bool writesBom() const;

  QComboBox* popup() const noexcept { return popup_; }
  QCheckBox* bomBox() const noexcept { return bomBox_; }

 private:
  void encodingChanged();

  QComboBox* popup_;
  QCheckBox* bomBox_;
};

}  // namespace tarvel::merge
