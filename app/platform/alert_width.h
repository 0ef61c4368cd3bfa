// The width of an alert. Qt sizes a message box by the longest piece of its
// informative text that cannot be broken, so a Chinese text, which may break
// between any two characters, gets a box about as narrow as its icon and
// title and many short lines. An alert fitted here is as wide as its title
// and its informative text need, up to half the screen (at most 500
// pixels, where Qt starts to wrap a long title); a longer text wraps there.
// A word wider than that is still Qt's to wrap, within the screen.
//
// Main thread only.
#pragma once

#include <QtGlobal>

class QMessageBox;
class QString;

namespace tarvel::platform {

// Fits `box` each time it is shown, so texts set after this call count.
// Calling it again for the same box changes nothing.
void fitAlertWidth(QMessageBox* box);

// A warning with `text` and `informative`, both plain text (they carry file
// names), and the single default button, fitted as above; not shown.
QMessageBox* plainAlert(const QString& text, const QString& informative);

// The longest path an alert lays out, in characters; a longer one is cut
// in the middle (elidedName).
inline constexpr qsizetype kShownPathLimit = 400;

// The widest an informative text is laid out on a screen `available`
// pixels wide before it wraps.
int alertTextWidthLimit(int available);

}  // namespace tarvel::platform
