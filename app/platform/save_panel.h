// The panel in which the user names the file a save or an export writes:
// one kind for every window (text, merge, HTML reports).
//
// It is the application's own (not the desktop's), takes any name, asks no
// overwrite question of its own (the windows ask in a sheet), and offers
// 取消 and the button that saves.
//
// What it writes is what the name field names, read against the folder the
// panel is in, and nothing else:
// - The list's selection never stands in for the field. The panel selects
//   entries by itself while a path is typed, and its background listing
//   selects the proposed name once the folder is read; either could have
//   turned a name the user typed into another one.
// - A folder named in the field is entered, and the field is emptied: the
//   next Return must not write "R2/R2", nor "../R2" + "new.txt" be read as
//   "../R2new.txt". Entering a folder any other way (a double click, the
//   side bar, the folder menu, back and up) empties it too, so a file is
//   written only under a name given after its folder was entered.
// - A new name holding a control character (a pasted line break shows as
//   a space) is refused, its escaped form shown; a file that has such a
//   name already is written over only after the window's question, which
//   shows the name the same way.
// - A folder Qt's listing cannot show (FilePanel) is the folder written
//   into. Typed paths may give the bytes of a name that is not UTF-8 as
//   "\xE9", as the application shows them.
//
// Paths here are strings made by pathFromBytes(): any bytes.
//
// Main thread only.
#pragma once

#include <QString>

#include "app/platform/file_panel.h"

namespace tarvel::platform {

class SavePanel : public FilePanel {
  Q_OBJECT

 public:
  SavePanel(QWidget* parent, const QString& title, const QString& acceptLabel);

  // Opens in `folder` (any bytes) with `name` in the field. An empty folder
  // leaves the panel's own choice.
  void propose(const QString& folder, const QString& name);
  // Opens in the folder of `path` with its last component in the field.
  void proposeFile(const QString& path);

  // The file the panel was accepted with; empty before that.
  QString chosenPath() const { return chosen_; }

  // The path the field's text names in the folder the panel is in; empty
  // when the field is empty.
  QString namedPath() const;

 public slots:
  void accept() override;

 protected:
  void folderLeft() override;

 private:
  QString chosen_;
};

SavePanel* makeSavePanel(QWidget* parent, const QString& title, const QString& acceptLabel);

}  // namespace tarvel::platform
