// What the open and save panels share: Qt's own file dialog (not the
// desktop's), in a folder given by its bytes.
//
// Qt's listing cannot show a folder with a name on the way that is not
// UTF-8 (it leaves such names out and cannot enter them). Such a folder is
// still the folder the panel is in: a note says so, the list shows the
// nearest folder above it that Qt can show, names typed into the field are
// read in the folder itself, and up one folder goes to the folder above
// it; until the user goes elsewhere.
//
// Paths here are strings made by pathFromBytes(): any bytes.
//
// Main thread only.
#pragma once

#include <QFileDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;

namespace tarvel::platform {

class FilePanel : public QFileDialog {
  Q_OBJECT

 public:
  // `rule` ends the note shown in a folder Qt cannot list: what the field's
  // names mean there.
  FilePanel(QWidget* parent, const QString& title, QString rule);

  // Puts the panel into `folder`.
  void showFolder(const QString& folder);
  // The folder the panel is in: the one shown, or the one it could not
  // show.
  QString folderPath() const;
  // Whether the panel is in a folder Qt's listing cannot show.
  bool inUnlistedFolder() const { return unlisted_.has_value(); }

 protected:
  QLineEdit* field() const;
  // Says why what the field names is not taken, in an alert on the panel;
  // the panel stays open for another name.
  void refuse(const QString& text, const QString& informative);
  // The user went to another folder of the list (not through
  // showFolder()).
  virtual void folderLeft() {}

 private:
  void folderShown(const QString& folder);

  QString rule_;
  std::optional<QString> unlisted_;
  // The folder the list shows, as last set; a change of it the panel did
  // not make itself is the user going elsewhere.
  QString shown_;
  bool entering_ = false;
  QLabel* note_ = nullptr;
};

}  // namespace tarvel::platform
