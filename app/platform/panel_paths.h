// Paths named in the open and save panels: read as text against the folder
// a panel is in, with the bytes of names that are not UTF-8 kept (Qt's
// QFileInfo and QDir listing pass a path through UTF-8 and lose them).
//
// Paths here are strings made by pathFromBytes(): any bytes.
#pragma once

#include <sys/stat.h>

#include <QString>
#include <optional>

namespace tarvel::platform {

// Whether Qt's file classes can find `path`: all of it is UTF-8.
bool qtCanReach(const QString& path);

// `path` with each "\xHH" of a byte from 0x80 on read as that byte: the
// form in which the application shows a name that is not UTF-8.
QString unescapedPath(const QString& path);

// `path` made absolute against `folder` ("~" for the home folder when
// `home` is set), with "." and ".." resolved as text.
QString absolutePanelPath(const QString& folder, const QString& path, bool home = true);

// The folder holding `path` (absolute): "/" for a name at the root.
QString parentPath(const QString& path);

// What the system says of the file at `path` (links followed), by its
// bytes; none when nothing is there or it cannot be reached.
std::optional<struct stat> statOf(const QString& path);
// Whether `path` is a folder, by its bytes.
bool isFolder(const QString& path);
// Whether anything is at `path` (a dangling link too), by its bytes: what
// a file written there would replace.
bool existsAt(const QString& path);

}  // namespace tarvel::platform
