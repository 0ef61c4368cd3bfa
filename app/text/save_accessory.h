// The encoding choices of the text window: the titles of encodings in its
// menus and pop-ups, the shared "以其他编码重新打开" submenu, and the row
// below the Save As panel that chooses the encoding ("编码："), whether a
// byte-order mark is written ("包含 BOM", only for the UTF- encodings) and
// the line ending of the written file ("换行符：", each line's own unless
// one is chosen).
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "engine-interface/api/records.h"

class QCheckBox;
class QComboBox;
class QMenu;

namespace tarvel::text {

// The title of an encoding: its language group, a blank and the name as
// given in round brackets ("简体中文 (gb18030)"); a name outside the groups
// is its own title.
QString encodingMenuTitle(const QString& name);

// Fills the shared reopen submenu once: "自动识别" (tag -1), a separator and
// the engine's encodings (tag = their index in `api::textEncodings()`),
// each sending "reopenWithEncoding". Does nothing when the menu has items.
void fillReopenEncodingMenu(QMenu* menu);

class SaveAccessory final : public QWidget {
  Q_OBJECT

 public:
  // The side's encoding and mark when the panel opens.
  SaveAccessory(const std::string& encoding, bool hasBom, QWidget* parent = nullptr);

  // The chosen encoding; the side's own when none is chosen.
  std::string selectedEncoding() const;
  // A mark is written: the box is enabled and on.
  bool writesBom() const;
  // The line ending every line with one is written with; none keeps each
  // line's own.
  std::optional<api::Eol> lineEnding() const;

  QComboBox* popup() const noexcept { return popup_; }
  QCheckBox* bomBox() const noexcept { return bomBox_; }
  QComboBox* lineEndingPopup() const noexcept { return lineEndings_; }

  // Enables the box for UTF- encodings; with `resetState` also sets it: the
  // side's own mark for its own encoding, else on exactly for UTF-16.
  void updateBomBox(bool resetState);

 private:
  QComboBox* popup_;
  QCheckBox* bomBox_;
  QComboBox* lineEndings_;
  std::string originalEncoding_;
  bool originalBom_;
};

}  // namespace tarvel::text
