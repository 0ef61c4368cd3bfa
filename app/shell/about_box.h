// The About box: the program's name and version in a message box that is
// wide enough for its whole title on the window's frame, and for its whole
// menu bar once the application gives it one.
//
// Main thread only.
#pragma once

class QMessageBox;
class QString;
class QWidget;

namespace tarvel::shell {

// A new box, not yet shown, deleted when closed.
QMessageBox* makeAboutBox(QWidget* parent = nullptr);

// The width a window needs for `title` on its frame: the title in the
// title-bar font, bold as frames mostly draw it, beside the frame's icon
// and buttons.
int frameTitleWidth(const QString& title);

}  // namespace tarvel::shell
