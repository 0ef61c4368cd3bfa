// The panel in which the user chooses files or folders to open: Qt's own
// file dialog (not the desktop's).
//
// What the name field holds is what the panel opens. While a path is typed
// the panel selects in its list each entry the text so far names (typing
// ".../R2" selects R, then R and R2), and on its own it opens what the list
// selected before what the field names. Here the list's selection counts
// only when the field names exactly it (as the panel writes a selection
// into the field); otherwise the field's names are opened, each as typed,
// or, when only that finds it, with its "\xE9" escapes read as the bytes
// of a name that is not UTF-8 (as the application shows such a name). A
// name that names nothing is refused with its name, and the panel stays.
// Names are read in the folder the panel is in, also one Qt cannot list
// (FilePanel), and come out absolute and clean, by their bytes.
//
// Main thread only.
#pragma once

#include <QStringList>
#include <optional>

#include "app/platform/file_panel.h"

class QAbstractItemView;
class QLineEdit;

namespace tarvel::platform {

class OpenPanel : public FilePanel {
  Q_OBJECT

 public:
  explicit OpenPanel(QWidget* parent = nullptr);

  // What the panel was accepted with, as paths (pathBytes() gives each
  // one's bytes): the names of the field, or what the panel itself chose
  // (the list's selection the field names, or the folder shown when the
  // field is empty).
  QStringList chosenPaths() const;

  // The paths the field's text names: the text as one name (a double
  // quote inside it too), or, when it begins with a double quote and names
  // no file as it stands, the names between double quotes; each relative
  // to the folder shown, "~" for the home folder.
  QStringList namedPaths() const;

 public slots:
  void accept() override;

 private:
  QAbstractItemView* list() const;
  // The absolute path of one name of the field.
  QString pathOf(const QString& name) const;
  // Whether the field holds what the panel writes there for its list's
  // selection.
  bool namesSelection(const QString& text) const;

  std::optional<QStringList> typed_;
};

}  // namespace tarvel::platform
