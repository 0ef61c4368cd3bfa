// The question before a save or an export writes over a file that exists:
// "“name”已经存在。要替换它吗？" with 替换 (the default) and 取消, shown as a
// sheet of the window. Every window that writes a file the user named in a
// save panel asks it this way; the panel asks nothing of its own.
//
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

class QWidget;

namespace tarvel::shell {

// What replacing a file of the user's costs, said below the question.
QString replaceConsequence();

// Asks, as a sheet on `window`, whether the file called `name` may be
// replaced; `consequence` says what that does. True only when the user
// chose 替换 and the window is still there.
QCoro::Task<bool> confirmReplace(QWidget* window, QString name,
                                 QString consequence = replaceConsequence());

// Asks, when it must, before a save writes to `path` (any bytes), and
// answers whether to write: a free name is written at once; a file there is
// named `name` in the replace question; a symbolic link there is not what
// changes, so the question names by its whole path the file it leads to,
// whose contents the save replaces, and says the link stays; a link that
// leads nowhere is refused in an alert saying nothing will be written, as
// no save can go through it.
QCoro::Task<bool> confirmWrite(QWidget* window, QString path, QString name,
                               QString consequence = replaceConsequence());

}  // namespace tarvel::shell
