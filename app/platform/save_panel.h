// The panel in which the user names the file a save or an export writes.
//
// Every save panel is the same kind: the application's own (not the
// desktop's), any name, no overwrite question of its own (the windows ask
// in a sheet), 取消 to cancel and `accept` on the button that saves.
//
// A name typed into the field is what the button acts on. The panel itself
// selects, while a path is typed, each folder the path passes through, and
// drops it again only while the field has the focus; a completion popup or
// the window manager can take that focus from the panel meanwhile, and the
// folder stayed selected: the button read 打开 over the whole typed path
// and opened that folder instead of saving. A selection that is not what
// the field names is dropped whenever the field's text changes.
//
// Main thread only.
#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace tarvel::platform {

QFileDialog* makeSavePanel(QWidget* parent, const QString& title, const QString& accept);

}  // namespace tarvel::platform
